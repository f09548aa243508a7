#pragma once
// The filter bar: the row of operator buttons with their Filters menu entries, and one
// drop-down box under each grid column whose values can be filtered, kept aligned with
// the columns. It remembers each box's committed values per table and field in the
// settings file, and tells the window every new filter (NewFilter); the window applies
// it to the table.
#include <QObject>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "FilterBox.h"
#include "FilterCompiler.h"

class QAction;
class QFrame;
class QMenu;
class QPoint;
class QRadioButton;
class TDBGcheater;

// One entry of the filter bar per grid column: the column's field name and its box, or
// an empty name and no box. The box compares by its own operator: the value of its
// list entry InForce (none at 0, "<all>"), or no value for a null test. A box switched
// off keeps its value and operator and adds no condition.
struct TFilterBoxEntry {
    std::string FieldName;
    TFilterBox* Box = nullptr;
    bool On = true;
    TFilterOperator Op = TFilterOperator::GE;
    int InForce = 0;
};

class TFilterBar : public QObject {
    Q_OBJECT

public:
    // Puts the six operator buttons on operatorPanel, "GE" chosen; the boxes go on
    // boxPanel once a table's columns are known (Build).
    TFilterBar(QFrame* operatorPanel, QFrame* boxPanel, QObject* parent);

    // Adds the operator entries to menu, one ticked with its button.
    void AddOperatorItems(QMenu* menu);
    // The first operator button, where the focus goes on from the grid.
    QRadioButton* FirstButton() const;

    // Asked before a box's value is committed or another operator is chosen: true (the
    // window is busy, and has said so) refuses it.
    std::function<bool()> RefusedWhileBusy;
    // Called before another operator takes effect, to store the record being edited; an
    // exception refuses the operator, and the one in force is shown again.
    std::function<void()> PostBeforeLeaving;

    // Stores the boxes' histories, then builds a box for each filterable column of grid
    // with the values stored for tableName, all showing "<all>".
    void Build(const TDBGcheater& grid, const std::string& tableName);
    // Stores every box's history and frees the boxes; raises, keeping them, when the
    // settings file takes no write.
    void SaveHistoryAndFree();
    int BoxCount() const { return boxCount_; }
    // Every box back to "<all>", on, and comparing by the operator row's operator (Reset
    // keeps their lists, Clear empties them), then NewFilter with no condition.
    void Reset();
    void Clear();
    // Places the boxes under the columns as the grid's header draws them now, the panel
    // as tall as the style's boxes need.
    void PlaceBoxes(const TDBGcheater& grid);

    // Whether the field (named as the table spells it, or in another letter case) has a
    // box.
    bool HasBox(const std::string& field) const;
    // The field's box compares by op with value (none for a null test), is switched on,
    // and the filter applies, as if the user had chosen the operator in the box's menu and
    // committed the value; an empty value leaves the box "<all>". A value the filter
    // refuses raises and leaves the box as it was. EDatabaseError when the field has no
    // box; nothing while the window is busy.
    void SetCondition(const std::string& field, TFilterOperator op, const std::string& value);

signals:
    // A new filter: a condition for each box that holds a value or tests for null,
    // compared by the box's operator; none for no filter. A handler that raises refuses
    // it: the box that changed shows the value in force again.
    void NewFilter(const TFilterConditions& conditions);

private:
    // What a box showed before a change, to put it back when the filter is refused.
    struct TBoxState {
        int InForce;
        TFilterOperator Op;
        bool On;
        bool Added = false;  // the new value went in at entry 1
        // Otherwise the entry chosen for it (0: none) and the operator it held.
        int Reused = 0;
        std::optional<TFilterOperator> ReusedOp;
    };

    bool Refused() const { return RefusedWhileBusy && RefusedWhileBusy(); }
    // true when RefusedWhileBusy refuses; otherwise stores the record being edited.
    bool RefusedOperatorChange();
    // The operator of the row's button in force.
    TFilterOperator RowOperator() const;
    TFilterBoxEntry* EntryOf(const QObject* box);
    void LoadFilterHistory(const std::string& tableName);
    // Builds the conditions from the boxes and tells them.
    void FilterChanged();
    // Makes the box compare by op with value ("" for none, "<all>"), choosing the list's
    // entry for them or adding one after "<all>", and switches it on or off; returns what
    // it showed before.
    TBoxState Place(TFilterBoxEntry& entry, const QString& value, TFilterOperator op, bool on);
    void Restore(TFilterBoxEntry& entry, const TBoxState& before);
    // Shows entry index (none: a null test) compared by op, on or off.
    void Show(TFilterBoxEntry& entry, int index, TFilterOperator op, bool on);
    // Place, then the filter anew where it changed; refused, the box is restored.
    void ChangeBox(TFilterBoxEntry& entry, const QString& value, TFilterOperator op, bool on);
    // Another operator was chosen in the row or the Filters menu: every box compares by
    // it, and the filter applies anew where a box's condition changed.
    void FilterOperatorChosen(std::size_t chosen);
    // Ticks the button and menu entry of the row's operator, silently.
    void ShowRowOperator();
    // The box's own menu: its operators, switching its condition off and on, then the
    // line's editing commands.
    void ShowBoxMenu(std::size_t entry, const QPoint& at);
    // The operator chosen in a box's menu compares the text the box shows.
    void BoxOperatorChosen(std::size_t entry, TFilterOperator op);
    // An entry of the box's list was picked: its value ("" for "<all>") with the operator
    // it was stored with, or the box's where it has none.
    void EntryPicked(TFilterBoxEntry& entry, const QString& value, std::optional<TFilterOperator> op);
    // Commits the box's text on Enter, Tab, Up and Down, and on leaving the box; an
    // emptied box has no condition, unless it tests for null.
    void FilterKeyUp(QObject* sender, int key);
    void FilterExit(QObject* sender, const QString& text);
    void CommitText(TFilterBoxEntry* entry, const QString& text);
    void Do_SetFilterOp(QObject* sender);

    QFrame* boxPanel_;
    int designedBoxPanelHeight_;  // grown where the style's boxes need more
    std::array<QRadioButton*, 6> buttons_{};
    std::array<QAction*, 6> items_{};
    std::size_t rowOperator_;  // the button in force
    // One entry per grid column; absent until the first table is opened.
    std::optional<std::vector<TFilterBoxEntry>> FilterBoxes;
    std::string tableName_;  // whose histories the boxes hold
    int boxCount_ = 0;
};
