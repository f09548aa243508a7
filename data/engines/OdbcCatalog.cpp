// The ODBC engine's catalog (SQLTables, SQLColumns, SQLPrimaryKeys, SQLStatistics), its
// bulk insert and the machine's list of data sources.
#include <algorithm>
#include <cctype>
#include <map>

#include "OdbcConnection.h"
#include "StrUtils.h"

namespace engines {
namespace odbc {
namespace {

SQLCHAR* Text(const std::string& s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s.c_str())); }

std::int64_t IntOf(ResultSet& rs, int col, std::int64_t otherwise) {
    const Param p = rs.GetParam(col);
    if (p.kind == Param::Integer) return p.i;
    std::string s;
    if (!rs.GetText(col, ftString, s) || s.empty()) return otherwise;
    try {
        return std::stoll(s);
    } catch (...) {
        return otherwise;
    }
}

// The field type of a column from the driver's type name first (which keeps what the
// database calls it: a PostgreSQL text is no memo, a boolean may come as characters),
// then from its SQL data type.
TFieldType MapColumnType(SQLSMALLINT sqlType, const std::string& typeName, int& size) {
    std::string name = UpperText(TrimSpace(typeName));
    if (auto open = name.find('('); open != std::string::npos)
        name = std::string(TrimSpace(name.substr(0, open)));
    struct Name {
        const char* name;
        TFieldType type;
    };
    static const Name names[] = {
        {"SMALLINT", ftSmallint},
        {"INT2", ftSmallint},
        {"WORD", ftWord},
        {"INT", ftInteger},
        {"INTEGER", ftInteger},
        {"INT4", ftInteger},
        {"MEDIUMINT", ftInteger},
        {"BIGINT", ftLargeint},
        {"INT8", ftLargeint},
        {"BOOLEAN", ftBoolean},
        {"BOOL", ftBoolean},
        {"REAL", ftFloat},
        {"FLOAT", ftFloat},
        {"FLOAT4", ftFloat},
        {"FLOAT8", ftFloat},
        {"DOUBLE", ftFloat},
        {"DOUBLE PRECISION", ftFloat},
        {"MONEY", ftCurrency},
        {"CURRENCY", ftCurrency},
        {"DECIMAL", ftBCD},
        {"NUMERIC", ftBCD},
        {"DATE", ftDate},
        {"TIME", ftTime},
        {"DATETIME", ftDateTime},
        {"TIMESTAMP", ftDateTime},
        {"TIMESTAMPTZ", ftDateTime},
        {"TEXT", ftString},
        {"VARCHAR", ftString},
        {"CHAR", ftString},
        {"BPCHAR", ftString},
        {"CHARACTER", ftString},
        {"CHARACTER VARYING", ftString},
        {"MEMO", ftMemo},
        {"CLOB", ftMemo},
        {"LONGTEXT", ftMemo},
        {"JSON", ftMemo},
        {"JSONB", ftMemo},
        {"XML", ftMemo},
        {"BLOB", ftBlob},
        {"BINARY", ftBlob},
        {"VARBINARY", ftBlob},
        {"BYTEA", ftBlob},
        {"GRAPHIC", ftGraphic},
        {"IMAGE", ftGraphic},
        {"GUID", ftGuid},
        {"UUID", ftGuid},
    };
    const bool sized =
        sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR;
    // "DATETIME TEXT", "GRAPHIC BLOB": the first word names the type.
    for (const std::string& candidate : {name, name.substr(0, name.find(' '))}) {
        for (const Name& n : names) {
            if (candidate != n.name) continue;
            const bool declaredLength = typeName.find('(') != std::string::npos;
            if (n.type != ftString || !sized || !declaredLength) size = 0;
            return n.type;
        }
    }
    switch (sqlType) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
            return size = 0, ftSmallint;
        case SQL_INTEGER:
            return size = 0, ftInteger;
        case SQL_BIGINT:
            return size = 0, ftLargeint;
        case SQL_BIT:
            return size = 0, ftBoolean;
        case SQL_REAL:
        case SQL_FLOAT:
        case SQL_DOUBLE:
            return size = 0, ftFloat;
        case SQL_NUMERIC:
        case SQL_DECIMAL:
            return size = 0, ftBCD;
        case SQL_TYPE_DATE:
        case SQL_DATE:
            return size = 0, ftDate;
        case SQL_TYPE_TIME:
        case SQL_TIME:
            return size = 0, ftTime;
        case SQL_TYPE_TIMESTAMP:
        case SQL_TIMESTAMP:
            return size = 0, ftDateTime;
        case SQL_CHAR:
        case SQL_VARCHAR:
        case SQL_WCHAR:
        case SQL_WVARCHAR:
            return ftString;
        case SQL_LONGVARCHAR:
        case SQL_WLONGVARCHAR:
            return size = 0, ftMemo;
        case SQL_BINARY:
        case SQL_VARBINARY:
        case SQL_LONGVARBINARY:
            return size = 0, ftBlob;
        case SQL_GUID:
            return size = 0, ftGuid;
        default:
            return size = 0, ftUnknown;
    }
}

}  // namespace

