// Sorting by the index named like a clicked column title (its title painted lime), the
// A-Z and Z-A buttons, and the column widths stored per table in the settings file.
#include <sys/inotify.h>
#include <unistd.h>

#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QToolButton>

#include "CsvOptionsDialog.h"
#include "WindowTestEnv.h"

using namespace wintest;

namespace {

class SortWidthsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        const std::string db = dir.File("sea.sqlite");
        Sql(db, {"CREATE TABLE fish (\"Species No\" REAL PRIMARY KEY, Category TEXT, Common_Name TEXT, "
                 "Length_In REAL)",
                 "CREATE INDEX f1 ON fish (Category)", "CREATE INDEX f2 ON fish (Length_In)",
                 "CREATE INDEX byname ON fish (Common_Name, Category)",
                 "INSERT INTO fish VALUES (1, 'Shark', 'Tiger', 100), (2, 'Angel', 'Blue', 10), "
                 "(3, 'Eel', 'Moray', 50)",
                 "CREATE TABLE ports (Name TEXT, Berths INTEGER)", "CREATE INDEX p1 ON ports (Name)",
                 "INSERT INTO ports VALUES ('Oslo', 4), ('Bergen', 9), ('Tromso', 2)",
                 "CREATE TABLE plain (v INTEGER)", "INSERT INTO plain VALUES (3), (1), (2)"});
        WriteFile(dir.File("aliases.ini"), "[Sea]\nDriver=SQLITE\nPath=sea.sqlite\n");
    }

    void ClickTitle(int dataColumn) {
        QHeaderView* header = Grid()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(dataColumn) + header->sectionSize(dataColumn) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    // Which data columns show a lime title on screen, as a text like "-+--"; a title click
    // sorts and never selects the column's cells (only the current record's cell shows
    // highlighted).
    QString LimeTitles() {
        QHeaderView* header = Grid()->horizontalHeader();
        const QImage shot = header->viewport()->grab().toImage();
        QString s;
        for (int i = 0; i < Grid()->ColumnCount(); ++i) {
            const QColor c = shot.pixelColor(header->sectionViewportPosition(i) + 3, header->height() / 2);
            s += c.green() > 200 && c.red() < 160 && c.blue() < 160 ? '+' : '-';
        }
        EXPECT_LE(Grid()->selectionModel()->selectedIndexes().size(), 1);
        return s;
    }
    QString Column(int dataColumn) {
        QString s;
        for (int row = 0; row < 3; ++row) s += (row ? " " : "") + Cell(row, dataColumn);
        return s;
    }
    void Click(const char* button) { QTest::mouseClick(Find<QToolButton>(button), Qt::LeftButton); }
};

TEST_F(SortWidthsTest, ATitleClickSortsByTheIndexOfThatNameOrLeadingColumn) {
    OpenTable("Sea", "fish");
    // The first index is the primary key, which has no name: default order, no lime title.
    EXPECT_EQ(LimeTitles(), "----");
    EXPECT_EQ(Column(1), "Shark Angel Eel");

    // Each click, in order: the lime titles, the sorted column's values, Z-A pressed.
    const struct {
        int title;
        const char* lime;
        const char* values;
        bool descending;
    } clicks[] = {
        {1, "-+--", "Angel Eel Shark", false},  // the index named like the title
        {1, "-+--", "Shark Eel Angel", true},   // again: the other way round
        {2, "--+-", "Blue Moray Tiger",
         false},  // the index that leads with the column, a new title ascending
        {3, "---+", "10 50 100", false},
        {0, "+---", "1 2 3", false},  // the primary key leads with it
        {0, "+---", "3 2 1", true},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.title);
        ClickTitle(c.title);
        EXPECT_EQ(LimeTitles(), c.lime);
        EXPECT_EQ(Column(c.title), c.values);
        EXPECT_EQ(Find<QToolButton>("btnZ_A")->isChecked(), c.descending);
        EXPECT_EQ(Status(), "Record 1 of 3");
    }

    // A first index named like a column sorts the table when it opens; a title no index
    // serves sorts by the column itself.
    Choose({"Table", "ports"});
    EXPECT_EQ(LimeTitles(), "+-");
    EXPECT_EQ(Column(0), "Bergen Oslo Tromso");
    ClickTitle(1);
    EXPECT_EQ(LimeTitles(), "-+");
    ASSERT_TRUE(windriver::WaitFor([&] { return Column(0) == "Tromso Oslo Bergen"; }))
        << Column(0).toStdString();
}

