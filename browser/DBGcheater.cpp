// TDBGcheater: the view over TGridModel's window, with a vertical scroll bar that counts
// rows. The item view's own vertical bar (whose range counts pixels of int positions and
// would overflow near 70,000,000 rows) stays in its place but empty: the window always
// fits the viewport, and the grid's own bar moves the window instead.
#include "DBGcheater.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <climits>
#include <map>

#include "DataSource.h"
#include "GridModel.h"
#include "Table.h"

namespace {

constexpr int IndicatorWidth = 11;  // the record indicator column, as the classic grid has it

}  // namespace

TDBGcheater::TDBGcheater(QWidget* parent)
    : QTableView(parent), model_(std::make_unique<TGridModel>()), rowBar_(new QScrollBar(Qt::Vertical)) {
    setModel(model_.get());
    setEditTriggers(NoEditTriggers);
    setAutoScroll(false);
    setVerticalScrollMode(ScrollPerItem);
    setHorizontalScrollMode(ScrollPerItem);

    QHeaderView* rows = verticalHeader();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 6);
    rows->setMinimumSectionSize(fontMetrics().height() + 2);
    rows->setFixedWidth(IndicatorWidth + GridLineWidth());
    rows->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    // A title click sorts (TitleClicked); it does not select the column's cells as a plain
    // table view would.
    disconnect(horizontalHeader(), &QHeaderView::sectionPressed, nullptr, nullptr);
    disconnect(horizontalHeader(), &QHeaderView::sectionEntered, nullptr, nullptr);
    horizontalHeader()->setHighlightSections(false);

    // The row bar takes the place of the view's own vertical bar, which never scrolls.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->hide();
    addScrollBarWidget(rowBar_, Qt::AlignTop);
    rowBar_->setSingleStep(1);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int v) {
        if (v != 0) verticalScrollBar()->setValue(0);
    });
    connect(rowBar_, &QScrollBar::valueChanged, this, [this](int v) {
        if (syncing_) return;
        followCurrent_ = false;
        if (v >= rowBar_->maximum() && v > 0 && !model_->TotalExact())
            model_->ShowEnd(WindowRows(), FullRows());  // the true end, before the count says where it is
        else
            MoveWindow(v);
    });

    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this] { NotifyWidths(); });
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { NotifyWidths(); });
    connect(horizontalHeader(), &QHeaderView::sectionClicked, this, [this](int i) { emit TitleClicked(i); });
    // The click's keys, as its release (which clicks the section) had them.
    class TKeysOfClick : public QObject {
    public:
        explicit TKeysOfClick(Qt::KeyboardModifiers& keys, QObject* parent) : QObject(parent), keys_(keys) {}
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonRelease)
                keys_ = static_cast<QMouseEvent*>(e)->modifiers();
            return false;
        }

    private:
        Qt::KeyboardModifiers& keys_;
    };
    horizontalHeader()->viewport()->installEventFilter(new TKeysOfClick(titleModifiers_, this));
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        const int column = horizontalHeader()->logicalIndexAt(at);
        if (column >= 0) emit TitleMenuRequested(column, horizontalHeader()->mapToGlobal(at));
    });
    connect(model_.get(), &QAbstractItemModel::dataChanged, this, [this] { FitPendingColumns(); });
    connect(model_.get(), &QAbstractItemModel::headerDataChanged, this, [this] { FitPendingColumns(); });
    connect(model_.get(), &TGridModel::WindowShifted, this, [this] {
        SyncRowBar();
        emit RecordInfoChanged();
    });
    connect(model_.get(), &TGridModel::CurrentMoved, this, [this] {
        // The record's place becoming known (its row read, the count arrived) does not
        // take the window away from where the user has scrolled since it moved.
        if (followCurrent_)
            ShowCurrentRecord();
        else
            SyncCurrentIndex();
        emit RecordInfoChanged();
    });
}

TDBGcheater::~TDBGcheater() { SetDataSource(nullptr); }

