#pragma once
// Tables for round trips through a file, shared by the file formats: one column of every
// field type, and tables of the values at the edges of each type with what a file
// cannot hold of them.
#include <functional>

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

// A table of values and what a round trip does to them.
struct TValueTable {
    // A value the database holds in another form after the round trip: row and column
    // (from 0) and what StoredRows shows then.
    struct Rewrite {
        std::size_t row, column;
        std::string stored;
    };
    std::string ddl;
    std::vector<std::string> rows;  // VALUES lists
    std::vector<std::string> leftOut;
    std::vector<Rewrite> rewritten;
    std::vector<std::string> warnings;  // besides the one that names the records left out
};

inline std::vector<TValueTable> ValueTables(bool pg) {
    std::vector<TValueTable> tables;
    if (pg) {
        tables.push_back(
            {"CREATE TABLE v (id int4 PRIMARY KEY, f8 float8, f4 real, m money, n numeric, t time, ts "
             "timestamp,"
             " d date, \"A\" text, a text, s text NOT NULL, g int4 GENERATED ALWAYS AS (id * 2) STORED,"
             " ident int8 GENERATED ALWAYS AS IDENTITY)",
             {"(1, 1.0000000000000002, 'NaN', 12345678901234.56, 1.5, '23:59:59.999999',"
              " '9999-12-31 23:59:59.999999', '2024-01-02', 'upper', 'lower', '')",
              "(2, 1.7976931348623157e308, 'Infinity', 0.01, 0.1, '24:00:00', '2000-01-01', NULL, NULL, "
              "NULL, 'x')",
              "(3, '-Infinity', '-Infinity', NULL, 'NaN', NULL, NULL, NULL, NULL, NULL, 'x')",
              "(4, 'NaN', 0.1, NULL, 1e400, NULL, NULL, NULL, NULL, NULL, 'x')",
              "(5, 0.1, NULL, NULL, 1e-400, NULL, NULL, NULL, NULL, NULL, 'x')",
              "(6, 0.30000000000000004, NULL, NULL, NULL, NULL, 'infinity', NULL, NULL, NULL, 'x')",
              "(7, 5e-324, NULL, NULL, NULL, NULL, NULL, '0044-03-15 BC', NULL, NULL, 'x')"},
             {"record 3 (id '3'), field n: 'NaN'", "record 4 (id '4'), field n: '1000000000",
              "record 5 (id '5'), field n: '0.00000000", "record 6 (id '6'), field ts: 'infinity'",
              "record 7 (id '7'), field d: '0044-03-15 BC'"},
             // Times are written to the millisecond.
             {{0, 5, "23:59:59.999"}, {0, 6, "9999-12-31 23:59:59.999"}},
             {"the fields 'A' and 'a' differ only in letter case; readers that compare names without case "
              "may "
              "mix them up"}});
    } else {
        tables.push_back(
            {"CREATE TABLE v (id INT PRIMARY KEY, i INTEGER, f REAL, dt DATETIME TEXT, d DATE TEXT,"
             " t TIME TEXT, s TEXT NOT NULL)",
             {"(1, 1700000000000, 1.0000000000000002, '9999-12-31 23:59:59.999999', '2024-01-02',"
              " '23:59:59.999999', '')",
              "(2, 2147483648, 1.7976931348623157e308, 1700000000, 2460000.5, '12:00', 'x')",
              "(3, -9223372036854775808, 9e999, '2024-01-02 03:04:05Z', NULL, NULL, 'x')",
              "(4, 9223372036854775807, -9e999, '2024-01-02 03:04:05+02:00', NULL, NULL, 'x')",
              "(5, NULL, 0.30000000000000004, '', NULL, NULL, 'x')",
              "(6, NULL, 5e-324, 'someday', NULL, NULL, 'x')", "(7, NULL, NULL, NULL, NULL, 0.5, 'x')",
              // A date column holding a time of day too, as text or as a Unix time.
              "(8, NULL, NULL, NULL, '2021-03-04 05:06:07', NULL, 'x')",
              "(9, NULL, NULL, NULL, 1614834367, NULL, 'x')"},
             {"record 5 (id '5'), field dt: ''", "record 6 (id '6'), field dt: 'someday'",
              "record 7 (id '7'), field t: '0.5'", "record 8 (id '8'), field d: '2021-03-04 05:06:07'",
              "record 9 (id '9'), field d: '1614834367'"},
             // Dates and times come back in the one form that the program writes: the same
             // instant in UTC, to the millisecond.
             {{0, 3, "text:'9999-12-31 23:59:59.999'"},
              {0, 5, "text:'23:59:59.999'"},
              {1, 3, "text:'2023-11-14 22:13:20'"},
              {1, 4, "text:'2023-02-25'"},
              {1, 5, "text:'12:00:00'"},
              {2, 3, "text:'2024-01-02 03:04:05'"},
              {3, 3, "text:'2024-01-02 01:04:05'"}},
             {}});
        // The file does not tell a number from its text, and an ANY column keeps what it
        // is given: numbers come back as text.
        tables.push_back({"CREATE TABLE sv (id INTEGER PRIMARY KEY, a ANY) STRICT",
                          {"(1, 'text')", "(2, 12)", "(3, 1.5)", "(4, NULL)"},
                          {},
                          {{1, 1, "text:'12'"}, {2, 1, "text:'1.5'"}},
                          {}});
    }
    return tables;
}

