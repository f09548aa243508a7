// The MariaDB engine's catalog queries (information_schema of the connection's database).
#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <map>

#include "MariadbConnection.h"

namespace engines::my {

namespace {

// A row of a catalog query as texts; null as nullopt.
std::optional<std::string> TextAt(ResultSet& rs, int col) {
    std::string s;
    if (!rs.GetText(col, ftString, s)) return std::nullopt;
    return s;
}

bool EndsWith(const std::string& s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// ---------------------------------------------------------------- catalog

std::vector<std::string> MyConnection::TableNames() {
    auto rs =
        Run("SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
            " AND TABLE_TYPE IN ('BASE TABLE', 'VIEW', 'SYSTEM VERSIONED')",
            {}, false);
    std::vector<std::string> names;
    while (rs->Next()) names.push_back(TextAt(*rs, 0).value_or(""));
    std::sort(names.begin(), names.end());  // byte order, whatever the server's collation
    return names;
}

TableInfo MyConnection::Describe(const std::string& table) {
    const Param name = Param::MakeText(table);
    TableInfo info;
    info.Name = table;
    {
        // BINARY: a name is found as it is spelled, whatever the catalog's collation.
        auto rs =
            Run("SELECT TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
                " AND BINARY TABLE_NAME = ?",
                {name}, false);
        if (!rs->Next()) throw EDatabaseError("Table not found: " + table);
        info.IsView = TextAt(*rs, 0) == "VIEW";
    }
    const Storage storage = StorageOf(table);
    if (!storage.transactions) info.NoUndoEngine = storage.engine;
    info.Savepoints = storage.transactions && storage.savepoints;
    {
        auto rs =
            Run("SELECT c.COLUMN_NAME, c.DATA_TYPE, c.COLUMN_TYPE, c.CHARACTER_MAXIMUM_LENGTH, c.IS_NULLABLE,"
                " c.COLUMN_DEFAULT, c.EXTRA, c.COLLATION_NAME, c.IS_GENERATED, c.CHARACTER_SET_NAME, "
                "b.COLLATION_NAME"
                " FROM information_schema.COLUMNS c LEFT JOIN information_schema.COLLATIONS b"
                " ON b.COLLATION_NAME = CONCAT(c.CHARACTER_SET_NAME, '_nopad_bin')"
                " WHERE c.TABLE_SCHEMA = DATABASE() AND BINARY c.TABLE_NAME = ?"
                " ORDER BY c.ORDINAL_POSITION",
                {name}, false);
        while (rs->Next()) {
            // A generated column takes no value: left out, as the other engines leave theirs.
            if (TextAt(*rs, 8) == "ALWAYS") continue;
            ColumnInfo col;
            col.Name = TextAt(*rs, 0).value_or("");
            const std::string dataType = TextAt(*rs, 1).value_or(""),
                              columnType = TextAt(*rs, 2).value_or("");
            const std::string extra = TextAt(*rs, 6).value_or("");
            col.AutoIncrement = extra.find("auto_increment") != std::string::npos;
            col.Type = FieldTypeOf(dataType, columnType, col.AutoIncrement);
            col.DeclaredType = columnType;
            if (dataType == "char" || dataType == "varchar")
                col.Size = std::atoi(TextAt(*rs, 3).value_or("0").c_str());
            col.NotNull = TextAt(*rs, 4) == "NO";
            // The catalog shows the default of a nullable column without one as "NULL".
            const std::optional<std::string> defaultText = TextAt(*rs, 5);
            col.HasDefault = col.AutoIncrement || (defaultText && *defaultText != "NULL");
            // NO PAD binary collations order by bytes already (and UTF-8's bytes in code
            // point order), so that comparisons keep the column's indexes; a PAD SPACE
            // _bin one takes "ab" and "ab " as equal and puts "ab\t" after "ab".
            const std::optional<std::string> collation = TextAt(*rs, 7);
            col.ByteOrdered =
                collation && (EndsWith(*collation, "_nopad_bin") || *collation == "utf8mb4_0900_bin");
            col.CharacterSet = TextAt(*rs, 9).value_or("");
            col.ByteCollation = TextAt(*rs, 10).value_or("");
            info.Columns.push_back(std::move(col));
        }
    }
    {
        // The server keeps a table's indexes in its own order: the primary key, then the
        // unique ones, then the others, each group in creation order.
        auto rs =
            Run("SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME FROM information_schema.STATISTICS"
                " WHERE TABLE_SCHEMA = DATABASE() AND BINARY TABLE_NAME = ?",
                {name}, false);
        while (rs->Next()) {
            const std::string indexName = TextAt(*rs, 0).value_or("");
            if (info.Indexes.empty() || info.Indexes.back().Name != indexName) {
                IndexInfo index;
                index.Name = indexName;
                index.Primary = indexName == "PRIMARY";
                index.Unique = TextAt(*rs, 1) == "0";
                info.Indexes.push_back(std::move(index));
            }
            IndexInfo& index = info.Indexes.back();
            const std::optional<std::string> column = TextAt(*rs, 2);
            if (column) index.Columns.push_back(*column);
            if (index.Primary) info.KeyColumns = index.Columns;
        }
    }
    return info;
}

// ---------------------------------------------------------------- byte-wise text

namespace {
// The session's character set, in which values are bound.
constexpr std::string_view SessionCharset = "utf8mb4";
}  // namespace

std::string MyConnection::ByteOrderOperand(const ColumnInfo& col, const std::string& expr) const {
    if (col.ByteOrdered) return expr;
    if (!col.ByteCollation.empty()) return expr + " COLLATE " + col.ByteCollation;
    return "CAST(" + expr + " AS BINARY)";
}

std::string MyConnection::ByteOrderValue(const ColumnInfo& col) const {
    if (col.CharacterSet.empty() || col.CharacterSet == SessionCharset) return "?";
    const std::string converted = "CONVERT(? USING " + col.CharacterSet + ")";
    return col.ByteOrdered || !col.ByteCollation.empty() ? converted : "CAST(" + converted + " AS BINARY)";
}

std::string MyConnection::ColumnHoldsValue(const ColumnInfo& col) const {
    if (col.CharacterSet.empty() || col.CharacterSet == SessionCharset) return {};
    // The server puts "?" for a character the set lacks: the value comes back changed.
    return "CAST(CONVERT(CONVERT(? USING " + col.CharacterSet + ") USING " + std::string(SessionCharset) +
           ") AS BINARY) = CAST(? AS BINARY)";
}

std::string MyConnection::SampleCondition(double percent) const {
    // No sample clause: each row's key is kept at random as the index is scanned.
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::clamp(percent / 100.0, 0.000001, 1.0),
                                 std::chars_format::fixed, 6);
    return "RAND() < " + std::string(buf, r.ptr);
}

std::optional<std::int64_t> MyConnection::EstimateRowCount(const std::string& table) {
    auto rs =
        Run("SELECT TABLE_ROWS FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()"
            " AND BINARY TABLE_NAME = ? AND TABLE_TYPE <> 'VIEW'",
            {Param::MakeText(table)}, false);
    if (!rs->Next()) return std::nullopt;
    const std::optional<std::string> rows = TextAt(*rs, 0);
    if (!rows) return std::nullopt;
    return std::atoll(rows->c_str());
}

}  // namespace engines::my
