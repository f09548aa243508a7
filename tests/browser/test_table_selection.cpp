// The main window's table selection: finding aliases, connecting one (with the login
// dialog on PostgreSQL), opening a table, the captions and menu states on the way, the
// failure states, and what leaving writes to the settings file.
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStatusBar>
#include <QToolButton>

#include "DBNavigator.h"
#include "LoginDialog.h"
#include "WindowTestEnv.h"

using namespace wintest;

namespace {

class TableSelectionTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        shop = dir.File("shop.sqlite");
        Sql(shop, {"CREATE TABLE orders (OrderNo INTEGER PRIMARY KEY, Customer TEXT, Amount REAL)",
                   "CREATE INDEX ByCustomer ON orders (Customer)",
                   "INSERT INTO orders VALUES (1, 'Ann', 10.5), (2, 'Bob', 3), (3, 'Cy', 7), (4, 'Di', 1), "
                   "(5, 'Ed', 2)",
                   "CREATE TABLE fish (Name TEXT, Length REAL)", "INSERT INTO fish VALUES ('Shark', 120)",
                   "CREATE TABLE \"a&b\" (x INTEGER)"});
        WriteFile(dir.File("aliases.ini"),
                  "[Shop]\nDriver=SQLITE\nPath=shop.sqlite\n"
                  "[DbMain]\nDriver=SQLITE\nPath=shop.sqlite\n"
                  "[R&D]\nDriver=SQLITE\nPath=shop.sqlite\n"
                  "[Missing]\nDriver=SQLITE\nPath=missing.sqlite\n");
    }

    // The captions of a submenu as shown, "-" for a separator, "*" after a checked item.
    QStringList Captions(const QStringList& path) {
        QStringList out;
        for (QAction* a : Item(path)->menu()->actions()) {
            out << (a->isSeparator() ? "-" : windriver::Plain(a->text()) + (a->isChecked() ? "*" : ""));
        }
        return out;
    }
    bool Enabled(const QStringList& path) { return Item(path)->isEnabled(); }
    // The tool bar's sort and navigator buttons as the user finds them: "+" usable, "-"
    // not, "*" after one that is down.
    QString ToolButtons() {
        QString s;
        for (const char* b : {"btnA_Z", "btnZ_A", "nbFirst", "nbPrior", "nbNext", "nbLast", "nbRefresh"}) {
            const auto* button = Find<QToolButton>(b);
            const QString name(b);  // without its prefix: "btnA_Z" is A_Z, "nbFirst" First
            s += name.mid(name.indexOf(QRegularExpression("[A-Z]"))) + (button->isEnabled() ? "+" : "-") +
                 (button->isChecked() ? "* " : " ");
        }
        return s.trimmed();
    }
    // How far a button's picture stands out from its own background: the sum of every
    // pixel's distance from the corner's colour.
    static double Ink(QToolButton* button) {
        const QImage image = button->grab().toImage();
        const QColor ground = image.pixelColor(0, 0);
        double sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                sum += std::abs(c.red() - ground.red()) + std::abs(c.green() - ground.green()) +
                       std::abs(c.blue() - ground.blue());
            }
        return sum;
    }
    // The enabled states of the menus that follow an open table, in one text.
    QString TableMenus() {
        QString s;
        for (const QStringList& p : {QStringList{"File", "FileOperations"}, QStringList{"Table"},
                                     QStringList{"Edit"}, QStringList{"Options"}})
            s += p.back() + (Enabled(p) ? "+ " : "- ");
        return s.trimmed();
    }

    std::string shop;
};

