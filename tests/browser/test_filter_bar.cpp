// The filter bar of the main window: boxes under the filterable columns that follow the
// grid, values committed by keys and by leaving a box, the filter they build with the
// operator row, Reset and Clear, and the histories in the settings file.
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QProxyStyle>
#include <QRadioButton>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>

#include "../OdbcTestConfig.h"
#include "FilterTestEnv.h"

using namespace wintest;

namespace {

class FilterBarTest : public FilterWindowTest {
protected:
    void SetUp() override {
        FilterWindowTest::SetUp();
        Sql(dir.File("sea.sqlite"),
            {"CREATE TABLE fish (\"Species No\" REAL PRIMARY KEY, Category TEXT, Common_Name TEXT, "
             "\"Species Name\" TEXT, \"Length (cm)\" REAL, Length_In REAL, Notes MEMO, Graphic GRAPHIC)",
             "CREATE INDEX f1 ON fish (\"Category\")",
             "INSERT INTO fish VALUES (1, 'Shark', 'Tiger', 'Galeocerdo cuvier', 300, 118, 'a', NULL), "
             "(2, 'Angel', 'Blue', 'Pomacanthus', 25, 10, 'b', NULL), "
             "(3, 'Eel', 'Moray', 'Gymnothorax', 150, 59, 'c', NULL), "
             "(4, 'Shark', 'Mako', 'Isurus', 380, 150, 'd', NULL), "
             "(5, 'Café', 'O''Brien', 'Ambiguus', 50, 20, 'e', NULL), "
             "(6, 'Sheepshead', 'Porgy', 'Archosargus', 76, 30, 'f', NULL)",
             "CREATE TABLE pictures (Notes MEMO, Picture GRAPHIC)",
             "CREATE TABLE orders (id INTEGER PRIMARY KEY, big BIGINT, price DECIMAL(10,2), tag GUID TEXT, "
             "\"Phone Number\" TEXT, \"a'b\" TEXT)",
             "INSERT INTO orders VALUES (1, 9000000000, '12.50', '6f9619ff-8b86-d011-b42d-00c04fc964ff', "
             "'0637', 'x'), (2, 5, '7.25', '00000000-0000-0000-0000-000000000001', '0612', 'y')",
             "INSERT INTO pictures VALUES ('n', NULL)"});
        WriteFile(dir.File("aliases.ini"), "[Sea]\nDriver=SQLITE\nPath=sea.sqlite\n");
    }

    // Whether the grid's current cell shows wholly inside its viewport.
    bool CurrentCellInView() {
        const QRect cell = Grid()->visualRect(Grid()->currentIndex());
        return cell.isValid() && Grid()->viewport()->rect().contains(cell);
    }
    // Which data columns have a box right above them and exactly as wide, as "-++--";
    // every box shown must be one of them, and its column must start inside the grid.
    QString BoxedColumns() {
        QString s;
        int shown = 0;
        const int gridLeft = Grid()->viewport()->mapTo(&Window(), QPoint()).x();
        for (int i = 0; i < Grid()->ColumnCount(); ++i) {
            QComboBox* box = BoxUnder(i);
            const bool aligned =
                box && box->width() == ColumnRect(i).width() && ColumnRect(i).left() >= gridLeft;
            s += aligned ? '+' : '-';
            shown += box ? 1 : 0;
        }
        int visible = 0;
        for (QComboBox* box : Boxes()) visible += box->isVisible() ? 1 : 0;
        EXPECT_EQ(visible, shown) << "boxes shown that sit above no column";
        return s;
    }
    // What BoxedColumns must give for the columns as the grid shows them now: a box over
    // each filterable column whose left edge is in sight.
    QString BoxesInSight() {
        const QString filterable = "++++++--";
        const int gridLeft = Grid()->viewport()->mapTo(&Window(), QPoint()).x();
        QString s;
        for (int i = 0; i < filterable.size(); ++i)
            s += filterable[i] == '+' && ColumnRect(i).left() >= gridLeft ? '+' : '-';
        return s;
    }
};

// The machine's ODBC data sources are offered beside the aliases, and the same table
// reached through either Debian driver shows its rows and takes a filter.
TEST_F(FilterBarTest, AnOdbcDataSourceIsOfferedBrowsedAndFiltered) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
    odbctest::OdbcConfig config;
    const std::string lite = odbctest::OdbcConfig::UniqueName("SeaFile"),
                      server = odbctest::OdbcConfig::UniqueName("SeaServer");
    config.AddSystemSource(lite, odbctest::SqliteDriver, "Database=" + dir.File("sea.sqlite") + "\n");
    PgDatabase pg;
    pg.Conn().Execute(
        "CREATE TABLE fish (\"Species No\" double precision PRIMARY KEY, \"Category\" text, "
        "\"Common_Name\" text, \"Species Name\" text, \"Length (cm)\" double precision)",
        {});
    pg.Conn().Execute("CREATE INDEX f1 ON fish (\"Category\")", {});
    pg.Conn().Execute(
        "INSERT INTO fish VALUES (1, 'Shark', 'Tiger', 'Galeocerdo cuvier', 300), "
        "(2, 'Angel', 'Blue', 'Pomacanthus', 25), (3, 'Eel', 'Moray', 'Gymnothorax', 150), "
        "(4, 'Shark', 'Mako', 'Isurus', 380), (5, 'Café', 'O''Brien', 'Ambiguus', 50), "
        "(6, 'Sheepshead', 'Porgy', 'Archosargus', 76)",
        {});
    config.AddUserSource(server, odbctest::PgDriver, odbctest::PgSourceKeys(pg.Name()));

