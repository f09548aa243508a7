#pragma once
// One box of the filter bar: an editable text over a list of the values committed in it,
// each with the operator it was compared by, and the box's own operator shown in front
// of its text ("≥ 500", "contains garc"). Its list is read from and stored in the
// settings file, per table and field. What a commit means is the bar's.
#include <QComboBox>
#include <functional>
#include <optional>
#include <string>

#include "FilterCompiler.h"

class QLabel;

// Entry 0 of every filter box: no condition for its column.
inline constexpr char AllEntry[] = "<all>";

// The operator as a box shows it in front of its value: "<", "≤", "=", "≠", "≥", ">",
// "contains", "starts with", "is empty", "is not empty".
QString OperatorSign(TFilterOperator op);
// The same where a box is too narrow for the words: "has", "starts", "= ∅", "≠ ∅".
QString ShortOperatorSign(TFilterOperator op);

class TFilterBox : public QComboBox {
public:
    explicit TFilterBox(QWidget* parent);

    // Told of each key released in the box and of its losing the focus to another
    // widget of the window.
    std::function<void(int key)> OnKeyUp;
    std::function<void()> OnExit;

    // The operator entry k of the list was last compared by; none for a value stored
    // without one (the box's own operator then compares it).
    std::optional<TFilterOperator> EntryOperator(int k) const;
    void SetEntryOperator(int k, std::optional<TFilterOperator> op);
    // The entry from 1 on that holds value with op, or one that holds value and no
    // operator; -1 when there is none.
    int FindEntry(const QString& value, TFilterOperator op) const;

    // Shows op in front of the text, or nothing.
    void ShowOperator(std::optional<TFilterOperator> op);
    // The operator shown in front of the text ("" for none), in words or, where the box
    // is too narrow for them, in its short sign.
    QString OperatorShown() const;

    // Adds the values stored in the settings file's section after the entries the box
    // holds, each with its operator where one was stored.
    void ReadHistory(const std::string& section);
    // Stores the ten most recent values after "<all>" with their operators; writes
    // nothing when the file holds them already. Raises when the file takes no write.
    void WriteHistory(const std::string& section) const;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void PlaceOperatorLabel();

    QLabel* operatorLabel_;
    std::optional<TFilterOperator> shown_;
};
