// Getting to a database without writing the aliases file by hand: a SQLite file opened
// from the command line, from File > Open Database and by a drop, kept as an alias;
// the aliases edited and tested in their dialog; DEMO beside an aliases file; and the
// window's size and place between runs.
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QStatusBar>
#include <QTimer>
#include <QToolButton>
#include <QUrl>

#include "../OdbcTestConfig.h"
#include "../PgTestServer.h"
#include "EdAliases.h"
#include "LoginDialog.h"
#include "WindowTestEnv.h"

using namespace wintest;

namespace {

class DatabaseFilesTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        shop = dir.File("shop.sqlite");
        Sql(shop, {"CREATE TABLE orders (OrderNo INTEGER PRIMARY KEY, Customer TEXT)",
                   "INSERT INTO orders VALUES (1, 'Ann'), (2, 'Bob'), (3, 'Cy')",
                   "CREATE TABLE fish (Name TEXT)", "INSERT INTO fish VALUES ('Pike'), ('Perch')"});
        WriteFile(dir.File("aliases.ini"), aliases);
    }
    void TearDown() override {
        window.reset();
        TSession& s = TSession::Default();
        for (const std::string& name : s.GetAliasNames())
            if (s.IsFileAlias(name)) s.ForgetFileAlias(name);
        unsetenv("XDG_CONFIG_HOME");
        WindowTest::TearDown();
    }
    // No aliases file anywhere, as for a newcomer.
    void NoAliasesFile() {
        TSession::Default().SetAliasesFile("");
        setenv("XDG_CONFIG_HOME", dir.File("config").c_str(), 1);
    }

    // The aliases the Select Alias menu offers, "*" after the checked one.
    QStringList Aliases() {
        QStringList out;
        for (QAction* a : Item({"Aliases", "Select Alias"})->menu()->actions())
            if (a->isCheckable()) out << windriver::Plain(a->text()) + (a->isChecked() ? "*" : "");
        return out;
    }
    // The tables the Table menu offers, "*" after the open one.
    QStringList Tables() {
        QStringList out;
        for (QAction* a : Item({"Table"})->menu()->actions())
            if (!a->isSeparator()) out << windriver::Plain(a->text()) + (a->isChecked() ? "*" : "");
        return out;
    }
    // Answers the next file dialog with path; shownFolder, when given, gets the folder
    // the dialog opened in.
    static std::unique_ptr<windriver::ModalAnswer> FileAnswer(const std::string& path,
                                                              QString* shownFolder = nullptr) {
        return std::make_unique<windriver::ModalAnswer>([path, shownFolder](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            if (!dialog) return false;
            if (shownFolder) *shownFolder = dialog->directory().absolutePath();
            EXPECT_EQ(
                dialog->nameFilters(),
                (QStringList{"SQLite databases (*.sqlite *.sqlite3 *.db *.db3 *.s3db)", "All files (*)"}));
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            name->clear();
            QTest::keyClicks(name, QString::fromStdString(path));
            QTest::keyClick(name, Qt::Key_Return);
            return true;
        });
    }
    // Opens a file as the program does for one named on its command line: from the event
    // loop, a failure shown in the error box.
    void OpenFromCommandLine(const std::string& file, const std::string& table = {}) {
        bool done = false;
        QTimer::singleShot(0, &Window(), [&] {
            struct Done {
                bool& Flag;
                ~Done() { Flag = true; }
            } guard{done};
            Window().OpenDatabaseFile(file, table);
        });
        windriver::WaitFor([&] { return done; });
    }
    // Keeps the open file as an alias under the name proposed.
    void KeepAsAlias() {
        windriver::ModalAnswer keep([](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            if (dialog) dialog->accept();
            return dialog != nullptr;
        });
        Choose({"File", "Keep as Alias\u2026"});
    }
    void Drop(const std::string& path) {
        auto* data = new QMimeData;
        data->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
        const QPoint at = Window().rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(&Window(), &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(at, Qt::CopyAction, data, Qt::LeftButton, {});
        QApplication::sendEvent(&Window(), &drop);
        delete data;
    }

    const std::string aliases = "; my databases\n[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n";
    std::string shop;
};

