// JSON files: the text forms (strings, numbers, base64, one object a line), the exact
// bytes of an export in lines and as an array, and round trips through each engine.
#include <gtest/gtest.h>

#include "JsonFile.h"
#include "RoundTrips.h"
#include "TdfTestDb.h"

using namespace std::string_literals;
using tdftest::ReadFileBytes;
using tdftest::TOpened;
using tdftest::TTestDb;
using tdftest::WriteFileBytes;

namespace {

// The counter is an int because a char could not reach 256, and the loop would not end.
std::string EveryByte() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// Opens the table for the length of one call and exports it. By default the file holds one object
// a line; lines = false asks for a single array instead.
TTdfExportResult Export(const std::string& table, const std::string& path, bool lines = true) {
    TOpened t(table);
    return TJsonFile(path, lines).ExportTable(t.table);
}

// Reads in the line form whatever the file holds, so an array file given here is still read as
// lines.
TTdfImportResult Import(const std::string& table, const std::string& path) {
    TOpened t(table);
    return TJsonFile(path, true).ImportTable(t.table);
}

}  // namespace

TEST(JsonText, StringsNumbersAndBase64) {
    std::string out;
    EXPECT_TRUE(AppendJsonString(out, "a\"b\\c\n\r\t\x01 \xc3\xa9\xf0\x9f\x98\x80/"));
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\n\\r\\t\\u0001 \xc3\xa9\xf0\x9f\x98\x80/\"");
    const std::string before = out;
    // 0xff occurs in no UTF-8 text. The call has to fail without leaving half a string behind,
    // hence the comparison with the copy taken before it.
    EXPECT_FALSE(AppendJsonString(out, "bad \xff byte"));
    EXPECT_EQ(out, before);

    for (const char* yes : {"0", "-0", "12", "-1.5", "1e5", "1E-07", "0.25e+3"})
        EXPECT_TRUE(IsJsonNumber(yes)) << yes;
    // JSON is stricter than C here: no leading zero or plus sign, digits on both sides of the
    // point, and no trailing blank.
    for (const char* no : {"", "-", "01", "1.", ".5", "+1", "1e", "NaN", "Infinity", "0x1f", "1 "})
        EXPECT_FALSE(IsJsonNumber(no)) << no;

    // Lengths 0 to 3 go through each kind of padding. 256 bytes are 85 groups of three and one
    // byte over, so that text ends in "==".
    for (const std::string& bytes : {""s, "f"s, "fo"s, "foo"s, EveryByte()}) {
        std::string text, back;
        AppendBase64(text, bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_TRUE(DecodeBase64(text, back));
        EXPECT_EQ(back, bytes);
    }
    std::string back;
    // The comma operator runs the append first and then yields the string. The inner parentheses
    // keep the macro from taking the comma as an argument separator.
    EXPECT_EQ((AppendBase64(back, "foob"), back), "Zm9vYg==");
    // In order: a length that is no multiple of four, a character outside the alphabet, a single
    // digit whose 6 bits make no byte, and a digit after the padding.
    for (const char* no : {"Zm9", "Zm9v!A==", "Z===", "Zg=a"}) EXPECT_FALSE(DecodeBase64(no, back)) << no;
}

TEST(JsonText, OneFlatObjectALine) {
    std::vector<TJsonMember> m;
    // The raw string hands the parser the escapes themselves. The pair d83d, de00 stands for one
    // character, U+1F600, which comes out as the four UTF-8 bytes compared below.
    EXPECT_EQ(ParseJsonObject(R"( {"a": 1, "b":"x\u00e9\ud83d\ude00\n", "c" :null,"d":true,"e":false} )", m),
              "");
    ASSERT_EQ(m.size(), 5u);
    // A number stays the text it was in the line, so no digits are lost before the field's type is
    // known.
    EXPECT_EQ(m[0].Value, "1");
    EXPECT_EQ(m[0].ValueKind, TJsonMember::Number);
    EXPECT_EQ(m[1].Value, "x\xc3\xa9\xf0\x9f\x98\x80\n");
    EXPECT_EQ(m[2].ValueKind, TJsonMember::Null);
    EXPECT_EQ(m[3].Value, "True");
    EXPECT_EQ(m[4].Value, "False");
    // The vector still holds five members from the call above, so this also shows that a parse
    // clears what it is given.
    EXPECT_EQ(ParseJsonObject("{}", m), "");
    EXPECT_TRUE(m.empty());
    // Byte positions count from 1. In {"a":01} the value starts at byte 6, and that start is
    // named, not the second digit. An unfinished string is reported one past its end: seven bytes,
    // error at byte 8.
    const struct {
        const char* line;
        const char* error;
    } bad[] = {
        {"[1]", "the line holds no JSON object"},
        {R"({"a":1} {"b":2})", "the line holds more than one JSON object"},
        {R"({"a":{"b":1}})", "the member 'a' holds a nested object, which no field takes"},
        {R"({"a":01})", "the JSON object is cut short or malformed at byte 6 (a value expected)"},
        {R"({"a":"x)", "the JSON object is cut short or malformed at byte 8 ('\"' expected)"},
        {R"({"a":1,})", "the JSON object is cut short or malformed at byte 8 (a member's name expected)"},
        {R"({"a":"\ud83d"})",
         "the JSON object is cut short or malformed at byte 13 (a whole surrogate pair expected)"},
    };
    for (const auto& b : bad) EXPECT_EQ(ParseJsonObject(b.line, m), b.error) << b.line;
}

