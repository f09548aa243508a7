// The MariaDB / MySQL engine over the MariaDB client library.
//
// Session: utf8mb4 both ways, so text travels as its exact UTF-8 bytes; the session's
// time zone is UTC (TIMESTAMP columns read as they were written from here); affected
// rows count the rows matched, so that an update that changes nothing still finds its
// row.
//
// Every statement with values is a prepared statement with bound parameters; the
// connection is non-blocking, so that the thread that waits for the server asks its
// stop check every few milliseconds. A statement told to stop is ended by KILL QUERY
// from a second, short-lived connection; one told to drop, or whose server does not
// answer the kill, has its socket shut, and the next statement opens a new connection.
//
// Queries read through a read-only server cursor a batch of rows at a time, so that the
// connection serves other statements (edits) between batches; full reads (ReadAll)
// stream unbuffered, the rows taken off the wire as they are read.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <thread>

#include "Binding.h"
#include "MariadbConnection.h"
#include "NumText.h"
#include "Reconnect.h"
#include "StrUtils.h"

namespace engines {
namespace my {
namespace {

using Clock = std::chrono::steady_clock;

// How long a statement told to stop waits for the server to end it before the
// connection is given up.
constexpr auto KillAnswer = std::chrono::seconds(2);
// How long a connection to be given up waits for a statement that should end first.
constexpr auto DropGrace = std::chrono::milliseconds(500);
// How often a statement with a stop check asks it while it waits for the server.
constexpr int AskEveryMs = 10;
// Rows a server cursor sends per round trip.
constexpr unsigned long CursorBatchRows = 500;
// A text value's first buffer; a longer one grows it.
constexpr std::size_t FirstTextBuffer = 256;

// Error codes of the server and the client library that this engine tells apart.
constexpr unsigned ErAccessDenied = 1045, ErTableAccessDenied = 1142, ErColumnAccessDenied = 1143,
                   ErOptionPrevents = 1290, ErQueryInterrupted = 1317, ErReadOnlyTransaction = 1792,
                   ErStatementTimeout = 1969, ErLockWaitTimeout = 1205, ErDeadlock = 1213,
                   CrServerGone = 2006, CrServerLost = 2013, CrConnError = 2002, CrConnHostError = 2003;

void LibraryInit() {
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// The options every connection of this engine is made with; blocking for the kill's.
void SetOptions(MYSQL* m, const Login& login, bool nonBlocking) {
    if (nonBlocking) mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned timeout = login.connectTimeout;
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    const my_bool on = 1;
    mysql_options(m, MYSQL_REPORT_DATA_TRUNCATION, &on);
    // Values as large as the server takes; the server's own limit decides.
    const unsigned long packet = 1UL << 30;
    mysql_options(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &packet);
    // Strict, so that a value a column cannot hold is refused rather than cut or zeroed; a
    // key 0 written to an auto-increment column is stored as 0, not numbered anew.
    mysql_options(
        m, MYSQL_INIT_COMMAND,
        "SET time_zone = '+00:00',"
        " sql_mode = CONCAT_WS(',', NULLIF(@@sql_mode, ''), 'STRICT_ALL_TABLES', 'NO_AUTO_VALUE_ON_ZERO')");
    const my_bool off = 0;
    const std::string& mode = login.sslMode;
    if (mode == "allow" || mode == "prefer") {
        // TLS where the server offers it, cleartext where it does not.
        mysql_ssl_set(m, nullptr, nullptr, nullptr, nullptr, nullptr);
        mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    } else if (mode == "require" || mode == "verify-ca" || mode == "verify-full") {
        mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
        mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, mode == "require" ? &off : &on);
    }
}

// Whether a mode insists on TLS: the client library takes a server without it for
// cleartext unless the certificate is to be verified, so the connection is checked.
bool RequiresTls(const std::string& mode) {
    return mode == "require" || mode == "verify-ca" || mode == "verify-full";
}

const char* OrNull(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }

}  // namespace

// ---------------------------------------------------------------- parameters

void BoundParams::Add(const Param& p) {
    if (binds_.size() == binds_.capacity()) throw EDatabaseError("Too many parameters for the statement");
    MYSQL_BIND& b = binds_.emplace_back();
    unsigned long& length = lengths_.emplace_back(0);
    switch (p.kind) {
        case Param::Null:
            b.buffer_type = MYSQL_TYPE_NULL;
            break;
        case Param::Integer:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = const_cast<std::int64_t*>(&p.i);
            b.is_unsigned = p.isUnsigned;
            break;
        case Param::Float:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = const_cast<double*>(&p.f);
            break;
        case Param::Text:
        case Param::Blob:
            b.buffer_type = p.kind == Param::Text ? MYSQL_TYPE_STRING : MYSQL_TYPE_BLOB;
            b.buffer = const_cast<char*>(p.s.data());
            b.buffer_length = length = p.s.size();
            b.length = &length;
            break;
    }
}

// ---------------------------------------------------------------- connecting

MyConnection::MyConnection(Login login, StopCheck check)
    : login_(std::move(login)), check_(std::move(check)) {
    LibraryInit();
    try {
        Connect();
    } catch (...) {
        WipeSecret(login_.password);
        throw;
    }
}

MyConnection::~MyConnection() {
    Close();
    WipeSecret(login_.password);
}

void MyConnection::Close() noexcept {
    for (MyResultSet* rs : open_) rs->Orphan();
    open_.clear();
    std::lock_guard<std::mutex> lock(killMutex_);
    if (conn_) mysql_close(conn_);
    conn_ = nullptr;
    threadId_ = 0;
}

void MyConnection::Connect() {
    // Asked first too: a local server may answer the connect before the loop below asks.
    if (check_ && check_() != StopRequest::None)
        throw EDatabaseError("The connection was given up before it was made");
    conn_ = mysql_init(nullptr);
    if (!conn_) throw EDatabaseError("Out of memory while connecting to the server");
    SetOptions(conn_, login_, true);
    // Without host and socket the client library's default socket is used.
    const char* host = login_.socket.empty() ? OrNull(login_.host) : "localhost";
    MYSQL* ret = nullptr;
    const auto deadline = Clock::now() + std::chrono::seconds(login_.connectTimeout);
    int status = mysql_real_connect_start(&ret, conn_, host, OrNull(login_.user), OrNull(login_.password),
                                          OrNull(login_.database), login_.port, OrNull(login_.socket),
                                          CLIENT_FOUND_ROWS);
    // Asked after the first step too: on a socket the library often connects in that one.
    bool given = check_ && check_() != StopRequest::None;
    while (status && !given) {
        pollfd p{mysql_get_socket(conn_), 0, 0};
        if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
        if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
        const int ready = poll(&p, 1, AskEveryMs);
        const bool stopped = check_ && check_() != StopRequest::None;
        if (stopped || Clock::now() > deadline) {
            given = true;
            break;
        }
        if (ready != 0)
            status = mysql_real_connect_cont(&ret, conn_, status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE));
    }
    if (given || !ret) {
        const unsigned code = mysql_errno(conn_);
        const std::string message = given
                                        ? std::string(check_ && check_() != StopRequest::None
                                                          ? "The connection was given up before it was made"
                                                          : "Timeout expired while connecting to the server")
                                        : std::string(mysql_error(conn_));
        mysql_close(conn_);
        conn_ = nullptr;
        // Refused without a password: the caller may ask for one. A wrong one is an error.
        if (!given && code == ErAccessDenied && login_.password.empty()) throw EPasswordRequired(message);
        throw EDatabaseError(message);
    }
    if (RequiresTls(login_.sslMode) && !mysql_get_ssl_cipher(conn_)) {
        mysql_close(conn_);
        conn_ = nullptr;
        throw EDatabaseError("The server does not offer TLS, which sslmode=" + login_.sslMode + " asks for");
    }
    {
        std::lock_guard<std::mutex> lock(killMutex_);
        threadId_ = mysql_thread_id(conn_);
    }
    lost_ = false;
    ReadSessionFacts();
}

void MyConnection::Revive() {
    if (!lost_ && conn_) {
        // An idle connection has nothing to read unless the server has closed it.
        pollfd p{mysql_get_socket(conn_), POLLIN, 0};
        if (poll(&p, 1, 0) > 0) lost_ = true;
    }
    ReopenIfLost(lost_ || !conn_, explicitTxn_ || bulkTxn_, [this] {
        Close();
        Connect();
    });
}

// ---------------------------------------------------------------- waiting

int MyConnection::Wait(int status) {
    bool killed = false;
    Clock::time_point killedAt;
    for (;;) {
        pollfd p{mysql_get_socket(conn_), 0, 0};
        if (status & MYSQL_WAIT_READ) p.events |= POLLIN;
        if (status & MYSQL_WAIT_WRITE) p.events |= POLLOUT;
        if (status & MYSQL_WAIT_EXCEPT) p.events |= POLLPRI;
        const int ready = poll(&p, 1, check_ ? AskEveryMs : -1);
        if (ready > 0) {
            int happened = 0;
            if (p.revents & (POLLIN | POLLHUP | POLLERR)) happened |= MYSQL_WAIT_READ;
            if (p.revents & POLLOUT) happened |= MYSQL_WAIT_WRITE;
            if (p.revents & POLLPRI) happened |= MYSQL_WAIT_EXCEPT;
            return happened ? happened : status & (MYSQL_WAIT_READ | MYSQL_WAIT_WRITE);
        }
        const StopRequest ask = check_ ? check_() : StopRequest::None;
        if (ask != StopRequest::None && !killed) {
            killed = true;
            stopped_ = true;
            killedAt = Clock::now();
            if (ask == StopRequest::Stop && !finishBeforeStop_) Interrupt();
        }
        // Given up: the client library then finds the socket closed and the statement
        // ends with that error; the next statement opens a new connection (Revive).
        const auto grace = ask == StopRequest::Drop ? DropGrace : KillAnswer;
        if (finishBeforeStop_ ? killed && Clock::now() - killedAt > grace
                              : ask == StopRequest::Drop || (killed && Clock::now() - killedAt > KillAnswer))
            GiveUp();
    }
}

namespace {
// Ends the statement (or the whole connection) of server thread id from a second
// connection of the same login, made and closed here.
void Kill(Login login, unsigned long id, bool connection) {
    LibraryInit();
    MYSQL* killer = mysql_init(nullptr);
    if (!killer) return;
    login.connectTimeout = 3;
    SetOptions(killer, login, false);
    const char* host = login.socket.empty() ? OrNull(login.host) : "localhost";
    if (mysql_real_connect(killer, host, OrNull(login.user), OrNull(login.password), nullptr, login.port,
                           OrNull(login.socket), 0)) {
        const std::string sql = (connection ? "KILL CONNECTION " : "KILL QUERY ") + std::to_string(id);
        mysql_real_query(killer, sql.data(), sql.size());
    }
    mysql_close(killer);
    WipeSecret(login.password);
}
}  // namespace

void MyConnection::Interrupt() {
    unsigned long id;
    {
        std::lock_guard<std::mutex> lock(killMutex_);
        id = threadId_;
    }
    if (id) Kill(login_, id, false);
}

void MyConnection::GiveUp() {
    shutdown(mysql_get_socket(conn_), SHUT_RDWR);
    if (!lost_ && threadId_) {
        // The server goes on with the statement of a connection whose client has gone (a
        // lock wait, a long query) until it is killed: that is done on the side, so that
        // whoever gives the connection up does not wait for it.
        std::thread(Kill, login_, threadId_, true).detach();
    }
    lost_ = true;
}

// ---------------------------------------------------------------- statements

std::string MyConnection::ErrorText(unsigned code, const char* message) {
    lastErrno_ = code;
    std::string text = message && *message ? message : "Unknown database error";
    if (code == CrServerGone || code == CrServerLost || code == CrConnError || code == CrConnHostError) {
        lost_ = true;
        return LostConnection(text);
    }
    // A server in read-only mode, a read-only transaction, or a user who may only read.
    if (code == ErOptionPrevents || code == ErReadOnlyTransaction ||
        ((code == ErTableAccessDenied || code == ErColumnAccessDenied) &&
         (text.rfind("INSERT", 0) == 0 || text.rfind("UPDATE", 0) == 0 || text.rfind("DELETE", 0) == 0)))
        return std::string(ReadOnlyMessage) + ": " + text;
    if (code == ErQueryInterrupted || code == ErStatementTimeout) return "The statement was stopped: " + text;
    return text;
}

bool MyConnection::FatalError() const {
    return lost_ || lastErrno_ == ErQueryInterrupted || lastErrno_ == ErStatementTimeout ||
           lastErrno_ == ErOptionPrevents || lastErrno_ == ErReadOnlyTransaction ||
           lastErrno_ == ErTableAccessDenied || lastErrno_ == ErDeadlock || lastErrno_ == ErLockWaitTimeout;
}

void MyConnection::FailStmt(MYSQL_STMT* stmt) {
    // An error that came while rows were read (INSERT ... RETURNING) is the connection's.
    const bool own = mysql_stmt_errno(stmt) != 0 || !conn_;
    std::string message = own ? ErrorText(mysql_stmt_errno(stmt), mysql_stmt_error(stmt))
                              : ErrorText(mysql_errno(conn_), mysql_error(conn_));
    mysql_stmt_close(stmt);
    throw EDatabaseError(message);
}

void MyConnection::RunSimple(const std::string& sql) {
    Revive();
    int ret = 0;
    Await(
        ret, [&](int* r) { return mysql_real_query_start(r, conn_, sql.data(), sql.size()); },
        [&](int* r, int s) { return mysql_real_query_cont(r, conn_, s); });
    if (ret) throw EDatabaseError(ErrorText(mysql_errno(conn_), mysql_error(conn_)));
    // A statement that returns rows here (SHOW ...) has them read and dropped.
    if (mysql_field_count(conn_)) {
        MYSQL_RES* res = mysql_store_result(conn_);
        if (res) mysql_free_result(res);
    }
    // Some statements end early without an error when killed (SLEEP): stopped all the same.
    if (stopped_ && !finishBeforeStop_) throw EDatabaseError("The statement was stopped");
}

MYSQL_STMT* MyConnection::Prepare(const std::string& sql) {
    Revive();
    MYSQL_STMT* stmt = mysql_stmt_init(conn_);
    if (!stmt) throw EDatabaseError("Out of memory preparing a statement");
    int ret = 0;
    Await(
        ret, [&](int* r) { return mysql_stmt_prepare_start(r, stmt, sql.data(), sql.size()); },
        [&](int* r, int s) { return mysql_stmt_prepare_cont(r, stmt, s); });
    if (ret) FailStmt(stmt);
    return stmt;
}

bool MyConnection::TryExecute(MYSQL_STMT* stmt, BoundParams& params, std::string& message) {
    if (mysql_stmt_param_count(stmt) != params.Count()) {
        message = "The statement takes " + std::to_string(mysql_stmt_param_count(stmt)) +
                  " parameters, not " + std::to_string(params.Count());
        return false;
    }
    int ret = 0;
    if (params.Count() && mysql_stmt_bind_param(stmt, params.Binds())) {
        ret = 1;
    } else {
        Await(
            ret, [&](int* r) { return mysql_stmt_execute_start(r, stmt); },
            [&](int* r, int s) { return mysql_stmt_execute_cont(r, stmt, s); });
    }
    if (ret)
        message = mysql_stmt_errno(stmt) ? ErrorText(mysql_stmt_errno(stmt), mysql_stmt_error(stmt))
                                         : ErrorText(mysql_errno(conn_), mysql_error(conn_));
    // A statement let end before a stop did all it was to do: the caller stops after it.
    const bool stopped = stopped_ && !finishBeforeStop_;
    if (!ret && stopped) message = "The statement was stopped";
    return ret == 0 && !stopped;
}

void MyConnection::ExecutePrepared(MYSQL_STMT* stmt, const std::vector<Param>& params) {
    BoundParams b(params);
    std::string message;
    if (TryExecute(stmt, b, message)) return;
    mysql_stmt_close(stmt);
    throw EDatabaseError(message);
}

int MyConnection::StmtFetch(MYSQL_STMT* stmt) {
    int ret = 0;
    Await(
        ret, [&](int* r) { return mysql_stmt_fetch_start(r, stmt); },
        [&](int* r, int s) { return mysql_stmt_fetch_cont(r, stmt, s); });
    return ret;
}

std::unique_ptr<ResultSet> MyConnection::Run(const std::string& sql, const std::vector<Param>& params,
                                             bool cursor) {
    MYSQL_STMT* stmt = Prepare(sql);
    // Only a statement with a result can have a cursor.
    cursor = cursor && mysql_stmt_field_count(stmt) > 0;
    if (cursor) {
        const unsigned long type = CURSOR_TYPE_READ_ONLY, rows = CursorBatchRows;
        mysql_stmt_attr_set(stmt, STMT_ATTR_CURSOR_TYPE, &type);
        mysql_stmt_attr_set(stmt, STMT_ATTR_PREFETCH_ROWS, &rows);
    }
    ExecutePrepared(stmt, params);
    auto rs = std::make_unique<MyResultSet>(*this, stmt);
    open_.push_back(rs.get());
    return rs;
}

void MyConnection::Forget(MyResultSet* rs) {
    open_.erase(std::remove(open_.begin(), open_.end(), rs), open_.end());
}

namespace {
// Whether a statement is a query that a read-only cursor can hold (an INSERT ... RETURNING
// is read whole instead).
bool Streamable(const std::string& sql) {
    std::size_t at = sql.find_first_not_of(" \t\r\n(");
    if (at == std::string::npos) return false;
    std::size_t end = at;
    while (end < sql.size() && std::isalpha(static_cast<unsigned char>(sql[end]))) ++end;
    const std::string first = LowerText(std::string_view(sql).substr(at, end - at));
    return (first == "select" || first == "with" || first == "values") &&
           LowerText(sql).find(" for update") == std::string::npos;
}
}  // namespace

std::unique_ptr<ResultSet> MyConnection::Query(const std::string& sql, const std::vector<Param>& params) {
    return Run(sql, params, Streamable(sql));
}

std::unique_ptr<ResultSet> MyConnection::ReadAll(const std::string& sql, const std::vector<Param>& params) {
    return Run(sql, params, false);
}

std::int64_t MyConnection::Execute(const std::string& sql, const std::vector<Param>& params) {
    if (params.empty()) {
        RunSimple(sql);
        const auto n = mysql_affected_rows(conn_);
        return n == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::int64_t>(n);
    }
    MYSQL_STMT* stmt = Prepare(sql);
    ExecutePrepared(stmt, params);
    const auto n = mysql_stmt_affected_rows(stmt);
    mysql_stmt_close(stmt);
    return n == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::int64_t>(n);
}

void MyConnection::Begin() {
    if (explicitTxn_) throw EDatabaseError("A transaction is already active");
    RunSimple("START TRANSACTION");
    explicitTxn_ = true;
}

void MyConnection::Commit() {
    if (!explicitTxn_) throw EDatabaseError("No transaction is active");
    explicitTxn_ = false;
    if (lost_) throw EDatabaseError(LostConnection("the transaction was rolled back"));
    RunSimple("COMMIT");
}

void MyConnection::Rollback() {
    if (!explicitTxn_) return;
    explicitTxn_ = false;
    // A lost connection took the transaction with it: nothing is left to roll back.
    if (lost_) return;
    try {
        RunSimple("ROLLBACK");
    } catch (const EDatabaseError&) {
        if (!lost_) throw;
    }
}

// ---------------------------------------------------------------- result sets

MyResultSet::MyResultSet(MyConnection& owner, MYSQL_STMT* stmt) : owner_(&owner), stmt_(stmt) {
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt_);
    if (!meta) {
        done_ = true;  // a statement without rows
        return;
    }
    const unsigned n = mysql_num_fields(meta);
    MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    columns_.resize(n);
    for (unsigned i = 0; i < n; ++i) {
        Column& c = columns_[i];
        c.kind = KindOfField(fields[i].type);
        c.isUnsigned = (fields[i].flags & UNSIGNED_FLAG) != 0;
        const bool decimal = fields[i].type == MYSQL_TYPE_NEWDECIMAL || fields[i].type == MYSQL_TYPE_DECIMAL;
        c.binary = fields[i].charsetnr == 63 && c.kind == ValueKind::Text && !decimal;
        c.integral = decimal && fields[i].decimals == 0;
        c.timeType = fields[i].type == MYSQL_TYPE_TIME ? MYSQL_TIMESTAMP_TIME
                     : fields[i].type == MYSQL_TYPE_DATETIME || fields[i].type == MYSQL_TYPE_TIMESTAMP
                         ? MYSQL_TIMESTAMP_DATETIME
                         : MYSQL_TIMESTAMP_DATE;
        if (c.kind == ValueKind::Text || c.kind == ValueKind::Bits) c.buffer.resize(FirstTextBuffer);
    }
    mysql_free_result(meta);
    BindColumns();
}