// Exports each value table, empties it, imports the file back and compares what the
// database holds before and after, record by record.
inline void CheckValueRoundTrips(TTestDb& db,
                                 const std::function<TTdfExportResult(const std::string&)>& exportTable,
                                 const std::function<TTdfImportResult(const std::string&)>& importTable) {
    for (const TValueTable& table : ValueTables(db.Pg())) {
        db.Exec(table.ddl);
        const std::string name = table.ddl.substr(13, table.ddl.find(' ', 13) - 13);
        SCOPED_TRACE(name);
        for (const std::string& row : table.rows) {
            const bool generated = db.Pg() && name == "v";
            db.Exec("INSERT INTO " + name +
                    (generated ? " (id, f8, f4, m, n, t, ts, d, \"A\", a, s)" : std::string()) + " VALUES " +
                    row);
        }
        TRows before = ReadRows(name);
        TRows stored = db.StoredRows(name);
        TTdfExportResult exported = exportTable(name);
        ASSERT_EQ(exported.LeftOutCount, static_cast<std::int64_t>(table.leftOut.size()));
        for (std::size_t i = 0; i < table.leftOut.size(); ++i) {
            ASSERT_LT(i, exported.LeftOut.size());
            EXPECT_EQ(exported.LeftOut[i].rfind(table.leftOut[i], 0), 0u) << exported.LeftOut[i];
        }
        EXPECT_EQ(exported.Records, static_cast<std::int64_t>(table.rows.size() - table.leftOut.size()));
        std::vector<std::string> warnings = table.warnings;
        if (!exported.LeftOut.empty())
            warnings.insert(warnings.begin(),
                            std::to_string(table.leftOut.size()) +
                                " record(s) left out: a value of theirs cannot be written so "
                                "that it reads back; the first is " +
                                exported.LeftOut[0]);
        EXPECT_EQ(exported.Warnings, warnings);
        db.Exec("DELETE FROM " + name);
        TTdfImportResult imported = importTable(name);
        EXPECT_EQ(imported.Summary, std::to_string(exported.Records) + " records appended, 0 lines rejected")
            << (imported.Rejected.empty() ? "" : imported.Rejected[0]);
        // The records left out are the last ones of each table.
        before.resize(before.size() - table.leftOut.size());
        EXPECT_EQ(ReadRows(name), before);
        // What the database holds, not only what the program reads from it: the same
        // storage class, the same text.
        stored.resize(stored.size() - table.leftOut.size());
        for (const TValueTable::Rewrite& r : table.rewritten) stored.at(r.row).at(r.column) = r.stored;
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