TEST(JsonFile, ExportWritesLinesAndArraysAndReadsLinesBack) {
    TTestDb db(false);
    db.Exec(
        "CREATE TABLE t (id INTEGER PRIMARY KEY, big BIGINT, f REAL, n NUMERIC, flag BOOLEAN, s TEXT, b "
        "BLOB, "
        "dt DATETIME TEXT)");
    // 9007199254740993 is 2^53 + 1, the first positive integer a double cannot hold, which is why
    // the expected line has it in quotes. The blob's zero byte needs the s suffix to survive.
    db.Insert("t",
              {engines::Param::MakeInt(1), engines::Param::MakeInt(9007199254740993),
               engines::Param::MakeFloat(0.1), engines::Param::MakeFloat(12.5), engines::Param::MakeInt(1),
               engines::Param::MakeText("q\"\n"), engines::Param::MakeBlob("\x00\xff"s),
               engines::Param::MakeText("2024-01-02 03:04:05.678")});
    // SQLite keeps text that is no number as text even in a REAL column, so the export meets a NaN
    // there. The empty s must stay apart from null.
    db.Exec("INSERT INTO t (id, f, s) VALUES (2, 'NaN', '')");
    const std::string lines = db.Path("t.jsonl"), array = db.Path("t.json");
    EXPECT_EQ(Export("t", lines).Records, 2);
    // The raw parts are joined by the compiler. The line feed stands in an ordinary literal
    // because a raw one would keep the backslash and the n.
    const std::string meta =
        R"({"@rowferry":"fields","id":"ftAutoInc","big":"ftLargeint","f":"ftFloat","n":"ftBCD",)"
        R"("flag":"ftBoolean","s":"ftString","b":"ftBlob","dt":"ftDateTime"})"
        "\n";
    const std::string first =
        R"({"id":1,"big":"9007199254740993","f":0.1,"n":12.5,"flag":true,"s":"q\"\n","b":"AP8=",)"
        R"("dt":"2024-01-02 03:04:05.678"})";
    const std::string second =
        R"({"id":2,"big":null,"f":"NaN","n":null,"flag":null,"s":"","b":null,"dt":null})";
    EXPECT_EQ(ReadFileBytes(lines), meta + first + "\n" + second + "\n");
    EXPECT_EQ(Export("t", array, false).Records, 2);
    // The array form has no metadata line and puts the comma between records, so the last one has
    // none. The empty table further down still gives a valid array.
    EXPECT_EQ(ReadFileBytes(array), "[\n" + first + ",\n" + second + "\n]\n");
    db.Exec("DELETE FROM t WHERE id = 2");
    EXPECT_EQ(Export("t", array, false).Records, 1);
    EXPECT_EQ(ReadFileBytes(array), "[\n" + first + "\n]\n");
    db.Exec("DELETE FROM t");
    EXPECT_EQ(Export("t", array, false).Records, 0);
    EXPECT_EQ(ReadFileBytes(array), "[\n]\n");
    // An array file is refused as a whole with an exception, while a bad line within a lines file
    // costs that line alone.
    EXPECT_THROW(Import("t", array), EConvertError);

    // Without the metadata line the keys are the table's fields, in any order and letter
    // case, missing ones null; lines a reader refuses are named by their line.
    WriteFileBytes(lines, R"({"s":"a","id":5,"b":"AP8="})"
                          "\n\n"
                          R"({"id":6})"
                          "\n"
                          R"({"id":7,"zz":1})"
                          "\n"
                          R"({"id":8,"b":"!!"})"
                          "\n"
                          R"({"id":"x"} trailing)"
                          "\n"
                          R"({"id":9,"s":null,"FLAG":false})"
                          "\n");
    const TTdfImportResult r = Import("t", lines);
    EXPECT_EQ(r.Summary, "3 records appended, 3 lines rejected");
    EXPECT_EQ(r.Rejected, (std::vector<std::string>{"line 4: the key 'zz' names no field of the table",
                                                    "line 5: the value of b is no base64 text",
                                                    "line 6: the line holds more than one JSON object"}));
    // The table was emptied above, so these rows come from the import alone. "FLAG" found the
    // column flag, and false was stored as integer 0, not null.
    EXPECT_EQ(db.StoredRows("t"), (tdftest::TRows{{"integer:5", "null:NULL", "null:NULL", "null:NULL",
                                                   "null:NULL", "text:'a'", "blob:X'00FF'", "null:NULL"},
                                                  {"integer:6", "null:NULL", "null:NULL", "null:NULL",
                                                   "null:NULL", "null:NULL", "null:NULL", "null:NULL"},
                                                  {"integer:9", "null:NULL", "null:NULL", "null:NULL",
                                                   "integer:0", "null:NULL", "null:NULL", "null:NULL"}}));
}