TEST_F(DatabaseFilesTest, AFileOpensFromTheCommandLineTheMenuOrADrop) {
    const std::string copy = dir.File("copy.db");
    std::filesystem::copy_file(shop, copy);
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"command line", [&] { OpenFromCommandLine(copy); }},
        {"menu",
         [&] {
             auto answer = FileAnswer(copy);
             Choose({"File", "Open Database\u2026"});
             EXPECT_TRUE(answer->Answered());
         }},
        {"drop", [&] { Drop(copy); }},
    };
    // Each way shows the rows of the first table the menu lists, with no further step.
    for (const auto& [way, open] : ways) {
        SCOPED_TRACE(way);
        open();
        EXPECT_EQ(Aliases(), (QStringList{"Shop", "DEMO", "copy*"}));
        EXPECT_EQ(Tables(), (QStringList{"fish*", "orders"}));
        EXPECT_TRUE(Window().windowTitle().endsWith("copy.fish"));
        EXPECT_EQ(Cell(0, 0), "Pike");
        EXPECT_EQ(Cell(1, 0), "Perch");
        window.reset();
    }
    // With a table: its rows are shown. The aliases last the run, and only the run; a
    // file that an alias names opens under that alias, also by another path to it.
    const std::string other = dir.File("other");
    std::filesystem::create_directory(other);
    std::filesystem::create_symlink(shop, other + "/link.sqlite");
    for (const std::string& path : {shop, other + "/../shop.sqlite", other + "/link.sqlite"}) {
        SCOPED_TRACE(path);
        OpenFromCommandLine(path, "ORDERS");
        EXPECT_EQ(Aliases(), (QStringList{"Shop*", "DEMO", "copy"}));
        EXPECT_EQ(Cell(2, 1), "Cy");
        EXPECT_TRUE(Window().windowTitle().endsWith("Shop.orders"));
    }
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")), aliases);
}

// Open Database starts in the folder of the database opened through it last, also in the
// next run.
TEST_F(DatabaseFilesTest, OpenDatabaseStartsInTheFolderLastOpenedFrom) {
    const std::string sub = dir.File("sub");
    std::filesystem::create_directory(sub);
    std::filesystem::copy_file(shop, sub + "/inner.db");
    QString shown;
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto answer = FileAnswer(sub + "/inner.db", &shown);
        Choose({"File", "Open Database\u2026"});
        EXPECT_TRUE(answer->Answered());
        if (run == 1) {
            EXPECT_EQ(shown, QString::fromStdString(std::filesystem::canonical(sub).string()));
        }
        EXPECT_TRUE(Window().windowTitle().endsWith("inner.fish"));
        window.reset();
    }
}

