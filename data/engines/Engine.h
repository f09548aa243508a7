#pragma once
// The small interface behind which each database engine sits. One Connection per
// connected database (plus clones for background work); everything engine-specific
// (type mapping, value text forms, catalog queries, quoting, bulk paths) lives in
// the engine's own files, nowhere else.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "FieldTypes.h"

namespace engines {

// A value handed to or read from an engine, exactly: keyset paging compares rows
// by these, so a float is never rounded through text.
struct Param {
    enum Kind { Null, Integer, Float, Text, Blob };
    Kind kind = Null;
    std::int64_t i = 0;
    double f = 0;
    std::string s;  // Text and Blob: the exact bytes
    // Integer: i holds the bits of an unsigned number (above 2^63 - 1 it reads negative),
    // bound as unsigned where the engine has such integers.
    bool isUnsigned = false;

    static Param MakeNull() { return {}; }
    static Param MakeUnsigned(std::uint64_t v) {
        Param p = MakeInt(static_cast<std::int64_t>(v));
        p.isUnsigned = true;
        return p;
    }
    static Param MakeInt(std::int64_t v) {
        Param p;
        p.kind = Integer;
        p.i = v;
        return p;
    }
    static Param MakeFloat(double v) {
        Param p;
        p.kind = Float;
        p.f = v;
        return p;
    }
    static Param MakeText(std::string v) {
        Param p;
        p.kind = Text;
        p.s = std::move(v);
        return p;
    }
    static Param MakeBlob(std::string v) {
        Param p;
        p.kind = Blob;
        p.s = std::move(v);
        return p;
    }
};

// The row index onError gets for a row the database skipped when it does not say which.
constexpr std::size_t SkippedRow = static_cast<std::size_t>(-1);
// How the error of a write to a read-only database begins, on every engine.
constexpr const char* ReadOnlyMessage = "the database is read-only";
// The message of a write refused before it began because Connection::ReadOnly().
inline std::string ReadOnlyRefusal(const std::string& reason, const std::string& what) {
    return std::string(ReadOnlyMessage) + (reason.empty() ? "" : " (" + reason + ")") + ": " + what;
}
// The message of a row the database skipped without an error.
constexpr const char* SkippedRowMessage = "the database ignored the record (a conflict or trigger rule)";

struct ColumnInfo {
    std::string Name;
    std::string DeclaredType;  // as the engine reports it
    TFieldType Type = ftUnknown;
    int Size = 0;  // declared length of a text column (VARCHAR(n)), else 0
    bool NotNull = false;
    // An ftInteger column that holds 64-bit values (SQLite's INTEGER): typed so that
    // files and filters treat it as an integer column, ranged as a large integer.
    bool Holds64Bits = false;
    bool HasDefault = false;
    bool AutoIncrement = false;
    // Text whose collation already orders by bytes (code points), so that ordering
    // comparisons need no Dialect::ByteOrderCollation and keep the column's indexes.
    bool ByteOrdered = false;
    // MariaDB: the column's character set, and the collation of it that compares bytes
    // without padding ("" where it has none), as the catalog names them.
    std::string CharacterSet, ByteCollation;
};

// A table of a list a person reads (Connection::TableList): its name and how many levels
// of partitioned parents it lies under.
struct ListedTable {
    std::string Name;
    int Depth = 0;
};

struct IndexInfo {
    std::string Name;                  // the engine's own name
    std::vector<std::string> Columns;  // in index order; empty for an expression index
    bool Primary = false;
    bool Unique = false;
};

struct TableInfo {
    std::string Name;  // as the table list names it
    // Where SQL names the table by its schema (PostgreSQL): that schema and the table's
    // own name in it. Empty where Name is what SQL quotes.
    std::string Schema, Relation;
    bool IsView = false;
    std::vector<ColumnInfo> Columns;      // in table order
    std::vector<IndexInfo> Indexes;       // in creation order, the primary key among them
    std::vector<std::string> KeyColumns;  // primary key columns; empty when there is none
    bool HasRowId = false;                // SQLite: a rowid is usable as the row identity
    // A table whose writes no rollback takes back (MariaDB's MyISAM, Aria and MEMORY
    // tables): its storage engine's name, for the messages that say so; "" elsewhere.
    std::string NoUndoEngine;
    // Whether a transaction that wrote to the table may still set a savepoint (not on
    // MariaDB's Spider tables).
    bool Savepoints = true;
    // PostgreSQL: a partitioned table or one with child tables, whose rows come from
    // several tables; and a foreign table.
    bool Inherited = false, Foreign = false;
    // Why the table must not be written here although the database may be ("the table is
    // written by the subscription s1": a write would break what keeps it); "" for none.
    std::string WriteRefusal;
};

// A forward-only result. Values are valid until the next call of Next.
class ResultSet {
public:
    virtual ~ResultSet() = default;
    virtual bool Next() = 0;  // the next row, false at the end
    virtual int ColumnCount() const = 0;
    // Column col as the data layer's text form of a field of the given type
    // ("." decimal point, ISO dates, "True"/"False", exact bytes); false for null.
    virtual bool GetText(int col, TFieldType type, std::string& out) = 0;
    // The same text, without a copy where the engine holds the value in that form: out
    // points into the engine's row (valid until Next) or into scratch.
    virtual bool GetTextView(int col, TFieldType type, std::string_view& out, std::string& scratch) {
        const bool notNull = GetText(col, type, scratch);
        out = scratch;
        return notNull;
    }
    // Column col exactly as stored, to bind it again (keyset paging, row identity).
    virtual Param GetParam(int col) = 0;
};

// The SQL dialect of an engine: how names are quoted, parameters written and values bound.
class Dialect {
public:
    virtual ~Dialect() = default;
    virtual std::string QuoteIdent(std::string_view name) const = 0;
    // The table as SQL names it: its schema and its name each quoted, where it has a schema.
    std::string QuoteTable(const TableInfo& table) const {
        return table.Schema.empty() ? QuoteIdent(table.Name)
                                    : QuoteIdent(table.Schema) + "." + QuoteIdent(table.Relation);
    }
    virtual std::string Placeholder(int n) const = 0;  // n from 1: "?" or "$n"
    // What the default ByteOrderOperand appends to a text column so that it compares
    // byte-wise: "" where that is already the default, " COLLATE \"C\"" and the like
    // otherwise. An engine whose ByteOrderOperand names the collation itself (per column,
    // as MariaDB's does) needs none.
    virtual std::string ByteOrderCollation() const { return {}; }
    // Whether = and <> on text need ByteOrderOperand too, where the engine's usual
    // collations take letters of different case (or trailing blanks) as equal.
    virtual bool EqualityNeedsByteOrder() const { return false; }
    // A text column (expr, its quoted name) as a filter's <, <=, >, >= (and, where
    // EqualityNeedsByteOrder, = and <>) and an edit's check of a value compare it: by bytes.
    virtual std::string ByteOrderOperand(const ColumnInfo& col, const std::string& expr) const {
        return col.ByteOrdered ? expr : expr + ByteOrderCollation();
    }
    // How a value compared with that operand is written, "?" where it is bound; and a
    // condition, "?" where the same value is bound, that holds when the column can hold
    // the value ("" where it always can). A value it cannot hold is equal to no row's.
    virtual std::string ByteOrderValue(const ColumnInfo&) const { return "?"; }
    virtual std::string ColumnHoldsValue(const ColumnInfo&) const { return {}; }
    // Whether a prefix test is written as LIKE (its pattern's wildcards escaped with '!')
    // rather than as a range up to the prefix's successor, where the column's character
    // set need not hold that successor (or order it after the prefix's other values).
    virtual bool PrefixAsLike() const { return false; }
    // A text operand matched against one bound LIKE pattern (escape character LikeEscape)
    // ignoring the case of every letter the engine knows: the SQL before and after the
    // pattern's placeholder.
    static constexpr char LikeEscape = '!';
    virtual std::pair<std::string, std::string> CaseFoldedLike(const std::string& operand) const {
        return {"LOWER(" + operand + ") LIKE LOWER(", ") ESCAPE '!'"};
    }
    // The texts a column holds as values of its own, outside the data layer's text form
    // of its field type (infinity, BC dates, zero dates, times beyond a day, integers
    // beyond 64 signed bits), which an export writes and an import binds as they are;
    // nullptr where it has none. What the function accepts binds through ToParam.
    using OwnTextFn = bool (*)(std::string_view text);
    virtual OwnTextFn OwnTextOf(const ColumnInfo& /*col*/) const { return nullptr; }
    // How a parameter of the given field type binds (e.g. bool as 0/1 or text).
    virtual Param ToParam(TFieldType type, std::string_view text) const = 0;
    // The same into out, reusing its storage (a bulk append's batches are refilled).
    virtual void ToParamInto(TFieldType type, std::string_view text, Param& out) const {
        out = ToParam(type, text);
    }

