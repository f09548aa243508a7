#pragma once
// File > Copy Table To...: the window's open table, as it is ordered and filtered, copied
// into a table of another alias (or of its own), on a worker thread with progress and
// Cancel; a cancel leaves the target as it was.
#include <QObject>
#include <functional>
#include <string>

class QMainWindow;
class TBusy;
class TDatabase;
class TTable;
class TdlgCopyTable;

class TCopyTableCommand : public QObject {
    Q_OBJECT

public:
    TCopyTableCommand(QMainWindow& window, TDatabase& db, TTable& table, TBusy& busy);

    // Stores the record being edited first; an exception refuses the command.
    std::function<void()> PostBeforeLeaving;
    // Called after a copy that made a table in the alias named, so that lists of its
    // tables show it.
    std::function<void(const std::string& alias)> TableMade;

    // Asks where to, then copies.
    void Run();

private:
    QMainWindow& window_;
    TDatabase& db_;
    TTable& table_;
    TBusy& busy_;
    TdlgCopyTable* dialog_ = nullptr;
    std::string lastAlias_;  // offered first next time
};