// A file named on the command line opens whatever the state of the aliases file: one
// named that is not there yet (and is made by the first alias kept), or a folder.
TEST_F(DatabaseFilesTest, AFileOpensWhateverTheAliasesFile) {
    const struct {
        const char* What;
        std::string AliasesFile;
        QString Problem;
    } cases[] = {
        {"missing", dir.File("new.ini"),
         "Aliases file not found: " + QString::fromStdString(dir.File("new.ini"))},
        {"a folder", dir.File("shop.sqlite.d"), "is a folder"},
    };
    std::filesystem::create_directory(dir.File("shop.sqlite.d"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSession::Default().SetAliasesFile(c.AliasesFile);
        window.reset();
        OpenFromCommandLine(shop, "orders");
        EXPECT_EQ(Aliases(), QStringList{"shop*"});
        EXPECT_EQ(Cell(2, 1), "Cy");
        EXPECT_TRUE(Window().windowTitle().endsWith("shop.orders"));
        EXPECT_TRUE(Window().statusBar()->currentMessage().contains(c.Problem))
            << Window().statusBar()->currentMessage().toStdString();
    }
    TSession::Default().SetAliasesFile(dir.File("new.ini"));
    window.reset();
    OpenFromCommandLine(shop);
    KeepAsAlias();
    EXPECT_EQ(ReadFile(dir.File("new.ini")), "[shop]\nDriver=SQLITE\nPath=" + shop + "\n");
    EXPECT_EQ(Aliases(), (QStringList{"shop*", "DEMO"}));
}

// The first window shows a way to every database: Open Database..., each alias and the
// tables opened last, each one click from its rows; File > Recent lists the same tables.
TEST_F(DatabaseFilesTest, TheStartViewReachesEveryDatabaseInOneClick) {
    auto* start = Find<QWidget>("pnlStart");
    const auto buttons = [&](const char* name) {
        QStringList out;
        for (QToolButton* b : start->findChildren<QToolButton*>(name))
            if (b->isVisible()) out << b->accessibleName();
        return out;
    };
    const auto click = [&](const char* name, const QString& text) {
        for (QToolButton* b : start->findChildren<QToolButton*>(name))
            if (b->isVisible() && b->accessibleName() == text) return QTest::mouseClick(b, Qt::LeftButton);
        ADD_FAILURE() << "no button " << text.toStdString();
    };
    EXPECT_TRUE(start->isVisible());
    EXPECT_EQ(start->geometry(), Grid()->geometry());
    EXPECT_EQ(buttons("btnStartOpen"), QStringList{"Open Database\u2026"});
    EXPECT_EQ(buttons("btnStartAlias"), (QStringList{"Shop", "DEMO"}));
    EXPECT_EQ(buttons("btnStartRecent"), QStringList{});
    EXPECT_FALSE(Item({"File", "Recent"})->isEnabled());

    click("btnStartAlias", "Shop");
    EXPECT_EQ(Cell(0, 0), "Pike");
    EXPECT_FALSE(start->isVisible());
    const std::string copy = dir.File("copy.db");
    std::filesystem::copy_file(shop, copy);
    OpenFromCommandLine(copy, "orders");
    EXPECT_EQ(Cell(0, 1), "Ann");

    // The next run offers both, the latest first; a file by its path, an alias by its name.
    window.reset();
    start = Find<QWidget>("pnlStart");
    EXPECT_EQ(buttons("btnStartRecent"), (QStringList{"orders  \u2014  copy.db", "fish  \u2014  Shop"}));
    click("btnStartRecent", "orders  \u2014  copy.db");
    EXPECT_EQ(Cell(2, 1), "Cy");
    EXPECT_TRUE(Window().windowTitle().endsWith("copy.orders"));
    Choose({"File", "Recent", "2  fish  \u2014  Shop"});
    EXPECT_TRUE(Window().windowTitle().endsWith("Shop.fish"));
    EXPECT_EQ(Cell(1, 0), "Perch");
    const TIniFile settings(IniFileName);
    EXPECT_EQ(settings.ReadSection(RecentSection).size(), 4u);
    EXPECT_EQ(settings.ReadString(RecentSection, "Alias1", "") + "." +
                  settings.ReadString(RecentSection, "Table1", ""),
              "Shop.fish");
    EXPECT_EQ(settings.ReadString(RecentSection, "File2", "") + "." +
                  settings.ReadString(RecentSection, "Table2", ""),
              copy + ".orders");

    // Choosing another alias closes the table: the start view comes back.
    Choose({"Aliases", "Select Alias", "DEMO"});
    EXPECT_TRUE(start->isVisible());
}

TEST_F(DatabaseFilesTest, ANewcomerReachesTheRowsInOneStep) {
    NoAliasesFile();
    OpenFromCommandLine(shop);
    EXPECT_EQ(Aliases(), (QStringList{"DEMO", "shop*"}));
    EXPECT_EQ(Tables(), (QStringList{"fish*", "orders"}));
    EXPECT_EQ(Cell(0, 0), "Pike");
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 2"; })) << Status().toStdString();
    EXPECT_FALSE(std::filesystem::exists(dir.File("config/rowferry/aliases.ini")));

    // A database without tables connects and says why no rows come.
    const std::string empty = dir.File("empty.db");
    Sql(empty, {"PRAGMA user_version = 1"});
    OpenFromCommandLine(empty);
    EXPECT_EQ(Aliases(), (QStringList{"DEMO", "shop", "empty*"}));
    EXPECT_EQ(Tables(), QStringList{});
    EXPECT_EQ(Window().statusBar()->currentMessage(), "The database empty has no tables");
    EXPECT_TRUE(Window().windowTitle().endsWith("empty"));
}

TEST_F(DatabaseFilesTest, FilesThatCannotBeOpened) {
    WriteFile(dir.File("notes.txt"), std::string(4096, 'x'));
    const struct {
        std::string File, Table;
        QString Error;
        QStringList Aliases;
    } cases[] = {
        {dir.File("notes.txt"), "", "file is not a database", {"Shop", "DEMO"}},
        {dir.File("gone.db"),
         "",
         "Database file not found: " + QString::fromStdString(dir.File("gone.db")),
         {"Shop", "DEMO"}},
        // The database stays open, its tables listed.
        {shop, "nope", "Table not found: nope.", {"Shop*", "DEMO"}},
    };
    for (const auto& c : cases) {
        const QString error = ErrorOf([&] { OpenFromCommandLine(c.File, c.Table); });
        EXPECT_TRUE(error.contains(c.Error)) << error.toStdString();
        EXPECT_EQ(Aliases(), c.Aliases) << c.File;
    }
    EXPECT_EQ(Tables(), (QStringList{"fish", "orders"}));
}

TEST_F(DatabaseFilesTest, KeepAsAliasWritesItToTheAliasesFile) {
    // Only an opened file can be kept.
    OpenTable("Shop", "orders");
    EXPECT_THROW(Choose({"File", "Keep as Alias\u2026"}), std::runtime_error);
    while (QWidget* menu = QApplication::activePopupWidget()) menu->close();
    Activate();

    const std::string copy = dir.File("shop copy.db");
    std::filesystem::copy_file(shop, copy);
    OpenFromCommandLine(copy, "orders");
    windriver::ModalAnswer name([](QWidget* modal) {
        auto* dialog = qobject_cast<QInputDialog*>(modal);
        if (!dialog) return false;
        EXPECT_EQ(dialog->textValue(), "shop copy");
        dialog->setTextValue("Shop copy");
        dialog->accept();
        return true;
    });
    Choose({"File", "Keep as Alias\u2026"});
    EXPECT_TRUE(name.Answered());
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")),
              aliases + "\n[Shop copy]\nDriver=SQLITE\nPath=" + copy + "\n");
    EXPECT_EQ(Aliases(), (QStringList{"Shop", "Shop copy*", "DEMO"}));
    EXPECT_TRUE(Window().windowTitle().endsWith("Shop copy.orders"));
    EXPECT_EQ(Cell(0, 1), "Ann");

    // A newcomer's first alias makes the aliases file.
    window.reset();
    NoAliasesFile();
    OpenFromCommandLine(shop);
    KeepAsAlias();
    EXPECT_EQ(ReadFile(dir.File("config/rowferry/aliases.ini")),
              "[shop]\nDriver=SQLITE\nPath=" + shop + "\n");
    EXPECT_EQ(Aliases(), (QStringList{"shop*", "DEMO"}));
}

