// Editing in the grid, on SQLite and PostgreSQL: a record is edited as a whole in the
// table's buffer and stored only by Post or a move to another record; Cancel and Esc drop
// it; a refused value or record stays on screen to be corrected. Also the editing mode
// from the settings file (navigator buttons, Edit menu entries), the keys the Edit menu
// takes, and the current record always being the highlighted row.
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolButton>

#include "DBNavigator.h"
#include "DataSource.h"
#include "Table.h"
#include "WindowTestEnv.h"

using namespace wintest;
using testenv::Engine;

namespace {

// Answers every message box while it lives: error boxes are noted ("E: text") and closed,
// questions ("Q: text") answered with Reply (OK unless a step says otherwise).
class BoxAnswers {
public:
    BoxAnswers() {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !box->button(QMessageBox::Ok)) return;
            const bool error = box->icon() == QMessageBox::Critical;
            Seen << (error ? "E: " : "Q: ") + box->text();
            box->button(error || !box->button(Reply) ? QMessageBox::Ok : Reply)->click();
        });
        timer_.start(5);
    }
    QStringList Seen;
    QMessageBox::StandardButton Reply = QMessageBox::Ok;

private:
    QTimer timer_;
};

// The shop's tables on one engine: "fish" (Id key, Name, Qty that may not be negative) and
// "other", opened in the window through the alias "Shop" with editing allowed.
class EditingTest : public WindowTest {
protected:
    void Open(Engine engine) {
        std::string aliases;
        if (engine == Engine::Sqlite) {
            const std::string file = dir.File("shop.sqlite");
            engines::OpenSqlite(file, true);
            aliases = "Driver=SQLITE\nPath=shop.sqlite\n";
        } else {
            pg_ = std::make_unique<PgDatabase>(engine == Engine::Mariadb);
            aliases = pg_->AliasLines();
        }
        Db().Execute("CREATE TABLE fish (Id integer PRIMARY KEY, Name text, Qty integer CHECK (Qty >= 0))",
                     {});
        Db().Execute("CREATE TABLE other (Id integer PRIMARY KEY, Note text)", {});
        Db().Execute("CREATE VIEW bigfish AS SELECT * FROM fish WHERE Qty > 1", {});
        Db().Execute("CREATE TABLE loose (Name text)", {});
        Db().Execute("INSERT INTO loose VALUES ('Ann')", {});
        WriteFile(dir.File("aliases.ini"), "[Shop]\n" + aliases);
        WriteFile(IniFileName,
                  "[fish]\nEditable=1\n[other]\nEditable=1\n[bigfish]\nEditable=1\n[loose]\nEditable=1\n");
    }
    void TearDown() override {
        WindowTest::TearDown();
        db_.reset();
        pg_.reset();
    }
    engines::Connection& Db() {
        if (pg_) return pg_->Conn();
        if (!db_) db_ = engines::OpenSqlite(dir.File("shop.sqlite"), false);
        return *db_;
    }
    // The whole table, a record a line part: "1 Ann 1|2 Bob 2", "-" for null.
    std::string Dump(const std::string& table = "fish") {
        auto rs = Db().Query("SELECT * FROM " + table + " ORDER BY 1", {});
        std::string out;
        while (rs->Next()) {
            if (!out.empty()) out += '|';
            for (int c = 0; c < rs->ColumnCount(); ++c) {
                std::string text;
                out += (c ? " " : "") + (rs->GetText(c, ftString, text) ? text : "-");
            }
        }
        return out;
    }
    void Refill() {
        Db().Execute("DELETE FROM fish", {});
        Db().Execute("INSERT INTO fish VALUES (1, 'Ann', 1), (2, 'Bob', 2), (3, 'Cy', 3)", {});
    }

