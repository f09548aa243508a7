// File > Copy Table To...: the window's view of its table (order and filter) copied into
// a table of another alias, made by the copy or existing, with the summary it ends with.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QToolButton>

#include "CopyTableDialog.h"
#include "WindowTestEnv.h"

using namespace wintest;

namespace {

class CopyTableTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Sql(dir.File("shop.sqlite"),
            {"CREATE TABLE orders (OrderNo INTEGER PRIMARY KEY, Customer TEXT, Amount REAL)",
             "CREATE INDEX orders_customer ON orders (Customer)",
             "INSERT INTO orders VALUES (1, 'Ann', 10.5), (2, 'Bob', 3), (3, 'Cy', 7)"});
        Sql(dir.File("backup.sqlite"), {"CREATE TABLE kept (OrderNo INT, Customer TEXT NOT NULL)"});
        WriteFile(dir.File("aliases.ini"),
                  "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n[Backup]\nDriver=SQLITE\nPath=backup.sqlite\n");
    }
    // Copies through the menu, answering its dialog with alias, name and create; the
    // summary box's text once its OK is pressed.
    QString CopyTo(const QString& alias, const QString& name, bool create, const QString& picture = {}) {
        windriver::ModalAnswer dialog([&](QWidget* modal) {
            auto* d = qobject_cast<TdlgCopyTable*>(modal);
            if (!d) return false;
            shownView = d->lblView->text();
            d->cbAlias->setCurrentText(alias);
            d->edTable->setText(name);
            d->chkCreate->setChecked(create);
            if (!picture.isEmpty()) d->grab().save(picture);
            d->findChild<QPushButton*>("btnOk")->click();
            return true;
        });
        return Answer(QMessageBox::Ok, [&] { Choose({"File", "Copy Table To\u2026"}); });
    }
    std::vector<std::string> Rows(const std::string& table) {
        auto conn = engines::OpenSqlite(dir.File("backup.sqlite"), false);
        auto rs = conn->Query("SELECT * FROM " + table + " ORDER BY rowid", {});
        std::vector<std::string> rows;
        std::string text, row;
        while (rs->Next()) {
            row.clear();
            for (int c = 0; c < rs->ColumnCount(); ++c)
                row += (c ? "|" : "") + (rs->GetText(c, ftString, text) ? text : "<null>");
            rows.push_back(row);
        }
        return rows;
    }

    QString shownView;
};

}  // namespace

TEST_F(CopyTableTest, CopiesTheViewIntoANewTableAndIntoAnExistingOne) {
    OpenTable("Shop", "orders");
    QTest::mouseClick(Find<QToolButton>("btnZ_A"), Qt::LeftButton);
    const char* picture = std::getenv("ROWFERRY_COPY_DIALOG_PNG");  // a look at the dialog
    EXPECT_EQ(CopyTo("Backup", "orders2", true, picture ? picture : ""),
              "3 records copied to orders2, 0 records rejected.");
    EXPECT_TRUE(shownView == "orders, in descending order") << shownView.toStdString();
    EXPECT_EQ(Rows("orders2"), (std::vector<std::string>{"1|Ann|10.5", "2|Bob|3", "3|Cy|7"}));
    EXPECT_EQ(Window().statusBar()->currentMessage(), "3 records copied to orders2, 0 records rejected");

    // Fields paired by name; Amount has none, and a record without a Customer is refused.
    Sql(dir.File("shop.sqlite"), {"INSERT INTO orders VALUES (4, NULL, 1)"});
    Find<QToolButton>("nbRefresh")->click();
    const QString summary = CopyTo("Backup", "kept", false);
    EXPECT_TRUE(
        summary.startsWith("3 records copied to kept, 1 records rejected.\nthe field 'Amount' has no field "
                           "in the table kept; its values are not copied\n\nrecord "))
        << summary.toStdString();
    EXPECT_EQ(Rows("kept").size(), 3u);

    // A table made in the window's own alias is in its Table menu at once.
    EXPECT_EQ(CopyTo("Shop", "orders_again", true), "4 records copied to orders_again, 0 records rejected.");
    Choose({"Table", "orders_again"});
    EXPECT_EQ(Window().windowTitle().endsWith(".orders_again"), true) << Window().windowTitle().toStdString();
}
