#pragma once
// Aliases > Edit Aliases: the aliases of the aliases file listed, added, changed,
// removed and tested; OK writes every change in one update of the file, keeping the
// rest of it as it was. The type box lists the engines of the engine table
// (engines/EngineTable.h), each with its form: a file (SQLite); host, port, database,
// user and SSL mode, and a socket where the engine takes one (PostgreSQL, MariaDB); a
// connection string (ODBC). An alias of a driver the table does not have is shown by
// name and kept as written. A password is never asked for here nor written (testing asks
// for one through the session's login handler when the server wants it).
#include <QDialog>
#include <string>
#include <vector>

#include "AliasesFile.h"

class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStackedWidget;

// Asks for a SQLite database file (the list shows SQLite files, or all files); "" when
// the user cancels.
std::string ChooseSqliteFile(QWidget* parent, const QString& caption);

class TdlgAliases : public QDialog {
    Q_OBJECT

public:
    // Lists the aliases of the session's aliases file (none while it is missing); raises
    // what reading it raises.
    explicit TdlgAliases(QWidget* parent = nullptr);

    // Writes the changes (raising, with the dialog left open, when they cannot be
    // written), then closes.
    void accept() override;

private:
    struct Entry {
        std::string OldName;       // "" for an alias added here
        TAliasInfo Loaded;         // as the file holds it
        TAliasInfo Current;        // as the form shows it
        TConnectionParams Params;  // a server form's: every keyword of Loaded.Connection
    };
    std::vector<Entry> entries_;
    std::vector<std::string> removed_;
    int shown_ = -1;  // the entry in the form

    QListWidget* lstAliases;
    QPushButton *btnAdd, *btnRemove, *btnTest, *btnBrowse;
    QLineEdit *edtName, *edtPath, *edtHost, *edtPort, *edtDatabase, *edtUser, *edtSocket, *edtOdbcConnection;
    QFormLayout* serverForm_;
    QComboBox *cbxDriver, *cbxSslMode;
    QStackedWidget* pages;
    QLabel* lblTest;

    void ShowEntry(int row);
    // Takes the form's values into the shown entry.
    void ReadForm();
    void Add();
    void Remove();
    void Test();
};
