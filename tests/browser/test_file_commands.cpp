// The File menu's commands through their dialogs: export as the grid shows the table
// (and a cancelled export that leaves the old files as they were), import with its
// summary, and delete all after its question; the grid shows the table as it now is.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <fstream>
#include <optional>
#include <set>

#include "../PgFaults.h"
#include "../PgReplica.h"
#include "CsvOptionsDialog.h"
#include "TdfCodecs.h"
#include "WindowTestEnv.h"

using namespace wintest;

namespace {

// An exclusive lock on a file, as another program holding it takes it, until Release.
class FileDescriptorLock {
public:
    explicit FileDescriptorLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0) << path;
    }
    ~FileDescriptorLock() { Release(); }
    FileDescriptorLock(const FileDescriptorLock&) = delete;
    FileDescriptorLock& operator=(const FileDescriptorLock&) = delete;
    void Release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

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
            shownFilters << dialog->nameFilters();
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            shownPlaces << dialog->directory().absolutePath() + "/" + name->text();
            name->clear();
            QTest::keyClicks(name, QString::fromStdString(path));
            QTest::keyClick(name, Qt::Key_Return);
            return true;
        });
        // The options of a CSV file, as csvChoices sets them (else as offered).
        windriver::ModalAnswer options([&](QWidget* modal) {
            auto* dialog = qobject_cast<TdlgCsvOptions*>(modal);
            if (!dialog) return false;
            if (csvChoices) csvChoices(*dialog);
            shownCsvOptions.push_back(dialog->Options());
            QTest::mouseClick(dialog->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
            return true;
        });
        step();
        return file.Answered();
    }
    int Rows() { return Grid()->model()->rowCount(); }
    // The orders as the database holds them: "1:Ann 2:<null> ...".
    std::string OrdersText() {
        auto conn = engines::OpenSqlite(db, false);
        std::string text;
        auto rs = conn->Query(
            "SELECT group_concat(OrderNo || ':' || ifnull(Customer, '<null>'), ' ') FROM orders", {});
        EXPECT_TRUE(rs->Next());
        rs->GetText(0, ftString, text);
        return text;
    }
    // Exports to path through the File menu's item and returns the summary box it ends
    // with, after pressing its OK; "" when no file was chosen or no box came.
    QString Export(const std::string& path, const QString& item = "Export") {
        bool chosen = false;
        const QString box = Answer(QMessageBox::Ok, [&] {
            chosen = WithFile(path, [&] { Choose({"File", "FileOperations", item}); });
        });
        return chosen ? box : QString();
    }

    std::string db;
    QStringList shownFilters;                         // of the file dialogs WithFile answered
    QStringList shownPlaces;                          // their folders and proposed names as they opened
    std::function<void(TdlgCsvOptions&)> csvChoices;  // made in the CSV options dialog
    std::vector<TCsvOptions> shownCsvOptions;         // as that dialog was left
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
    EXPECT_EQ(Export(dir.File("out.txt")),
              QString::fromStdString("3 records exported to " + dir.File("outorders.dat") +
                                     ".\nIts fields are described in " + dir.File("out.TDF") + "."));
    const TIniFile header(dir.File("out.TDF"));
    EXPECT_EQ(header.ReadString("orders", "FieldNames", ""), "OrderNo|Customer|Amount|");
    EXPECT_EQ(ReadFile(dir.File("outorders.dat")), "3|Cy|7|\r\n2|Bob|3|\r\n1|Ann|10.5|\r\n");
    EXPECT_TRUE(Window().statusBar()->currentMessage().startsWith("3 records exported to "));
    // The window's own table stays where it was.
    EXPECT_EQ(Status(), "Record 1 of 3");

    // A record with a value that will not read back as written is left out and named.
    Sql(db, {"UPDATE orders SET Customer = 'A|B' WHERE OrderNo = 2"});
    Find<QToolButton>("nbRefresh")->click();
    const QString warning = Answer(QMessageBox::Ok, [&] {
        WithFile(dir.File("out.TDF"), [&] { Choose({"File", "FileOperations", "Export"}); });
    });
    EXPECT_TRUE(warning.contains("record 2 (OrderNo '2'), field Customer: 'A|B'")) << warning.toStdString();
    EXPECT_EQ(ReadFile(dir.File("outorders.dat")), "3|Cy|7|\r\n1|Ann|10.5|\r\n");
}