TEST_F(TableSelectionTest, BrowsingATableThroughTheMenus) {
    TdlgMain& w = Window();
    EXPECT_EQ(w.windowTitle(), "Rowferry");
    EXPECT_EQ(TableMenus(), "FileOperations- Table- Edit- Options-");
    // The aliases of the aliases file are listed from the start.
    EXPECT_TRUE(Enabled({"Aliases", "Select Alias"}));
    EXPECT_EQ(Captions({"Aliases", "Select Alias"}),
              (QStringList{"Aliases", "-", "Shop", "RD", "Missing", "DEMO"}));
    EXPECT_FALSE(Item({"Fields"})->isVisible());
    EXPECT_TRUE(Enabled({"Filters", "Reset All"}));
    EXPECT_TRUE(Find<QRadioButton>("btnGE")->isChecked());
    for (const char* b : {"btnFReset", "btnFClear"}) EXPECT_FALSE(Find<QToolButton>(b)->isEnabled()) << b;
    // Nothing is pressed or usable before a table is open, and an unusable button is faint.
    EXPECT_EQ(ToolButtons(), "A_Z- Z_A- First- Prior- Next- Last- Refresh-");
    const double faint = Ink(Find<QToolButton>("nbNext"));
    EXPECT_EQ(Find<TDBNavigator>("navData")->width(), 155);

    Choose({"Aliases", "Find DB Aliases"});
    EXPECT_TRUE(Enabled({"Aliases", "Select Alias"}));
    // The window's own database name is never offered; "&" is a hot-key marker.
    EXPECT_EQ(Captions({"Aliases", "Select Alias"}),
              (QStringList{"Aliases", "-", "Shop", "RD", "Missing", "DEMO"}));
    EXPECT_FALSE(Enabled({"Aliases", "Select Alias", "Aliases"}));

    Choose({"Aliases", "Select Alias", "Shop"});
    EXPECT_EQ(w.windowTitle(), "Rowferry  Shop");
    EXPECT_EQ(Captions({"Aliases", "Select Alias"}),
              (QStringList{"Aliases", "-", "Shop*", "RD", "Missing", "DEMO"}));
    EXPECT_EQ(Captions({"Table"}), (QStringList{"ab", "fish", "orders"}));
    // Hot keys come by themselves: the first letter no other item uses yet.
    EXPECT_EQ(Item({"Table", "fish"})->text(), "&fish");
    EXPECT_EQ(Item({"Table", "orders"})->text(), "&orders");
    EXPECT_EQ(Item({"Aliases", "Select Alias", "Missing"})->text(), "&Missing");
    EXPECT_EQ(TableMenus(), "FileOperations- Table+ Edit- Options-");

    Choose({"Table", "orders"});
    EXPECT_EQ(w.windowTitle(), "Rowferry  Shop.orders");
    EXPECT_EQ(Captions({"Table"}), (QStringList{"ab", "fish", "orders*"}));
    EXPECT_EQ(TableMenus(), "FileOperations+ Table+ Edit+ Options+");
    EXPECT_EQ(Cell(0, 1), "Ann");
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 5"; })) << Status().toStdString();
    // A table with indexes makes the sort buttons usable, A-Z down; the navigator moves
    // on from the first record.
    EXPECT_EQ(ToolButtons(), "A_Z+* Z_A+ First- Prior- Next+ Last+ Refresh+");
    EXPECT_LT(faint, 0.5 * Ink(Find<QToolButton>("nbNext")));
    // The separators of the alias menu show no text.
    for (QAction* a : Item({"Aliases", "Select Alias"})->menu()->actions())
        if (a->isSeparator()) {
            EXPECT_EQ(a->text(), "");
        }

    Choose({"Table", "fish"});
    EXPECT_EQ(w.windowTitle(), "Rowferry  Shop.fish");
    EXPECT_EQ(Captions({"Table"}), (QStringList{"ab", "fish*", "orders"}));
    EXPECT_EQ(Cell(0, 0), "Shark");
    EXPECT_TRUE(Find<QToolButton>("btnA_Z")->isEnabled());  // never disabled again

    // Finding the aliases again rebuilds their menu only; the table stays open.
    Choose({"Aliases", "Find DB Aliases"});
    EXPECT_EQ(Captions({"Aliases", "Select Alias"}),
              (QStringList{"Aliases", "-", "Shop", "RD", "Missing", "DEMO"}));
    EXPECT_EQ(w.windowTitle(), "Rowferry  Shop.fish");
    EXPECT_EQ(Cell(0, 0), "Shark");

    // Nothing was changed that needs storing: leaving writes only the table opened.
    Choose({"File", "Exit"});
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(Settings(),
              "[Recent Tables]\r\nAlias1=Shop\r\nTable1=fish\r\nAlias2=Shop\r\nTable2=orders\r\n");
}

