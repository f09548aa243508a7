// The File menu's commands through their dialogs: export as the grid shows the table
// (and a cancelled export that leaves the old files as they were), import with its
// summary, and delete all after its question; the grid shows the table as it now is.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QToolButton>
#include <set>

#include "TdfCodecs.h"
#include "WindowTestEnv.h"

using namespace wintest;

namespace {

class FileCommandsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        db = dir.File("shop.sqlite");
        Sql(db, {"CREATE TABLE orders (OrderNo INTEGER PRIMARY KEY, Customer TEXT, Amount REAL)",
                 "INSERT INTO orders VALUES (1, 'Ann', 10.5), (2, 'Bob', 3), (3, 'Cy', 7)"});
        WriteFile(dir.File("aliases.ini"), "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n");
    }

    // Answers the file dialog that step opens by typing path and Enter, and a question
    // about replacing the file with Yes; false when no file dialog came.
    bool WithFile(const std::string& path, const std::function<void()>& step) {
        windriver::ModalAnswer replace([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || !box->text().contains("already exists")) return false;
            box->button(QMessageBox::Yes)->click();
            return true;
        });
        windriver::ModalAnswer file([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return false;
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            name->clear();
            QTest::keyClicks(name, QString::fromStdString(path));
            QTest::keyClick(name, Qt::Key_Return);
            return true;
        });
        step();
        return file.Answered();
    }
    int Rows() { return Grid()->model()->rowCount(); }

    std::string db;
};

TEST_F(FileCommandsTest, ExportWritesTheRecordsAsTheGridShowsThem) {
    OpenTable("Shop", "orders");
    // Nothing is written when the dialog is cancelled.
    auto files = [&] {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
            names.insert(e.path().filename());
        return names;
    };
    const auto before = files();
    {
        windriver::ModalAnswer cancel([](QWidget* modal) {
            if (!qobject_cast<QFileDialog*>(modal)) return false;
            auto* buttons = modal->findChild<QDialogButtonBox*>("buttonBox");
            QTest::mouseClick(buttons->button(QDialogButtonBox::Cancel), Qt::LeftButton);
            return true;
        });
        Choose({"File", "FileOperations", "Export"});
        EXPECT_TRUE(cancel.Answered());
    }
    EXPECT_EQ(files(), before);

    QTest::mouseClick(Find<QToolButton>("btnZ_A"), Qt::LeftButton);
    ASSERT_TRUE(WithFile(dir.File("out.txt"), [&] { Choose({"File", "FileOperations", "Export"}); }));
    const TIniFile header(dir.File("out.TDF"));
    EXPECT_EQ(header.ReadString("orders", "FieldNames", ""), "OrderNo|Customer|Amount|");
    EXPECT_EQ(ReadFile(dir.File("outorders.dat")), "3|Cy|7|\r\n2|Bob|3|\r\n1|Ann|10.5|\r\n");
    EXPECT_TRUE(Window().statusBar()->currentMessage().startsWith("3 records exported to "));
    // The window's own table stays where it was.
    EXPECT_EQ(Status(), "Record 1 of 3");

    // A value that will not read back as written is exported with a warning.
    Sql(db, {"UPDATE orders SET Customer = 'A|B' WHERE OrderNo = 2"});
    Find<QToolButton>("nbRefresh")->click();
    const QString warning = Answer(QMessageBox::Ok, [&] {
        WithFile(dir.File("out.TDF"), [&] { Choose({"File", "FileOperations", "Export"}); });
    });
    EXPECT_TRUE(warning.contains("record 2, field Customer")) << warning.toStdString();
}

TEST_F(FileCommandsTest, ACancelledExportLeavesTheOldFilesAsTheyWere) {
    Sql(db, {"CREATE TABLE big (Id INTEGER PRIMARY KEY, Name TEXT)",
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000) "
             "INSERT INTO big SELECT x, 'name ' || x FROM n"});
    const std::string oldHeader = "[big]\r\nFieldNames=Id|\r\nFieldTypes=ftInteger|\r\nNoOfFields=1\r\n";
    WriteFile(dir.File("old.TDF"), oldHeader);
    WriteFile(dir.File("oldbig.dat"), "42|\r\n");
    OpenTable("Shop", "big");

    // The export takes longer than half a second: the progress dialog comes, and Cancel
    // stops it.
    QString label;
    windriver::ModalAnswer cancel([&](QWidget* modal) {
        if (modal->objectName() != "dlgProgress") return false;
        label = modal->findChild<QLabel*>("lblProgress")->text();
        QTest::mouseClick(modal->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        return true;
    });
    ASSERT_TRUE(WithFile(dir.File("old.TDF"), [&] { Choose({"File", "FileOperations", "Export"}); }));
    EXPECT_TRUE(cancel.Answered());
    EXPECT_TRUE(label.startsWith("Exporting big: ")) << label.toStdString();
    EXPECT_EQ(Window().statusBar()->currentMessage(), "Export cancelled: no file was changed");
    EXPECT_EQ(ReadFile(dir.File("old.TDF")), oldHeader);
    EXPECT_EQ(ReadFile(dir.File("oldbig.dat")), "42|\r\n");
    EXPECT_EQ(Cell(0, 1), "name 1");
}

TEST_F(FileCommandsTest, ImportAppendsShowsItsSummaryAndTheGridShowsTheNewRecords) {
    WriteFile(dir.File("in.TDF"),
              "[orders]\r\nFieldNames=OrderNo|Customer|Amount|\r\nFieldTypes=ftAutoInc|ftString|ftFloat|\r\n"
              "NoOfFields=3\r\n");
    WriteFile(dir.File("inorders.dat"), "10|Zoe|5|\r\n1|Dup|1|\r\n11|Yan|x|\r\n12|Xi|2|\r\n");
    OpenTable("Shop", "orders");
    EXPECT_EQ(Rows(), 3);
    const QString summary = Answer(QMessageBox::Ok, [&] {
        EXPECT_TRUE(WithFile(dir.File("in.TDF"), [&] { Choose({"File", "FileOperations", "Import"}); }));
    });
    const QStringList lines = summary.split('\n');
    ASSERT_GE(lines.size(), 4) << summary.toStdString();
    EXPECT_EQ(lines[0], "2 records appended, 2 lines rejected.");
    EXPECT_TRUE(lines[2].startsWith("line 2: ")) << summary.toStdString();
    EXPECT_TRUE(lines[3].startsWith("line 3: ")) << summary.toStdString();
    EXPECT_EQ(Rows(), 5);
    EXPECT_EQ(Cell(3, 1), "Zoe");
}

TEST_F(FileCommandsTest, DeleteAllAsksFirstThenEmptiesTheTable) {
    OpenTable("Shop", "orders");
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        EXPECT_EQ(Answer(answer,
                         [&] {
                             Choose({"File", "FileOperations", "Delete All"});
                         }),
                  "Delete all records of orders?");
        EXPECT_EQ(Rows(), answer == QMessageBox::No ? 3 : 0);
    }
    EXPECT_EQ(Status(), "No records");
    auto rs = engines::OpenSqlite(db, false)->Query("SELECT COUNT(*) FROM orders", {});
    ASSERT_TRUE(rs->Next());
    EXPECT_EQ(rs->GetParam(0).i, 0);
}

}  // namespace
