// The PostgreSQL engine over libpq.
//
// Session: the client encoding is set to the database's own encoding, so values
// travel as the exact stored bytes; dates print as ISO, timestamptz in UTC, floats
// with their shortest exact text, bytea in hex and money under lc_monetary C
// ("-$1,234.56", turned into "-1234.56" by the text forms).
//
// Queries stream through a server-side cursor (DECLARE ... NO SCROLL CURSOR WITH HOLD)
// read by FETCH in batches of a few megabytes: memory stays flat however long the
// result is, and the connection stays usable between batches. Outside the caller's
// transaction a cursor lives in a read transaction of its own, committed when the
// last such cursor is closed. Anything that may write (Execute, Begin, InsertRows)
// first commits that read transaction: WITH HOLD keeps the open cursors alive (the
// server keeps their remaining rows), and the write is committed when it returns,
// never held back by a query that is still being read.
#include <libpq-fe.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "DbError.h"
#include "Engine.h"
#include "PostgresText.h"

namespace engines {
namespace {

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

// Later batches hold about BatchBytes: small enough that the allocator reuses their
// memory instead of handing it back to the system and faulting it in again each time
// (which costs more than the extra round trips, hidden anyway by the prefetch).
constexpr int FirstBatchRows = 256;  // a grid page arrives with the first FETCH
constexpr long MinBatchRows = 16;
constexpr int MaxBatchRows = 20000;
constexpr long BatchBytes = 96 << 10;
constexpr std::size_t CopyChunk = 1 << 20;
constexpr std::size_t RowByRowBelow = 16;  // rows refused by COPY: halved down to this many

using RowErrorHandler = std::function<void(std::size_t row, const std::string& message)>;

std::string Trimmed(const char* text) {
    std::string_view s = text ? text : "";
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    return std::string(s);
}

// Overwrites a secret before its memory is given back.
void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

// Parameters as libpq's arrays. Text and numbers go in text format with their type left
// to the server (it infers it from the statement); blobs go in binary as bytea.
class BoundParams {
public:
    explicit BoundParams(const std::vector<Param>& params)
        : texts_(params.size()),
          values_(params.size()),
          lengths_(params.size()),
          formats_(params.size()),
          types_(params.size()) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            const Param& p = params[i];
            switch (p.kind) {
                case Param::Null: break;
                case Param::Integer:
                case Param::Float:
                    pg::AppendParamText(p, texts_[i]);
                    values_[i] = texts_[i].c_str();
                    break;
                case Param::Text:
                    // A text parameter ends at its first zero byte: refuse it rather
                    // than store a cut value.
                    if (p.s.find('\0') != std::string::npos)
                        throw EDatabaseError("A text value cannot contain the byte 0");
                    values_[i] = p.s.c_str();
                    break;
                case Param::Blob:
                    values_[i] = p.s.data();
                    lengths_[i] = static_cast<int>(p.s.size());
                    formats_[i] = 1;
                    types_[i] = 17;  // bytea
                    break;
            }
        }
    }
    int Count() const { return static_cast<int>(values_.size()); }
    const Oid* Types() const { return types_.data(); }
    const char* const* Values() const { return values_.data(); }
    const int* Lengths() const { return lengths_.data(); }
    const int* Formats() const { return formats_.data(); }

private:
    std::vector<std::string> texts_;
    std::vector<const char*> values_;
    std::vector<int> lengths_, formats_;
    std::vector<Oid> types_;
};