    Choose({"Aliases", "Find DB Aliases"});
    QStringList offered;
    for (QAction* a : Item({"Aliases", "Select Alias"})->menu()->actions())
        offered << windriver::Plain(a->text());
    EXPECT_EQ(offered, (QStringList{"Aliases", "", "Sea", "DEMO", QString::fromStdString(server),
                                    QString::fromStdString(lite)}));
    for (const std::string& source : {lite, server}) {
        SCOPED_TRACE(source);
        OpenTable(QString::fromStdString(source), "fish");
        EXPECT_EQ(Window().windowTitle(), QString::fromStdString("Rowferry  " + source + ".fish"));
        EXPECT_EQ(Rows(2), "Tiger Blue Moray Mako O'Brien Porgy");
        Click("btnEQ");
        Commit(BoxUnder(1), "Shark");
        EXPECT_EQ(Filter(), "Filtered: (Category = 'Shark')");
        EXPECT_EQ(Rows(2), "Tiger Mako");
        Click("btnGE");
        EXPECT_EQ(Rows(2), "Tiger Mako Porgy");  // text compares byte by byte
        // A box's own operator, in the driver's engine.
        Click("btnFReset");
        Type(BoxUnder(2), "O");
        ChooseInBoxMenu(BoxUnder(2), "mniBoxContains");
        EXPECT_EQ(Filter(), "Filtered: (Common_Name CONTAINS 'O')");
        EXPECT_EQ(Rows(2), "Moray Mako O'Brien Porgy");
        Click("btnFReset");
        EXPECT_EQ(Rows(2), "Tiger Blue Moray Mako O'Brien Porgy");
    }
}

