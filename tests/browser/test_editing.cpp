// The editing mode from the settings file (navigator buttons, Edit menu entries, a grid
// that takes typing or not), the keys that move records through the Edit menu wherever
// the focus is, and the navigator's delete and refused post.
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>

#include "DBNavigator.h"
#include "WindowTestEnv.h"

using namespace wintest;

namespace {

class EditingTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        db = dir.File("shop.sqlite");
        for (const char* t : {"locked", "open", "other"})
            Sql(db, {std::string("CREATE TABLE ") + t +
                         " (OrderNo INTEGER PRIMARY KEY, Customer TEXT, Amount REAL CHECK (Amount >= 0))",
                     std::string("INSERT INTO ") + t +
                         " VALUES (1, 'Ann', 1), (2, 'Bob', 2), (3, 'Cy', 3), (4, 'Di', 4), (5, 'Ed', 5)"});
        WriteFile(dir.File("aliases.ini"), "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n");
        WriteFile(IniFileName, "[locked]\nEditable=0\n[open]\nEditable=1\n");
    }

    // The navigator's buttons as shown: their number and the navigator's width.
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
    // Double-clicks a cell once its row has arrived; the editor that opens within waitMs,
    // or nullptr.
    QLineEdit* EditCell(int row, int dataColumn, int waitMs = 3000) {
        Activate();
        Cell(row, dataColumn);
        QTableView* grid = Grid();
        const QRect cell = grid->visualRect(grid->model()->index(row, dataColumn));
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
        QLineEdit* editor = nullptr;
        windriver::WaitFor([&] { return (editor = qobject_cast<QLineEdit*>(QApplication::focusWidget())); },
                           waitMs);
        return editor;
    }
    std::string Stored(const std::string& table, int orderNo) {
        auto rs = engines::OpenSqlite(db, false)->Query(
            "SELECT Customer FROM " + table + " WHERE OrderNo = " + std::to_string(orderNo), {});
        std::string text;
        return rs->Next() && rs->GetText(0, ftString, text) ? text : "(none)";
    }
    void Key(Qt::Key key) {
        Activate();
        QTest::keyClick(QApplication::focusWidget(), key);
    }
    QToolButton* NavButton(const char* name) { return Find<QToolButton>(name); }

    std::string db;
};

TEST_F(EditingTest, EditableFromTheSettingsFileDecidesButtonsMenuAndGrid) {
    const QStringList moves{"First", "Next", "Prior", "Last"};
    OpenTable("Shop", "locked");
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
    EXPECT_EQ(EditMenu(), moves);
    // Typing into a cell changes nothing: the grid takes no edits.
    EXPECT_EQ(EditCell(0, 1, 300), nullptr);
    QTest::keyClicks(Grid(), "Zed");
    EXPECT_EQ(Stored("locked", 1), "Ann");

    Choose({"Table", "open"});
    EXPECT_EQ(Navigator(), std::make_pair(10, 310));
    EXPECT_EQ(EditMenu(), (moves + QStringList{"-", "Insert", "Delete", "Edit", "-", "Cancel", "Post"}));
    QLineEdit* editor = EditCell(0, 1);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "Zed");
    QTest::keyClick(editor, Qt::Key_Return);
    EXPECT_TRUE(windriver::WaitFor([&] { return Stored("open", 1) == "Zed"; }));
    EXPECT_EQ(Cell(0, 1), "Zed");

    // A table without its own setting keeps the one in force.
    Choose({"Table", "other"});
    EXPECT_EQ(Navigator(), std::make_pair(10, 310));
    Choose({"Table", "locked"});
    Choose({"Table", "other"});
    EXPECT_EQ(Navigator(), std::make_pair(5, 155));
}

TEST_F(EditingTest, MenuKeysMoveRecordsWhereverTheFocusIs) {
    Window();
    // No table open: the keys do nothing.
    Grid()->setFocus();
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_End, Qt::Key_Delete, Qt::Key_Insert}) Key(k);
    EXPECT_EQ(Status(), "");

    OpenTable("Shop", "open");
    Grid()->setFocus();
    const std::pair<Qt::Key, QString> steps[] = {
        {Qt::Key_Down, "Record 2 of 5"}, {Qt::Key_End, "Record 5 of 5"},  {Qt::Key_Up, "Record 4 of 5"},
        {Qt::Key_Home, "Record 1 of 5"}, {Qt::Key_Down, "Record 2 of 5"},
    };
    for (const auto& [key, status] : steps) {
        Key(key);
        EXPECT_EQ(Status(), status) << QKeySequence(key).toString().toStdString();
    }
    // Also from an operator button, which keeps its own choice.
    Find<QRadioButton>("btnLT")->setFocus();
    Key(Qt::Key_Down);
    EXPECT_EQ(Status(), "Record 3 of 5");
    EXPECT_TRUE(Find<QRadioButton>("btnGE")->isChecked());
    EXPECT_EQ(QApplication::focusWidget()->objectName(), "btnLT");

    // Ins and Del do nothing, also where editing is allowed, also in a cell's editor.
    Grid()->setFocus();
    Key(Qt::Key_Delete);
    Key(Qt::Key_Insert);
    EXPECT_EQ(Status(), "Record 3 of 5");
    QLineEdit* editor = EditCell(2, 1);
    ASSERT_NE(editor, nullptr);
    editor->setCursorPosition(0);
    Key(Qt::Key_Delete);
    EXPECT_EQ(editor->text(), "Cy");
    // Down in a cell's editor hands its text to the record, then moves on.
    editor->selectAll();
    QTest::keyClicks(editor, "Cyd");
    Key(Qt::Key_Down);
    EXPECT_EQ(Status(), "Record 4 of 5");
    EXPECT_EQ(Stored("open", 3), "Cyd");
    EXPECT_EQ(Stored("open", 1), "Ann");
}

TEST_F(EditingTest, NavigatorDeletesAfterConfirmationAndKeepsARefusedRecordInEditing) {
    OpenTable("Shop", "open");
    Key(Qt::Key_Down);
    for (QMessageBox::StandardButton answer : {QMessageBox::Cancel, QMessageBox::Ok})
        EXPECT_EQ(Answer(answer, [&] { NavButton("nbDelete")->click(); }), "Delete record?");
    EXPECT_EQ(Stored("open", 2), "(none)");
    EXPECT_TRUE(windriver::WaitFor([&] { return Status().endsWith("of 4"); })) << Status().toStdString();

    // The database refuses the value: its message is shown, and the record stays in
    // editing until it is cancelled.
    QLineEdit* editor = EditCell(0, 2);
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "-1");
    EXPECT_TRUE(
        ErrorOf([&] { QTest::keyClick(editor, Qt::Key_Return); }).contains("CHECK constraint failed"));
    EXPECT_TRUE(NavButton("nbPost")->isEnabled());
    EXPECT_TRUE(NavButton("nbCancel")->isEnabled());
    NavButton("nbCancel")->click();
    EXPECT_FALSE(NavButton("nbPost")->isEnabled());
    EXPECT_EQ(Cell(0, 2), "1");
}

}  // namespace