    // Whether NULL sorts before every value in ascending order (SQLite) or after it (PostgreSQL).
    virtual bool NullsFirstAscending() const = 0;
    // The identity column expression of a table that has no primary key ("_rowid_"), or "".
    // SQLite gives its rowid for every table that has one, also beside a primary key.
    virtual std::string RowIdExpression(const TableInfo& table) const = 0;
    // Whether a column only ever holds values of its declared type. SQLite's columns
    // may hold any value (only its rowid is sure to be an integer): false there.
    virtual bool StrictColumnTypes() const { return true; }
    // Whether every index orders equal values by the row identity (SQLite: its indexes
    // end in the rowid), so that a deep OFFSET along an index column and the identity is
    // one index scan.
    virtual bool IndexesEndInRowIdentity() const { return false; }
    // " TABLESAMPLE ..." after a table name: a quick random sample of about percent % of
    // its rows; "" where the engine has none.
    virtual std::string SampleClause(double /*percent*/) const { return {}; }
    // Where there is no such clause: a condition that keeps about percent % of the rows at
    // random as they are scanned (every row is read, but only the keys); "" where none.
    virtual std::string SampleCondition(double /*percent*/) const { return {}; }
    // " NOT INDEXED" after a table name: no index serves the WHERE clause, only the row
    // identity's own order; "" where the engine has no such words.
    virtual std::string NoIndexClause() const { return {}; }
    // The most columns a result set may have.
    virtual int MaxResultColumns() const { return 1 << 30; }
    // The type a CAST turns a value into text with.
    virtual std::string TextTypeName() const { return "TEXT"; }
    // The number of bytes of a binary value (expr), as SQL; empty where the engine has no
    // such function known to work.
    virtual std::string ByteLength(const std::string& /*expr*/) const { return {}; }
    // Two texts joined, as SQL.
    virtual std::string Concat(const std::string& a, const std::string& b) const {
        return "(" + a + " || " + b + ")";
    }
    // What an INSERT of no column's value says: " DEFAULT VALUES" or the engine's words.
    virtual std::string EmptyInsertValues() const { return " DEFAULT VALUES"; }
    // The condition that a column (operand, as compared) holds exactly the value bound at
    // placeholder value, where neither is null: an edit's check that the record still
    // holds what was read. A column type without an equality of its own compares as text.
    virtual std::string NullSafeEqual(const ColumnInfo& /*col*/, const std::string& operand,
                                      const std::string& value) const {
        return operand + " IS NOT DISTINCT FROM " + value;
    }
    // Whether an UPDATE takes RETURNING; where it does not, an edited row is found again
    // by its identity with the values written.
    virtual bool UpdateReturning() const { return true; }
    // What orders a table's rows apart where nothing else does (equal values along an
    // index of a table without a row identity), so that pages read by OFFSET neither
    // overlap nor skip rows; never read and never used to address a row. "" for none.
    virtual std::string OrderTieBreaker(const TableInfo& /*table*/) const { return {}; }
    // What pages a table without a row identity in an order in which every row comes once
    // (PostgreSQL: the rows' places, and the table each comes from where several hold
    // them): each column's Name is its SQL expression. Read and compared for paging and
    // End, never used to edit a row (a row's place changes with every update). Empty: none.
    virtual std::vector<ColumnInfo> ScanIdentity(const TableInfo& /*table*/) const { return {}; }
    // A condition that keeps a page of limit rows read along a one-column ScanIdentity to
    // the part of the table that holds it, so that it is not sorted out of all the rows
    // after the key: after is the placeholder of the key ("" for the first page, or the last
    // rows where backwards), filter the view's condition ("" for none), bind binds a value
    // and gives its placeholder. "" where no such bound is known.
    virtual std::string ScanWindow(const TableInfo& /*table*/, const std::string& /*after*/,
                                   bool /*backwards*/, std::int64_t /*limit*/, const std::string& /*filter*/,
                                   const std::function<std::string(const Param&)>& /*bind*/) const {
        return {};
    }
};

// What the thread that runs a statement is told when it asks, every few milliseconds
// while it waits for the server (every few thousand steps of a SQLite statement).
enum class StopRequest {
    None,  // go on
    Stop,  // stop the statement: it ends with an error, the connection stays usable
    Drop,  // the connection is being given up: stop at once, the connection may be lost
};
using StopCheck = std::function<StopRequest()>;

using RowErrorHandler = std::function<void(std::size_t row, const std::string& message)>;

// A bulk insert whose rows are handed over as they come, so that an engine can work on
// them while the caller reads the next (PostgreSQL: one COPY, sent in parts as they
// fill; SQLite: each row stepped). A stream is left without Finish only on the way to a
// rollback: it stores nothing more, and what it wrote goes with that rollback (a
// transaction it began itself, it rolls back).
class RowStream {
public:
    virtual ~RowStream() = default;
    // The next row, values in the order of the stream's columns.
    virtual void Add(const std::vector<Param>& row) = 0;
    // Ends the insert: rows are the rows added, in their order, unchanged. Stores and
    // reports exactly as InsertRows does with them.
    virtual void Finish(const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) = 0;
};

class Connection : public Dialect {
public:
    virtual std::string Driver() const = 0;  // "SQLITE", "POSTGRESQL", "MARIADB" or "ODBC"

