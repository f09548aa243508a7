#include "GridModel.h"

#include <QApplication>
#include <QPalette>
#include <mutex>

#include "QtText.h"
#include "Session.h"
#include "SizeText.h"
#include "Table.h"

namespace {

// The kind a memo or binary field shows instead of its value; nullptr for the others.
const char* Marker(TFieldType t) {
    if (IsMemoType(t)) return "Memo";
    if (t == ftGraphic) return "Graphic";
    if (IsBinaryType(t)) return "Blob";
    return nullptr;
}

// "(Blob 1.7 KB)": the kind and, where known (bytes >= 0), the size.
QString MarkerText(const char* marker, std::int64_t bytes) {
    QString text = QLatin1Char('(') + QLatin1String(marker);
    if (bytes >= 0) text += QLatin1Char(' ') + SizeText(bytes);
    return text + QLatin1Char(')');
}

bool Numeric(TFieldType t) {
    switch (t) {
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftAutoInc:
        case ftLargeint:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Workers (the reader, the table's count) post their news through this: it outlives the
// model as long as a worker holds it, and drops the news once the model is gone.
struct TGridModel::TPoster {
    std::mutex Mutex;
    TGridModel* Model = nullptr;

    template <class F>
    void Post(F f) {
        std::lock_guard<std::mutex> lock(Mutex);
        if (Model)
            QMetaObject::invokeMethod(
                Model, [m = Model, f]() { f(m); }, Qt::QueuedConnection);
    }
};

TGridModel::TGridModel(QObject* parent) : QAbstractTableModel(parent), poster_(std::make_shared<TPoster>()) {
    poster_->Model = this;
}

TGridModel::~TGridModel() {
    {
        std::lock_guard<std::mutex> lock(poster_->Mutex);
        poster_->Model = nullptr;
    }
    reader_.reset();
}

void TGridModel::SetTable(TTable* table) {
    beginResetModel();
    reader_.reset();
    state_.reset();
    table_ = table;
    types_.clear();
    top_ = 0;
    shownRows_ = 0;
    atEnd_ = false;
    curRow_ = -1;
    insertRow_ = -1;
    curExact_ = true;
    curAtEnd_ = false;
    pendingCurrent_ = -1;
    shown_.clear();
    shownTop_ = shownCurrent_ = -1;
    if (table_ && table_->Active()) {
        for (int i = 0; i < table_->FieldCount(); ++i) types_.push_back(table_->Fields(i).DataType());
        TDatabase* db = TSession::Default().FindDatabase(table_->DatabaseName());
        if (db) {
            reader_ = std::make_unique<TPageWorker>(db->Connection(), [this, poster = poster_] {
                // Runs on the reader's thread: one post at a time is enough.
                if (!readerPosted_.exchange(true)) poster->Post([](TGridModel* m) { m->ReaderChanged(); });
            });
        }
    }
    titleColors_.assign(types_.size(), QApplication::palette().color(QPalette::Button));
    titleMarks_.assign(types_.size(), QString());
    if (reader_) {
        NewView();
        // The count runs in the background; the table starts it again for every new view.
        table_->StartRowCount([poster = poster_](std::int64_t n, std::uint64_t generation) {
            if (n >= 0)
                poster->Post([n, generation](TGridModel* m) { m->CountArrived(generation, n); });
            else
                poster->Post([generation](TGridModel* m) { m->CountFailed(generation); });
        });
    }
    shownRows_ = static_cast<int>(std::clamp<std::int64_t>(Total() - top_, 0, rows_));
    endResetModel();
}

void TGridModel::NewView() {
    const TViewSpec spec = table_->ViewSpec();
    generation_ = spec.Generation;
    counted_ = spec.Count;
    countError_.clear();
    estimate_ = spec.Estimate;
    shiftsSeen_ = 0;
    state_.reset();
    topAnchor_ = 0;
    curAnchor_ = 0;
    locating_ = false;
    pendingCurrent_ = -1;
    reader_->SetView(spec);
    LocateCurrent();
    Request();
}

void TGridModel::RowsChanged() {
    if (!reader_ || !table_->Active()) return;
    if (table_->ViewGeneration() != generation_) {
        if (table_->RecordPending() && table_->PendingRow() == 0) {
            // The first record becomes current once read: the window waits for it at the top.
            top_ = 0;
            atEnd_ = false;
            direction_ = 0;
        }
        NewView();
        SyncRows();
        emit WindowShifted();
        emit CurrentMoved();
    }
    Repaint();
    RepaintRow(CurrentRow());  // its values, as the table has them
}

void TGridModel::RecordMoved() {
    if (!reader_) return;
    LocateCurrent();
    Request();
    Repaint();
    emit CurrentMoved();
}

void TGridModel::StateChanged() {
    const bool inserting = table_ && table_->Active() && table_->State() == dsInsert;
    if (inserting != (insertRow_ >= 0)) {
        // A new record shows in a row of its own at the current record's place, the rows
        // from there on one row further down, until it is posted or cancelled.
        insertRow_ = inserting ? std::max<std::int64_t>(curRow_ >= 0 ? curRow_ : top_, 0) : -1;
        shownTop_ = -1;  // every row on screen is told again
        SyncRows();
        Repaint();
        emit WindowShifted();
        emit CurrentMoved();
    }
    RepaintRow(CurrentRow());
}

// --- Where the current record is ---

void TGridModel::LocateCurrent() {
    const TRowKey* key = table_ && table_->Active() ? table_->CurrentKey() : nullptr;
    curAtEnd_ = false;
    locating_ = false;
    if (!key) {
        // A record the reader is to read and the table to place: shown where it will be.
        const std::int64_t pending = table_ && table_->RecordPending() ? table_->PendingRow() : 0;
        curAtEnd_ = pending < 0;
        curRow_ = pending < 0 ? Total() - 1 : pending > 0 ? pending : -1;
        curExact_ = pending >= 0;
        return;
    }
    // Where the reader shows the record comes first, even where its place there is only
    // estimated and the table knows the true number: the record is then shown once, in its
    // row, and moves with that row when its number comes.
    std::uint64_t anchor = 0;
    // (Without an order every key is empty: only the table knows which row it is.)
    if (const std::int64_t found = state_ && !key->empty() ? state_->Find(*key, &anchor) : -1; found >= 0) {
        curRow_ = found;
        curAnchor_ = anchor;
        curExact_ = anchor == 0;
        locating_ = false;
        if (curExact_) table_->NotePosition(*key, found);
        // The table's own read found this the last record, where the count says otherwise.
        if (curExact_ && table_->Eof() && insertRow_ < 0 && TotalExact() && found + 1 != Total())
            RecountLater();
        return;
    }
    if (const std::int64_t pos = table_->KnownPosition(); pos >= 0) {
        curRow_ = pos;
        curExact_ = true;
        curAnchor_ = 0;
        locating_ = false;
        return;
    }
    curExact_ = false;
    curAnchor_ = 0;
    if (table_->Eof()) {
        // The last record: the grid shows the end, whose rows the reader reads by their key.
        curAtEnd_ = true;
        curRow_ = Total() - (insertRow_ >= 0 ? 2 : 1);
        locating_ = false;
        return;
    }
    // Somewhere else: the reader reads the rows around it, shown where it was.
    locating_ = true;
    if (curRow_ < 0) curRow_ = top_;
    reader_->Locate(*key, curRow_, std::max(rows_, 1));
}

void TGridModel::RecountLater() {
    // Not now: this runs inside the table's notifications, and the new view notifies again.
    QMetaObject::invokeMethod(
        this,
        [this, generation = generation_] {
            if (table_ && table_->Active() && generation == generation_) table_->RecountRows();
        },
        Qt::QueuedConnection);
}

// Whether the reader holds the current record in another row than the one marked as
// current (its rows placed by estimate while the table knows the true number).
bool TGridModel::ShownElsewhere() const {
    const TRowKey* key = table_ && table_->Active() ? table_->CurrentKey() : nullptr;
    const std::int64_t found = key && !key->empty() && state_ ? state_->Find(*key, nullptr) : -1;
    return found >= 0 && found != curRow_;
}

void TGridModel::MakeCurrentWhenRead(std::int64_t i) {
    pendingCurrent_ = -1;
    if (i >= top_ && i < top_ + shownRows_ && MakeCurrent(static_cast<int>(i - top_))) return;
    pendingCurrent_ = i;
}

bool TGridModel::MakeCurrent(int r) {
    const std::int64_t i = top_ + r;
    // The record already current keeps its state: a click in it moves between its cells.
    if (IsCurrent(i)) return true;
    std::uint64_t anchor = 0;
    const TTableRow* row = ShownRow(i, &anchor);
    if (!row || !table_) return false;
    const TRowKey key = row->Key;  // the rows may be read anew while the table moves
    const std::int64_t readerRow = insertRow_ >= 0 && i > insertRow_ ? i - 1 : i;
    // A record posted on the way makes a new view, where the row's number is not known yet.
    const bool posting = table_->Modified() && (table_->State() == dsEdit || table_->State() == dsInsert);
    table_->MoveToKey(key, anchor == 0 && !posting ? readerRow : -1);
    if (!posting && table_->CurrentKey() && SameKey(*table_->CurrentKey(), key)) {
        curRow_ = table_->KnownPosition() >= 0 ? table_->KnownPosition() : readerRow;
        curAnchor_ = anchor;
        curExact_ = anchor == 0;
        curAtEnd_ = false;
        locating_ = false;
    }
    Repaint();
    return true;
}

// --- The window ---

void TGridModel::SetWindow(std::int64_t top, int rows, int full) {
    top = std::max<std::int64_t>(0, top);
    direction_ = top > top_ ? 1 : top < top_ ? -1 : 0;
    top_ = top;
    rows_ = std::max(0, rows);
    full_ = std::max(0, full);
    atEnd_ = false;
    topAnchor_ = 0;
    RowAt(top_, &topAnchor_);
    SyncRows();
    Request();
    Repaint();
}

void TGridModel::ShowEnd(int rows, int full) {
    rows_ = std::max(0, rows);
    full_ = std::max(0, full);
    atEnd_ = true;
    direction_ = 1;
    top_ = std::max<std::int64_t>(0, Total() - full_);
    topAnchor_ = 0;
    RowAt(top_, &topAnchor_);
    SyncRows();
    Request();
    Repaint();
}

// From what has reached this thread only, so that it changes with the signals that say so.
std::int64_t TGridModel::Total() const {
    if (!table_ || !table_->Active()) return 0;
    const std::int64_t inserted = insertRow_ >= 0 ? 1 : 0;
    if (counted_ >= 0) return counted_ + inserted;
    if (state_ && state_->Count >= 0) return state_->Count + inserted;
    std::int64_t total = estimate_;
    if (state_) total = std::max(total, state_->End);
    return std::max(total, curRow_ + 1) + inserted;
}

bool TGridModel::TotalExact() const {
    if (!table_ || !table_->Active()) return true;
    return counted_ >= 0 || (state_ && state_->Count >= 0);
}

void TGridModel::Request() {
    // The table waits for the first row even where no row shows.
    const int rows = std::max(rows_, table_ && table_->RecordPending() ? 1 : 0);
    if (!reader_ || rows <= 0 || locating_) return;
    if (atEnd_ && !TotalExact())
        reader_->RequestEnd(rows);
    else
        reader_->Request(top_, rows, direction_);
}

bool TGridModel::FirstUnread() const {
    return table_ && table_->RecordPending() && !TotalExact() && Total() <= top_;
}

void TGridModel::SyncRows() {
    int n = static_cast<int>(std::clamp<std::int64_t>(Total() - top_, 0, rows_));
    if (FirstUnread()) n = rows_;  // nothing known of the new view yet: its rows are loading
    if (n > shownRows_) {
        beginInsertRows(QModelIndex(), shownRows_, n - 1);
        shownRows_ = n;
        endInsertRows();
    } else if (n < shownRows_) {
        beginRemoveRows(QModelIndex(), n, shownRows_ - 1);
        shownRows_ = n;
        endRemoveRows();
    }
}

// Tells the view of the rows whose content changed since it was last told, and only of
// those: a change that covers a cell being edited puts the model's value back into the
// editor, so a page arriving must not touch the row being typed into.
void TGridModel::Repaint() {
    const int columns = columnCount();
    std::vector<const TTableRow*> now(static_cast<std::size_t>(shownRows_));
    for (int r = 0; r < shownRows_; ++r) now[static_cast<std::size_t>(r)] = ShownRow(top_ + r);
    const bool moved = shownTop_ != top_;
    int from = -1;
    for (int r = 0; r <= shownRows_; ++r) {
        const bool changed =
            r < shownRows_ && (moved || r >= static_cast<int>(shown_.size()) ||
                               shown_[static_cast<std::size_t>(r)] != now[static_cast<std::size_t>(r)]);
        if (changed && from < 0) from = r;
        if (!changed && from >= 0) {
            if (columns > 0) emit dataChanged(index(from, 0), index(r - 1, columns - 1));
            emit headerDataChanged(Qt::Vertical, from, r - 1);
            from = -1;
        }
    }
    shown_ = std::move(now);
    shownTop_ = top_;
    if (shownCurrent_ != CurrentRow()) {
        RepaintRow(shownCurrent_);
        RepaintRow(CurrentRow());
        shownCurrent_ = CurrentRow();
    }
}

void TGridModel::RepaintRow(std::int64_t i) {
    const std::int64_t r = i - top_;
    if (i < 0 || r < 0 || r >= shownRows_) return;
    const int row = static_cast<int>(r);
    if (columnCount() > 0) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
}

// --- News from the workers (posted to this thread) ---

void TGridModel::ReaderChanged() {
    readerPosted_ = false;
    if (!reader_) return;
    auto st = reader_->State();
    if (st->Generation != generation_) return;
    if (st->CountStale) return RecountLater();
    // Rows placed by estimate that got their numbers: what is on screen stays there.
    bool shifted = false;
    for (std::size_t i = shiftsSeen_; i < st->Shifts.size(); ++i) {
        const auto& s = st->Shifts[i];
        if (topAnchor_ && topAnchor_ == s.Anchor) {
            top_ = std::max<std::int64_t>(0, top_ + s.Delta);
            topAnchor_ = 0;
            shifted = true;
        }
        if (curAnchor_ && curAnchor_ == s.Anchor) {
            curRow_ += s.Delta;
            curAnchor_ = 0;
        }
    }
    shiftsSeen_ = st->Shifts.size();
    const std::int64_t oldTotal = Total();
    const bool errorChanged =
        (state_ ? state_->Error : std::string()) != st->Error || (state_ && state_->Sorting) != st->Sorting;
    state_ = std::move(st);
    const bool wasLocating = locating_ || curAtEnd_;
    if (!curExact_ || ShownElsewhere()) LocateCurrent();
    if (atEnd_) top_ = std::max<std::int64_t>(0, Total() - full_);
    if (!topAnchor_) RowAt(top_, &topAnchor_);
    SyncRows();
    if (pendingCurrent_ >= 0) MakeCurrentWhenRead(pendingCurrent_);
    // After a failure the rows are asked for again only when the user asks (a scroll,
    // Refresh): asking here would retry without end while the server is away.
    if (state_->Error.empty()) Request();
    Repaint();
    if (shifted || errorChanged || Total() != oldTotal) emit WindowShifted();
    if (wasLocating || shifted) emit CurrentMoved();
    PlaceRecord();
}

// The record the table waits for (the first of a new view, the one at a deleted record's
// place, the last), once the reader has read it or found none.
void TGridModel::PlaceRecord() {
    if (!table_ || !table_->RecordPending() || !state_) return;
    const std::int64_t pending = table_->PendingRow();
    std::int64_t at = pending;
    std::uint64_t endAnchor = 0;
    if (pending < 0 || (TotalExact() && Total() <= pending)) {
        // The last record: of the rows counted, or of the last rows read before the count.
        if (TotalExact())
            at = Total() - 1;
        else if (state_->EndAnchor)
            at = state_->End - 1, endAnchor = state_->EndAnchor;
        else
            return;
        if (at < 0) return table_->PlaceRecord(nullptr, -1, generation_);
    }
    std::uint64_t anchor = 0;
    if (const TTableRow* row = RowAt(at, &anchor); row && anchor == endAnchor)
        table_->PlaceRecord(row, endAnchor ? -1 : at, generation_);
}

void TGridModel::CountArrived(std::uint64_t generation, std::int64_t count) {
    if (!reader_ || generation != generation_) return;
    counted_ = count;
    reader_->SetCount(generation, count);
    if (curAtEnd_ && table_->Eof()) curRow_ = count - 1;
    if (atEnd_) top_ = std::max<std::int64_t>(0, count - full_);
    SyncRows();
    Request();
    Repaint();
    emit WindowShifted();
    PlaceRecord();
}

void TGridModel::CountFailed(std::uint64_t generation) {
    if (!table_ || generation != generation_) return;
    const std::string why = table_->RowCountError();
    if (why.empty() || ToQString(why) == countError_) return;  // cancelled, or told already
    countError_ = ToQString(why);
    emit WindowShifted();
}

// --- Cells ---

const TTableRow* TGridModel::RowAt(std::int64_t i, std::uint64_t* anchor) const {
    return state_ ? state_->Row(i, anchor) : nullptr;
}

const TTableRow* TGridModel::ShownRow(std::int64_t i, std::uint64_t* anchor) const {
    if (insertRow_ < 0 || i < insertRow_) return RowAt(i, anchor);
    return i == insertRow_ ? nullptr : RowAt(i - 1, anchor);
}

// Row i shows the current record: at its place, and (where that place holds a row read)
// that row is the record, not another one at a place only guessed so far. While a record
// is inserted, that is its own row.
bool TGridModel::IsCurrent(std::int64_t i) const {
    if (insertRow_ >= 0) return i == insertRow_;
    if (i != curRow_ || !table_ || !table_->CurrentKey()) return false;
    const TTableRow* row = RowAt(i);
    return !row || SameKey(row->Key, *table_->CurrentKey());
}

bool TGridModel::Loading(int r) const {
    const std::int64_t i = top_ + r;
    return !ShownRow(i) && !IsCurrent(i);
}

bool TGridModel::Failed(int r) const { return state_ && !state_->Error.empty() && Loading(r); }

QString TGridModel::CellText(int r, int column) const {
    if (!table_ || column < 0 || column >= static_cast<int>(types_.size())) return {};
    const std::int64_t i = top_ + r;
    const TTableRow* row = ShownRow(i);
    const bool current = IsCurrent(i);
    if (!current && !row) return {};
    const auto c = static_cast<std::size_t>(column);
    // The current record as the table has it (being edited, or not read by the reader).
    const TField* field = current ? &table_->Fields(column) : nullptr;
    if (const char* marker = Marker(types_[c])) {
        if (field ? field->IsNull() : row->Values[c].IsNull) return {};
        // The current record holds the whole value; a page the size of a binary one.
        std::int64_t bytes = -1;
        if (field)
            bytes = static_cast<std::int64_t>(field->AsString().size());
        else
            bytes = row->Values[c].Bytes;
        return MarkerText(marker, bytes);
    }
    return ToQString(field ? field->AsString() : row->Values[c].Text);
}

bool TGridModel::CellNull(int r, int column) const {
    if (!table_ || column < 0 || column >= static_cast<int>(types_.size())) return false;
    const std::int64_t i = top_ + r;
    if (IsCurrent(i)) return table_->Fields(column).IsNull();
    const TTableRow* row = ShownRow(i);
    return row && row->Values[static_cast<std::size_t>(column)].IsNull;
}

void TGridModel::SetCellValue(int r, int column, const std::string* value) {
    if (MakeCurrent(r)) SetCurrentValue(column, value);
}

void TGridModel::SetCurrentValue(int column, const std::string* value) {
    if (!table_ || !table_->Active() || !editable_ || column < 0 || column >= static_cast<int>(types_.size()))
        return;
    TField& field = table_->Fields(column);
    if (!value ? field.IsNull() : !field.IsNull() && field.AsString() == *value) return;
    const bool wasBrowsing = table_->State() == dsBrowse;
    table_->Edit();
    try {
        if (!value)
            field.Clear();
        else if (value->empty() && IsTextType(field.DataType()))
            field.SetEmptyText();
        else
            field.SetAsString(*value);
    } catch (...) {
        // A record that was not being edited is left as it was.
        if (wasBrowsing) table_->Cancel();
        throw;
    }
}

QString TGridModel::Error() const {
    if (state_ && !state_->Error.empty()) return ToQString(state_->Error);
    return countError_.isEmpty() ? QString() : "The records could not be counted. " + countError_;
}

int TGridModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : shownRows_; }

int TGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(types_.size());
}

QVariant TGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= shownRows_) return {};
    const auto type = types_[static_cast<std::size_t>(index.column())];
    switch (role) {
        case Qt::DisplayRole:
            // A null is seen as such; the empty text shows empty.
            if (CellNull(index.row(), index.column())) return QStringLiteral("NULL");
            return CellText(index.row(), index.column());
        case Qt::EditRole:
            return CellText(index.row(), index.column());
        case Qt::ForegroundRole:
            if (CellNull(index.row(), index.column()))
                return QApplication::palette().color(QPalette::PlaceholderText);
            return {};
        case Qt::ToolTipRole: {
            // The start of a memo, as the page carries it.
            const TTableRow* row = ShownRow(top_ + index.row());
            if (!IsMemoType(type) || !row) return {};
            return ToQString(row->Values[static_cast<std::size_t>(index.column())].Text);
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::AlignVCenter | (Numeric(type) ? Qt::AlignRight : Qt::AlignLeft));
        default:
            return {};
    }
}

