// The editing mode, the Edit menu's moves, the options of the open table, the viewers
// of memo and picture cells, and the about box.
#include <QAction>
#include <QApplication>

#include "AboutBox.h"
#include "DBGcheater.h"
#include "DBNavigator.h"
#include "TdlgMain.h"

void TdlgMain::UpdateEditingMode() {
    if (Editable) {
        navData->SetVisibleButtons(
            {nbFirst, nbPrior, nbNext, nbLast, nbInsert, nbDelete, nbEdit, nbPost, nbCancel, nbRefresh});
        navData->resize(310, navData->height());
    } else {
        navData->SetVisibleButtons({nbFirst, nbPrior, nbNext, nbLast, nbRefresh});
        navData->resize(155, navData->height());
    }
    for (QAction* item : {mniCancel, mniDelete, mniEdit, mniInsert, mniN5, mniN6, mniPost})
        item->setVisible(Editable);
    // Typing into a cell changes the table only where editing is allowed.
    DataGrid->SetEditable(Editable);
    QCoreApplication::processEvents();
}

void TdlgMain::Do_MenuNav(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item) return;
    // A cell being edited hands its text to the record before the record is left.
    QWidget* focus = QApplication::focusWidget();
    if (focus && focus != DataGrid && DataGrid->isAncestorOf(focus)) DataGrid->setFocus();
    if (item == mniFirst)
        navData->BtnClick(nbFirst);
    else if (item == mniNext)
        navData->BtnClick(nbNext);
    else if (item == mniPrior)
        navData->BtnClick(nbPrior);
    else if (item == mniLast)
        navData->BtnClick(nbLast);
}

void TdlgMain::Do_Options(QObject*) {
    // The options dialog of the open table comes with the dialogs.
}

void TdlgMain::Do_CellDIsplay(int) {
    // The memo and picture viewers come with the dialogs.
}

void TdlgMain::Do_About(QObject*) {
    // The box frees itself once it has closed.
    auto* box = new TAboutBox(this);
    box->ProductYear = 2000;
    box->ProductName = "Rowferry";
    box->exec();
}