    void Key(int key) {
        Activate();
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key));
    }
    // Types text as a user does: each key to whatever has the focus by then.
    void Type(const QString& text) {
        for (QChar c : text) {
            Activate();
            QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
        }
    }
    void ClickCell(int row, int dataColumn) {
        Activate();
        Cell(row, dataColumn);
        QTableView* grid = Grid();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                          grid->visualRect(grid->model()->index(row, dataColumn)).center());
    }
    // The row with the record indicator and the texts of its cells ("1 Ann 1"), "" when
    // no row shows it.
    QString MarkedRow() {
        QAbstractItemModel* m = Grid()->model();
        QString shown;
        windriver::WaitFor(
            [&] {
                for (int r = 0; r < m->rowCount(); ++r) {
                    const QString mark = m->headerData(r, Qt::Vertical).toString();
                    if (mark.isEmpty() || mark == QString("\u2026")) continue;
                    QStringList cells;
                    for (int c = 0; c < m->columnCount(); ++c) cells << m->data(m->index(r, c)).toString();
                    shown = mark + " " + cells.join(' ');
                    return true;
                }
                return false;
            },
            2000);
        return shown;
    }
    // The indicator of the row of the highlighted cell; "N cells" when other cells than
    // the current one are highlighted.
    QString HighlightedMark() {
        const QModelIndexList selected = Grid()->selectionModel()->selectedIndexes();
        return selected.size() == 1 && selected.front() == Grid()->currentIndex()
                   ? Grid()->model()->headerData(selected.front().row(), Qt::Vertical).toString()
                   : QString("%1 cells").arg(selected.size());
    }
    QComboBox* FilterBox(const QString& field) {
        for (QComboBox* b : Find<QWidget>("pnlFilters")->findChildren<QComboBox*>())
            if (b->accessibleName().compare(field, Qt::CaseInsensitive) == 0) return b;
        ADD_FAILURE() << "no filter box for " << field.toStdString();
        return nullptr;
    }
    // The ticked items of a menu ("Table", "Filters", or "Aliases" "Select Alias").
    QStringList Ticked(const QStringList& menu) {
        QStringList ticked;
        for (QAction* a : Item(menu)->menu()->actions())
            if (a->isChecked()) ticked << windriver::Plain(a->text());
        return ticked;
    }
    // Clicks the title of a data column, as a user sorts by it.
    void ClickTitle(int dataColumn) {
        QHeaderView* header = Grid()->horizontalHeader();
        const QPoint at(header->sectionViewportPosition(dataColumn) + header->sectionSize(dataColumn) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    }
    // Chooses the entry of the Filters menu whose caption starts with start.
    void ChooseFilters(const QString& start) {
        for (QAction* a : Item({"Filters"})->menu()->actions())
            if (!a->isSeparator() && windriver::Plain(a->text()).startsWith(start))
                return Choose({"Filters", windriver::Plain(a->text())});
        ADD_FAILURE() << "no Filters entry " << start.toStdString();
    }

    // Runs steps separated by blanks: "@R.C" clicks a cell, "=text" types, a key name
    // presses that key, "+Button" clicks a navigator button, "btn:Name" a tool or radio button,
    // "title:C" a column's title; "menu:Entry" chooses an Edit menu entry, "filters:Start"
    // the Filters menu's entry that starts so, "table:Name" another table, "alias:Name" an
    // alias; "filter:Field=text" types text and Enter into the field's filter box (the
    // operator in force is >=); "close" clicks the window's close box; "answer:Cancel"
    // answers the questions to come with Cancel; "?text" expects the cell's editor to hold
    // text.
    void Run(const QString& steps, BoxAnswers& boxes) {
        static const std::map<QString, int> keys = {
            {"Tab", Qt::Key_Tab},         {"Backtab", Qt::Key_Backtab}, {"Enter", Qt::Key_Return},
            {"Esc", Qt::Key_Escape},      {"Down", Qt::Key_Down},       {"Up", Qt::Key_Up},
            {"End", Qt::Key_End},         {"Home", Qt::Key_Home},       {"F2", Qt::Key_F2},
            {"Del", Qt::Key_Delete},      {"Ins", Qt::Key_Insert},      {"Right", Qt::Key_Right},
            {"PgDown", Qt::Key_PageDown},
        };
        for (const QString& step : steps.split(' ', Qt::SkipEmptyParts)) {
            const qsizetype before = boxes.Seen.size();
            const QString arg = step.section(':', 1);
            if (step.startsWith('@')) {
                ClickCell(step.mid(1).section('.', 0, 0).toInt(), step.section('.', 1).toInt());
            } else if (step.startsWith('=')) {
                Type(step.mid(1));
            } else if (step.startsWith('+')) {
                QTest::mouseClick(Find<QToolButton>(("nb" + step.mid(1)).toLatin1()), Qt::LeftButton);
            } else if (step.startsWith('?')) {
                auto* editor = qobject_cast<QLineEdit*>(Grid()->indexWidget(Grid()->currentIndex()));
                EXPECT_TRUE(editor && editor->isVisible() && editor->text() == step.mid(1))
                    << (editor ? editor->text().toStdString() : "no editor");
            } else if (step.startsWith("title:")) {
                ClickTitle(arg.toInt());
            } else if (step.startsWith("btn:")) {
                QTest::mouseClick(Find<QAbstractButton>(arg.toLatin1()), Qt::LeftButton);
            } else if (step.startsWith("filters:")) {
                ChooseFilters(arg);
            } else if (step.startsWith("filter:")) {
                if (QComboBox* box = FilterBox(arg.section('=', 0, 0))) {
                    QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
                    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
                    Type(arg.section('=', 1));
                    Key(Qt::Key_Return);
                }
            } else if (step == "answer:Cancel") {
                boxes.Reply = QMessageBox::Cancel;
            } else if (step.startsWith("menu:")) {
                Choose({"Edit", step.mid(5)});
            } else if (step.startsWith("table:")) {
                Choose({"Table", step.mid(6)});
            } else if (step.startsWith("alias:")) {
                Choose({"Aliases", "Select Alias", arg});
            } else if (step == "close") {
                Window().close();
            } else if (keys.count(step)) {
                Key(keys.at(step));
            } else {
                ADD_FAILURE() << "unknown step " << step.toStdString();
            }
            // What the step set going is done before the next (a box comes from one of those);
            // an editor's commit on Enter comes a moment later, and so would its error.
            QCoreApplication::processEvents();
            windriver::WaitFor([&] { return Settled(); }, 60000);
            if (step == "Enter") windriver::WaitFor([&] { return boxes.Seen.size() > before; }, 300);
        }
    }
    // The table has the record it moved to, and the rows on screen are read.
    bool Settled() {
        TDBGcheater* grid = Grid();
        if (!grid) return true;  // the window closed
        TTable* table = grid->DataSource() ? grid->DataSource()->DataSet() : nullptr;
        if (table && table->Active() && table->RecordPending()) return false;
        for (int r = 0; r < grid->model()->rowCount(); ++r)
            if (grid->model()->headerData(r, Qt::Vertical).toString() == QString("\u2026")) return false;
        return true;
    }

    std::unique_ptr<PgDatabase> pg_;
    std::unique_ptr<engines::Connection> db_;
};

