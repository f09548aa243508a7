#pragma once
// The PostgreSQL engine's classes, shared by its two source files: Postgres.cpp
// (connecting, statements, transactions, streamed results, dialect) and
// PostgresCatalog.cpp (catalog queries and the bulk insert). Internal to the engine.
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DbError.h"
#include "Engine.h"
#include "PostgresCopy.h"
#include "PostgresText.h"

namespace engines::pg {

struct ResultFree {
    void operator()(PGresult* r) const { PQclear(r); }
};
using PgResult = std::unique_ptr<PGresult, ResultFree>;

// A FETCH asks for rows, whatever their size, so a batch is sized from the rows before
// it: about BatchBytes at their size, at least one row, and at most BatchGrowth times the
// rows of the batch before, so that a run of small rows before large ones (pictures
// filled in later) does not bring hundreds of large rows at once. The first batch is small
// for the same reason; small rows reach full batches within a few round trips, each asked
// for while the one before is read. About BatchBytes is small enough that the allocator
// reuses a batch's memory instead of handing it back to the system and faulting it in
// again each time (which costs more than the extra round trips).
constexpr int FirstBatchRows = 16;
constexpr int BatchGrowth = 4;
constexpr int MaxBatchRows = 20000;
constexpr long BatchBytes = 96 << 10;
// A bulk insert's COPY data goes in parts of about this size, so that the server works
// through one while the next is made (and, at a batch's start, soon has the first).
constexpr std::size_t CopyChunk = 32 << 10;
constexpr std::size_t RowByRowBelow = 16;  // rows refused by COPY: halved down to this many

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
                case Param::Null:
                    break;
                case Param::Integer:
                case Param::Float:
                    AppendParamText(p, texts_[i]);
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

class PgConnection;

// A server-side cursor of a result set, known to its connection so that the ends of
// transactions can tell it when it is gone.
struct CursorState {
    PgConnection* owner = nullptr;  // null once the connection is closed
    std::string name;
    std::uint64_t txn = 0;  // the transaction it was declared in
    bool alive = true;
    bool closedByPooler = false;  // closed at its transaction's end, since a pooler keeps no cursor past it
    PgResult prefetched;          // the next batch, when it arrived before it was asked for
};

// The rows of a query, read through a server-side cursor a batch at a time (or, for a
// statement that cannot be a cursor, its whole result as the server sent it).
class PgResultSet final : public ResultSet {
public:
    explicit PgResultSet(PgResult whole) { Take(std::move(whole)); }
    explicit PgResultSet(std::unique_ptr<CursorState> cursor) : cursor_(std::move(cursor)) {}
    ~PgResultSet() override;

    void FetchBatch();
    bool Next() override;
    int ColumnCount() const override { return columns_; }
    bool GetText(int col, TFieldType type, std::string& out) override;
    bool GetTextView(int col, TFieldType type, std::string_view& out, std::string& scratch) override;
    Param GetParam(int col) override;

private:
    void Take(PgResult res);
    const char* Value(int col, int& length) const;
    void CloseCursor() noexcept;

