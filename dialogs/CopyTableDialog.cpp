#include "CopyTableDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "QtText.h"

TdlgCopyTable::TdlgCopyTable(QWidget* owner) : TdlgBasic(owner) {
    setObjectName("dlgCopyTable");
    setWindowTitle("Copy Table To");
    auto* form = new QFormLayout(bvlMain);
    lblView = new QLabel(bvlMain);
    lblView->setObjectName("lblView");
    lblView->setWordWrap(true);
    cbAlias = new QComboBox(bvlMain);
    cbAlias->setObjectName("cbAlias");
    edTable = new QLineEdit(bvlMain);
    edTable->setObjectName("edTable");
    chkCreate = new QCheckBox("Create the table", bvlMain);
    chkCreate->setObjectName("chkCreate");
    chkCreate->setToolTip("Make the table from the open table's columns, key and indexes");
    form->addRow("Copy:", lblView);
    form->addRow("To alias:", cbAlias);
    form->addRow("Table name:", edTable);
    form->addRow("", chkCreate);
    SetClientSize(380, 190);
    bvlMain->setGeometry(8, 8, width() - 16, pnlMain->y() - 12);
    // Without a name there is nowhere to copy to.
    connect(edTable, &QLineEdit::textChanged, this,
            [this](const QString& text) { btnOk->setEnabled(!text.trimmed().isEmpty()); });
}

void TdlgCopyTable::Prepare(const std::vector<std::string>& aliases, const std::string& current,
                            const std::string& tableName, const std::string& view) {
    cbAlias->clear();
    for (const std::string& a : aliases) cbAlias->addItem(ToQString(a));
    const int at = cbAlias->findText(ToQString(current));
    cbAlias->setCurrentIndex(at >= 0 ? at : 0);
    edTable->setText(ToQString(tableName));
    lblView->setText(ToQString(view));
}

std::string TdlgCopyTable::Alias() const { return FromQString(cbAlias->currentText()); }
std::string TdlgCopyTable::TableName() const { return FromQString(edTable->text().trimmed()); }
bool TdlgCopyTable::CreateTable() const { return chkCreate->isChecked(); }
