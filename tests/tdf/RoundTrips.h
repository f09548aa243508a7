#pragma once
// Tables for round trips through a file, shared by the file formats: one column of every
// field type, and tables of the values at the edges of each type with what a file
// cannot hold of them.
#include <algorithm>
#include <functional>
#include <stdexcept>

#include "TdfFile.h"
#include "TdfTestDb.h"

namespace tdftest {

// A table named name with a column of every field type the engine has, in the
// engine's own names, and two records: one with a value in each column, one with
// only its key.
inline void CreateEveryTypeTable(TTestDb& db, const std::string& name) {
    if (db.Pg()) {
        db.Exec("CREATE TABLE " + name +
                " (a_auto serial PRIMARY KEY, b_small int2, d_int int4, e_big int8, f_bool bool, "
                "g_float float8, h_money money, i_bcd numeric, j_date date, k_time time, l_dt timestamp, "
                "m_text text, n_memo memo, o_blob bytea, p_graphic graphic, q_guid uuid)");
        db.Exec("INSERT INTO " + name +
                " VALUES (1, -5, -2147483648, 9007199254740993, true, 0.1, 12.34, 12345.67, "
                "'2000-02-29', '13:45:30.25', '2000-01-01 12:00:00', E'a\\tb', E'l1\\r\\nl2', "
                "'\\x0001ff'::bytea, "
                "'\\x00ff41'::bytea, '6f9619ff-8b86-d011-b42d-00c04fc964ff')");
    } else {
        db.Exec(
            "CREATE TABLE " + name +
            " (a_auto INTEGER PRIMARY KEY, b_small SMALLINT, c_word WORD, d_int INT, "
            "e_big BIGINT, f_bool BOOLEAN, g_float REAL, h_money MONEY, i_bcd NUMERIC, j_date DATE TEXT, "
            "k_time TIME TEXT, l_dt DATETIME TEXT, m_text TEXT, n_memo CLOB, o_blob BLOB, p_graphic GRAPHIC "
            "BLOB, q_guid GUID TEXT)");
        db.Exec(
            "INSERT INTO " + name +
            " VALUES (1, -5, 65535, -2147483648, 9007199254740993, 1, 0.1, 12.34, "
            "'12345.67', "
            "'2000-02-29', '13:45:30.250', '2000-01-01 12:00:00', 'a' || char(9) || 'b', "
            "'l1' || char(13, 10) || 'l2', X'0001FF', X'00FF41', '6F9619FF-8B86-D011-B42D-00C04FC964FF')");
    }
    db.Exec("INSERT INTO " + name + " (a_auto) VALUES (2)");
}

// A table of values and what a round trip through each format does to them.
struct TValueTable {
    // A value the database holds in another form after the round trip: row and column
    // (from 0) and what StoredRows shows then.
    struct Rewrite {
        std::size_t row, column;
        std::string stored;
    };
    std::string ddl;
    std::string columns;            // the INSERT's column list, "" for all
    std::vector<std::string> rows;  // VALUES lists
    // The records a TDF file leaves out, named as the export names them; a CSV file
    // leaves out csvLeftOut.
    std::vector<std::string> leftOut, csvLeftOut;
    std::vector<Rewrite> rewritten;     // in both formats
    std::vector<Rewrite> tdfRewritten;  // in a TDF file only: times cut to the millisecond
    std::int64_t subMilliseconds = 0;   // how many values a TDF file cuts so
    std::vector<std::string> warnings;  // besides those of the records left out and the cut times
};

inline std::vector<TValueTable> ValueTables(const TTestDb& db) {
    std::vector<TValueTable> tables;
    if (db.Mariadb()) {
        // Beyond the text forms of every format's fields: a CSV file carries each as the
        // server writes it.
        tables.push_back(
            {"CREATE TABLE v (id int PRIMARY KEY, t time(6), dt datetime(6), d date, b bit(64),"
             " u bigint unsigned, tl time)",
             "",
             {"(1, '23:59:59.999999', '9999-12-31 23:59:59.999999', '2024-01-02', 5, 5, '12:00:00')",
              "(2, '00:00:00.0001', '2000-12-31 23:59:59.9996', '2000-01-01', 0, 0, '00:00:00')",
              "(3, '-838:59:59.999999', '2000-01-01', NULL, NULL, NULL, NULL)",
              "(4, '100:00:00.5', '2000-01-01', NULL, NULL, NULL, NULL)",
              "(5, NULL, '2000-01-01', '0000-00-00', NULL, NULL, NULL)",
              "(6, NULL, '0000-00-00 00:00:00', NULL, NULL, NULL, NULL)",
              "(7, NULL, '2000-01-01', NULL, 18446744073709551615, NULL, NULL)",
              "(8, NULL, '2000-01-01', NULL, NULL, 18446744073709551615, NULL)",
              "(9, NULL, '2000-01-01', NULL, NULL, 9223372036854775808, '-00:00:01')",
              "(10, NULL, '2000-01-01', NULL, NULL, NULL, '-12:00:00')"},
             {"record 3 (id '3'), field t: '-838:59:59.999999'",
              "record 4 (id '4'), field t: '100:00:00.500'", "record 5 (id '5'), field d: '0000-00-00'",
              "record 6 (id '6'), field dt: '0000-00-00 00:00:00'",
              "record 7 (id '7'), field b: '18446744073709551615'",
              "record 8 (id '8'), field u: '18446744073709551615'",
              "record 9 (id '9'), field u: '9223372036854775808'",
              "record 10 (id '10'), field tl: '-12:00:00'"},
             {},
             {},
             {{0, 1, "23:59:59.999000"},
              {0, 2, "9999-12-31 23:59:59.999000"},
              {1, 1, "00:00:00.000000"},
              {1, 2, "2000-12-31 23:59:59.999000"}},
             4,
             {}});
    } else if (db.Pg()) {
        tables.push_back(
            {"CREATE TABLE v (id int4 PRIMARY KEY, f8 float8, f4 real, m money, n numeric, t time, ts "
             "timestamp,"
             " d date, \"A\" text, a text, s text NOT NULL, g int4 GENERATED ALWAYS AS (id * 2) STORED,"
             " ident int8 GENERATED ALWAYS AS IDENTITY, tz timestamptz)",
             " (id, f8, f4, m, n, t, ts, d, \"A\", a, s, tz)",
             {"(1, 1.0000000000000002, 'NaN', 1234567890123.45, 1.5, '23:59:59.999999',"
              " '9999-12-31 23:59:59.999999', '2024-01-02', 'upper', 'lower', '', '2024-01-02 "
              "03:04:05.123456+02')",
              "(2, 1.7976931348623157e308, 'Infinity', 0.01, 0.1, '24:00:00', '2000-01-01', NULL, NULL, "
              "NULL, 'x', '2000-01-01')",
              "(3, '-Infinity', '-Infinity', NULL, 'NaN', NULL, NULL, NULL, NULL, NULL, 'x', NULL)",
              "(4, 'NaN', 0.1, NULL, 1e400, NULL, NULL, NULL, NULL, NULL, 'x', NULL)",
              "(5, 0.1, NULL, NULL, 1e-400, NULL, NULL, NULL, NULL, NULL, 'x', NULL)",
              "(6, 0.30000000000000004, NULL, NULL, NULL, NULL, 'infinity', NULL, NULL, NULL, 'x', NULL)",
              "(7, 5e-324, NULL, NULL, NULL, NULL, NULL, '0044-03-15 BC', NULL, NULL, 'x', NULL)",
              // money's extremes have more digits than a double holds.
              "(8, NULL, NULL, '-92233720368547758.08', NULL, '12:00:00.123456', '-infinity', NULL, NULL, "
              "NULL,"
              " 'x', NULL)",
              "(9, NULL, NULL, '92233720368547758.07', NULL, NULL, '10000-01-01 00:00:00', '10000-01-01', "
              "NULL,"
              " NULL, 'x', NULL)",
              "(10, NULL, NULL, 1234567890123456.78, 'Infinity', NULL, '0001-01-01 00:00:00 BC', "
              "'-infinity', NULL, NULL, 'x', 'infinity')",
              "(11, NULL, NULL, NULL, '-Infinity', NULL, NULL, 'infinity', NULL, NULL, 'x', "
              "'0044-03-15 12:00:00.5+01 BC')",
              "(12, NULL, NULL, NULL, NULL, '00:00:00.0001', '2000-12-31 23:59:59.9996', NULL, NULL, NULL, "
              "'x',"
              " '2000-12-31 23:59:59.0004')"},
             {"record 3 (id '3'), field n: 'NaN'", "record 4 (id '4'), field n: '1000000000",
              "record 5 (id '5'), field n: '0.00000000", "record 6 (id '6'), field ts: 'infinity'",
              "record 7 (id '7'), field d: '0044-03-15 BC'",
              "record 8 (id '8'), field m: '-92233720368547758.08'",
              "record 9 (id '9'), field m: '92233720368547758.07'",
              "record 10 (id '10'), field m: '1234567890123456.78'",
              "record 11 (id '11'), field n: '-Infinity'"},
             {},
             {},
             {{0, 5, "23:59:59.999"},
              {0, 6, "9999-12-31 23:59:59.999"},
              {0, 12, "2024-01-02 01:04:05.123+00"},
              {11, 5, "00:00:00"},
              {11, 6, "2000-12-31 23:59:59.999"},
              {11, 12, "2000-12-31 23:59:59+00"}},
             6,
             {"the fields 'A' and 'a' differ only in letter case; readers that compare names without case "
              "may "
              "mix them up"}});
    } else {
        const std::vector<std::string> malformed = {
            "record 5 (id '5'), field dt: ''", "record 6 (id '6'), field dt: 'someday'",
            "record 7 (id '7'), field t: '0.5'", "record 8 (id '8'), field d: '2021-03-04 05:06:07'",
            "record 9 (id '9'), field d: '1614834367'"};
        tables.push_back(
            {"CREATE TABLE v (id INT PRIMARY KEY, i INTEGER, f REAL, dt DATETIME TEXT, d DATE TEXT,"
             " t TIME TEXT, s TEXT NOT NULL)",
             "",
             {"(1, 1700000000000, 1.0000000000000002, '9999-12-31 23:59:59.999999', '2024-01-02',"
              " '23:59:59.999999', '')",
              "(2, 2147483648, 1.7976931348623157e308, 1700000000, 2460000.5, '12:00', 'x')",
              "(3, -9223372036854775808, 9e999, '2024-01-02 03:04:05Z', NULL, NULL, 'x')",
              "(4, 9223372036854775807, -9e999, '2024-01-02 03:04:05+02:00', NULL, NULL, 'x')",
              "(5, NULL, 0.30000000000000004, '', NULL, NULL, 'x')",
              "(6, NULL, 5e-324, 'someday', NULL, NULL, 'x')", "(7, NULL, NULL, NULL, NULL, 0.5, 'x')",
              // A date column holding a time of day too, as text or as a Unix time.
              "(8, NULL, NULL, NULL, '2021-03-04 05:06:07', NULL, 'x')",
              "(9, NULL, NULL, NULL, 1614834367, NULL, 'x')",
              "(10, NULL, NULL, '2000-12-31 23:59:59.9996', NULL, '00:00:00.0001', 'x')"},
             malformed,
             malformed,
             // Dates and times come back in the one form that the program writes: the same
             // instant in UTC.
             {{1, 3, "text:'2023-11-14 22:13:20'"},
              {1, 4, "text:'2023-02-25'"},
              {1, 5, "text:'12:00:00'"},
              {2, 3, "text:'2024-01-02 03:04:05'"},
              {3, 3, "text:'2024-01-02 01:04:05'"},
              {9, 3, "text:'2000-12-31 23:59:59.999600'"},
              {9, 5, "text:'00:00:00.000100'"}},
             {{0, 3, "text:'9999-12-31 23:59:59.999'"},
              {0, 5, "text:'23:59:59.999'"},
              {9, 3, "text:'2000-12-31 23:59:59.999'"},
              {9, 5, "text:'00:00:00'"}},
             4,
             {}});
        // The file does not tell a number from its text, and an ANY column keeps what it
        // is given: numbers come back as text.
        tables.push_back({"CREATE TABLE sv (id INTEGER PRIMARY KEY, a ANY) STRICT",
                          "",
                          {"(1, 'text')", "(2, 12)", "(3, 1.5)", "(4, NULL)"},
                          {},
                          {},
                          {{1, 1, "text:'12'"}, {2, 1, "text:'1.5'"}},
                          {},
                          0,
                          {}});
    }
    return tables;
}

// The key of a record that an export names ("record 3 (id '3'), field ...").
inline std::string NamedKey(const std::string& named) {
    const std::size_t at = named.find("(id '") + 5;
    return named.substr(at, named.find('\'', at) - at);
}

// Exports each value table to a TDF file (tdf) or a CSV file, empties it, imports the file
// back and compares what the database holds before and after, record by record: each
// value comes back exactly, is rewritten as the table says, or its record is left out and
// named.
inline void CheckValueRoundTrips(TTestDb& db, bool tdf,
                                 const std::function<TTdfExportResult(const std::string&)>& exportTable,
                                 const std::function<TTdfImportResult(const std::string&)>& importTable) {
    for (const TValueTable& table : ValueTables(db)) {
        db.Exec(table.ddl);
        const std::string name = table.ddl.substr(13, table.ddl.find(' ', 13) - 13);
        SCOPED_TRACE(name);
        for (const std::string& row : table.rows)
            db.Exec("INSERT INTO " + name + table.columns + " VALUES " + row);
        TRows before = ReadRows(name);
        TRows stored = db.StoredRows(name);
        TTdfExportResult exported = exportTable(name);
        const std::vector<std::string>& leftOut = tdf ? table.leftOut : table.csvLeftOut;
        ASSERT_EQ(exported.LeftOutCount, static_cast<std::int64_t>(leftOut.size()))
            << (exported.LeftOut.empty() ? "" : exported.LeftOut[0]);
        for (std::size_t i = 0; i < leftOut.size(); ++i) {
            ASSERT_LT(i, exported.LeftOut.size());
            EXPECT_EQ(exported.LeftOut[i].rfind(leftOut[i], 0), 0u) << exported.LeftOut[i];
        }
        EXPECT_EQ(exported.Records, static_cast<std::int64_t>(table.rows.size() - leftOut.size()));
        std::vector<std::string> warnings;
        if (!exported.LeftOut.empty())
            warnings.push_back(std::to_string(leftOut.size()) +
                               " record(s) left out: a value of theirs cannot be written so "
                               "that it reads back; the first is " +
                               exported.LeftOut[0]);
        if (tdf && table.subMilliseconds > 0)
            warnings.push_back(std::to_string(table.subMilliseconds) +
                               " time value(s) had digits below a millisecond, which the format does not "
                               "hold: they were written cut to the millisecond (a CSV file keeps them)");
        warnings.insert(warnings.end(), table.warnings.begin(), table.warnings.end());
        EXPECT_EQ(exported.Warnings, warnings);
        db.Exec("DELETE FROM " + name);
        TTdfImportResult imported = importTable(name);
        EXPECT_EQ(imported.Summary, std::to_string(exported.Records) + " records appended, 0 lines rejected")
            << (imported.Rejected.empty() ? "" : imported.Rejected[0]);
        // What the database holds, not only what the program reads from it: the same
        // storage class, the same text.
        // Rows by their key (StoredRows shows SQLite's as "integer:3").
        const auto rowOf = [](TRows& rows, const std::string& key) {
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const auto& r) {
                return r.at(0) == key || r.at(0) == "integer:" + key;
            });
            if (row == rows.end()) throw std::runtime_error("no record " + key);
            return row;
        };
        std::vector<TValueTable::Rewrite> rewritten = table.rewritten;
        if (tdf) rewritten.insert(rewritten.end(), table.tdfRewritten.begin(), table.tdfRewritten.end());
        TRows after = ReadRows(name);
        for (const TValueTable::Rewrite& r : rewritten) {
            const std::string key = before.at(r.row).at(0);  // in the table's order, as inserted
            rowOf(stored, key)->at(r.column) = r.stored;
            // It reads as what is stored now, checked below.
            before.at(r.row).at(r.column) = rowOf(after, key)->at(r.column);
        }
        for (const std::string& named : leftOut) {
            before.erase(rowOf(before, NamedKey(named)));
            stored.erase(rowOf(stored, NamedKey(named)));
        }
        EXPECT_EQ(after, before);
        EXPECT_EQ(db.StoredRows(name), stored);
        EXPECT_EQ(db.Count(name), imported.Appended);
    }
}