MyResultSet::~MyResultSet() {
    if (!owner_) return;
    owner_->Forget(this);
    // An unbuffered result not read to its end: the rest is skipped before the statement
    // goes, so that the connection is in step again.
    mysql_stmt_close(stmt_);
}

void MyResultSet::BindColumns() {
    binds_.assign(columns_.size(), MYSQL_BIND{});
    for (std::size_t i = 0; i < columns_.size(); ++i) {
        Column& c = columns_[i];
        MYSQL_BIND& b = binds_[i];
        b.is_null = &c.isNull;
        b.length = &c.length;
        b.error = &c.error;
        b.is_unsigned = c.isUnsigned;
        switch (c.kind) {
            case ValueKind::Integer:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                b.buffer = &c.integer;
                break;
            case ValueKind::Double:
                b.buffer_type = MYSQL_TYPE_DOUBLE;
                b.buffer = &c.real;
                break;
            case ValueKind::Single:
                b.buffer_type = MYSQL_TYPE_FLOAT;
                b.buffer = &c.single;
                break;
            case ValueKind::Time:
                b.buffer_type = MYSQL_TYPE_DATETIME;
                b.buffer = &c.time;
                break;
            case ValueKind::Bits:
            case ValueKind::Text:
                b.buffer_type = MYSQL_TYPE_BLOB;
                b.buffer = c.buffer.data();
                b.buffer_length = c.buffer.size();
                break;
        }
    }
    if (!binds_.empty() && mysql_stmt_bind_result(stmt_, binds_.data())) owner_->FailStmt(stmt_);
}