class EditingOnEngine : public EditingTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        if (GetParam() == Engine::Postgres) REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
        if (GetParam() == Engine::Mariadb) REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
        Open(GetParam());
    }
};

// Each sequence starts on "fish" as filled by Refill, record 1 current, and ends with the
// whole table compared; a refused step names the error it shows, and where a record stays
// on screen, the marked row tells what it shows.
struct TEditCase {
    const char* steps;
    const char* table;  // afterwards, as Dump gives it
    const char* error = "";
    const char* marked = "";  // the row with the indicator, when it matters
};

const char* const Filled = "1 Ann 1|2 Bob 2|3 Cy 3";

TEST_P(EditingOnEngine, KeystrokeSequencesStoreExactlyWhatWasPosted) {
    const TEditCase cases[] = {
        // Insert: nothing is stored before Post or a move to another record, and then one
        // record with every value typed.
        {"@1.0 +Insert =9 Tab =Zed Tab =5 +Post", "1 Ann 1|2 Bob 2|3 Cy 3|9 Zed 5", "", "\u25B6 9 Zed 5"},
        {"@1.0 +Insert =9 Tab =Zed Enter", Filled, "", "* 9 Zed NULL"},
        {"+Insert =9 Tab =Zed Down", "1 Ann 1|2 Bob 2|3 Cy 3|9 Zed -"},
        {"+Insert =9 Tab =Zed @3.1", "1 Ann 1|2 Bob 2|3 Cy 3|9 Zed -"},
        {"+Insert =9 @0.1 =Zed +Post", "1 Ann 1|2 Bob 2|3 Cy 3|9 Zed -"},
        {"menu:Insert =9 Tab =Zed menu:Post", "1 Ann 1|2 Bob 2|3 Cy 3|9 Zed -"},
        // Cancel, and Esc twice, drop an insert; an untouched insert left is dropped.
        {"+Insert =9 Tab =Zed +Cancel", Filled, "", "\u25B6 1 Ann 1"},
        {"+Insert =9 Tab =Zed Esc Esc", Filled, "", "\u25B6 1 Ann 1"},
        {"+Insert Down", Filled},
        {"+Insert table:other", Filled},
        // Edit: typed values are stored by Post, kept until then, dropped by Cancel.
        {"@1.1 =Deepwater +Post", "1 Ann 1|2 Deepwater 2|3 Cy 3"},
        {"@1.1 +Edit =Deepwater menu:Post", "1 Ann 1|2 Deepwater 2|3 Cy 3"},
        {"@1.1 menu:Edit", Filled, "", "I 2 Bob 2"},
        {"@0.1 =Amy PgDown", "1 Amy 1|2 Bob 2|3 Cy 3", "", "\u25B6 3 Cy 3"},
        {"@1.1 F2 Right =s Enter", Filled, "", "I 2 Bobs 2"},
        {"@0.1 =Amy Tab =7 Up", "1 Amy 7|2 Bob 2|3 Cy 3"},
        {"@0.1 =Amy @0.2 =7 @2.0", "1 Amy 7|2 Bob 2|3 Cy 3"},
        {"@1.1 =Deepwater +Cancel", Filled, "", "\u25B6 2 Bob 2"},
        {"@1.1 =Deepwater Enter +Cancel", Filled},
        {"@1.1 =Deepwater Enter menu:Cancel", Filled},
        {"@1.1 =Deepwater Esc", Filled, "", "I 2 Bob 2"},
        {"@1.1 =Deepwater Tab =9 Esc Esc", Filled, "", "\u25B6 2 Bob 2"},
        // The key itself: the record is found by the key it was read with.
        {"@0.0 =7 Tab +Post", "2 Bob 2|3 Cy 3|7 Ann 1"},
        // Leaving the table posts.
        {"@2.1 =Cyd table:other", "1 Ann 1|2 Bob 2|3 Cyd 3"},
        // Sorting, filtering and rereading take the text being typed and post first.
        {"@0.1 =Amy btn:btnZ_A", "1 Amy 1|2 Bob 2|3 Cy 3"},
        {"@1.1 =Deepwater title:0", "1 Ann 1|2 Deepwater 2|3 Cy 3"},
        {"@1.1 =Deepwater btn:btnFReset", "1 Ann 1|2 Deepwater 2|3 Cy 3"},
        {"@1.1 =Deepwater filters:Clear", "1 Ann 1|2 Deepwater 2|3 Cy 3"},
        {"@1.1 =Deepwater filters:GT", "1 Ann 1|2 Deepwater 2|3 Cy 3"},
        {"@1.1 =Deepwater +Refresh", "1 Ann 1|2 Deepwater 2|3 Cy 3"},
        {"@1.1 =Deepwater filter:Id=3", "1 Ann 1|2 Deepwater 2|3 Cy 3", "", "\u25B6 3 Cy 3"},
        // Refused: the record stays in editing with what was typed, and the table cannot be left.
        {"@0.2 =-1 +Post", Filled, "check|constraint", "I 1 Ann -1"},
        {"@0.1 =Amy Tab =-1 Down", Filled, "check|constraint", "I 1 Amy -1"},
        {"@0.2 =-1 table:other", Filled, "check|constraint", "I 1 Ann -1"},
        {"@0.2 =-1 alias:Shop", Filled, "check|constraint", "I 1 Ann -1"},
        {"@0.2 =-1 close", Filled, "check|constraint", "I 1 Ann -1"},
        {"@0.2 =-1 btn:btnA_Z", Filled, "check|constraint", "I 1 Ann -1"},
        {"@0.2 =-1 filters:Reset", Filled, "check|constraint", "I 1 Ann -1"},
        {"@0.2 =-1 filters:LT", Filled, "check|constraint", "I 1 Ann -1"},
        {"@0.2 =-1 btn:btnLT", Filled, "check|constraint", "I 1 Ann -1"},
        {"+Insert =1 +Post", Filled, "unique|duplicate", "* 1 NULL NULL"},
        // A value the field cannot take is refused when the cell is left; its text stays.
        {"@0.2 =x Tab ?x", Filled, "'x' is not a valid value for field 'Qty' (an integer is expected)",
         "I 1 Ann 1"},
        // Delete acts on the highlighted record, after End on the last one.
        {"End +Delete", "1 Ann 1|2 Bob 2", "", "\u25B6 2 Bob 2"},
        {"@1.1 menu:Delete", "1 Ann 1|3 Cy 3"},
        {"@1.1 answer:Cancel +Delete", Filled, "", "\u25B6 2 Bob 2"},
    };
    for (const TEditCase& c : cases) {
        SCOPED_TRACE(c.steps);
        window.reset();
        Refill();
        OpenTable("Shop", "fish");
        Activate();
        Grid()->setFocus();
        BoxAnswers boxes;
        Run(c.steps, boxes);
        EXPECT_EQ(Dump(), c.table);
        // One error box at most, with one of the texts the case names ("a|b").
        const QStringList errors = boxes.Seen.filter("E: ");
        bool named = !*c.error;
        for (const QString& text : QString(c.error).split('|', Qt::SkipEmptyParts))
            named = named || (errors.size() == 1 && errors.front().contains(text, Qt::CaseInsensitive));
        EXPECT_TRUE(named && errors.size() == (*c.error ? 1 : 0)) << boxes.Seen.join(" / ").toStdString();
        if (*c.marked) {
            EXPECT_EQ(MarkedRow(), c.marked);
        }
        // Whatever the steps did, the highlighted cell is in the row the indicator marks, and
        // the menus tick only the table and alias open.
        if (const QString mark = MarkedRow().section(' ', 0, 0); !mark.isEmpty()) {
            EXPECT_EQ(HighlightedMark(), mark);
        }
        EXPECT_EQ(Ticked({"Table"}), QStringList{Window().windowTitle().section('.', -1)});
        EXPECT_EQ(Ticked({"Aliases", "Select Alias"}), QStringList{"Shop"});
        // The operator in force (GE, unless a step chose another) is the one ticked.
        const QString op = QString(c.steps).contains("filters:GT") ? "GT" : "GE";
        EXPECT_TRUE(Find<QRadioButton>(("btn" + op).toLatin1())->isChecked()) << op.toStdString();
        const QStringList ticked = Ticked({"Filters"});
        EXPECT_TRUE(ticked.size() == 1 && ticked.front().startsWith(op + " "))
            << ticked.join(',').toStdString();
        // A delete is asked first, with the question users know.
        if (QString(c.steps).contains("Delete")) {
            EXPECT_EQ(boxes.Seen.filter("Q: "), QStringList{"Q: Delete record?"});
        }
    }
}

