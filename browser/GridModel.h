#pragma once
// The table model behind TDBGcheater: a window over the table's view that holds only the
// rows on screen. Model row r is row Top() + r of the view; one column per field.
//
// Rows come from the grid's page worker (TPageWorker, its own connection and thread):
// the GUI thread never reads a page. A row not read yet shows as loading (empty cells,
// "…" in the indicator column) and fills in when the reader says it has arrived (its
// listener runs on the reader's thread and posts here). The current record's values come from the table
// itself; after a new order or filter (and a delete under a filter, and a move to the last record
// where that could take a scan) the table waits for the reader's row to make it current
// (TTable::PlaceRecord), and until anything of the new view is read its rows show as loading.
// The table's background count gives the exact number of rows; until then Total() is an estimate or
// the rows seen, and rows placed by estimate (see TPageWorker) keep their place on screen when their numbers
// turn exact: Top() moves with them and WindowShifted() says so.
//
// Since the window holds only what is on screen, the item view's own vertical range
// (pixels of int sections) never holds the table: the grid scrolls by setting Top()
// from a scroll bar that counts rows.
#include <QAbstractTableModel>
#include <QColor>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "PageWorker.h"

class TTable;

class TGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TGridModel(QObject* parent = nullptr);
    ~TGridModel() override;

    // The table shown (nullptr: none), opened, closed or replaced: the columns are made
    // anew with default title colours, a reader starts on the table's view and so does
    // the table's background count.
    void SetTable(TTable* table);
    TTable* Table() const { return table_; }
    // The table's notifications.
    void RowsChanged();  // a new view (order, filter, edits): its rows are read anew
    void RecordMoved();
    void StateChanged();

    void SetEditable(bool on) { editable_ = on; }
    void SetTitleColor(int column, const QColor& c);
    // A mark shown after a title (the sort's arrow and place), "" for none.
    void SetTitleMark(int column, const QString& mark);
    QString TitleMark(int column) const;
    // The field's name, as the title shows it without its mark.
    QString TitleName(int column) const;
    // Whether the reader is sorting an order no index serves.
    bool Sorting() const { return state_ && state_->Sorting; }
    // Why that order is not kept sorted here ("" where it is, or needs no sort).
    QString Unsorted() const { return state_ ? QString::fromStdString(state_->Unsorted) : QString(); }
    QColor TitleColor(int column) const;

    // --- The window ---
    // Shows rows [top, top + rows): rows fit on screen, the first full of them wholly.
    void SetWindow(std::int64_t top, int rows, int full);
    // Shows the last rows, also before the rows are counted.
    void ShowEnd(int rows, int full);
    std::int64_t Top() const { return top_; }
    bool AtEnd() const { return atEnd_; }
    // Rows known so far: the exact count once known, else an estimate or the rows read.
    std::int64_t Total() const;
    bool TotalExact() const;

    // --- The current record ---
    // Its row: where a record being inserted shows, else the current record's row; -1
    // when not known.
    std::int64_t CurrentRow() const { return insertRow_ >= 0 ? insertRow_ : curRow_; }
    // Whether a new record is being inserted (it shows in a row of its own, CurrentRow()).
    bool Inserting() const { return insertRow_ >= 0; }
    bool CurrentExact() const { return curExact_; }
    // Whether the current record is the last one and its number not known yet.
    bool CurrentAtEnd() const { return curAtEnd_; }
    // Makes the record at window row r current; false while it is not read yet. The
    // current record (or the one being inserted) stays as it is, in its editing state;
    // another one is made current by the table's move, which posts a record being edited
    // first (EDatabaseError, and no move, when the database refuses it).
    bool MakeCurrent(int r);
    // Makes row i current as soon as it is read (now when it is).
    void MakeCurrentWhenRead(std::int64_t i);

    // What window row r shows in data column c: markers for memo and binary values
    // ("(Blob 1.7 KB)", with the size where known), the empty text for a null (which
    // the view shows as a greyed NULL).
    QString CellText(int r, int column) const;
    bool CellNull(int r, int column) const;
    // Puts a value into the record's buffer as setData does: value's bytes (the empty
    // text where it is empty), or null for nullptr. A value the field refuses raises
    // EDatabaseError and changes nothing.
    void SetCellValue(int r, int column, const std::string* value);
    // The same for the current record (on screen or not).
    void SetCurrentValue(int column, const std::string* value);
    bool Loading(int r) const;
    // A row not read because the last read failed (shown as failed, not as loading).
    bool Failed(int r) const;
    // Why the last read of rows or the count failed, in the user's words; empty when
    // nothing failed since (a failed read is tried again when its rows are asked for again).
    QString Error() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // Puts the value into the record's buffer (the record becomes current and goes into
    // editing); nothing is stored until the table posts it. A value the field cannot take
    // raises EDatabaseError naming the field and what it takes (the application's error
    // box shows it), and the buffer keeps what it had. An unchanged value changes nothing.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    // Top() or Total() changed without the grid asking (count arrived, rows numbered).
    void WindowShifted();
    // The current record moved, or its row became known: the grid shows it.
    void CurrentMoved();

