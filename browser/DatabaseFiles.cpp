// Getting to a database without writing the aliases file by hand: a database file opened
// from the command line, the File menu or a drop on the window, kept as an alias when
// wished, and the aliases edited in a dialog; the start view and the recent tables that
// reach any of them in one click. Also the window's place between runs.
#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QScreen>
#include <QStatusBar>
#include <QUrl>
#include <algorithm>
#include <filesystem>

#include "AliasesFile.h"
#include "AppSettings.h"
#include "DBGcheater.h"
#include "DbError.h"
#include "EdAliases.h"
#include "IniFile.h"
#include "QtText.h"
#include "StartView.h"
#include "StrUtils.h"
#include "TdlgMain.h"

namespace {

// The settings file's section of the window's place: no table's section has keys of these names.
constexpr char PlaceSection[] = "Main Window";

// The item of a menu that stands for name (its caption without hot-key markers).
QAction* ItemNamed(QMenu* menu, const std::string& name) {
    const QString wanted = ToQString(name);
    for (QAction* a : menu->actions())
        if (!a->isSeparator() && QString(a->text()).remove('&') == QString(wanted).remove('&')) return a;
    return nullptr;
}

// The item of the Table menu for table: the one of its name, else one of its name in
// another letter case; for "" the first item, so that a file opened shows rows at once.
QAction* TableItem(QMenu* menu, const std::string& table) {
    if (QAction* exact = table.empty() ? nullptr : ItemNamed(menu, table)) return exact;
    for (QAction* a : menu->actions())
        if (!a->isSeparator() &&
            (table.empty() || SameText(FromQString(QString(a->text()).remove('&')), table)))
            return a;
    return nullptr;
}

// The one local file dropped, or "" when the drop holds anything else.
std::string DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1 || !data->urls().front().isLocalFile())
        return {};
    return FromQString(data->urls().front().toLocalFile());
}

}  // namespace

void TdlgMain::CreateDatabaseFileItems() {
    auto item = [](QMenu* menu, QAction* before, const char* name, const QString& caption) {
        auto* a = new QAction(caption, menu);
        a->setObjectName(name);
        menu->insertAction(before, a);
        return a;
    };
    QAction* fileFirst = mniFile->actions().front();
    mniOpenDb = item(mniFile, fileFirst, "mniOpenDb", "&Open Database\u2026");
    mniOpenDb->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    mniKeepAlias = item(mniFile, fileFirst, "mniKeepAlias", "&Keep as Alias\u2026");
    mniRecent = new QMenu("&Recent", mniFile);
    mniRecent->setObjectName("mniRecent");
    mniFile->insertMenu(fileFirst, mniRecent);
    mniFile->insertSeparator(fileFirst);
    QAction* afterFind = mniAliases->actions().value(mniAliases->actions().indexOf(mniFindAliases) + 1);
    mniEditAliases = item(mniAliases, afterFind, "mniEditAliases", "&Edit Aliases\u2026");
    BindItem(mniOpenDb, &TdlgMain::Do_OpenDatabase);
    BindItem(mniKeepAlias, &TdlgMain::Do_KeepAlias);
    BindItem(mniEditAliases, &TdlgMain::Do_EditAliases);
    // Only a database opened by its file can be kept.
    connect(mniFile, &QMenu::aboutToShow, this, [this] {
        mniKeepAlias->setEnabled(dbData.Connected() && TSession::Default().IsFileAlias(dbData.AliasName()));
        FillRecentMenu();
    });
    setAcceptDrops(true);

    StartView = new TStartView(DataGrid);
    connect(StartView, &TStartView::OpenDatabaseChosen, this, [this] { Do_OpenDatabase(nullptr); });
    connect(StartView, &TStartView::AliasChosen, this,
            [this](const QString& alias) { OpenAliasTable(FromQString(alias)); });
    connect(StartView, &TStartView::RecentChosen, this, &TdlgMain::Do_OpenRecent);
    FillRecentMenu();
}

void TdlgMain::FindAliasesAtStart() {
    std::error_code ec;
    if (!std::filesystem::exists(TSession::Default().AliasesFile(), ec)) return UpdateStartView();
    try {
        Do_AliasesFind(nullptr);
    } catch (const EDatabaseError& e) {
        statusBar()->showMessage(ToQString(e.what()));
        UpdateStartView();
    }
}