// Booleans that hold numbers other than 0 and 1 (a SQLite BOOLEAN, a MariaDB tinyint(1)
// or bool): a CSV file carries the stored number, a TDF file, which knows True and False
// only, leaves their records out and names them. Everything else comes back exactly.
inline void CheckBooleanNumbers(TTestDb& db, bool tdf,
                                const std::function<TTdfExportResult(const std::string&)>& exportTable,
                                const std::function<TTdfImportResult(const std::string&)>& importTable) {
    // The rows from the third on hold other numbers; the first such value of each is named.
    std::vector<std::string> named;
    if (db.Mariadb()) {
        db.Exec("CREATE TABLE b (id int PRIMARY KEY, flag tinyint(1), yes bool)");
        db.Exec("INSERT INTO b VALUES (1, 0, 1), (2, 1, NULL), (3, 2, 1), (4, -1, 127), (5, NULL, -128)");
        named = {"record 3 (id '3'), field flag: '2'", "record 4 (id '4'), field flag: '-1'",
                 "record 5 (id '5'), field yes: '-128'"};
    } else {
        db.Exec("CREATE TABLE b (id INT PRIMARY KEY, flag BOOLEAN, yes BOOL)");
        db.Exec("INSERT INTO b VALUES (1, 0, 1), (2, 1, NULL), (3, 2, 1), (4, -1, 9223372036854775807)");
        named = {"record 3 (id '3'), field flag: '2'", "record 4 (id '4'), field flag: '-1'"};
    }
    TRows before = ReadRows("b");
    EXPECT_EQ(before.at(2).at(1), "2");  // shown as the number it is, not as True
    TRows stored = db.StoredRows("b");
    const TTdfExportResult out = exportTable("b");
    if (!tdf) named.clear();
    EXPECT_EQ(out.LeftOut, named);
    EXPECT_EQ(out.Records, static_cast<std::int64_t>(before.size() - named.size()));
    db.Exec("DELETE FROM b");
    const TTdfImportResult in = importTable("b");
    EXPECT_EQ(in.Summary, std::to_string(out.Records) + " records appended, 0 lines rejected")
        << (in.Rejected.empty() ? "" : in.Rejected[0]);
    if (tdf) {  // every record from the third on was left out
        before.resize(2);
        stored.resize(2);
    }
    EXPECT_EQ(ReadRows("b"), before);
    EXPECT_EQ(db.StoredRows("b"), stored);
}

}  // namespace tdftest
