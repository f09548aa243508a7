// The PostgreSQL engine over libpq.
//
// Session: the client encoding is set to the database's own encoding, so values
// travel as the exact stored bytes; dates print as ISO, timestamptz in UTC, floats
// with their shortest exact text, bytea in hex and money under lc_monetary C
// ("-$1,234.56", turned into "-1234.56" by the text forms).
//
// Queries stream through a server-side cursor (DECLARE ... NO SCROLL CURSOR WITH HOLD)
// read by FETCH in batches of about 100 KB (sized by the rows before them, so that large
// rows come a few at a time), the next one asked for before the present one is read:
// memory stays flat however long the result is and however large its rows, the server
// and the reader work at the same time, and the connection stays usable between
// batches. Outside the caller's transaction a cursor lives in a read transaction of its
// own, committed when the last such cursor is closed. Anything that may write (Execute,
// Begin, InsertRows) first commits that read transaction: WITH HOLD keeps the open
// cursors alive (the server keeps their remaining rows), and the write is committed
// when it returns, never held back by a query that is still being read.
//
// A hot standby, or a database whose transactions are read-only by default, is known at
// connect and the connection says it is read-only, so that no write is begun. Through a
// transaction-mode pooler (known at connect too: the backend's id is not the one the
// connect was given) nothing may outlive a transaction: the settings above that the
// pooler does not restore are set in each transaction, and cursors close with theirs.
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstdlib>

#include "PostgresConnection.h"
#include "Reconnect.h"
#include "StrUtils.h"