    PgResult res_;
    int rows_ = 0;
    int row_ = -1;
    int columns_ = 0;
    std::vector<ValueKind> kinds_;
    std::unique_ptr<CursorState> cursor_;  // null once every row has been fetched
    int batchRows_ = FirstBatchRows;
};

// One libpq connection and the engine's SQL dialect. Used from one thread at a time,
// except Interrupt, which any thread may call.
class PgConnection final : public Connection {
public:
    // Connects at once: EPasswordRequired or EDatabaseError when that fails. With a
    // check, the connect and every statement ask it while they wait for the server (see
    // StopCheck): told to stop, the connection sends the server a cancel itself; told to
    // drop, or when the server does not answer the cancel soon, it gives the connection up.
    PgConnection(std::string conninfo, std::string user, std::string password, StopCheck check = {});
    ~PgConnection() override;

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
    // Both sides lowered by ICU's Unicode rules where the server has them: ILIKE follows
    // the database's character type, which in a "C" database knows the ASCII letters only.
    std::pair<std::string, std::string> CaseFoldedLike(const std::string& operand) const override {
        if (!unicodeLower_) return {operand + " ILIKE ", " ESCAPE '!'"};
        return {"lower(" + operand + " COLLATE \"und-x-icu\") LIKE lower(",
                " COLLATE \"und-x-icu\") ESCAPE '!'"};
    }
    OwnTextFn OwnTextOf(const ColumnInfo& col) const override { return pg::OwnTextOf(col.Type); }
    Param ToParam(TFieldType type, std::string_view text) const override;
    // Reuses out's storage for the common types, whose text goes as it is.
    void ToParamInto(TFieldType type, std::string_view text, Param& out) const override;
    bool NullsFirstAscending() const override { return false; }
    std::string ByteLength(const std::string& expr) const override { return "octet_length(" + expr + ")"; }
    std::string SampleClause(double percent) const override;
    // Tables are edited by primary key only: a row's ctid changes with every update.
    std::string RowIdExpression(const TableInfo&) const override { return ""; }
    // Stable while nobody updates the row, which is all that ordering pages needs.
    std::string OrderTieBreaker(const TableInfo& table) const override { return table.IsView ? "" : "ctid"; }
    std::vector<ColumnInfo> ScanIdentity(const TableInfo& table) const override;
    std::string ScanWindow(const TableInfo& table, const std::string& after, bool backwards,
                           std::int64_t limit, const std::string& filter,
                           const std::function<std::string(const Param&)>& bind) const override;
    // json, xml and the types shown as text (geometric ones among them) have no equality.
    std::string NullSafeEqual(const ColumnInfo& col, const std::string& operand,
                              const std::string& value) const override {
        if (col.Type == ftMemo || col.Type == ftUnknown)
            return "CAST(" + operand + " AS text) IS NOT DISTINCT FROM CAST(" + value + " AS text)";
        return operand + " IS NOT DISTINCT FROM " + value;
    }

    // --- Connection ---
    std::string Driver() const override { return "POSTGRESQL"; }
    // A hot standby, or a server whose transactions are read-only by default: as the
    // server said at connect.
    bool ReadOnly() const override { return !readOnlyWhy_.empty(); }
    std::string ReadOnlyReason() const override { return readOnlyWhy_; }
    // Whether something between us and the server (a pooler) hands our statements to
    // backends of its choosing: the backend's own id differs from the one we were given.
    bool Pooled() const { return pooled_; }
    // (A standby or a read-only transaction makes none.)
    bool KeepsTemporaryTables() const override { return !pooled_ && !ReadOnly(); }
    std::vector<std::string> TableNames() override;
    std::vector<ListedTable> TableList() override;
    TableInfo Describe(const std::string& table) override;
    std::unique_ptr<ResultSet> Query(const std::string& sql, const std::vector<Param>& params) override;
    std::unique_ptr<ResultSet> ReadAll(const std::string& sql, const std::vector<Param>& params) override;
    std::unique_ptr<ResultSet> QuerySmall(const std::string& sql, const std::vector<Param>& params) override {
        return std::make_unique<PgResultSet>(RunAlone(sql, params));
    }
    std::int64_t Execute(const std::string& sql, const std::vector<Param>& params) override;
    void Begin() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return explicitTxn_; }
    std::optional<std::int64_t> EstimateRowCount(const std::string& table) override;
    std::unique_ptr<Connection> Clone(StopCheck check) override {
        return std::make_unique<PgConnection>(conninfo_, user_, password_, std::move(check));
    }
    void Interrupt() override {
        // PQcancel on its own cancel object is safe from another thread.
        std::lock_guard<std::mutex> lock(cancelMutex_);
        char message[256];
        if (cancel_) PQcancel(cancel_, message, sizeof message);
    }
    void InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                    const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) override;
    // Each batch costs the server a savepoint and the start of a COPY, and the client
    // waits at its end for the server to catch up: fewer, larger ones.
    std::size_t BulkBatchRows() const override { return 50000; }
    // One COPY, its parts sent as they fill; should it fail, the rows are written again
    // as InsertRows writes a refused COPY's rows.
    std::unique_ptr<RowStream> StreamRows(const std::string& table,
                                          const std::vector<ColumnInfo>& columns) override;

    // --- For result sets ---
    PgResult Fetch(CursorState& cursor, int rows);
    // Waits until the server has sent more, asking the stop check as a statement does;
    // a stop the server does not answer at once gives the connection up (the read then fails).
    void AwaitInput();
    // The same for any of poll's events (POLLOUT: the socket takes more of a COPY's data).
    void AwaitSocket(short events);
    // One look at the stop check while the server is awaited (on the connection's own
    // thread, every few milliseconds): a stop sends the cancel, and a drop, or a cancel
    // the server has not answered within a second, gives the connection up (its socket,
    // or a duplicate of it, is shut, which also wakes a thread blocked on it). True once
    // it is given up.
    struct StopWait {
        bool cancelled = false;
        std::chrono::steady_clock::time_point cancelledAt;
    };
    bool HeedStop(StopWait& wait, int socket);
    // How often a statement with a stop check asks it while it waits for the server.
    static constexpr int AskEveryMs = 10;
    // Asks for the next batch now, so that the server produces it while the caller
    // works through the present one; Fetch with the same count then takes it.
    void Prefetch(CursorState& cursor, int rows);
    void CloseCursor(CursorState& cursor) noexcept;