// Whether a statement can be read through a cursor: a query, and not one that locks rows
// (a holdable cursor cannot).
bool Streamable(const std::string& sql) {
    std::string words;
    words.reserve(sql.size());
    for (char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    std::size_t start = words.find_first_not_of(" (");
    if (start == std::string::npos) return false;
    std::string_view first = std::string_view(words).substr(start);
    first = first.substr(0, first.find_first_of(" (\"'"));
    if (first != "select" && first != "with" && first != "values" && first != "table") return false;
    for (const char* lock : {"for update", "for share", "for no key update", "for key share"}) {
        if (words.find(lock) != std::string::npos) return false;
    }
    return true;
}

class PgConnection;

// A server-side cursor of a result set, known to its connection so that the ends of
// transactions can tell it when it is gone.
struct CursorState {
    PgConnection* owner = nullptr;  // null once the connection is closed
    std::string name;
    std::uint64_t txn = 0;  // the transaction it was declared in
    bool alive = true;
    PgResult prefetched;    // the next batch, when it arrived before it was asked for
};

class PgResultSet final : public ResultSet {
public:
    explicit PgResultSet(PgResult whole) { Take(std::move(whole)); }
    explicit PgResultSet(std::unique_ptr<CursorState> cursor) : cursor_(std::move(cursor)) {}
    ~PgResultSet() override;

    void FetchBatch();
    bool Next() override;
    int ColumnCount() const override { return columns_; }
    bool GetText(int col, TFieldType type, std::string& out) override;
    Param GetParam(int col) override;

private:
    void Take(PgResult res);
    const char* Value(int col, int& length) const;
    void CloseCursor() noexcept;

    PgResult res_;
    int rows_ = 0;
    int row_ = -1;
    int columns_ = 0;
    std::vector<pg::ValueKind> kinds_;
    std::unique_ptr<CursorState> cursor_;  // null once every row has been fetched
    int batchRows_ = FirstBatchRows;
};

class PgConnection final : public Connection {
public:
    PgConnection(std::string conninfo, std::string user, std::string password)
        : conninfo_(std::move(conninfo)), user_(std::move(user)), password_(std::move(password)) {
        Connect();
    }
    ~PgConnection() override {
        for (CursorState* c : cursors_) c->owner = nullptr;
        if (cancel_) PQfreeCancel(cancel_);
        if (conn_) PQfinish(conn_);
        Wipe(password_);
    }

    // --- Dialect ---
    std::string QuoteIdent(std::string_view name) const override {
        std::string q = "\"";
        for (char c : name) {
            if (c == '"') q += '"';
            q += c;
        }
        return q + '"';
    }
    std::string Placeholder(int n) const override { return "$" + std::to_string(n); }
    std::string ByteOrderCollation() const override { return " COLLATE \"C\""; }
    Param ToParam(TFieldType type, std::string_view text) const override;
    bool NullsFirstAscending() const override { return false; }
    // Tables are edited by primary key only: a row's ctid changes with every update.
    std::string RowIdExpression(const TableInfo&) const override { return ""; }

    // --- Connection ---
    std::string Driver() const override { return "POSTGRESQL"; }
    std::vector<std::string> TableNames() override;
    TableInfo Describe(const std::string& table) override;
    std::unique_ptr<ResultSet> Query(const std::string& sql, const std::vector<Param>& params) override;
    std::int64_t Execute(const std::string& sql, const std::vector<Param>& params) override;
    void Begin() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return explicitTxn_; }
    std::optional<std::int64_t> EstimateRowCount(const std::string& table) override;
    std::unique_ptr<Connection> Clone() override {
        return std::make_unique<PgConnection>(conninfo_, user_, password_);
    }
    void Interrupt() override {
        char message[256];
        if (cancel_) PQcancel(cancel_, message, sizeof message);
    }
    void InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                    const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) override;

    // --- For result sets ---
    PgResult Fetch(CursorState& cursor, int rows);
    // Asks for the next batch now, so that the server produces it while the caller
    // works through the present one; Fetch with the same count then takes it.
    void Prefetch(CursorState& cursor, int rows);
    void CloseCursor(CursorState& cursor) noexcept;

private:
    void Connect();
    // The connection, ready for a statement: a prefetch in flight is collected first.
    PGconn* Conn() {
        if (prefetching_) Settle();
        return conn_;
    }
    void Settle();
    PgResult Check(PGresult* raw, ExecStatusType also = PGRES_COMMAND_OK);
    std::string ErrorOf(const PGresult* r);
    void AfterError();
    PgResult RunSimple(const std::string& sql) { return Check(PQexec(Conn(), sql.c_str())); }
    PgResult Run(const std::string& sql, const std::vector<Param>& params);
    void EndReadTransaction();
    void TransactionEnded(bool committed);
    bool FatalState() const;
    // Rows [begin, end) of a bulk insert.
    struct RowRange {
        const std::vector<std::vector<Param>>* rows;
        std::size_t begin, end;
    };
    void CopyRows(const std::string& target, const RowRange& range);
    void InsertRange(const std::string& target, std::size_t columns, const RowRange& range, std::string& statement,
                     const RowErrorHandler& onError);
    void InsertOneByOne(const std::string& target, std::size_t columns, const RowRange& range,
                        std::string& statement, const RowErrorHandler& onError);

    std::string conninfo_, user_, password_;  // kept for Clone, the password only here
    PGconn* conn_ = nullptr;
    PGcancel* cancel_ = nullptr;
    bool explicitTxn_ = false;  // the caller's Begin
    bool readTxn_ = false;      // opened for cursors outside the caller's transaction
    std::uint64_t txnSerial_ = 0;
    std::uint64_t nameSerial_ = 0;
    std::vector<CursorState*> cursors_;
    CursorState* prefetching_ = nullptr;     // the cursor whose FETCH is in flight
    std::vector<std::string> pendingClose_;  // held cursors to close once the transaction ends
    std::string lastSqlState_;
};