TEST_F(FileCommandsTest, ACancelledExportLeavesTheOldFilesAsTheyWere) {
    Sql(db, {"CREATE TABLE big (Id INTEGER PRIMARY KEY, Name TEXT)",
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 100000) "
             "INSERT INTO big SELECT x, 'name ' || x FROM n"});
    const std::string oldHeader = "[big]\r\nFieldNames=Id|\r\nFieldTypes=ftInteger|\r\nNoOfFields=1\r\n";
    WriteFile(dir.File("old.TDF"), oldHeader);
    WriteFile(dir.File("oldbig.dat"), "42|\r\n");
    OpenTable("Shop", "big");

    // Another program holds the file's exclusive lock, so the export waits until the
    // progress dialog has come and its Cancel was pressed; then the lock goes, and the
    // export, which has read nothing yet, stops at its first look at the cancel.
    auto other = engines::OpenSqlite(db, false);
    other->Execute("BEGIN EXCLUSIVE", {});
    QString label;
    windriver::ModalAnswer cancel([&](QWidget* modal) {
        if (modal->objectName() != "dlgProgress") return false;
        label = modal->findChild<QLabel*>("lblProgress")->text();
        QTest::mouseClick(modal->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
        other->Execute("ROLLBACK", {});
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

// Export CSV and Import CSV beside Export and Import: their dialogs show comma-separated
// files, the export writes the grid's order to the file named, and the import appends
// to the table what the database takes, naming the line it refused.
TEST_F(FileCommandsTest, CsvExportAndImportThroughTheirOwnItems) {
    const auto orders = [&] {
        std::vector<std::string> rows;
        auto conn = engines::OpenSqlite(db, false);
        std::string text;
        for (auto rs = conn->Query("SELECT OrderNo, Customer, Amount FROM orders ORDER BY OrderNo", {});
             rs->Next();) {
            std::string row;
            for (int i = 0; i < 3; ++i)
                row += (i ? "|" : "") + (rs->GetText(i, ftString, text) ? text : "<null>");
            rows.push_back(row);
        }
        return rows;
    };
    OpenTable("Shop", "orders");
    QTest::mouseClick(Find<QToolButton>("btnZ_A"), Qt::LeftButton);
    EXPECT_TRUE(Export(dir.File("out"), "Export CSV").startsWith("3 records exported to "));
    EXPECT_EQ(ReadFile(dir.File("out.csv")),
              "OrderNo,Customer,Amount\r\n3,Cy,7\r\n2,Bob,3\r\n1,Ann,10.5\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.File("out.TDF")));
    EXPECT_EQ(Window().statusBar()->currentMessage(),
              "3 records exported to " + QString::fromStdString(dir.File("out.csv")));
    // The TDF item beside it still shows its own files.
    std::filesystem::create_directory(dir.File("sub"));
    EXPECT_TRUE(Export(dir.File("sub/tdf")).startsWith("3 records exported to "));
    EXPECT_TRUE(std::filesystem::exists(dir.File("sub/tdforders.dat")));

    const std::vector<std::string> before = orders();
    WriteFile(dir.File("in.csv"), "Customer,OrderNo\n\"Zoe, \"\"Jr.\"\"\",10\n\"Dup\nlicate\",1\n\"\",11\n");
    const QString summary = Answer(QMessageBox::Ok, [&] {
        EXPECT_TRUE(WithFile(dir.File("in.csv"), [&] { Choose({"File", "FileOperations", "Import CSV"}); }));
    });
    const QStringList lines = summary.split('\n');
    ASSERT_GE(lines.size(), 3) << summary.toStdString();
    EXPECT_EQ(lines[0], "2 records appended, 1 lines rejected.");
    EXPECT_TRUE(lines[2].startsWith("line 3: ")) << summary.toStdString();
    std::vector<std::string> after = before;
    after.insert(after.end(), {"10|Zoe, \"Jr.\"|<null>", "11||<null>"});
    EXPECT_EQ(orders(), after);
    EXPECT_TRUE(windriver::WaitFor([&] { return Status().endsWith(" of 5"); })) << Status().toStdString();
    EXPECT_EQ(shownFilters, (QStringList{"Comma-separated files (*.csv)", "Tagged Data Files (*.TDF)",
                                         "Comma-separated files (*.csv)"}));
    // Each dialog proposes the table's name in the folder last used for its kind of file,
    // also in the next run.
    const QString folder = QString::fromStdString(dir.Path());
    ASSERT_EQ(shownPlaces.size(), 3);
    EXPECT_TRUE(shownPlaces[1].endsWith("/orders.TDF"));
    EXPECT_EQ(shownPlaces[2], folder + "/orders.csv");
    window.reset();
    OpenTable("Shop", "orders");
    shownPlaces.clear();
    EXPECT_TRUE(Export(dir.File("sub/again")).startsWith("5 records exported to "));
    EXPECT_EQ(shownPlaces, QStringList{folder + "/sub/orders.TDF"});
}

// The CSV options chosen after the file shape the file written and read, and are
// offered again the next time; the import offers no byte-order mark, and OK stays off
// while the options would make a file that cannot be read back.
TEST_F(FileCommandsTest, CsvOptionsShapeTheFilesOfExportAndImportCsv) {
    Sql(db, {"UPDATE orders SET Customer = NULL WHERE OrderNo = 2",
             "UPDATE orders SET Customer = 'a;b' WHERE OrderNo = 3"});
    OpenTable("Shop", "orders");
    bool okWhenBad = true, bomOnImport = true;
    csvChoices = [&](TdlgCsvOptions& d) {
        d.cbSeparator->setCurrentIndex(1);
        d.edQuote->setText(";");
        okWhenBad = d.findChild<QPushButton*>("btnOk")->isEnabled();
        d.edQuote->setText("'");
        d.chkHeader->setChecked(false);
        d.chkNullText->setChecked(true);
        d.edNull->setText("NULL");
        bomOnImport = d.chkBom->isVisible();
        d.chkBom->setChecked(true);
        if (const char* picture = std::getenv("ROWFERRY_CSV_DIALOG_PNG")) d.grab().save(picture);  // a look
    };
    EXPECT_TRUE(Export(dir.File("out.csv"), "Export CSV").startsWith("3 records exported to "));
    EXPECT_FALSE(okWhenBad);
    EXPECT_TRUE(bomOnImport);  // (on the export)
    EXPECT_EQ(ReadFile(dir.File("out.csv")),
              "\xEF\xBB\xBF"
              "1;Ann;10.5\r\n2;NULL;3\r\n3;'a;b';7\r\n");

    Sql(db, {"DELETE FROM orders"});
    csvChoices = [&](TdlgCsvOptions& d) {
        bomOnImport = d.chkBom->isVisible();
        if (const char* picture = std::getenv("ROWFERRY_CSV_IMPORT_DIALOG_PNG")) d.grab().save(picture);
    };
    const QString summary = Answer(QMessageBox::Ok, [&] {
        EXPECT_TRUE(WithFile(dir.File("out.csv"), [&] { Choose({"File", "FileOperations", "Import CSV"}); }));
    });
    EXPECT_EQ(summary, "3 records appended, 0 lines rejected.");
    EXPECT_FALSE(bomOnImport);
    ASSERT_EQ(shownCsvOptions.size(), 2u);
    EXPECT_EQ(shownCsvOptions[1].Separator, ';');
    EXPECT_EQ(shownCsvOptions[1].NullText, "NULL");
    EXPECT_FALSE(shownCsvOptions[1].Header);
    EXPECT_EQ(OrdersText(), "1:Ann 2:<null> 3:a;b");
}

// Export Spreadsheet beside Export CSV: its dialog shows spreadsheets and proposes the
// table's name, and the sheet holds the grid's order, numbers as numbers.
TEST_F(FileCommandsTest, ExportSpreadsheetWritesTheGridsOrder) {
    OpenTable("Shop", "orders");
    QTest::mouseClick(Find<QToolButton>("btnZ_A"), Qt::LeftButton);
    EXPECT_TRUE(Export(dir.File("out"), "Export Spreadsheet").startsWith("3 records exported to "));
    EXPECT_EQ(shownFilters, QStringList{"Spreadsheets (*.xlsx)"});
    ASSERT_EQ(shownPlaces.size(), 1);
    EXPECT_TRUE(shownPlaces[0].endsWith("/orders.xlsx"));
    FILE* pipe = ::popen(("unzip -p '" + dir.File("out.xlsx") + "' xl/worksheets/sheet1.xml").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string xml;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) xml.append(buf, n);
    EXPECT_EQ(::pclose(pipe), 0);
    const std::size_t cy = xml.find("<t>Cy</t>"), bob = xml.find("<t>Bob</t>"), ann = xml.find("<t>Ann</t>");
    EXPECT_TRUE(cy != std::string::npos && cy < bob && bob < ann && ann != std::string::npos) << xml;
    EXPECT_NE(xml.find("<c r=\"C4\"><v>10.5</v></c>"), std::string::npos) << xml;
}

// Import CSV proposes the separator and header its first lines show and previews them,
// each column with its field; a column set to none is left out of the import.
TEST_F(FileCommandsTest, ImportCsvGuessesTheFileAndPreviewsItsColumns) {
    OpenTable("Shop", "orders");
    WriteFile(dir.File("in.csv"), "customer|OrderNo\nZoe|10\nYan|11\n");
    QStringList fields, cells;
    csvChoices = [&](TdlgCsvOptions& d) {
        auto* column1 = d.twPreview->findChild<QComboBox*>("cbColumn1");
        auto* column2 = d.twPreview->findChild<QComboBox*>("cbColumn2");
        ASSERT_TRUE(column1 && column2);
        fields = QStringList{column1->currentText(), column2->currentText()};
        for (int r = 1; r < d.twPreview->rowCount(); ++r)
            for (int c = 0; c < 2; ++c) cells << d.twPreview->item(r, c)->text();
        if (const char* picture = std::getenv("ROWFERRY_CSV_PREVIEW_PNG")) d.grab().save(picture);  // a look
        column1->setCurrentText("(not imported)");
    };
    const QString summary = Answer(QMessageBox::Ok, [&] {
        EXPECT_TRUE(WithFile(dir.File("in.csv"), [&] { Choose({"File", "FileOperations", "Import CSV"}); }));
    });
    EXPECT_EQ(summary, "2 records appended, 0 lines rejected.");
    ASSERT_EQ(shownCsvOptions.size(), 1u);
    EXPECT_EQ(shownCsvOptions[0].Separator, '|');
    EXPECT_TRUE(shownCsvOptions[0].Header);
    EXPECT_EQ(fields, (QStringList{"Customer", "OrderNo"}));
    EXPECT_EQ(cells, (QStringList{"Zoe", "10", "Yan", "11"}));
    EXPECT_EQ(OrdersText(), "1:Ann 2:Bob 3:Cy 10:<null> 11:<null>");
}

// Import and Import CSV read only files of their own format: the other's is refused
// by its name before anything is read.
TEST_F(FileCommandsTest, ImportsRefuseAFileOfTheOtherFormat) {
    WriteFile(dir.File("in.csv"), "OrderNo,Customer\n10,Zoe\n");
    WriteFile(dir.File("in.TDF"),
              "[orders]\r\nFieldNames=OrderNo|\r\nFieldTypes=ftAutoInc|\r\nNoOfFields=1\r\n");
    WriteFile(dir.File("inorders.dat"), "11|\r\n");
    OpenTable("Shop", "orders");
    for (const auto& [item, file, reason] :
         {std::tuple{"Import", "in.csv",
                     "a comma-separated file, not a Tagged Data File; Import CSV reads it"},
          std::tuple{"Import CSV", "in.TDF",
                     "a Tagged Data File, not a comma-separated file; Import reads it"}}) {
        EXPECT_EQ(
            ErrorOf([&, &file = file, &item = item] {
                EXPECT_TRUE(WithFile(dir.File(file), [&] { Choose({"File", "FileOperations", item}); }));
            }),
            "The name of " + QString::fromStdString(dir.File(file)) + " says it is " + reason + ".");
        Activate();
    }
    EXPECT_EQ(Rows(), 3);
}

TEST_F(FileCommandsTest, DeleteAllAsksFirstThenEmptiesTheTable) {
    const QLocale locale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Sql(db, {"CREATE TABLE one (Id INTEGER PRIMARY KEY)", "INSERT INTO one VALUES (7)",
             "CREATE TABLE many (Id INTEGER PRIMARY KEY)",
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1234) "
             "INSERT INTO many SELECT x FROM n"});
    // The question names the count once it is known; with a filter the grid's count is
    // not the table's, and all records go.
    const struct {
        const char* Table;
        QString Count, Question;
        bool Filter;
    } cases[] = {{"one", "Record 1 of 1", "Delete the one record of one?", false},
                 {"many", "Record 1 of 1,234", "Delete all 1,234 records of many?", false},
                 {"many", "", "Delete all records of many?", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Question.toStdString());
        OpenTable("Shop", c.Table);
        if (c.Filter) {
            // A value typed in the filter box of the only column (GE: 1000 and above).
            QComboBox* box = nullptr;
            for (QComboBox* b : Find<QWidget>("pnlFilters")->findChildren<QComboBox*>())
                if (b->isVisible()) box = b;
            ASSERT_TRUE(box);
            Activate();
            QTest::mouseClick(box->lineEdit(), Qt::LeftButton);
            ASSERT_TRUE(windriver::WaitFor([box] { return box->hasFocus(); }));
            EXPECT_EQ(ErrorOf([&] {
                          QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
                          QTest::keyClicks(box, "1000");
                          QTest::keyClick(box, Qt::Key_Return);
                      }),
                      "");
            EXPECT_TRUE(windriver::WaitFor([&] { return Status().endsWith(" of 235"); }, 30000))
                << Status().toStdString();
        } else {
            EXPECT_TRUE(windriver::WaitFor([&] { return Status() == c.Count; }, 30000))
                << Status().toStdString();
        }
        EXPECT_EQ(Answer(QMessageBox::No,
                         [&] {
                             Choose({"File", "FileOperations", "Delete All"});
                         }),
                  c.Question);
    }
    QLocale::setDefault(locale);
    OpenTable("Shop", "orders");
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 3"; }, 30000))
        << Status().toStdString();
    for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        EXPECT_EQ(Answer(answer,
                         [&] {
                             Choose({"File", "FileOperations", "Delete All"});
                         }),
                  "Delete all 3 records of orders?");
        // The grid reads the emptied table, and counts it, after the delete.
        const int rows = answer == QMessageBox::No ? 3 : 0;
        EXPECT_TRUE(windriver::WaitFor([&] { return Rows() == rows; }, 60000)) << Rows();
    }
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "No records"; }, 60000))
        << Status().toStdString();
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
    const QString refused = "the database is read-only (a read-only file or folder): ";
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
            EXPECT_TRUE(Export(dir.File("out.txt")).startsWith("3 records exported to "));
            EXPECT_EQ(ReadFile(dir.File("outorders.dat")), "3|Cy|7|\r\n2|Bob|3|\r\n1|Ann|10.5|\r\n");
            const bool editable = Grid()->model()->flags(Grid()->model()->index(0, 1)) & Qt::ItemIsEditable;
            EXPECT_EQ(editable, c.readOnly.empty());
            if (!c.readOnly.empty()) {
                EXPECT_EQ(ErrorOf([&] {
                              Choose({"File", "FileOperations", "Delete All"});
                          }),
                          refused + "Delete All cannot change table orders.");
                Activate();
                EXPECT_EQ(ErrorOf([&] {
                              Choose({"File", "FileOperations", "Import"});
                          }),
                          refused + "Import cannot change table orders.");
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

// A hot standby is browsed and exported like any server; the window offers no edit (the
// navigator's Insert, Delete and Edit are off, no cell takes typing), and Delete All and
// Import are refused before they start with the reason. The primary's rows stay.
TEST_F(FileCommandsTest, StandbyIsBrowsedAndExportedAndRefusesChanges) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
    REQUIRE_PG_SERVER("ROWFERRY_PG_STANDBY_CONN");
    PgDatabase pg;
    pg.Conn().Execute(
        "CREATE TABLE orders (OrderNo integer PRIMARY KEY, Customer text, Amount double precision)", {});
    pg.Conn().Execute("INSERT INTO orders VALUES (1, 'Ann', 10.5), (2, 'Bob', 3), (3, 'Cy', 7)", {});
    const auto rows = [&] {
        std::string all, v;
        auto rs = pg.Conn().Query("SELECT OrderNo, Customer, Amount FROM orders ORDER BY OrderNo", {});
        while (rs->Next())
            for (int c = 0; c < 3; ++c) all += (rs->GetText(c, ftString, v) ? v : "<null>") + "|";
        return all;
    };
    const std::string before = rows();
    pgtest::WaitForStandby(pg.Conn());
    WriteFile(dir.File("aliases.ini"), "[Replica]\nDriver=POSTGRESQL\nConnection=" +
                                           pgtest::OnDatabaseOf("ROWFERRY_PG_STANDBY_CONN", pg.Conn()) +
                                           "\n");
    TIniFile(IniFileName).WriteBool("orders", "Editable", true);
    OpenTable("Replica", "orders");
    QTest::mouseClick(Find<QToolButton>("btnZ_A"), Qt::LeftButton);
    EXPECT_EQ(Cell(0, 1), "Cy");
    EXPECT_TRUE(Export(dir.File("out.txt")).startsWith("3 records exported to "));
    EXPECT_EQ(ReadFile(dir.File("outorders.dat")), "3|Cy|7|\r\n2|Bob|3|\r\n1|Ann|10.5|\r\n");
    for (const char* button : {"nbInsert", "nbDelete", "nbEdit"})
        EXPECT_FALSE(Find<QToolButton>(button)->isEnabled()) << button;
    EXPECT_FALSE(Grid()->model()->flags(Grid()->model()->index(0, 1)) & Qt::ItemIsEditable);
    const QString refused = "the database is read-only (the server is a standby in recovery): ";
    for (const QString command : {"Delete All", "Import"}) {
        EXPECT_EQ(ErrorOf([&] {
                      Choose({"File", "FileOperations", command});
                  }),
                  refused + command + " cannot change table orders.");
        Activate();
    }
    EXPECT_EQ(Cell(2, 1), "Ann");
    window.reset();
    EXPECT_EQ(rows(), before);
}

