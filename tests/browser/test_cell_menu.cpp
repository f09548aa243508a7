// Cells in the real window on SQLite and PostgreSQL: null, the empty text and a null blob
// shown and stored apart; the value viewer storing through Post (and nothing where editing
// is off); values saved to and loaded from files byte for byte; the cell and title menus,
// opened by right clicks and chosen by clicks, each entry doing what it says; and an
// INSERT copied from a record giving the same record back through the engine.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "IniFile.h"
#include "QtText.h"
#include "TestPictures.h"
#include "ValueViewer.h"
#include "WindowTestEnv.h"

using namespace wintest;
using testenv::Engine;

namespace {

// Holds each byte value from 0 to 255 once, so 256 bytes with NUL, line ends, quotes and sequences
// that are not valid UTF-8 among them. The counter is an int because an 8-bit one could not reach
// 256 and the loop would not end.
std::string EveryByte() {
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    return bytes;
}

// Runs each test against a table of its own, once per engine. The window works on it through the
// alias, while the fixture reads and writes it through Db(), so checks see what reached the
// database and not what the grid holds.
class CellMenuTest : public WindowTest, public ::testing::WithParamInterface<Engine> {
protected:
    // The base comes first because it starts the watchdog and points the session at dir's aliases
    // file. That file is written at the end, which is early enough: the window is made at its
    // first use, in the test body.
    void SetUp() override {
        WindowTest::SetUp();
        std::string alias;
        if (GetParam() == Engine::Sqlite) {
            // The connection returned is dropped at once; the call is there to create the file,
            // which Db() then opens with false.
            engines::OpenSqlite(dir.File("cells.sqlite"), true);
            alias = "Driver=SQLITE\nPath=cells.sqlite\n";
        } else {
            REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
            pg_ = std::make_unique<PgDatabase>();
            alias = pg_->AliasLines();
        }
        const std::string blob = GetParam() == Engine::Sqlite ? "BLOB" : "bytea";
        Db().Execute("CREATE TABLE cells (id integer PRIMARY KEY, name text, data " + blob + ", qty integer)",
                     {});
        // The title menu's sort entries are tried on this column, and they sort by its index.
        Db().Execute("CREATE INDEX byid ON cells (id)", {});
        using engines::Param;
        // The three records hold the cases to keep apart: a null name and null blob in 1, an empty
        // text, a 1740-byte blob and a null number in 2, a blob of zero length in 3.
        Db().Execute("INSERT INTO cells VALUES (1, NULL, NULL, 1)", {});
        Db().Execute("INSERT INTO cells VALUES (2, '', " + Db().Placeholder(1) + ", NULL)",
                     {Param::MakeBlob(std::string(1740, 'b'))});
        Db().Execute("INSERT INTO cells VALUES (3, 'Cy', " + Db().Placeholder(1) + ", 3)",
                     {Param::MakeBlob(std::string())});
        WriteFile(dir.File("aliases.ini"), "[Cells]\n" + alias);
    }
    // The base closes the window first, so nothing is using the table when the connections go and
    // PgDatabase's destructor drops its database.
    void TearDown() override {
        WindowTest::TearDown();
        db_.reset();
        pg_.reset();
    }
    // On PostgreSQL this is the connection pg_ owns. On SQLite it is opened at the first call and
    // kept until TearDown, so SetUp must have created the file before calling it.
    engines::Connection& Db() {
        if (pg_) return pg_->Conn();
        if (!db_) db_ = engines::OpenSqlite(dir.File("cells.sqlite"), false);
        return *db_;
    }
    // The setting is written before OpenTable, whose first menu choice makes the window if there
    // is none. A test that changes the setting between openings resets the window first.
    void Open(bool editable) {
        TIniFile(IniFileName).WriteString("cells", "Editable", editable ? "1" : "0");
        OpenTable("Cells", "cells");
        Activate();
    }
    // The whole table, a record a line part: null as "-", a text in quotes, bytes in hex.
    std::string Dump(const std::string& where = "") {
        // Record 2 as SetUp stores it gives "2 '' x6262626262626262/1740 -". Sixteen hex digits
        // cover the first 8 bytes, and the full length follows the slash; two blobs of one length
        // that differ later look the same here, which is what StoredData is for.
        auto rs = Db().Query("SELECT id, name, data, qty FROM cells" + where + " ORDER BY id", {});
        std::string out;
        while (rs->Next()) {
            if (!out.empty()) out += '|';
            for (int c = 0; c < 4; ++c) {
                const engines::Param p = rs->GetParam(c);
                std::string text;
                // Null is tested before the column's type, so a null blob gives "-" and an empty
                // one "x/0", just as a null name gives "-" and an empty one two quotes.
                if (p.kind == engines::Param::Null)
                    text = "-";
                else if (c == 2)
                    text = "x" + FromQString(QByteArray::fromStdString(p.s).toHex().left(16)) + "/" +
                           std::to_string(p.s.size());
                else if (c == 1)
                    text = "'" + p.s + "'";
                else
                    rs->GetText(c, ftInteger, text);
                out += (c ? " " : "") + text;
            }
        }
        return out;
    }
    // The whole value, byte for byte, where Dump shows its start and length; "(none)" when no
    // record has that id.
    std::string StoredData(int id) {
        auto rs = Db().Query("SELECT Data FROM cells WHERE Id = " + std::to_string(id), {});
        return rs->Next() ? rs->GetParam(0).s : "(none)";
    }