private:
    void Connect();
    void ProbeServer();
    bool HasUnicodeLower();
    void ApplySettings();
    bool DefaultCollationIsByteOrder();
    // The connection, ready for a statement: a prefetch in flight is collected first.
    PGconn* Conn() {
        if (prefetching_) Settle();
        return conn_;
    }
    void Settle();
    // A statement sent and its answer awaited (the last result, as PQexec gives it),
    // asking the stop check meanwhile; nullptr when it could not be sent.
    PGresult* Exec(const char* sql);
    PGresult* Await();
    // Before a statement: a connection the server has closed (a restart, an ended
    // backend) is opened anew with the same login, as ReopenIfLost says.
    void Revive();
    PgResult Check(PGresult* raw, ExecStatusType also = PGRES_COMMAND_OK);
    std::string ErrorOf(const PGresult* r);
    void AfterError();
    PgResult RunSimple(const std::string& sql) {
        Conn();
        Revive();
        return Check(Exec(sql.c_str()));
    }
    PgResult Run(const std::string& sql, const std::vector<Param>& params);
    // The schema (column 0), name (1) and type (2) of the table a name of TableNames
    // stands for; EDatabaseError "Table not found: <name>".
    PgResult Locate(const std::string& table);
    // Describe's steps after that: the table's columns and its indexes.
    void ReadColumns(const Param& schema, const Param& name, TableInfo& info);
    void ReadIndexes(const Param& schema, const Param& name, TableInfo& info);
    void ReadLeafIndexes(const Param& schema, const Param& name, TableInfo& info);
    void EndReadTransaction();
    // A statement outside any transaction that may read or write values: through a pooler
    // in a transaction of its own that sets what the session cannot keep.
    PgResult RunAlone(const std::string& sql, const std::vector<Param>& params);
    // Through a pooler, "CLOSE ...; " for every open cursor before its transaction ends
    // (a held cursor would be left on a backend we may never see again); "" otherwise.
    std::string CloseHeldCursors();
    void TransactionEnded(bool committed);
    bool FatalState() const;
    // Rows [begin, end) of a bulk insert.
    struct RowRange {
        const std::vector<std::vector<Param>>* rows;
        std::size_t begin, end;
    };
    class CopyStream;  // a bulk insert as one COPY (PostgresCopy.cpp)
    friend class CopyStream;
    // "schema"."table" (columns...), quoted; relation, when given, gets "schema"."table".
    std::string CopyTarget(const std::string& table, const std::vector<ColumnInfo>& columns,
                           std::string* relation = nullptr);
    // How each of the columns takes a value in COPY's binary format, as the catalog says
    // now (an empty list where the server cannot tell).
    std::vector<BinaryKind> BinaryKinds(const std::string& relation, const std::vector<ColumnInfo>& columns);
    // COPY ... FROM STDIN begun, in the binary format or the text one: the rows then go
    // with SendCopyRow or SendBinaryRow, and EndCopy ends it.
    void BeginCopy(const std::string& target, bool binary = false);
    // Adds the row to buffer, and sends the buffer once it is full; sent turns false when
    // the server has already refused the data, and nothing more is sent then.
    void SendCopyRow(const std::vector<Param>& row, std::string& buffer, bool& sent);
    // The same in the binary format; false, adding nothing, for a row with a value that
    // has no binary form of which it is known that the server stores what it would store
    // from its text (or a row of another length): the rows then go again as text.
    bool SendBinaryRow(const std::vector<Param>& row, const std::vector<BinaryKind>& kinds,
                       std::string& buffer, bool& sent);
    // Hands the buffer to the server, waiting while the socket takes no more (asking the
    // stop check); false when the connection failed or the server refused the data.
    bool SendCopyData(std::string& buffer);
    // Sends the rest and ends the COPY; the rows the database skipped (the command tag
    // tells how many of the rows were stored) are reported to onError with SkippedRow.
    // EDatabaseError when the COPY failed; the connection is out of COPY either way.
    void EndCopy(std::string& buffer, bool sent, std::size_t rows, const RowErrorHandler& onError);
    // Ends a COPY in progress as failed: nothing of it is stored.
    void AbandonCopy() noexcept;
    // The end of the COPY's data sent (or, with why, its failure), and the socket blocking again.
    bool SendCopyEnd(const char* why);
    // Copies the rows in, reporting the skipped ones as EndCopy does.
    void CopyRows(const std::string& target, const RowRange& range, const RowErrorHandler& onError);
    void InsertRange(const std::string& target, std::size_t columns, const RowRange& range,
                     std::string& statement, const RowErrorHandler& onError);
    void InsertOneByOne(const std::string& target, std::size_t columns, const RowRange& range,
                        std::string& statement, const RowErrorHandler& onError);

    std::string conninfo_, user_, password_;  // kept for Clone and Revive, the password only here
    StopCheck check_;
    PGconn* conn_ = nullptr;
    std::mutex cancelMutex_;  // Interrupt against Revive
    PGcancel* cancel_ = nullptr;
    bool explicitTxn_ = false;  // the caller's Begin
    bool readTxn_ = false;      // opened for cursors outside the caller's transaction
    std::uint64_t txnSerial_ = 0;
    std::uint64_t nameSerial_ = 0;
    std::vector<CursorState*> cursors_;
    CursorState* prefetching_ = nullptr;     // the cursor whose FETCH is in flight
    std::vector<std::string> pendingClose_;  // held cursors to close once the transaction ends
    std::string lastSqlState_;
    // The database's default collation orders text by its bytes: read once at connect.
    bool defaultByteOrder_ = false;
    // The server has ICU's root collation, whose lower() knows every letter: read at connect.
    bool unicodeLower_ = false;
    std::string readOnlyWhy_;  // why the server takes no writes; empty when it takes them
    bool pooled_ = false;
    // How each transaction of ours begins: through a pooler with the settings the
    // session cannot keep, as SET LOCAL.
    std::string begin_ = "BEGIN";
    // A bulk insert into this target met a value with no binary form: its later batches
    // go as text at once.
    std::string textCopyTarget_;
};

