// Creation and destruction of the main window, the wiring of its events and of its
// filter bar and file commands, the keys that the menu takes wherever the focus is,
// closing, the filter applied to the table, and the status bar.
#include "TdlgMain.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>

#include "CopyTableCommand.h"
#include "DBGcheater.h"
#include "DBNavigator.h"
#include "FileCommands.h"
#include "FilterBar.h"
#include "QtText.h"
#include "StartView.h"
#include "StrUtils.h"

namespace {

// Carries an error to the application's error box (see ShowHandlerError).
class TErrorEvent : public QEvent {
public:
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    explicit TErrorEvent(std::exception_ptr error) : QEvent(Kind()), Error(std::move(error)) {}
    std::exception_ptr Error;
};

QString CountText(std::int64_t n) { return QLocale().toString(static_cast<qlonglong>(n)); }

// The grid follows the table once, after all steps, also when one fails.
class TControlsHold {
public:
    explicit TControlsHold(TTable& table) : table_(table) { table_.DisableControls(); }
    ~TControlsHold() { table_.EnableControls(); }
    TControlsHold(const TControlsHold&) = delete;
    TControlsHold& operator=(const TControlsHold&) = delete;

private:
    TTable& table_;
};

// Shows the wait cursor while a filter is applied or removed.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace

TdlgMain::TdlgMain(QWidget* parent) : QMainWindow(parent) {
    dsData.SetDataSet(&tblData);
    tblData.SetOnRecordChanged([this] { AnswerRecordChanged(); });
    CreateComponents();
    CreateMenus();
    CaptionPrefix = windowTitle() + "  ";

    // The file commands store the record being edited before they read or change the table.
    connect(mniExport, &QAction::triggered, FileCommands, [this] { FileCommands->Export(TFileFormat::Tdf); });
    connect(mniImport, &QAction::triggered, FileCommands, [this] { FileCommands->Import(TFileFormat::Tdf); });
    connect(mniExportCsv, &QAction::triggered, FileCommands,
            [this] { FileCommands->Export(TFileFormat::Csv); });
    connect(mniExportXlsx, &QAction::triggered, FileCommands,
            [this] { FileCommands->Export(TFileFormat::Xlsx); });
    connect(mniImportCsv, &QAction::triggered, FileCommands,
            [this] { FileCommands->Import(TFileFormat::Csv); });
    connect(mniDelAll, &QAction::triggered, FileCommands, &TFileCommands::DeleteAll);
    FileCommands->PostBeforeLeaving = [this] { PostBeforeLeaving(); };
    connect(mniCopyTable, &QAction::triggered, CopyCommand, [this] { CopyCommand->Run(); });
    CopyCommand->PostBeforeLeaving = [this] { PostBeforeLeaving(); };
    CopyCommand->TableMade = [this](const std::string& alias) {
        if (dbData.Connected() && SameText(alias, dbData.AliasName())) RefillTableMenu();
    };
    // Menu items and buttons; each handler is told which item or button called it.
    BindItem(mniExit, &TdlgMain::Do_Exit);
    BindItem(mniFindAliases, &TdlgMain::Do_AliasesFind);
    for (QAction* item :
         {mniFirst, mniNext, mniPrior, mniLast, mniInsert, mniDelete, mniEdit, mniCancel, mniPost})
        BindItem(item, &TdlgMain::Do_MenuNav);
    BindItem(mniOptions, &TdlgMain::Do_Options);
    BindRecordItem(mniGoTo, &TdlgMain::Do_GoToRecord);
    BindRecordItem(mniFind, &TdlgMain::Do_Find);
    // Commands that reorder or refilter the records take the record being edited first;
    // the title bar, the tool buttons and the menus take no focus, so a cell's editor
    // stays open while they are chosen.
    // The filter bar asks as they do before it commits a value or another operator, and
    // its filters go to the table.
    FilterBar->RefusedWhileBusy = [this] { return RefusedWhileBusy(); };
    FilterBar->PostBeforeLeaving = [this] { PostBeforeLeaving(); };
    connect(FilterBar, &TFilterBar::NewFilter, this, [this](const TFilterConditions& conditions) {
        if (TTable* data = dsData.DataSet()) ApplyFilter(*data, conditions);
    });
    const auto filtersReset = [this] { RunRecordCommand([this] { FilterBar->Reset(); }); };
    const auto filtersClear = [this] { RunRecordCommand([this] { FilterBar->Clear(); }); };
    connect(mniResetAll, &QAction::triggered, this, filtersReset);
    connect(mniClearAll, &QAction::triggered, this, filtersClear);
    BindItem(mniShortcuts, &TdlgMain::Do_Shortcuts);
    BindItem(mniAbout, &TdlgMain::Do_About);
    connect(btnExit, &QToolButton::clicked, this, [this] { Do_Exit(btnExit); });
    connect(btnFReset, &QToolButton::clicked, this, filtersReset);
    connect(btnFClear, &QToolButton::clicked, this, filtersClear);
    connect(btnA_Z, &QToolButton::clicked, this,
            [this] { RunRecordCommand([this] { Do_SortDirection(false); }); });
    connect(btnZ_A, &QToolButton::clicked, this,
            [this] { RunRecordCommand([this] { Do_SortDirection(true); }); });
    connect(btnSortCancel, &QToolButton::clicked, this, [this] { CancelSort(); });
    connect(DataGrid, &TDBGcheater::TitleClicked, this,
            [this](int column) { RunRecordCommand([this, column] { IfGridTitleClicked(column); }); });

    // A cell being typed in hands its text to the record before the navigator acts on it;
    // Cancel drops it. Nothing acts on the records while the window is busy.
    navData->SetActionGuard([this](TNavigateBtn button) {
        if (RefusedWhileBusy()) return false;
        button == nbCancel ? DataGrid->RevertEdit() : DataGrid->CommitEdit();
        return true;
    });
    connect(DataGrid, &TDBGcheater::CellClicked, this, &TdlgMain::Do_CellDIsplay);
    connect(DataGrid, &TDBGcheater::ValueRequested, this, &TdlgMain::Do_ViewValue);
    connect(DataGrid, &TDBGcheater::CellMenuRequested, this, &TdlgMain::ShowCellMenu);
    connect(DataGrid, &TDBGcheater::TitleMenuRequested, this, &TdlgMain::ShowTitleMenu);
    // Widths fitted to the first rows are the grid's own, not the user's to store.
    connect(DataGrid, &TDBGcheater::ColumnsFitted, this, [this] { openedWidths_ = CurrentWidths(); });
    connect(mniViewValue, &QAction::triggered, this, [this] {
        if (DataGrid->currentIndex().isValid()) Do_ViewValue(DataGrid->currentIndex().column());
    });
    connect(DataGrid, &TDBGcheater::OnColWidthsChanged, FilterBar,
            [this](TDBGcheater* grid) { FilterBar->PlaceBoxes(*grid); });
    connect(DataGrid, &TDBGcheater::RecordInfoChanged, this, &TdlgMain::UpdateStatus);
    statusSubscription_ = dsData.Subscribe([this](TDataEvent) { UpdateStatus(); });

    InstallLoginHandler();
    qApp->installEventFilter(this);

    RestorePlace();
    DataGrid->setFocus();
    FindAliasesAtStart();
}

TdlgMain::~TdlgMain() {
    qApp->removeEventFilter(this);
    TSession::Default().SetLoginHandler(nullptr);
    dsData.Unsubscribe(statusSubscription_);
    // The views let go of the data source before it goes, the table before the connection.
    IndexList.clear();
    DataGrid->SetDataSource(nullptr);
    navData->SetDataSource(nullptr);
    delete DataGrid;
    DataGrid = nullptr;
    try {
        tblData.Close();
        dbData.Close();
    } catch (...) {
        // nothing can be reported while the window goes
    }
}

void TdlgMain::closeEvent(QCloseEvent* event) {
    if (busy_.Active()) {
        // A table being opened or a file command running on the window's database: the
        // window stays until it has ended (a file command's progress dialog offers Cancel).
        RefusedWhileBusy();
        event->ignore();
        return;
    }
    try {
        PostBeforeLeaving();
    } catch (...) {
        // The record the database refused stays on screen, in editing, and so does the window.
        ShowHandlerError(std::current_exception());
        event->ignore();
        return;
    }
    if (!leaveSaved_) {
        // Closing by the close box stores what Exit stores; a failed write is shown and
        // the window closes all the same.
        const std::function<void()> saves[] = {[this] { SaveLeavingTable(); },
                                               [this] { FilterBar->SaveHistoryAndFree(); }};
        for (const std::function<void()>& save : saves) {
            try {
                save();
            } catch (...) {
                ShowHandlerError(std::current_exception());
            }
        }
    }
    try {
        RememberPlace();
    } catch (...) {
        // The window's place is no data of the user's: a settings file that takes no
        // write has shown its error already where there was data to store.
    }
    event->accept();
}

bool TdlgMain::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == TErrorEvent::Kind() && watched == this)
        std::rethrow_exception(static_cast<TErrorEvent*>(event)->Error);
    if (type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || widget->window() != this || QApplication::activeModalWidget() ||
        QApplication::activePopupWidget())
        return false;
    // A key of a menu item is the menu's, wherever the focus is in the window, whether
    // the item is enabled or visible: the focused control never sees it.
    auto* key = static_cast<QKeyEvent*>(event);
    const QKeySequence pressed(QKeyCombination(key->modifiers() & ~Qt::KeypadModifier, Qt::Key(key->key())));
    for (const TMenuKey& mk : menuKeys_) {
        if (mk.Item->shortcut() != pressed) continue;
        // Ins and Del act on records only from the grid; Home and End stay with a text
        // being typed (a filter box, a cell's editor).
        QWidget* focus = QApplication::focusWidget();
        if ((mk.Item == mniInsert || mk.Item == mniDelete) && focus != DataGrid) return false;
        if ((mk.Item == mniFirst || mk.Item == mniLast) &&
            (qobject_cast<QLineEdit*>(focus) || qobject_cast<QComboBox*>(focus)))
            return false;
        event->accept();
        if (type == QEvent::KeyPress) {
            bool enabled = mk.Item->isEnabled();
            for (QAction* menu : mk.Menus) enabled = enabled && menu->isEnabled();
            if (enabled) mk.Item->trigger();
        }
        return true;
    }
    return false;
}