    QPoint CellPoint(int row, int column) {
        // Called for its wait alone: the row must have arrived before its cell is clicked. The
        // point returned is in the viewport's coordinates, so callers send their events to the
        // viewport.
        Cell(row, column);
        QTableView* grid = Grid();
        return grid->visualRect(grid->model()->index(row, column)).center();
    }
    // Opens the menu of a widget at p as a right click does, and clicks its entry (which
    // must be enabled); answer handles a dialog the entry opens.
    void ChooseIn(QWidget* area, const QPoint& p, const QString& entry, bool press = true) {
        Activate();
        if (press) QTest::mouseClick(area, Qt::RightButton, {}, p);
        bool chosen = false;
        QTimer pick;
        // The menu runs its own event loop inside the sendEvent below, so the choice has to come
        // from a timer that fires within that loop. It is started before the event is sent, and
        // chosen tells afterwards whether a menu came.
        QObject::connect(&pick, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || chosen || !menu->isVisible()) return;
            // Set before the click, as the timer goes on ticking until the function returns and a
            // later tick must not act on another popup.
            chosen = true;
            QAction* item = windriver::FindIn(menu->actions(), entry);
            if (!item || !item->isEnabled()) {
                ADD_FAILURE() << "no enabled entry " << entry.toStdString();
                // Without this the menu would stay open and sendEvent would not return.
                menu->close();
                return;
            }
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
        });
        pick.start(5);
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, area->mapToGlobal(p));
        QApplication::sendEvent(area, &event);
        EXPECT_TRUE(chosen) << entry.toStdString();
        windriver::WaitFor([] { return !QApplication::activePopupWidget(); });
    }
    void CellMenu(int row, int column, const QString& entry) {
        ChooseIn(Grid()->viewport(), CellPoint(row, column), entry);
    }
    void TitleMenu(int column, const QString& entry) {
        QHeaderView* header = Grid()->horizontalHeader();
        const QPoint p(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                       header->height() / 2);
        ChooseIn(header->viewport(), p, entry, false);
    }
    // The entries of a cell's menu, enabled ones as they are, disabled ones in brackets.
    QStringList Entries(int row, int column) {
        // Filled in one go by the first tick that finds the menu open; being no longer empty, it
        // makes later ticks do nothing. The menu is then closed with no entry chosen.
        QStringList seen;
        QTimer look;
        QObject::connect(&look, &QTimer::timeout, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible() || !seen.isEmpty()) return;
            for (QAction* a : menu->actions())
                if (!a->isSeparator()) seen << (a->isEnabled() ? a->text() : "[" + a->text() + "]");
            menu->close();
        });
        look.start(5);
        const QPoint p = CellPoint(row, column);
        QTest::mouseClick(Grid()->viewport(), Qt::RightButton, {}, p);
        QContextMenuEvent event(QContextMenuEvent::Mouse, p, Grid()->viewport()->mapToGlobal(p));
        QApplication::sendEvent(Grid()->viewport(), &event);
        Activate();
        return seen;
    }
    // Answers the next file dialog with path.
    std::unique_ptr<windriver::ModalAnswer> FileAnswer(const QString& path) {
        // The path is captured by value because the answer runs later, from the dialog's loop. The
        // caller creates it before the step that opens the dialog and keeps it until then, since
        // destroying it deletes its timer.
        return std::make_unique<windriver::ModalAnswer>([path](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return false;
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            // A save dialog may already propose a name, and the path has to replace it.
            name->clear();
            QTest::keyClicks(name, path);
            QTest::keyClick(name, Qt::Key_Return);
            return true;
        });
    }
    void Post() {
        Activate();
        Choose({"Edit", "Post"});
    }
    QString Clip() { return QApplication::clipboard()->text(); }

    // Set on PostgreSQL alone; Db() picks its connection by whether this is null.
    std::unique_ptr<PgDatabase> pg_;
    std::unique_ptr<engines::Connection> db_;
};