bool MyResultSet::Next() {
    onRow_ = false;
    if (done_) return false;
    if (!owner_) throw EDatabaseError("The query's connection is closed");
    const int r = owner_->StmtFetch(stmt_);
    if (r == MYSQL_NO_DATA) {
        done_ = true;
        return false;
    }
    if (r == 1) {
        done_ = true;
        MyConnection* owner = owner_;
        MYSQL_STMT* stmt = stmt_;
        owner->Forget(this);
        owner_ = nullptr;
        stmt_ = nullptr;
        owner->FailStmt(stmt);  // closes the statement and raises its error
    }
    if (r == MYSQL_DATA_TRUNCATED) {
        // A value longer than its buffer: the buffer grows, the value is read again from
        // the row already here, and the columns are bound anew for the rows after it.
        bool grown = false;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            Column& c = columns_[i];
            if ((c.kind != ValueKind::Text && c.kind != ValueKind::Bits) || c.isNull ||
                c.length <= c.buffer.size())
                continue;
            c.buffer.resize(c.length);
            binds_[i].buffer = c.buffer.data();
            binds_[i].buffer_length = c.buffer.size();
            if (mysql_stmt_fetch_column(stmt_, &binds_[i], static_cast<unsigned>(i), 0))
                throw EDatabaseError("Reading a long value failed: " + std::string(mysql_stmt_error(stmt_)));
            grown = true;
        }
        if (grown && mysql_stmt_bind_result(stmt_, binds_.data()))
            throw EDatabaseError(mysql_stmt_error(stmt_));
    }
    onRow_ = true;
    return true;
}