void TdlgMain::BindItem(QAction* item, TMenuHandler handler) {
    connect(item, &QAction::triggered, this, [this, item, handler] { (this->*handler)(item); });
}

void TdlgMain::BindRecordItem(QAction* item, TMenuHandler handler) {
    connect(item, &QAction::triggered, this,
            [this, item, handler] { RunRecordCommand([this, item, handler] { (this->*handler)(item); }); });
}

void TdlgMain::ShowHandlerError(std::exception_ptr error) {
    // The error goes through the application's event delivery, which shows every error
    // that ends a handler in the one error box.
    TErrorEvent event(std::move(error));
    QCoreApplication::sendEvent(this, &event);
}

bool TdlgMain::RefusedWhileBusy() { return busy_.Refused(statusBar()); }

void TdlgMain::ApplyFilter(TTable& data, const TFilterConditions& conditions) {
    // Nothing to switch: the grid keeps the rows it has.
    if (conditions.empty() && !data.Filtered()) return;
    const TWaitCursor wait;
    const TControlsHold hold(data);
    // The new conditions take the place of those in force in one step; ones the table
    // refuses leave those in force.
    data.SetFilterConditions(conditions);
    // The filter in force in words, and as the expression the command line takes.
    lblFiltered->setText(data.Filtered() ? "Filtered: " + ToQString(FilterInWords(conditions)) : "Filtered");
    lblFiltered->setToolTip(data.Filtered() ? ToQString(data.Filter()) : QString());
}

