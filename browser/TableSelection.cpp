// Finding the aliases, connecting to one, opening one of its tables, and leaving.
#include <QAction>
#include <QMenu>
#include <QSet>
#include <QToolButton>
#include <algorithm>

#include "AppSettings.h"
#include "DBGcheater.h"
#include "FilterBar.h"
#include "FrmOptns.h"
#include "IniFile.h"
#include "LoginDialog.h"
#include "QtText.h"
#include "SortAndWidths.h"
#include "StrUtils.h"
#include "TdlgMain.h"

namespace {

// Gives every item without a hot key the first letter or digit of its caption that no
// other item of the menu uses yet, as a menu that assigns hot keys by itself does.
void AssignHotkeys(QMenu* menu) {
    QSet<QChar> used;
    const QList<QAction*> items = menu->actions();
    for (QAction* a : items) {
        const QString text = a->text();
        const qsizetype amp = text.indexOf('&');
        if (amp >= 0 && amp + 1 < text.size()) used.insert(text[amp + 1].toUpper());
    }
    for (QAction* a : items) {
        QString text = a->text();
        if (a->isSeparator() || !a->isEnabled() || text.contains('&')) continue;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text[i].toUpper();
            if (!text[i].isLetterOrNumber() || used.contains(c)) continue;
            used.insert(c);
            a->setText(text.insert(i, '&'));
            break;
        }
    }
}

void UncheckAll(QMenu* menu) {
    for (QAction* a : menu->actions()) a->setChecked(false);
}

// The name a menu item stands for: the one it holds where its caption is more (a
// partition's, indented under its parent), else its caption without the hot-key markers.
std::string ItemName(const QAction* item) {
    if (item->data().isValid()) return FromQString(item->data().toString());
    return ReplaceAll(FromQString(item->text()), "&", "");
}

// Only the item of what is open stays ticked ("" for none): a choice refused leaves the
// menu as it was before it.
void TickOnly(QMenu* menu, const std::string& open) {
    for (QAction* a : menu->actions())
        a->setChecked(!a->isSeparator() && !open.empty() && ItemName(a) == open);
}

}  // namespace

void TdlgMain::AddMenuItems(const std::vector<std::string>& list, QMenu* parent, TMenuHandler onClick) {
    for (const std::string& caption : list) {
        // A separator has no text: some styles would show it as a heading.
        auto* item = new QAction(caption == "-" ? QString() : ToQString(caption), parent);
        if (caption == "-") {
            item->setSeparator(true);
        } else if (onClick) {
            item->setCheckable(true);
            BindItem(item, onClick);
        }
        parent->addAction(item);
    }
}

void TdlgMain::InstallLoginHandler() {
    TSession::Default().SetLoginHandler(
        [this](const std::string& aliasName, std::string& userName, std::string& password) {
            TdlgLogin dialog(this);
            return dialog.Execute(aliasName, userName, password);
        });
}

void TdlgMain::Do_AliasesFind(QObject*) {
    std::vector<std::string> list;
    mniSelectAlias->clear();
    list = {"Aliases", "-"};
    AddMenuItems(list, mniSelectAlias, nullptr);
    mniSelectAlias->actions().front()->setEnabled(false);
    list = TSession::Default().GetAliasNames();
    auto own = std::find_if(list.begin(), list.end(), [this](const std::string& name) {
        return SameText(name, dbData.DatabaseName());
    });
    if (own != list.end()) list.erase(own);
    AddMenuItems(list, mniSelectAlias, &TdlgMain::Do_AliasSelect);
    AssignHotkeys(mniSelectAlias);
    mniSelectAlias->menuAction()->setEnabled(true);
    UpdateStartView();
}

void TdlgMain::Do_AliasSelect(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item) return;
    const auto untick = [this] { TickOnly(mniSelectAlias, dbData.Connected() ? dbData.AliasName() : ""); };
    if (RefusedWhileBusy()) return untick();
    const TBusy::TScope busy(busy_, "connecting an alias");
    try {
        PostBeforeLeaving();
    } catch (...) {
        untick();
        throw;
    }
    UncheckAll(mniSelectAlias);
    SaveLeavingTable();
    tblData.Close();
    dbData.Close();
    for (QAction* a : {mniFileOps->menuAction(), mniFields->menuAction(), mniTable->menuAction(),
                       mniEdit1->menuAction(), mniOptions, mniCopyTable})
        a->setEnabled(false);
    const std::string aliasName = ItemName(item);
    dbData.SetAliasName(aliasName);
    dbData.Open();
    item->setChecked(true);
    CaptionBase = CaptionPrefix + ToQString(aliasName);
    setWindowTitle(CaptionBase);
    mniTable->menuAction()->setEnabled(true);
    RefillTableMenu();
}