TEST_F(DatabaseFilesTest, DemoStaysOfferedBesideAnAliasesFile) {
    Choose({"Aliases", "Find DB Aliases"});
    EXPECT_EQ(Aliases(), (QStringList{"Shop", "DEMO"}));
    OpenTable("DEMO", "fish");
    EXPECT_TRUE(Status().startsWith("Record 1 of"));
    // One of the file's own takes its place.
    window.reset();
    WriteFile(dir.File("aliases.ini"), aliases + "[demo]\nDriver=SQLITE\nPath=shop.sqlite\n");
    OpenTable("demo", "orders");
    EXPECT_EQ(Aliases(), (QStringList{"Shop", "demo*"}));
    EXPECT_EQ(Cell(0, 1), "Ann");
}

// The dialog of the aliases: each step as a user takes it, the file before and after.
class EditAliasesTest : public DatabaseFilesTest {
protected:
    // Runs steps inside the open dialog, then presses OK (or Cancel).
    void EditAliases(const std::function<void(TdlgAliases&)>& steps, bool ok = true) {
        windriver::ModalAnswer answer([&](QWidget* modal) {
            auto* dialog = qobject_cast<TdlgAliases*>(modal);
            if (!dialog) return false;
            steps(*dialog);
            auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
            QTest::mouseClick(buttons->button(ok ? QDialogButtonBox::Ok : QDialogButtonBox::Cancel),
                              Qt::LeftButton);
            return true;
        });
        Choose({"Aliases", "Edit Aliases\u2026"});
        EXPECT_TRUE(answer.Answered());
        Activate();
    }
    static void Click(TdlgAliases& d, const char* button) {
        QTest::mouseClick(d.findChild<QPushButton*>(button), Qt::LeftButton);
    }
    static void Type(TdlgAliases& d, const char* box, const QString& text) {
        auto* edit = d.findChild<QLineEdit*>(box);
        edit->selectAll();
        QTest::keyClicks(edit, text);
    }
    static QStringList Listed(TdlgAliases& d) {
        QStringList out;
        auto* list = d.findChild<QListWidget*>("lstAliases");
        for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
        return out;
    }
    static void Select(TdlgAliases& d, const QString& name) {
        auto* list = d.findChild<QListWidget*>("lstAliases");
        auto* item = list->findItems(name, Qt::MatchExactly).value(0);
        ASSERT_TRUE(item) << name.toStdString();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
    }
    static QString TestResult(TdlgAliases& d) {
        Click(d, "btnTest");
        return d.findChild<QLabel*>("lblTest")->text();
    }
};