const MyResultSet::Column& MyResultSet::At(int col) const {
    if (!onRow_) throw EDatabaseError("No current row");
    if (col < 0 || col >= ColumnCount())
        throw EDatabaseError("Column index out of range: " + std::to_string(col));
    return columns_[col];
}

bool MyResultSet::GetTextView(int col, TFieldType type, std::string_view& out, std::string& scratch) {
    const Column& c = At(col);
    scratch.clear();
    out = {};
    if (c.isNull) return false;
    if (c.kind == ValueKind::Text) {
        out = std::string_view(c.buffer.data(), c.length);
        return true;
    }
    GetText(col, type, scratch);
    out = scratch;
    return true;
}

MYSQL_TIME MyResultSet::TimeOf(const Column& c) {
    MYSQL_TIME t = c.time;
    t.time_type = c.timeType;
    return t;
}

bool MyResultSet::GetText(int col, TFieldType type, std::string& out) {
    const Column& c = At(col);
    out.clear();
    if (c.isNull) return false;
    char buf[32];
    switch (c.kind) {
        case ValueKind::Integer:
        case ValueKind::Bits: {
            const unsigned long long bits =
                c.kind == ValueKind::Bits ? BitsValue(std::string_view(c.buffer.data(), c.length)) : 0;
            // A tinyint(1) holding another number (2, -1, 127) gives that number, which
            // read as True would come back as 1.
            if (type == ftBoolean && (c.kind == ValueKind::Bits || c.integer == 0 || c.integer == 1)) {
                out = (c.kind == ValueKind::Bits ? bits != 0 : c.integer != 0) ? "True" : "False";
                break;
            }
            const auto r =
                c.kind == ValueKind::Bits || c.isUnsigned
                    ? std::to_chars(
                          buf, buf + sizeof buf,
                          c.kind == ValueKind::Bits ? bits : static_cast<unsigned long long>(c.integer))
                    : std::to_chars(buf, buf + sizeof buf, c.integer);
            out.assign(buf, r.ptr);
            break;
        }
        case ValueKind::Double:
            AppendFloatText(out, c.real);
            break;
        case ValueKind::Single: {
            // The float's own shortest text, read as a double: 0.1f shows as "0.1".
            const auto r = std::to_chars(buf, buf + sizeof buf, c.single);
            double d = c.single;
            TryTextToFloat(std::string_view(buf, r.ptr - buf), d);
            AppendFloatText(out, d);
            break;
        }
        case ValueKind::Time:
            AppendTimeText(TimeOf(c), out);
            break;
        case ValueKind::Text:
            out.assign(c.buffer.data(), c.length);
            break;
    }
    return true;
}