void TdlgMain::UpdateStartView() {
    std::vector<std::string> aliases;
    for (QAction* a : mniSelectAlias->actions())
        if (a->isCheckable()) aliases.push_back(FromQString(QString(a->text()).remove('&')));
    // Before the aliases are listed, the built-in one is there to try.
    if (aliases.empty()) aliases.push_back("DEMO");
    StartView->SetAliases(aliases);
    StartView->SetRecent(ReadRecentTables());
    StartView->setVisible(!tblData.Active());
}

void TdlgMain::OpenAliasTable(const std::string& alias, const std::string& table) {
    if (RefusedWhileBusy()) return;
    QAction* aliasItem = ItemNamed(mniSelectAlias, alias);
    if (!aliasItem) {
        Do_AliasesFind(nullptr);
        aliasItem = ItemNamed(mniSelectAlias, alias);
    }
    if (!aliasItem) throw EDatabaseError("Unknown alias: " + alias);
    Do_AliasSelect(aliasItem);
    OpenListedTable(alias, table);
}

void TdlgMain::OpenListedTable(const std::string& alias, const std::string& table) {
    QAction* item = TableItem(mniTable, table);
    if (!item && !table.empty()) throw EDatabaseError("Table not found: " + table);
    if (item)
        Do_TableSelect(item);
    else
        statusBar()->showMessage("The database " + ToQString(alias) + " has no tables", 5000);
}

void TdlgMain::Do_OpenRecent(const TRecentTable& entry) {
    if (!entry.File.empty())
        OpenDatabaseFile(entry.File, entry.Table);
    else
        OpenAliasTable(entry.Alias, entry.Table);
}

void TdlgMain::RememberOpenedTable() {
    TRecentTable entry;
    if (TSession::Default().IsFileAlias(dbData.AliasName()))
        entry.File = dbData.Alias().Path;
    else
        entry.Alias = dbData.AliasName();
    entry.Table = tblData.TableName();
    RememberRecentTable(entry);
    // The menu is filled as it opens: the item chosen may be one of it.
    StartView->SetRecent(ReadRecentTables());
}

void TdlgMain::FillRecentMenu() {
    mniRecent->clear();
    const std::vector<TRecentTable> recent = ReadRecentTables();
    for (std::size_t i = 0; i < recent.size(); ++i) {
        const QString number = i < 9 ? "&" + QString::number(i + 1) : "1&0";
        QAction* a =
            mniRecent->addAction(number + "  " + TStartView::RecentCaption(recent[i]).replace('&', "&&"));
        a->setToolTip(recent[i].File.empty() ? ToQString(recent[i].Alias) : ToQString(recent[i].File));
        const TRecentTable entry = recent[i];
        connect(a, &QAction::triggered, this, [this, entry] { Do_OpenRecent(entry); });
    }
    mniRecent->menuAction()->setEnabled(!recent.empty());
}

void TdlgMain::OpenDatabaseFile(const std::string& path, const std::string& table) {
    // The alias list is rebuilt below: not while a table or alias being opened uses it.
    if (RefusedWhileBusy()) return;
    TSession& session = TSession::Default();
    std::vector<std::string> before;
    try {
        before = session.GetAliasNames();
    } catch (const EDatabaseError&) {
        // told below, where the aliases are listed
    }
    const std::string name = session.AddFileAlias(path);
    const bool added =
        session.IsFileAlias(name) &&
        std::none_of(before.begin(), before.end(), [&](const std::string& n) { return n == name; });
    QString aliasesProblem;
    try {
        try {
            Do_AliasesFind(nullptr);
        } catch (const EDatabaseError& e) {
            // An aliases file that cannot be read (one named that is not there yet) keeps
            // no file from opening: the file is listed alone, and the status bar says why.
            AddMenuItems({name}, mniSelectAlias, &TdlgMain::Do_AliasSelect);
            mniSelectAlias->menuAction()->setEnabled(true);
            aliasesProblem = ToQString(e.what());
        }
        Do_AliasSelect(ItemNamed(mniSelectAlias, name));
    } catch (...) {
        // A file that is no database leaves no alias behind.
        if (added) {
            session.ForgetFileAlias(name);
            Do_AliasesFind(nullptr);
        }
        throw;
    }
    OpenListedTable(name, table);
    if (!aliasesProblem.isEmpty()) statusBar()->showMessage(aliasesProblem, 8000);
}