void TDBGcheater::SetDataSource(TDataSource* ds) {
    if (source_) {
        source_->Unsubscribe(subscription_);
        source_->SetReadsRows(false);
    }
    source_ = ds;
    subscription_ = 0;
    if (source_) {
        subscription_ = source_->Subscribe([this](TDataEvent e) { OnTableEvent(static_cast<int>(e)); });
        // The page worker reads the first rows of a new order or filter; the model hands the
        // first record to the table, so that the change does not wait for them.
        source_->SetReadsRows(true);
    }
    Rebuild();
}

void TDBGcheater::Rebuild() {
    followCurrent_ = true;
    hiddenWidths_.clear();
    model_->SetTable(source_ ? source_->DataSet() : nullptr);
    model_->SetWindow(0, WindowRows(), FullRows());
    SyncRowBar();
    ShowCurrentRecord();
    NotifyWidths();
    emit RecordInfoChanged();
}

void TDBGcheater::OnTableEvent(int event) {
    const auto e = static_cast<TDataEvent>(event);
    if (e != TDataEvent::StateChanged) followCurrent_ = true;
    switch (e) {
        case TDataEvent::LayoutChanged:
            Rebuild();
            return;
        case TDataEvent::DataChanged:
            model_->RowsChanged();
            break;
        case TDataEvent::RecordMoved:
            model_->RecordMoved();
            break;
        case TDataEvent::StateChanged: {
            const bool wasInserting = model_->Inserting();
            if (!wasInserting) followCurrent_ = true;  // a new record shows where it goes
            model_->StateChanged();
            // The new record takes the cursor in its first cell.
            if (model_->Inserting() && !wasInserting) {
                const QModelIndex first =
                    model_->index(static_cast<int>(model_->CurrentRow() - model_->Top()),
                                  horizontalHeader()->logicalIndex(0));
                if (first.isValid())
                    selectionModel()->setCurrentIndex(first, QItemSelectionModel::ClearAndSelect);
            }
            break;
        }
    }
    emit RecordInfoChanged();
}

// --- The window and the row bar ---

int TDBGcheater::RowHeight() const { return std::max(1, verticalHeader()->defaultSectionSize()); }

int TDBGcheater::FullRows() const { return std::max(1, viewport()->height() / RowHeight()); }

int TDBGcheater::WindowRows() const { return (viewport()->height() + RowHeight() - 1) / RowHeight(); }

void TDBGcheater::MoveWindow(std::int64_t top) {
    const std::int64_t last = std::max<std::int64_t>(0, model_->Total() - FullRows());
    const std::int64_t clamped = std::clamp<std::int64_t>(top, 0, last);
    if (clamped != model_->Top()) clearSelection();
    model_->SetWindow(clamped, WindowRows(), FullRows());
    SyncRowBar();
    SyncCurrentIndex();
}

void TDBGcheater::SyncRowBar() {
    syncing_ = true;
    const std::int64_t last = std::max<std::int64_t>(0, model_->Total() - FullRows());
    rowBar_->setRange(0, static_cast<int>(std::min<std::int64_t>(last, INT_MAX)));
    rowBar_->setPageStep(FullRows());
    rowBar_->setValue(
        static_cast<int>(std::min<std::int64_t>(model_->AtEnd() ? last : model_->Top(), INT_MAX)));
    syncing_ = false;
    SyncCurrentIndex();
}

void TDBGcheater::ShowCurrentRecord() {
    if (model_->CurrentAtEnd()) {
        model_->ShowEnd(WindowRows(), FullRows());
        SyncRowBar();
        return;
    }
    const std::int64_t cur = model_->CurrentRow();
    if (cur < 0) return;
    const std::int64_t top = model_->Top();
    if (cur < top)
        MoveWindow(cur);
    else if (cur >= top + FullRows())
        MoveWindow(cur - FullRows() + 1);
    else
        SyncCurrentIndex();
}