std::string OdbcConnection::Pattern(const std::string& name) const {
    if (escape_.empty()) return name;
    std::string p;
    for (char c : name) {
        if (c == '_' || c == '%' || escape_.find(c) != std::string::npos) p += escape_;
        p += c;
    }
    return p;
}

std::vector<std::string> OdbcConnection::TableNames() {
    const std::string types = "TABLE,VIEW";
    auto rs = Catalog([&](SQLHSTMT st) {
        return SQLTables(st, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, Text(types), SQL_NTS);
    });
    std::vector<std::string> names;
    std::string name;
    while (rs->Next())
        if (rs->GetText(2, ftString, name)) names.push_back(name);
    // Sorted without regard to letter case, as a user looks for a name; a name that is in
    // two schemas is listed once.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        std::string ua = UpperText(a), ub = UpperText(b);
        return ua != ub ? ua < ub : a < b;
    });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

std::pair<std::string, bool> OdbcConnection::FindTable(const std::string& table) {
    const std::string types = "TABLE,VIEW";
    auto rs = Catalog([&](SQLHSTMT st) {
        return SQLTables(st, nullptr, 0, nullptr, 0, Text("%"), SQL_NTS, Text(types), SQL_NTS);
    });
    std::pair<std::string, bool> found, folded;
    std::string name, type;
    while (rs->Next()) {
        if (!rs->GetText(2, ftString, name)) continue;
        rs->GetText(3, ftString, type);
        const bool view = SameText(type, "VIEW");
        if (name == table && found.first.empty()) found = {name, view};
        if (SameText(name, table) && folded.first.empty()) folded = {name, view};
    }
    if (!found.first.empty()) return found;
    if (!folded.first.empty()) return folded;
    throw EDatabaseError("Table not found: " + table);
}

TableInfo OdbcConnection::Describe(const std::string& table) {
    TableInfo info;
    std::tie(info.Name, info.IsView) = FindTable(table);
    ReadColumns(info);
    if (info.Columns.empty()) throw EDatabaseError("Table not found: " + table);
    MarkAutoIncrement(info);
    if (info.IsView) return info;
    ReadPrimaryKey(info);
    ReadIndexes(info);
    return info;
}

void OdbcConnection::ReadColumns(TableInfo& info) {
    const std::string pattern = Pattern(info.Name);
    auto rs = Catalog([&](SQLHSTMT st) {
        return SQLColumns(st, nullptr, 0, nullptr, 0, Text(pattern), SQL_NTS, nullptr, 0);
    });
    // The first schema that has the table: the one its unqualified name reaches.
    std::string schema, s, tableName;
    bool first = true;
    while (rs->Next()) {
        // The pattern may match other names where the driver cannot escape it.
        if (!rs->GetText(2, ftString, tableName) || tableName != info.Name) continue;
        if (!rs->GetText(1, ftString, s)) s.clear();
        if (first) {
            schema = s;
            first = false;
        } else if (s != schema) {
            continue;
        }
        ColumnInfo c;
        rs->GetText(3, ftString, c.Name);
        const auto sqlType = static_cast<SQLSMALLINT>(IntOf(*rs, 4, SQL_UNKNOWN_TYPE));
        rs->GetText(5, ftString, c.DeclaredType);
        c.Size = static_cast<int>(IntOf(*rs, 6, 0));
        c.Type = MapColumnType(sqlType, c.DeclaredType, c.Size);
        // PostgreSQL's driver names the type without its length: the length is the size.
        const bool sizedByDriver = SameText(c.DeclaredType, "varchar") ||
                                   SameText(c.DeclaredType, "bpchar") || SameText(c.DeclaredType, "char");
        if (dbms_ == Dbms::Postgres && c.Type == ftString && sizedByDriver)
            c.Size = static_cast<int>(IntOf(*rs, 6, 0));
        c.NotNull = IntOf(*rs, 10, SQL_NULLABLE) == SQL_NO_NULLS;
        c.HasDefault = rs->GetText(12, ftString, s) && !s.empty();
        c.Holds64Bits = dbms_ == Dbms::Sqlite && c.Type == ftInteger;
        c.ByteOrdered = dbms_ == Dbms::Sqlite;
        info.Columns.push_back(std::move(c));
    }
}