TEST_F(FilterBarTest, BoxesSitUnderTheFilterableColumnsAndFollowThem) {
    // Columns of the classic width in a window narrow enough that they need scrolling.
    WriteFile(IniFileName,
              "[fish.Grid]\nCol1=99\nCol2=99\nCol3=99\nCol4=99\nCol5=99\nCol6=99\nCol7=99\nCol8=99\n");
    Window().resize(500, Window().height());
    OpenTable("Sea", "fish");
    // Text and number columns get a box, also those with blanks in their names.
    EXPECT_EQ(Boxes().size(), 6);
    EXPECT_EQ(BoxedColumns(), "++++++--");
    for (QComboBox* box : Boxes()) {
        EXPECT_EQ(Items(box), "<all>");
        EXPECT_EQ(box->currentText(), "<all>");
        EXPECT_TRUE(box->isEditable());
    }
    EXPECT_TRUE(Find<QToolButton>("btnFReset")->isEnabled());
    EXPECT_TRUE(Find<QToolButton>("btnFClear")->isEnabled());

    // Widening a column widens its box and moves those right of it.
    const int left = BoxUnder(5)->x();
    const int width = BoxUnder(2)->width();
    DragColumnBorder(3, 40);
    EXPECT_EQ(BoxedColumns(), "++++++--");
    EXPECT_EQ(BoxUnder(2)->width(), width + 40);
    EXPECT_EQ(BoxUnder(5)->x(), left + 40);

    // Wherever the current cell's moves take the grid, the boxes follow.
    ASSERT_EQ(Cell(0, 0), "1");
    QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, CellCenter(0, 0));
    for (int i = 0; i < 7; ++i) QTest::keyClick(Grid(), Qt::Key_Right);
    EXPECT_EQ(Grid()->currentIndex().column(), 7);
    EXPECT_TRUE(CurrentCellInView());
    EXPECT_GT(Grid()->LeftCol(), 1);
    EXPECT_EQ(BoxedColumns(), BoxesInSight());
    for (int i = 0; i < 7; ++i) QTest::keyClick(Grid(), Qt::Key_Left);
    EXPECT_EQ(Grid()->currentIndex().column(), 0);
    EXPECT_TRUE(CurrentCellInView());
    EXPECT_EQ(BoxedColumns(), BoxesInSight());

    // Scrolled right with the scroll bar's arrow: boxes of columns out of sight on the
    // left hide.
    QScrollBar* bar = Grid()->horizontalScrollBar();
    const QPoint rightArrow(bar->width() - 4, bar->height() / 2);
    while (bar->value() < bar->maximum()) QTest::mouseClick(bar, Qt::LeftButton, {}, rightArrow);
    ASSERT_GT(Grid()->LeftCol(), 2);
    EXPECT_EQ(BoxedColumns(), BoxesInSight());
    EXPECT_EQ(BoxedColumns().left(2), "--");
    EXPECT_FALSE(Boxes()[0]->isVisible());
    // And back.
    while (bar->value() > 0) QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(4, bar->height() / 2));
    EXPECT_EQ(BoxedColumns(), "++++++--");

    // A wider window shows every column; at the end of the scroll range a narrower one
    // shows the first visible column only in part, and its box goes.
    Window().resize(1100, Window().height());
    ASSERT_TRUE(windriver::WaitFor([this] { return BoxedColumns() == "++++++--"; }))
        << BoxedColumns().toStdString();
    Window().resize(520, Window().height());
    bar->setValue(bar->maximum());
    ASSERT_TRUE(windriver::WaitFor([this] { return BoxedColumns().startsWith("---"); }))
        << BoxedColumns().toStdString();
    Window().resize(700, Window().height());
    ASSERT_TRUE(windriver::WaitFor([this] { return BoxedColumns().endsWith("+--"); }))
        << BoxedColumns().toStdString();
    EXPECT_FALSE(Boxes()[0]->isVisible());

    // No filterable column: no box, and nothing to reset or clear.
    Choose({"Table", "pictures"});
    EXPECT_TRUE(Boxes().isEmpty());
    EXPECT_FALSE(Find<QToolButton>("btnFReset")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>("btnFClear")->isEnabled());
}

// Every column that compares with a typed value has a box, whatever its name holds; the
// expression quotes the names that are no plain word.
// Fusion with the drop-down boxes of desktop styles that draw them taller than the
// designed bar (about 34 pixels against Fusion's 22).
class TallBoxStyle : public QProxyStyle {
public:
    TallBoxStyle() : QProxyStyle("Fusion") {}
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override {
        QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
        if (type == CT_ComboBox) s.rheight() += 12;
        return s;
    }
};

// Under a style's own metrics "<all>" shows whole in every box: the bar grows to hold
// boxes taller than designed, and keeps its designed height where they fit.
TEST_F(FilterBarTest, EveryBoxShowsAllWholeUnderTheStylesMetrics) {
    const QString before = QApplication::style()->name();
    for (const bool tall : {false, true}) {
        if (tall)
            QApplication::setStyle(new TallBoxStyle);
        else
            QApplication::setStyle("Fusion");
        OpenTable("Sea", "fish");
        ASSERT_EQ(Boxes().size(), 6);
        EXPECT_EQ(Bar()->height(),
                  tall ? Boxes()[0]->height() + 2 * Find<QFrame>("pnlFilters")->frameWidth() : 24);
        for (QComboBox* box : Boxes()) {
            const std::string name = box->accessibleName().toStdString();
            EXPECT_EQ(box->currentText(), "<all>");
            // Wholly inside the bar's frame, so that nothing of it is cut off.
            EXPECT_TRUE(Find<QFrame>("pnlFilters")->contentsRect().contains(box->geometry())) << name;
            const QRect text = box->lineEdit()->geometry();
            EXPECT_TRUE(box->rect().contains(text)) << name;
            const QFontMetrics metrics(box->lineEdit()->font());
            EXPECT_GE(text.height(), metrics.height()) << name;
            EXPECT_GE(text.width(), metrics.horizontalAdvance("<all>")) << name;
        }
        window.reset();  // the next style's window is made anew
    }
    QApplication::setStyle(before);
}

