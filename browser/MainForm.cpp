// The components and menus of the main window as designed: sizes, captions, hints,
// shortcuts and initial states.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QStatusBar>
#include <QToolButton>
#include <QVBoxLayout>

#include "CopyTableCommand.h"
#include "DBGcheater.h"
#include "DBNavigator.h"
#include "FileCommands.h"
#include "FilterBar.h"
#include "Glyphs.h"
#include "TdlgMain.h"

namespace {

// The height is fixed, so a vertical layout can stretch the strip in width only. The parent owns
// the frame and deletes it.
QFrame* Panel(QWidget* parent, const char* name, int height, bool bevel) {
    auto* p = new QFrame(parent);
    p->setObjectName(name);
    p->setFixedHeight(height);
    p->setFrameStyle(bevel ? QFrame::Panel | QFrame::Raised : QFrame::NoFrame);
    return p;
}

// The button is placed by hand at left, since pnlButton has no layout; callers step left by 32,
// the button's width, so neighbours touch without overlapping. The hint is dereferenced, so it
// must not be null; an empty one leaves the button without a tooltip.
QToolButton* SpeedButton(QWidget* parent, const char* name, int left, TGlyph glyph, const char* hint) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setGeometry(left, 0, 32, 32);
    b->setIcon(Glyph(glyph));
    b->setIconSize(QSize(20, 20));
    b->setAutoRaise(true);
    // A click leaves the keyboard focus where it was, for example in the grid.
    b->setFocusPolicy(Qt::NoFocus);
    if (*hint) b->setToolTip(hint);
    return b;
}

// With a parent the menu goes into that menu and bar is not used; with nullptr it goes onto the
// bar. addMenu takes no ownership, so it is owner that deletes the menu.
QMenu* SubMenu(QWidget* owner, QMenu* parent, QMenuBar* bar, const char* name, const char* caption) {
    auto* m = new QMenu(caption, owner);
    m->setObjectName(name);
    // The entry that opens the menu is an action of its own; it gets the same name, and it is the
    // one enabled, disabled or hidden below.
    m->menuAction()->setObjectName(name);
    if (parent)
        parent->addMenu(m);
    else
        bar->addMenu(m);
    return m;
}

// The menu owns the action, so clearing the menu deletes it and leaves a kept pointer dangling. An
// empty key sets no shortcut.
QAction* Item(QMenu* menu, const char* name, const char* caption, const QKeySequence& key = {}) {
    auto* a = new QAction(caption, menu);
    a->setObjectName(name);
    if (!key.isEmpty()) a->setShortcut(key);
    menu->addAction(a);
    return a;
}

QAction* Separator(QMenu* menu, const char* name) {
    QAction* a = menu->addSeparator();
    a->setObjectName(name);
    return a;
}

}  // namespace