Param MyResultSet::GetParam(int col) {
    const Column& c = At(col);
    if (c.isNull) return Param::MakeNull();
    switch (c.kind) {
        case ValueKind::Integer:
            if (c.isUnsigned && c.integer < 0)
                return Param::MakeText(std::to_string(static_cast<unsigned long long>(c.integer)));
            return Param::MakeInt(c.integer);
        case ValueKind::Bits:
            return Param::MakeUnsigned(BitsValue(std::string_view(c.buffer.data(), c.length)));
        case ValueKind::Double:
            return Param::MakeFloat(c.real);
        case ValueKind::Single:
            return Param::MakeFloat(c.single);
        case ValueKind::Time:
            return Param::MakeText(ExactTimeText(TimeOf(c)));
        case ValueKind::Text:
            break;
    }
    std::string bytes(c.buffer.data(), c.length);
    // A whole decimal (a SUM of integers) binds as the integer it is, where it is one.
    if (c.integral) {
        std::int64_t v;
        auto [end, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), v);
        if (ec == std::errc() && end == bytes.data() + bytes.size()) return Param::MakeInt(v);
    }
    return c.binary ? Param::MakeBlob(std::move(bytes)) : Param::MakeText(std::move(bytes));
}

// ---------------------------------------------------------------- dialect