namespace engines {
namespace pg {
namespace {

using Clock = std::chrono::steady_clock;

// How long a statement told to stop waits for the server's answer to its cancel before
// the connection is given up (a server that hangs, a network that went dead).
constexpr auto CancelAnswer = std::chrono::seconds(1);

std::string Trimmed(const char* text) { return std::string(TrimSpace(text ? text : "")); }

// The connect's time limit in seconds (0: none), as libpq reads it from the options and
// the environment; a connect made step by step leaves keeping it to its caller.
int ConnectTimeout(PGconn* conn) {
    int seconds = 0;
    PQconninfoOption* options = PQconninfo(conn);
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (std::string_view(o->keyword) == "connect_timeout" && o->val) seconds = std::atoi(o->val);
    }
    PQconninfoFree(options);
    return seconds <= 0 ? 0 : std::max(seconds, 2);
}

// The statement's words in lower case, one space between them.
std::string Words(const std::string& sql) {
    std::string words;
    words.reserve(sql.size());
    for (char c : sql) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!words.empty() && words.back() != ' ') words += ' ';
        } else {
            words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return words;
}

// The first word of the statement.
std::string_view FirstWord(std::string_view words) {
    std::size_t start = words.find_first_not_of(" (");
    if (start == std::string::npos) return {};
    std::string_view first = words.substr(start);
    return first.substr(0, first.find_first_of(" (\"'"));
}

// Whether a statement reads or writes values (and so depends on the session's settings)
// and may run inside a transaction block.
bool ReadsOrWritesValues(const std::string& sql) {
    const std::string words = Words(sql);
    const std::string_view first = FirstWord(words);
    for (const char* word : {"select", "with", "values", "table", "insert", "update", "delete", "merge"})
        if (first == word) return true;
    return false;
}

// Whether a statement can be read through a cursor: a query, and not one that locks rows
// (a holdable cursor cannot).
bool Streamable(const std::string& sql) {
    const std::string words = Words(sql);
    const std::string_view first = FirstWord(words);
    if (first != "select" && first != "with" && first != "values" && first != "table") return false;
    // A WITH that writes cannot be declared as a cursor either.
    if (first == "with") {
        for (const char* write : {" insert ", " update ", " delete ", " merge "}) {
            if (words.find(write) != std::string::npos) return false;
        }
    }
    for (const char* lock : {"for update", "for share", "for no key update", "for key share"}) {
        if (words.find(lock) != std::string::npos) return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- connecting

PgConnection::PgConnection(std::string conninfo, std::string user, std::string password, StopCheck check)
    : conninfo_(std::move(conninfo)),
      user_(std::move(user)),
      password_(std::move(password)),
      check_(std::move(check)) {
    try {
        Connect();
    } catch (...) {
        WipeSecret(password_);
        throw;
    }
}

PgConnection::~PgConnection() {
    for (CursorState* c : cursors_) c->owner = nullptr;
    if (cancel_) PQfreeCancel(cancel_);
    if (conn_) PQfinish(conn_);
    WipeSecret(password_);
}

void PgConnection::Connect() {
    // The connection string comes first so that the separate user and password win
    // over what it says; they are never pasted into it.
    // Keepalives and a limit on unanswered sends, so that a network gone dead ends a
    // read within about a minute instead of hours; the connection string may say otherwise.
    std::vector<const char*> keys{"fallback_application_name", "keepalives",       "keepalives_idle",
                                  "keepalives_interval",       "keepalives_count", "tcp_user_timeout"},
        values{"rowferry", "1", "30", "10", "3", "60000"};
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
    // Step by step, so that a stop check is asked while the server is awaited.
    conn_ = PQconnectStartParams(keys.data(), values.data(), 1);
    if (!conn_) throw EDatabaseError("Out of memory while connecting to the server");
    const int limit = ConnectTimeout(conn_);
    const auto deadline = Clock::now() + std::chrono::seconds(limit);
    PostgresPollingStatusType step = PGRES_POLLING_WRITING;
    while (PQstatus(conn_) != CONNECTION_BAD && step != PGRES_POLLING_OK && step != PGRES_POLLING_FAILED) {
        pollfd p{PQsocket(conn_), static_cast<short>(step == PGRES_POLLING_READING ? POLLIN : POLLOUT), 0};
        const int ready = poll(&p, 1, check_ || limit ? AskEveryMs : -1);
        const bool stopped = check_ && check_() != StopRequest::None;
        if (stopped || (ready == 0 && limit && Clock::now() > deadline)) {
            PQfinish(conn_);
            conn_ = nullptr;
            throw EDatabaseError(stopped ? "The connection was given up before it was made"
                                         : "Timeout expired while connecting to the server");
        }
        if (ready != 0) step = PQconnectPoll(conn_);
    }
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string message = Trimmed(PQerrorMessage(conn_));
        const bool needsPassword = PQconnectionNeedsPassword(conn_);
        PQfinish(conn_);
        conn_ = nullptr;
        if (needsPassword) throw EPasswordRequired(message);
        throw EDatabaseError(message);
    }
    {
        std::lock_guard<std::mutex> lock(cancelMutex_);
        cancel_ = PQgetCancel(conn_);
    }
    // Notices (a DROP ... IF EXISTS that found nothing) are no errors: not printed.
    PQsetNoticeProcessor(
        conn_, [](void*, const char*) {}, nullptr);

    // No conversion between the client and the database: the exact stored bytes.
    const char* serverEncoding = PQparameterStatus(conn_, "server_encoding");
    const char* clientEncoding = PQparameterStatus(conn_, "client_encoding");
    if (serverEncoding && (!clientEncoding || std::string_view(serverEncoding) != clientEncoding))
        PQsetClientEncoding(conn_, serverEncoding);

    ProbeServer();
    ApplySettings();
    if (PQstatus(conn_) != CONNECTION_OK) {
        const std::string message = LostConnection(Trimmed(PQerrorMessage(conn_)));
        {
            std::lock_guard<std::mutex> lock(cancelMutex_);
            PQfreeCancel(cancel_);
            cancel_ = nullptr;
        }
        PQfinish(conn_);
        conn_ = nullptr;
        throw EDatabaseError(message);
    }
    defaultByteOrder_ = DefaultCollationIsByteOrder();
    unicodeLower_ = HasUnicodeLower();
}

bool PgConnection::HasUnicodeLower() {
    PgResult r(Exec("SELECT 1 FROM pg_catalog.pg_collation WHERE collname = 'und-x-icu'"));
    return PQresultStatus(r.get()) == PGRES_TUPLES_OK && PQntuples(r.get()) == 1;
}

// Whether the server takes writes, and whether a pooler stands between: its backend
// is then not the one whose id the connect gave (a pooler hands out ids of its own,
// for its own cancel). A server that lacks these functions is taken as writable, direct.
void PgConnection::ProbeServer() {
    PgResult r(
        Exec("SELECT pg_catalog.pg_is_in_recovery(), pg_catalog.current_setting('transaction_read_only'),"
             " pg_catalog.pg_backend_pid()"));
    readOnlyWhy_.clear();
    pooled_ = false;
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return;
    if (std::string_view(PQgetvalue(r.get(), 0, 0)) == "t")
        readOnlyWhy_ = "the server is a standby in recovery";
    else if (std::string_view(PQgetvalue(r.get(), 0, 1)) == "on")
        readOnlyWhy_ = "the server's transactions are read-only";
    pooled_ = std::atoi(PQgetvalue(r.get(), 0, 2)) != PQbackendPID(conn_);
}

// Every query is read through a cursor, full reads (exports) too: plan cursors like
// plain statements, for the whole result. A query that wants its first rows fast says
// so with LIMIT, which the planner weighs anyway. A pooler restores the settings the
// server reports to the client on every backend it hands out; the others would stay
// behind on one backend and be missing on the next, so through a pooler they are set
// anew in each transaction (SET LOCAL), and no statement that depends on them runs
// outside one.
void PgConnection::ApplySettings() {
    struct Setting {
        const char* text;
        bool reported;
    };
    static const Setting settings[] = {
        {"cursor_tuple_fraction = 1.0", false},
        {"DateStyle = 'ISO, YMD'", true},
        {"TimeZone = 'UTC'", true},
        {"extra_float_digits = 3", false},
        {"bytea_output = 'hex'", false},
        {"lc_monetary = 'C'", false},
        {"standard_conforming_strings = on", true},
    };
    std::string all;
    begin_ = "BEGIN";
    for (const Setting& s : settings) {
        if (pooled_ && !s.reported)
            begin_ += std::string("; SET LOCAL ") + s.text;
        else
            all += std::string("SET ") + s.text + ";";
    }
    PgResult r(Exec(all.c_str()));
    if (PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        // A server that speaks the protocol may lack one of them: take what it has.
        for (const Setting& s : settings)
            if (!pooled_ || s.reported) PgResult(Exec((std::string("SET ") + s.text).c_str()));
    }
    if (!pooled_) return;
    PgResult tried(Exec(begin_.c_str()));
    const bool ok = PQresultStatus(tried.get()) == PGRES_COMMAND_OK;
    PgResult(Exec("ROLLBACK"));
    if (!ok) begin_ = "BEGIN";
}

// Byte order (UTF-8 byte order is code point order): libc's "C" and "POSIX"; libc's
// "C.UTF-8", whose collation glibc defines as plain strcmp (and which the server itself
// treats as a C locale that never changes with the C library); the builtin provider's "C"
// and "C.UTF-8". ICU and every other locale: not, and so is a server that cannot tell.
bool PgConnection::DefaultCollationIsByteOrder() {
    const int version = PQserverVersion(conn_);
    const char* sql = version >= 170000   ? "SELECT datlocprovider, datcollate, datlocale"
                      : version >= 150000 ? "SELECT datlocprovider, datcollate, NULL"
                                          : "SELECT 'c', datcollate, NULL";
    PgResult r(Exec((std::string(sql) + " FROM pg_catalog.pg_database"
                                        " WHERE datname = pg_catalog.current_database()")
                        .c_str()));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK || PQntuples(r.get()) != 1) return false;
    const std::string provider = PQgetvalue(r.get(), 0, 0);
    std::string collate = PQgetvalue(r.get(), 0, 1), locale = PQgetvalue(r.get(), 0, 2);
    for (std::string* s : {&collate, &locale})
        for (char& c : *s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool cUtf8 = collate == "c.utf-8" || collate == "c.utf8";
    if (provider == "c") return collate == "c" || collate == "posix" || cUtf8;
    if (provider == "b") return locale == "c" || locale == "c.utf-8" || locale == "c.utf8";
    return false;
}

// ---------------------------------------------------------------- statements

PGresult* PgConnection::Exec(const char* sql) { return PQsendQuery(conn_, sql) ? Await() : nullptr; }

PGresult* PgConnection::Await() {
    PGresult* last = nullptr;
    bool cancelled = false;
    Clock::time_point cancelledAt;
    for (;;) {
        // A connection found closed gives its error result at once.
        while (!PQisBusy(conn_) || PQstatus(conn_) == CONNECTION_BAD) {
            PGresult* r = PQgetResult(conn_);
            if (!r) return last;
            PQclear(last);
            last = r;
            const ExecStatusType status = PQresultStatus(r);
            if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH ||
                PQstatus(conn_) == CONNECTION_BAD)
                return last;
        }
        pollfd p{PQsocket(conn_), POLLIN, 0};
        poll(&p, 1, check_ ? AskEveryMs : -1);
        const StopRequest ask = check_ ? check_() : StopRequest::None;
        if (ask != StopRequest::None && !cancelled) {
            Interrupt();
            cancelled = true;
            cancelledAt = Clock::now();
        }
        // Given up: libpq then finds the connection closed, and the statement ends with
        // that error; the next statement opens a new connection (Revive).
        if (ask == StopRequest::Drop || (cancelled && Clock::now() - cancelledAt > CancelAnswer))
            shutdown(PQsocket(conn_), SHUT_RDWR);
        PQconsumeInput(conn_);
    }
}

void PgConnection::AwaitInput() { AwaitSocket(POLLIN); }

void PgConnection::AwaitSocket(short events) {
    StopWait wait;
    for (;;) {
        pollfd p{PQsocket(conn_), events, 0};
        if (poll(&p, 1, check_ ? AskEveryMs : -1) != 0 || HeedStop(wait, PQsocket(conn_))) return;
    }
}

bool PgConnection::HeedStop(StopWait& wait, int socket) {
    const StopRequest ask = check_ ? check_() : StopRequest::None;
    if (ask == StopRequest::None) return false;
    if (ask == StopRequest::Stop && !wait.cancelled) {
        Interrupt();
        wait.cancelled = true;
        wait.cancelledAt = Clock::now();
    } else if (ask == StopRequest::Drop || Clock::now() - wait.cancelledAt > CancelAnswer) {
        shutdown(socket, SHUT_RDWR);
        return true;
    }
    return false;
}

void PgConnection::Revive() {
    // The server's goodbye (and its closing) waits unread on an idle connection.
    for (int i = 0; conn_ && i < 4 && PQstatus(conn_) == CONNECTION_OK; ++i) {
        pollfd p{PQsocket(conn_), POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || !PQconsumeInput(conn_)) break;
    }
    ReopenIfLost(!conn_ || PQstatus(conn_) != CONNECTION_OK, explicitTxn_, [this] {
        for (CursorState* c : cursors_) c->alive = false;  // gone with the old connection
        readTxn_ = false;
        pendingClose_.clear();
        {
            std::lock_guard<std::mutex> lock(cancelMutex_);
            if (cancel_) PQfreeCancel(cancel_);
            cancel_ = nullptr;
        }
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        Connect();
    });
}

std::string PgConnection::ErrorOf(const PGresult* r) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    lastSqlState_ = state ? state : "";
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message = Trimmed(primary ? primary : r ? PQresultErrorMessage(r) : nullptr);
    if (message.empty()) message = Trimmed(PQerrorMessage(Conn()));
    if (message.empty()) message = "Unknown database error";
    // A read-only transaction or standby server: every write will fail the same way.
    if (lastSqlState_ == "25006") message = std::string(ReadOnlyMessage) + ": " + message;
    return message;
}