// Has to run before CreateMenus, which asks FilterBar for its operator items. Inside, the order
// counts too: the panels exist before the filter bar built on them, and the grid before the tab
// order that names it.
void TdlgMain::CreateComponents() {
    setObjectName("dlgMain");
    setWindowTitle("Rowferry");
    setWindowIcon(Glyph(TGlyph::Program));

    auto* central = new QWidget(this);
    // The form's font: 11 pixels high, in the platform's own family; menus and the
    // status bar keep the system's.
    QFont font = central->font();
    font.setPixelSize(11);
    central->setFont(font);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setCentralWidget(central);

    pnlButton = Panel(central, "pnlButton", 32, false);
    btnExit = SpeedButton(pnlButton, "btnExit", 0, TGlyph::Exit, "");
    btnFReset = SpeedButton(pnlButton, "btnFReset", 32, TGlyph::FilterReset, "Reset all filters");
    btnFClear = SpeedButton(pnlButton, "btnFClear", 64, TGlyph::FilterClear, "Clear all filters");
    btnA_Z = SpeedButton(pnlButton, "btnA_Z", 96, TGlyph::SortAscending, "Sort from lowest to highest");
    btnZ_A = SpeedButton(pnlButton, "btnZ_A", 128, TGlyph::SortDescending, "Sort from highest to lowest");
    for (QToolButton* b : {btnFReset, btnFClear, btnA_Z, btnZ_A}) b->setEnabled(false);
    // The sort buttons show the direction in force, as a pair of which one is down.
    for (QToolButton* b : {btnA_Z, btnZ_A}) {
        b->setCheckable(true);
        // Auto-exclusive buttons of one parent form a group. Neither is down at first, but once
        // one is, Qt ignores setChecked(false) on it; to release both, the exclusivity must be
        // switched off first.
        b->setAutoExclusive(true);
    }
    navData = new TDBNavigator(pnlButton);
    navData->setObjectName("navData");
    // Starts right after the five speed buttons: 5 * 32 = 160.
    navData->setGeometry(160, 0, 155, 32);
    navData->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbRefresh});
    navData->SetDataSource(&dsData);

    Panel1 = Panel(central, "Panel1", 23, true);
    pnlFilters = Panel(central, "pnlFilters", 24, true);
    FilterBar = new TFilterBar(Panel1, pnlFilters, this);

    DataGrid = new TDBGcheater(central);
    DataGrid->setObjectName("DataGrid");
    DataGrid->SetDataSource(&dsData);

    layout->addWidget(pnlButton);
    layout->addWidget(Panel1);
    layout->addWidget(pnlFilters);
    // The grid is the only widget with a stretch factor, so it takes the height left under the
    // three fixed strips (32 + 23 + 24 = 79 pixels).
    layout->addWidget(DataGrid, 1);
    setTabOrder(DataGrid, FilterBar->FirstButton());

    FileCommands = new TFileCommands(*this, dbData, tblData, busy_);
    CopyCommand = new TCopyTableCommand(*this, dbData, tblData, busy_);

    lblRecord = new QLabel(this);
    lblRecord->setObjectName("lblRecord");
    lblFiltered = new QLabel("Filtered", this);
    lblFiltered->setObjectName("lblFiltered");
    lblFiltered->setVisible(false);
    lblEditing = new QLabel("Editing allowed", this);
    lblEditing->setObjectName("lblEditing");
    lblEditing->setVisible(false);
    btnSortCancel = new QToolButton(this);
    btnSortCancel->setObjectName("btnSortCancel");
    btnSortCancel->setText("Cancel sort");
    btnSortCancel->setToolTip("Stop sorting and go back to the order before");
    btnSortCancel->setVisible(false);
    // The record label takes the spare width on the left, where a temporary status message covers
    // it; the permanent widgets stay visible on the right in the order they are added.
    statusBar()->addWidget(lblRecord, 1);
    statusBar()->addPermanentWidget(btnSortCancel);
    statusBar()->addPermanentWidget(lblEditing);
    statusBar()->addPermanentWidget(lblFiltered);
}

