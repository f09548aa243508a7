// Reading filter expressions into conditions and compiling conditions for an engine:
// the grammar and its errors on a table described by hand, the values' conversion and
// the compiled SQL on a SQLite file and on the PostgreSQL and MariaDB test servers. What
// the compiled filter selects, and through which index, is tested with the view queries.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DataTestEnv.h"
#include "DbError.h"
#include "FilterCompiler.h"

using engines::ColumnInfo;
using engines::Param;
using engines::TableInfo;
using testenv::Engine;
using Op = TFilterOperator;

namespace {

// A table described by hand, so the parser tests need no database. Its names are chosen to be hard
// to tell apart: "a" and "A" differ only in letter case, "Common Name" holds a blank, and "x<y"
// holds an operator.
TableInfo Fish() {
    TableInfo t;
    t.Name = "fish";
    for (const char* name : {"Name", "qty", "Common Name", "a", "A", "x<y"}) {
        ColumnInfo c;
        c.Name = name;
        c.Type = ftString;
        t.Columns.push_back(c);
    }
    return t;
}

// Runs f and gives back the text of the EDatabaseError it throws. When nothing is thrown the
// result is "no error", which equals none of the expected messages, so a refusal that did not
// happen shows up as a plain mismatch. Exceptions of other types pass through.
std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const EDatabaseError& e) {
        return e.what();
    }
    return "no error";
}

// Each case pairs an expression with the conditions it has to give, in the order of its terms. An
// expression of blanks gives an empty list, not an error. Values stay text at this stage: 500 and
// '500' both become the string "500", and only compiling against the column's type judges them.
TEST(FilterParser, ReadsEachTermIntoACondition) {
    const TableInfo t = Fish();
    const struct {
        const char* expression;
        TFilterConditions conditions;
    } cases[] = {
        {"", {}},
        {"  \t ", {}},
        {"(Name = 'Shark')", {{"Name", Op::EQ, "Shark"}}},
        // names as the table spells them; an exact match before one of another letter case
        {"(name < 'S')", {{"Name", Op::LT, "S"}}},
        {"(a <= '1') AND (A >= '2')", {{"a", Op::LE, "1"}, {"A", Op::GE, "2"}}},
        {"(QTY <> '') and (qty > '3') AND(qty = '4')",
         {{"qty", Op::NE, ""}, {"qty", Op::GT, "3"}, {"qty", Op::EQ, "4"}}},
        // quoted names and values; a doubled quote stands for one, blanks inside are kept
        {"(\"common name\" = 'O''Brien')", {{"Common Name", Op::EQ, "O'Brien"}}},
        {"(\"x<y\" = ' a  b ')", {{"x<y", Op::EQ, " a  b "}}},
        {"(x<y = 'v')", {{"x<y", Op::EQ, "v"}}},  // the longer name wins
        // names glued to their operator, blanks and line breaks between the parts
        {"(Name='Sh*')", {{"Name", Op::EQ, "Sh*"}}},
        {"(  Name\r\n<>\t'x'  )  ", {{"Name", Op::NE, "x"}}},
        // a literal is only a value, whatever it holds
        {"(Name = 'x'' OR ''1''=''1')", {{"Name", Op::EQ, "x' OR '1'='1"}}},
        {"(Name = '); DROP TABLE fish; --')", {{"Name", Op::EQ, "); DROP TABLE fish; --"}}},
        // the word operators in any letter case; numbers as they stand
        {"(Name CONTAINS 'garc') AND (Name starts 'ch')",
         {{"Name", Op::Contains, "garc"}, {"Name", Op::Starts, "ch"}}},
        {"(qty IS NULL) AND (a is  not\tnull)", {{"qty", Op::IsNull, ""}, {"a", Op::NotNull, ""}}},
        {"(qty > 500) AND (qty>=-3.5) AND (qty <1E6 )",
         {{"qty", Op::GT, "500"}, {"qty", Op::GE, "-3.5"}, {"qty", Op::LT, "1E6"}}},
        {"(\"Common Name\" = '0637')", {{"Common Name", Op::EQ, "0637"}}},
    };
    for (const auto& c : cases) {
        // Caught inside the loop, so that one expression refused by mistake is reported with its
        // text and the cases after it still run.
        try {
            EXPECT_EQ(ParseFilter(c.expression, t), c.conditions) << c.expression;
        } catch (const EDatabaseError& e) {
            ADD_FAILURE() << c.expression << ": " << e.what();
        }
    }
}

