// Sorting by the index named like a column title, the direction buttons, and the column
// widths remembered per table.
#include "SortAndWidths.h"

#include <QApplication>
#include <QColor>
#include <QComboBox>
#include <QPalette>
#include <QStatusBar>
#include <QToolButton>
#include <algorithm>

#include "AppSettings.h"
#include "DBGcheater.h"
#include "FilterBar.h"
#include "IniFile.h"
#include "QtText.h"
#include "StrUtils.h"
#include "TdlgMain.h"

void TdlgMain::IfGridTitleClicked(int dataColumn) {
    if (!tblData.Active()) return;
    const std::string name = FromQString(DataGrid->TitleCaption(dataColumn));
    std::vector<TSortColumn> order = SortOrder();
    // Shift adds the column to the order, or turns it round where it is in it already.
    if (DataGrid->TitleClickModifiers() & Qt::ShiftModifier && !order.empty()) {
        auto in = std::find_if(order.begin(), order.end(),
                               [&](const TSortColumn& c) { return SameText(c.Name, name); });
        if (in != order.end())
            in->Descending = !in->Descending;
        else
            order.push_back({name, false});
        if (order.size() > 1) return SortByColumns(std::move(order));
        return SortByColumn(dataColumn, order.front().Descending);
    }
    // A second click on the sorted title turns the order round; a new title sorts ascending.
    const bool again = order.size() == 1 && SameText(order.front().Name, name);
    SortByColumn(dataColumn, again && !order.front().Descending);
}

std::vector<TSortColumn> TdlgMain::SortOrder() const {
    if (!tblData.SortColumns().empty()) {
        std::vector<TSortColumn> order = tblData.SortColumns();
        for (TSortColumn& c : order) c.Descending = c.Descending != tblData.Descending();
        return order;
    }
    if (sortColumn_ < 0) return {};
    return {{FromQString(DataGrid->TitleCaption(sortColumn_)), tblData.Descending()}};
}

void TdlgMain::SortByColumn(int dataColumn, bool descending) {
    if (!tblData.Active() || dataColumn < 0 || dataColumn >= DataGrid->ColumnCount()) return;
    // The index named like the title, else the first whose leading column it is, else the
    // column itself (the grid's reader then sorts it once).
    const std::string caption = FromQString(DataGrid->TitleCaption(dataColumn));
    auto found = std::find(IndexList.begin(), IndexList.end(), caption);
    if (found == IndexList.end()) {
        found = std::find_if(IndexList.begin(), IndexList.end(), [&](const std::string& name) {
            const std::vector<std::string> columns = tblData.IndexFieldNames(name);
            return !columns.empty() && SameText(columns.front(), caption);
        });
    }
    if (found == IndexList.end()) return SortByColumns({{caption, descending}});
    KeepOrderForCancel();
    SortIndex = static_cast<int>(found - IndexList.begin());
    tblData.DisableControls();
    try {
        tblData.SetDescending(descending);
    } catch (...) {
        tblData.EnableControls();
        throw;
    }
    tblData.EnableControls();
    ApplySortIndex(dataColumn);
    (descending ? btnZ_A : btnA_Z)->setChecked(true);
}

void TdlgMain::SortByColumns(std::vector<TSortColumn> order) {
    if (!tblData.Active() || order.empty()) return;
    KeepOrderForCancel();
    const bool descending = order.front().Descending;
    tblData.DisableControls();
    try {
        // The directions are the columns' own: the table's is left ascending.
        if (tblData.Descending()) tblData.SetDescending(false);
        tblData.SetSortColumns(std::move(order));
    } catch (...) {
        tblData.EnableControls();
        MarkSortTitles();
        throw;
    }
    tblData.EnableControls();
    sortColumn_ = -1;
    MarkSortTitles();
    (descending ? btnZ_A : btnA_Z)->setChecked(true);
    QCoreApplication::processEvents();
}

void TdlgMain::KeepOrderForCancel() {
    orderBefore_ = {tblData.IndexName(), tblData.Descending(), tblData.SortColumns(), SortIndex, sortColumn_};
}

void TdlgMain::CancelSort() {
    if (!tblData.Active() || !DataGrid->RecordInfo().Sorting) return;
    // Back to the order before (a new view: the reader stops the sort at once).
    const TOrderBefore before = orderBefore_;
    tblData.DisableControls();
    try {
        tblData.SetDescending(before.Descending);
        if (before.Columns.empty()) {
            tblData.SetIndexName(before.Index);
        } else {
            tblData.SetSortColumns(before.Columns);
        }
    } catch (...) {
        tblData.EnableControls();
        throw;
    }
    tblData.EnableControls();
    SortIndex = before.SortIndex;
    sortColumn_ = before.Column;
    MarkSortTitles();
    statusBar()->showMessage("Sort cancelled", 5000);
}

