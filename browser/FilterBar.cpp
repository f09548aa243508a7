// The filter bar: one drop-down box under each column whose values can be filtered,
// the operator row, and the Reset and Clear commands. For now the bar holds no boxes;
// Reset and Clear switch filtering off.
#include <QAction>
#include <QComboBox>
#include <QRadioButton>
#include <QToolButton>
#include <utility>

#include "DBGcheater.h"
#include "TdlgMain.h"

void TdlgMain::BuildFilterBar() {
    SaveFilterHistoryAndFree();
    FilterBoxes.emplace(static_cast<std::size_t>(DataGrid->ColumnCount()));
    FilterCount = 0;
    HistoryPending = true;
    LoadFilterHistory();
    btnFReset->setEnabled(FilterCount > 0);
    btnFClear->setEnabled(btnFReset->isEnabled());
}

void TdlgMain::SaveFilterHistoryAndFree() {
    if (!FilterBoxes) return;
    for (TFilterBoxEntry& entry : *FilterBoxes) delete entry.Box;
    FilterBoxes.reset();
}

void TdlgMain::LoadFilterHistory() {
    if (!FilterBoxes || !HistoryPending) return;
    HistoryPending = false;
}

void TdlgMain::FiltersReset(QObject*) {
    if (!dsData.DataSet()) return;
    tblData.SetFiltered(false);
}

void TdlgMain::FiltersClear(QObject*) {
    if (!dsData.DataSet()) return;
    tblData.SetFiltered(false);
}

void TdlgMain::Do_SetFilterOp(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item) return;
    const std::pair<QAction*, QRadioButton*> operators[] = {{mniLE, btnLE}, {mniLT, btnLT}, {mniEQ, btnEQ},
                                                            {mniNE, btnNE}, {mniGT, btnGT}, {mniGE, btnGE}};
    for (const auto& [menuItem, button] : operators) {
        if (item == menuItem) {
            button->setChecked(true);
            return;
        }
    }
}

void TdlgMain::IfGridColWidthChanged(TDBGcheater*) {
    if (!FilterBoxes) return;
}