// ---------------------------------------------------------------- connecting

void PgConnection::Connect() {
    // The connection string comes first so that the separate user and password win
    // over what it says; they are never pasted into it.
    std::vector<const char*> keys{"fallback_application_name"}, values{"rowferry"};
    if (!std::getenv("PGCONNECT_TIMEOUT")) {
        keys.push_back("connect_timeout");
        values.push_back("15");
    }
    keys.push_back("dbname");
    values.push_back(conninfo_.c_str());
    if (!user_.empty()) {
        keys.push_back("user");
        values.push_back(user_.c_str());
    }
    if (!password_.empty()) {
        keys.push_back("password");
        values.push_back(password_.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
    if (!conn_) throw EDatabaseError("Out of memory while connecting to the server");
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string message = Trimmed(PQerrorMessage(conn_));
        const bool needsPassword = PQconnectionNeedsPassword(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        if (needsPassword) throw EPasswordRequired(message);
        throw EDatabaseError(message);
    }
    cancel_ = PQgetCancel(conn_);
    // Notices (a DROP ... IF EXISTS that found nothing) are no errors: not printed.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);

    // No conversion between the client and the database: the exact stored bytes.
    const char* serverEncoding = PQparameterStatus(conn_, "server_encoding");
    const char* clientEncoding = PQparameterStatus(conn_, "client_encoding");
    if (serverEncoding && (!clientEncoding || std::string_view(serverEncoding) != clientEncoding))
        PQsetClientEncoding(conn_, serverEncoding);

    static const char* const settings[] = {
        "SET DateStyle = 'ISO, YMD'", "SET TimeZone = 'UTC'",   "SET extra_float_digits = 3",
        "SET bytea_output = 'hex'",   "SET lc_monetary = 'C'", "SET standard_conforming_strings = on",
    };
    std::string all;
    for (const char* s : settings) all += std::string(s) + ";";
    PgResult r(PQexec(conn_, all.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        // A server that speaks the protocol may lack one of them: take what it has.
        for (const char* s : settings) PgResult(PQexec(conn_, s));
    }
}

// ---------------------------------------------------------------- statements

std::string PgConnection::ErrorOf(const PGresult* r) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    lastSqlState_ = state ? state : "";
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message = Trimmed(primary ? primary : r ? PQresultErrorMessage(r) : nullptr);
    if (message.empty()) message = Trimmed(PQerrorMessage(Conn()));
    if (message.empty()) message = "Unknown database error";
    return message;
}

// An error inside our own read transaction ends it (and the cursors declared in it);
// the caller's transaction is left to the caller, who rolls it back.
void PgConnection::AfterError() {
    if (!readTxn_ || PQtransactionStatus(Conn()) == PQTRANS_INTRANS) return;
    if (PQtransactionStatus(Conn()) == PQTRANS_INERROR) PgResult(PQexec(Conn(), "ROLLBACK"));
    TransactionEnded(false);
}

PgResult PgConnection::Check(PGresult* raw, ExecStatusType also) {
    PgResult r(raw);
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == also) return r;
    std::string message = ErrorOf(r.get());
    AfterError();
    throw EDatabaseError(message);
}

PgResult PgConnection::Run(const std::string& sql, const std::vector<Param>& params) {
    const BoundParams b(params);
    return Check(PQexecParams(Conn(), sql.c_str(), b.Count(), b.Types(), b.Values(), b.Lengths(), b.Formats(), 0));
}

bool PgConnection::FatalState() const {
    // Cancelled by the user, or the server is gone: nothing more to try.
    return PQstatus(conn_) != CONNECTION_OK || lastSqlState_.rfind("57", 0) == 0 || lastSqlState_.rfind("08", 0) == 0;
}

// The end of a transaction, ours or the caller's: cursors declared in it are gone when
// it rolled back; cursors of earlier transactions that were closed meanwhile are closed.
void PgConnection::TransactionEnded(bool committed) {
    if (!committed) {
        for (CursorState* c : cursors_) {
            if (c->txn == txnSerial_) c->alive = false;
        }
    }
    readTxn_ = false;
    explicitTxn_ = false;
    if (PQtransactionStatus(Conn()) != PQTRANS_IDLE) return;
    for (const std::string& name : pendingClose_) PgResult(PQexec(Conn(), ("CLOSE " + name).c_str()));
    pendingClose_.clear();
}

void PgConnection::EndReadTransaction() {
    if (!readTxn_) return;
    RunSimple("COMMIT");
    TransactionEnded(true);
}

std::unique_ptr<ResultSet> PgConnection::Query(const std::string& sql, const std::vector<Param>& params) {
    if (!Streamable(sql)) {
        EndReadTransaction();
        return std::make_unique<PgResultSet>(Run(sql, params));
    }
    if (!explicitTxn_ && !readTxn_) {
        RunSimple("BEGIN");
        readTxn_ = true;
        ++txnSerial_;
    }
    auto cursor = std::make_unique<CursorState>();
    cursor->owner = this;
    cursor->name = "rowferry_cursor_" + std::to_string(++nameSerial_);
    cursor->txn = txnSerial_;
    Run("DECLARE " + cursor->name + " NO SCROLL CURSOR WITH HOLD FOR " + sql, params);
    cursors_.push_back(cursor.get());
    auto result = std::make_unique<PgResultSet>(std::move(cursor));
    result->FetchBatch();  // errors of the query's first rows surface here
    return result;
}

void PgConnection::Prefetch(CursorState& cursor, int rows) {
    if (prefetching_ || !cursor.alive || cursor.prefetched) return;
    const auto status = PQtransactionStatus(conn_);
    if (status != PQTRANS_INTRANS && status != PQTRANS_IDLE) return;
    const std::string sql = "FETCH FORWARD " + std::to_string(rows) + " FROM " + cursor.name;
    if (PQsendQuery(conn_, sql.c_str())) prefetching_ = &cursor;
}

void PgConnection::Settle() {
    CursorState* cursor = prefetching_;
    prefetching_ = nullptr;
    PgResult r(PQgetResult(conn_));
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    // A failed batch ends our read transaction now; its error is raised when the
    // cursor's reader comes to it.
    if (status != PGRES_TUPLES_OK) AfterError();
    cursor->prefetched = std::move(r);
}

PgResult PgConnection::Fetch(CursorState& cursor, int rows) {
    if (prefetching_ == &cursor) Settle();
    if (cursor.prefetched) return Check(cursor.prefetched.release());
    if (!cursor.alive) throw EDatabaseError("The query was closed by the end of its transaction");
    return RunSimple("FETCH FORWARD " + std::to_string(rows) + " FROM " + cursor.name);
}

void PgConnection::CloseCursor(CursorState& cursor) noexcept {
    Conn();  // a batch in flight arrives first (and may end the transaction)
    cursors_.erase(std::remove(cursors_.begin(), cursors_.end(), &cursor), cursors_.end());
    if (!cursor.alive) return;
    cursor.alive = false;
    if (PQtransactionStatus(Conn()) == PQTRANS_INERROR) {
        // Only ROLLBACK works now. A cursor of this transaction goes with it; an older
        // held one is closed once the caller has ended the transaction.
        if (cursor.txn != txnSerial_) pendingClose_.push_back(cursor.name);
        return;
    }
    const bool lastOfReadTxn =
        readTxn_ && std::none_of(cursors_.begin(), cursors_.end(), [&](CursorState* c) {
            return c->alive && c->txn == txnSerial_;
        });
    std::string sql = "CLOSE " + cursor.name;
    if (lastOfReadTxn) sql += "; COMMIT";
    PgResult r(PQexec(Conn(), sql.c_str()));
    if (lastOfReadTxn) {
        if (PQtransactionStatus(Conn()) == PQTRANS_INERROR) PgResult(PQexec(Conn(), "ROLLBACK"));
        TransactionEnded(PQresultStatus(r.get()) == PGRES_COMMAND_OK);
    }
}

std::int64_t PgConnection::Execute(const std::string& sql, const std::vector<Param>& params) {
    EndReadTransaction();
    PgResult r = Run(sql, params);
    return std::atoll(PQcmdTuples(r.get()));
}

void PgConnection::Begin() {
    if (explicitTxn_) throw EDatabaseError("A transaction is already active");
    EndReadTransaction();
    RunSimple("BEGIN");
    explicitTxn_ = true;
    ++txnSerial_;
}

void PgConnection::Commit() {
    if (!explicitTxn_) throw EDatabaseError("No transaction is active");
    PgResult r(PQexec(Conn(), "COMMIT"));
    const bool ok = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    // After an error the server answers COMMIT with ROLLBACK: that is no success.
    const bool committed = ok && std::string_view(PQcmdStatus(r.get())) == "COMMIT";
    std::string message = ok ? "The transaction was rolled back because of an earlier error" : ErrorOf(r.get());
    TransactionEnded(committed);
    if (!committed) throw EDatabaseError(message);
}

void PgConnection::Rollback() {
    if (!explicitTxn_) return;
    PgResult r(PQexec(Conn(), "ROLLBACK"));
    const bool ok = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    std::string message = ok ? "" : ErrorOf(r.get());
    TransactionEnded(false);
    if (!ok) throw EDatabaseError(message);
}

// ---------------------------------------------------------------- result sets

PgResultSet::~PgResultSet() { CloseCursor(); }

void PgResultSet::CloseCursor() noexcept {
    if (cursor_ && cursor_->owner) cursor_->owner->CloseCursor(*cursor_);
    cursor_.reset();
}

void PgResultSet::Take(PgResult res) {
    res_ = std::move(res);
    rows_ = PQntuples(res_.get());
    row_ = -1;
    if (kinds_.empty()) {
        columns_ = PQnfields(res_.get());
        for (int i = 0; i < columns_; ++i) kinds_.push_back(pg::KindOfType(PQftype(res_.get(), i)));
    }
}

void PgResultSet::FetchBatch() {
    if (!cursor_ || !cursor_->owner) throw EDatabaseError("The query's connection is closed");
    // Give the last batch back first: at most one batch is in memory.
    res_.reset();
    rows_ = 0;
    row_ = -1;
    const int wanted = batchRows_;
    Take(cursor_->owner->Fetch(*cursor_, wanted));
    if (rows_ < wanted) {
        CloseCursor();  // all rows are here: free the server and end the read transaction now
        return;
    }
    long bytes = 0;
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) bytes += PQgetlength(res_.get(), r, c) + 16;
    }
    const long perRow = std::max(1L, bytes / std::max(1, rows_));
    batchRows_ = static_cast<int>(std::clamp(BatchBytes / perRow, MinBatchRows, static_cast<long>(MaxBatchRows)));
    cursor_->owner->Prefetch(*cursor_, batchRows_);
}

