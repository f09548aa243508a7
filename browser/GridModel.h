#pragma once
// The table model behind TDBGcheater: one column per field of the table, one row per
// record of its current order and filter.
#include <QAbstractTableModel>
#include <QColor>
#include <vector>

class TTable;

class TGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TGridModel(QObject* parent = nullptr);

    // The table shown (nullptr: none); rebuilds the columns with default title colours.
    void SetTable(TTable* table);
    TTable* Table() const { return table_; }
    // The rows were re-read (order, filter, edits): everything is shown anew.
    void RowsChanged();
    // Another record became current: the indicator moves.
    void RecordMoved();
    // The grid row of the current record, -1 when it is not known.
    int CurrentRow() const;
    void SetEditable(bool on) { editable_ = on; }

    void SetTitleColor(int column, const QColor& c);
    QColor TitleColor(int column) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The text a cell shows (markers for memo and graphic fields).
    QString CellText(int row, int column) const;

private:
    TTable* table_ = nullptr;
    std::vector<QColor> titleColors_;
    int currentRow_ = -1;
    bool editable_ = false;
};