INSTANTIATE_TEST_SUITE_P(Engines, CellMenuTest, ::testing::Values(Engine::Sqlite, Engine::Postgres),
                         testenv::EngineName);

// What Dump gives for the records of SetUp: 62 is the hex code of 'b', shown for 8 of the 1740
// bytes.
const char* const Filled = "1 - - 1|2 '' x6262626262626262/1740 -|3 'Cy' x/0 3";

TEST_P(CellMenuTest, NullEmptyTextAndANullBlobShowAndStoreApart) {
    Open(true);
    QAbstractItemModel* m = Grid()->model();
    const QColor grey = QApplication::palette().color(QPalette::PlaceholderText);
    struct Shown {
        // Both count from 0, the columns in table order: 0 id, 1 name, 2 data, 3 qty.
        int row, column;
        const char* text;
        // Tells a null's "NULL" from a text that happens to read the same: the null is drawn in
        // the palette's placeholder colour.
        bool greyed;
    } shown[] = {
        {0, 1, "NULL", true},
        {1, 1, "", false},
        {2, 1, "Cy", false},
        {0, 2, "NULL", true},
        {1, 2, "(Blob 1.7 KB)", false},
        {2, 2, "(Blob 0 B)", false},
        {1, 3, "NULL", true},
        {2, 3, "3", false},
    };
    // The blob's size is shown in units of 1024 bytes: 1740 / 1024 is 1.699, hence "1.7 KB".
    for (const Shown& s : shown) {
        SCOPED_TRACE(std::to_string(s.row) + "." + std::to_string(s.column));
        EXPECT_EQ(Cell(s.row, s.column), s.text);
        EXPECT_EQ(m->data(m->index(s.row, s.column), Qt::ForegroundRole).value<QColor>() == grey, s.greyed);
    }
    ASSERT_EQ(Dump(), Filled);

    // Each step, then Post: the whole table compared.
    struct Step {
        const char* what;
        std::function<void()> act;
        // The steps build on each other, so this is the table after this step and all before it.
        // The first turns record 1's name from - to '', and each later string keeps that; moving a
        // step means rewriting the strings after it.
        const char* table;
    } steps[] = {
        {"Set Empty Text on a null", [&] { CellMenu(0, 1, "Set Empty Text"); },
         "1 '' - 1|2 '' x6262626262626262/1740 -|3 'Cy' x/0 3"},
        {"Set NULL on the empty text", [&] { CellMenu(1, 1, "Set NULL"); },
         "1 '' - 1|2 - x6262626262626262/1740 -|3 'Cy' x/0 3"},
        {"Set NULL on an empty blob", [&] { CellMenu(2, 2, "Set NULL"); },
         "1 '' - 1|2 - x6262626262626262/1740 -|3 'Cy' - 3"},
        {"Ctrl+0 on a number",
         [&] {
             // The click makes the cell current, which is the one the key then acts on.
             QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, CellPoint(2, 3));
             QTest::keyClick(Grid(), Qt::Key_0, Qt::ControlModifier);
         },
         "1 '' - 1|2 - x6262626262626262/1740 -|3 'Cy' - -"},
        {"an emptied text cell",
         [&] {
             QTest::mouseClick(Grid()->viewport(), Qt::LeftButton, {}, CellPoint(2, 1));
             QTest::keyClick(Grid(), Qt::Key_F2);
             // The editor exists only once F2 has opened it, and is found by the keyboard focus it
             // took.
             QWidget* editor = QApplication::focusWidget();
             QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
             QTest::keyClick(editor, Qt::Key_Backspace);
             QTest::keyClick(editor, Qt::Key_Return);
         },
         "1 '' - 1|2 - x6262626262626262/1740 -|3 '' - -"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.act();
        // Dump reads the database, so the step's change has to be posted before the comparison.
        Post();
        EXPECT_EQ(Dump(), s.table);
    }
    // The grid shows them as stored.
    Choose({"Edit", "First"});
    EXPECT_EQ(Cell(0, 1), "");
    EXPECT_EQ(Cell(1, 1), "NULL");
    EXPECT_EQ(Cell(2, 2), "NULL");
}