bool PgResultSet::Next() {
    if (row_ + 1 < rows_) {
        ++row_;
        return true;
    }
    if (!cursor_) {
        row_ = rows_;
        return false;
    }
    FetchBatch();
    if (rows_ == 0) return false;
    row_ = 0;
    return true;
}

const char* PgResultSet::Value(int col, int& length) const {
    if (row_ < 0 || row_ >= rows_) throw EDatabaseError("No current row");
    if (col < 0 || col >= columns_) throw EDatabaseError("Column index out of range: " + std::to_string(col));
    if (PQgetisnull(res_.get(), row_, col)) return nullptr;
    length = PQgetlength(res_.get(), row_, col);
    return PQgetvalue(res_.get(), row_, col);
}

bool PgResultSet::GetText(int col, TFieldType, std::string& out) {
    int length = 0;
    const char* v = Value(col, length);
    out.clear();
    if (!v) return false;
    pg::AppendTextForm(kinds_[col], std::string_view(v, length), out);
    return true;
}

Param PgResultSet::GetParam(int col) {
    int length = 0;
    const char* v = Value(col, length);
    return v ? pg::ParamOf(kinds_[col], std::string_view(v, length)) : Param::MakeNull();
}

// ---------------------------------------------------------------- dialect

Param PgConnection::ToParam(TFieldType type, std::string_view text) const {
    switch (type) {
        case ftBlob:
        case ftGraphic:
        case ftBytes:
        case ftVarBytes: return Param::MakeBlob(std::string(text));
        case ftBoolean: {
            std::string lower;
            for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (lower == "true" || lower == "t" || lower == "1" || lower == "yes") return Param::MakeText("true");
            if (lower == "false" || lower == "f" || lower == "0" || lower == "no") return Param::MakeText("false");
            break;  // the server says what is wrong with it
        }
        case ftCurrency:
            // money reads no exponent: "1E+15" is written out in full.
            if (text.find_first_of("eE") != std::string_view::npos) {
                double v;
                auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
                if (ec == std::errc() && end == text.data() + text.size()) {
                    char buf[400];
                    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 2);
                    if (r.ec == std::errc()) return Param::MakeText(std::string(buf, r.ptr));
                }
            }
            break;
        default: break;
    }
    return Param::MakeText(std::string(text));
}