QVariant TGridModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!table_ || !table_->Active()) return {};
    if (orientation == Qt::Horizontal) {
        if (section < 0 || section >= static_cast<int>(types_.size())) return {};
        if (role == Qt::DisplayRole) {
            const QString mark = TitleMark(section);
            return mark.isEmpty() ? TitleName(section) : TitleName(section) + " " + mark;
        }
        if (role == Qt::BackgroundRole) return TitleColor(section);
        return {};
    }
    if (role == Qt::TextAlignmentRole) return Qt::AlignCenter;
    if (role == Qt::ToolTipRole) return Failed(section) ? Error() : QVariant();
    if (role != Qt::DisplayRole) return {};
    if (Failed(section))
        return QStringLiteral("!");  // a row that could not be read (the status bar says why)
    if (Loading(section)) return QStringLiteral("\u2026");  // a row still being read: its cells are empty
    if (!IsCurrent(top_ + section)) return {};
    // The record indicator: browsing, editing, inserting.
    switch (table_->State()) {
        case dsEdit:
            return QStringLiteral("I");
        case dsInsert:
            return QStringLiteral("*");
        default:
            return QStringLiteral("\u25B6");
    }
}

void TGridModel::SetTitleColor(int column, const QColor& c) {
    if (column < 0 || column >= static_cast<int>(titleColors_.size())) return;
    titleColors_[static_cast<std::size_t>(column)] = c;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void TGridModel::SetTitleMark(int column, const QString& mark) {
    if (column < 0 || column >= static_cast<int>(titleMarks_.size())) return;
    if (titleMarks_[static_cast<std::size_t>(column)] == mark) return;
    titleMarks_[static_cast<std::size_t>(column)] = mark;
    emit headerDataChanged(Qt::Horizontal, column, column);
}

QString TGridModel::TitleMark(int column) const {
    if (column < 0 || column >= static_cast<int>(titleMarks_.size())) return {};
    return titleMarks_[static_cast<std::size_t>(column)];
}

QString TGridModel::TitleName(int column) const {
    if (!table_ || !table_->Active() || column < 0 || column >= table_->FieldCount()) return {};
    return ToQString(table_->Fields(column).FieldName());
}

QColor TGridModel::TitleColor(int column) const {
    if (column < 0 || column >= static_cast<int>(titleColors_.size())) return {};
    return titleColors_[static_cast<std::size_t>(column)];
}

Qt::ItemFlags TGridModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && editable_ && table_ && !table_->ReadOnly() && !Loading(index.row()) &&
        !Marker(types_[static_cast<std::size_t>(index.column())]))
        f |= Qt::ItemIsEditable;
    return f;
}

bool TGridModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || role != Qt::EditRole || !table_ || !editable_) return false;
    if (!MakeCurrent(index.row())) return false;
    TField& field = table_->Fields(index.column());
    const std::string text = FromQString(value.toString());
    if (text == field.AsString()) return true;
    table_->Edit();
    // An emptied text is the empty text; other fields emptied become null.
    if (text.empty() && IsTextType(field.DataType()))
        field.SetEmptyText();
    else
        field.SetAsString(text);
    return true;
}