// A table as wide as SQLite allows (2,000 columns, no key column of its own) opens in
// the window and shows its rows up to the last column.
TEST_F(TableSelectionTest, ATableAsWideAsTheEngineAllowsOpens) {
    std::string ddl = "CREATE TABLE wide (c1 INTEGER";
    for (int i = 2; i <= 2000; ++i) ddl += ", c" + std::to_string(i) + " INTEGER";
    Sql(shop, {ddl + ")",
               "WITH RECURSIVE s(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM s WHERE x < 300) "
               "INSERT INTO wide (c1, c2000) SELECT x, -x FROM s"});
    Choose({"Aliases", "Find DB Aliases"});
    Choose({"Aliases", "Select Alias", "Shop"});
    Choose({"Table", "wide"});
    EXPECT_EQ(Window().windowTitle(), "Rowferry  Shop.wide");
    EXPECT_EQ(Grid()->model()->columnCount(), 2000);
    EXPECT_EQ(Cell(0, 0), "1");
    EXPECT_EQ(Cell(0, 1999), "-1");
    EXPECT_EQ(Cell(1, 1999), "-2");
    EXPECT_TRUE(windriver::WaitFor([&] { return Status() == "Record 1 of 300"; })) << Status().toStdString();
}

TEST_F(TableSelectionTest, HelpListsTheKeysOfTheWindow) {
    QString listed;
    windriver::ModalAnswer box([&](QWidget* modal) {
        auto* b = qobject_cast<QMessageBox*>(modal);
        if (!b) return false;
        listed = b->windowTitle() + ": " + b->text();
        b->button(QMessageBox::Ok)->click();
        return true;
    });
    Choose({"Help", "Keyboard Shortcuts"});
    EXPECT_TRUE(box.Answered());
    EXPECT_TRUE(listed.startsWith("Keyboard Shortcuts: ")) << listed.toStdString();
    for (const char* key : {"Home", "End", "Ins", "Del", "F2", "Esc", "Ctrl+C", "Alt+X"})
        EXPECT_TRUE(listed.contains(key)) << key;
}

TEST_F(TableSelectionTest, AmpersandsAreTakenOutOfChosenNames) {
    OpenTable("Shop", "orders");
    // "R&D" shows as "RD" with its hot key, and connecting asks for "RD".
    EXPECT_EQ(ErrorOf([&] { Choose({"Aliases", "Select Alias", "RD"}); }), "Unknown alias: RD.");
    Choose({"Aliases", "Select Alias", "Shop"});
    EXPECT_EQ(ErrorOf([&] { Choose({"Table", "ab"}); }), "Table not found: ab.");
}

TEST_F(TableSelectionTest, FailuresLeaveTheWindowInTheStateReached) {
    TdlgMain& w = Window();
    OpenTable("Shop", "orders");

    // A database that cannot be opened: no alias checked, the table closed, its menus off,
    // the caption as it was.
    EXPECT_TRUE(ErrorOf([&] {
                    Choose({"Aliases", "Select Alias", "Missing"});
                }).startsWith("Database file not found"));
    EXPECT_EQ(Captions({"Aliases", "Select Alias"}),
              (QStringList{"Aliases", "-", "Shop", "RD", "Missing", "DEMO"}));
    EXPECT_EQ(TableMenus(), "FileOperations- Table- Edit- Options-");
    EXPECT_EQ(w.windowTitle(), "Rowferry  Shop.orders");
    EXPECT_EQ(Status(), "");

    // Choosing again retries; a table gone since the list was made cannot be opened: no
    // table checked, menus and caption as they were.
    Choose({"Aliases", "Select Alias", "Shop"});
    Choose({"Table", "orders"});
    Sql(shop, {"DROP TABLE fish"});
    EXPECT_EQ(ErrorOf([&] { Choose({"Table", "fish"}); }), "Table not found: fish.");
    EXPECT_EQ(Captions({"Table"}), (QStringList{"ab", "fish", "orders"}));
    EXPECT_EQ(TableMenus(), "FileOperations+ Table+ Edit+ Options+");
    EXPECT_EQ(w.windowTitle(), "Rowferry  Shop.orders");
    EXPECT_EQ(Status(), "");
    Choose({"Table", "orders"});
    EXPECT_EQ(Cell(0, 1), "Ann");
}