TEST_F(SortWidthsTest, ColumnsNobodySizedFitTheirTitlesAndFirstValues) {
    Sql(dir.File("sea.sqlite"),
        {"CREATE TABLE notes (Id INTEGER PRIMARY KEY, A_rather_long_column_title TEXT, Body TEXT, Kept TEXT)",
         "INSERT INTO notes VALUES (1, 'x', '" + std::string(200, 'w') + "', 'k'), (2, 'y', 'short', 'k')"});
    WriteFile(IniFileName, "[notes.Grid]\nCol4=150\n");
    OpenTable("Sea", "notes");
    const int widest = TDBGcheater::MaxFitWidth - Grid()->GridLineWidth();
    ASSERT_TRUE(windriver::WaitFor([&] { return Grid()->ColWidths(3) == widest; })) << Grid()->ColWidths(3);
    const int title = Grid()->fontMetrics().horizontalAdvance("A_rather_long_column_title");
    // Narrow values: as wide as a filter box needs to show "<all>".
    EXPECT_GE(Grid()->ColWidths(1), 60);
    EXPECT_LT(Grid()->ColWidths(1), 100);
    EXPECT_GT(Grid()->ColWidths(2), title);
    EXPECT_LT(Grid()->ColWidths(2), title + 40);
    EXPECT_EQ(Grid()->ColWidths(4), 150);  // a stored width wins
    // Fitted widths are the grid's own: leaving stores nothing new.
    Choose({"Table", "ports"});
    EXPECT_EQ(TIniFile(IniFileName).ReadSection("notes.Grid").size(), 1u);

    // A double click on a title's border fits that column; that one the user chose.
    Choose({"Table", "notes"});
    QHeaderView* header = Grid()->horizontalHeader();
    const QPoint border(header->sectionViewportPosition(3) + header->sectionSize(3) - 1,
                        header->height() / 2);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, border);
    const int fitted = Grid()->ColWidths(4);
    EXPECT_GE(fitted, 60);
    EXPECT_LT(fitted, 100);
    Choose({"Table", "ports"});
    EXPECT_EQ(TIniFile(IniFileName).ReadInteger("notes.Grid", "Col4", -1), fitted);
}

TEST_F(SortWidthsTest, AToZAndZToAOrderTheActiveIndex) {
    OpenTable("Sea", "plain");
    // A table without indexes leaves the sort buttons as they were: off at first.
    EXPECT_FALSE(Find<QToolButton>("btnA_Z")->isEnabled());
    Choose({"Table", "fish"});
    ClickTitle(1);
    Click("btnZ_A");
    EXPECT_EQ(Column(1), "Shark Eel Angel");
    EXPECT_TRUE(Find<QToolButton>("btnZ_A")->isChecked());
    // A new title sorts ascending; the buttons turn it round.
    ClickTitle(3);
    EXPECT_EQ(Column(3), "10 50 100");
    EXPECT_FALSE(Find<QToolButton>("btnZ_A")->isChecked());
    Click("btnZ_A");
    EXPECT_EQ(Column(3), "100 50 10");
    Click("btnA_Z");
    EXPECT_EQ(Column(3), "10 50 100");
    EXPECT_FALSE(Find<QToolButton>("btnZ_A")->isChecked());
    // Z-A on the unnamed primary key reverses the default order; a new table starts A-Z.
    Choose({"Table", "fish"});
    Click("btnZ_A");
    EXPECT_EQ(Column(0), "3 2 1");
    Choose({"Table", "plain"});
    EXPECT_TRUE(Find<QToolButton>("btnA_Z")->isEnabled());
    EXPECT_TRUE(Find<QToolButton>("btnA_Z")->isChecked());
    EXPECT_EQ(Column(0), "3 1 2");
}

TEST_F(SortWidthsTest, StoredWidthsAreAppliedByPosition) {
    // Section and keys match without regard to case; values as the profile file reads
    // integers; keys beyond the columns are ignored.
    WriteFile(IniFileName,
              "[FISH.grid]\nCol1=0x50\nCol2=12abc\ncol3=$40\nCol4=90\nCol5=77\n"
              "[ports.Grid]\nCol1=\n");
    OpenTable("Sea", "ports");
    const int defaultWidth = Grid()->ColWidths(1);
    Choose({"Table", "fish"});
    EXPECT_EQ(Grid()->ColWidths(1), 80);
    EXPECT_EQ(Grid()->ColWidths(2), defaultWidth);  // not a number: the grid's own width
    EXPECT_EQ(Grid()->ColWidths(3), 64);
    EXPECT_EQ(Grid()->ColWidths(4), 90);

    // Widths past what a grid can show are held to its limits.
    WriteFile(IniFileName, "[ports.Grid]\nCol0=-2147483648\nCol1=2147483647\n");
    Choose({"Table", "ports"});
    EXPECT_EQ(Grid()->ColWidths(0), 0);
    EXPECT_EQ(Grid()->ColWidths(1),
              Grid()->horizontalHeader()->maximumSectionSize() - Grid()->GridLineWidth());
}