// ---------------------------------------------------------------- catalog

// Tables and views of the schemas on the search path, by the names that find them.
std::vector<std::string> PgConnection::TableNames() {
    PgResult r = Run(
        "SELECT table_name FROM information_schema.tables"
        " WHERE table_schema = ANY (current_schemas(false))"
        " AND table_schema NOT IN ('pg_catalog', 'information_schema')"
        " AND table_type IN ('BASE TABLE', 'VIEW', 'FOREIGN')",
        {});
    std::vector<std::string> names;
    for (int i = 0; i < PQntuples(r.get()); ++i) names.emplace_back(PQgetvalue(r.get(), i, 0));
    std::sort(names.begin(), names.end());  // byte order, whatever the server's collation
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

TableInfo PgConnection::Describe(const std::string& table) {
    // The schema that an unqualified name finds: the first one on the search path.
    PgResult found = Run(
        "SELECT table_schema, table_type FROM information_schema.tables"
        " WHERE table_name = $1 AND table_schema = ANY (current_schemas(false))"
        " AND table_schema NOT IN ('pg_catalog', 'information_schema')"
        " ORDER BY array_position(current_schemas(false), table_schema::name) LIMIT 1",
        {Param::MakeText(table)});
    if (PQntuples(found.get()) == 0) throw EDatabaseError("Table not found: " + table);
    const Param schema = Param::MakeText(PQgetvalue(found.get(), 0, 0));
    const Param name = Param::MakeText(table);

    TableInfo info;
    info.Name = table;
    info.IsView = std::string_view(PQgetvalue(found.get(), 0, 1)) == "VIEW";

    PgResult cols = Run(
        "SELECT column_name, data_type, udt_name, domain_name, character_maximum_length,"
        " is_nullable, column_default, is_identity, is_generated"
        " FROM information_schema.columns WHERE table_schema = $1 AND table_name = $2"
        " ORDER BY ordinal_position",
        {schema, name});
    for (int i = 0; i < PQntuples(cols.get()); ++i) {
        auto text = [&](int c) { return std::string(PQgetvalue(cols.get(), i, c)); };
        auto isNull = [&](int c) { return PQgetisnull(cols.get(), i, c) != 0; };
        ColumnInfo col;
        col.Name = text(0);
        const std::string dataType = text(1), udt = text(2), domain = text(3);
        const std::string defaultText = text(6);
        col.AutoIncrement = text(7) == "YES" || defaultText.rfind("nextval(", 0) == 0;
        col.Type = pg::FieldTypeOf(udt, domain, col.AutoIncrement);
        col.DeclaredType = !domain.empty() ? domain : (dataType == "ARRAY" || dataType == "USER-DEFINED") ? udt : dataType;
        if (!isNull(4)) {
            col.Size = std::atoi(PQgetvalue(cols.get(), i, 4));
            col.DeclaredType += "(" + std::to_string(col.Size) + ")";
        }
        col.NotNull = text(5) == "NO";
        col.HasDefault = !isNull(6) || text(7) == "YES" || text(8) == "ALWAYS";
        info.Columns.push_back(std::move(col));
    }

    // Indexes have no information_schema view; oid order is their creation order.
    PgResult idx = Run(
        "SELECT ic.relname, x.indisprimary, x.indisunique, a.attname, k.attnum"
        " FROM pg_catalog.pg_index x"
        " JOIN pg_catalog.pg_class ic ON ic.oid = x.indexrelid"
        " CROSS JOIN LATERAL unnest(x.indkey::int2[]) WITH ORDINALITY AS k(attnum, n)"
        " LEFT JOIN pg_catalog.pg_attribute a ON a.attrelid = x.indrelid AND a.attnum = k.attnum"
        " WHERE x.indrelid = (SELECT c.oid FROM pg_catalog.pg_class c"
        "   JOIN pg_catalog.pg_namespace s ON s.oid = c.relnamespace"
        "   WHERE s.nspname = $1 AND c.relname = $2)"
        " AND k.n <= x.indnkeyatts"
        " ORDER BY x.indexrelid, k.n",
        {schema, name});
    bool expression = false;
    for (int i = 0; i < PQntuples(idx.get()); ++i) {
        const std::string indexName = PQgetvalue(idx.get(), i, 0);
        if (info.Indexes.empty() || info.Indexes.back().Name != indexName) {
            expression = false;
            IndexInfo index;
            index.Name = indexName;
            index.Primary = PQgetvalue(idx.get(), i, 1)[0] == 't';
            index.Unique = PQgetvalue(idx.get(), i, 2)[0] == 't';
            info.Indexes.push_back(std::move(index));
        }
        IndexInfo& index = info.Indexes.back();
        if (PQgetisnull(idx.get(), i, 3)) expression = true;  // attnum 0: an expression
        if (expression) index.Columns.clear();
        else index.Columns.emplace_back(PQgetvalue(idx.get(), i, 3));
        if (index.Primary) info.KeyColumns = index.Columns;
    }
    return info;
}

std::optional<std::int64_t> PgConnection::EstimateRowCount(const std::string& table) {
    PgResult r = Run(
        "SELECT c.reltuples, c.relpages FROM pg_catalog.pg_class c"
        " WHERE c.oid = to_regclass(quote_ident($1)) AND c.relkind IN ('r', 'm', 'p')",
        {Param::MakeText(table)});
    if (PQntuples(r.get()) == 0) return std::nullopt;
    const double tuples = std::atof(PQgetvalue(r.get(), 0, 0));
    // -1: never vacuumed or analyzed (before version 14: no pages and 0 tuples).
    if (tuples < 0 || (PQserverVersion(Conn()) < 140000 && tuples == 0 && std::atoll(PQgetvalue(r.get(), 0, 1)) == 0))
        return std::nullopt;
    return static_cast<std::int64_t>(tuples + 0.5);
}

// ---------------------------------------------------------------- bulk insert

void PgConnection::CopyRows(const std::string& target, const RowRange& range) {
    Check(PQexec(Conn(), ("COPY " + target + " FROM STDIN").c_str()), PGRES_COPY_IN);
    std::string buffer;
    buffer.reserve(CopyChunk + 64 * 1024);
    bool sent = true;
    for (std::size_t r = range.begin; r < range.end; ++r) {
        const std::vector<Param>& row = (*range.rows)[r];
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i) buffer += '\t';
            pg::AppendCopyField(row[i], buffer);
        }
        buffer += '\n';
        if (buffer.size() >= CopyChunk) {
            // -1 when the server has already refused the data: stop sending.
            if (PQputCopyData(conn_, buffer.data(), static_cast<int>(buffer.size())) != 1) {
                sent = false;
                break;
            }
            buffer.clear();
        }
    }
    if (sent && !buffer.empty()) sent = PQputCopyData(conn_, buffer.data(), static_cast<int>(buffer.size())) == 1;
    PQputCopyEnd(conn_, sent ? nullptr : "sending the rows failed");
    // The outcome, then whatever follows it, so that the connection is idle again.
    PgResult outcome(PQgetResult(conn_));
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    Check(outcome.release());
}

