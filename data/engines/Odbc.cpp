// The ODBC engine over unixODBC's driver manager.
//
// The SQL it runs is the data layer's, which both databases with a Debian driver
// (SQLite and PostgreSQL) read as it is; the driver's catalog functions describe the
// tables, and SQLGetInfo tells the identifier quote, where NULL sorts and which database
// it is. Values are bound as parameters ("?" markers) and read with SQLGetData as text
// (binary values as their bytes), then put in the data layer's text forms.
//
// A statement told to stop is cancelled with SQLCancel, which the driver takes from any
// thread: Interrupt calls it on the statement the driver works on, and a connection with a
// stop check has a watcher thread that asks the check every few milliseconds while a
// statement runs. The Debian drivers run statements synchronously only, so the watcher,
// not asynchronous execution, is how a running statement is stopped.
#include <odbcinst.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>

#include "Binding.h"
#include "DateUtil.h"
#include "NumText.h"
#include "OdbcConnection.h"
#include "StrUtils.h"

namespace engines {
namespace odbc {
namespace {

constexpr auto AskEvery = std::chrono::milliseconds(10);
// Both Debian drivers read a whole result into memory unless told otherwise: a
// connection string that does not name the driver's key for it gets these keys.
struct DriverKeys {
    const char* Driver;  // a part of the driver's file name (SQL_DRIVER_NAME)
    const char* Named;   // the key that says the string chose itself
    const char* Keys;
};
constexpr DriverKeys StreamingKeys[] = {
    // A cursor read by 4096 rows; statements prepared on the server (values go as
    // parameters); the rollback after an error left to the program (-0).
    {"psqlodbc", "UseDeclareFetch", "UseDeclareFetch=1;Fetch=4096;UseServerSidePrepare=1;Protocol=7.4-0"},
    // Rows stepped as they are read.
    {"sqlite3odbc", "StepAPI", "StepAPI=1"},
};

SQLCHAR* Text(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

}  // namespace

// ---------------------------------------------------------------- handles and strings

Diagnostics DiagnosticsOf(SQLSMALLINT kind, SQLHANDLE handle) {
    Diagnostics d;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLCHAR text[1024];
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRec(kind, handle, i, state, &native, text, sizeof text, &length);
        if (!SQL_SUCCEEDED(rc)) break;
        if (d.State.empty()) d.State = reinterpret_cast<char*>(state);
        std::string line(reinterpret_cast<char*>(text), std::min<std::size_t>(length, sizeof text - 1));
        // The driver manager's and the driver's names in brackets say nothing to a user.
        while (!line.empty() && line[0] == '[') {
            const auto close = line.find(']');
            if (close == std::string::npos) break;
            line = std::string(TrimSpace(std::string_view(line).substr(close + 1)));
        }
        if (!line.empty() && d.Message.find(line) == std::string::npos)
            d.Message += (d.Message.empty() ? "" : "; ") + line;
    }
    if (d.Message.empty()) d.Message = "Unknown ODBC error";
    return d;
}

EnvHandle NewEnvironment() {
    SQLHANDLE env = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)))
        throw EDatabaseError("The ODBC driver manager cannot be used");
    EnvHandle h(env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return h;
}

std::vector<std::pair<std::string, std::string>> SplitConnectionString(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto eq = text.find('=', i);
        if (eq == std::string::npos) break;
        std::string key(TrimSpace(std::string_view(text).substr(i, eq - i)));
        std::size_t j = eq + 1;
        while (j < text.size() && text[j] == ' ') ++j;
        std::size_t end;
        if (j < text.size() && text[j] == '{') {
            // "}}" inside braces is one "}".
            end = j + 1;
            while (end < text.size() &&
                   !(text[end] == '}' && (end + 1 >= text.size() || text[end + 1] != '}')))
                end += text[end] == '}' ? 2 : 1;
            end = std::min(end + 1, text.size());
            end = std::min(text.find(';', end), text.size());
        } else {
            end = std::min(text.find(';', j), text.size());
        }
        if (!key.empty())
            pairs.emplace_back(key, std::string(TrimSpace(std::string_view(text).substr(j, end - j))));
        i = end + 1;
    }
    return pairs;
}

