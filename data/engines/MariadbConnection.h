#pragma once
// The MariaDB / MySQL engine's classes, shared by its source files: Mariadb.cpp
// (connecting, statements awaited without blocking, transactions, result sets, dialect),
// MariadbCatalog.cpp (catalog queries), MariadbBulk.cpp (the bulk insert) and MariadbLoad.cpp
// (the bulk load). Internal to the engine.
#include <mysql.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "DbError.h"
#include "Engine.h"
#include "MariadbText.h"

namespace engines::my {

enum class Form;  // MariadbLoad.cpp
struct Feed;

// What a connection is made with, taken from an alias's connection string.
struct Login {
    std::string host, socket, database, user, password, sslMode;
    unsigned port = 0;
    unsigned connectTimeout = 15;  // seconds
    // read_only_admin=write: a login with READ_ONLY ADMIN writes to a server in read-only
    // mode (a replica), which is otherwise read-only for every login.
    bool readOnlyAdminWrites = false;
};

// The password the mariadb client logs in with where none is given: the last
// "password" of the [client], [client-server] and [client-mariadb] groups of its option
// files (/etc/my.cnf, /etc/mysql/my.cnf, $MARIADB_HOME or $MYSQL_HOME/my.cnf, ~/.my.cnf,
// and what they include), else MYSQL_PWD; "" where none gives one. Never kept.
std::string ClientPassword();

// Parameters as the client library's bind array. Text and blobs point into the params
// themselves, which must outlive the execution.
class BoundParams {
public:
    explicit BoundParams(const std::vector<Param>& params) : BoundParams(params.size()) {
        for (const Param& p : params) Add(p);
    }
    explicit BoundParams(std::size_t capacity) {
        binds_.reserve(capacity);
        lengths_.reserve(capacity);  // never reallocated: the binds point into it
    }
    void Add(const Param& p);
    std::size_t Count() const { return binds_.size(); }
    MYSQL_BIND* Binds() { return binds_.empty() ? nullptr : binds_.data(); }

private:
    std::vector<MYSQL_BIND> binds_;
    std::vector<unsigned long> lengths_;
};

class MyConnection;

// The rows of one prepared statement. A page query reads through a server cursor, so
// that the connection serves other statements between its rows; a full read (ReadAll)
// streams unbuffered, its rows taken off the wire as they are read.
class MyResultSet final : public ResultSet {
public:
    MyResultSet(MyConnection& owner, MYSQL_STMT* stmt);
    ~MyResultSet() override;

    bool Next() override;
    int ColumnCount() const override { return static_cast<int>(columns_.size()); }
    bool GetText(int col, TFieldType type, std::string& out) override;
    bool GetTextView(int col, TFieldType type, std::string_view& out, std::string& scratch) override;
    Param GetParam(int col) override;

    // The connection goes away: the statement is freed with it.
    void Orphan() {
        owner_ = nullptr;
        stmt_ = nullptr;
    }

private:
    struct Column {
        ValueKind kind = ValueKind::Text;
        bool isUnsigned = false;
        bool binary = false;    // binary charset: the value is a blob
        bool integral = false;  // a DECIMAL without a fraction
        std::string buffer;     // Text-kind values
        long long integer = 0;
        double real = 0;
        float single = 0;
        MYSQL_TIME time{};
        unsigned long length = 0;
        my_bool isNull = 0;
        my_bool error = 0;
        // What the column's values are: a zero value arrives without parts, typed as a date.
        enum_mysql_timestamp_type timeType = MYSQL_TIMESTAMP_NONE;
    };
    void BindColumns();
    const Column& At(int col) const;
    static MYSQL_TIME TimeOf(const Column& c);