// Rows that COPY refused as a group: by halves, each half by COPY again, so that a few
// bad rows among many cost a few more COPYs; the last few rows one by one, each under
// a savepoint of its own, so that exactly the refused rows are reported.
void PgConnection::InsertRange(const std::string& target, std::size_t columns, const RowRange& range,
                               std::string& statement, const RowErrorHandler& onError) {
    if (range.end - range.begin <= RowByRowBelow) {
        InsertOneByOne(target, columns, range, statement, onError);
        return;
    }
    const std::size_t middle = range.begin + (range.end - range.begin) / 2;
    for (const RowRange half : {RowRange{range.rows, range.begin, middle}, RowRange{range.rows, middle, range.end}}) {
        RunSimple("SAVEPOINT rowferry_part");
        try {
            CopyRows(target, half);
            RunSimple("RELEASE SAVEPOINT rowferry_part");
            continue;
        } catch (const EDatabaseError&) {
            if (FatalState()) throw;
        }
        RunSimple("ROLLBACK TO SAVEPOINT rowferry_part; RELEASE SAVEPOINT rowferry_part");
        InsertRange(target, columns, half, statement, onError);
    }
}

void PgConnection::InsertOneByOne(const std::string& target, std::size_t columns, const RowRange& range,
                                  std::string& statement, const RowErrorHandler& onError) {
    if (statement.empty()) {
        std::string sql = "INSERT INTO " + target + " VALUES (";
        for (std::size_t i = 1; i <= columns; ++i) sql += (i > 1 ? ", $" : "$") + std::to_string(i);
        sql += ")";
        const std::string name = "rowferry_insert_" + std::to_string(++nameSerial_);
        Check(PQprepare(Conn(), name.c_str(), sql.c_str(), static_cast<int>(columns), nullptr));
        statement = name;
    }
    RunSimple("SAVEPOINT rowferry_row");
    for (std::size_t i = range.begin; i < range.end; ++i) {
        const std::vector<Param>& row = (*range.rows)[i];
        std::optional<BoundParams> b;
        try {
            if (row.size() != columns)
                throw EDatabaseError("The row has " + std::to_string(row.size()) + " values for " +
                                     std::to_string(columns) + " columns");
            b.emplace(row);
        } catch (const EDatabaseError& e) {
            onError(i, e.what());
            continue;
        }
        PgResult r(PQexecPrepared(Conn(), statement.c_str(), b->Count(), b->Values(), b->Lengths(), b->Formats(), 0));
        if (PQresultStatus(r.get()) == PGRES_COMMAND_OK) {
            RunSimple("RELEASE SAVEPOINT rowferry_row; SAVEPOINT rowferry_row");
            continue;
        }
        const std::string message = ErrorOf(r.get());
        if (FatalState()) throw EDatabaseError(message);
        RunSimple("ROLLBACK TO SAVEPOINT rowferry_row");
        onError(i, message);
    }
    RunSimple("RELEASE SAVEPOINT rowferry_row");
}