// Records the program cannot address (a view; on PostgreSQL a table without a primary
// key, where SQLite has the row id) are read-only, and typing says why.
TEST_P(EditingOnEngine, TablesWithoutARecordIdentitySayWhyTheyCannotBeEdited) {
    Refill();
    OpenTable("Shop", "bigfish");
    Activate();
    Grid()->setFocus();
    ClickCell(0, 1);
    EXPECT_EQ(ErrorOf([&] { QTest::keyClick(Grid(), 'Z'); }),
              "Table bigfish cannot be edited: it is a view.");
    EXPECT_FALSE(Find<QToolButton>("nbInsert")->isEnabled());
    EXPECT_EQ(Dump(), Filled);

    Choose({"Table", "loose"});
    ClickCell(0, 0);
    BoxAnswers boxes;
    Run("=Z +Post", boxes);
    if (GetParam() == Engine::Sqlite)
        EXPECT_EQ(Dump("loose"), "Z");
    else
        EXPECT_EQ(boxes.Seen, QStringList{"E: Table loose cannot be edited: it has no primary key."});
}

// A record another program changed since it was read is neither overwritten nor deleted:
// the user is told, and either keeps editing with every typed value or reloads it.
TEST_P(EditingOnEngine, ARecordChangedMeanwhileIsKeptAndTheUserReloadsOrKeepsEditing) {
    Refill();
    OpenTable("Shop", "fish");
    Activate();
    Grid()->setFocus();
    BoxAnswers boxes;
    QStringList told;
    // Runs steps, answering the question about the changed record with the button named.
    const auto runAnswering = [&](const QString& steps, const QString& button) {
        windriver::ModalAnswer answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->text().startsWith("The record was changed")) return false;
            told << box->text();
            for (QAbstractButton* b : box->buttons())
                if (b->text() == button) b->click();
            return true;
        });
        Run(steps, boxes);
        EXPECT_TRUE(windriver::WaitFor([&] { return answer.Answered(); })) << steps.toStdString();
    };
    const QString message = "The record was changed or deleted by another user since it was read.";

    Run("@1.1 =Deepwater", boxes);
    Db().Execute("UPDATE fish SET Name = 'Berlin' WHERE Id = 2", {});
    runAnswering("+Post", "Keep editing");
    EXPECT_EQ(Dump(), "1 Ann 1|2 Berlin 2|3 Cy 3");
    EXPECT_EQ(MarkedRow(), "I 2 Deepwater 2");
    // A move posts too, and is refused the same way.
    runAnswering("Down", "Keep editing");
    EXPECT_EQ(MarkedRow(), "I 2 Deepwater 2");
    runAnswering("+Post", "Reload record");
    EXPECT_EQ(Dump(), "1 Ann 1|2 Berlin 2|3 Cy 3");
    EXPECT_EQ(MarkedRow(), "\u25B6 2 Berlin 2");

    // Delete asks first, then finds the record changed and deletes nothing.
    Db().Execute("UPDATE fish SET Qty = 9 WHERE Id = 2", {});
    runAnswering("+Delete", "Keep editing");
    EXPECT_EQ(Dump(), "1 Ann 1|2 Berlin 9|3 Cy 3");
    EXPECT_EQ(MarkedRow(), "\u25B6 2 Berlin 2");
    runAnswering("+Delete", "Reload record");
    EXPECT_EQ(MarkedRow(), "\u25B6 2 Berlin 9");
    EXPECT_EQ(told, QStringList(5, message));
    // Told once each time, and never with an error box.
    EXPECT_EQ(boxes.Seen, QStringList({"Q: Delete record?", "Q: Delete record?"}));
}