TEST_P(CellMenuTest, TheViewerStoresThroughPostOnlyWhereEditingIsOn) {
    // 5004 characters. The typed word "long" in the first case is a marker for this text, swapped
    // in when the viewer is filled.
    const std::string longText = std::string(5000, 'L') + " end";
    struct Case {
        bool editable;
        const char* typed;  // replaces the viewer's text
        // Whether OK is pressed, and so whether a Post follows; an editable case with false
        // presses Cancel.
        bool ok;
        std::string stored;  // Name of record 3 afterwards
    } cases[] = {
        {true, "long", true, longText},
        {true, R"({"b": [1, 2], "a": "x"})", true, R"({"b": [1, 2], "a": "x"})"},
        {true, "dropped", false, "Cy"},
        {false, "never", false, "Cy"},
    };
    // Becomes column 4, after qty, and is added before a window opens the table. It holds the JSON
    // viewed at the end.
    Db().Execute("ALTER TABLE cells ADD COLUMN Note text", {});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // The next window starts with the case's own Editable setting, and the update below puts
        // the name back to 'Cy', so no case sees the result of the one before.
        window.reset();
        Db().Execute("UPDATE cells SET Name = 'Cy', Note = " + Db().Placeholder(1) + " WHERE Id = 3",
                     {engines::Param::MakeText(R"({"z":{"y":[1,2]}})")});
        Open(c.editable);
        QString shownJson, info;
        bool readOnly = false, hasOk = false;
        windriver::ModalAnswer answer([&](QWidget* modal) {
            auto* viewer = qobject_cast<TValueViewer*>(modal);
            if (!viewer) return false;
            auto* text = viewer->findChild<QPlainTextEdit*>("mmoValue");
            readOnly = text->isReadOnly();
            hasOk = viewer->findChild<QPushButton*>("btnOk") != nullptr;
            if (hasOk) {
                // Pasted, as a long text comes in.
                QApplication::clipboard()->setText(c.typed == std::string("long") ? ToQString(longText)
                                                                                  : QString(c.typed));
                text->selectAll();
                QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
            }
            // With editing on, the case chooses between OK and Cancel. With it off the viewer has
            // no OK button, and Close is the one to press.
            QTest::mouseClick(
                viewer->findChild<QPushButton*>(hasOk ? (c.ok ? "btnOk" : "btnCancel") : "btnClose"),
                Qt::LeftButton);
            return true;
        });
        CellMenu(2, 1, "View Value");
        ASSERT_TRUE(answer.Answered());
        EXPECT_EQ(readOnly, !c.editable);
        EXPECT_EQ(hasOk, c.editable);
        if (c.ok) Post();
        auto rs = Db().Query("SELECT Name FROM cells WHERE Id = 3", {});
        std::string name;
        ASSERT_TRUE(rs->Next() && rs->GetText(0, ftString, name));
        EXPECT_EQ(name, c.stored);
    }
    // JSON shows indented; OK without an edit stores nothing.
    QString text;
    // The window of the last case is still open, with editing off, so this viewer too is left by
    // Close.
    windriver::ModalAnswer answer([&](QWidget* modal) {
        auto* viewer = qobject_cast<TValueViewer*>(modal);
        if (!viewer) return false;
        text = viewer->findChild<QPlainTextEdit*>("mmoValue")->toPlainText();
        QTest::mouseClick(viewer->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
        return true;
    });
    CellMenu(2, 4, "View Value");
    EXPECT_EQ(text, "{\n    \"z\": {\n        \"y\": [\n            1,\n            2\n        ]\n    }\n}");
}