TEST_F(EditAliasesTest, AddTestChangeAndRemove) {
    const std::string sea = dir.File("sea.sqlite");
    Sql(sea, {"CREATE TABLE fish (Name TEXT)"});
    WriteFile(dir.File("aliases.ini"),
              "; my databases\n[Shop]\nDriver=SQLITE\nPath=shop.sqlite   ; beside this file\n\n"
              "; retired\n[Old]\nDriver=SQLITE\nPath=old.sqlite\nOwner=Kim\n");
    Choose({"Aliases", "Find DB Aliases"});

    // Cancel writes nothing, whatever was done.
    const std::string before = ReadFile(dir.File("aliases.ini"));
    EditAliases([&](TdlgAliases& d) { Click(d, "btnRemove"); }, false);
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")), before);

    EditAliases([&](TdlgAliases& d) {
        // DEMO is built in: not the file's to edit. No label shows a hot-key marker as text.
        EXPECT_EQ(Listed(d), (QStringList{"Shop", "Old"}));
        for (QLabel* label : d.findChildren<QLabel*>())
            EXPECT_TRUE(!label->text().contains('&') || label->buddy()) << label->text().toStdString();
        EXPECT_EQ(d.findChild<QLineEdit*>("edtPath")->text().toStdString(), shop);
        EXPECT_EQ(TestResult(d), "Connected: 2 tables");
        Select(d, "Old");
        EXPECT_TRUE(TestResult(d).startsWith("Failed: Database file not found"));
        Click(d, "btnRemove");

        Click(d, "btnAdd");
        Type(d, "edtName", "Sea");
        auto file = FileAnswer(sea);
        Click(d, "btnBrowse");
        EXPECT_TRUE(file->Answered());
        EXPECT_EQ(d.findChild<QLineEdit*>("edtPath")->text().toStdString(), sea);
        EXPECT_EQ(TestResult(d), "Connected: 1 table");
        EXPECT_EQ(Listed(d), (QStringList{"Shop", "Sea"}));
    });
    // The removed section goes with its keys; comments, blank lines and the untouched
    // alias stay as written.
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")),
              "; my databases\n[Shop]\nDriver=SQLITE\nPath=shop.sqlite   ; beside this file\n\n"
              "; retired\n\n[Sea]\nDriver=SQLITE\nPath=" +
                  sea + "\n");
    EXPECT_EQ(Aliases(), (QStringList{"Shop", "Sea", "DEMO"}));

    // A rename that another alias's name already has is refused, the dialog stays and
    // the file is as it was; the rename to a free name is written in place.
    const std::string kept = ReadFile(dir.File("aliases.ini"));
    EditAliases([&](TdlgAliases& d) {
        Select(d, "Sea");
        Type(d, "edtName", "shop");
        QString error;
        windriver::ModalAnswer box([&](QWidget* modal) {
            auto* b = qobject_cast<QMessageBox*>(modal);
            if (!b) return false;
            error = b->text();
            b->button(QMessageBox::Ok)->click();
            return true;
        });
        auto* buttons = d.findChild<QDialogButtonBox*>("buttonBox");
        QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
        EXPECT_TRUE(windriver::WaitFor([&] { return box.Answered(); }));
        EXPECT_EQ(error, "An alias named shop exists already.");
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(ReadFile(dir.File("aliases.ini")), kept);
        Type(d, "edtName", "Ocean");
        EXPECT_EQ(Listed(d), (QStringList{"Shop", "Ocean"}));
    });
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")),
              "; my databases\n[Shop]\nDriver=SQLITE\nPath=shop.sqlite   ; beside this file\n\n"
              "; retired\n\n[Ocean]\nDriver=SQLITE\nPath=" +
                  sea + "\n");
}