std::string ConnectionValue(const std::string& value) {
    if (value.find_first_of(";{}= ") == std::string::npos && !value.empty()) return value;
    std::string v = "{";
    for (char c : value) {
        v += c;
        if (c == '}') v += '}';
    }
    return v + "}";
}

// ---------------------------------------------------------------- connecting

OdbcConnection::OdbcConnection(std::string connection, std::string user, std::string password,
                               StopCheck check)
    : connection_(std::move(connection)),
      user_(std::move(user)),
      password_(std::move(password)),
      check_(std::move(check)) {
    try {
        Connect();
    } catch (...) {
        WipeSecret(password_);
        throw;
    }
    if (check_) watcher_ = std::thread([this] { Watch(); });
}

OdbcConnection::~OdbcConnection() {
    {
        std::lock_guard<std::mutex> lock(runMutex_);
        quit_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    if (inTxn_) SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    if (dbc_.get()) SQLDisconnect(dbc_.get());
    WipeSecret(password_);
}

std::string OdbcConnection::Scrub(std::string message) const {
    // A driver may echo the connection string it was given: its PWD goes.
    for (std::size_t at = 0; (at = UpperText(message).find("PWD", at)) != std::string::npos;) {
        std::size_t v = message.find_first_not_of(' ', at + 3);
        if (v == std::string::npos || message[v] != '=') {
            at += 3;
            continue;
        }
        const std::size_t end = std::min(message.find(';', v), message.size());
        message.replace(v + 1, end - v - 1, "***");
        at = v + 4;
    }
    if (!password_.empty())
        for (std::size_t at; (at = message.find(password_)) != std::string::npos;)
            message.replace(at, password_.size(), "***");
    return message;
}

void OdbcConnection::Fail(SQLSMALLINT kind, SQLHANDLE handle, const std::string& before) {
    const Diagnostics d = DiagnosticsOf(kind, handle);
    std::string message = Scrub(d.Message);
    if (d.State == "25006" || LowerText(message).find("readonly") != std::string::npos ||
        LowerText(message).find("read-only") != std::string::npos)
        message = std::string(ReadOnlyMessage) + ": " + message;
    if (kind == SQL_HANDLE_STMT) EndFailedReadTransaction();
    throw EDatabaseError(before + message);
}

void OdbcConnection::EndFailedReadTransaction() noexcept {
    // PostgreSQL's driver reads a result through a cursor in a transaction of its own, also
    // in autocommit mode, and is told to leave errors to the program (it would otherwise
    // roll back a caller's whole transaction for one refused row): a failed statement
    // outside the caller's transaction ends that transaction here.
    if (inTxn_ || dbms_ != Dbms::Postgres) return;
    SQLHANDLE stmt = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), &stmt))) return;
    StmtHandle owned(stmt);
    SQLExecDirect(stmt, Text("ROLLBACK"), SQL_NTS);
}