    // User tables and views, sorted by name; the engine's own tables are left out.
    virtual std::vector<std::string> TableNames() = 0;
    // The same names for a list a person reads: every partition right after its parent
    // (and a partition's partitions after it), one level deeper, the rest as TableNames
    // has them. Each name still opens its own table.
    virtual std::vector<ListedTable> TableList() {
        std::vector<ListedTable> list;
        for (std::string& name : TableNames()) list.push_back({std::move(name), 0});
        return list;
    }
    // Columns, indexes and row identity; EDatabaseError "Table not found: <name>".
    virtual TableInfo Describe(const std::string& table) = 0;

    // Runs a statement with bound parameters. Errors raise EDatabaseError with the
    // engine's message. Query results stream: a long result is never held whole.
    virtual std::unique_ptr<ResultSet> Query(const std::string& sql, const std::vector<Param>& params) = 0;
    virtual std::int64_t Execute(const std::string& sql, const std::vector<Param>& params) = 0;
    // The rows of a query read once from first to last, the fastest way the engine has
    // (PostgreSQL: COPY), for an export. Until the result is read to its end or gone,
    // the connection serves nothing else.
    virtual std::unique_ptr<ResultSet> ReadAll(const std::string& sql, const std::vector<Param>& params) {
        return Query(sql, params);
    }
    // A query of a few rows (a count), read whole as one plain statement, which the server
    // may run in parallel (PostgreSQL runs no cursor's query so); stopped as any statement.
    // No other statement of the connection may be open.
    virtual std::unique_ptr<ResultSet> QuerySmall(const std::string& sql, const std::vector<Param>& params) {
        return Query(sql, params);
    }

    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    virtual bool InTransaction() const = 0;