TEST_F(SortWidthsTest, WidthsChangedAreStoredWhenTheTableIsLeftAndRestored) {
    OpenTable("Sea", "fish");
    const int width = Grid()->ColWidths(2);
    DragColumnBorder(2, 40);
    ASSERT_EQ(Grid()->ColWidths(2), width + 40);

    // Another table of the same alias: stored.
    Choose({"Table", "ports"});
    EXPECT_EQ(TIniFile(IniFileName).ReadInteger("fish.Grid", "Col2", -1), width + 40);
    EXPECT_EQ(TIniFile(IniFileName).ReadSection("fish.Grid").size(), 5u);
    EXPECT_FALSE(TIniFile(IniFileName).SectionExists("ports.Grid"));  // nothing changed there
    Choose({"Table", "fish"});
    EXPECT_EQ(Grid()->ColWidths(2), width + 40);

    // Another alias: stored as well.
    DragColumnBorder(1, -10);
    const int first = Grid()->ColWidths(1);
    Choose({"Aliases", "Find DB Aliases"});
    Choose({"Aliases", "Select Alias", "Sea"});
    EXPECT_EQ(TIniFile(IniFileName).ReadInteger("fish.Grid", "Col1", -1), first);
    Choose({"Table", "fish"});
    EXPECT_EQ(Grid()->ColWidths(1), first);
    EXPECT_EQ(Grid()->ColWidths(2), width + 40);
}

// Leaving a wide table stores all its widths in one write of the settings file (each
// write puts a new file in place: counted as the folder sees it).
TEST_F(SortWidthsTest, AThousandColumnsWidthsAreStoredInOneWrite) {
    std::string columns = "c0 INTEGER PRIMARY KEY";
    for (int c = 1; c < 1000; ++c) columns += ", c" + std::to_string(c) + " TEXT";
    Sql(dir.File("sea.sqlite"), {"CREATE TABLE wide (" + columns + ")", "INSERT INTO wide (c0) VALUES (1)"});
    OpenTable("Sea", "wide");
    const int width = Grid()->ColWidths(1);
    DragColumnBorder(1, 30);
    ASSERT_EQ(Grid()->ColWidths(1), width + 30);

    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, dir.Path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    Choose({"Table", "plain"});
    int writes = 0;
    alignas(inotify_event) char buf[65536];
    for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;
             p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
            const auto* e = reinterpret_cast<inotify_event*>(p);
            if ((e->mask & IN_MOVED_TO) && e->len > 0 && std::string(e->name) == "rowferry.INI") ++writes;
        }
    }
    close(watch);
    // One for the widths, one for the recent tables.
    EXPECT_EQ(writes, 2);
    const TIniFile settings(IniFileName);
    EXPECT_EQ(settings.ReadSection("wide.Grid").size(), 1001u);  // the indicator column and 1,000
    EXPECT_EQ(settings.ReadInteger("wide.Grid", "Col1", -1), width + 30);
}

}  // namespace