Param MyConnection::ToParam(TFieldType type, std::string_view text) const {
    Param p;
    if (BindBytesOrNumber(type, text, p)) return p;
    // An unsigned column's numbers above 2^63 - 1 (a BIT column takes no text for them).
    if (std::uint64_t u = 0; IsIntegerType(type) && IsUnsignedText(text, u)) return Param::MakeUnsigned(u);
    if (type == ftBoolean)
        if (const int value = BooleanWordValue(text); value >= 0) return Param::MakeInt(value);
    // Text, decimals and dates: the server reads the data layer's text form (and says
    // what is wrong with a number or boolean that is none).
    return Param::MakeText(std::string(text));
}

}  // namespace my

// ---------------------------------------------------------------- opening

namespace {
// The modes libpq knows, with its meanings for MariaDB; "" for the client library's default.
void CheckSslMode(const std::string& mode) {
    static const char* const modes[] = {"disable", "allow", "prefer", "require", "verify-ca", "verify-full"};
    if (mode.empty() ||
        std::any_of(std::begin(modes), std::end(modes), [&](const char* m) { return mode == m; }))
        return;
    std::string list;
    for (const char* m : modes) list += (list.empty() ? "" : ", ") + std::string(m);
    throw EDatabaseError("Invalid connection string: sslmode \"" + mode + "\" is none of " + list);
}
}  // namespace

