// TField: assignments and their text forms, conversions, and the state they need.
#include <gtest/gtest.h>

#include "DataTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

// Each test gets a fresh SQLite database and the table t, open on a row that is appended but not
// yet posted. Fields take values only in such a state, so a test can assign at once; the test of
// the states cancels this row first.
class FieldTest : public ::testing::Test {
protected:
    void SetUp() override {
        db = std::make_unique<TestDatabase>(Engine::Sqlite);
        db->Exec(
            "CREATE TABLE t (id INTEGER PRIMARY KEY, sm SMALLINT, wd WORD, i INT, big BIGINT, b BOOLEAN, "
            "f REAL, m MONEY, dec DECIMAL(12,2), d {DATE}, tm {TIME}, dt {DATETIME}, s VARCHAR(10), memo "
            "{MEMO}, "
            "bl BLOB, Length_In REAL)");
        t.SetTableName("t");
        // The order matters: Open needs the table's name, and Append needs an open table to put
        // its new row into.
        t.Open();
        t.Append();
    }
    // Declared before t, so that t is destroyed first, while the database it works on still
    // exists.
    std::unique_ptr<TestDatabase> db;
    TTable t;
};

TEST_F(FieldTest, AssignedTextsTakeTheirTypesForm) {
    struct Case {
        const char* field;
        std::string text;
        std::string shown;  // "!" for refused
    };
    // The integer cases stand on both sides of a limit: for SMALLINT 32767 is taken and 32768
    // refused, for WORD 65535 is taken and -1 refused.
    const std::vector<Case> cases = {
        {"sm", "-32768", "-32768"},
        {"sm", "32767", "32767"},
        {"sm", "32768", "!"},
        {"sm", "+12", "12"},
        {"wd", "65535", "65535"},
        {"wd", "-1", "!"},
        {"i", "2147483648", "2147483648"},  // SQLite's integers have 64 bits
        {"i", "9223372036854775808", "!"},
        {"i", "1.5", "!"},
        {"big", "-9223372036854775808", "-9223372036854775808"},
        {"big", "12 ", "!"},
        {"b", "TRUE", "True"},
        {"b", "false", "False"},
        {"b", "1", "True"},
        {"b", "0", "False"},
        {"b", "yes", "!"},
        {"f", "0.10", "0.1"},
        {"f", "1e20", "1E+20"},
        {"f", "36526.5", "36526.5"},
        {"f", "1,5", "!"},
        {"f", "inf", "INF"},  // a float column holds them, and a file too
        {"f", "nan", "NAN"},
        {"m", "12.50", "12.50"},  // money written out keeps its digits
        {"m", "1.5E+1", "15"},
        {"dec", "+123.450", "123.450"},
        {"dec", "12a", "!"},
        {"d", "2020-02-29", "2020-02-29"},
        {"d", "2021-02-29", "!"},
        {"tm", "13:45", "13:45:00"},
        {"tm", "25:00:00", "!"},
        {"dt", "2020-01-05T10:11:12.5", "2020-01-05 10:11:12.500"},
        {"dt", "2020-01-05 23:59:59.9999996", "2020-01-05 23:59:59.999999"},  // cut, never rounded
        {"tm", "10:00:00.00012", "10:00:00.000120"},
        {"dt", "2020-01-05", "2020-01-05 00:00:00"},
        {"s", " a 'quoted' text ", " a 'quoted' text "},
        {"memo", "line\r\nline", "line\r\nline"},
        {"bl", std::string("\0\x01\xff", 3), std::string("\0\x01\xff", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " <- " + c.text);
        TField& f = t.FieldByName(c.field);
        // Several cases share a field, so the value of the case before has to go: without this, sm
        // would still hold 32767 when 32768 is refused, and the IsNull check below would fail.
        f.Clear();
        if (c.shown == "!") {
            try {
                f.SetAsString(c.text);
                // Records the failure without leaving the function, so the remaining cases still
                // run.
                ADD_FAILURE() << "accepted";
            } catch (const EDatabaseError& e) {
                const std::string message = e.what();
                EXPECT_NE(message.find(c.text), std::string::npos) << message;
                EXPECT_NE(message.find(std::string("'") + c.field + "'"), std::string::npos) << message;
            }
            EXPECT_TRUE(f.IsNull());  // a refused value changes nothing
        } else {
            f.SetAsString(c.text);
            EXPECT_FALSE(f.IsNull());
            EXPECT_EQ(f.AsString(), c.shown);
        }
    }
}

TEST_F(FieldTest, RefusedTextNamesFieldAndText) {
    try {
        t.FieldByName("Length_In").SetAsString("abc");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.what(), "'abc' is not a valid value for field 'Length_In' (a number is expected)");
    }
}