// The view's current (and highlighted) cell follows the current record while it is on
// screen, so that what the user sees marked is what every command acts on.
void TDBGcheater::SyncCurrentIndex() {
    const std::int64_t r = model_->CurrentRow() - model_->Top();
    if (model_->CurrentRow() < 0 || r < 0 || r >= model_->rowCount() || model_->columnCount() == 0) {
        // Off the screen: no cell of the rows shown stands for it.
        if (currentIndex().isValid() && state() != EditingState) {
            selectionModel()->clearCurrentIndex();
            clearSelection();
        }
        return;
    }
    const int column = currentIndex().isValid() ? currentIndex().column() : LeftCol() - 1;
    const QModelIndex want = model_->index(static_cast<int>(r), std::max(0, column));
    if (want != currentIndex())
        selectionModel()->setCurrentIndex(want, QItemSelectionModel::ClearAndSelect);
    else if (!selectionModel()->isSelected(want))
        // Rows read anew dropped the highlight while the current cell stayed: only the
        // highlight comes back (a new current cell would scroll the window).
        selectionModel()->select(want, QItemSelectionModel::ClearAndSelect);
}

void TDBGcheater::scrollTo(const QModelIndex& index, ScrollHint hint) {
    // Rows scroll by the window; the view itself only scrolls sideways.
    if (!index.isValid()) return;
    if (index.row() >= FullRows()) MoveWindow(model_->Top() + index.row() - FullRows() + 1);
    QTableView::scrollTo(model_->index(0, index.column()), hint);
}

void TDBGcheater::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    if (model_->AtEnd())
        model_->ShowEnd(WindowRows(), FullRows());
    else
        model_->SetWindow(model_->Top(), WindowRows(), FullRows());
    SyncRowBar();
    NotifyWidths();
}

void TDBGcheater::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 40;  // three rows a notch
    if (steps == 0 || event->modifiers() & Qt::ShiftModifier) {
        QTableView::wheelEvent(event);
        return;
    }
    followCurrent_ = false;
    MoveWindow(model_->Top() - steps);
    event->accept();
}

// --- Columns and widths ---

void TDBGcheater::NotifyWidths() {
    ++notifications_;
    emit OnColWidthsChanged(this);
}

int TDBGcheater::ColumnCount() const { return model_->columnCount(); }

TField* TDBGcheater::ColumnField(int i) const {
    TTable* t = model_->Table();
    if (!t || !t->Active() || i < 0 || i >= ColumnCount()) return nullptr;
    return &t->Fields(i);
}

QString TDBGcheater::TitleCaption(int i) const { return model_->TitleName(i); }

void TDBGcheater::SetTitleMark(int i, const QString& mark) { model_->SetTitleMark(i, mark); }

QString TDBGcheater::TitleMark(int i) const { return model_->TitleMark(i); }

void TDBGcheater::SetTitleColor(int i, const QColor& c) { model_->SetTitleColor(i, c); }

QColor TDBGcheater::TitleColor(int i) const { return model_->TitleColor(i); }

int TDBGcheater::ColCount() const { return ColumnCount() + 1; }

int TDBGcheater::ColWidths(int c) const {
    if (c == 0) return verticalHeader()->width() - GridLineWidth();
    if (c < 0 || c >= ColCount()) return 0;
    if (const auto hidden = hiddenWidths_.find(c - 1); hidden != hiddenWidths_.end()) return hidden->second;
    return horizontalHeader()->sectionSize(c - 1) - GridLineWidth();
}

void TDBGcheater::SetColumnHidden(int dataColumn, bool hidden) {
    if (dataColumn < 0 || dataColumn >= ColumnCount() || ColumnHidden(dataColumn) == hidden) return;
    if (hidden) {
        hiddenWidths_[dataColumn] = ColWidths(dataColumn + 1);
        horizontalHeader()->hideSection(dataColumn);
    } else {
        const int width = hiddenWidths_[dataColumn];
        hiddenWidths_.erase(dataColumn);
        horizontalHeader()->showSection(dataColumn);
        horizontalHeader()->resizeSection(dataColumn, width + GridLineWidth());
    }
    NotifyWidths();
}