INSTANTIATE_TEST_SUITE_P(Engines, EditingOnEngine,
                         ::testing::Values(Engine::Sqlite, Engine::Postgres, Engine::Mariadb),
                         testenv::EngineName);

// The editing mode from the settings file, the Edit menu's keys, and the highlight.
class EditingModeTest : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        Open(Engine::Sqlite);
        Refill();
        Db().Execute("CREATE TABLE locked (Id integer PRIMARY KEY, Name text)", {});
        Db().Execute("INSERT INTO locked VALUES (1, 'Ann')", {});
        WriteFile(IniFileName, "[locked]\nEditable=0\n[fish]\nEditable=1\n");
    }
    std::pair<int, int> Navigator() {
        auto* nav = Find<TDBNavigator>("navData");
        int shown = 0;
        for (QToolButton* b : nav->findChildren<QToolButton*>()) shown += b->isVisibleTo(nav) ? 1 : 0;
        return {shown, nav->width()};
    }
    QStringList EditMenu() {
        QStringList shown;
        for (QAction* a : Item({"Edit"})->menu()->actions())
            if (a->isVisible()) shown << (a->isSeparator() ? "-" : a->text());
        return shown;
    }
};

TEST_F(EditingModeTest, EditableFromTheSettingsFileDecidesButtonsMenuAndGrid) {
    const QStringList moves{"First", "Next", "Prior", "Last"};
    OpenTable("Shop", "locked");
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
    EXPECT_EQ(EditMenu(), (moves + QStringList{"View Value", "Go to Record\u2026", "Find\u2026"}));
    // Typing into a cell changes nothing: the grid takes no edits. Enter shows the
    // cell's whole value.
    ClickCell(0, 1);
    Type("Zed");
    QString shown;
    windriver::ModalAnswer viewer([&](QWidget* modal) {
        shown = modal->windowTitle() + ": " + modal->findChild<QPlainTextEdit*>()->toPlainText();
        modal->close();
        return true;
    });
    QTest::keyClick(Grid(), Qt::Key_Return);
    EXPECT_TRUE(windriver::WaitFor([&] { return viewer.Answered(); }));
    EXPECT_EQ(shown, "Name: Ann");
    EXPECT_EQ(Dump("locked"), "1 Ann");
    EXPECT_EQ(MarkedRow(), "\u25B6 1 Ann");

    Choose({"Table", "fish"});
    EXPECT_EQ(Navigator(), std::make_pair(10, 310));
    EXPECT_EQ(EditMenu(), (moves + QStringList{"View Value", "Go to Record\u2026", "Find\u2026", "-",
                                               "Insert", "Delete", "Edit", "-", "Cancel", "Post"}));
    EXPECT_TRUE(Find<QLabel>("lblEditing")->isVisible());
    // A table without its own setting opens with editing off, whatever was shown before.
    Choose({"Table", "other"});
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
    EXPECT_FALSE(Find<QLabel>("lblEditing")->isVisible());
}