// Positions count characters from 1 and may point just past the end: "(name = 'x'" has 11
// characters, so the missing parenthesis is reported at position 12. An unknown field is reported
// by its name, without a position. An unquoted name that matches no field is read up to the next
// blank, which is why the second case names the field as name"; with the quote and semicolon in
// it.
TEST(FilterParser, RefusesWhatItCannotReadWithItsPosition) {
    const TableInfo t = Fish();
    const std::pair<const char*, const char*> cases[] = {
        {"(nope = 'x')", "Field 'nope' not found"},
        {"(name\"; DROP TABLE fish; -- = 'x')", "Field 'name\";' not found"},
        {"(\"name\"\" OR 1=1 --\" = 'x')", "Field 'name\" OR 1=1 --' not found"},
        {"(\"name = 'x')", "Invalid filter expression at position 2: unterminated field name"},
        {"name = 'x'", "Invalid filter expression at position 1: '(' expected"},
        {"(name = 'x'", "Invalid filter expression at position 12: ')' expected"},
        {"(name = 'x)", "Invalid filter expression at position 9: unterminated quoted value"},
        {"(name == 'x')", "Invalid filter expression at position 7: unknown operator '=='"},
        {"(name LIKE 'x')", "Invalid filter expression at position 7: unknown operator 'LIKE'"},
        {"(name 'x')", "Invalid filter expression at position 7: operator expected"},
        {"(name = x)", "Invalid filter expression at position 9: quoted value or number expected"},
        {"(name = 12abc)", "Invalid filter expression at position 9: quoted value or number expected"},
        {"(name CONTAINS)", "Invalid filter expression at position 15: quoted value or number expected"},
        {"(name IS 'x')", "Invalid filter expression at position 10: NULL expected after IS"},
        {"(name IS NOT)", "Invalid filter expression at position 13: NULL expected after IS NOT"},
        {"(name IS EMPTY)", "Invalid filter expression at position 7: unknown operator 'IS EMPTY'"},
        {"(name IS NULL 'x')", "Invalid filter expression at position 15: ')' expected"},
        {"()", "Invalid filter expression at position 2: field name expected"},
        {"(name = 'x') OR (qty = '1')",
         "Invalid filter expression at position 14: AND or the end of the expression expected"},
        {"(name = 'x') AND", "Invalid filter expression at position 17: '(' expected after AND"},
        {"(name = 'x') AND (qty = '1') )",
         "Invalid filter expression at position 30: AND or the end of the expression expected"},
        {"(name = 'x') ANDY (qty = '1')",
         "Invalid filter expression at position 14: AND or the end of the expression expected"},
    };
    // The lambda captures expression by an init-capture, since C++17 does not let a lambda capture
    // a structured binding by name.
    for (const auto& [expression, message] : cases)
        EXPECT_EQ(Message([&, &expression = expression] { ParseFilter(expression, t); }), message)
            << expression;
}

// FilterExpression and ParseFilter have to be inverses: whatever conditions are written out must
// be read back unchanged. That needs quoting on the way out and unquoting on the way in to agree,
// for names as well as for values.
TEST(FilterParser, AnExpressionOfConditionsReadsBackToThem) {
    const TableInfo t = Fish();
    // The form the status bar shows for plain names.
    EXPECT_EQ(FilterExpression({{"Name", Op::EQ, "O'Brien"}, {"qty", Op::GE, "3"}}),
              "(Name = 'O''Brien') AND (qty >= '3')");
    // No conditions give an empty text, which the parser reads back as no conditions.
    EXPECT_EQ(FilterExpression({}), "");
    // A name is quoted only where it has to be: a stays bare, Common Name gets quotes for its
    // blank. IS NULL is written without a value.
    EXPECT_EQ(FilterExpression({{"a", Op::IsNull, ""}, {"Common Name", Op::Contains, "x"}}),
              "(a IS NULL) AND (\"Common Name\" CONTAINS 'x')");
    // The wording for people cannot be read back; it puts values in double quotes when they are
    // text and leaves a number such as 59 bare.
    EXPECT_EQ(FilterInWords({{"Name", Op::GE, "Shark"},
                             {"qty", Op::LT, "59"},
                             {"a", Op::NotNull, ""},
                             {"A", Op::Starts, "ch"}}),
              "Name is at least \"Shark\" and qty is below 59 and a is not empty and A starts with \"ch\"");
    // Values that look like syntax: quotes of both kinds, an empty text, a line break followed by
    // a closing parenthesis and AND, and the characters % _ ! that matter only in a LIKE pattern.
    const TFilterConditions conditions[] = {
        {{"Common Name", Op::LT, "it's"}},
        {{"x<y", Op::GT, "\"q\""}, {"a", Op::LE, ""}, {"A", Op::NE, "a*"}},
        {{"Name", Op::EQ, "line\nbreak) AND (qty = '1'"}},
        {{"Name", Op::Starts, "it's"}, {"qty", Op::NotNull, ""}, {"a", Op::Contains, "%_!"}},
    };
    for (const TFilterConditions& c : conditions) {
        const std::string expression = FilterExpression(c);
        try {
            EXPECT_EQ(ParseFilter(expression, t), c) << expression;
        } catch (const EDatabaseError& e) {
            ADD_FAILURE() << expression << ": " << e.what();
        }
    }
    // A name with a quote of its own, quoted.
    TableInfo q = t;
    // The field's name now holds double quotes itself. Written out they must be doubled inside the
    // quoted name, or the name would end at the first of them.
    q.Columns[0].Name = "say \"hi\"";
    const TFilterConditions odd = {{"say \"hi\"", Op::EQ, "1"}};
    EXPECT_EQ(ParseFilter(FilterExpression(odd), q), odd);
}

