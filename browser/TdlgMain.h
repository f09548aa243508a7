#pragma once
// The main window: it owns the connection, the table, the grid, the tool bar, the
// filter bar (TFilterBar) and the file commands (TFileCommands), and wires them
// together. Each concern of its own has a source file:
//   TdlgMain.cpp           creation and destruction, the wiring, shortcut keys, closing,
//                          the filter applied to the table, status bar
//   MainForm.cpp           the components and menus as designed
//   TableSelection.cpp     finding aliases, connecting one, opening a table, leaving
//   SortAndWidths.cpp      index sort, A-Z and Z-A, column widths in the settings
//   EditingAndViewers.cpp  editing mode, the Edit menu's moves, options, viewers, about
//   DatabaseFiles.cpp      opening a database file, keeping it, editing the aliases, the
//                          start view and the recent tables, and the window's place
//                          between runs
#include <QMainWindow>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "Busy.h"
#include "DataSource.h"
#include "Session.h"
#include "Table.h"

class QAction;
class QDragEnterEvent;
class QDropEvent;
class QFrame;
class QLabel;
class QMenu;
class QToolButton;
class TDBGcheater;
class TDBNavigator;
class TCopyTableCommand;
class TFileCommands;
class TFilterBar;
class TStartView;
struct TRecentTable;

class TdlgMain : public QMainWindow {
    Q_OBJECT

public:
    // Builds the window as designed (FormCreate), where and as large as it was left;
    // reads only that place from the settings file and touches no database.
    explicit TdlgMain(QWidget* parent = nullptr);

    // Sorts the open table by the field of data column dataColumn: by the index named like
    // it, else one that leads with it, else by the column itself (a title click's way).
    void SortByColumn(int dataColumn, bool descending);
    // Closes the table and the connection (FormDestroy); writes nothing.
    ~TdlgMain() override;

    // Connects to the SQLite database file at path under an alias for this run named
    // after it and lists its tables; opens table too unless it is empty. Raises what
    // connecting raises and EDatabaseError "Table not found: <table>".
    void OpenDatabaseFile(const std::string& path, const std::string& table = {});

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // --- State of the open table ---
    bool Editable = false;  // editing allowed for the open table
    int SortIndex = -1;     // position in IndexList of the sort index, -1 for none
    TDBGcheater* DataGrid = nullptr;
    std::vector<std::string> IndexList;  // the open table's index names, as reported
    QString CaptionPrefix;               // the designed caption and two blanks
    QString CaptionBase;                 // CaptionPrefix and the connected alias
    std::string ParaTag;                 // the open table's paragraph tag

    // --- Components ---
    QFrame* pnlButton = nullptr;
    QToolButton* btnExit = nullptr;
    QToolButton* btnFReset = nullptr;
    QToolButton* btnFClear = nullptr;
    QToolButton* btnA_Z = nullptr;
    QToolButton* btnZ_A = nullptr;
    TDBNavigator* navData = nullptr;
    QFrame* Panel1 = nullptr;      // the operator row
    QFrame* pnlFilters = nullptr;  // the filter boxes
    TFilterBar* FilterBar = nullptr;
    TFileCommands* FileCommands = nullptr;
    TCopyTableCommand* CopyCommand = nullptr;
    QLabel* lblRecord = nullptr;      // status bar: "Record N of M"
    QLabel* lblFiltered = nullptr;    // status bar: shown while a filter is applied
    QLabel* lblEditing = nullptr;     // status bar: shown while the open table may be edited
    TStartView* StartView = nullptr;  // over the grid while no table is open

    TDatabase dbData;
    TTable tblData;
    TDataSource dsData;