    // The catalog's cheap estimate of a table's row count, where the engine has one.
    virtual std::optional<std::int64_t> EstimateRowCount(const std::string& table) = 0;
    // A second connection to the same database, for work on another thread. With a
    // check, the connect and every statement of the clone ask it and stop when told,
    // so that whoever wants them stopped never waits (the check runs on the clone's thread).
    virtual std::unique_ptr<Connection> Clone(StopCheck check = {}) = 0;
    // Makes sure the connection reads the database it was opened on: SQLite opens a file
    // that another program replaced or cut short again, and raises EDatabaseReopened
    // saying so. Its clones then follow it to the new file at their next statement (until
    // then they refuse to read, so that no one file's rows meet the other's count).
    virtual void CheckDatabase() {}
    // Asks the statement running on this connection to stop; callable from any thread.
    // A statement that starts after the call may still run to its end.
    virtual void Interrupt() = 0;
    // Whether the database can only be read here (SQLite: a file or folder this program
    // may not write; PostgreSQL: a standby, or read-only transactions); writes then fail.
    virtual bool ReadOnly() const { return false; }
    // Why, in a few words for the user's message ("a read-only file or folder").
    virtual std::string ReadOnlyReason() const { return {}; }
    // Whether a temporary table made here lasts from one statement to the next (not so
    // through a pooler that hands each transaction to a session of its choosing).
    virtual bool KeepsTemporaryTables() const { return false; }