TEST_F(FilterBarTest, LargeDecimalGuidAndOddlyNamedColumnsHaveBoxes) {
    OpenTable("Sea", "orders");
    EXPECT_EQ(BoxedColumns(), "++++++");
    Click("btnEQ");
    const struct {
        int column;
        const char* value;
        const char* filter;
        const char* rows;
    } cases[] = {
        {1, "9000000000", "(big = '9000000000')", "1"},
        {2, "7.25", "(price = '7.25')", "2"},
        {3, "{6f9619ff-8b86-d011-b42d-00c04fc964ff}", "(tag = '{6f9619ff-8b86-d011-b42d-00c04fc964ff}')",
         "1"},
        {4, "0612", "(\"Phone Number\" = '0612')", "2"},
        {5, "x", "(\"a'b\" = 'x')", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Click("btnFReset");
        Commit(BoxUnder(c.column), c.value);
        EXPECT_EQ(Filter(), QString("Filtered: ") + c.filter);
        EXPECT_EQ(Rows(0), c.rows);
    }
    EXPECT_TRUE(ErrorOf([this] { Commit(BoxUnder(3), "6f9619ff"); }).contains("a GUID"));
}

TEST_F(FilterBarTest, TypedValuesAreCommittedByEachKeyAndByLeavingTheBox) {
    OpenTable("Sea", "fish");
    Choose({"Filters", "EQ   ="});
    QComboBox* category = BoxUnder(1);
    // A click into a box selects what it shows, so that typing replaces "<all>".
    Activate();
    QTest::mouseClick(category->lineEdit(), Qt::LeftButton);
    EXPECT_TRUE(windriver::WaitFor([category] { return category->lineEdit()->selectedText() == "<all>"; }));
    const struct {
        const char* how;
        QString value;
        QString rows;  // of Species No
    } cases[] = {{"Enter", "Shark", "1 4"},
                 {"Tab", "Eel", "3"},
                 {"Up", "Angel", "2"},
                 {"Down", "Café", "5"},
                 {"a click in the grid", "Sheepshead", "6"}};
    QStringList history{"<all>"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        Type(category, c.value);
        const QString how = c.how;
        if (how == "Enter") Key(Qt::Key_Return);
        if (how == "Tab") Key(Qt::Key_Tab);
        if (how == "Up") Key(Qt::Key_Up);
        if (how == "Down") Key(Qt::Key_Down);
        if (how.startsWith("a click"))
            QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, CellCenter(0, 3));
        // Right after "<all>", selected, and the filter rebuilt with it.
        history.insert(1, c.value);
        ASSERT_TRUE(windriver::WaitFor([&] { return Items(category) == history.join('|'); }))
            << Items(category).toStdString();
        EXPECT_EQ(category->currentIndex(), 1);
        EXPECT_EQ(category->currentText(), c.value);
        EXPECT_EQ(Filter(), "Filtered: (Category = '" + c.value + "')");
        EXPECT_EQ(Rows(0), c.rows);
        EXPECT_EQ(Status(), "Record 1 of " + QString::number(c.rows.count(' ') + 1));
    }
    EXPECT_NE(QApplication::focusWidget(), category);
    // Home and End move through the text being typed; the current record stays.
    Type(category, "Eel");
    Key(Qt::Key_Home);
    EXPECT_EQ(category->lineEdit()->cursorPosition(), 0);
    Key(Qt::Key_End);
    EXPECT_EQ(category->lineEdit()->cursorPosition(), 3);
    EXPECT_EQ(Status(), "Record 1 of 1");
}