TEST_F(FieldTest, EmptyTextSetsNull) {
    const std::vector<std::pair<const char*, const char*>> values = {
        {"s", "x"}, {"i", "1"}, {"f", "1"}, {"d", "2000-01-01"}, {"b", "True"}, {"bl", "1"}};
    for (const auto& [name, value] : values) {
        TField& f = t.FieldByName(name);
        f.SetAsString(value);
        // The value has to be there first, or the null after the empty text would prove nothing.
        EXPECT_FALSE(f.IsNull());
        f.SetAsString("");
        EXPECT_TRUE(f.IsNull()) << name;
        EXPECT_EQ(f.AsString(), "");
        // A null field reads as the zero value of each type instead of throwing.
        EXPECT_EQ(f.AsInteger(), 0);
        EXPECT_EQ(f.AsFloat(), 0.0);
        EXPECT_FALSE(f.AsBoolean());
    }
}

TEST_F(FieldTest, ConversionsBetweenKinds) {
    TField& dt = t.FieldByName("dt");
    dt.SetAsString("2000-01-01 12:00:00");
    EXPECT_DOUBLE_EQ(dt.AsFloat(), 36526.5);  // the day count since 1899-12-30
    EXPECT_DOUBLE_EQ(dt.AsDateTime(), 36526.5);
    // A quarter of a day is six hours, so the fraction .25 comes back as 06:00:00.
    dt.SetAsDateTime(36526.25);
    EXPECT_EQ(dt.AsString(), "2000-01-01 06:00:00");
    // The fraction .75 would be 18:00, but a date field keeps only the whole days.
    t.FieldByName("d").SetAsDateTime(36526.75);
    EXPECT_EQ(t.FieldByName("d").AsString(), "2000-01-01");

    TField& f = t.FieldByName("f");
    f.SetAsInteger(7);
    EXPECT_EQ(f.AsString(), "7");
    f.SetAsFloat(2.5);
    // Reading a float as an integer rounds, and this half goes up: 2.5 gives 3, where cutting it
    // or rounding to even would give 2.
    EXPECT_EQ(f.AsInteger(), 3);
    EXPECT_TRUE(f.AsBoolean());

    TField& sm = t.FieldByName("sm");
    EXPECT_THROW(sm.SetAsInteger(40000), EDatabaseError);
    EXPECT_THROW(sm.SetAsFloat(1.5), EDatabaseError);  // no silent rounding into an integer
    // A float without a fraction is taken by an integer field; 1.5 above is refused for its
    // fraction.
    sm.SetAsFloat(12);
    EXPECT_EQ(sm.AsString(), "12");

    TField& b = t.FieldByName("b");
    b.SetAsBoolean(true);
    EXPECT_EQ(b.AsString(), "True");
    EXPECT_EQ(b.AsInteger(), 1);
    TField& s = t.FieldByName("s");
    s.SetAsInteger(42);
    EXPECT_EQ(s.AsInteger(), 42);
    s.SetAsBoolean(false);
    EXPECT_EQ(s.AsString(), "False");
    // A text field converts when it is read: "42" gave a number, "abc" is neither a number nor a
    // boolean, so each typed read throws.
    s.SetAsString("abc");
    EXPECT_THROW(s.AsInteger(), EDatabaseError);
    EXPECT_THROW(s.AsFloat(), EDatabaseError);
    EXPECT_THROW(s.AsBoolean(), EDatabaseError);

    TField& big = t.FieldByName("big");
    big.SetAsString("3000000000");
    EXPECT_EQ(big.AsLargeInt(), 3000000000LL);
    EXPECT_THROW(big.AsInteger(), EDatabaseError);  // outside 32 bits
}

TEST_F(FieldTest, ValuesSurviveTheRoundTripThroughTheDatabase) {
    // The value for big, -9007199254740993, is -(2^53 + 1), which no double can hold: a detour
    // through floating point would change its last digit.
    const std::vector<std::pair<const char*, std::string>> values = {
        {"sm", "-5"},
        {"wd", "65535"},
        {"i", "123456"},
        {"big", "-9007199254740993"},
        {"b", "True"},
        {"f", "0.1"},
        {"m", "19.99"},
        {"dec", "12.5"},
        {"d", "1999-12-31"},
        {"tm", "23:59:59.999"},
        {"dt", "2024-02-29 00:00:01"},
        {"s", "O'Neil"},
        {"memo", "a\r\nb"},
        {"bl", std::string("\0z", 2)},
    };
    for (const auto& [name, text] : values) t.FieldByName(name).SetAsString(text);
    // Post, Close and Open make the values come back from the database, not from the row that was
    // just edited.
    t.Post();
    t.Close();
    t.Open();
    for (const auto& [name, text] : values) EXPECT_EQ(t.FieldByName(name).AsString(), text) << name;
    EXPECT_TRUE(t.FieldByName("Length_In").IsNull());
}

TEST_F(FieldTest, AssignmentsNeedInsertOrEditState) {
    // Drops the row appended in SetUp, so t stays open but is in neither insert nor edit state.
    t.Cancel();
    TField& f = t.FieldByName("s");
    EXPECT_THROW(f.SetAsString("x"), EDatabaseError);
    EXPECT_THROW(f.SetAsInteger(1), EDatabaseError);
    EXPECT_THROW(f.Clear(), EDatabaseError);
    EXPECT_FALSE(t.Modified());
    EXPECT_THROW(t.FieldByName("nope"), EDatabaseError);
    EXPECT_EQ(t.FindField("S"), &f);  // names compare without regard to case
}

}  // namespace