    MyConnection* owner_;
    MYSQL_STMT* stmt_;
    bool done_ = false;
    bool onRow_ = false;
    std::vector<Column> columns_;
    std::vector<MYSQL_BIND> binds_;
};

// One client connection and the engine's SQL dialect. Used from one thread at a time,
// except Interrupt, which any thread may call.
class MyConnection final : public Connection {
public:
    // Connects at once: EPasswordRequired or EDatabaseError when that fails. With a
    // check, the connect and every statement ask it while they wait for the server (see
    // StopCheck): told to stop, the statement is ended by KILL QUERY from a second
    // connection; told to drop, or when the server does not answer soon, the connection
    // is given up.
    MyConnection(Login login, StopCheck check = {});
    ~MyConnection() override;

    // --- Dialect ---
    std::string QuoteIdent(std::string_view name) const override {
        std::string q = "`";
        for (char c : name) {
            if (c == '`') q += '`';
            q += c;
        }
        return q + '`';
    }
    std::string Placeholder(int) const override { return "?"; }
    // The usual collations are case-insensitive and ignore trailing blanks: = too.
    bool EqualityNeedsByteOrder() const override { return true; }
    // Through the NO PAD binary collation of the column's own character set, or its bytes
    // where the set has none; the value converted to that set.
    std::string ByteOrderOperand(const ColumnInfo& col, const std::string& expr) const override;
    std::string ByteOrderValue(const ColumnInfo& col) const override;
    std::string ColumnHoldsValue(const ColumnInfo& col) const override;
    bool PrefixAsLike() const override { return true; }
    // Both sides lowered as utf8mb4 (every character set converts to it without loss),
    // then compared as code points: the usual collations would also take "e" for "é".
    std::pair<std::string, std::string> CaseFoldedLike(const std::string& operand) const override {
        return {"LOWER(CONVERT(" + operand + " USING utf8mb4)) LIKE LOWER(",
                ") COLLATE utf8mb4_nopad_bin ESCAPE '!'"};
    }
    OwnTextFn OwnTextOf(const ColumnInfo& col) const override { return my::OwnTextOf(col); }
    Param ToParam(TFieldType type, std::string_view text) const override;
    bool NullsFirstAscending() const override { return true; }
    std::string RowIdExpression(const TableInfo&) const override { return ""; }
    std::string EmptyInsertValues() const override { return " () VALUES ()"; }
    std::string TextTypeName() const override { return "CHAR"; }
    std::string ByteLength(const std::string& expr) const override { return "OCTET_LENGTH(" + expr + ")"; }
    std::string Concat(const std::string& a, const std::string& b) const override {
        return "CONCAT(" + a + ", " + b + ")";
    }
    bool UpdateReturning() const override { return false; }
    std::string NullSafeEqual(const ColumnInfo&, const std::string& operand,
                              const std::string& value) const override {
        return operand + " <=> " + value;
    }
    std::string SampleCondition(double percent) const override;
    // InnoDB's limit on a table's columns.
    int MaxResultColumns() const override { return 1017; }