// Cancel means cancel: one that comes while the records are being deleted leaves every
// record; one that comes after the delete was committed says that the records were
// already deleted.
struct TCancelCase {
    const char* table;
    std::int64_t rowsAfter;
    QString status, box;
};

class DeleteAllCancelTest : public FileCommandsTest {
protected:
    // Chooses Delete All on table of alias, answers Yes, and presses the progress
    // dialog's Cancel once beforeCancel has returned (inside the dialog's loop); then
    // compares what the user is told and what the table holds (count gives its records).
    void CancelDeleteAll(const QString& alias, const TCancelCase& c,
                         const std::function<void()>& beforeCancel,
                         const std::function<std::int64_t(const std::string&)>& count) {
        SCOPED_TRACE(c.table);
        OpenTable(alias, c.table);
        Window().statusBar()->clearMessage();
        windriver::ModalAnswer cancel([&](QWidget* modal) {
            if (modal->objectName() != "dlgProgress") return false;
            beforeCancel();
            QTest::mouseClick(modal->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            return true;
        });
        QString box;
        windriver::ModalAnswer late([&](QWidget* modal) {
            auto* m = qobject_cast<QMessageBox*>(modal);
            if (!m || m->text().startsWith("Delete all")) return false;
            box = m->text();
            m->button(QMessageBox::Ok)->click();
            return true;
        });
        // The count is named once the background count has it.
        const QString question = Answer(QMessageBox::Yes, [&] {
            Choose({"File", "FileOperations", "Delete All"});
        });
        EXPECT_TRUE(QRegularExpression("^Delete all ([0-9,]+ )?records of " + QString(c.table) + "\\?$")
                        .match(question)
                        .hasMatch())
            << question.toStdString();
        EXPECT_TRUE(cancel.Answered());
        windriver::WaitFor([&] { return late.Answered(); }, c.box.isEmpty() ? 0 : 60000);
        EXPECT_EQ(box, c.box);
        EXPECT_EQ(Window().statusBar()->currentMessage(), c.status);
        EXPECT_EQ(count(c.table), c.rowsAfter);
        EXPECT_EQ(count("gone"), 0);
        // The grid reads the table again after the delete.
        EXPECT_TRUE(windriver::WaitFor([&] { return (Rows() > 0) == (c.rowsAfter > 0); }, 60000)) << Rows();
        Activate();
    }
};

const QString NotDeleted = "Delete All cancelled: no record was deleted";
const QString TooLate = "The cancel came too late: the records were already deleted.";

// On SQLite the commit is held up by another program reading the file.
TEST_F(DeleteAllCancelTest, CancelledBeforeAndAfterItsCommitOnSqlite) {
    // A trigger that notes each deleted record makes the delete go record by record, so
    // that it is still running when the progress dialog's Cancel is pressed.
    Sql(db, {"CREATE TABLE big (Id INTEGER PRIMARY KEY, Name TEXT)", "CREATE TABLE gone (Id INTEGER)",
             "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000000) "
             "INSERT INTO big SELECT x, 'name ' || x FROM n",
             "CREATE TRIGGER noted AFTER DELETE ON big BEGIN INSERT INTO gone VALUES (old.Id); END"});
    auto count = [&](const std::string& table) {
        auto rs = engines::OpenSqlite(db, false)->Query("SELECT count(*) FROM " + table, {});
        return rs->Next() ? rs->GetParam(0).i : -1;
    };
    CancelDeleteAll(
        "Shop", {"big", 1000000, NotDeleted, ""}, [] {}, count);
    auto reader = engines::OpenSqlite(db, false);
    reader->Execute("BEGIN", {});
    reader->Query("SELECT count(*) FROM orders", {})->Next();
    // The other program ends its read after the Cancel: the delete's commit goes through.
    CancelDeleteAll(
        "Shop", {"orders", 0, "", TooLate},
        [&] { QTimer::singleShot(300, [&] { reader->Execute("COMMIT", {}); }); }, count);
}

// On PostgreSQL the server tells when Cancel is pressed: while the DELETE runs (a trigger
// sleeps for each record), or while its COMMIT runs (a deferred trigger sleeps there,
// after the statement has ended).
TEST_F(DeleteAllCancelTest, CancelledBeforeAndAfterItsCommitOnPostgres) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
    PgDatabase pg;
    WriteFile(dir.File("aliases.ini"), "[Server]\n" + pg.AliasLines());
    for (const char* sql :
         {"CREATE TABLE gone (Id integer)", "CREATE TABLE big (Id integer PRIMARY KEY)",
          "INSERT INTO big SELECT generate_series(1, 1000)",
          "CREATE FUNCTION nap() RETURNS trigger LANGUAGE plpgsql AS "
          "$$ BEGIN PERFORM pg_sleep(0.05); INSERT INTO gone VALUES (old.Id); RETURN NULL; END $$",
          "CREATE TRIGGER slowly AFTER DELETE ON big FOR EACH ROW EXECUTE FUNCTION nap()",
          "CREATE TABLE late (Id integer PRIMARY KEY)", "INSERT INTO late VALUES (1), (2)",
          "CREATE FUNCTION doze() RETURNS trigger LANGUAGE plpgsql AS "
          "$$ BEGIN PERFORM pg_sleep(0.5); RETURN NULL; END $$",
          "CREATE CONSTRAINT TRIGGER atcommit AFTER DELETE ON late DEFERRABLE INITIALLY DEFERRED "
          "FOR EACH ROW EXECUTE FUNCTION doze()"})
        pg.Conn().Execute(sql, {});
    auto count = [&](const std::string& table) {
        auto rs = pg.Conn().Query("SELECT count(*) FROM " + table, {});
        return rs->Next() ? rs->GetParam(0).i : -1;
    };
    // Waits until another session of this database runs a statement that starts so.
    auto running = [&](const std::string& start) {
        return [&pg, start] {
            EXPECT_TRUE(windriver::WaitFor(
                [&] {
                    auto rs = pg.Conn().Query(
                        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                        "pid <> pg_backend_pid() AND state = 'active' AND query LIKE $1",
                        {engines::Param::MakeText(start + "%")});
                    return rs->Next() && rs->GetParam(0).i > 0;
                },
                10000))
                << start;
        };
    };
    CancelDeleteAll("Server", {"big", 1000, NotDeleted, ""}, running("DELETE"), count);
    CancelDeleteAll("Server", {"late", 0, "", TooLate}, running("COMMIT"), count);
}