TEST_F(FilterBarTest, CommittingTrimsTheValueAndChoosesWhatTheListHolds) {
    OpenTable("Sea", "fish");
    Choose({"Filters", "EQ   ="});
    QComboBox* category = BoxUnder(1);

    // Blanks go, the letters beyond ASCII stay whole.
    Commit(category, "  Café ");
    EXPECT_EQ(Items(category), "<all>|Café");
    EXPECT_EQ(Filter(), "Filtered: (Category = 'Café')");
    EXPECT_EQ(Rows(2), "O'Brien");

    Commit(category, "Shark");
    ASSERT_EQ(Items(category), "<all>|Shark|Café");
    // A value the list holds is chosen where it stands and applied ("<all>": no term);
    // the value in force, or blanks alone, change nothing.
    const struct {
        const char* typed;
        const char* shown;
        const char* filter;
        const char* rows;
    } commits[] = {
        {"Café", "Café", "Filtered: (Category = 'Café')", "5"},
        {" Shark", "Shark", "Filtered: (Category = 'Shark')", "1 4"},
        {"Shark", "Shark", "Filtered: (Category = 'Shark')", "1 4"},
        {"<all>", "<all>", "", "1 2 3 4 5 6"},
        {"Shark", "Shark", "Filtered: (Category = 'Shark')", "1 4"},
        // an emptied box, or blanks alone, is "<all>": no condition
        {"", "<all>", "", "1 2 3 4 5 6"},
        {"", "<all>", "", "1 2 3 4 5 6"},
        {"Shark", "Shark", "Filtered: (Category = 'Shark')", "1 4"},
        {"   ", "<all>", "", "1 2 3 4 5 6"},
    };
    for (const auto& c : commits) {
        SCOPED_TRACE(c.typed);
        Commit(category, c.typed);
        EXPECT_EQ(Items(category), "<all>|Shark|Café");
        EXPECT_EQ(category->itemText(category->currentIndex()), c.shown);
        EXPECT_EQ(Filter(), c.filter);
        EXPECT_EQ(Rows(0), c.rows);
        EXPECT_EQ(category->currentText(), c.shown);
    }
    // Letter case counts.
    Commit(category, "café");
    EXPECT_EQ(Items(category), "<all>|café|Shark|Café");
    EXPECT_EQ(SettledStatus(), "No records");

    // Control characters at the ends go too, as a pasted value brings them.
    QApplication::clipboard()->setText("\tEel\x7f\r\n");
    Type(category, "");
    QTest::keyClick(category, Qt::Key_V, Qt::ControlModifier);
    Key(Qt::Key_Return);
    EXPECT_EQ(Items(category), "<all>|Eel|café|Shark|Café");
    EXPECT_EQ(Rows(0), "3");

    // A value of two lines filters, but is not remembered: no line of the settings file
    // can hold it.
    QApplication::clipboard()->setText("Eel\nShark");
    Type(category, "");
    QTest::keyClick(category, Qt::Key_V, Qt::ControlModifier);
    Key(Qt::Key_Return);
    EXPECT_EQ(SettledStatus(), "No records");
    EXPECT_EQ(ErrorOf([this] { Choose({"Table", "fish"}); }), "");
    EXPECT_EQ(Items(BoxUnder(1)), "<all>|Eel|café|Shark|Café");
}