void OdbcConnection::Connect() {
    // The driver's connect cannot be stopped once begun: the check is asked before it.
    if (check_ && check_() != StopRequest::None)
        throw EDatabaseError("The connection was given up before it was made");
    env_ = NewEnvironment();
    SQLHANDLE dbc = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env_.get(), &dbc)))
        throw EDatabaseError("The ODBC driver manager cannot make a connection");
    dbc_ = DbcHandle(dbc);
    SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(15), 0);
    // The user and password given here win over what the string says: the string's own
    // are left out, and ours are never written anywhere but into this copy.
    std::string text;
    for (const auto& [key, value] : SplitConnectionString(connection_)) {
        if ((!user_.empty() && (SameText(key, "UID") || SameText(key, "USERNAME"))) ||
            (!password_.empty() && (SameText(key, "PWD") || SameText(key, "PASSWORD"))))
            continue;
        text += key + "=" + value + ";";
    }
    if (!user_.empty()) text += "UID=" + ConnectionValue(user_) + ";";
    if (!password_.empty()) text += "PWD=" + ConnectionValue(password_) + ";";
    SQLCHAR out[2048];
    SQLSMALLINT outLength = 0;
    const SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()),
                                          static_cast<SQLSMALLINT>(text.size()), out, sizeof out, &outLength,
                                          SQL_DRIVER_NOPROMPT);
    WipeSecret(text);
    volatile SQLCHAR* o = out;
    for (std::size_t i = 0; i < sizeof out; ++i) o[i] = 0;  // it may hold the password too
    if (!SQL_SUCCEEDED(rc)) {
        const Diagnostics d = DiagnosticsOf(SQL_HANDLE_DBC, dbc);
        const std::string message = "Cannot connect through ODBC: " + Scrub(d.Message);
        dbc_.reset();
        // A driver that wants a password says so with 28000 (invalid authorization) or,
        // as the PostgreSQL driver does, in its message.
        if (password_.empty() &&
            (d.State == "28000" || LowerText(d.Message).find("password") != std::string::npos))
            throw EPasswordRequired(message);
        throw EDatabaseError(message);
    }

    const auto info = [&](SQLUSMALLINT what) {
        char buf[256] = {0};
        SQLSMALLINT n = 0;
        if (!SQL_SUCCEEDED(SQLGetInfo(dbc, what, buf, sizeof buf, &n))) return std::string();
        return std::string(buf, std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(n, 0)),
                                                      sizeof buf - 1));
    };
    // A driver that would hold whole results is connected again, told to stream them.
    const auto pairs = SplitConnectionString(connection_);
    const std::string driver = LowerText(info(SQL_DRIVER_NAME));
    for (const DriverKeys& d : StreamingKeys) {
        const bool named = std::any_of(pairs.begin(), pairs.end(),
                                       [&](const auto& kv) { return SameText(kv.first, d.Named); });
        if (named || driver.find(d.Driver) == std::string::npos) continue;
        SQLDisconnect(dbc);
        dbc_.reset();
        connection_ += (connection_.empty() || connection_.back() == ';' ? "" : ";") + std::string(d.Keys);
        return Connect();
    }
    const std::string dbms = LowerText(info(SQL_DBMS_NAME));
    dbms_ = dbms.find("sqlite") != std::string::npos     ? Dbms::Sqlite
            : dbms.find("postgres") != std::string::npos ? Dbms::Postgres
                                                         : Dbms::Other;
    quote_ = info(SQL_IDENTIFIER_QUOTE_CHAR);
    if (quote_ == " ") quote_.clear();
    escape_ = info(SQL_SEARCH_PATTERN_ESCAPE);
    readOnly_ = info(SQL_DATA_SOURCE_READ_ONLY) == "Y";
    SQLUSMALLINT value = 0;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_NULL_COLLATION, &value, sizeof value, nullptr)))
        nullsFirst_ = value == SQL_NC_LOW || value == SQL_NC_START;
    // What the driver says where NULL sorts is not always what its database does: the two
    // databases known here are taken at their word.
    if (dbms_ != Dbms::Other) nullsFirst_ = dbms_ == Dbms::Sqlite;
    if (SQL_SUCCEEDED(SQLGetInfo(dbc, SQL_TXN_CAPABLE, &value, sizeof value, nullptr)))
        transactions_ = value != SQL_TC_NONE;
}

// ---------------------------------------------------------------- stopping a statement

OdbcConnection::Running::Running(OdbcConnection& c, SQLHSTMT stmt) : c_(c) {
    std::lock_guard<std::mutex> lock(c_.runMutex_);
    c_.running_ = stmt;
    c_.cancelSent_ = false;
}

OdbcConnection::Running::~Running() {
    std::lock_guard<std::mutex> lock(c_.runMutex_);
    c_.running_ = nullptr;
}

void OdbcConnection::Interrupt() {
    std::lock_guard<std::mutex> lock(runMutex_);
    if (running_) SQLCancel(running_);
}