TEST_F(TableSelectionTest, AnUnwritableSettingsFileKeepsTheTableButNotTheWindow) {
    IniFileName = dir.File("no-such-folder/rowferry.INI");
    const QString unable = "Unable to write to " + QString::fromStdString(IniFileName);
    TdlgMain& w = Window();
    OpenTable("Shop", "orders");
    DragColumnBorder(1, 30);

    // Leaving the alias must store the widths: it stops there, with the table open.
    EXPECT_TRUE(ErrorOf([&] { Choose({"Aliases", "Select Alias", "Shop"}); }).startsWith(unable));
    EXPECT_EQ(Captions({"Aliases", "Select Alias"}),
              (QStringList{"Aliases", "-", "Shop", "RD", "Missing", "DEMO"}));
    EXPECT_EQ(w.windowTitle(), "Rowferry  Shop.orders");
    EXPECT_EQ(Cell(0, 1), "Ann");

    // Exit cannot store them either and leaves the window open; the close box closes it
    // after showing the same error.
    EXPECT_TRUE(ErrorOf([&] { Choose({"File", "Exit"}); }).startsWith(unable));
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(ErrorOf([&] { w.close(); }).startsWith(unable));
    EXPECT_FALSE(w.isVisible());
}

TEST_F(TableSelectionTest, LeavingStoresChangedWidthsByExitOrCloseBox) {
    enum class Leave { ExitButton, AltX, CloseBox };
    for (Leave leave : {Leave::ExitButton, Leave::AltX, Leave::CloseBox}) {
        SCOPED_TRACE(static_cast<int>(leave));
        std::filesystem::remove(IniFileName);
        window.reset();
        OpenTable("Shop", "orders");
        const int width = Grid()->ColWidths(2);
        DragColumnBorder(2, 25);
        ASSERT_EQ(Grid()->ColWidths(2), width + 25);
        if (leave == Leave::ExitButton) {
            Find<QToolButton>("btnExit")->click();
        } else if (leave == Leave::AltX) {
            Activate();
            QTest::keyClick(Grid(), Qt::Key_X, Qt::AltModifier);
        } else {
            Window().close();
        }
        EXPECT_FALSE(Window().isVisible());
        const TIniFile settings(IniFileName);
        EXPECT_EQ(settings.ReadInteger("orders.Grid", "Col2", -1), width + 25);
        EXPECT_EQ(settings.ReadSection("orders.Grid").size(), 4u);  // indicator and three data columns
    }
}

// Opening a table lets events run (to repaint); a command that comes then (a key, a
// queued click) does not start inside it: it is refused with a word in the status bar,
// and the table being opened is shown whole, in its own order, with its filter bar (Exit
// would have freed it before its close was refused).
TEST_F(TableSelectionTest, CommandsThatWouldReenterATableSelectionAreRefused) {
    OpenTable("Shop", "fish");
    TdlgMain& w = Window();
    const QStringList commands[] = {{"Table", "fish"},
                                    {"Aliases", "Select Alias", "Shop"},
                                    {"File", "FileOperations", "Delete All"},
                                    {"Filters", "Reset All"},
                                    {"File", "Exit"}};
    QStringList started;
    windriver::ModalAnswer question([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (!box) return false;
        started << box->text();
        box->escapeButton()->click();
        return true;
    });
    QString status;
    const auto hook = QObject::connect(&w, &QWidget::windowTitleChanged, [&](const QString& title) {
        if (!title.endsWith(".orders")) return;
        QTimer::singleShot(0, [&] {
            for (const QStringList& c : commands) Item(c)->trigger();
            status = w.statusBar()->currentMessage();
            w.statusBar()->clearMessage();
            Find<QToolButton>("btnZ_A")->click();
            if (w.statusBar()->currentMessage() != status) status = "Z-A: " + w.statusBar()->currentMessage();
        });
    });
    Choose({"Table", "orders"});
    QObject::disconnect(hook);
    EXPECT_EQ(status, "Not now: opening a table is still running");
    EXPECT_TRUE(started.isEmpty()) << started.join("; ").toStdString();
    EXPECT_EQ(w.windowTitle(), "Rowferry  Shop.orders");
    EXPECT_EQ(Captions({"Table"}), (QStringList{"ab", "fish", "orders*"}));
    EXPECT_EQ(Cell(0, 1), "Ann");
    EXPECT_EQ(Grid()->model()->headerData(2, Qt::Horizontal).toString(), "Amount");
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(Find<QWidget>("pnlFilters")->findChildren<QComboBox*>().size(), 3);
}