    // --- Menu ---
    QMenu* mniFile = nullptr;
    QMenu* mniFileOps = nullptr;
    QAction* mniExport = nullptr;
    QAction* mniImport = nullptr;
    QAction* mniExportCsv = nullptr;  // the same commands on comma-separated files
    QAction* mniImportCsv = nullptr;
    QAction* mniExportXlsx = nullptr;  // the view as a spreadsheet
    QAction* mniDelAll = nullptr;
    QAction* mniCopyTable = nullptr;  // File > Copy Table To...
    QAction* mniExit = nullptr;
    QAction* mniOpenDb = nullptr;
    QAction* mniKeepAlias = nullptr;
    QMenu* mniRecent = nullptr;  // the tables opened last
    QMenu* mniAliases = nullptr;
    QAction* mniFindAliases = nullptr;
    QAction* mniEditAliases = nullptr;
    QMenu* mniSelectAlias = nullptr;
    QMenu* mniTable = nullptr;
    QMenu* mniFields = nullptr;
    QMenu* mniEdit1 = nullptr;
    QAction* mniFirst = nullptr;
    QAction* mniNext = nullptr;
    QAction* mniPrior = nullptr;
    QAction* mniLast = nullptr;
    QAction* mniViewValue = nullptr;
    QAction* mniGoTo = nullptr;
    QAction* mniFind = nullptr;
    QAction* mniN5 = nullptr;
    QAction* mniInsert = nullptr;
    QAction* mniDelete = nullptr;
    QAction* mniEdit = nullptr;
    QAction* mniN6 = nullptr;
    QAction* mniCancel = nullptr;
    QAction* mniPost = nullptr;
    QAction* mniOptions = nullptr;
    QMenu* Filters1 = nullptr;
    QAction* mniResetAll = nullptr;
    QAction* mniClearAll = nullptr;
    QMenu* mniHelp = nullptr;
    QAction* mniShortcuts = nullptr;
    QAction* mniAbout = nullptr;

    // A menu item that a key takes wherever the focus is in the window, with the menus
    // above it (all must be enabled for the key to choose it).
    struct TMenuKey {
        QAction* Item;
        std::vector<QAction*> Menus;
    };
    std::vector<TMenuKey> menuKeys_;

    int statusSubscription_ = 0;
    bool leaveSaved_ = false;  // Do_Exit has saved what leaving saves
    TBusy busy_;
    // Says in the status bar that the window is busy and returns true, or returns false.
    bool RefusedWhileBusy();
    int sortColumn_ = -1;  // the data column of the index sort, -1 for none
    // The order before the last sort, which Cancel goes back to while the reader sorts.
    struct TOrderBefore {
        std::string Index;
        bool Descending = false;
        std::vector<TSortColumn> Columns;
        int SortIndex = -1, Column = -1;
    } orderBefore_;
    QToolButton* btnSortCancel = nullptr;  // status bar: stops a sort
    // The widths as the open table's columns got them on opening; only a change from
    // these is stored.
    std::vector<int> openedWidths_;
    // The window's place and size as it opened; only a change from these is stored.
    QRect placeOnOpen_;
    bool maximizedOnOpen_ = false;

    // MainForm.cpp
    void CreateComponents();
    void CreateMenus();
    void CollectMenuKeys(QMenu* menu, std::vector<QAction*> above);

    // TdlgMain.cpp
    using TMenuHandler = void (TdlgMain::*)(QObject*);
    // Runs handler with the item as its sender whenever the item is chosen.
    void BindItem(QAction* item, TMenuHandler handler);
    // The same for a command that RunRecordCommand runs.
    void BindRecordItem(QAction* item, TMenuHandler handler);
    void UpdateStatus();
    // Shows an error as every error that ends a handler is shown, and goes on.
    void ShowHandlerError(std::exception_ptr error);
    // Puts the conditions in force in one step (none: no filter).
    void ApplyFilter(TTable& data, const TFilterConditions& conditions);

    // TableSelection.cpp
    void Do_AliasesFind(QObject* sender);
    void Do_AliasSelect(QObject* sender);
    void Do_TableSelect(QObject* sender);
    void Do_Exit(QObject* sender);
    void AddMenuItems(const std::vector<std::string>& list, QMenu* parent, TMenuHandler onClick);
    // The Table menu of the connected alias's tables, the open one ticked.
    void RefillTableMenu();
    void InstallLoginHandler();
    // Stores the open table's column widths where they changed (another table or alias
    // chosen, Exit, the window closed).
    void SaveLeavingTable();

    // SortAndWidths.cpp
    // Sorts by the index named like the column's title, else by the first index that
    // leads with the column; a second click on the sorted title reverses the order.
    void IfGridTitleClicked(int dataColumn);
    // The order in force as columns with their directions (empty: the default order).
    std::vector<TSortColumn> SortOrder() const;
    // Orders by these fields (no index need serve them); the titles show arrows.
    void SortByColumns(std::vector<TSortColumn> order);
    void KeepOrderForCancel();
    // Stops a sort the reader runs and goes back to the order before it.
    void CancelSort();
    // The arrows and places of the sort on the titles, and the lime of sorted titles.
    void MarkSortTitles();
    int ColumnOfField(const std::string& name) const;
    // Orders the table by the index at SortIndex and marks the title of column (by
    // default the column named like the index) as sorted.
    void ApplySortIndex(int column = -1);
    int ColumnOfIndex(int p);
    void ResetTitleColours();
    void LoadColumnWidths(const std::string& section, TDBGcheater* grid);
    void SaveColumnWidths(const std::string& section, TDBGcheater* grid);
    void Do_SortDirection(bool descending);
    std::vector<int> CurrentWidths() const;