void OdbcConnection::Watch() {
    std::unique_lock<std::mutex> lock(runMutex_);
    while (!quit_) {
        wake_.wait_for(lock, AskEvery);
        if (quit_ || !running_ || cancelSent_) continue;
        const SQLHSTMT stmt = running_;
        lock.unlock();
        const bool stop = check_() != StopRequest::None;
        lock.lock();
        // Still the same statement: the one the check was asked about.
        if (stop && running_ == stmt && !cancelSent_) {
            SQLCancel(stmt);
            cancelSent_ = true;
        }
    }
}

// ---------------------------------------------------------------- statements

StmtHandle OdbcConnection::NewStatement() {
    SQLHANDLE stmt = nullptr;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc_.get(), &stmt))) Fail(SQL_HANDLE_DBC, dbc_.get());
    return StmtHandle(stmt);
}

namespace {
// The statement with its "?n" markers as the driver's "?" and the values in the order
// of the markers (a value used twice is bound twice). Quoted text and names are left
// as they are.
std::string PlainMarkers(const std::string& sql, const std::vector<Param>& params,
                         std::vector<Param>& ordered, char quote) {
    std::string out;
    out.reserve(sql.size());
    std::size_t plain = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || (quote && c == quote)) {
            const std::size_t close = sql.find(c, i + 1);
            const std::size_t end = close == std::string::npos ? sql.size() : close + 1;
            out.append(sql, i, end - i);
            i = end - 1;
            continue;
        }
        if (c != '?') {
            out += c;
            continue;
        }
        std::size_t j = i + 1;
        while (j < sql.size() && std::isdigit(static_cast<unsigned char>(sql[j]))) ++j;
        std::size_t n = plain++;
        if (j > i + 1) {
            std::from_chars(sql.data() + i + 1, sql.data() + j, n);
            --n;
        }
        if (n >= params.size()) throw EDatabaseError("Too few parameters for the statement");
        ordered.push_back(params[n]);
        out += '?';
        i = j - 1;
    }
    return out;
}
}  // namespace

void OdbcConnection::Bind(SQLHSTMT stmt, const std::vector<Param>& params, std::vector<SQLLEN>& lengths) {
    lengths.assign(params.size(), 0);
    for (std::size_t i = 0; i < params.size(); ++i) BindOne(stmt, i + 1, params[i], lengths[i]);
}

void OdbcConnection::BindOne(SQLHSTMT stmt, std::size_t n, const Param& p, SQLLEN& length) {
    SQLSMALLINT cType = SQL_C_CHAR, sqlType = SQL_VARCHAR;
    SQLPOINTER value = nullptr;
    SQLULEN size = 1;
    length = 0;
    switch (p.kind) {
        case Param::Null:
            length = SQL_NULL_DATA;
            break;
        case Param::Integer:
            cType = SQL_C_SBIGINT;
            sqlType = SQL_BIGINT;
            value = const_cast<std::int64_t*>(&p.i);
            size = 19;
            break;
        case Param::Float:
            cType = SQL_C_DOUBLE;
            sqlType = SQL_DOUBLE;
            value = const_cast<double*>(&p.f);
            size = 15;
            break;
        case Param::Text:
        case Param::Blob: {
            const bool blob = p.kind == Param::Blob;
            cType = blob ? SQL_C_BINARY : SQL_C_CHAR;
            const bool longValue = p.s.size() > 4000;
            sqlType = blob ? (longValue ? SQL_LONGVARBINARY : SQL_VARBINARY)
                           : (longValue ? SQL_LONGVARCHAR : SQL_VARCHAR);
            value = const_cast<char*>(p.s.data());
            length = static_cast<SQLLEN>(p.s.size());
            size = std::max<SQLULEN>(p.s.size(), 1);
            break;
        }
    }
    const SQLRETURN rc = SQLBindParameter(stmt, static_cast<SQLUSMALLINT>(n), SQL_PARAM_INPUT, cType, sqlType,
                                          size, 0, value, length > 0 ? length : 0, &length);
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_STMT, stmt);
}

