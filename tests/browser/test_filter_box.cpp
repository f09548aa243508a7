// A filter box's own operator in the main window, on each engine: chosen in the box's
// menu beside the row's, shown in front of its value, followed by the filter in words and
// by the rows (compared with the engine's own query), set by the row's buttons, and kept
// with each value in the box's history.
#include <QLabel>
#include <QRegularExpression>
#include <map>

#include "EngineRows.h"
#include "FilterBar.h"
#include "FilterTestEnv.h"

using namespace wintest;
using testenv::Engine;

namespace {

class FilterBoxTest : public FilterWindowTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override {
        FilterWindowTest::SetUp();
        std::string alias = "Driver=SQLITE\nPath=shop.sqlite\n";
        if (GetParam() == Engine::Sqlite) {
            db_ = engines::OpenSqlite(dir.File("shop.sqlite"), true);
        } else {
            const bool mariadb = GetParam() == Engine::Mariadb;
            if (mariadb) REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
            if (!mariadb) REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
            pg_ = std::make_unique<PgDatabase>(mariadb);
            alias = pg_->AliasLines();
        }
        Db().Execute(
            "CREATE TABLE orders (id integer PRIMARY KEY, customer integer, total integer, name varchar(20), "
            "note varchar(5))",
            {});
        // Letter case and accents apart; an empty note is a value, not a null.
        Db().Execute(
            "INSERT INTO orders VALUES (1, 42, 700, 'García', NULL), (2, 42, 300, 'GARCÍA', 'x'), "
            "(3, 7, 900, 'garcia', 'y'), (4, 42, 500, 'Chávez', NULL), (5, 8, 50, 'chapman', 'z'), "
            "(6, 42, 1200, 'Ochoa', '')",
            {});
        Db().Execute("CREATE TABLE other (id integer PRIMARY KEY)", {});
        WriteFile(dir.File("aliases.ini"), "[Shop]\n" + alias);
        // A value stored by a version that kept no operators; text columns wide enough for
        // the operators in words.
        WriteFile(IniFileName, "[orders.total]\nCount=1\nH1=300\n[orders.Grid]\nCol4=170\nCol5=170\n");
    }
    void TearDown() override {
        FilterWindowTest::TearDown();
        db_.reset();
        pg_.reset();
    }
    engines::Connection& Db() { return pg_ ? pg_->Conn() : *db_; }

    // The ids the engine's own query gives; "{col LIKE 'p'}" is a LIKE ignoring letter
    // case, p in small letters, written as the engine folds letters beyond ASCII.
    std::string EngineIds(const std::string& where) {
        static const QRegularExpression folded(R"(\{(\w+) LIKE ('[^']*')\})");
        const char* form = GetParam() == Engine::Sqlite     ? "rowferry_lower(\\1) LIKE \\2"
                           : GetParam() == Engine::Postgres ? "lower(\\1 COLLATE \"und-x-icu\") LIKE \\2"
                                                            : "LOWER(\\1) LIKE \\2 COLLATE utf8mb4_bin";
        const QString sql = QString::fromStdString(where).replace(folded, form);
        std::string ids;
        for (const auto& row :
             enginerows::ReadAll(Db(), "SELECT id FROM orders WHERE " + sql.toStdString() + " ORDER BY id"))
            ids += (ids.empty() ? "" : " ") + row[0].value_or("-");
        return ids;
    }
    // The operators the boxes show in front of their values, in column order.
    QString Shown() {
        QStringList shown;
        for (int c = 0; c < Grid()->ColumnCount(); ++c) {
            QComboBox* box = BoxUnder(c);
            auto* sign = box ? box->findChild<QLabel*>("lblBoxOperator") : nullptr;
            if (sign && sign->isVisible()) shown << box->accessibleName() + " " + sign->text();
        }
        return shown.join(", ");
    }
    // Runs one step of a case: "row:EQ" clicks the row's button, "field:Op" chooses the
    // operator in the box's menu, "field=value" commits a value, "field~value" only types
    // it, "pick:field:k" picks list entry k ("last"), "set:field:Op:value" sets a condition
    // as a cell's menu does, "table" leaves the table and opens it again.
    void Step(const QString& step) {
        const QStringList parts = step.split(':');
        if (step.contains('=') && !step.startsWith("set:")) {
            const int at = step.indexOf('=');
            return Commit(BoxOf(step.left(at)), step.mid(at + 1));
        }
        if (step.contains('~')) {
            const int at = step.indexOf('~');
            return Type(BoxOf(step.left(at)), step.mid(at + 1));
        }
        if (step == "table") {
            Choose({"Table", "other"});
            return Choose({"Table", "orders"});
        }
        if (parts[0] == "row") return Click(("btn" + parts[1]).toLatin1().constData());
        if (parts[0] == "pick") {
            QComboBox* box = BoxOf(parts[1]);
            return Pick(box, parts[2] == "last" ? box->count() - 1 : parts[2].toInt());
        }
        if (parts[0] == "set") {
            const std::map<QString, TFilterOperator> ops{{"Starts", TFilterOperator::Starts},
                                                         {"IsNull", TFilterOperator::IsNull}};
            return Window().findChild<TFilterBar*>()->SetCondition(parts[1].toStdString(), ops.at(parts[2]),
                                                                   parts.value(3).toStdString());
        }
        ChooseInBoxMenu(BoxOf(parts[0]), ("mniBox" + parts[1]).toLatin1().constData());
    }

