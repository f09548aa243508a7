// TDBGcheater over real tables, driven offscreen with real clicks and keys.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>

#include "DBGcheater.h"
#include "DataSource.h"
#include "DataTestEnv.h"
#include "GuiTestEnv.h"

using testenv::Engine;
using testenv::TestDatabase;

namespace {

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        guienv::App();
        db = std::make_unique<TestDatabase>(Engine::Sqlite);
        db->Exec("CREATE TABLE fish (id {ID}, name VARCHAR(20), notes CLOB)");
        db->Exec(
            "INSERT INTO fish (name, notes) VALUES ('Angel', 'long text'), ('Bass', NULL), ('Cod', 'x')");
        table = std::make_unique<TTable>();
        table->SetTableName("fish");
        table->Open();
        source = std::make_unique<TDataSource>(table.get());
        grid = std::make_unique<TDBGcheater>();
        grid->resize(400, 200);
        grid->SetDataSource(source.get());
        grid->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(grid.get()));
    }
    void TearDown() override {
        grid.reset();
        source.reset();
        table.reset();
        db.reset();
    }

    QString Cell(int row, int column) { return grid->model()->index(row, column).data().toString(); }
    QPoint CellCenter(int row, int column) {
        return grid->visualRect(grid->model()->index(row, column)).center();
    }

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TTable> table;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<TDBGcheater> grid;
};

TEST_F(GridTest, ShowsTheColumnsAndRowsWithMarkersForMemos) {
    EXPECT_EQ(grid->ColumnCount(), 3);
    EXPECT_EQ(grid->ColCount(), 4);
    EXPECT_EQ(grid->TitleCaption(1), "name");
    EXPECT_EQ(grid->ColumnField(2)->FieldName(), "notes");
    EXPECT_EQ(Cell(0, 1), "Angel");
    EXPECT_EQ(Cell(2, 1), "Cod");
    EXPECT_EQ(Cell(0, 2), "(Memo)");
    EXPECT_EQ(grid->RecordInfo().RecNo, 1);
}

TEST_F(GridTest, WidthsAndTheirNotification) {
    QSignalSpy spy(grid.get(), &TDBGcheater::OnColWidthsChanged);
    grid->SetColWidths(1, 90);
    EXPECT_EQ(grid->ColWidths(1), 90);
    EXPECT_GE(spy.count(), 1);
    const int before = spy.count();
    grid->SetColWidths(1, 90);  // unchanged: no notification
    EXPECT_EQ(spy.count(), before);
    EXPECT_EQ(grid->LeftCol(), 1);
}

TEST_F(GridTest, ClickMakesTheRowCurrentAndCopyGivesTabSeparatedText) {
    QSignalSpy clicked(grid.get(), &TDBGcheater::CellClicked);
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, CellCenter(1, 1));
    EXPECT_EQ(table->FieldByName("name").AsString(), "Bass");
    ASSERT_EQ(clicked.count(), 1);
    EXPECT_EQ(clicked.at(0).at(0).toInt(), 1);
    EXPECT_EQ(grid->RecordInfo().RecNo, 2);

    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ShiftModifier, CellCenter(2, 2));
    QTest::keyClick(grid.get(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "Bass\t(Memo)\nCod\t(Memo)\n");
}

}  // namespace
