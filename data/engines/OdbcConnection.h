#pragma once
// The ODBC engine's classes, shared by its source files: Odbc.cpp (connecting,
// statements, dialect, stopping a statement), OdbcResults.cpp (result sets) and
// OdbcCatalog.cpp (the driver's catalog functions, the bulk insert, the machine's data
// sources). Internal to the engine.
#include <sql.h>
#include <sqlext.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DbError.h"
#include "Engine.h"

namespace engines::odbc {

// A handle of the driver manager, freed with its kind.
template <SQLSMALLINT Kind>
class Handle {
public:
    Handle() = default;
    explicit Handle(SQLHANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            reset();
            h_ = std::exchange(o.h_, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLHANDLE get() const { return h_; }
    void reset() {
        if (h_) SQLFreeHandle(Kind, h_);
        h_ = nullptr;
    }

private:
    SQLHANDLE h_ = nullptr;
};
using EnvHandle = Handle<SQL_HANDLE_ENV>;
using DbcHandle = Handle<SQL_HANDLE_DBC>;
using StmtHandle = Handle<SQL_HANDLE_STMT>;

// The SQLSTATE of a handle's first diagnostic record and the text of all of them.
struct Diagnostics {
    std::string State;
    std::string Message;
};
Diagnostics DiagnosticsOf(SQLSMALLINT kind, SQLHANDLE handle);

// An ODBC 3 environment of the driver manager.
EnvHandle NewEnvironment();

// The database behind the driver, as far as the SQL that the data layer writes depends
// on it (collation words, where NULL sorts, what orders rows apart).
enum class Dbms { Sqlite, Postgres, Other };

// The connection string's pairs in order, values as written (braces kept).
std::vector<std::pair<std::string, std::string>> SplitConnectionString(const std::string& text);
// A value as a connection string carries it: in braces where it holds ; { } or blanks.
std::string ConnectionValue(const std::string& value);

// 1 for a boolean's true in any case (also t, 1, yes, y), 0 for false (f, 0, no, n), -1
// for other text.
int BooleanOf(std::string_view text);

class OdbcConnection;

// The rows of a statement. Each row is read whole when it is fetched (the driver hands
// columns over once, in order), so that its columns can be asked for in any order.
class OdbcResultSet final : public ResultSet {
public:
    // owner: the connection whose statement it is, told while the driver works on it.
    // params and lengths: what is bound to the statement, by address. noRows: the
    // statement changed no row and has no result.
    OdbcResultSet(OdbcConnection& owner, StmtHandle stmt, std::vector<Param> params,
                  std::vector<SQLLEN> lengths, bool noRows);
    ~OdbcResultSet() override;

    bool Next() override;
    int ColumnCount() const override { return static_cast<int>(columns_.size()); }
    bool GetText(int col, TFieldType type, std::string& out) override;
    bool GetTextView(int col, TFieldType type, std::string_view& out, std::string& scratch) override;
    Param GetParam(int col) override;
    // Whether the driver says column col takes a value of its own (an auto-increment).
    bool AutoUnique(int col);
    // The rows the statement changed (0 for a query).
    std::int64_t RowCount() const;

private:
    struct Column {
        SQLSMALLINT SqlType = 0;
        bool Binary = false;
        bool AnyType = false;  // an expression's column on SQLite: read as what its text is
        bool Null = true;
        std::string Value;
    };
    const Column& Cell(int col) const;

    OdbcConnection& owner_;
    StmtHandle stmt_;
    std::vector<Param> params_;  // bound by address: kept until the statement is freed
    std::vector<SQLLEN> lengths_;
    std::int64_t changed_;
    std::vector<Column> columns_;
    bool done_ = false;
};

// One ODBC connection and its dialect. Used from one thread at a time, except Interrupt,
// which any thread may call.
class OdbcConnection final : public Connection {
public:
    // Connects at once (EPasswordRequired when the driver wants a password that was not
    // given, EDatabaseError otherwise). user and password go into the connection string
    // handed to the driver, in memory only. With a check, a watcher thread asks it while a
    // statement runs and cancels the statement when told to stop.
    OdbcConnection(std::string connection, std::string user, std::string password, StopCheck check = {});
    ~OdbcConnection() override;

    // --- Dialect ---
    std::string QuoteIdent(std::string_view name) const override;
    // "?n": rewritten into the driver's plain "?" markers, the values put in their order.
    std::string Placeholder(int n) const override { return "?" + std::to_string(n); }
    std::string ByteOrderCollation() const override {
        return dbms_ == Dbms::Postgres ? " COLLATE \"C\"" : "";
    }
    Param ToParam(TFieldType type, std::string_view text) const override;
    bool NullsFirstAscending() const override { return nullsFirst_; }
    // Rows are edited by primary key only.
    std::string RowIdExpression(const TableInfo&) const override { return ""; }
    bool StrictColumnTypes() const override { return dbms_ != Dbms::Sqlite; }
    // Only ever asked with a value that is not null, where = is exact on any DBMS.
    std::string NullSafeEqual(const ColumnInfo& col, const std::string& operand,
                              const std::string& value) const override {
        if (dbms_ == Dbms::Sqlite) return operand + " IS " + value;
        if (dbms_ == Dbms::Other) return operand + " = " + value;
        return Connection::NullSafeEqual(col, operand, value);
    }
    std::string OrderTieBreaker(const TableInfo& table) const override {
        return dbms_ == Dbms::Postgres && !table.IsView ? "ctid" : "";
    }

    // --- Connection ---
    std::string Driver() const override { return "ODBC"; }
    std::vector<std::string> TableNames() override;
    TableInfo Describe(const std::string& table) override;
    std::unique_ptr<ResultSet> Query(const std::string& sql, const std::vector<Param>& params) override;
    std::int64_t Execute(const std::string& sql, const std::vector<Param>& params) override;
    void Begin() override;
    void Commit() override;
    void Rollback() override;
    bool InTransaction() const override { return inTxn_; }
    std::optional<std::int64_t> EstimateRowCount(const std::string& table) override;
    std::unique_ptr<Connection> Clone(StopCheck check) override {
        return std::make_unique<OdbcConnection>(connection_, user_, password_, std::move(check));
    }
    void Interrupt() override;
    bool ReadOnly() const override { return readOnly_; }
    void InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                    const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) override;

    // --- For result sets and the catalog ---
    // Marks stmt as the statement the driver works on while the object lives, so that
    // Interrupt and the stop check can cancel it.
    class Running {
    public:
        Running(OdbcConnection& c, SQLHSTMT stmt);
        ~Running();
        Running(const Running&) = delete;
        Running& operator=(const Running&) = delete;

    private:
        OdbcConnection& c_;
    };
    // EDatabaseError with the statement's diagnostics (never the connection string).
    [[noreturn]] void Fail(SQLSMALLINT kind, SQLHANDLE handle, const std::string& before = "");
    StmtHandle NewStatement();
    // A statement prepared and run with its parameters (rewritten from "?n"), as a result.
    std::unique_ptr<OdbcResultSet> Run(const std::string& sql, const std::vector<Param>& params);
    // The rows of a catalog function called on a new statement.
    template <class Call>
    std::unique_ptr<OdbcResultSet> Catalog(Call call) {
        StmtHandle stmt = NewStatement();
        SQLRETURN rc;
        {
            Running running(*this, stmt.get());
            rc = call(static_cast<SQLHSTMT>(stmt.get()));
        }
        if (!SQL_SUCCEEDED(rc)) Fail(SQL_HANDLE_STMT, stmt.get());
        return std::make_unique<OdbcResultSet>(*this, std::move(stmt), std::vector<Param>(),
                                               std::vector<SQLLEN>(), false);
    }
    // The text of the driver's messages with anything that could be the password taken out.
    std::string Scrub(std::string message) const;
    Dbms Kind() const { return dbms_; }

private:
    void Connect();
    void Watch();
    void EndFailedReadTransaction() noexcept;
    // Binds params (kept by the caller until the statement is done) to stmt.
    void Bind(SQLHSTMT stmt, const std::vector<Param>& params, std::vector<SQLLEN>& lengths);
    // Binds p, by address, as parameter n (from 1), its length indicator at length.
    void BindOne(SQLHSTMT stmt, std::size_t n, const Param& p, SQLLEN& length);
    void SetAutoCommit(bool on);
    // A pattern argument of a catalog function that matches exactly name.
    std::string Pattern(const std::string& name) const;
    // The exact name of a table (a case-insensitive match where there is no exact one) and
    // whether it is a view; EDatabaseError "Table not found".
    std::pair<std::string, bool> FindTable(const std::string& table);
    // The parts of Describe, each from one catalog function.
    void ReadColumns(TableInfo& info);
    void MarkAutoIncrement(TableInfo& info);
    void ReadPrimaryKey(TableInfo& info);
    void ReadIndexes(TableInfo& info);
    // Whether the database refused one row's values rather than failed as a whole.
    static bool RowRefused(const Diagnostics& d);
    class PreparedInsert;  // OdbcCatalog.cpp

    std::string connection_, user_, password_;  // kept for Clone, the password only here
    StopCheck check_;
    EnvHandle env_;
    DbcHandle dbc_;
    Dbms dbms_ = Dbms::Other;
    std::string quote_ = "\"";
    std::string escape_;  // of catalog search patterns; "" for none
    bool nullsFirst_ = true;
    bool readOnly_ = false;
    bool transactions_ = true;
    bool inTxn_ = false;

    std::mutex runMutex_;  // the running statement, between its thread, Interrupt and the watcher
    SQLHSTMT running_ = nullptr;
    bool cancelSent_ = false;
    bool quit_ = false;
    std::condition_variable wake_;
    std::thread watcher_;
};

}  // namespace engines::odbc