TEST_F(FilterBarTest, TheExpressionJoinsTheBoxesWithTheChosenOperator) {
    OpenTable("Sea", "fish");
    // GE is the operator at start; every value is a quoted literal.
    Commit(BoxUnder(1), "Shark");
    EXPECT_EQ(Filter(), "Filtered: (Category >= 'Shark')");
    EXPECT_EQ(Rows(0), "1 4 6");
    Commit(BoxUnder(5), "59");
    EXPECT_EQ(Filter(), "Filtered: (Category >= 'Shark') AND (Length_In >= '59')");
    EXPECT_EQ(Words(), "Filtered: Category is at least \"Shark\" and Length_In is at least 59");
    EXPECT_EQ(Rows(0), "1 4");

    // Another operator rebuilds every term with it at once; the menu marks it.
    Choose({"Filters", "LT   <"});
    EXPECT_TRUE(Find<QRadioButton>("btnLT")->isChecked());
    EXPECT_TRUE(Item({"Filters", "LT   <"})->isChecked());
    EXPECT_FALSE(Item({"Filters", "GE   >="})->isChecked());
    EXPECT_EQ(Filter(), "Filtered: (Category < 'Shark') AND (Length_In < '59')");
    EXPECT_EQ(Rows(0), "2 5");
    Commit(BoxUnder(2), "Tiger");
    EXPECT_EQ(Filter(), "Filtered: (Category < 'Shark') AND (Common_Name < 'Tiger') AND (Length_In < '59')");
    EXPECT_EQ(Rows(0), "2 5");

    // A quote in a value is doubled; with EQ a value ending in "*" is a prefix.
    Click("btnFReset");
    Click("btnEQ");
    Commit(BoxUnder(2), "O'Brien");
    EXPECT_EQ(Filter(), "Filtered: (Common_Name = 'O''Brien')");
    EXPECT_EQ(Rows(0), "5");
    Click("btnFReset");
    Commit(BoxUnder(1), "Sh*");
    EXPECT_EQ(Filter(), "Filtered: (Category = 'Sh*')");
    EXPECT_EQ(Rows(0), "1 4 6");

    // Each value the row compared is its box's latest, with its operator; one picked
    // from the list applies at once, compared as it was.
    Click("btnNE");
    EXPECT_TRUE(Item({"Filters", "NE   <>"})->isChecked());
    EXPECT_EQ(Filter(), "Filtered: (Category <> 'Sh*')");
    QComboBox* category = BoxUnder(1);
    EXPECT_EQ(Items(category), "<all>|Sh*|Sh*|Shark|Shark");
    Pick(category, 4);
    ASSERT_TRUE(windriver::WaitFor([&] { return Filter() == "Filtered: (Category >= 'Shark')"; }))
        << Filter().toStdString();
    EXPECT_EQ(category->currentText(), "Shark");
    EXPECT_EQ(Rows(0), "1 4 6");
    EXPECT_TRUE(Find<QRadioButton>("btnNE")->isChecked());
    // "<all>" picked: unfiltered.
    Pick(category, 0);
    ASSERT_TRUE(windriver::WaitFor([&] { return Filter().isEmpty(); })) << Filter().toStdString();
    EXPECT_EQ(Rows(0), "1 2 3 4 5 6");
}

// Each operator's radio button, Filters menu entry and comparison go together, whichever
// of the two chooses it, and the records shown are those the comparison lets through.
TEST_F(FilterBarTest, EachOperatorsButtonMenuEntryAndComparisonGoTogether) {
    struct TOperatorCase {
        const char* button;
        const char* item;
        const char* comparison;
        const char* rows;  // of Category against 'Shark', byte-wise
    };
    const TOperatorCase operators[] = {
        {"btnLT", "LT   <", "<", "2 3 5"},   {"btnLE", "LE   <=", "<=", "1 2 3 4 5"},
        {"btnEQ", "EQ   =", "=", "1 4"},     {"btnNE", "NE   <>", "<>", "2 3 5 6"},
        {"btnGE", "GE   >=", ">=", "1 4 6"}, {"btnGT", "GT   >", ">", "6"},
    };
    OpenTable("Sea", "fish");
    // The menu lists them as designed: GT before GE.
    QStringList listed;
    for (QAction* a : Item({"Filters"})->menu()->actions()) listed << a->text();
    EXPECT_EQ(listed.mid(0, 6), (QStringList{"LT   <", "LE   <=", "EQ   =", "NE   <>", "GT   >", "GE   >="}));
    Commit(BoxUnder(1), "Shark");
    auto expectChosen = [&](const TOperatorCase& chosen) {
        for (const TOperatorCase& op : operators) {
            EXPECT_EQ(Find<QRadioButton>(op.button)->isChecked(), &op == &chosen) << op.button;
            EXPECT_EQ(Item({"Filters", op.item})->isChecked(), &op == &chosen) << op.item;
        }
        EXPECT_EQ(Filter(), QString("Filtered: (Category %1 'Shark')").arg(chosen.comparison));
        EXPECT_EQ(Rows(0), chosen.rows);
    };
    for (const TOperatorCase& op : operators) {
        SCOPED_TRACE(op.item);
        Choose({"Filters", op.item});
        expectChosen(op);
    }
    for (const TOperatorCase& op : operators) {
        SCOPED_TRACE(op.button);
        Click(op.button);
        expectChosen(op);
    }
}