std::unique_ptr<OdbcResultSet> OdbcConnection::Run(const std::string& sql, const std::vector<Param>& params) {
    std::vector<Param> ordered;
    const std::string text = PlainMarkers(sql, params, ordered, quote_.empty() ? '\0' : quote_[0]);
    StmtHandle stmt = NewStatement();
    std::vector<SQLLEN> lengths;
    Bind(stmt.get(), ordered, lengths);
    SQLRETURN rc;
    {
        Running running(*this, stmt.get());
        rc = SQLExecDirect(stmt.get(), reinterpret_cast<SQLCHAR*>(const_cast<char*>(text.c_str())), SQL_NTS);
    }
    if (!SQL_SUCCEEDED(rc) && rc != SQL_NO_DATA) Fail(SQL_HANDLE_STMT, stmt.get());
    return std::make_unique<OdbcResultSet>(*this, std::move(stmt), std::move(ordered), std::move(lengths),
                                           rc == SQL_NO_DATA);
}

namespace {
// Where word stands in sql outside quotes and parentheses (the last time), or npos.
std::size_t TopLevelWord(const std::string& sql, std::string_view word) {
    std::size_t found = std::string::npos;
    int depth = 0;
    for (std::size_t i = 0; i < sql.size(); ++i) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {
            const std::size_t close = sql.find(c, i + 1);
            if (close == std::string::npos) break;
            i = close;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (depth == 0 && i + word.size() <= sql.size() &&
                   SameText(std::string_view(sql).substr(i, word.size()), word) &&
                   (i == 0 || std::isspace(static_cast<unsigned char>(sql[i - 1]))) &&
                   (i + word.size() == sql.size() ||
                    std::isspace(static_cast<unsigned char>(sql[i + word.size()])))) {
            found = i;
        }
    }
    return found;
}

// The name that begins at or after pos (blanks skipped): a quoted one whole, its doubled
// quotes kept.
std::string NameAt(const std::string& sql, std::size_t pos) {
    pos = sql.find_first_not_of(' ', pos);
    if (pos == std::string::npos) return {};
    std::size_t end = pos;
    if (sql[pos] == '"') {
        for (end = pos + 1; end < sql.size(); ++end) {
            if (sql[end] != '"') continue;
            if (end + 1 < sql.size() && sql[end + 1] == '"') {
                ++end;
                continue;
            }
            break;
        }
        return sql.substr(pos, end + 1 - pos);
    }
    end = sql.find_first_of(" (", pos);
    return sql.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}
}  // namespace

std::unique_ptr<ResultSet> OdbcConnection::Query(const std::string& sql, const std::vector<Param>& params) {
    const std::size_t returning = dbms_ == Dbms::Sqlite ? TopLevelWord(sql, "RETURNING") : std::string::npos;
    if (returning == std::string::npos) return Run(sql, params);
    // SQLite's driver runs INSERT and UPDATE ... RETURNING but hands back no rows: they are
    // read again by rowid. The markers are numbered, so parts of the statement keep their
    // values.
    const std::string list = sql.substr(returning + 9);
    const std::string_view head = TrimSpace(sql);
    if (SameText(head.substr(0, 6), "INSERT")) {
        auto result = Run(sql, params);
        if (result->ColumnCount() > 0) return result;
        const std::string target = NameAt(sql, TopLevelWord(sql, "INTO") + 4);
        return Run("SELECT " + list + " FROM " + target + " WHERE rowid = last_insert_rowid()", {});
    }
    const std::size_t set = TopLevelWord(sql, "SET"), where = TopLevelWord(sql, "WHERE");
    if (!SameText(head.substr(0, 6), "UPDATE") || set == std::string::npos || where == std::string::npos ||
        where > returning)
        return Run(sql, params);
    // The rows the condition finds before the update, read again after it (their key may
    // be what it changed).
    const std::string target = NameAt(sql, TopLevelWord(sql, "UPDATE") + 6);
    std::vector<Param> rowids;
    {
        auto found = Run(
            "SELECT rowid FROM " + target + " WHERE " + sql.substr(where + 5, returning - where - 5), params);
        while (found->Next()) rowids.push_back(found->GetParam(0));
    }
    Run(sql, params);
    std::string in;
    for (std::size_t i = 0; i < rowids.size(); ++i) in += (i ? ",?" : "?") + std::to_string(i + 1);
    return Run(
        "SELECT " + list + " FROM " + target + " WHERE " + (in.empty() ? "1 = 0" : "rowid IN (" + in + ")"),
        rowids);
}