// Editing allowed for a table of one database file is not carried to a table of another
// file that has no setting of its own: nothing typed there reaches the database.
TEST_F(EditingModeTest, EditingIsNeverCarriedToAnotherDatabasesTable) {
    {
        auto crm = engines::OpenSqlite(dir.File("crm.sqlite"), true);
        crm->Execute("CREATE TABLE customers (Id integer PRIMARY KEY, Name text)", {});
        crm->Execute("INSERT INTO customers VALUES (1, 'Ann'), (2, 'Bob')", {});
    }
    WriteFile(dir.File("aliases.ini"),
              "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n[Crm]\nDriver=SQLITE\nPath=crm.sqlite\n");
    WriteFile(IniFileName, "[fish]\nEditable=1\n");
    const auto customers = [&] {
        auto crm = engines::OpenSqlite(dir.File("crm.sqlite"), false);
        auto rs = crm->Query("SELECT * FROM customers ORDER BY 1", {});
        std::string out;
        while (rs->Next()) {
            std::string id, name;
            rs->GetText(0, ftString, id);
            rs->GetText(1, ftString, name);
            out += id + " " + name + "|";
        }
        return out;
    };
    OpenTable("Shop", "fish");
    ASSERT_EQ(Navigator(), std::make_pair(10, 310));
    EXPECT_TRUE(Find<QLabel>("lblEditing")->isVisible());

    const std::string before = customers();
    OpenTable("Crm", "customers");
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
    EXPECT_EQ(EditMenu(), (QStringList{"First", "Next", "Prior", "Last", "View Value", "Go to Record\u2026",
                                       "Find\u2026"}));
    EXPECT_FALSE(Find<QLabel>("lblEditing")->isVisible());
    for (const char* entry : {"Insert", "Delete", "Edit", "Post"})
        EXPECT_FALSE(Item({"Edit", entry})->isVisible());
    EXPECT_FALSE(Grid()->model()->flags(Grid()->model()->index(0, 1)) & Qt::ItemIsEditable);
    // Typing, Ins, Del and moving on store nothing.
    ClickCell(0, 1);
    Type("Zed");
    Key(Qt::Key_Insert);
    Key(Qt::Key_Delete);
    Key(Qt::Key_Down);
    EXPECT_EQ(Status(), "Record 2 of 2");
    EXPECT_EQ(customers(), before);
    EXPECT_EQ(before, "1 Ann|2 Bob|");
}