// A title no index serves sorts by its column in the engine, on SQLite, PostgreSQL and
// MariaDB: the grid's rows, End, a drag of the bar and an export of the view come in the
// engine's own ORDER BY, Shift+click adds a column, and the titles show arrows.
class ColumnSortTest : public WindowTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ColumnSortTest, AnUnindexedTitleSortsInTheEngine) {
    const std::string engine = GetParam();
    std::unique_ptr<PgDatabase> server;
    std::unique_ptr<engines::Connection> lite;
    if (engine == "sqlite") {
        lite = engines::OpenSqlite(dir.File("shop.sqlite"), true);
        WriteFile(dir.File("aliases.ini"), "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n");
    } else {
        REQUIRE_PG_SERVER(engine == "mariadb" ? "ROWFERRY_MARIADB_CONN" : "ROWFERRY_PG_CONN");
        server = std::make_unique<PgDatabase>(engine == "mariadb");
        WriteFile(dir.File("aliases.ini"), "[Shop]\n" + server->AliasLines());
    }
    engines::Connection& conn = lite ? *lite : server->Conn();
    // Three pages of rows, names and quantities repeated, no index but the key.
    constexpr int Rows = 600;
    conn.Execute("CREATE TABLE items (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)", {});
    std::string values;
    for (int i = 1; i <= Rows; ++i)
        values += (i > 1 ? ", (" : "(") + std::to_string(i) + ", 'n" + std::to_string((i * 37) % 101) +
                  "', " + std::to_string(i % 7) + ")";
    conn.Execute("INSERT INTO items VALUES " + values, {});
    auto engineOrder = [&](const std::string& order) {
        QStringList ids;
        auto rs = conn.Query("SELECT id FROM items ORDER BY " + order, {});
        std::string text;
        while (rs->Next()) ids << (rs->GetText(0, ftInteger, text), QString::fromStdString(text));
        return ids;
    };
    auto shown = [&](int rows) {
        QStringList ids;
        for (int r = 0; r < rows; ++r) ids << Cell(r, 0);
        return ids;
    };
    auto marks = [&] {
        return Grid()->TitleMark(0) + "|" + Grid()->TitleMark(1) + "|" + Grid()->TitleMark(2);
    };

    OpenTable("Shop", "items");
    const struct {
        int title;
        Qt::KeyboardModifiers keys;
        const char* order;
        const char* marks;
    } clicks[] = {
        {1, {}, "name, id", "|\u25B2|"},
        {1, {}, "name DESC, id DESC", "|\u25BC|"},
        {2, Qt::ShiftModifier, "name DESC, qty, id DESC", "|\u25BC1|\u25B22"},
        {2, Qt::ShiftModifier, "name DESC, qty DESC, id DESC", "|\u25BC1|\u25BC2"},
        {2, {}, "qty, id", "||\u25B2"},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(c.order);
        QHeaderView* header = Grid()->horizontalHeader();
        QTest::mouseClick(header->viewport(), Qt::LeftButton, c.keys,
                          {header->sectionViewportPosition(c.title) + 5, header->height() / 2});
        const QStringList want = engineOrder(c.order);
        ASSERT_TRUE(windriver::WaitFor([&] { return shown(5) == want.mid(0, 5); }))
            << shown(5).join(" ").toStdString();
        EXPECT_EQ(marks(), c.marks);
        // (" \u2014 sorting\u2026" while the order is sorted.)
        EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 600"; }))
            << Status().toStdString();
    }

    // End and a drag of the bar read by place in the order kept.
    const QStringList want = engineOrder("qty, id");
    QTest::keyClick(Grid(), Qt::Key_End, Qt::ControlModifier);
    ASSERT_TRUE(windriver::WaitFor([&] { return Status() == "Record 600 of 600"; }))
        << Status().toStdString();
    QScrollBar* bar = nullptr;
    for (QScrollBar* b : Grid()->findChildren<QScrollBar*>())
        if (b->orientation() == Qt::Vertical && b->isVisible()) bar = b;
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(Cell(bar->pageStep() - 1, 0), want.back());
    bar->setSliderPosition(Rows / 2);
    ASSERT_TRUE(windriver::WaitFor([&] { return shown(3) == want.mid(bar->value(), 3); }))
        << shown(3).join(" ").toStdString() << " at " << bar->value();

    // The view's export follows the sort.
    windriver::ModalAnswer file([&](QWidget* modal) {
        auto* dialog = qobject_cast<QFileDialog*>(modal);
        if (!dialog) return false;
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        name->setText(QString::fromStdString(dir.File("out.csv")));
        QTest::keyClick(name, Qt::Key_Return);
        return true;
    });
    windriver::ModalAnswer options([&](QWidget* modal) {  // the CSV options as offered
        auto* dialog = qobject_cast<TdlgCsvOptions*>(modal);
        if (!dialog) return false;
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
        return true;
    });
    Answer(QMessageBox::Ok, [&] { Choose({"File", "FileOperations", "Export CSV"}); });
    QStringList exported =
        QString::fromStdString(ReadFile(dir.File("out.csv"))).split("\r\n", Qt::SkipEmptyParts);
    ASSERT_EQ(exported.size(), Rows + 1);
    exported.removeFirst();
    for (QString& line : exported) line = line.section(',', 0, 0);
    EXPECT_EQ(exported, want);
}

INSTANTIATE_TEST_SUITE_P(Engines, ColumnSortTest, ::testing::Values("sqlite", "postgres", "mariadb"),
                         [](const auto& info) { return std::string(info.param); });