// A server that wants a password: the login dialog asks, with the user name preset.
TEST_F(TableSelectionTest, LoginDialogOnAServerThatWantsAPassword) {
    const char* pw = std::getenv("ROWFERRY_PG_PW_CONN");
    if (!pw || !*pw) {
        if (std::getenv("CI")) FAIL() << "ROWFERRY_PG_PW_CONN is not set";
        GTEST_SKIP() << "ROWFERRY_PG_PW_CONN is not set";
    }
    unsetenv("PGPASSWORD");
    setenv("PGPASSFILE", dir.File("no-pgpass").c_str(), 1);
    WriteFile(dir.File("aliases.ini"), std::string("[Secure]\nDriver=POSTGRESQL\nConnection=") + pw + "\n");
    // The login asks with the user the alias's connection names, or where it names none
    // with the database's own; Cancel leaves the window unconnected and shows no error.
    std::string noUser = pw;
    const std::size_t user = noUser.find("user=");
    ASSERT_NE(user, std::string::npos) << pw;
    noUser.erase(user, noUser.find(' ', user) - user);
    // The server is asked as that user all the same (libpq's default user).
    setenv("PGUSER", "rowferry_pw", 1);
    WriteFile(dir.File("aliases.ini"), std::string("[Secure]\nDriver=POSTGRESQL\nConnection=") + pw +
                                           "\n[NoUser]\nDriver=POSTGRESQL\nConnection=" + noUser + "\n");
    TdlgMain& w = Window();
    Choose({"Aliases", "Find DB Aliases"});
    for (const auto& [alias, expected] :
         {std::pair<QString, QString>{"Secure", "rowferry_pw"}, {"NoUser", "acttim"}}) {
        QString preset;
        const QString error = ErrorOf([&, &alias = alias] {
            windriver::ModalAnswer login([&](QWidget* modal) {
                auto* dialog = qobject_cast<TdlgLogin*>(modal);
                if (!dialog) return false;
                preset = dialog->findChild<QLineEdit*>("edtUserName")->text();
                QTest::keyClick(dialog, Qt::Key_Escape);
                return true;
            });
            Choose({"Aliases", "Select Alias", alias});
            EXPECT_TRUE(login.Answered());
        });
        EXPECT_EQ(preset, expected) << alias.toStdString();
        EXPECT_EQ(error, "") << alias.toStdString();
        EXPECT_EQ(w.windowTitle(), "Rowferry");
        EXPECT_FALSE(Enabled({"Table"}));
        Activate();
    }
    unsetenv("PGUSER");

    // OK with the right user and password: connected.
    {
        windriver::ModalAnswer login([&](QWidget* modal) {
            if (!qobject_cast<TdlgLogin*>(modal)) return false;
            EXPECT_EQ(modal->findChild<QLineEdit*>("edtUserName")->text(), "rowferry_pw");
            auto* password = modal->findChild<QLineEdit*>("edtPassword");
            EXPECT_EQ(password->echoMode(), QLineEdit::Password);
            QTest::keyClicks(password, "secret-pw");
            QTest::keyClick(password, Qt::Key_Return);
            return true;
        });
        Choose({"Aliases", "Select Alias", "Secure"});
        EXPECT_TRUE(login.Answered());
    }
    EXPECT_EQ(w.windowTitle(), "Rowferry  Secure");
    EXPECT_TRUE(Enabled({"Table"}));
    Choose({"File", "Exit"});
    // The password is kept in memory only.
    for (const std::string& f : {IniFileName, dir.File("aliases.ini")})
        EXPECT_EQ(ReadFile(f).find("secret-pw"), std::string::npos) << f;
}

}  // namespace