    // EditingAndViewers.cpp
    void UpdateEditingMode();
    // Presses the navigator button of an Edit menu entry.
    void Do_MenuNav(QObject* sender);
    // Stores the record being edited before the table is left (a record nobody typed in
    // is dropped); a record the database refuses raises its message and stays in
    // editing, so that leaving is refused.
    void PostBeforeLeaving();
    // Runs a command that reorders, refilters or rereads the records, or leaves the one
    // being edited (a sort, a filter, Refresh): refused while the window is busy, and run
    // only once the record being edited is stored (PostBeforeLeaving), so that no typed
    // text is lost and a record the database refuses stays on screen, the command undone.
    void RunRecordCommand(const std::function<void()>& command);
    // A Post or Delete found the record changed or deleted by another user: asks whether
    // to reload it (dropping the typed values) or to keep editing, then ends the command
    // that wrote (ERecordChangeAnswered).
    [[noreturn]] void AnswerRecordChanged();
    void Do_Options(QObject* sender);
    void Do_CellDIsplay(int dataColumn);
    // Shows the whole value of the current record's field in that column, as an editor
    // where the table may be edited.
    void Do_ViewValue(int dataColumn);
    // Asks for a record number and makes that record of the view current.
    void Do_GoToRecord(QObject* sender);
    // Asks for a text and makes the next record of the view (after the current one) that
    // holds it in the current column, or in any, current; the search runs on a worker and
    // can be cancelled, and the filter stays as it is.
    void Do_Find(QObject* sender);
    QString findText_;  // the text searched last
    bool findAnyColumn_ = false;
    // Raises EDatabaseError where a file's bytes are no value for the field of that column.
    void CheckLoadedValue(int dataColumn, const std::string& bytes);
    void Do_About(QObject* sender);
    // Lists the keys of the window.
    void Do_Shortcuts(QObject* sender);

    // CellMenu.cpp
    // Adds an entry to menu that runs step, showing what it raises in the error box.
    void AddMenuCommand(QMenu& menu, const QString& caption, const std::function<void()>& step, bool enabled);
    // The menus of a data cell of the current record and of a column title, at a point of the screen.
    void ShowCellMenu(int dataColumn, const QPoint& at);
    void ShowTitleMenu(int dataColumn, const QPoint& at);
    // Filters by the current record's value in that column, with op (EQ, NE), in its box.
    void FilterByCell(int dataColumn, TFilterOperator op);
    // The selected cells to the clipboard, below their titles, tab-separated or as CSV.
    void CopyCells(bool titles, bool csv);
    // The current record as an INSERT statement of the engine's SQL, to the clipboard.
    void CopyAsInsert();
    void SaveCellValue(int dataColumn);
    void LoadCellValue(int dataColumn);
    // Hides or shows a column and keeps the hidden ones of the table in the settings file;
    // LoadHiddenColumns hides those of the table just opened.
    void SetColumnHidden(int dataColumn, bool hidden);
    void LoadHiddenColumns();

    // DatabaseFiles.cpp
    // Adds Open Database and Keep as Alias to the File menu, Edit Aliases to the Aliases menu.
    void CreateDatabaseFileItems();
    void Do_OpenDatabase(QObject* sender);
    void Do_KeepAlias(QObject* sender);
    void Do_EditAliases(QObject* sender);
    // The Select Alias list read again, with the connected alias checked.
    void RefreshAliasList();
    // Lists the aliases at once where an aliases file exists; what is wrong with it goes
    // to the status bar.
    void FindAliasesAtStart();
    // The start view shown while no table is open, with the aliases listed and the
    // recent tables.
    void UpdateStartView();
    // Connects alias and opens its first table (a start view's button).
    void OpenAliasTable(const std::string& alias, const std::string& table = {});
    // Opens table of the Table menu just filled for alias (its first for ""); a database
    // without tables says so in the status bar.
    void OpenListedTable(const std::string& alias, const std::string& table);
    void Do_OpenRecent(const TRecentTable& entry);
    // Puts the table just opened first in the recent tables.
    void RememberOpenedTable();
    void FillRecentMenu();
    // Puts the window where and as large as it was left, else at a size that shows a
    // good part of a table; RememberPlace stores them in the settings file where they
    // changed.
    void RestorePlace();
    void RememberPlace();
};