TEST_F(EditingModeTest, MenuKeysActOnTheHighlightedRecordAndLeaveTextBoxesAlone) {
    Window();
    // No table open: the keys do nothing.
    Grid()->setFocus();
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_End, Qt::Key_Delete, Qt::Key_Insert}) Key(k);
    EXPECT_EQ(Status(), "");

    OpenTable("Shop", "fish");
    Grid()->setFocus();
    // The highlighted cell is always in the row the indicator marks.
    const std::pair<Qt::Key, QString> steps[] = {
        {Qt::Key_Down, "Record 2 of 3"}, {Qt::Key_End, "Record 3 of 3"},  {Qt::Key_Up, "Record 2 of 3"},
        {Qt::Key_Home, "Record 1 of 3"}, {Qt::Key_Down, "Record 2 of 3"},
    };
    for (const auto& [key, status] : steps) {
        Key(key);
        EXPECT_EQ(Status(), status) << QKeySequence(key).toString().toStdString();
        EXPECT_EQ(HighlightedMark(), "\u25B6") << QKeySequence(key).toString().toStdString();
    }
    // Also from an operator button, which keeps its own choice.
    Find<QRadioButton>("btnLT")->setFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(Status(), "Record 3 of 3");
    EXPECT_TRUE(Find<QRadioButton>("btnGE")->isChecked());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "btnLT");

    // Del and Ins in a filter box and in a cell's editor edit the text there.
    QComboBox* box = FilterBox("Name");
    ASSERT_NE(box, nullptr);
    box->setFocus();
    box->lineEdit()->setText("Bob");
    box->lineEdit()->setCursorPosition(0);
    Key(Qt::Key_Delete);
    EXPECT_EQ(box->lineEdit()->text(), "ob");
    Grid()->setFocus();
    ClickCell(0, 1);
    QTest::keyClick(Grid(), Qt::Key_F2);
    auto* editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->setCursorPosition(0);
    Key(Qt::Key_Delete);
    EXPECT_EQ(editor->text(), "nn");
    Key(Qt::Key_Escape);
    Key(Qt::Key_Escape);
    EXPECT_EQ(Dump(), Filled);
    EXPECT_EQ(Status(), "Record 1 of 3");
}

}  // namespace

