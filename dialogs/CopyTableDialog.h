#pragma once
// File > Copy Table To...: where the open table's records go: an alias, the table's name
// there, and whether the copy makes that table.
#include <string>
#include <vector>

#include "EdBasic.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class TdlgCopyTable : public TdlgBasic {
    Q_OBJECT

public:
    explicit TdlgCopyTable(QWidget* owner);

    // Offers aliases (the first one chosen, or the one named current where it is among
    // them) and proposes the source's name and view for the table.
    void Prepare(const std::vector<std::string>& aliases, const std::string& current,
                 const std::string& tableName, const std::string& view);

    std::string Alias() const;
    std::string TableName() const;
    bool CreateTable() const;

    QComboBox* cbAlias;
    QLineEdit* edTable;
    QCheckBox* chkCreate;
    QLabel* lblView;  // what is copied: the table, its order and filter
};
