// The File menu's commands through their dialogs: export as the grid shows the table
// (and a cancelled export that leaves the old files as they were), import with its
// summary, and delete all after its question; the grid shows the table as it now is.
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <optional>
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

    // Counts of thousands are grouped as the status bar groups them, in the user's locale.
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    std::string data;
    for (int i = 0; i < 1500; ++i) data += std::to_string(100 + i) + "|C|" + (i < 400 ? "1" : "x") + "|\r\n";
    WriteFile(dir.File("inorders.dat"), data);
    const QString many = Answer(QMessageBox::Ok, [&] {
        EXPECT_TRUE(WithFile(dir.File("in.TDF"), [&] { Choose({"File", "FileOperations", "Import"}); }));
    });
    QLocale::setDefault(locale);
    EXPECT_TRUE(many.startsWith("400 records appended, 1,100 lines rejected.\n\n")) << many.toStdString();
    EXPECT_TRUE(many.endsWith("\n\u2026 and 1,090 more rejected lines")) << many.toStdString();
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 405"; })) << Status().toStdString();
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

// Viewing, sorting and exporting leave the user's file as it was (its bytes, so its
// journal mode too, and nothing beside it); a file or folder that may not be written is
// browsed and exported, and what would change it is refused with a clear message.
TEST_F(FileCommandsTest, BrowsingAndExportingLeaveTheFileAsItWas) {
    const std::string folder = dir.File("data");
    std::filesystem::create_directory(folder);
    const std::string copy = folder + "/shop.sqlite";
    WriteFile(dir.File("aliases.ini"), "[Data]\nDriver=SQLITE\nPath=data/shop.sqlite\n");
    const QString refused = ": the database can only be read here (a read-only file or folder)";
    TIniFile(IniFileName).WriteBool("orders", "Editable", true);
    struct Case {
        const char* name;
        std::string readOnly;  // "", the file or the folder
    };
    for (const Case& c :
         {Case{"writable", ""}, Case{"read-only file", copy}, Case{"read-only folder", folder}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(db, copy, std::filesystem::copy_options::overwrite_existing);
        const std::string before = ReadFile(copy);
        {
            std::optional<testenv::ReadOnlyPath> locked;
            if (!c.readOnly.empty()) locked.emplace(c.readOnly);
            OpenTable("Data", "orders");
            QTest::mouseClick(Find<QToolButton>("btnZ_A"), Qt::LeftButton);
            EXPECT_EQ(Cell(0, 1), "Cy");
            ASSERT_TRUE(WithFile(dir.File("out.txt"), [&] { Choose({"File", "FileOperations", "Export"}); }));
            EXPECT_EQ(ReadFile(dir.File("outorders.dat")), "3|Cy|7|\r\n2|Bob|3|\r\n1|Ann|10.5|\r\n");
            const bool editable = Grid()->model()->flags(Grid()->model()->index(0, 1)) & Qt::ItemIsEditable;
            EXPECT_EQ(editable, c.readOnly.empty());
            if (!c.readOnly.empty()) {
                EXPECT_EQ(ErrorOf([&] {
                              Choose({"File", "FileOperations", "Delete All"});
                          }),
                          "Delete All cannot change table orders" + refused);
                Activate();
                EXPECT_EQ(ErrorOf([&] {
                              Choose({"File", "FileOperations", "Import"});
                          }),
                          "Import cannot change table orders" + refused);
                Activate();
            }
            std::vector<std::string> beside;
            for (const auto& e : std::filesystem::directory_iterator(folder))
                beside.push_back(e.path().filename());
            EXPECT_EQ(beside, std::vector<std::string>{"shop.sqlite"});
            window.reset();
        }
        EXPECT_EQ(ReadFile(copy), before);
        EXPECT_EQ(std::filesystem::directory_iterator(folder)->path().filename(), "shop.sqlite");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    }
}

// Cancel means cancel: one that comes while the records are being deleted leaves every
// record; one that comes after the delete was committed (here held up by another
// program reading the file) says that the records were already deleted.
TEST_F(FileCommandsTest, DeleteAllCancelledBeforeAndAfterItsCommit) {
    // A trigger that notes each deleted record makes the delete go record by record, so
    // that it is still running when the progress dialog's Cancel is pressed.
    Sql(db, {"CREATE TABLE big (Id INTEGER PRIMARY KEY, Name TEXT)", "CREATE TABLE gone (Id INTEGER)",
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000) "
             "INSERT INTO big SELECT x, 'name ' || x FROM n",
             "CREATE TRIGGER noted AFTER DELETE ON big BEGIN INSERT INTO gone VALUES (old.Id); END"});
    auto count = [&](const char* table) {
        auto rs = engines::OpenSqlite(db, false)->Query(std::string("SELECT count(*) FROM ") + table, {});
        return rs->Next() ? rs->GetParam(0).i : -1;
    };
    struct Case {
        const char* table;
        bool readerHoldsTheFile;  // the commit waits for another program's read to end
        std::int64_t rowsAfter;
        QString status, box;
    };
    const Case cases[] = {
        {"big", false, 1000000, "Delete All cancelled: no record was deleted", ""},
        {"orders", true, 0, "", "The cancel came too late: the records were already deleted."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        OpenTable("Shop", c.table);
        Window().statusBar()->clearMessage();
        auto reader = engines::OpenSqlite(db, false);
        if (c.readerHoldsTheFile) {
            reader->Execute("BEGIN", {});
            reader->Query("SELECT count(*) FROM orders", {})->Next();
        }
        windriver::ModalAnswer cancel([&](QWidget* modal) {
            if (modal->objectName() != "dlgProgress") return false;
            QTest::mouseClick(modal->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            // The other program ends its read: the delete's commit goes through.
            if (c.readerHoldsTheFile) QTimer::singleShot(300, [&] { reader->Execute("COMMIT", {}); });
            return true;
        });
        QString box;
        windriver::ModalAnswer late([&](QWidget* modal) {
            auto* m = qobject_cast<QMessageBox*>(modal);
            if (!m || m->text().startsWith("Delete all records")) return false;
            box = m->text();
            m->button(QMessageBox::Ok)->click();
            return true;
        });
        EXPECT_EQ(Answer(QMessageBox::Yes,
                         [&] {
                             Choose({"File", "FileOperations", "Delete All"});
                         }),
                  "Delete all records of " + QString(c.table) + "?");
        EXPECT_TRUE(cancel.Answered());
        windriver::WaitFor([&] { return late.Answered(); }, c.box.isEmpty() ? 0 : 5000);
        EXPECT_EQ(box, c.box);
        EXPECT_EQ(Window().statusBar()->currentMessage(), c.status);
        EXPECT_EQ(count(c.table), c.rowsAfter);
        EXPECT_EQ(count("gone"), 0);
        EXPECT_EQ(Rows() > 0, c.rowsAfter > 0);
        Activate();
    }
}

}  // namespace