void TdlgMain::Do_OpenDatabase(QObject*) {
    const std::string file = ChooseSqliteFile(this, "Open Database");
    if (!file.empty()) OpenDatabaseFile(file);
}

void TdlgMain::Do_KeepAlias(QObject*) {
    TSession& session = TSession::Default();
    const std::string oldName = dbData.AliasName();
    if (!dbData.Connected() || !session.IsFileAlias(oldName)) return;
    bool ok = false;
    const QString name = QInputDialog::getText(this, "Keep as Alias", "Alias &name:", QLineEdit::Normal,
                                               ToQString(oldName), &ok)
                             .trimmed();
    if (!ok) return;
    TAliasInfo alias = session.FindAlias(oldName);
    alias.Name = FromQString(name);
    WriteAliasChanges(session.AliasesFile(), {{"", alias}});
    session.ForgetFileAlias(oldName);
    CaptionBase = CaptionPrefix + name;
    setWindowTitle(tblData.Active() ? CaptionBase + "." + ToQString(tblData.TableName()) : CaptionBase);
    RefreshAliasList();
    if (QAction* item = ItemNamed(mniSelectAlias, alias.Name)) item->setChecked(true);
}

void TdlgMain::Do_EditAliases(QObject*) {
    TdlgAliases dialog(this);
    if (dialog.exec() == QDialog::Accepted) RefreshAliasList();
}

void TdlgMain::RefreshAliasList() {
    Do_AliasesFind(nullptr);
    if (!dbData.Connected()) return;
    if (QAction* item = ItemNamed(mniSelectAlias, dbData.AliasName())) item->setChecked(true);
}

void TdlgMain::dragEnterEvent(QDragEnterEvent* event) {
    if (!DroppedFile(event->mimeData()).empty()) event->acceptProposedAction();
}

void TdlgMain::dropEvent(QDropEvent* event) {
    const std::string file = DroppedFile(event->mimeData());
    if (file.empty()) return;
    event->acceptProposedAction();
    OpenDatabaseFile(file);
}

void TdlgMain::RestorePlace() {
    const QRect screen =
        (QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                          : QRect(0, 0, 1024, 768));
    // Room for some twenty rows and several columns, within the screen.
    const int chrome = menuBar()->sizeHint().height() + statusBar()->sizeHint().height();
    QSize size(std::min(820, screen.width()), std::min(chrome + 540, screen.height()));
    QPoint place = screen.center() - QPoint(size.width() / 2, size.height() / 2);
    const TIniFile settings(IniFileName);
    const int width = settings.ReadInteger(PlaceSection, "Width", 0);
    const int height = settings.ReadInteger(PlaceSection, "Height", 0);
    const QPoint stored(settings.ReadInteger(PlaceSection, "Left", 0),
                        settings.ReadInteger(PlaceSection, "Top", 0));
    // A place off every screen (a screen since taken away) is not taken.
    if (width >= 200 && height >= 150) {
        const QRect rect(stored, QSize(width, height));
        bool visible = false;
        for (const QScreen* s : QGuiApplication::screens())
            visible =
                visible || s->availableGeometry().intersects(rect.adjusted(0, 0, -width / 2, -height / 2));
        if (visible) {
            size = rect.size();
            place = stored;
        }
    }
    move(place);
    resize(size);
    placeOnOpen_ = QRect(place, size);
    maximizedOnOpen_ = settings.ReadBool(PlaceSection, "Maximized", false);
    if (maximizedOnOpen_) setWindowState(windowState() | Qt::WindowMaximized);
}

void TdlgMain::RememberPlace() {
    if (isMaximized() == maximizedOnOpen_ && (isMaximized() || QRect(pos(), size()) == placeOnOpen_)) return;
    std::vector<TIniFile::TKeyChange> keys{{"Maximized", isMaximized() ? "1" : "0"}};
    // A maximized window keeps the place it is put back to.
    if (!isMaximized() && !isMinimized()) {
        keys.push_back({"Left", IntText(pos().x())});
        keys.push_back({"Top", IntText(pos().y())});
        keys.push_back({"Width", IntText(width())});
        keys.push_back({"Height", IntText(height())});
    }
    TIniFile(IniFileName).UpdateKeys(PlaceSection, keys);
}