TEST_F(FilterBarTest, ARejectedValueIsShownAndLeavesTheFilterInForce) {
    OpenTable("Sea", "fish");
    Commit(BoxUnder(1), "Shark");
    ASSERT_EQ(Rows(0), "1 4 6");
    QComboBox* length = BoxUnder(5);
    const QString error = ErrorOf([&] { Commit(length, "ten"); });
    EXPECT_TRUE(error.contains("ten")) << error.toStdString();
    // Neither the list nor the filter takes it: the screen shows the filter in force.
    EXPECT_EQ(Filter(), "Filtered: (Category >= 'Shark')");
    EXPECT_EQ(Rows(0), "1 4 6");
    EXPECT_EQ(Items(length), "<all>");
    EXPECT_EQ(length->currentText(), "<all>");
    Commit(BoxUnder(2), "Mako");
    EXPECT_EQ(Filter(), "Filtered: (Category >= 'Shark') AND (Common_Name >= 'Mako')");
    Commit(length, "100");
    EXPECT_EQ(Filter(),
              "Filtered: (Category >= 'Shark') AND (Common_Name >= 'Mako') AND (Length_In >= '100')");
    EXPECT_EQ(Rows(0), "1 4");
}

TEST_F(FilterBarTest, ABoxsConditionSwitchesOffAndOnKeepingItsValue) {
    OpenTable("Sea", "fish");
    Commit(BoxUnder(1), "Shark");
    Commit(BoxUnder(5), "59");
    ASSERT_EQ(Rows(0), "1 4");
    ChooseInBoxMenu(BoxUnder(1), "mniBoxOn");
    EXPECT_EQ(Words(), "Filtered: Length_In is at least 59");
    EXPECT_EQ(Rows(0), "1 3 4");
    EXPECT_EQ(BoxUnder(1)->currentText(), "Shark");
    EXPECT_TRUE(BoxUnder(1)->lineEdit()->font().strikeOut());
    // Off, a box's new value waits too; on again, it applies.
    Commit(BoxUnder(1), "Sheepshead");
    EXPECT_EQ(Rows(0), "1 3 4");
    ChooseInBoxMenu(BoxUnder(1), "mniBoxOn");
    EXPECT_EQ(Filter(), "Filtered: (Category >= 'Sheepshead') AND (Length_In >= '59')");
    EXPECT_EQ(SettledStatus(), "No records");
    EXPECT_FALSE(BoxUnder(1)->lineEdit()->font().strikeOut());
    // Every box off: unfiltered; Reset switches them on again.
    ChooseInBoxMenu(BoxUnder(1), "mniBoxOn");
    ChooseInBoxMenu(BoxUnder(5), "mniBoxOn");
    EXPECT_EQ(Filter(), "");
    EXPECT_EQ(Rows(0), "1 2 3 4 5 6");
    Click("btnFReset");
    Commit(BoxUnder(5), "100");
    EXPECT_EQ(Rows(0), "1 4");
}

TEST_F(FilterBarTest, ResetKeepsTheListsAndClearEmptiesThem) {
    OpenTable("Sea", "fish");
    Commit(BoxUnder(1), "Eel");
    Commit(BoxUnder(1), "Shark");
    Commit(BoxUnder(2), "Mako");
    ASSERT_EQ(Rows(0), "1 4 6");

    Click("btnFReset");
    EXPECT_EQ(Filter(), "");
    EXPECT_EQ(Rows(0), "1 2 3 4 5 6");
    EXPECT_EQ(Items(BoxUnder(1)), "<all>|Shark|Eel");
    for (QComboBox* box : Boxes()) EXPECT_EQ(box->currentText(), "<all>");

    Commit(BoxUnder(2), "Tiger");
    ASSERT_EQ(Rows(0), "1");
    Choose({"Filters", "Reset All"});
    EXPECT_EQ(Filter(), "");
    EXPECT_EQ(Items(BoxUnder(2)), "<all>|Tiger|Mako");

    Commit(BoxUnder(2), "Porgy");
    Choose({"Filters", "Clear All"});
    EXPECT_EQ(Filter(), "");
    EXPECT_EQ(Rows(0), "1 2 3 4 5 6");
    for (QComboBox* box : Boxes()) {
        EXPECT_EQ(Items(box), "<all>");
        EXPECT_EQ(box->currentText(), "<all>");
    }
    // A stored list emptied is stored as such.
    Commit(BoxUnder(1), "Angel");
    Choose({"Table", "fish"});
    ASSERT_EQ(TIniFile(IniFileName).ReadString("fish.Category", "H1", ""), "Angel");
    Click("btnFClear");
    EXPECT_EQ(Items(BoxUnder(1)), "<all>");
    Choose({"Table", "fish"});
    EXPECT_EQ(TIniFile(IniFileName).ReadString("fish.Category", "Count", ""), "0");
    EXPECT_EQ(Items(BoxUnder(1)), "<all>");
}