void OdbcConnection::MarkAutoIncrement(TableInfo& info) {
    // Serial and identity columns, as the driver describes the table's result.
    auto rs = Run("SELECT * FROM " + QuoteIdent(info.Name) + " WHERE 1 = 0", {});
    for (std::size_t i = 0; i < info.Columns.size() && static_cast<int>(i) < rs->ColumnCount(); ++i) {
        ColumnInfo& c = info.Columns[i];
        c.AutoIncrement = rs->AutoUnique(static_cast<int>(i));
        if (c.AutoIncrement && (c.Type == ftInteger || c.Type == ftLargeint || c.Type == ftSmallint))
            c.Type = ftAutoInc;
    }
}

void OdbcConnection::ReadPrimaryKey(TableInfo& info) {
    std::vector<std::pair<std::int64_t, std::string>> key;
    std::string pkName, col;
    auto rs = Catalog(
        [&](SQLHSTMT st) { return SQLPrimaryKeys(st, nullptr, 0, nullptr, 0, Text(info.Name), SQL_NTS); });
    while (rs->Next()) {
        rs->GetText(3, ftString, col);
        key.emplace_back(IntOf(*rs, 4, 0), col);
        if (pkName.empty()) rs->GetText(5, ftString, pkName);
    }
    std::sort(key.begin(), key.end());
    for (const auto& [seq, name] : key) info.KeyColumns.push_back(name);
    if (info.KeyColumns.empty()) return;
    // SQLite's INTEGER PRIMARY KEY is its rowid, numbered by the database.
    if (dbms_ == Dbms::Sqlite && info.KeyColumns.size() == 1)
        for (ColumnInfo& c : info.Columns)
            if (c.Name == info.KeyColumns[0] && SameText(TrimSpace(c.DeclaredType), "INTEGER")) {
                c.Type = ftAutoInc;
                c.AutoIncrement = true;
            }
    IndexInfo pk;
    pk.Name = pkName.empty() ? "PRIMARY" : pkName;
    pk.Columns = info.KeyColumns;
    pk.Primary = pk.Unique = true;
    info.Indexes.push_back(std::move(pk));
}

