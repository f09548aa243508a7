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
    // A second click on the sorted title turns the order round, as Z-A and A-Z do.
    if (dataColumn == sortColumn_) {
        const bool descending = !tblData.Descending();
        Do_SortDirection(descending);
        (descending ? btnZ_A : btnA_Z)->setChecked(true);
        return;
    }
    // The index named like the title, else the first whose leading column it is.
    const std::string caption = FromQString(DataGrid->TitleCaption(dataColumn));
    auto found = std::find(IndexList.begin(), IndexList.end(), caption);
    if (found == IndexList.end()) {
        found = std::find_if(IndexList.begin(), IndexList.end(), [&](const std::string& name) {
            const std::vector<std::string> columns = tblData.IndexFieldNames(name);
            return !columns.empty() && SameText(columns.front(), caption);
        });
    }
    if (found == IndexList.end()) {
        statusBar()->showMessage("No index sorts by " + ToQString(caption), 5000);
        return;
    }
    SortIndex = static_cast<int>(found - IndexList.begin());
    ApplySortIndex(dataColumn);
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
        DataGrid->SetTitleColor(pos, QColor(0, 255, 0));
        sortColumn_ = pos;
        // The grid follows once, after the switch, also when it fails. The index is set
        // afresh, so that choosing the active index again reads the table again.
        tblData.DisableControls();
        try {
            tblData.SetIndexName("");
            tblData.SetIndexName(name);
        } catch (...) {
            tblData.EnableControls();
            QCoreApplication::processEvents();
            throw;
        }
        tblData.EnableControls();
    }
    // Repainted before this returns.
    QCoreApplication::processEvents();
}

void TdlgMain::Do_SortDirection(bool descending) {
    if (!tblData.Active()) return;
    tblData.SetDescending(descending);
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