// On every engine: the table's types come from the engine's own description.
class FilterCompilerDb : public ::testing::TestWithParam<Engine> {
protected:
    // The engine is asked for first, as everything below opens a database on it. The table has one
    // column for each kind of value the compiler checks, and table_ holds the description that the
    // compiler takes the types from.
    void SetUp() override {
        REQUIRE_ENGINE(GetParam());
        db_ = std::make_unique<testenv::TestDatabase>(GetParam());
        db_->Exec(std::string("CREATE TABLE fish (id {ID}, name TEXT, qty INTEGER, small SMALLINT, w ") +
                  (Sqlite() ? "WORD" : "integer") +
                  ", len {REAL}, ok {BOOL}, d {DATE}, t {TIME}, dt {DATETIME}, price DECIMAL(10,2), big "
                  "BIGINT, notes {MEMO}, pic {BLOB})");
        table_ = D().Describe("fish");
    }
    bool Sqlite() const { return GetParam() == Engine::Sqlite; }
    bool Mariadb() const { return GetParam() == Engine::Mariadb; }
    engines::Connection& D() { return db_->Conn(); }

    std::unique_ptr<testenv::TestDatabase> db_;
    TableInfo table_;
};
INSTANTIATE_TEST_SUITE_P(Engines, FilterCompilerDb,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

// A value is checked against its column's type before any statement is sent, and the message names
// the field, the text and the form that was expected. Limits are tried from just outside: 32768
// and -32769 for a SMALLINT, 2^63 for a BIGINT. Memo and blob columns are refused whatever the
// value.
TEST_P(FilterCompilerDb, RefusesAValueNotOfItsFieldsType) {
    std::vector<std::pair<const char*, const char*>> cases = {
        {"(qty = 'abc')", "'abc' is not a valid value for field 'qty' (an integer is expected)"},
        {"(qty = '1.5')", "'1.5' is not a valid value for field 'qty' (an integer is expected)"},
        {"(qty = '')", "'' is not a valid value for field 'qty' (an integer is expected)"},
        {"(qty = '++1')", "'++1' is not a valid value for field 'qty' (an integer is expected)"},
        {"(small = '32768')",
         "'32768' is not a valid value for field 'small' (an integer from -32768 to 32767 is expected)"},
        {"(small = '-32769')",
         "'-32769' is not a valid value for field 'small' (an integer from -32768 to 32767 is expected)"},
        {"(big = '9223372036854775808')",
         "'9223372036854775808' is not a valid value for field 'big' (an integer is expected)"},
        {"(len = '1,5')", "'1,5' is not a valid value for field 'len' (a number is expected)"},
        {"(len = 'nan')", "'nan' is not a valid value for field 'len' (a number is expected)"},
        {"(ok = 'yes')", "'yes' is not a valid value for field 'ok' (True or False is expected)"},
        {"(d = '2020-02-30')",
         "'2020-02-30' is not a valid value for field 'd' (a date YYYY-MM-DD is expected)"},
        {"(d = '15.01.2020')",
         "'15.01.2020' is not a valid value for field 'd' (a date YYYY-MM-DD is expected)"},
        {"(t = '25:00')", "'25:00' is not a valid value for field 't' (a time HH:MM:SS is expected)"},
        {"(dt = '2020-01-15 10:30 x')",
         "'2020-01-15 10:30 x' is not a valid value for field 'dt' (a date and time YYYY-MM-DD HH:MM:SS is "
         "expected)"},
        {"(price = '1e5')", "'1e5' is not a valid value for field 'price' (a decimal number is expected)"},
        {"(pic = 'x')", "Field 'pic' cannot be compared in a filter"},
        {"(notes = 'x')", "Field 'notes' cannot be compared in a filter"},
        // the first term in error is the one reported
        {"(name = 'ok') AND (qty = 'x') AND (len = 'y')",
         "'x' is not a valid value for field 'qty' (an integer is expected)"},
    };
    // Only SQLite has a column type of unsigned 16-bit words.
    if (Sqlite()) {
        // On the other engines w is a plain integer column in this test, where -1 and 65536 are
        // ordinary values.
        cases.push_back({"(w = '-1')",
                         "'-1' is not a valid value for field 'w' (an integer from 0 to 65535 is expected)"});
        cases.push_back(
            {"(w = '65536')",
             "'65536' is not a valid value for field 'w' (an integer from 0 to 65535 is expected)"});
    }
    for (const auto& [expression, message] : cases)
        EXPECT_EQ(Message([&, &expression = expression] { CompileFilter(expression, table_, D()); }), message)
            << expression;
    // Conditions handed over directly are checked the same way.
    EXPECT_EQ(Message([&] { TFilter({{"nope", Op::EQ, "1"}}, table_, D()); }), "Field 'nope' not found");
    // The condition spells the field QTY, but the message says 'qty': the name is matched without
    // regard to letter case and then reported as the table spells it.
    EXPECT_EQ(Message([&] {
                  TFilter({{"QTY", Op::LT, "z"}}, table_, D());
              }),
              "'z' is not a valid value for field 'qty' (an integer is expected)");
}

// Each value travels as a bound parameter of its field's type, placeholders numbered on
// after those a statement already has; the SQL holds none of the values' text.
TEST_P(FilterCompilerDb, ValuesAreBoundAfterTheStatementsOwn) {
    // Only row 1 meets all five terms of the filter below. Row 2 fails on len, ok and d; row 3
    // fails on its name, and its null ok and d could not pass a comparison either.
    D().Execute("INSERT INTO fish (id, name, qty, len, ok, d) VALUES (1, 'Shark', 10, 0.1, " +
                    std::string(Sqlite() ? "1" : "true") + ", '2020-01-15'), (2, 'Shad', 20, 0.3, " +
                    (Sqlite() ? "0" : "false") +
                    ", '2020-01-16'), (3, 'x'' OR ''1''=''1', 30, 0.1, NULL, NULL)",
                {});
    // The blanks and the plus sign in ' +5 ' belong to the value and are accepted for an integer,
    // whereas '++1' is refused in the test above.
    const TFilter f = CompileFilter(
        "(name = 'Sh*') AND (qty > ' +5 ') AND (len = '0.1') AND (ok <> 'False') AND (d <= '2020-01-15')",
        table_, D());
    EXPECT_FALSE(f.Empty());
    EXPECT_EQ(f.Conditions().size(), 5u);
    // Twice from the same compiled filter: nothing is used up.
    for (int pass = 0; pass < 2; ++pass) {
        // Two parameters are already in the list, so the filter's own come after them. Sql appends
        // to this list while it writes the placeholders, and the two have to stay in step: on an
        // engine with numbered placeholders the filter's first one is number 3.
        std::vector<Param> params = {Param::MakeInt(0), Param::MakeInt(100)};
        const std::string sql = "SELECT id FROM fish WHERE id > " + D().Placeholder(1) + " AND id < " +
                                D().Placeholder(2) + " AND " + f.Sql(D(), params) + " ORDER BY id";
        // The prefix is two bounds of a range, on MariaDB one LIKE pattern.
        EXPECT_EQ(params.size(), 2u + (Mariadb() ? 5u : 6u)) << sql;
        // Neither the prefix nor the date may appear in the statement's text; both have to be in
        // params.
        EXPECT_EQ(sql.find("Sh"), std::string::npos) << sql;
        EXPECT_EQ(sql.find("2020"), std::string::npos) << sql;
        auto rs = D().Query(sql, params);
        std::vector<std::int64_t> ids;
        while (rs->Next()) ids.push_back(rs->GetParam(0).i);
        EXPECT_EQ(ids, std::vector<std::int64_t>{1}) << sql;
    }
    // An injection attempt is a value that matches itself only.
    const TFilter evil = CompileFilter("(name = 'x'' OR ''1''=''1')", table_, D());
    std::vector<Param> params;
    // The third row's name is exactly the text x' OR '1'='1. Bound as a parameter it finds that
    // one row; as part of the SQL the word OR would show in the text and the filter would pass
    // every row.
    const std::string sql = "SELECT id FROM fish WHERE " + evil.Sql(D(), params);
    EXPECT_EQ(sql.find("OR"), std::string::npos) << sql;
    auto rs = D().Query(sql, params);
    ASSERT_TRUE(rs->Next());
    EXPECT_EQ(rs->GetParam(0).i, 3);
    EXPECT_FALSE(rs->Next());

    // A filter without conditions gives an empty text and adds no parameters, so a caller has to
    // leave out WHERE itself, as Passing does further down.
    std::vector<Param> none;
    EXPECT_TRUE(TFilter().Empty());
    EXPECT_EQ(TFilter().Sql(D(), none), "");
    EXPECT_TRUE(CompileFilter("  ", table_, D()).Empty());
    EXPECT_TRUE(none.empty());
}

// On the three engines, one table of cases: what each condition lets through, on columns
// of every kind a filter box has, named as people name them.
class FilterConditionsDb : public ::testing::TestWithParam<Engine> {
protected:
    void SetUp() override {
        REQUIRE_ENGINE(GetParam());
        db_ = std::make_unique<testenv::TestDatabase>(GetParam());
        // The name holds a blank, so it needs the engine's own quoting both in CREATE TABLE and in
        // the INSERT.
        const std::string phone = D().QuoteIdent("Phone Number");
        db_->Exec(
            "CREATE TABLE people (id {ID}, name TEXT, note TEXT, big BIGINT, price DECIMAL(10,2), tag "
            "{GUID}, " +
            phone + " TEXT)");
        // The rows are laid out for the cases below: row 3 has an empty note where rows 1 and 5
        // have a null one, row 4 holds the wildcards % and _ and the character !, and 9000000000
        // does not fit 32 bits.
        D().Execute(
            "INSERT INTO people (id, name, note, big, price, tag, " + phone +
                ") VALUES "
                "(1, 'García', NULL, 9000000000, 12.50, '6f9619ff-8b86-d011-b42d-00c04fc964ff', '0637'), "
                "(2, 'GARCÍA LÓPEZ', 'x', 5, 7.25, '00000000-0000-0000-0000-000000000001', '0612'), "
                "(3, 'Chávez', '', -1, 0, NULL, NULL), "
                "(4, '50% off_now!', 'x'' OR ''1''=''1', NULL, NULL, NULL, NULL), "
                "(5, 'école', NULL, NULL, NULL, NULL, NULL)",
            {});
        table_ = D().Describe("people");
    }
    engines::Connection& D() { return db_->Conn(); }
    // The ids of the rows that pass, in order, as "1,3".
    std::string Passing(const std::string& expression) {
        // Sql fills params while it builds the condition, so it has to be finished before Query is
        // called. An expression without conditions leaves out WHERE and lets every row through.
        std::vector<Param> params;
        const std::string where = CompileFilter(expression, table_, D()).Sql(D(), params);
        auto rs = D().Query(
            "SELECT id FROM people" + (where.empty() ? "" : " WHERE " + where) + " ORDER BY id", params);
        std::string ids;
        while (rs->Next()) ids += (ids.empty() ? "" : ",") + std::to_string(rs->GetParam(0).i);
        return ids;
    }

    std::unique_ptr<testenv::TestDatabase> db_;
    TableInfo table_;
};
INSTANTIATE_TEST_SUITE_P(Engines, FilterConditionsDb,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

// Each case gives the ids that pass, and an empty string stands for no row. A null passes no
// comparison, not even <>: "phone number" <> '0637' gives only row 2, as rows 3 to 5 have no
// number. Decimals compare by value, so '7.250' still includes the 7.25 of row 2.
TEST_P(FilterConditionsDb, EachConditionLetsThroughWhatItSays) {
    const std::pair<const char*, const char*> cases[] = {
        // large integers, exact decimals, GUIDs with or without braces, a name with a blank
        {"(big > '4999999999')", "1"},
        {"(big <= '5')", "2,3"},
        {"(price = '7.25')", "2"},
        {"(price >= '7.250')", "1,2"},
        {"(tag = '6f9619ff-8b86-d011-b42d-00c04fc964ff')", "1"},
        {"(tag = '{00000000-0000-0000-0000-000000000001}')", "2"},
        {"(\"Phone Number\" = '0637')", "1"},
        {"(\"phone number\" <> '0637')", "2"},
        {"(big > 500)", "1"},
        {"(price >= 7.25)", "1,2"},
        // contains and starts with: letter case ignored, accents not
        {"(name CONTAINS 'garcía')", "1,2"},
        {"(name CONTAINS 'GARCÍA')", "1,2"},
        {"(name CONTAINS 'garcia')", ""},
        {"(name CONTAINS 'ópez')", "2"},
        {"(name STARTS 'ch')", "3"},
        {"(name STARTS 'CHÁ')", "3"},
        {"(name STARTS 'ávez')", ""},
        {"(name CONTAINS 'ÉCOLE')", "5"},
        {"(name STARTS 'Éc')", "5"},
        {"(name CONTAINS '')", "1,2,3,4,5"},
        // the value's wildcards and the escape character match themselves
        {"(name CONTAINS '%')", "4"},
        {"(name CONTAINS '0% o')", "4"},
        {"(name CONTAINS 'o_f')", ""},
        {"(name CONTAINS 'f_n')", "4"},
        {"(name CONTAINS '!')", "4"},
        {"(name CONTAINS '%%')", ""},
        {"(name STARTS '_')", ""},
        // empty is null, not an empty text
        {"(note IS NULL)", "1,5"},
        {"(note IS NOT NULL)", "2,3,4"},
        {"(note = '')", "3"},
        {"(tag IS NULL)", "3,4,5"},
        {"(big is not null) AND (name CONTAINS 'c')", "1,2,3"},
        // a value is only ever a value
        {"(note CONTAINS 'x'' OR ''1''=''1')", "4"},
        {"(note CONTAINS ''' OR 1=1 --')", ""},
        {"(name STARTS '%'' OR name IS NOT NULL OR ''')", ""},
    };
    for (const auto& [expression, ids] : cases) {
        // Any standard exception is caught here, so an error from the engine is reported with its
        // expression and the other cases still run.
        try {
            EXPECT_EQ(Passing(expression), ids) << expression;
        } catch (const std::exception& e) {
            ADD_FAILURE() << expression << ": " << e.what();
        }
    }
    // The first GUID is too short; the second has the right length but ends in g, which is no
    // hexadecimal digit.
    for (const char* bad : {"(tag = '6f9619ff')", "(tag = '6f9619ff-8b86-d011-b42d-00c04fc964fg')"})
        EXPECT_NE(Message([&] { Passing(bad); }).find("a GUID"), std::string::npos) << bad;
    // The parser accepts this expression, as it does not look at types; the refusal comes when the
    // condition is compiled for a number column.
    EXPECT_EQ(Message([&] { Passing("(big CONTAINS '5')"); }),
              "Field 'big' is no text: contains compares text only");
}

// The two functions have to be inverses for each operator, since expressions are written with one
// and the word or sign is looked up with the other.
TEST(FilterOperators, EachHasItsTextAndBack) {
    const std::pair<Op, const char*> ops[] = {{Op::LT, "<"},
                                              {Op::LE, "<="},
                                              {Op::EQ, "="},
                                              {Op::NE, "<>"},
                                              {Op::GE, ">="},
                                              {Op::GT, ">"},
                                              {Op::Contains, "CONTAINS"},
                                              {Op::Starts, "STARTS"},
                                              {Op::IsNull, "IS NULL"},
                                              {Op::NotNull, "IS NOT NULL"}};
    for (const auto& [op, text] : ops) {
        EXPECT_EQ(FilterOperatorText(op), text);
        EXPECT_EQ(FilterOperatorOf(text), op);
    }
    // The lookup is exact: " =" with a blank in front is not trimmed, and "=<" is not taken for
    // "<=". An unknown text gives nullopt, not an exception.
    for (const char* text : {"", "==", "!=", "=<", "LIKE", " ="})
        EXPECT_EQ(FilterOperatorOf(text), std::nullopt) << text;
}

}  // namespace