bool TDBGcheater::ColumnHidden(int dataColumn) const { return hiddenWidths_.count(dataColumn) > 0; }

void TDBGcheater::SetColWidths(int c, int w) {
    if (c < 0 || c >= ColCount()) return;
    // Widths come from a hand-editable settings file: keep them within what a header takes.
    w = std::clamp(w, 0, horizontalHeader()->maximumSectionSize() - GridLineWidth());
    if (w == ColWidths(c)) return;
    if (const auto hidden = hiddenWidths_.find(c - 1); c > 0 && hidden != hiddenWidths_.end()) {
        hidden->second = w;
        NotifyWidths();
        return;
    }
    if (c == 0) {
        // The viewport narrows or widens with it, which notifies; once is enough.
        const std::uint64_t before = notifications_;
        verticalHeader()->setFixedWidth(w + GridLineWidth());
        updateGeometries();
        if (notifications_ == before) NotifyWidths();
    } else {
        horizontalHeader()->resizeSection(c - 1, w + GridLineWidth());  // notifies through sectionResized
    }
}

int TDBGcheater::LeftCol() const {
    const int visual = horizontalHeader()->visualIndexAt(0);
    return visual < 0 ? 1 : visual + 1;
}

int TDBGcheater::GridLineWidth() const { return showGrid() ? 1 : 0; }

void TDBGcheater::FitColumnsWhenRead(std::vector<int> dataColumns, int minWidth) {
    pendingFit_ = std::move(dataColumns);
    minFitWidth_ = minWidth;
    FitPendingColumns();
}

void TDBGcheater::FitPendingColumns() {
    if (pendingFit_.empty()) return;
    // The first rows, or an empty table's titles alone.
    const int rows = model_->rowCount();
    if (rows == 0 && !model_->TotalExact()) return;
    for (int r = 0; r < rows; ++r) {
        if (model_->Loading(r)) return;
    }
    for (int c : std::exchange(pendingFit_, {})) {
        if (c >= 0 && c < ColumnCount()) resizeColumnToContents(c);
    }
    emit ColumnsFitted();
}

int TDBGcheater::sizeHintForColumn(int column) const {
    return std::clamp(QTableView::sizeHintForColumn(column), std::min(minFitWidth_, MaxFitWidth),
                      MaxFitWidth);
}

int TDBGcheater::ContentLeft() const { return frameWidth(); }

// --- Editing, the status bar, keys and clicks ---

void TDBGcheater::SetEditable(bool on) {
    editable_ = on;
    model_->SetEditable(on);
    setEditTriggers(on ? DoubleClicked | EditKeyPressed | AnyKeyPressed : NoEditTriggers);
}

TDBGcheater::TRecordInfo TDBGcheater::RecordInfo() const {
    TRecordInfo info;
    TTable* t = model_->Table();
    if (!t || !t->Active()) return info;
    info.RecNo = model_->CurrentRow() + 1;
    info.RecNoExact = model_->CurrentExact();
    info.Count = model_->Total();
    info.CountExact = model_->TotalExact();
    info.Counting = t->RowCountRunning();
    info.Error = model_->Error();
    info.Sorting = model_->Sorting();
    info.Unsorted = model_->Unsorted();
    return info;
}

bool TDBGcheater::CurrentNull(int dataColumn) const {
    const TField* field = ColumnField(dataColumn);
    return field && field->IsNull();
}

void TDBGcheater::SetCurrentValue(int dataColumn, const std::string* value) {
    model_->SetCurrentValue(dataColumn, value);
}

void TDBGcheater::GoToRow(std::int64_t i) {
    i = std::clamp<std::int64_t>(i, 0, std::max<std::int64_t>(0, model_->Total() - 1));
    followCurrent_ = false;  // until the record there is read and made current
    MoveWindow(i - FullRows() / 2);
    model_->MakeCurrentWhenRead(i);
    SyncCurrentIndex();
}

