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

#include "FilterCompiler.h"

class QAction;
class QComboBox;
class QFrame;
class QMenu;
class QPoint;
class QRadioButton;
class TDBGcheater;

// Entry 0 of every filter box: no condition for its column.
inline constexpr char AllEntry[] = "<all>";

// One entry of the filter bar per grid column: the column's field name and its box, or
// an empty name and no box. A box switched off keeps its value and adds no condition.
struct TFilterBoxEntry {
    std::string FieldName;
    QComboBox* Box = nullptr;
    bool On = true;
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
    // Every box back to "<all>" and on (Reset keeps their lists, Clear empties them),
    // then NewFilter with no condition.
    void Reset();
    void Clear();
    // Puts value into the box of that grid column, chooses op (one of the six operators)
    // and applies the bar, as a value typed there and committed would be.
    void ApplyValue(int column, const std::string& value, ::TFilterOperator op);
    // Places the boxes under the columns as the grid's header draws them now, the panel
    // as tall as the style's boxes need.
    void PlaceBoxes(const TDBGcheater& grid);

signals:
    // A new filter: a condition for each box that holds a value, compared by the operator
    // chosen; none for no filter. A handler that raises refuses it: the box that changed
    // shows the value in force again.
    void NewFilter(const TFilterConditions& conditions);

private:
    // An operator's radio button and Filters menu entry, and the comparison it makes.
    struct TFilterOperator {
        QRadioButton* Button;
        QAction* Item;
        ::TFilterOperator Op;
    };
    std::array<TFilterOperator, 6> FilterOperators() const;
    bool Refused() const { return RefusedWhileBusy && RefusedWhileBusy(); }
    // true when RefusedWhileBusy refuses; otherwise stores the record being edited.
    bool RefusedOperatorChange();
    void LoadFilterHistory(const std::string& tableName);
    void ReadBoxHistory(const std::string& section, QComboBox* box);
    void WriteBoxHistory(const std::string& section, QComboBox* box);
    // Builds the expression from the boxes and the operator row and tells it.
    void FilterChanged(QObject* sender);
    // Another operator was chosen: its menu entry is checked and the boxes that hold a
    // value are applied with it.
    void FilterOperatorChosen(QRadioButton* button);
    // Checks the radio button of the operator whose menu entry is ticked, silently.
    void ShowOperatorInForce();
    // The box's own menu: the line's editing commands, then switching its condition off
    // and on.
    void ShowBoxMenu(std::size_t entry, const QPoint& at);
    // Switches the condition of a box off or on, keeping its value, and applies the bar.
    void SetBoxOn(std::size_t entry, bool on);
    // Commits the box's text on Enter, Tab, Up and Down, and on leaving the box; an
    // emptied box has no condition.
    void FilterKeyUp(QObject* sender, int key);
    void FilterExit(QObject* sender);
    void Do_SetFilterOp(QObject* sender);

    QFrame* boxPanel_;
    int designedBoxPanelHeight_;  // grown where the style's boxes need more
    std::array<QRadioButton*, 6> buttons_{};
    std::array<QAction*, 6> items_{};
    // One entry per grid column; absent until the first table is opened.
    std::optional<std::vector<TFilterBoxEntry>> FilterBoxes;
    std::string tableName_;  // whose histories the boxes hold
    int boxCount_ = 0;
};