void TdlgMain::UpdateStatus() {
    StartView->setVisible(!tblData.Active());
    btnSortCancel->setVisible(tblData.Active() && DataGrid->RecordInfo().Sorting);
    if (!tblData.Active()) {
        lblRecord->clear();
        lblFiltered->setVisible(false);
        lblEditing->setVisible(false);
        return;
    }
    const TDBGcheater::TRecordInfo info = DataGrid->RecordInfo();
    // Until the count is exact, the rows known may be only those read so far: the count
    // is shown as running, or as approximate once nothing counts any more.
    QString count;
    if (info.CountExact)
        count = CountText(info.Count);
    else if (!info.Error.isEmpty() && !info.Counting)
        count = info.Count > 0 ? "~" + CountText(info.Count) : "?";
    else if (info.Counting || info.Count <= 0)
        count = "counting\u2026";
    else
        count = "~" + CountText(info.Count);
    if (info.CountExact && info.Count == 0)
        lblRecord->setText("No records");
    else if (info.RecNo <= 0)
        lblRecord->setText("No record of " + count);
    else
        lblRecord->setText("Record " + QString(info.RecNoExact ? "" : "~") + CountText(info.RecNo) + " of " +
                           count);
    // A failure is shown until a read succeeds again (Refresh or a scroll asks anew).
    if (!info.Error.isEmpty()) lblRecord->setText(lblRecord->text() + " \u2014 " + info.Error);
    if (info.Sorting) lblRecord->setText(lblRecord->text() + " \u2014 sorting\u2026");
    if (!info.Unsorted.isEmpty())
        lblRecord->setText(lblRecord->text() + " \u2014 not kept sorted (" + info.Unsorted +
                           "): deep rows come slowly");
    lblFiltered->setVisible(tblData.Filtered());
    lblEditing->setVisible(Editable);
}