void TDBGcheater::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard: at the current cell.
    const bool byKey = event->reason() == QContextMenuEvent::Keyboard;
    const QModelIndex index = byKey ? currentIndex() : indexAt(event->pos());
    if (!index.isValid() || state() == EditingState) return;
    if (model_->Top() + index.row() != model_->CurrentRow()) return;  // a row not read yet
    const QPoint at = byKey ? viewport()->mapToGlobal(visualRect(index).center()) : event->globalPos();
    emit CellMenuRequested(index.column(), at);
}

void TDBGcheater::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        return;
    }
    if (editable_ && state() != EditingState && event->key() == Qt::Key_0 &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier && currentIndex().isValid()) {
        SetCurrentValue(currentIndex().column(), nullptr);
        return;
    }
    TTable* t = model_->Table();
    // A page key leaves the record being typed in: it is stored first, and stays where it
    // is when the database refuses it.
    if (state() == EditingState && (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown))
        PostRecord();
    const bool editing = state() == EditingState;
    if (t && t->Active() && !editing) {
        switch (event->key()) {
            case Qt::Key_Escape:
                // The first Esc has closed the cell's editor; this one drops the record's changes.
                if (t->State() == dsEdit || t->State() == dsInsert) return t->Cancel();
                break;
            case Qt::Key_Return:
            case Qt::Key_Enter:
                if (currentIndex().isValid()) emit ValueRequested(currentIndex().column());
                return;
            case Qt::Key_Up:
                t->Prior();
                return;
            case Qt::Key_Down:
                t->Next();
                return;
            case Qt::Key_Home:
                if (event->modifiers() & Qt::ControlModifier) return t->First();
                break;
            case Qt::Key_End:
                if (event->modifiers() & Qt::ControlModifier) return t->Last();
                break;
            case Qt::Key_PageUp:
            case Qt::Key_PageDown: {
                // A page further: the window first, then the record at the same place on it.
                const std::int64_t step = event->key() == Qt::Key_PageUp ? -FullRows() : FullRows();
                const std::int64_t cur = std::max<std::int64_t>(0, model_->CurrentRow());
                const std::int64_t target =
                    std::clamp<std::int64_t>(cur + step, 0, std::max<std::int64_t>(0, model_->Total() - 1));
                followCurrent_ = false;  // until the record there is read and made current
                MoveWindow(model_->Top() + step);
                model_->MakeCurrentWhenRead(target);
                SyncCurrentIndex();
                return;
            }
            default:
                break;
        }
    }
    const int column = currentIndex().column();
    QTableView::keyPressEvent(event);
    // Rows follow the record through the window; sideways the view follows the current
    // cell itself (the item view's own scrolling to it is off with auto-scroll).
    if (currentIndex().isValid() && currentIndex().column() != column)
        QTableView::scrollTo(model_->index(0, currentIndex().column()));
}

void TDBGcheater::mousePressEvent(QMouseEvent* event) {
    pressed_ = {};
    // An editor still open holds a value its field refused: it keeps the focus until the
    // value is corrected or Esc drops it.
    if (state() == EditingState) {
        if (QWidget* editor = indexWidget(currentIndex())) editor->setFocus();
        return;
    }
    const QModelIndex index = indexAt(event->position().toPoint());
    // A row still being read cannot become current yet.
    if (index.isValid() && !model_->MakeCurrent(index.row())) return;
    QTableView::mousePressEvent(event);
    if (index.isValid()) pressed_ = {model_->Top() + index.row(), index.column(), event->button()};
}

// A click is a release over the cell that was pressed: what it opens (a modal viewer)
// starts once the mouse is let go, and a press dragged off the cell opens nothing.
void TDBGcheater::mouseReleaseEvent(QMouseEvent* event) {
    const TPressed pressed = pressed_;
    pressed_ = {};
    QTableView::mouseReleaseEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    // A right click opens the cell's menu, not its viewer.
    if (pressed.Row >= 0 && index.isValid() && event->button() == pressed.Button &&
        pressed.Button != Qt::RightButton && model_->Top() + index.row() == pressed.Row &&
        index.column() == pressed.Column)
        emit CellClicked(index.column());
}