// An alias of a driver the dialog has no form for, or of none, is shown by that name and
// written back as it was; a path changed keeps the comment of its line.
TEST_F(EditAliasesTest, AliasesItCannotEditAreKeptAsWritten) {
    const std::string foreign =
        "[Other]\nDriver=Informix   ; the shop's server\nHost=db1\n\n[Bare]\nPath=shop.sqlite\n";
    WriteFile(dir.File("aliases.ini"),
              "[Shop]\nDriver=SQLITE\nPath=shop.sqlite   ; beside this file\n\n" + foreign);
    const std::string moved = dir.File("moved.sqlite");
    EditAliases([&](TdlgAliases& d) {
        auto* driver = d.findChild<QComboBox*>("cbxDriver");
        const struct {
            const char* Name;
            QString Driver, Test;
        } cases[] = {
            {"Other", "INFORMIX: kept as written", "Failed: Alias Other has an unknown driver: \"INFORMIX\""},
            {"Bare", "no driver: kept as written", "Failed: Alias Bare has an unknown driver: \"\""}};
        for (const auto& c : cases) {
            Select(d, c.Name);
            EXPECT_EQ(driver->currentText(), "") << c.Name;
            EXPECT_EQ(driver->placeholderText(), c.Driver);
            EXPECT_FALSE(driver->isEnabled());
            EXPECT_FALSE(d.findChild<QLineEdit*>("edtName")->isEnabled());
            EXPECT_FALSE(d.findChild<QLineEdit*>("edtPath")->isVisible());
            EXPECT_EQ(TestResult(d), c.Test);
        }
        Select(d, "Shop");
        EXPECT_EQ(driver->currentText(), "SQLite");
        EXPECT_TRUE(d.findChild<QLineEdit*>("edtPath")->isVisible());
        Type(d, "edtPath", QString::fromStdString(moved));
    });
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")),
              "[Shop]\nDriver=SQLITE\nPath=" + moved + "   ; beside this file\n\n" + foreign);
}

// The first alias of all makes the aliases file, also one named that is still missing.
TEST_F(EditAliasesTest, TheFirstAliasMakesTheFile) {
    std::filesystem::remove(dir.File("aliases.ini"));
    EditAliases([&](TdlgAliases& d) {
        EXPECT_EQ(Listed(d), QStringList{});
        Click(d, "btnAdd");
        Type(d, "edtName", "Shop");
        Type(d, "edtPath", QString::fromStdString(shop));
    });
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")), "[Shop]\nDriver=SQLITE\nPath=" + shop + "\n");
    EXPECT_EQ(Aliases(), (QStringList{"Shop", "DEMO"}));
}

// A server alias: the boxes make the connection string, the test asks for the password
// through the login dialog, and no password reaches the file.
// An ODBC alias takes a connection string. The machine's data sources are offered in the
// alias menu but are not the file's: the dialog neither lists nor writes them.
TEST_F(EditAliasesTest, AnOdbcAliasTakesAConnectionString) {
    odbctest::OdbcConfig config;
    const std::string source = odbctest::OdbcConfig::UniqueName("ShopSource");
    config.AddSystemSource(source, odbctest::SqliteDriver, "Database=" + shop + "\n");
    WriteFile(dir.File("aliases.ini"), "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n");
    Choose({"Aliases", "Find DB Aliases"});
    EXPECT_EQ(Aliases(), (QStringList{"Shop", "DEMO", QString::fromStdString(source)}));
    EditAliases([&](TdlgAliases& d) {
        EXPECT_EQ(Listed(d), QStringList{"Shop"});
        Click(d, "btnAdd");
        Type(d, "edtName", "Through ODBC");
        d.findChild<QComboBox*>("cbxDriver")->setCurrentText("ODBC");
        EXPECT_TRUE(d.findChild<QLineEdit*>("edtOdbcConnection")->isVisible());
        EXPECT_FALSE(d.findChild<QLineEdit*>("edtPath")->isVisible());
        Type(d, "edtOdbcConnection", QString::fromStdString("DSN=" + source));
        EXPECT_EQ(TestResult(d), "Connected: 2 tables");
    });
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")),
              "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n\n[Through ODBC]\nDriver=ODBC\nConnection=DSN=" +
                  source + "\n");
    EditAliases(
        [&](TdlgAliases& d) {
            Select(d, "Through ODBC");
            EXPECT_EQ(d.findChild<QComboBox*>("cbxDriver")->currentText(), "ODBC");
            EXPECT_EQ(d.findChild<QLineEdit*>("edtOdbcConnection")->text().toStdString(), "DSN=" + source);
        },
        false);
}