TEST_P(CellMenuTest, ValuesGoToAndComeFromFilesByteForByte) {
    Open(true);
    const std::string png = testpictures::Encoded(testpictures::TwoColours(), "PNG");
    for (const std::string& bytes : {png, EveryByte()}) {
        SCOPED_TRACE(bytes.size());
        // The size in the name gives each pass an output file of its own, such as out256 for the
        // run of every byte.
        const std::string in = dir.File("in.bin"), out = dir.File("out" + std::to_string(bytes.size()));
        WriteFile(in, bytes);
        {
            auto file = FileAnswer(ToQString(in));
            CellMenu(0, 2, "Load Value From File\u2026");
            EXPECT_TRUE(file->Answered());
        }
        Post();
        // Compared in full, since Dump would show no more than the first 8 bytes and the length.
        EXPECT_EQ(StoredData(1), bytes);
        {
            auto file = FileAnswer(ToQString(out));
            CellMenu(0, 2, "Save Value As\u2026");
            EXPECT_TRUE(file->Answered());
        }
        EXPECT_EQ(ReadFile(out), bytes);
    }
    // A file that is no integer is refused for Qty, and the record stays as it was.
    WriteFile(dir.File("word.txt"), "seven");
    // Two answers wait at once: ErrorOf's takes message boxes alone and the inner one file dialogs
    // alone, so each leaves the other's dialog be, whichever comes first.
    const QString error = ErrorOf([&] {
        auto file = FileAnswer(ToQString(dir.File("word.txt")));
        CellMenu(0, 3, "Load Value From File\u2026");
    });
    EXPECT_TRUE(error.contains("qty")) << error.toStdString();
    // The refused value must not leave the record in an open edit.
    EXPECT_EQ(Grid()->DataSource()->DataSet()->State(), dsBrowse);
}

TEST_P(CellMenuTest, CopyAsSqlInsertGivesTheSameRecordBack) {
    using engines::Param;
    // A quote and a backslash, which SQL literals may need escaped, letters beyond ASCII, every
    // byte value and a negative number; the records of SetUp add nulls and empty values.
    Db().Execute("INSERT INTO cells VALUES (4, " + Db().Placeholder(1) + ", " + Db().Placeholder(2) + ", -7)",
                 {Param::MakeText("it's a \\ back'slash \u00e9\u20ac"), Param::MakeBlob(EveryByte())});
    Open(true);
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        const std::string where = " WHERE Id = " + std::to_string(row + 1);
        // Both are taken before the record is deleted: Dump covers all four columns but only the
        // start of the blob, StoredData the rest of it.
        const std::string before = Dump(where), data = StoredData(row + 1);
        CellMenu(row, 1, "Copy as SQL INSERT");
        const std::string sql = FromQString(Clip());
        EXPECT_EQ(sql.rfind("INSERT INTO ", 0), 0u) << sql;
        // The record has to go first, or the copied INSERT would break the primary key.
        Db().Execute("DELETE FROM cells" + where, {});
        Db().Execute(sql, {});
        EXPECT_EQ(Dump(where), before) << sql;
        EXPECT_EQ(StoredData(row + 1), data);
    }
}