private:
    struct TPoster;
    void NewView();
    void ReaderChanged();
    void CountArrived(std::uint64_t generation, std::int64_t count);
    void CountFailed(std::uint64_t generation);
    bool ShownElsewhere() const;
    void LocateCurrent();
    // The rows changed elsewhere (they end where the count does not say): the table drops
    // its rows and count and a new view is read, once this turn of the event loop is done.
    void RecountLater();
    void PlaceRecord();
    // The table waits for a record of a view of which nothing is read yet.
    bool FirstUnread() const;
    void Request();
    void SyncRows();  // rowCount() follows the window and the total
    void Repaint();
    void RepaintRow(std::int64_t i);  // view row i, when on screen
    const TTableRow* RowAt(std::int64_t i, std::uint64_t* anchor = nullptr) const;
    // Row i as shown: the rows after a record being inserted show one row further down.
    // nullptr for the inserted row and for rows not read yet.
    const TTableRow* ShownRow(std::int64_t i, std::uint64_t* anchor = nullptr) const;
    bool IsCurrent(std::int64_t i) const;

    std::shared_ptr<TPoster> poster_;  // how workers reach this model (safely after it is gone)
    TTable* table_ = nullptr;
    std::unique_ptr<TPageWorker> reader_;
    std::shared_ptr<const TPageWorker::TState> state_;  // of generation_ only
    std::uint64_t generation_ = 0;
    std::size_t shiftsSeen_ = 0;
    std::int64_t counted_ = -1;  // the table's count of generation_
    QString countError_;         // why that count failed
    std::int64_t estimate_ = 0;  // the rows the table expected when the view began
    std::atomic<bool> readerPosted_{false};

    std::int64_t top_ = 0;
    int rows_ = 0;       // rows that fit
    int full_ = 0;       // of them wholly
    int shownRows_ = 0;  // rowCount()
    int direction_ = 0;
    bool atEnd_ = false;
    std::uint64_t topAnchor_ = 0;  // the anchor of the rows at the top (see TPageWorker)
    // What the view was last told it shows (see Repaint).
    std::vector<const TTableRow*> shown_;
    std::int64_t shownTop_ = -1;
    std::int64_t shownCurrent_ = -1;

    std::int64_t curRow_ = -1;
    // The row a record being inserted shows in (the current record's place when it began,
    // which moves one row down meanwhile); -1 when none is.
    std::int64_t insertRow_ = -1;
    bool curExact_ = true;
    bool curAtEnd_ = false;
    bool locating_ = false;  // the reader looks for the current record
    std::uint64_t curAnchor_ = 0;
    std::int64_t pendingCurrent_ = -1;

    std::vector<TFieldType> types_;
    std::vector<QColor> titleColors_;
    std::vector<QString> titleMarks_;
    bool editable_ = false;
};