std::int64_t OdbcConnection::Execute(const std::string& sql, const std::vector<Param>& params) {
    return Run(sql, params)->RowCount();
}

void OdbcConnection::SetAutoCommit(bool on) {
    const SQLRETURN rc =
        SQLSetConnectAttr(dbc_.get(), SQL_ATTR_AUTOCOMMIT,
                          reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0);
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc_.get());
}

void OdbcConnection::Begin() {
    if (inTxn_) throw EDatabaseError("A transaction is already active");
    if (!transactions_)
        throw EDatabaseError("The ODBC driver has no transactions: each change is stored as it is made");
    SetAutoCommit(false);
    inTxn_ = true;
}

void OdbcConnection::Commit() {
    if (!inTxn_) throw EDatabaseError("No transaction is active");
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_COMMIT);
    if (!SQL_SUCCEEDED(rc)) {
        const Diagnostics d = DiagnosticsOf(SQL_HANDLE_DBC, dbc_.get());
        SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
        inTxn_ = false;
        SetAutoCommit(true);
        throw EDatabaseError(Scrub(d.Message));
    }
    inTxn_ = false;
    SetAutoCommit(true);
}

void OdbcConnection::Rollback() {
    if (!inTxn_) return;
    const SQLRETURN rc = SQLEndTran(SQL_HANDLE_DBC, dbc_.get(), SQL_ROLLBACK);
    inTxn_ = false;
    SetAutoCommit(true);
    if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_DBC, dbc_.get());
}

// ---------------------------------------------------------------- dialect

std::string OdbcConnection::QuoteIdent(std::string_view name) const {
    if (quote_.empty()) {
        // A driver without quoted names: only plain names can be written safely.
        for (char c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_')
                throw EDatabaseError("The ODBC driver cannot quote the name \"" + std::string(name) + "\"");
        return std::string(name);
    }
    std::string q = quote_;
    for (char c : name) {
        q += c;
        if (quote_.size() == 1 && c == quote_[0]) q += c;
    }
    return q + quote_;
}

Param OdbcConnection::ToParam(TFieldType type, std::string_view text) const {
    Param p;
    if (BindBytesOrNumber(type, text, p)) return p;
    if (type == ftBoolean) {
        if (const int b = BooleanOf(text); b >= 0) {
            // PostgreSQL compares a boolean with no number.
            if (dbms_ == Dbms::Postgres) return Param::MakeText(b ? "true" : "false");
            return Param::MakeInt(b);
        }
    }
    return Param::MakeText(std::string(text));
}

}  // namespace odbc

std::unique_ptr<Connection> OpenOdbc(const std::string& connection, const std::string& user,
                                     const std::string& password, StopCheck check) {
    return std::make_unique<odbc::OdbcConnection>(connection, user, password, std::move(check));
}

std::string OdbcConnectionUser(const std::string& connection) {
    const auto unbraced = [](std::string v) {
        if (v.size() >= 2 && v.front() == '{' && v.back() == '}')
            v = ReplaceEach(v.substr(1, v.size() - 2), "}}", "}");
        return v;
    };
    std::string user, dsn;
    for (const auto& [key, value] : odbc::SplitConnectionString(connection)) {
        if (user.empty() && (SameText(key, "UID") || SameText(key, "USERNAME"))) user = unbraced(value);
        if (dsn.empty() && SameText(key, "DSN")) dsn = unbraced(value);
    }
    // Else the user the data source names in the machine's configuration.
    for (const char* key : {"UID", "Username", "User"}) {
        if (!user.empty() || dsn.empty()) break;
        char buf[256] = {0};
        const int n = SQLGetPrivateProfileString(dsn.c_str(), key, "", buf, sizeof buf, "odbc.ini");
        if (n > 0) user.assign(buf, static_cast<std::size_t>(std::min<int>(n, sizeof buf - 1)));
    }
    return user;
}

}  // namespace engines