void TDBGcheater::mouseDoubleClickEvent(QMouseEvent* event) {
    QTableView::mouseDoubleClickEvent(event);
    const QModelIndex index = indexAt(event->position().toPoint());
    if (state() != EditingState && event->button() == Qt::LeftButton && index.isValid() &&
        model_->Top() + index.row() == model_->CurrentRow())
        emit ValueRequested(index.column());
}

bool TDBGcheater::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    TTable* t = model_->Table();
    if (!editable_ || !t || !t->Active() || !index.isValid()) return false;
    // Typing into a table whose records cannot be addressed is told why, not ignored (a
    // double click shows the value instead). The table's refusal comes from a call of its
    // own: thrown through the item view's key handling, it would leave what that handler
    // holds (its model indexes) behind.
    const bool byUser = trigger == DoubleClicked || trigger == EditKeyPressed || trigger == AnyKeyPressed;
    if (t->ReadOnly() && trigger == DoubleClicked) return false;
    if (byUser && t->ReadOnly()) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (TTable* table = model_->Table()) table->Edit();
            },
            Qt::QueuedConnection);
        return false;
    }
    // A key typed into a cell replaces its text, as in a spreadsheet; F2 keeps it.
    auto* key = trigger == AnyKeyPressed && event && event->type() == QEvent::KeyPress
                    ? static_cast<QKeyEvent*>(event)
                    : nullptr;
    // The record goes into editing before the editor opens: the row repainted for its new
    // state would put the stored value back into an open editor.
    if (byUser && state() != EditingState && (model_->flags(index) & Qt::ItemIsEditable) &&
        t->State() == dsBrowse)
        t->Edit();
    if (!QTableView::edit(index, trigger, key ? nullptr : event)) return false;
    if (auto* line = key ? qobject_cast<QLineEdit*>(indexWidget(index)) : nullptr) line->setText(key->text());
    return true;
}

void TDBGcheater::CommitEdit() {
    if (state() != EditingState) return;
    QWidget* editor = indexWidget(currentIndex());
    if (!editor) return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void TDBGcheater::PostRecord() {
    TTable* t = model_->Table();
    if (!t || !t->Active()) return;
    CommitEdit();
    if (t->State() != dsEdit && t->State() != dsInsert) return;
    if (t->Modified())
        t->Post();
    else
        t->Cancel();
}

void TDBGcheater::RevertEdit() {
    if (state() != EditingState) return;
    if (QWidget* editor = indexWidget(currentIndex()))
        closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
}

// The cursor moves sideways within the current record; rows change only through the
// table's own moves (keys, clicks, the navigator), which post a record being edited.
QModelIndex TDBGcheater::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
    const QModelIndex cur = currentIndex();
    const bool tab = action == MoveNext || action == MovePrevious;
    if (!cur.isValid() || !(tab || action == MoveLeft || action == MoveRight)) return cur;
    const int step = action == MoveNext || action == MoveRight ? 1 : -1;
    const QHeaderView* header = horizontalHeader();
    for (int v = header->visualIndex(cur.column()) + step; v >= 0 && v < header->count(); v += step) {
        const int column = header->logicalIndex(v);
        if (!header->isSectionHidden(column)) return model_->index(cur.row(), column);
    }
    // Past the record's last (first) cell, Tab goes on to the next record (the one before).
    TTable* t = model_->Table();
    if (!tab || !t || !t->Active() || (!model_->Inserting() && (step > 0 ? t->Eof() : t->Bof()))) return cur;
    const std::int64_t before = model_->CurrentRow();
    step > 0 ? t->Next() : t->Prior();
    const std::int64_t r = model_->CurrentRow() - model_->Top();
    if (model_->CurrentRow() == before || r < 0 || r >= model_->rowCount()) return cur;
    return model_->index(static_cast<int>(r), header->logicalIndex(step > 0 ? 0 : header->count() - 1));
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