std::vector<std::pair<std::string, std::string>> ParseMariadbConnection(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> params;
    std::size_t i = 0;
    const auto blank = [&](std::size_t at) {
        return at < text.size() && std::isspace(static_cast<unsigned char>(text[at]));
    };
    for (;;) {
        while (blank(i)) ++i;
        if (i >= text.size()) return params;
        const std::size_t keyStart = i;
        while (i < text.size() && text[i] != '=' && !blank(i)) ++i;
        std::string key = LowerText(std::string_view(text).substr(keyStart, i - keyStart));
        while (blank(i)) ++i;
        if (i >= text.size() || text[i] != '=')
            throw EDatabaseError("Invalid connection string: missing \"=\" after \"" + key + "\"");
        ++i;
        while (blank(i)) ++i;
        std::string value;
        if (i < text.size() && text[i] == '\'') {
            // Quoted as libpq quotes: a backslash takes the next character as it is.
            for (++i;; ++i) {
                if (i >= text.size())
                    throw EDatabaseError("Invalid connection string: unterminated quoted string");
                if (text[i] == '\'') break;
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i];
            }
            ++i;
        } else {
            while (i < text.size() && !blank(i)) {
                if (text[i] == '\\' && i + 1 < text.size()) ++i;
                value += text[i++];
            }
        }
        static const char* const known[] = {"host",   "port",    "dbname",          "database",       "user",
                                            "socket", "sslmode", "connect_timeout", "read_only_admin"};
        if (std::none_of(std::begin(known), std::end(known), [&](const char* k) { return key == k; }))
            throw EDatabaseError("Invalid connection string: unknown keyword \"" + key + "\"" +
                                 (key == "password" ? " (the password is asked at login, never kept)" : ""));
        if (key == "database") key = "dbname";
        if (key == "sslmode") CheckSslMode(value);
        if (key == "read_only_admin" && value != "write" && value != "read")
            throw EDatabaseError("Invalid connection string: read_only_admin \"" + value +
                                 "\" is neither write nor read");
        params.emplace_back(std::move(key), std::move(value));
    }
}