int TdlgMain::ColumnOfField(const std::string& name) const {
    for (int i = 0; i < DataGrid->ColumnCount(); ++i)
        if (SameText(FromQString(DataGrid->TitleCaption(i)), name)) return i;
    return -1;
}

void TdlgMain::MarkSortTitles() {
    ResetTitleColours();
    for (int i = 0; i < DataGrid->ColumnCount(); ++i) DataGrid->SetTitleMark(i, {});
    if (!tblData.Active()) return;
    const std::vector<TSortColumn> order = SortOrder();
    for (std::size_t i = 0; i < order.size(); ++i) {
        const int column = ColumnOfField(order[i].Name);
        if (column < 0) continue;
        DataGrid->SetTitleColor(column, QColor(0, 255, 0));
        // The arrow points the way the values grow; with several, their places 1, 2, ...
        QString mark = order[i].Descending ? QStringLiteral("\u25BC") : QStringLiteral("\u25B2");
        if (order.size() > 1) mark += QString::number(i + 1);
        DataGrid->SetTitleMark(column, mark);
    }
}

int TdlgMain::ColumnOfIndex(int p) {
    const std::string& name = IndexList[static_cast<std::size_t>(p)];
    int n = -1;
    for (int i = 0; i < tblData.FieldCount(); ++i) {
        const TField& f = tblData.Fields(i);
        if (!f.Visible()) continue;
        ++n;
        if (f.FieldName() == name) return n;
    }
    return -1;
}

void TdlgMain::ResetTitleColours() {
    const QColor face = QApplication::palette().color(QPalette::Button);
    for (int i = 0; i < DataGrid->ColumnCount(); ++i) DataGrid->SetTitleColor(i, face);
}

void TdlgMain::ApplySortIndex(int column) {
    sortColumn_ = -1;
    if (!dsData.DataSet() || IndexList.empty()) return;
    ResetTitleColours();
    const std::string& name = IndexList[static_cast<std::size_t>(SortIndex)];
    const int pos = column >= 0 ? column : ColumnOfIndex(SortIndex);
    if (SortIndex >= 0 && pos >= 0) {
        sortColumn_ = pos;
        // The grid follows once, after the switch, also when it fails. The index is set
        // afresh, so that choosing the active index again reads the table again.
        tblData.DisableControls();
        try {
            tblData.SetIndexName("");
            tblData.SetIndexName(name);
        } catch (...) {
            tblData.EnableControls();
            MarkSortTitles();
            QCoreApplication::processEvents();
            throw;
        }
        tblData.EnableControls();
    }
    MarkSortTitles();
    // Repainted before this returns.
    QCoreApplication::processEvents();
}

void TdlgMain::Do_SortDirection(bool descending) {
    if (!tblData.Active()) return;
    // A-Z and Z-A: every sort column from lowest to highest, or from highest to lowest.
    if (!tblData.SortColumns().empty()) {
        std::vector<TSortColumn> order = tblData.SortColumns();
        for (TSortColumn& c : order) c.Descending = descending;
        SortByColumns(std::move(order));
        return;
    }
    tblData.SetDescending(descending);
    MarkSortTitles();
}

void TdlgMain::LoadColumnWidths(const std::string& section, TDBGcheater* grid) {
    const TIniFile settings(IniFileName);
    std::vector<int> unstored;
    for (int c = 0; c < grid->ColCount(); ++c) {
        const std::string key = ColumnWidthKeyPrefix + IntText(c);
        if (c > 0 && !settings.ValueExists(section, key)) unstored.push_back(c - 1);
        grid->SetColWidths(c, settings.ReadInteger(section, key, grid->ColWidths(c)));
    }
    // Columns the user never sized start as wide as their title and first values need,
    // and as a filter box needs to show "<all>".
    QComboBox probe;
    probe.setEditable(true);
    probe.addItem(AllEntry);
    grid->FitColumnsWhenRead(std::move(unstored), probe.sizeHint().width());
}

void TdlgMain::SaveColumnWidths(const std::string& section, TDBGcheater* grid) {
    // One update for all the columns: a wide table is one write, not one per column.
    std::vector<TIniFile::TKeyChange> widths;
    for (int c = 0; c < grid->ColCount(); ++c)
        widths.emplace_back(ColumnWidthKeyPrefix + IntText(c), IntText(grid->ColWidths(c)));
    TIniFile(IniFileName).UpdateKeys(section, widths);
}

std::vector<int> TdlgMain::CurrentWidths() const {
    std::vector<int> widths;
    for (int c = 0; c < DataGrid->ColCount(); ++c) widths.push_back(DataGrid->ColWidths(c));
    return widths;
}
