#pragma once
// The main window on real databases: a temporary folder with an aliases file, SQLite
// databases and the settings file, and the window shown offscreen and driven by clicks
// and keys. Assertions read what a user sees: captions, enabled states, cell texts, the
// status bar and the settings file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <fstream>
#include <memory>
#include <sstream>

#include "../PgTestServer.h"
#include "AppCore.h"
#include "AppSettings.h"
#include "DBGcheater.h"
#include "DataTestEnv.h"
#include "IniFile.h"
#include "TdlgMain.h"
#include "WindowDriver.h"
#include "engines/Engine.h"

// Texts in failure messages as text.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace wintest {

using testenv::TempDir;
using testenv::WriteFile;

// The application object of the test program, made before the first test and gone
// before the program ends (Qt's own globals must outlive it).
class ApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override { app_ = std::make_unique<TRowferryApplication>(argc_, argv_); }
    void TearDown() override { app_.reset(); }

private:
    int argc_ = 1;
    char name_[9] = "rowferry";
    char* argv_[2] = {name_, nullptr};
    std::unique_ptr<TRowferryApplication> app_;
};
inline ::testing::Environment* const applicationEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApplicationEnvironment);

// Runs statements on a SQLite file, creating it when missing.
inline void Sql(const std::string& file, std::initializer_list<std::string> statements) {
    auto conn = engines::OpenSqlite(file, true);
    for (const std::string& s : statements) conn->Execute(s, {});
}

// A fresh database of its own on the PostgreSQL test server (or, with mariadb, the
// MariaDB one), dropped with this object.
class PgDatabase {
public:
    explicit PgDatabase(bool mariadb = false)
        : mariadb_(mariadb), name_("rfwin_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)) {
        auto admin = Open(Server());
        admin->Execute("DROP DATABASE IF EXISTS " + name_ + (mariadb_ ? "" : " WITH (FORCE)"), {});
        admin->Execute("CREATE DATABASE " + name_ +
                           (mariadb_ ? " CHARACTER SET utf8mb4" : " TEMPLATE template0 ENCODING 'UTF8'"),
                       {});
        conn_ = Open(Connection());
    }
    ~PgDatabase() {
        conn_.reset();
        try {
            Open(Server())->Execute("DROP DATABASE IF EXISTS " + name_ + (mariadb_ ? "" : " WITH (FORCE)"),
                                    {});
        } catch (...) {
        }
    }
    PgDatabase(const PgDatabase&) = delete;
    PgDatabase& operator=(const PgDatabase&) = delete;
    std::string Connection() const { return Server() + " dbname=" + name_; }
    const std::string& Name() const { return name_; }
    // The lines of an aliases file's section that reach it.
    std::string AliasLines() const {
        return std::string("Driver=") + (mariadb_ ? "MARIADB" : "POSTGRESQL") +
               "\nConnection=" + Connection() + "\n";
    }
    engines::Connection& Conn() { return *conn_; }

private:
    std::string Server() const {
        return pgtest::Conn(mariadb_ ? "ROWFERRY_MARIADB_CONN" : "ROWFERRY_PG_CONN");
    }
    std::unique_ptr<engines::Connection> Open(const std::string& conn) const {
        return mariadb_ ? engines::OpenMariadb(conn, "", "") : engines::OpenPostgres(conn, "", "");
    }

    static inline int counter_ = 0;
    bool mariadb_;
    std::string name_;
    std::unique_ptr<engines::Connection> conn_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // No test waits for ever on a dialog nobody answers.
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            ADD_FAILURE() << "the test ran for more than a minute: closing its dialogs ("
                          << (modal ? modal->metaObject()->className() : "none") << ")";
            watchdog.start(100);
            if (modal) modal->close();
        });
        watchdog.start(60000);
        IniFileName = dir.File("rowferry.INI");
        TSession::Default().SetAliasesFile(dir.File("aliases.ini"));
        TSession::Default().SetDemoFolder(dir.File("demo"));
    }
    void TearDown() override {
        window.reset();
        TSession::Default().SetAliasesFile("");
        TSession::Default().SetDemoFolder("");
        IniFileName.clear();
    }

    // The window, made and shown at the first use.
    TdlgMain& Window() {
        if (!window) {
            window = std::make_unique<TdlgMain>();
            window->show();
            window->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        }
        return *window;
    }
    // Gives the window back the activation that a closed dialog or menu may have kept (the
    // offscreen platform does not hand it back as a desktop does).
    void Activate() { windriver::Activate(Window()); }
    template <class T>
    T* Find(const char* name) {
        T* w = Window().findChild<T*>(name);
        EXPECT_TRUE(w) << name;
        return w;
    }
    QAction* Item(const QStringList& path) { return windriver::FindMenuItem(Window(), path); }
    void Choose(const QStringList& path) { windriver::ChooseMenu(Window(), path); }
    void OpenTable(const QString& alias, const QString& table) {
        Choose({"Aliases", "Find DB Aliases"});
        Choose({"Aliases", "Select Alias", alias});
        Choose({"Table", table});
    }

    // The text of the error box that step shows, after pressing its OK; "" when none.
    QString ErrorOf(const std::function<void()>& step) {
        QString text;
        windriver::ModalAnswer answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box) return false;
            text = box->windowTitle() == "Norvik's Rowferry" && box->icon() == QMessageBox::Critical
                       ? box->text()
                       : "unexpected box: " + box->text();
            box->button(QMessageBox::Ok)->click();
            return true;
        });
        step();
        // An error raised by a queued step (an editor's commit) comes a moment later.
        windriver::WaitFor([&] { return answer.Answered(); }, 2000);
        return text;
    }

    // The text of the question, information or warning box that step shows, after
    // pressing its button; "" when none came.
    QString Answer(QMessageBox::StandardButton button, const std::function<void()>& step) {
        QString text;
        windriver::ModalAnswer answer([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            if (!box || box->icon() == QMessageBox::Critical || !box->button(button)) return false;
            text = box->text();
            box->button(button)->click();
            return true;
        });
        step();
        return text;
    }

    TDBGcheater* Grid() { return Find<TDBGcheater>("DataGrid"); }
    // The text of a data cell as the grid shows it, once its row has arrived (a row still
    // being read shows "\u2026" in the indicator column and empty cells).
    QString Cell(int row, int dataColumn) {
        QAbstractItemModel* m = Grid()->model();
        windriver::WaitFor([&] {
            return m->rowCount() > row && m->headerData(row, Qt::Vertical).toString() != QString("\u2026");
        });
        return m->data(m->index(row, dataColumn)).toString();
    }
    // Drags the right border of the title of grid column c (1: the first data column) by
    // dx pixels, as a user resizes the column.
    void DragColumnBorder(int c, int dx) {
        QHeaderView* header = Grid()->horizontalHeader();
        QWidget* area = header->viewport();
        const int x = header->sectionViewportPosition(c - 1) + header->sectionSize(c - 1) - 1;
        const int y = header->height() / 2;
        QTest::mousePress(area, Qt::LeftButton, {}, {x, y});
        QTest::mouseMove(area, {x + dx / 2, y});
        QTest::mouseMove(area, {x + dx, y});
        QTest::mouseRelease(area, Qt::LeftButton, {}, {x + dx, y});
    }
    QString Status() { return Find<QLabel>("lblRecord")->text(); }
    std::string Settings() { return ReadFile(IniFileName); }

    TempDir dir;
    std::unique_ptr<TdlgMain> window;
    QTimer watchdog;
};

}  // namespace wintest