std::string MariadbConnectionUser(const std::string& connection) {
    try {
        for (const auto& [key, value] : ParseMariadbConnection(connection))
            if (key == "user") return value;
    } catch (const EDatabaseError&) {
    }
    return "";
}

std::unique_ptr<Connection> OpenMariadb(const std::string& connection, const std::string& user,
                                        const std::string& password, StopCheck check) {
    my::Login login;
    for (const auto& [key, value] : ParseMariadbConnection(connection)) {
        if (key == "host") login.host = value;
        if (key == "socket") login.socket = value;
        if (key == "dbname") login.database = value;
        if (key == "user") login.user = value;
        if (key == "sslmode") login.sslMode = value;
        if (key == "read_only_admin") login.readOnlyAdminWrites = value == "write";
        if (key == "port" || key == "connect_timeout") {
            unsigned n = 0;
            auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
            if (ec != std::errc() || end != value.data() + value.size())
                throw EDatabaseError("Invalid connection string: " + key + " is not a number: " + value);
            (key == "port" ? login.port : login.connectTimeout) = n;
        }
    }
    if (!user.empty()) login.user = user;
    login.password = password.empty() ? my::ClientPassword() : password;
    return std::make_unique<my::MyConnection>(std::move(login), std::move(check));
}

}  // namespace engines