void TdlgMain::RefillTableMenu() {
    const std::vector<engines::ListedTable> tables = TSession::Default().GetTableList(dbData.AliasName());
    std::vector<std::string> list;
    for (const engines::ListedTable& t : tables) list.push_back(t.Name);
    mniTable->clear();
    AddMenuItems(list, mniTable, &TdlgMain::Do_TableSelect);
    // Partitions indented under their parents, each still opening its own table.
    const QList<QAction*> items = mniTable->actions();
    for (qsizetype i = 0; i < items.size() && i < static_cast<qsizetype>(tables.size()); ++i) {
        const engines::ListedTable& t = tables[static_cast<std::size_t>(i)];
        if (t.Depth == 0 || items[i]->isSeparator()) continue;
        items[i]->setData(ToQString(t.Name));
        items[i]->setText(QString(4 * t.Depth, QChar(' ')) + ToQString(t.Name));
    }
    AssignHotkeys(mniTable);
    TickOnly(mniTable, tblData.Active() ? tblData.TableName() : "");
}

void TdlgMain::Do_TableSelect(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item) return;
    const auto untick = [this] { TickOnly(mniTable, tblData.Active() ? tblData.TableName() : ""); };
    if (RefusedWhileBusy()) return untick();
    const TBusy::TScope busy(busy_, "opening a table");
    try {
        PostBeforeLeaving();
    } catch (...) {
        untick();
        throw;
    }
    UncheckAll(mniTable);
    SaveLeavingTable();
    FilterBar->SaveHistoryAndFree();
    IndexList.clear();
    tblData.Close();
    // Should a later step fail, the table now open is not left editable by the one before.
    Editable = false;
    UpdateEditingMode();
    const std::string tableName = ItemName(item);
    tblData.SetTableName(tableName);
    tblData.SetIndexName("");
    tblData.SetDescending(false);
    tblData.SetFiltered(false);
    tblData.SetFilter("");
    tblData.Open();
    // Should a later step fail, the widths shown are the grid's own, not the user's to store.
    openedWidths_ = CurrentWidths();
    IndexList = tblData.GetIndexNames();
    setWindowTitle(CaptionBase + "." + ToQString(tableName));
    item->setChecked(true);
    for (QAction* a : {mniFileOps->menuAction(), mniFields->menuAction(), mniEdit1->menuAction(), mniOptions,
                       mniCopyTable})
        a->setEnabled(true);
    SortIndex = -1;
    if (!IndexList.empty()) {
        btnA_Z->setEnabled(true);
        btnZ_A->setEnabled(true);
        SortIndex = 0;
    }
    btnA_Z->setChecked(true);
    {
        // A table without a stored tag keeps the one shown before it; editing is never
        // carried over: only a table's own "Editable" key switches it on.
        const TIniFile settings(IniFileName);
        if (settings.ValueExists(tableName, ParaTagKey))
            ParaTag = DecodeParaTag(settings.ReadString(tableName, ParaTagKey, ""));
        Editable = settings.ReadBool(tableName, EditableKey, false);
    }
    LoadColumnWidths(tableName + GridSectionSuffix, DataGrid);
    LoadHiddenColumns();
    openedWidths_ = CurrentWidths();
    FilterBar->Build(*DataGrid, tableName);
    btnFReset->setEnabled(FilterBar->BoxCount() > 0);
    btnFClear->setEnabled(btnFReset->isEnabled());
    ApplySortIndex();
    tblData.First();
    UpdateEditingMode();
    RememberOpenedTable();
}

void TdlgMain::Do_Exit(QObject*) {
    // Nothing is saved or freed while a table is being opened or a file command runs:
    // the window could not close then.
    if (RefusedWhileBusy()) return;
    PostBeforeLeaving();
    SaveLeavingTable();
    FilterBar->SaveHistoryAndFree();
    leaveSaved_ = true;
    close();
}

void TdlgMain::SaveLeavingTable() {
    if (!tblData.Active()) return;
    const std::vector<int> widths = CurrentWidths();
    // Widths nobody changed are left to the grid's defaults.
    if (widths == openedWidths_) return;
    SaveColumnWidths(tblData.TableName() + GridSectionSuffix, DataGrid);
    openedWidths_ = widths;
}