TEST_P(CellMenuTest, EveryMenuEntryDoesWhatItSays) {
    Open(true);
    // Eleven entries in menu order. The checks below take parts of such a list: mid(8) is the last
    // three, from Set NULL on, and mid(0, 2) the two filters.
    EXPECT_EQ(Entries(1, 1),
              QStringList({"Filter by This Value", "Filter Excluding This Value", "Copy", "Copy with Titles",
                           "Copy as CSV", "Copy as SQL INSERT", "View Value", "Save Value As\u2026",
                           "Set NULL", "Set Empty Text", "Load Value From File\u2026"}));
    // Large values have no filter; a null cannot be set null again, a number takes no empty text.
    EXPECT_EQ(Entries(1, 3).mid(8),
              QStringList({"[Set NULL]", "[Set Empty Text]", "Load Value From File\u2026"}));
    EXPECT_EQ(Entries(1, 2).mid(0, 2),
              QStringList({"[Filter by This Value]", "[Filter Excluding This Value]"}));

    // Copying: the cell alone, below its title, as CSV.
    struct CopyCase {
        int row, column;
        const char* entry;
        // Plain copies end their lines with \n, CSV with \r\n, and CSV writes the empty text as a
        // pair of quotes.
        const char* clip;
    } copies[] = {
        {2, 1, "Copy", "Cy\n"},
        {2, 1, "Copy with Titles", "name\nCy\n"},
        {2, 3, "Copy as CSV", "qty\r\n3\r\n"},
        {1, 1, "Copy as CSV", "name\r\n\"\"\r\n"},
    };
    for (const CopyCase& c : copies) {
        SCOPED_TRACE(c.entry);
        CellMenu(c.row, c.column, c.entry);
        EXPECT_EQ(Clip(), c.clip);
    }

    // Filters by the value, then without it.
    auto records = [&](const QString& status) {
        // Gives the status expected, or the one really shown when the wait runs out, so that a
        // failed comparison prints it.
        return windriver::WaitFor([&] { return Status() == status; }) ? status : Status();
    };
    CellMenu(2, 3, "Filter by This Value");
    EXPECT_EQ(records("Record 1 of 1"), "Record 1 of 1");
    EXPECT_EQ(Cell(0, 0), "3");
    // Takes the place of the first filter: both together would leave no record. Of the quantities
    // 1, null and 3 it keeps record 1.
    CellMenu(0, 3, "Filter Excluding This Value");
    EXPECT_EQ(records("Record 1 of 1"), "Record 1 of 1");  // a null is neither equal nor not
    EXPECT_EQ(Cell(0, 0), "1");
    Choose({"Filters", "Clear All"});
    EXPECT_EQ(records("Record 1 of 3"), "Record 1 of 3");

    // Titles: the sort by the column's index, both ways.
    TitleMenu(0, "Sort Descending");
    // Cell is read again until the grid shows the new order, as the rows are fetched afresh after
    // a sort.
    EXPECT_TRUE(windriver::WaitFor([&] { return Cell(0, 0) == "3"; }));
    TitleMenu(0, "Sort Ascending");
    EXPECT_TRUE(windriver::WaitFor([&] { return Cell(0, 0) == "1"; }));
    // Fit Width makes a narrow column as wide as its values.
    Grid()->SetColWidths(2, 5);
    // Title columns count from 0 and the grid's widths from 1 for the first data column, so 1 here
    // and 2 in ColWidths are both name.
    TitleMenu(1, "Fit Width");
    EXPECT_GT(Grid()->ColWidths(2), 5);
    // Hide Column, kept in the settings file for the table when it opens again.
    TitleMenu(2, "Hide Column");
    EXPECT_TRUE(Grid()->horizontalHeader()->isSectionHidden(2));
    EXPECT_NE(Settings().find("HiddenColumns=data"), std::string::npos) << Settings();
    // A new window has just the settings file to learn the hidden column from.
    window.reset();
    OpenTable("Cells", "cells");
    EXPECT_TRUE(Grid()->horizontalHeader()->isSectionHidden(2));
    // Opened on another title, as the hidden column has none to click.
    TitleMenu(0, "Show All Columns");
    EXPECT_FALSE(Grid()->horizontalHeader()->isSectionHidden(2));
    // Showing every column removes the key itself, not just its value.
    EXPECT_EQ(Settings().find("HiddenColumns"), std::string::npos) << Settings();
}

}  // namespace
