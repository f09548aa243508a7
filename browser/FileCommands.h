#pragma once
// The File menu's commands on the window's open table: export to and import from a
// Tagged Data File or a comma-separated file, and delete all records. Each runs as a
// background job on a second connection of its own (see FileCommands.cpp).
#include <QObject>
#include <functional>
#include <string>
#include <vector>

#include "ExchangeFile.h"

class QFileDialog;
class TdlgCsvOptions;
class QMainWindow;
class TBusy;
class TDatabase;
class TTable;

class TFileCommands : public QObject {
    Q_OBJECT

public:
    // Works on table of db, shown in window: its file dialogs, progress dialogs and
    // message boxes belong to window, and the status bar says how each command ended.
    // While a command runs, busy says so.
    TFileCommands(QMainWindow& window, TDatabase& db, TTable& table, TBusy& busy);

    // Called before a command reads or changes the table, to store the record being
    // edited; an exception refuses the command.
    std::function<void()> PostBeforeLeaving;

    // Writes the open table, as it is filtered and ordered, to a file of format the user chooses.
    void Export(TFileFormat format);
    // Reads the records of a file the user chooses into the open table, then reads the
    // table again.
    void Import(TFileFormat format);
    // Deletes every record of the open table once the user confirms, then reads it again.
    void DeleteAll();

private:
    // Refused while the window is busy (it says so in the status bar).
    bool Refused() const;
    // The table's name; EDatabaseError "No table is open" when none is.
    const std::string& OpenTableName() const;
    // Raises, naming command, when the database can only be read.
    void CheckWritable(const std::string& command);
    // For a CSV file, the user's options for it, false when they cancelled; true at once
    // for other formats. For an import of path the dialog proposes the separator and
    // header its first lines show and previews them with the field of each column.
    bool ChooseCsvOptions(TFileFormat format, bool forExport, const std::string& path = {});

    QMainWindow& window_;
    TDatabase& db_;
    TTable& table_;
    TBusy& busy_;
    QFileDialog* dlgSave = nullptr;
    QFileDialog* dlgOpen = nullptr;
    TdlgCsvOptions* dlgCsvOptions = nullptr;
    TCsvOptions csvOptions_;               // as last chosen, offered again
    std::vector<std::string> csvColumns_;  // the field of each column of the file imported
};