    std::unique_ptr<engines::Connection> db_;
    std::unique_ptr<PgDatabase> pg_;
};

// Each case starts from Reset, with the row's operator the previous case left.
TEST_P(FilterBoxTest, EachBoxComparesByItsOwnOperator) {
    const struct {
        const char* steps;
        const char* words;  // after "Filtered: "
        const char* shown;
        const char* where;  // the engine's own query
        const char* ids;
    } cases[] = {
        // An operator of one box beside the row's.
        {"row:EQ customer=42 total:GE total=500", "customer is 42 and total is at least 500",
         "customer =, total \u2265", "customer = 42 AND total >= 500", "1 4 6"},
        // The row sets every box's.
        {"row:EQ customer=42 total:GE total=500 row:LT", "customer is below 42 and total is below 500",
         "customer <, total <", "customer < 42 AND total < 500", "5"},
        {"row:EQ customer=42 total:GE total=500 row:EQ", "customer is 42 and total is 500",
         "customer =, total =", "customer = 42 AND total = 500", "4"},
        // A text typed and then given its operator; letter case and accents.
        {"name~garcía name:Contains", "name contains \"garcía\"", "name contains", "{name LIKE '%garcía%'}",
         "1 2"},
        {"name:Contains name=GARC", "name contains \"GARC\"", "name contains", "{name LIKE '%garc%'}",
         "1 2 3"},
        {"name:Starts name=CH", "name starts with \"CH\"", "name starts with", "{name LIKE 'ch%'}", "4 5"},
        {"set:name:Starts:gar", "name starts with \"gar\"", "name starts with", "{name LIKE 'gar%'}",
         "1 2 3"},
        // Null tests take no value; a value typed over one is compared by the row's.
        {"note:IsNull", "note is empty", "note is empty", "note IS NULL", "1 4"},
        {"row:EQ note:NotNull customer=42", "customer is 42 and note is not empty",
         "customer =, note is not empty", "customer = 42 AND note IS NOT NULL", "2 6"},
        {"note:IsNull note=x", "note is \"x\"", "note =", "note = 'x'", "2"},
        {"note:IsNull note= note:Starts", "", "note starts with", "1 = 1", "1 2 3 4 5 6"},
        // A value picked from the history is compared as it was, also after the table
        // was left; one stored without an operator by the box's.
        {"total:GT total=800 table pick:total:1", "total is above 800", "total >", "total > 800", "3 6"},
        {"row:LE pick:total:last", "total is at most 300", "total \u2264", "total <= 300", "2 5"},
    };
    OpenTable("Shop", "orders");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.steps);
        Click("btnFReset");
        for (const QString& step : QString(c.steps).split(' ')) Step(step);
        EXPECT_EQ(Words(), *c.words ? QString("Filtered: ") + c.words : "");
        EXPECT_EQ(Shown(), QString::fromUtf8(c.shown));
        EXPECT_EQ(Rows(0).toStdString(), c.ids);
        EXPECT_EQ(EngineIds(c.where), c.ids);
    }
    // An operator the field cannot take is refused, and the box keeps the condition in
    // force.
    Click("btnFReset");
    Step("total=500");
    const QString error = ErrorOf([&] { Step("total:Contains"); });
    EXPECT_TRUE(error.contains("contains compares text only")) << error.toStdString();
    EXPECT_EQ(Words(), "Filtered: total is at most 500");
    EXPECT_EQ(Shown(), QString::fromUtf8("total \u2264"));
    EXPECT_EQ(Rows(0), "2 4 5");

    // Each value is stored with its operator; the one stored without has the operator it
    // was compared by since, where it stood.
    Choose({"Table", "other"});
    const TIniFile settings(IniFileName);
    EXPECT_EQ(settings.ReadString("orders.total", "H1", ""), "500");
    EXPECT_EQ(settings.ReadString("orders.total", "O1", ""), "<=");
    EXPECT_EQ(settings.ReadString("orders.total", "H2", ""), "800");
    EXPECT_EQ(settings.ReadString("orders.total", "O2", ""), ">");
    const int last = settings.ReadInteger("orders.total", "Count", 0);
    EXPECT_EQ(settings.ReadString("orders.total", "H" + std::to_string(last), ""), "300");
    EXPECT_EQ(settings.ReadString("orders.total", "O" + std::to_string(last), ""), "<=");
    EXPECT_EQ(settings.ReadString("orders.name", "O1", ""), "STARTS");
}

INSTANTIATE_TEST_SUITE_P(Engines, FilterBoxTest,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

}  // namespace
