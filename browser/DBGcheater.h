#pragma once
// The data grid of the main window: a table view over the window's data source.
//
// It shows tables of any size without reading them whole and without waiting for the
// database: the model (TGridModel) holds only the rows on screen, read by the grid's page
// reader off the GUI thread, and the vertical scroll bar counts rows, so that tables of
// well over 100,000,000 rows scroll to their last row. The table's current record is the
// row with the indicator: clicks and keys move it through the table (by key, one read of
// its identity), and the table's own moves move the indicator and the window.
//
// Grid column 0 is the record indicator (the view's vertical header, so that it stays
// put while the columns scroll sideways); data column i, one per field of the table in
// field order, is grid column i + 1. Widths follow the classic grid's arithmetic: a
// column's width excludes the line after it, GridLineWidth() pixels wide, so that data
// column i starts at ColWidths(0) + GridLineWidth() + the widths and lines of the data
// columns shown before it (from ContentLeft(), the grid's frame).
#include <QColor>
#include <QTableView>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

class TDataSource;
class TField;
class TGridModel;
class QScrollBar;

class TDBGcheater : public QTableView {
    Q_OBJECT
public:
    explicit TDBGcheater(QWidget* parent = nullptr);
    ~TDBGcheater() override;

    // Binds the grid to a data source (nullptr unbinds). The grid follows the table's
    // notifications: opened or closed (columns rebuilt with default widths and title
    // colours), rows re-read, the current record moved, the state changed.
    void SetDataSource(TDataSource* ds);
    TDataSource* DataSource() const { return source_; }

    // The data columns.
    int ColumnCount() const;
    TField* ColumnField(int i) const;
    QString TitleCaption(int i) const;
    void SetTitleColor(int i, const QColor& c);
    // The sort's mark after title i ("" for none): an arrow, and its place among several.
    void SetTitleMark(int i, const QString& mark);
    QString TitleMark(int i) const;
    // The keys held down at the last title click (Shift adds a sort column).
    Qt::KeyboardModifiers TitleClickModifiers() const { return titleModifiers_; }
    QColor TitleColor(int i) const;  // default: the palette's button face

    // Widths and scrolling in pixels, counted in grid columns (0: the indicator).
    int ColCount() const;
    int ColWidths(int c) const;
    void SetColWidths(int c, int w);  // emits OnColWidthsChanged when the width changes
    int LeftCol() const;              // the grid column shown first after column 0 (>= 1)
    // Hides or shows a data column; a hidden one keeps its width (ColWidths) for when it
    // shows again.
    void SetColumnHidden(int dataColumn, bool hidden);
    bool ColumnHidden(int dataColumn) const;
    // Tells OnColWidthsChanged that the columns moved.
    void NotifyWidths();
    // Copies the selected cells (the current one where none is), tab-separated (Ctrl+C).
    void CopySelection();
    // Fits these data columns to their titles and the values of the first rows on
    // screen, at least minWidth and at most MaxFitWidth pixels wide, once those rows have
    // arrived (then ColumnsFitted). A double click on a title's border fits its column
    // the same way.
    void FitColumnsWhenRead(std::vector<int> dataColumns, int minWidth);
    static constexpr int MaxFitWidth = 300;
    int GridLineWidth() const;
    int ContentLeft() const;  // x of column 0 inside the grid (its frame)

    // In-place editing only while this is on. A record is edited as a whole: the first
    // key typed into a cell, F2 or a double click puts the current record into editing,
    // and what the cells take stays in the table's record buffer until the table posts it
    // (a move to another record, the navigator's Post). Tab and Shift+Tab move between the
    // record's cells, and past its last (first) cell to the next (previous) record. Esc
    // restores the cell being typed in, and a second Esc cancels the record's changes.
    void SetEditable(bool on);
    bool Editable() const { return editable_; }
    // Hands the text of a cell being typed in to the record buffer and closes its editor;
    // a value the field refuses raises EDatabaseError and the editor stays, with its text.
    void CommitEdit();
    // Closes a cell's editor without taking its text.
    void RevertEdit();
    // Takes the text being typed in a cell (CommitEdit) and stores the record being edited
    // as a move to another record does; an untouched one is dropped. A record the database
    // refuses raises its message and stays in editing.
    void PostRecord();

    // The current record's value in a data column: whether it is null, and (where
    // editing is on) a new value for it in the record buffer, nullptr for null (see
    // TGridModel::SetCurrentValue). Ctrl+0 sets the current cell to null.
    bool CurrentNull(int dataColumn) const;
    void SetCurrentValue(int dataColumn, const std::string* value);

    // Makes row i of the view current (the last where there are fewer), shown in the
    // middle of the window once read, at any place of a table of any size.
    void GoToRow(std::int64_t i);

    // What the status bar shows.
    struct TRecordInfo {
        std::int64_t RecNo = 0;   // 1-based current record, 0 for none
        bool RecNoExact = true;   // false while the position is only approximate
        std::int64_t Count = 0;   // rows known so far
        bool CountExact = false;  // false: an estimate or the rows seen so far
        bool Counting = false;    // a background count is running
        QString Error;            // why reading rows or counting them failed, when it did
        bool Sorting = false;     // the reader sorts an order no index serves
        QString Unsorted;         // why it cannot keep such an order sorted, when it cannot
    };
    TRecordInfo RecordInfo() const;

    // Rows scroll by the window; the view itself scrolls only sideways.
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;

signals:
    void OnColWidthsChanged(TDBGcheater* grid);
    void CellClicked(int dataColumn);
    // Enter, or a double click on a cell that does not start editing: the user asks to
    // see the whole value of the current record's cell.
    void ValueRequested(int dataColumn);
    void TitleClicked(int dataColumn);
    // A right click (or the menu key) on a cell, whose record it has made current, or on
    // a title: where the menu goes, in screen coordinates.
    void CellMenuRequested(int dataColumn, const QPoint& at);
    void TitleMenuRequested(int dataColumn, const QPoint& at);
    void RecordInfoChanged();
    void ColumnsFitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;

private:
    void Rebuild();
    void OnTableEvent(int event);
    void ShowCurrentRecord();
    void MoveWindow(std::int64_t top);
    void SyncRowBar();
    void SyncCurrentIndex();
    void FitPendingColumns();
    int sizeHintForColumn(int column) const override;
    int RowHeight() const;
    int FullRows() const;    // rows that fit wholly
    int WindowRows() const;  // rows that show, the last perhaps in part

    std::unique_ptr<TGridModel> model_;
    QScrollBar* rowBar_;  // counts rows; owned by the scroll area
    bool syncing_ = false;
    // The window shows the current record as it moves, until the user scrolls elsewhere.
    bool followCurrent_ = true;
    std::uint64_t notifications_ = 0;
    TDataSource* source_ = nullptr;
    int subscription_ = 0;
    bool editable_ = false;
    std::vector<int> pendingFit_;
    Qt::KeyboardModifiers titleModifiers_;
    std::map<int, int> hiddenWidths_;  // of the hidden data columns
    int minFitWidth_ = 0;
    // The cell a press went to (its view row and data column), for the click on release.
    struct TPressed {
        std::int64_t Row = -1;
        int Column = -1;
        Qt::MouseButton Button = Qt::NoButton;
    } pressed_;
};