    // Inserts rows (values in the order of columns) in one transaction, the fastest way
    // the engine has. A row that the database refuses is reported through onError with
    // its index and message and none of it is stored; the other rows are stored. A row
    // that the database skips without an error (a trigger's or rule's doing) is reported
    // too: with its index where the engine can tell it, else with SkippedRow, once for
    // each row not stored. A database that cannot be written raises EDatabaseError
    // starting with ReadOnlyMessage.
    virtual void InsertRows(
        const std::string& table, const std::vector<ColumnInfo>& columns,
        const std::vector<std::vector<Param>>& rows,
        const std::function<void(std::size_t row, const std::string& message)>& onError) = 0;
    // How many rows a bulk append hands to one insert: its unit of work, and what is
    // written again should one of its rows be refused.
    virtual std::size_t BulkBatchRows() const { return 10000; }
    // The same insert with its rows handed over as they come. Until the stream is
    // finished or gone, the connection serves nothing else. By default the rows are
    // written at Finish, through InsertRows.
    virtual std::unique_ptr<RowStream> StreamRows(const std::string& table,
                                                  const std::vector<ColumnInfo>& columns);
    // Right after Begin, for a bulk append into table that this transaction was begun
    // for: the engine may set aside work that goes faster once after the rows (SQLite
    // makes the plain indexes of an empty table then). Commit does it before the commit
    // itself; a rollback takes it back with the rest. The rows stored and refused stay
    // exactly those they would be without it.
    virtual void BeginLoad(const std::string& table) { (void)table; }
};

inline std::unique_ptr<RowStream> Connection::StreamRows(const std::string& table,
                                                         const std::vector<ColumnInfo>& columns) {
    class Deferred final : public RowStream {
    public:
        Deferred(Connection& c, std::string t, std::vector<ColumnInfo> cols)
            : conn_(c), table_(std::move(t)), columns_(std::move(cols)) {}
        void Add(const std::vector<Param>&) override {}
        void Finish(const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) override {
            conn_.InsertRows(table_, columns_, rows, onError);
        }

    private:
        Connection& conn_;
        std::string table_;
        std::vector<ColumnInfo> columns_;
    };
    return std::make_unique<Deferred>(*this, table, columns);
}

// Opens a SQLite database file; EDatabaseError "Database file not found: <path>" when
// it does not exist and create is false. A file or folder that may not be written is
// opened read-only. Reading never changes the file: its journal mode stays as it is.
// check, when given, is asked as a clone's is (see Connection::Clone).
std::unique_ptr<Connection> OpenSqlite(const std::string& path, bool create, StopCheck check = {});

// Connects with a libpq connection string; password may be empty. When the server asks
// for a password that was not given, raises EPasswordRequired. check: as for OpenSqlite.
std::unique_ptr<Connection> OpenPostgres(const std::string& conninfo, const std::string& user,
                                         const std::string& password, StopCheck check = {});

// The user a libpq connection string names ("user=..." or the user of a URI); "" when it
// names none or does not parse.
std::string PostgresConnectionUser(const std::string& conninfo);

// Connects to a MariaDB or MySQL server with an alias's connection string ("host=...
// port=... dbname=... user=... socket=... sslmode=..."); user, when not empty, wins over
// the string's, and password may be empty: then the password of the mariadb client's
// option files ([client] of ~/.my.cnf) or MYSQL_PWD logs in, where one is there. When the
// server refuses a login without a password, raises EPasswordRequired.
std::unique_ptr<Connection> OpenMariadb(const std::string& connection, const std::string& user,
                                        const std::string& password, StopCheck check = {});
// The keywords of such a connection string in its order ("database" read as "dbname"),
// values unquoted as libpq unquotes them; EDatabaseError for an unknown keyword (a
// password among them: it is never kept) or a string that does not parse.
std::vector<std::pair<std::string, std::string>> ParseMariadbConnection(const std::string& connection);
// The user the string names; "" when it names none or does not parse.
std::string MariadbConnectionUser(const std::string& connection);

// Connects through the ODBC driver manager with an ODBC connection string ("DSN=name;..."
// or "DRIVER={...};..."); user and password, where given, replace the string's UID and
// PWD in the copy handed to the driver and are kept in memory only. When the driver wants
// a password that was not given (SQLSTATE 28000, or a message that asks for one), raises
// EPasswordRequired. No message carries the password.
std::unique_ptr<Connection> OpenOdbc(const std::string& connection, const std::string& user,
                                     const std::string& password, StopCheck check = {});

// The user an ODBC connection string names (UID or USERNAME), "" when it names none.
std::string OdbcConnectionUser(const std::string& connection);

// The machine's ODBC data sources, user and system ones, as the driver manager lists
// them (a name given twice once); empty where there is none or no driver manager.
std::vector<std::string> OdbcDataSources();

}  // namespace engines