// The shop's tables on SQLite.
class EditingSqliteFile : public EditingTest {
protected:
    void SetUp() override {
        EditingTest::SetUp();
        Open(Engine::Sqlite);
    }
};

// Another program moves a new file over the open database while a record is edited: the
// Post says what happened and writes into neither file, keeping the typed value; Refresh
// after Cancel opens the new file, says so and shows its records.
TEST_F(EditingSqliteFile, APostOnAReplacedFileSaysWhatHappened) {
    Refill();
    OpenTable("Shop", "fish");
    Activate();
    Grid()->setFocus();
    BoxAnswers boxes;
    Run("@1.1 =Deepwater", boxes);
    const std::string path = dir.File("shop.sqlite"), fresh = dir.File("fresh.sqlite");
    engines::OpenSqlite(fresh, true)
        ->Execute(
            "CREATE TABLE fish (Id integer PRIMARY KEY, Name text, Qty integer);"
            "INSERT INTO fish VALUES (1, 'Zed', 5), (2, 'Yve', 6);",
            {});
    db_.reset();  // the test's own connection reads the file at the path from now on
    // A second name keeps the old file in sight.
    ASSERT_EQ(::link(path.c_str(), dir.File("old.sqlite").c_str()), 0);
    ASSERT_EQ(::rename(fresh.c_str(), path.c_str()), 0);
    Run("+Post", boxes);
    EXPECT_EQ(boxes.Seen, QStringList{QString::fromStdString(
                              "E: The database file " + path +
                              " was replaced by another program since it was opened: nothing was read or "
                              "written (Refresh opens it again)")});
    EXPECT_EQ(MarkedRow(), "I 2 Deepwater 2");
    EXPECT_EQ(Dump(), "1 Zed 5|2 Yve 6");
    auto rs =
        engines::OpenSqlite(dir.File("old.sqlite"), false)->Query("SELECT group_concat(Name) FROM fish", {});
    std::string names;
    ASSERT_TRUE(rs->Next() && rs->GetText(0, ftString, names));
    EXPECT_EQ(names, "Ann,Bob,Cy");  // the old file kept as it was

    boxes.Seen.clear();
    Run("+Cancel +Refresh", boxes);
    EXPECT_EQ(boxes.Seen,
              QStringList{QString::fromStdString("E: The database file " + path +
                                                 " was replaced by another program; it was opened again.")});
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 2 of 2"; })) << Status().toStdString();
    EXPECT_EQ(MarkedRow(), "\u25B6 2 Yve 6");
}