// An error inside our own read transaction ends it (and the cursors declared in it);
// the caller's transaction is left to the caller, who rolls it back.
void PgConnection::AfterError() {
    if (!readTxn_ || PQtransactionStatus(Conn()) == PQTRANS_INTRANS) return;
    if (PQtransactionStatus(Conn()) == PQTRANS_INERROR) PgResult(Exec("ROLLBACK"));
    TransactionEnded(false);
}

PgResult PgConnection::Check(PGresult* raw, ExecStatusType also) {
    PgResult r(raw);
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == also) return r;
    std::string message = ErrorOf(r.get());
    if (PQstatus(conn_) != CONNECTION_OK) message = LostConnection(message);
    AfterError();
    throw EDatabaseError(message);
}

PgResult PgConnection::Run(const std::string& sql, const std::vector<Param>& params) {
    const BoundParams b(params);
    Conn();
    Revive();
    return Check(
        PQsendQueryParams(conn_, sql.c_str(), b.Count(), b.Types(), b.Values(), b.Lengths(), b.Formats(), 0)
            ? Await()
            : nullptr);
}

bool PgConnection::FatalState() const {
    // Cancelled by the user, or the server is gone: nothing more to try.
    // A database that cannot be written refuses every row alike.
    return PQstatus(conn_) != CONNECTION_OK || lastSqlState_.rfind("57", 0) == 0 ||
           lastSqlState_.rfind("08", 0) == 0 || lastSqlState_ == "25006";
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
    for (const std::string& name : pendingClose_) PgResult(Exec(("CLOSE " + name).c_str()));
    pendingClose_.clear();
}