TEST_F(EditAliasesTest, AServerAliasIsTestedWithTheLoginDialog) {
    REQUIRE_PG_SERVER("ROWFERRY_PG_PW_CONN");
    unsetenv("PGPASSWORD");
    setenv("PGPASSFILE", dir.File("no-pgpass").c_str(), 1);
    TConnectionParams server = ParseConnectionString(pgtest::Conn("ROWFERRY_PG_PW_CONN"));
    const auto param = [&](const char* key) {
        for (const auto& [k, v] : server)
            if (k == key) return QString::fromStdString(v);
        return QString();
    };
    WriteFile(dir.File("aliases.ini"),
              "[Remote]\nDriver=POSTGRESQL\nConnection=host=db1 connect_timeout=3 dbname=sales\n");
    Choose({"Aliases", "Find DB Aliases"});
    QStringList asked;
    EditAliases([&](TdlgAliases& d) {
        // A stored string shows in the boxes.
        EXPECT_EQ(d.findChild<QComboBox*>("cbxDriver")->currentText(), "PostgreSQL");
        EXPECT_EQ(d.findChild<QLineEdit*>("edtHost")->text(), "db1");
        EXPECT_EQ(d.findChild<QLineEdit*>("edtDatabase")->text(), "sales");
        Type(d, "edtHost", param("host"));
        Type(d, "edtDatabase", param("dbname"));
        Type(d, "edtUser", "rowferry_pw");
        d.findChild<QComboBox*>("cbxSslMode")->setCurrentText("disable");
        windriver::ModalAnswer login([&](QWidget* modal) {
            if (!qobject_cast<TdlgLogin*>(modal)) return false;
            asked << modal->findChild<QLineEdit*>("edtUserName")->text();
            QTest::keyClicks(modal->findChild<QLineEdit*>("edtPassword"), "secret-pw");
            QTest::keyClick(modal->findChild<QLineEdit*>("edtPassword"), Qt::Key_Return);
            return true;
        });
        EXPECT_EQ(TestResult(d).left(10), "Connected:");
        EXPECT_TRUE(login.Answered());
    });
    EXPECT_EQ(asked, QStringList{"rowferry_pw"});
    // Keywords the boxes do not show are kept.
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")),
              "[Remote]\nDriver=POSTGRESQL\nConnection=host=" + param("host").toStdString() +
                  " dbname=postgres user=rowferry_pw sslmode=disable connect_timeout=3\n");
}

// A MariaDB alias: its own boxes with the socket, the same login dialog, no password in
// the file.
TEST_F(EditAliasesTest, AMariadbAliasIsTestedWithTheLoginDialog) {
    REQUIRE_PG_SERVER("ROWFERRY_MARIADB_CONN");
    std::string socket;
    for (const auto& [k, v] : engines::ParseMariadbConnection(pgtest::Conn("ROWFERRY_MARIADB_CONN")))
        if (k == "socket") socket = v;
    WriteFile(dir.File("aliases.ini"),
              "[Shop]\nDriver=MARIADB\nConnection=host=db1 dbname=sales connect_timeout=3\n");
    Choose({"Aliases", "Find DB Aliases"});
    QStringList asked;
    EditAliases([&](TdlgAliases& d) {
        EXPECT_EQ(d.findChild<QComboBox*>("cbxDriver")->currentText(), "MariaDB");
        EXPECT_EQ(d.findChild<QLineEdit*>("edtHost")->text(), "db1");
        EXPECT_TRUE(d.findChild<QLineEdit*>("edtSocket")->isVisibleTo(&d));
        d.findChild<QLineEdit*>("edtHost")->clear();
        Type(d, "edtSocket", QString::fromStdString(socket));
        Type(d, "edtDatabase", "rowferry");
        Type(d, "edtUser", "rowferry_pw");
        windriver::ModalAnswer login([&](QWidget* modal) {
            if (!qobject_cast<TdlgLogin*>(modal)) return false;
            asked << modal->findChild<QLineEdit*>("edtUserName")->text();
            QTest::keyClicks(modal->findChild<QLineEdit*>("edtPassword"), "secret-pw");
            QTest::keyClick(modal->findChild<QLineEdit*>("edtPassword"), Qt::Key_Return);
            return true;
        });
        EXPECT_EQ(TestResult(d).left(10), "Connected:");
        EXPECT_TRUE(login.Answered());
        // PostgreSQL has no socket box.
        d.findChild<QComboBox*>("cbxDriver")->setCurrentIndex(1);
        EXPECT_FALSE(d.findChild<QLineEdit*>("edtSocket")->isVisibleTo(&d));
        d.findChild<QComboBox*>("cbxDriver")->setCurrentIndex(2);
    });
    EXPECT_EQ(asked, QStringList{"rowferry_pw"});
    EXPECT_EQ(ReadFile(dir.File("aliases.ini")),
              "[Shop]\nDriver=MARIADB\nConnection=dbname=rowferry user=rowferry_pw socket=" + socket +
                  " connect_timeout=3\n");
}

