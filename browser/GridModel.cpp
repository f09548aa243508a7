#include "GridModel.h"

#include <QApplication>
#include <QPalette>

#include "Table.h"

namespace {

QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The marker shown instead of a large value.
const char* Marker(TFieldType t) {
    switch (t) {
        case ftMemo:
        case ftFmtMemo:
        case ftOraClob:
            return "(Memo)";
        case ftGraphic:
            return "(Graphic)";
        case ftBlob:
        case ftBytes:
        case ftVarBytes:
        case ftTypedBinary:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftOraBlob:
            return "(Blob)";
        default:
            return nullptr;
    }
}

}  // namespace

TGridModel::TGridModel(QObject* parent) : QAbstractTableModel(parent) {}

void TGridModel::SetTable(TTable* table) {
    beginResetModel();
    table_ = table;
    titleColors_.assign(static_cast<std::size_t>(columnCount()),
                        QApplication::palette().color(QPalette::Button));
    currentRow_ = table_ && table_->Active() ? static_cast<int>(table_->RecNo()) - 1 : -1;
    endResetModel();
}

void TGridModel::RowsChanged() {
    beginResetModel();
    currentRow_ = table_ && table_->Active() ? static_cast<int>(table_->RecNo()) - 1 : -1;
    endResetModel();
}

void TGridModel::RecordMoved() {
    const int old = currentRow_;
    currentRow_ = table_ && table_->Active() ? static_cast<int>(table_->RecNo()) - 1 : -1;
    if (old != currentRow_) {
        if (currentRow_ >= rowCount()) RowsChanged();
        emit headerDataChanged(Qt::Vertical, 0, std::max(0, rowCount() - 1));
    }
}

int TGridModel::CurrentRow() const { return currentRow_; }

void TGridModel::SetTitleColor(int column, const QColor& c) {
    if (column < 0 || column >= static_cast<int>(titleColors_.size())) return;
    titleColors_[static_cast<std::size_t>(column)] = c;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

QColor TGridModel::TitleColor(int column) const {
    if (column < 0 || column >= static_cast<int>(titleColors_.size())) return {};
    return titleColors_[static_cast<std::size_t>(column)];
}

int TGridModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid() || !table_ || !table_->Active()) return 0;
    return static_cast<int>(std::min<std::int64_t>(table_->KnownRowCount().Rows, 1 << 30));
}

int TGridModel::columnCount(const QModelIndex& parent) const {
    if (parent.isValid() || !table_ || !table_->Active()) return 0;
    return table_->FieldCount();
}

QString TGridModel::CellText(int row, int column) const {
    if (!table_ || !table_->Active()) return {};
    const TRowValues* values = table_->RowAt(row);
    if (!values || column < 0 || column >= static_cast<int>(values->size())) return {};
    if (const char* m = Marker(table_->Fields(column).DataType())) return QString::fromLatin1(m);
    return Text((*values)[static_cast<std::size_t>(column)].Text);
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) return CellText(index.row(), index.column());
    return {};
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!table_ || !table_->Active()) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= table_->FieldCount()) return {};
        if (role == Qt::DisplayRole) return Text(table_->Fields(section).FieldName());
        if (role == Qt::BackgroundRole) return TitleColor(section);
        return {};
    }
    if (role == Qt::DisplayRole) return section == currentRow_ ? QStringLiteral("\u25B6") : QString();
    return {};
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (editable_ && table_ && !table_->ReadOnly() && !Marker(table_->Fields(index.column()).DataType()))
        f |= Qt::ItemIsEditable;
    return f;
}

bool TGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !table_) return false;
    const QByteArray utf8 = value.toString().toUtf8();
    table_->MoveTo(index.row());
    table_->Edit();
    table_->Fields(index.column())
        .SetAsString(std::string(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    table_->Post();
    return true;
}