TEST_F(FilterBarTest, HistoriesAreStoredOnLeavingTheTableAndOnExit) {
    OpenTable("Sea", "fish");
    for (int i = 1; i <= 12; ++i) Commit(BoxUnder(1), "v" + QString::number(i));
    Commit(BoxUnder(2), "Tiger");

    // Another table: the ten most recent, the latest first.
    Choose({"Table", "pictures"});
    const TIniFile settings(IniFileName);
    EXPECT_EQ(settings.ReadString("fish.Category", "Count", ""), "10");
    for (int k = 1; k <= 10; ++k)
        EXPECT_EQ(settings.ReadString("fish.Category", "H" + std::to_string(k), ""),
                  "v" + std::to_string(13 - k));
    EXPECT_FALSE(settings.ValueExists("fish.Category", "H11"));
    EXPECT_EQ(settings.ReadString("fish.Common_Name", "Count", ""), "1");
    EXPECT_EQ(settings.ReadString("fish.Common_Name", "H1", ""), "Tiger");
    // A list that never held a value leaves the file alone.
    EXPECT_FALSE(settings.SectionExists("fish.Length_In"));

    // Back: the lists as stored, every box at "<all>", the table unfiltered.
    Choose({"Table", "fish"});
    EXPECT_EQ(Items(BoxUnder(1)), "<all>|v12|v11|v10|v9|v8|v7|v6|v5|v4|v3");
    EXPECT_EQ(BoxUnder(1)->currentText(), "<all>");
    EXPECT_EQ(Filter(), "");

    // Exit stores them too, and a new window finds them.
    Commit(BoxUnder(1), "Eel");
    Choose({"File", "Exit"});
    EXPECT_FALSE(Window().isVisible());
    window.reset();
    OpenTable("Sea", "fish");
    EXPECT_EQ(Items(BoxUnder(1)), "<all>|Eel|v12|v11|v10|v9|v8|v7|v6|v5|v4");
    EXPECT_EQ(Items(BoxUnder(2)), "<all>|Tiger");
}

TEST_F(FilterBarTest, AHistoryThatCannotBeStoredKeepsTheWindowAndItsBar) {
    IniFileName = dir.File("no-such-folder/rowferry.INI");
    OpenTable("Sea", "fish");
    Commit(BoxUnder(1), "Shark");
    Commit(BoxUnder(2), "Mako");
    EXPECT_TRUE(ErrorOf([this] { Choose({"File", "Exit"}); }).startsWith("Unable to write to"));
    EXPECT_TRUE(Window().isVisible());
    EXPECT_EQ(BoxedColumns(), "++++++--");
    EXPECT_EQ(Items(BoxUnder(1)), "<all>|Shark");
    EXPECT_EQ(Items(BoxUnder(2)), "<all>|Mako");
    Commit(BoxUnder(5), "100");
    EXPECT_EQ(Rows(0), "1 4");
    EXPECT_TRUE(ErrorOf([this] { Window().close(); }).startsWith("Unable to write to"));
    EXPECT_FALSE(Window().isVisible());
}

TEST_F(FilterBarTest, StoredHistoriesAreReadAsTheyStand) {
    WriteFile(IniFileName,
              "[fish.Category]\nCount=3\nH1=Shark\nH3=Eel\n"  // a missing value is skipped
              "[FISH.common_name]\nh1=Tiger\nH2=Mako\n"       // no count: the one value "<all>" makes
              "[fish.Length_In]\nCount=2000000000\nH1=10\nH2=\nH4=59\n"  // no more than the file holds
              "[fish.Notes]\nCount=1\nH1=memo\n");
    OpenTable("Sea", "fish");
    EXPECT_EQ(Items(BoxUnder(1)), "<all>|Shark|Eel");
    EXPECT_EQ(Items(BoxUnder(2)), "<all>|Tiger");
    EXPECT_EQ(Items(BoxUnder(5)), "<all>|10|59");
    EXPECT_EQ(Boxes().size(), 6);
}

}  // namespace