// A cancel that comes once the work can no longer be undone is too late, and says so:
// an export whose records are written while the header waits for another program's lock
// on it (SQLite), and an import whose COMMIT runs (a deferred trigger waits there for a
// lock that the test holds until Cancel is pressed, on PostgreSQL).
TEST_F(FileCommandsTest, LateCancelsOfExportAndImportSaySo) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_CONN");
    const std::string header = dir.File("late.TDF");
    WriteFile(header, "[other]\r\nNoOfFields=0\r\n");
    FileDescriptorLock lock(header);
    // Whether some writer waits for the lock on the header.
    auto headerWaited = [&] {
        struct stat st;
        ::stat(header.c_str(), &st);
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);)
            if (line.find("-> FLOCK") != std::string::npos &&
                line.find(":" + std::to_string(st.st_ino) + " ") != std::string::npos)
                return true;
        return false;
    };
    auto pressCancelWhen = [](const std::function<bool()>& ready, const std::function<void()>& after) {
        return [ready, after](QWidget* modal) {
            if (modal->objectName() != "dlgProgress") return false;
            EXPECT_TRUE(windriver::WaitFor(ready, 10000));
            QTest::mouseClick(modal->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            after();
            return true;
        };
    };
    OpenTable("Shop", "orders");
    {
        windriver::ModalAnswer cancel(
            pressCancelWhen(headerWaited, [&] { QTimer::singleShot(300, [&] { lock.Release(); }); }));
        const QString box = Answer(QMessageBox::Ok, [&] {
            EXPECT_TRUE(WithFile(header, [&] { Choose({"File", "FileOperations", "Export"}); }));
        });
        EXPECT_TRUE(cancel.Answered());
        EXPECT_EQ(box,
                  QString::fromStdString("3 records exported to " + dir.File("lateorders.dat") +
                                         ".\nIts fields are described in " + header +
                                         ".\n\nThe cancel came too late: the export had already ended."));
        EXPECT_EQ(ReadFile(dir.File("lateorders.dat")), "1|Ann|10.5|\r\n2|Bob|3|\r\n3|Cy|7|\r\n");
    }

    PgDatabase pg;
    WriteFile(dir.File("aliases.ini"),
              "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n[Server]\n" + pg.AliasLines());
    for (const char* sql : {"CREATE TABLE orders (OrderNo serial PRIMARY KEY, Customer text, Amount float8)",
                            "CREATE FUNCTION held() RETURNS trigger LANGUAGE plpgsql AS "
                            "$$ BEGIN PERFORM pg_advisory_xact_lock(7291); RETURN NULL; END $$",
                            "CREATE CONSTRAINT TRIGGER atcommit AFTER INSERT ON orders DEFERRABLE INITIALLY "
                            "DEFERRED FOR EACH ROW EXECUTE FUNCTION held()"})
        pg.Conn().Execute(sql, {});
    auto advisory = [&](const char* call) {
        pg.Conn().Query(std::string("SELECT ") + call + "(7291)", {})->Next();
    };
    advisory("pg_advisory_lock");
    auto committing = [&] {
        auto rs = pg.Conn().Query(
            "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
            "pid <> pg_backend_pid() AND state = 'active' AND query = 'COMMIT'",
            {});
        return rs->Next() && rs->GetParam(0).i > 0;
    };
    Activate();
    OpenTable("Server", "orders");
    windriver::ModalAnswer cancel(pressCancelWhen(committing, [&] { advisory("pg_advisory_unlock"); }));
    const QString box = Answer(QMessageBox::Ok, [&] {
        EXPECT_TRUE(WithFile(header, [&] { Choose({"File", "FileOperations", "Import"}); }));
    });
    EXPECT_TRUE(cancel.Answered());
    EXPECT_TRUE(
        box.startsWith("The cancel came too late: the records were already imported.\n\n3 records appended"))
        << box.toStdString();
    auto rs = pg.Conn().Query("SELECT count(*) FROM orders", {});
    EXPECT_TRUE(rs->Next() && rs->GetParam(0).i == 3);
    EXPECT_EQ(Rows(), 3);
}