    // --- Connection ---
    std::string Driver() const override { return "MARIADB"; }
    bool KeepsTemporaryTables() const override { return true; }
    std::vector<std::string> TableNames() override;
    TableInfo Describe(const std::string& table) override;
    std::unique_ptr<ResultSet> Query(const std::string& sql, const std::vector<Param>& params) override;
    std::unique_ptr<ResultSet> ReadAll(const std::string& sql, const std::vector<Param>& params) override;
    std::int64_t Execute(const std::string& sql, const std::vector<Param>& params) override;
    void Begin() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return explicitTxn_; }
    std::optional<std::int64_t> EstimateRowCount(const std::string& table) override;
    std::unique_ptr<Connection> Clone(StopCheck check) override {
        return std::make_unique<MyConnection>(login_, std::move(check));
    }
    void Interrupt() override;
    bool ReadOnly() const override { return readOnly_; }
    std::string ReadOnlyReason() const override { return readOnlyReason_; }
    void InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                    const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) override;
    std::size_t BulkBatchRows() const override { return 20000; }
    // Inside a transaction, a LOAD DATA LOCAL that reads the rows while they come.
    std::unique_ptr<RowStream> StreamRows(const std::string& table,
                                          const std::vector<ColumnInfo>& columns) override;

    // --- For result sets and the bulk insert ---
    // Each awaits the server without blocking, asking the stop check meanwhile; false
    // (or MYSQL_NO_DATA...) as the client library's call returns it.
    int StmtFetch(MYSQL_STMT* stmt);
    void Forget(MyResultSet* rs);
    // EDatabaseError with the statement's error; a lost connection is noted.
    [[noreturn]] void FailStmt(MYSQL_STMT* stmt);
    MYSQL_STMT* Prepare(const std::string& sql);
    void ExecutePrepared(MYSQL_STMT* stmt, const std::vector<Param>& params);
    // Executes with the parameters bound; false with the error in message (the statement
    // stays prepared, to be executed again).
    bool TryExecute(MYSQL_STMT* stmt, BoundParams& params, std::string& message);
    void RunSimple(const std::string& sql);
    // What the storage engine of a table of this database can take back; a view's is
    // taken as transactional.
    struct Storage {
        std::string engine;
        bool transactions = true, savepoints = true;
    };
    Storage StorageOf(const std::string& table);
    // Whether the last error leaves nothing to retry row by row (lost, killed, read-only).
    bool FatalError() const;
    unsigned LastErrno() const { return lastErrno_; }

    // A bulk load's statement and how each column's values are written (MariadbLoad.cpp).
    struct LoadPlan {
        std::string sql;
        std::vector<Form> forms;
        std::size_t autoColumn = std::string::npos;  // the auto-increment column's place
    };

private:
    void Connect();
    void Close() noexcept;
    // Before a statement: a connection found lost is opened anew with the same login, as
    // ReopenIfLost says.
    void Revive();
    // Shuts the socket, so that the statement awaited ends at once, and has the server end
    // the connection's thread.
    void GiveUp();
    std::string ErrorText(unsigned code, const char* message);
    // Waits for what status asks on the connection's socket; returns what happened.
    int Wait(int status);
    template <class Start, class Cont>
    void Await(int& ret, Start start, Cont cont) {
        stopped_ = false;
        int status = start(&ret);
        while (status) status = cont(&ret, Wait(status));
    }
    std::unique_ptr<ResultSet> Run(const std::string& sql, const std::vector<Param>& params, bool cursor);
    // InsertRows, by a load first where load says so.
    void WriteRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                   const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError, bool load);
    class BulkInsert;  // MariadbBulk.cpp
    friend class BulkInsert;
    // The rows as one LOAD DATA LOCAL of a savepoint of their own (MariadbLoad.cpp): true
    // when every row was stored without a warning; false, with nothing stored, where the
    // table or a value does not suit it or the server refused or cut a row.
    bool LoadRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                  const std::vector<std::vector<Param>>& rows, const Storage& storage);
    // The load's statement, none where the table or a column does not suit it.
    std::optional<LoadPlan> PlanLoad(const std::string& table, const std::vector<ColumnInfo>& columns,
                                     const Storage& storage);
    bool RunLoad(const LoadPlan& plan, Feed& feed, const std::function<std::size_t()>& rows);
    class LocalInfile;
    class LoadStream;
    void ReadSessionFacts();

    Login login_;  // kept for Clone, Revive and KILL QUERY: the password only here
    StopCheck check_;
    MYSQL* conn_ = nullptr;
    std::mutex killMutex_;  // Interrupt against Revive
    unsigned long threadId_ = 0;
    bool explicitTxn_ = false;
    bool bulkTxn_ = false;  // InsertRows's own transaction
    bool lost_ = false;
    bool stopped_ = false;  // the last statement awaited was told to stop
    // A stop waits for the statement to end, up to a grace: a statement cut off in a
    // table that cannot undo its writes would leave an unknown part of its rows.
    bool finishBeforeStop_ = false;
    bool readOnly_ = false;
    bool noLocalLoad_ = false;  // the server refused LOAD DATA LOCAL
    std::string readOnlyReason_;
    unsigned lastErrno_ = 0;
    std::vector<MyResultSet*> open_;
};

}  // namespace engines::my