void PgConnection::EndReadTransaction() {
    if (!readTxn_) return;
    RunSimple(CloseHeldCursors() + "COMMIT");
    TransactionEnded(true);
}

std::string PgConnection::CloseHeldCursors() {
    if (!pooled_) return {};
    // A failed transaction takes its cursors with it, and would take nothing but the
    // COMMIT (which the server answers with a rollback).
    if (PQtransactionStatus(Conn()) != PQTRANS_INTRANS) return {};
    std::string sql;
    for (CursorState* c : cursors_) {
        if (!c->alive) continue;
        sql += "CLOSE " + c->name + "; ";
        c->alive = false;
        c->closedByPooler = true;
    }
    return sql;
}

PgResult PgConnection::RunAlone(const std::string& sql, const std::vector<Param>& params) {
    EndReadTransaction();
    if (!pooled_ || explicitTxn_ || !ReadsOrWritesValues(sql)) return Run(sql, params);
    RunSimple(begin_);
    try {
        PgResult r = Run(sql, params);
        RunSimple("COMMIT");
        return r;
    } catch (...) {
        if (PQstatus(conn_) == CONNECTION_OK) PgResult(Exec("ROLLBACK"));
        throw;
    }
}

std::unique_ptr<ResultSet> PgConnection::Query(const std::string& sql, const std::vector<Param>& params) {
    if (!Streamable(sql)) return std::make_unique<PgResultSet>(RunAlone(sql, params));
    if (!explicitTxn_ && !readTxn_) {
        RunSimple(begin_);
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
    PgResult r(Await());
    const ExecStatusType status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
    // A failed batch ends our read transaction now; its error is raised when the
    // cursor's reader comes to it.
    if (status != PGRES_TUPLES_OK) AfterError();
    cursor->prefetched = std::move(r);
}

PgResult PgConnection::Fetch(CursorState& cursor, int rows) {
    if (prefetching_ == &cursor) Settle();
    if (cursor.prefetched) return Check(cursor.prefetched.release());
    if (cursor.closedByPooler)
        throw EDatabaseError(
            "The query was closed at the end of its transaction: the connection pooler"
            " between this program and the server keeps no query open past it");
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
        readTxn_ && std::none_of(cursors_.begin(), cursors_.end(),
                                 [&](CursorState* c) { return c->alive && c->txn == txnSerial_; });
    std::string sql = "CLOSE " + cursor.name;
    if (lastOfReadTxn) sql += "; COMMIT";
    PgResult r(Exec(sql.c_str()));
    if (lastOfReadTxn) {
        if (PQtransactionStatus(Conn()) == PQTRANS_INERROR) PgResult(Exec("ROLLBACK"));
        TransactionEnded(PQresultStatus(r.get()) == PGRES_COMMAND_OK);
    }
}

std::int64_t PgConnection::Execute(const std::string& sql, const std::vector<Param>& params) {
    PgResult r = RunAlone(sql, params);
    return std::atoll(PQcmdTuples(r.get()));
}

void PgConnection::Begin() {
    if (explicitTxn_) throw EDatabaseError("A transaction is already active");
    EndReadTransaction();
    RunSimple(begin_);
    explicitTxn_ = true;
    ++txnSerial_;
}

void PgConnection::Commit() {
    if (!explicitTxn_) throw EDatabaseError("No transaction is active");
    Conn();
    PgResult r(Exec((CloseHeldCursors() + "COMMIT").c_str()));
    const bool ok = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    // After an error the server answers COMMIT with ROLLBACK: that is no success.
    const bool committed = ok && std::string_view(PQcmdStatus(r.get())) == "COMMIT";
    std::string message =
        ok ? "The transaction was rolled back because of an earlier error" : ErrorOf(r.get());
    TransactionEnded(committed);
    if (!committed) throw EDatabaseError(message);
}

void PgConnection::Rollback() {
    if (!explicitTxn_) return;
    Conn();
    PgResult r(Exec("ROLLBACK"));
    const bool ok = PQresultStatus(r.get()) == PGRES_COMMAND_OK;
    std::string message = ok ? "" : ErrorOf(r.get());
    TransactionEnded(false);
    // A lost connection took the transaction with it: nothing is left to roll back.
    if (!ok && PQstatus(conn_) == CONNECTION_OK) throw EDatabaseError(message);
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
        for (int i = 0; i < columns_; ++i) kinds_.push_back(KindOfType(PQftype(res_.get(), i)));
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
    const long perRow = std::max(1L, bytes / rows_);
    const long most = std::min<long>(MaxBatchRows, static_cast<long>(wanted) * BatchGrowth);
    // The prefetch asks for the count the next FetchBatch expects: fewer rows is the end.
    batchRows_ = static_cast<int>(std::clamp(BatchBytes / perRow, 1L, most));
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
    AppendTextForm(kinds_[col], std::string_view(v, length), out);
    return true;
}

bool PgResultSet::GetTextView(int col, TFieldType, std::string_view& out, std::string& scratch) {
    int length = 0;
    const char* v = Value(col, length);
    scratch.clear();
    out = {};
    if (!v) return false;
    const std::string_view value(v, static_cast<std::size_t>(length));
    const ValueKind kind = kinds_[col];
    if (kind == ValueKind::Plain || kind == ValueKind::Integer) {
        out = value;  // sent in the data layer's own form: handed on as it lies in the result
    } else {
        AppendTextForm(kind, value, scratch);
        out = scratch;
    }
    return true;
}

Param PgResultSet::GetParam(int col) {
    int length = 0;
    const char* v = Value(col, length);
    return v ? ParamOf(kinds_[col], std::string_view(v, length)) : Param::MakeNull();
}

// ---------------------------------------------------------------- dialect

namespace {
// "true" or "false" for a boolean's text in any case (also t/f, 1/0, yes/no); nullptr
// for any other text.
const char* BooleanWord(std::string_view text) {
    const int value = BooleanWordValue(text);
    return value < 0 ? nullptr : value ? "true" : "false";
}
}  // namespace

Param PgConnection::ToParam(TFieldType type, std::string_view text) const {
    if (IsBinaryType(type)) return Param::MakeBlob(std::string(text));
    switch (type) {
        case ftBoolean:
            if (const char* word = BooleanWord(text)) return Param::MakeText(word);
            break;  // the server says what is wrong with it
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
        default:
            break;
    }
    return Param::MakeText(std::string(text));
}

void PgConnection::ToParamInto(TFieldType type, std::string_view text, Param& out) const {
    if (IsBinaryType(type)) {
        out.kind = Param::Blob;
        out.s.assign(text);
        return;
    }
    switch (type) {
        case ftCurrency:
            out = ToParam(type, text);
            return;
        case ftBoolean: {
            const char* word = BooleanWord(text);
            out.kind = Param::Text;
            if (word)
                out.s.assign(word);
            else
                out.s.assign(text);
            return;
        }
        default:
            // Text, numbers and dates: the server reads the data layer's text form.
            out.kind = Param::Text;
            out.s.assign(text);
    }
}

std::string PgConnection::SampleClause(double percent) const {
    // Whole pages at random: a few page reads, whatever the table's size.
    char buf[64];
    const auto r =
        std::to_chars(buf, buf + sizeof buf, std::clamp(percent, 0.0001, 100.0), std::chars_format::fixed, 4);
    return " TABLESAMPLE SYSTEM (" + std::string(buf, r.ptr) + ")";
}

}  // namespace pg

std::unique_ptr<Connection> OpenPostgres(const std::string& conninfo, const std::string& user,
                                         const std::string& password, StopCheck check) {
    return std::make_unique<pg::PgConnection>(conninfo, user, password, std::move(check));
}

std::string PostgresConnectionUser(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    PQfreemem(error);
    std::string user;
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (std::string_view(o->keyword) == "user" && o->val) user = o->val;
    }
    PQconninfoFree(options);
    return user;
}

}  // namespace engines