// Counts the paint events of a window's widgets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget& window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintCount() override { qApp->removeEventFilter(this); }
    int Paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Paint && widget && widget->window() == &window_) ++Paints;
        return false;
    }

private:
    QWidget& window_;
};

// A server that takes no new connection (its postmaster stopped, as a server that hangs
// would) holds up only the export's own connect, on the work's thread: meanwhile the
// window paints and shows the progress dialog, and its Cancel ends the export without a
// file once the server answers again.
TEST_F(FileCommandsTest, TheWindowPaintsWhileAnExportWaitsForItsConnection) {
    std::string folder = "/tmp/rfpg.XXXXXX";
    ASSERT_TRUE(mkdtemp(folder.data()));
    pgfaults::OwnServer server(folder);  // removes the folder at the end
    {
        auto admin = engines::OpenPostgres(server.Conn(), "", "");
        admin->Execute("CREATE TABLE orders (OrderNo integer PRIMARY KEY, Customer text)", {});
        admin->Execute("INSERT INTO orders VALUES (1, 'Ann'), (2, 'Bob')", {});
    }
    WriteFile(dir.File("aliases.ini"), "[Own]\nDriver=POSTGRESQL\nConnection=" + server.Conn() + "\n");
    OpenTable("Own", "orders");
    int postmaster = 0;
    std::ifstream(folder + "/data/postmaster.pid") >> postmaster;
    ASSERT_GT(postmaster, 0);

    // Checked from the events that the export's wait lets run: once the progress dialog
    // is up, the grid is asked to repaint, and Cancel is pressed when it has, the server
    // still stopped.
    const PaintCount count(Window());
    std::optional<pgfaults::Stopped> hung;
    hung.emplace(std::vector<int>{postmaster});
    bool paintedWhileWaiting = false;
    int paintsAsked = -1;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!hung || !modal || modal->objectName() != "dlgProgress") return;
        if (paintsAsked < 0) {
            paintsAsked = count.Paints;
            Grid()->viewport()->update();
        } else if (count.Paints > paintsAsked) {
            paintedWhileWaiting = true;
            QTest::mouseClick(modal->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
            hung.reset();
        }
    });
    watch.start(20);
    ASSERT_TRUE(WithFile(dir.File("own.TDF"), [&] { Choose({"File", "FileOperations", "Export"}); }));
    EXPECT_TRUE(paintedWhileWaiting);
    EXPECT_EQ(Window().statusBar()->currentMessage(), "Export cancelled: no file was changed");
    EXPECT_FALSE(std::filesystem::exists(dir.File("own.TDF")));
}

}  // namespace