// Entries appear in the order they are created here, so moving a line moves its entry.
void TdlgMain::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName("mnuMain");

    mniFile = SubMenu(this, nullptr, bar, "mniFile", "&File");
    mniFileOps = SubMenu(this, mniFile, bar, "mniFileOps", "FileOperations");
    // Disabling the menu's own action closes off the whole submenu while its items keep their own
    // enabled state.
    mniFileOps->menuAction()->setEnabled(false);
    mniExport = Item(mniFileOps, "mniExport", "Export");
    mniImport = Item(mniFileOps, "mniImport", "Import");
    mniExportCsv = Item(mniFileOps, "mniExportCsv", "Export CSV");
    mniExportXlsx = Item(mniFileOps, "mniExportXlsx", "Export Spreadsheet");
    mniImportCsv = Item(mniFileOps, "mniImportCsv", "Import CSV");
    mniDelAll = Item(mniFileOps, "mniDelAll", "Delete All");
    mniCopyTable = Item(mniFile, "mniCopyTable", "Copy Table To\u2026");
    mniCopyTable->setEnabled(false);
    Separator(mniFile, "mniN1");
    // Alt+X works with the menu closed; the mnemonic in the caption works only while the File menu
    // is open.
    mniExit = Item(mniFile, "mniExit", "E&xit", QKeySequence(Qt::ALT | Qt::Key_X));

    mniAliases = SubMenu(this, nullptr, bar, "mniAliases", "&Aliases");
    mniFindAliases = Item(mniAliases, "mniFindAliases", "&Find DB Aliases");
    mniSelectAlias = SubMenu(this, mniAliases, bar, "mniSelectAlias", "&Select Alias");
    mniSelectAlias->menuAction()->setEnabled(false);
    Item(mniSelectAlias, "mniAliasList", "Aliases");
    Separator(mniSelectAlias, "mniN3");

    mniTable = SubMenu(this, nullptr, bar, "mniTable", "&Table");
    mniTable->menuAction()->setEnabled(false);
    Separator(mniTable, "mniN2");
    mniFields = SubMenu(this, nullptr, bar, "mniFields", "Fields");
    mniFields->menuAction()->setEnabled(false);
    mniFields->menuAction()->setVisible(false);

    mniEdit1 = SubMenu(this, nullptr, bar, "mniEdit1", "&Edit");
    mniEdit1->menuAction()->setEnabled(false);
    // Home, Down, Up and End without a modifier are window shortcuts: Qt tries them before the
    // focused widget gets the key press, unless that widget claims the key through a
    // ShortcutOverride event.
    mniFirst = Item(mniEdit1, "mniFirst", "First", QKeySequence(Qt::Key_Home));
    mniNext = Item(mniEdit1, "mniNext", "Next", QKeySequence(Qt::Key_Down));
    mniPrior = Item(mniEdit1, "mniPrior", "Prior", QKeySequence(Qt::Key_Up));
    mniLast = Item(mniEdit1, "mniLast", "Last", QKeySequence(Qt::Key_End));
    mniViewValue = Item(mniEdit1, "mniViewValue", "View Value");
    mniGoTo = Item(mniEdit1, "mniGoTo", "Go to Record\u2026", QKeySequence(Qt::CTRL | Qt::Key_G));
    mniFind = Item(mniEdit1, "mniFind", "Find\u2026", QKeySequence(Qt::CTRL | Qt::Key_F));
    mniN5 = Separator(mniEdit1, "mniN5");
    mniInsert = Item(mniEdit1, "mniInsert", "Insert", QKeySequence(Qt::Key_Insert));
    mniDelete = Item(mniEdit1, "mniDelete", "Delete", QKeySequence(Qt::Key_Delete));
    mniEdit = Item(mniEdit1, "mniEdit", "Edit");
    mniN6 = Separator(mniEdit1, "mniN6");
    mniCancel = Item(mniEdit1, "mniCancel", "Cancel");
    mniPost = Item(mniEdit1, "mniPost", "Post");
    // The separators are hidden along with their items so that no stray lines remain. Hiding an
    // action also turns its shortcut off, so Insert and Delete do not trigger these items until
    // they are shown.
    for (QAction* a : {mniN5, mniInsert, mniDelete, mniEdit, mniN6, mniCancel, mniPost}) a->setVisible(false);

    // A plain action on the bar, with no menu under it, so the key collection at the end passes it
    // by.
    mniOptions = new QAction("&Options", bar);
    mniOptions->setObjectName("mniOptions");
    mniOptions->setEnabled(false);
    bar->addAction(mniOptions);

    Filters1 = SubMenu(this, nullptr, bar, "Filters1", "Filter&s");
    FilterBar->AddOperatorItems(Filters1);
    Separator(Filters1, "mniN4");
    mniResetAll = Item(Filters1, "mniResetAll", "Reset All");
    mniClearAll = Item(Filters1, "mniClearAll", "Clear All");

    mniHelp = SubMenu(this, nullptr, bar, "mniHelp", "&Help");
    mniShortcuts = Item(mniHelp, "mniShortcuts", "&Keyboard Shortcuts");
    mniAbout = Item(mniHelp, "mniAbout", "&About");

    CreateDatabaseFileItems();
    // Collected last, so that entries made above are included; a shortcut set after this point is
    // not in the list.
    menuKeys_.clear();
    for (QAction* top : bar->actions()) {
        if (top->menu()) CollectMenuKeys(top->menu(), {top});
    }
}

// Walks the menu depth first and records each action that has a shortcut with the menu entries
// leading to it, outermost first. Ctrl+G, for example, is stored as mniGoTo with the path
// {mniEdit1's action}.
void TdlgMain::CollectMenuKeys(QMenu* menu, std::vector<QAction*> above) {
    for (QAction* a : menu->actions()) {
        if (a->menu()) {
            // The path is copied so that siblings keep their own: after mniFileOps is walked with
            // two entries, mniExit is still recorded under mniFile alone.
            std::vector<QAction*> path = above;
            path.push_back(a);
            CollectMenuKeys(a->menu(), path);
        } else if (!a->shortcut().isEmpty()) {
            menuKeys_.push_back({a, above});
        }
    }
}