void OdbcConnection::ReadIndexes(TableInfo& info) {
    auto rs = Catalog([&](SQLHSTMT st) {
        return SQLStatistics(st, nullptr, 0, nullptr, 0, Text(info.Name), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
    });
    // Rows come ordered by uniqueness, type, name and position: gathered by name, in the
    // order the names first come (the driver does not tell the order they were made in).
    struct Found {
        IndexInfo Index;
        std::vector<std::pair<std::int64_t, std::string>> Columns;
        bool Expression = false;
    };
    std::vector<Found> found;
    std::string name, col;
    while (rs->Next()) {
        if (IntOf(*rs, 6, SQL_TABLE_STAT) == SQL_TABLE_STAT || !rs->GetText(5, ftString, name)) continue;
        auto it =
            std::find_if(found.begin(), found.end(), [&](const Found& f) { return f.Index.Name == name; });
        if (it == found.end()) {
            found.emplace_back();
            it = found.end() - 1;
            it->Index.Name = name;
            it->Index.Unique = IntOf(*rs, 3, 1) == 0;
        }
        if (rs->GetText(8, ftString, col))
            it->Columns.emplace_back(IntOf(*rs, 7, 0), col);
        else
            it->Expression = true;
    }
    const bool hasKey = !info.Indexes.empty() && info.Indexes[0].Primary;
    for (Found& f : found) {
        std::sort(f.Columns.begin(), f.Columns.end());
        if (!f.Expression)
            for (const auto& [pos, c] : f.Columns) f.Index.Columns.push_back(c);
        // The primary key's own index is the primary key, listed already.
        const bool primary = hasKey && (f.Index.Name == info.Indexes[0].Name ||
                                        (f.Index.Unique && f.Index.Columns == info.KeyColumns));
        if (!primary) info.Indexes.push_back(std::move(f.Index));
    }
}

std::optional<std::int64_t> OdbcConnection::EstimateRowCount(const std::string& table) {
    // The driver's table statistics, where it keeps any (SQL_QUICK: nothing is counted).
    try {
        auto rs = Catalog([&](SQLHSTMT st) {
            return SQLStatistics(st, nullptr, 0, nullptr, 0, Text(table), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
        });
        while (rs->Next()) {
            if (IntOf(*rs, 6, -1) != SQL_TABLE_STAT) continue;
            const std::int64_t n = IntOf(*rs, 10, -1);
            if (n >= 0) return n;
        }
    } catch (const EDatabaseError&) {
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- bulk insert

bool OdbcConnection::RowRefused(const Diagnostics& d) {
    // Constraints (23), values (22) and the generic error of a driver that gives no other
    // state for a refused row (HY000, SQLite's, unless its words say the database as a
    // whole failed); not a lost connection (08), a cancel (HY008), a read-only database
    // (25006), a rolled back transaction (40) or a server going down (57).
    const std::string message = UpperText(d.Message);
    for (const char* whole : {"READONLY", "READ-ONLY", "LOCKED", "DISK", "I/O"})
        if (message.find(whole) != std::string::npos) return false;
    return d.State.rfind("23", 0) == 0 || d.State.rfind("22", 0) == 0 || d.State == "HY000";
}

namespace {
enum class Outcome { Stored, Skipped, Refused };
}  // namespace

// A prepared INSERT of one row, and one of a group of rows (several rows in one
// statement: one round trip to a server for all of them, and written whole or not at all).
class OdbcConnection::PreparedInsert {
public:
    PreparedInsert(OdbcConnection& c, const std::string& table, const std::vector<ColumnInfo>& columns)
        : c_(c), columns_(columns.size()) {
        head_ = "INSERT INTO " + c.QuoteIdent(table);
        if (columns.empty()) {
            head_ += " DEFAULT VALUES";
        } else {
            head_ += " (";
            for (std::size_t i = 0; i < columns.size(); ++i)
                head_ += (i ? "," : "") + c.QuoteIdent(columns[i].Name);
            head_ += ") VALUES ";
        }
        one_ = Prepare(1);
    }

    // Rows a group statement takes: as many as keep it within a few thousand markers.
    std::size_t GroupRows() const {
        return columns_ == 0 ? 1 : std::clamp<std::size_t>(MaxMarkers / columns_, 1, 256);
    }

    // One row: stored, skipped (no error, no row), or refused with its message. A failure
    // of the database as a whole raises.
    Outcome Insert(const std::vector<Param>& row, std::string& message) {
        c_.Bind(one_.get(), row, lengths_);
        const SQLRETURN rc = Execute(one_);
        if (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) {
            const SQLLEN count = Changed(one_, rc);
            if (count != 0) return Outcome::Stored;
            message = SkippedRowMessage;
            return Outcome::Skipped;
        }
        const Diagnostics d = DiagnosticsOf(SQL_HANDLE_STMT, one_.get());
        SQLFreeStmt(one_.get(), SQL_CLOSE);
        message = c_.Scrub(d.Message);
        if (RowRefused(d)) return Outcome::Refused;
        if (d.State == "25006" || UpperText(message).find("READONLY") != std::string::npos)
            message = std::string(ReadOnlyMessage) + ": " + message;
        throw EDatabaseError(message);
    }

    // Rows [begin, end) in one statement; true when each was stored. False when the
    // statement failed or stored fewer rows: the caller takes it back and goes row by row,
    // which tells which row and why.
    bool InsertGroup(const std::vector<std::vector<Param>>& rows, std::size_t begin, std::size_t end) {
        const std::size_t n = end - begin;
        if (n != groupRows_) {
            group_ = Prepare(n);
            groupRows_ = n;
        }
        groupLengths_.assign(n * columns_, 0);
        for (std::size_t r = 0; r < n; ++r)
            for (std::size_t c = 0; c < columns_; ++c)
                c_.BindOne(group_.get(), r * columns_ + c + 1, rows[begin + r][c],
                           groupLengths_[r * columns_ + c]);
        const SQLRETURN rc = Execute(group_);
        if (!SQL_SUCCEEDED(rc)) {
            SQLFreeStmt(group_.get(), SQL_CLOSE);
            return false;
        }
        return Changed(group_, rc) == static_cast<SQLLEN>(n);
    }

private:
    static constexpr std::size_t MaxMarkers = 2000;

    StmtHandle Prepare(std::size_t rows) {
        std::string sql = head_;
        if (columns_ > 0) {
            std::string tuple = "(";
            for (std::size_t i = 0; i < columns_; ++i) tuple += i ? ",?" : "?";
            tuple += ")";
            for (std::size_t r = 0; r < rows; ++r) sql += (r ? "," : "") + tuple;
        }
        StmtHandle stmt = c_.NewStatement();
        if (!SQL_SUCCEEDED(SQLPrepare(stmt.get(), Text(sql), SQL_NTS))) c_.Fail(SQL_HANDLE_STMT, stmt.get());
        return stmt;
    }
    SQLRETURN Execute(StmtHandle& stmt) {
        Running running(c_, stmt.get());
        return SQLExecute(stmt.get());
    }
    // The rows the statement stored, its cursor closed.
    static SQLLEN Changed(StmtHandle& stmt, SQLRETURN rc) {
        SQLLEN count = 0;
        if (rc != SQL_NO_DATA && !SQL_SUCCEEDED(SQLRowCount(stmt.get(), &count))) count = -1;
        SQLFreeStmt(stmt.get(), SQL_CLOSE);
        return count;
    }

    OdbcConnection& c_;
    std::size_t columns_;
    std::string head_;
    StmtHandle one_, group_;
    std::size_t groupRows_ = 0;
    std::vector<SQLLEN> lengths_, groupLengths_;
};

void OdbcConnection::InsertRows(const std::string& table, const std::vector<ColumnInfo>& columns,
                                const std::vector<std::vector<Param>>& rows, const RowErrorHandler& onError) {
    if (rows.empty()) return;
    if (readOnly_) throw EDatabaseError(std::string(ReadOnlyMessage) + ": the ODBC data source is read-only");
    PreparedInsert insert(*this, table, columns);
    const auto report = [&](std::size_t row, const std::string& message) {
        if (onError) onError(row, message);
    };
    if (!transactions_) {
        // Without transactions each row stands or falls alone, as it is written.
        std::string message;
        for (std::size_t r = 0; r < rows.size(); ++r)
            if (insert.Insert(rows[r], message) != Outcome::Stored) report(r, message);
        return;
    }
    const bool own = !inTxn_;
    if (own) Begin();
    const auto command = [&](const char* text) { Execute(text, {}); };
    try {
        // The batch goes first as it is. Should a row be refused, it goes again with a
        // savepoint around each row, so that a refused row takes nothing else along
        // (PostgreSQL ends the whole transaction at an error otherwise).
        command("SAVEPOINT rowferry_bulk");
        bool refused = false;
        std::vector<std::size_t> skipped;
        std::string message;
        // In groups of rows; a group that is not stored whole makes the batch go again.
        for (std::size_t r = 0; r < rows.size() && !refused;) {
            const std::size_t end = std::min(rows.size(), r + insert.GroupRows());
            if (end - r > 1) {
                refused = !insert.InsertGroup(rows, r, end);
                r = end;
                continue;
            }
            const Outcome outcome = insert.Insert(rows[r], message);
            if (outcome == Outcome::Skipped) skipped.push_back(r);
            refused = outcome == Outcome::Refused;
            ++r;
        }
        if (!refused) {
            for (std::size_t r : skipped) report(r, SkippedRowMessage);
        } else {
            command("ROLLBACK TO SAVEPOINT rowferry_bulk");
            for (std::size_t r = 0; r < rows.size(); ++r) {
                command("SAVEPOINT rowferry_row");
                const Outcome outcome = insert.Insert(rows[r], message);
                if (outcome == Outcome::Refused) command("ROLLBACK TO SAVEPOINT rowferry_row");
                command("RELEASE SAVEPOINT rowferry_row");
                if (outcome != Outcome::Stored) report(r, message);
            }
        }
        command("RELEASE SAVEPOINT rowferry_bulk");
        if (own) Commit();
    } catch (...) {
        if (own) {
            try {
                Rollback();
            } catch (const EDatabaseError&) {
            }
        }
        throw;
    }
}

}  // namespace odbc

std::vector<std::string> OdbcDataSources() {
    std::vector<std::string> names;
    try {
        odbc::EnvHandle env = odbc::NewEnvironment();
        SQLCHAR name[SQL_MAX_DSN_LENGTH + 1];
        SQLCHAR description[512];
        SQLSMALLINT nameLength = 0, descriptionLength = 0;
        for (SQLUSMALLINT direction = SQL_FETCH_FIRST;; direction = SQL_FETCH_NEXT) {
            const SQLRETURN rc = SQLDataSources(env.get(), direction, name, sizeof name, &nameLength,
                                                description, sizeof description, &descriptionLength);
            if (!SQL_SUCCEEDED(rc)) break;
            std::string n(reinterpret_cast<char*>(name));
            if (std::none_of(names.begin(), names.end(),
                             [&](const std::string& m) { return SameText(m, n); }))
                names.push_back(n);
        }
    } catch (const EDatabaseError&) {
        // no driver manager to ask: no data sources
    }
    return names;
}

}  // namespace engines
