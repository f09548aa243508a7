#include "DBGcheater.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <map>

#include "DataSource.h"
#include "GridModel.h"
#include "Table.h"

TDBGcheater::TDBGcheater(QWidget* parent) : QTableView(parent), model_(std::make_unique<TGridModel>()) {
    setModel(model_.get());
    setEditTriggers(NoEditTriggers);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setFixedWidth(12);
    horizontalHeader()->setSectionsClickable(true);
    horizontalHeader()->setHighlightSections(false);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { emit OnColWidthsChanged(this); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { emit OnColWidthsChanged(this); });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int i) { emit TitleClicked(i); });
}

TDBGcheater::~TDBGcheater() { SetDataSource(nullptr); }

void TDBGcheater::SetDataSource(TDataSource* ds) {
    if (source_) source_->Unsubscribe(subscription_);
    source_ = ds;
    subscription_ = 0;
    if (source_)
        subscription_ = source_->Subscribe([this](TDataEvent e) { OnTableEvent(static_cast<int>(e)); });
    model_->SetTable(source_ ? source_->DataSet() : nullptr);
}

void TDBGcheater::OnTableEvent(int event) {
    switch (static_cast<TDataEvent>(event)) {
        case TDataEvent::LayoutChanged:
            model_->SetTable(source_->DataSet());
            break;
        case TDataEvent::DataChanged:
            model_->RowsChanged();
            break;
        case TDataEvent::RecordMoved:
            model_->RecordMoved();
            ShowCurrentRecord();
            break;
        case TDataEvent::StateChanged:
            break;
    }
    emit RecordInfoChanged();
}

void TDBGcheater::ShowCurrentRecord() {
    const int row = model_->CurrentRow();
    if (row >= 0 && model_->columnCount() > 0)
        scrollTo(model_->index(row, std::max(0, currentIndex().column())));
}

int TDBGcheater::ColumnCount() const { return model_->columnCount(); }

TField* TDBGcheater::ColumnField(int i) const {
    TTable* t = model_->Table();
    if (!t || i < 0 || i >= ColumnCount()) return nullptr;
    return &t->Fields(i);
}

QString TDBGcheater::TitleCaption(int i) const { return model_->headerData(i, Qt::Horizontal).toString(); }

void TDBGcheater::SetTitleColor(int i, const QColor& c) { model_->SetTitleColor(i, c); }

QColor TDBGcheater::TitleColor(int i) const { return model_->TitleColor(i); }

int TDBGcheater::ColCount() const { return ColumnCount() + 1; }

int TDBGcheater::ColWidths(int c) const {
    if (c == 0) return verticalHeader()->width() - GridLineWidth();
    return horizontalHeader()->sectionSize(c - 1) - GridLineWidth();
}

void TDBGcheater::SetColWidths(int c, int w) {
    if (c < 0 || c >= ColCount() || w == ColWidths(c)) return;
    if (c == 0) {
        verticalHeader()->setFixedWidth(w + GridLineWidth());
        emit OnColWidthsChanged(this);
    } else {
        horizontalHeader()->resizeSection(c - 1, w + GridLineWidth());
    }
}

int TDBGcheater::LeftCol() const {
    const int visual = horizontalHeader()->visualIndexAt(0);
    return visual < 0 ? 1 : visual + 1;
}

int TDBGcheater::GridLineWidth() const { return showGrid() ? 1 : 0; }

int TDBGcheater::ContentLeft() const { return frameWidth(); }

void TDBGcheater::SetEditable(bool on) {
    editable_ = on;
    model_->SetEditable(on);
    setEditTriggers(on ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                             QAbstractItemView::AnyKeyPressed
                       : QAbstractItemView::NoEditTriggers);
}

TDBGcheater::TRecordInfo TDBGcheater::RecordInfo() const {
    TRecordInfo info;
    TTable* t = model_->Table();
    if (!t || !t->Active()) return info;
    info.RecNo = model_->CurrentRow() + 1;
    const auto known = t->KnownRowCount();
    info.Count = known.Rows;
    info.CountExact = known.Exact;
    return info;
}

void TDBGcheater::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    QTableView::keyPressEvent(event);
}

void TDBGcheater::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    emit OnColWidthsChanged(this);
}

void TDBGcheater::mousePressEvent(QMouseEvent* event) {
    QTableView::mousePressEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    TTable* t = model_->Table();
    if (!index.isValid() || !t || !t->Active()) return;
    if (index.row() != model_->CurrentRow()) t->MoveTo(index.row());
    emit CellClicked(index.column());
}

bool TDBGcheater::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    if (!editable_) return false;
    return QTableView::edit(index, trigger, event);
}

void TDBGcheater::CopySelection() {
    std::map<int, std::map<int, QString>> cells;
    for (const QModelIndex& i : selectionModel()->selectedIndexes())
        cells[i.row()][i.column()] = model_->CellText(i.row(), i.column());
    if (cells.empty() && currentIndex().isValid())
        cells[currentIndex().row()][currentIndex().column()] =
            model_->CellText(currentIndex().row(), currentIndex().column());
    QString text;
    for (const auto& [row, columns] : cells) {
        bool first = true;
        for (const auto& [column, value] : columns) {
            if (!first) text += QLatin1Char('\t');
            text += value;
            first = false;
        }
        text += QLatin1Char('\n');
    }
    QApplication::clipboard()->setText(text);
}