// The lines of a COPY ... TO STDOUT read on a thread of its own, so that the network and
// libpq's work on them overlap the caller's decoding and writing. The lines come in
// blocks of about BlockBytes, at most MaxBlocks of them ahead; the connection's stop
// check is asked on the caller's thread (the connection's) while it waits for a block.
class CopyOutReader {
public:
    // conn is in COPY OUT; until the reader is gone, nothing else uses it.
    CopyOutReader(PgConnection& owner, PGconn* conn);
    // A COPY left before its end: the server is told to stop, and what it sent is drained
    // (a server that does not answer is given up as a statement's would be).
    ~CopyOutReader();
    CopyOutReader(const CopyOutReader&) = delete;
    CopyOutReader& operator=(const CopyOutReader&) = delete;
    // The next line, its bytes valid until the next call; false at the end. EDatabaseError
    // when the COPY failed.
    bool Next(std::string_view& line);

private:
    static constexpr std::size_t BlockBytes = 256 << 10;
    static constexpr std::size_t MaxBlocks = 4;
    struct Block {
        std::string bytes;
        std::vector<std::size_t> ends;  // where each line ends in bytes
    };
    void Read();  // the reading thread
    bool Take();  // waits for the next block; false at the end
    // Queues a full block (waiting while MaxBlocks are), or drops it once abandoned.
    void Push(Block& block);

    PgConnection& owner_;
    PGconn* conn_;
    int socket_;  // a duplicate of the connection's, to shut it from this side
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Block> queue_;
    std::vector<Block> spare_;  // blocks read through, kept for their memory
    bool ended_ = false;
    bool abandoned_ = false;
    std::string error_;  // why the COPY failed, once ended
    Block current_;
    std::size_t line_ = 0;  // the next line of current_
    std::thread thread_;
};

}  // namespace engines::pg