void PgConnection::InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                              const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) {
    if (rows.empty()) return;
    if (columns.empty()) throw EDatabaseError("No columns to insert into " + table);
    std::string target = QuoteIdent(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) target += (i ? ", " : "") + QuoteIdent(columns[i].Name);
    target += ")";

    EndReadTransaction();
    // Inside the caller's transaction a savepoint stands for our own transaction.
    const bool own = !explicitTxn_;
    RunSimple(own ? "BEGIN" : "SAVEPOINT rowferry_bulk");
    if (own) ++txnSerial_;
    std::string statement;  // the prepared INSERT, once rows go one by one
    try {
        const RowRange all{&rows, 0, rows.size()};
        try {
            CopyRows(target, all);
        } catch (const EDatabaseError&) {
            // One bad row fails the whole COPY: back to before it, then narrow it down.
            if (FatalState()) throw;
            RunSimple(own ? "ROLLBACK; BEGIN" : "ROLLBACK TO SAVEPOINT rowferry_bulk");
            InsertRange(target, columns.size(), all, statement, onError);
        }
        RunSimple(own ? "COMMIT" : "RELEASE SAVEPOINT rowferry_bulk");
    } catch (...) {
        if (PQstatus(conn_) == CONNECTION_OK) {
            PgResult(PQexec(Conn(), own ? "ROLLBACK" : "ROLLBACK TO SAVEPOINT rowferry_bulk; RELEASE SAVEPOINT rowferry_bulk"));
        }
        if (!statement.empty()) PgResult(PQexec(Conn(), ("DEALLOCATE " + statement).c_str()));
        throw;
    }
    if (!statement.empty()) PgResult(PQexec(Conn(), ("DEALLOCATE " + statement).c_str()));
}

}  // namespace

std::unique_ptr<Connection> OpenPostgres(const std::string& conninfo, const std::string& user,
                                         const std::string& password) {
    return std::make_unique<PgConnection>(conninfo, user, password);
}

}  // namespace engines