// Every field type of each engine out to JSON Lines and into an empty copy of the table,
// which then holds what the first holds.
TEST(JsonFile, EveryFieldTypeRoundTripsThroughEachEngine) {
    for (const int engine : {0, 1, 2}) {
        SCOPED_TRACE(engine);
        if (engine == 1) REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        if (engine == 2) REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
        // The two flags choose the engine: neither set is SQLite, the first PostgreSQL, the second
        // MariaDB.
        TTestDb db(engine == 1, engine == 2);
        if (engine == 2) {
            for (const char* name : {"types", "copy"})
                db.Exec(std::string("CREATE TABLE ") + name +
                        " (id INT PRIMARY KEY, s SMALLINT, big BIGINT, flag BOOLEAN, f DOUBLE, "
                        "n DECIMAL(40,10), d DATE, t TIME(3), dt DATETIME(3), txt LONGTEXT, b LONGBLOB)");
            // Values that a careless conversion would change: the lowest 64-bit integer, the
            // double just above 1 (which needs 17 digits), a decimal of 40 digits, a leap day, a
            // CR LF inside text and a blob with all byte values.
            db.Insert(
                "types",
                {engines::Param::MakeInt(1), engines::Param::MakeInt(-5), engines::Param::MakeInt(INT64_MIN),
                 engines::Param::MakeInt(1), engines::Param::MakeFloat(1.0000000000000002),
                 engines::Param::MakeText("123456789012345678901234567890.1234567890"),
                 engines::Param::MakeText("2024-02-29"), engines::Param::MakeText("13:45:30.250"),
                 engines::Param::MakeText("2000-01-01 12:00:00.5"),
                 engines::Param::MakeText("l1\r\nl2 \xc3\xa9"), engines::Param::MakeBlob(EveryByte())});
            db.Exec("INSERT INTO types (id) VALUES (2)");
        } else {
            tdftest::CreateEveryTypeTable(db, "types");
            tdftest::CreateEveryTypeTable(db, "copy");
            // The helper also puts rows into the table it makes, so the copy has to be emptied
            // before the import.
            db.Exec("DELETE FROM copy");
            // The bytes 00 FF 80 are no text in UTF-8, and PostgreSQL writes such a literal
            // differently from SQLite.
            db.Exec(std::string("UPDATE types SET o_blob = ") +
                    (engine == 1 ? "'\\x00ff80'::bytea" : "X'00FF80'") + " WHERE a_auto = 1");
        }
        const std::string path = db.Path("types.jsonl");
        const TTdfExportResult out = Export("types", path);
        EXPECT_EQ(out.Records, 2);
        // The streamed part is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(out.Warnings.empty()) << out.Warnings.front();
        const TTdfImportResult in = Import("copy", path);
        EXPECT_EQ(in.Summary, "2 records appended, 0 lines rejected")
            << (in.Rejected.empty() ? "" : in.Rejected[0]);
        EXPECT_TRUE(in.Warnings.empty()) << in.Warnings.front();
        // Compares what the databases store, not what the fields show, so a value changed on the
        // way out and back again would still be seen.
        EXPECT_EQ(db.StoredRows("copy"), db.StoredRows("types"));
    }
}