TEST_F(DatabaseFilesTest, TheWindowOpensLargeAndKeepsItsPlace) {
    Sql(shop, {"WITH RECURSIVE n(i) AS (SELECT 4 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
               "INSERT INTO orders SELECT i, 'C' || i FROM n"});
    OpenTable("Shop", "orders");
    TDBGcheater* grid = Grid();
    const int rowsShown = grid->viewport()->height() / grid->verticalHeader()->defaultSectionSize();
    EXPECT_GT(rowsShown, 10);
    EXPECT_GE(Window().width(), 640);
    EXPECT_GE(grid->viewport()->width(), 4 * grid->horizontalHeader()->defaultSectionSize());

    // Left as it opened: nothing is stored but the table opened.
    Window().close();
    EXPECT_EQ(Settings(), "[Recent Tables]\r\nAlias1=Shop\r\nTable1=orders\r\n");
    std::filesystem::remove(IniFileName);

    window.reset();
    Window().move(40, 30);
    Window().resize(900, 650);
    Window().close();
    EXPECT_EQ(Settings(), "[Main Window]\r\nMaximized=0\r\nLeft=40\r\nTop=30\r\nWidth=900\r\nHeight=650\r\n");
    window.reset();
    EXPECT_EQ(Window().size(), QSize(900, 650));
    EXPECT_EQ(Window().pos(), QPoint(40, 30));

    // A place on no screen is not taken; the size of the window is its own again.
    WriteFile(IniFileName, "[Main Window]\nLeft=-5000\nTop=-5000\nWidth=900\nHeight=650\n");
    window.reset();
    EXPECT_NE(Window().pos(), QPoint(-5000, -5000));
    EXPECT_NE(Window().size(), QSize(900, 650));
}

}  // namespace

// Another program moves a new file over the open database (rename(2)): the window reads
// nothing of it until Refresh, which opens it again, says so and shows the new file's
// rows under the new file's count; one file's rows never meet the other's count.
TEST_F(DatabaseFilesTest, AReplacedFileIsOpenedAgainAndSaidSo) {
    OpenTable("Shop", "orders");
    ASSERT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 3"; })) << Status().toStdString();
    const std::string fresh = dir.File("fresh.sqlite");
    Sql(fresh, {"CREATE TABLE orders (OrderNo INTEGER PRIMARY KEY, Customer TEXT)",
                "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 1000) "
                "INSERT INTO orders SELECT x, 'new ' || x FROM n"});
    ASSERT_EQ(::rename(fresh.c_str(), shop.c_str()), 0);

    // A move reads the old file no further: it says what happened.
    const QString moved = ErrorOf([&] { QTest::mouseClick(Find<QToolButton>("nbLast"), Qt::LeftButton); });
    EXPECT_EQ(moved.toStdString(), "The database file " + shop +
                                       " was replaced by another program since it was opened: nothing was "
                                       "read or written (Refresh opens it again)");
    EXPECT_EQ(Cell(0, 1), "Ann");

    const QString told = ErrorOf([&] { QTest::mouseClick(Find<QToolButton>("nbRefresh"), Qt::LeftButton); });
    EXPECT_EQ(told.toStdString(),
              "The database file " + shop + " was replaced by another program; it was opened again.");
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 1,000"; }))
        << Status().toStdString();
    EXPECT_EQ(Cell(0, 1), "new 1");
    EXPECT_EQ(Cell(2, 1), "new 3");
    QTest::mouseClick(Find<QToolButton>("nbLast"), Qt::LeftButton);
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1,000 of 1,000"; }))
        << Status().toStdString();
}
