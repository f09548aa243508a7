// The filter bar: one drop-down box under each grid column whose values can be
// filtered, kept aligned with the columns; the values committed in each box, remembered
// per table and field in the settings file; the filter built from the boxes and the
// operator row; and the Reset and Clear commands.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QToolButton>
#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

#include "AppSettings.h"
#include "DBGcheater.h"
#include "IniFile.h"
#include "QtText.h"
#include "StrUtils.h"
#include "TdlgMain.h"

namespace {

// A box's history lives in the section "<table>.<field>": "Count" values, each under
// "H" and its position, the most recent first.
constexpr char HistorySectionSeparator[] = ".";
constexpr char HistoryCountKey[] = "Count";
constexpr char HistoryValueKeyPrefix[] = "H";
constexpr int MaxHistory = 10;


// Types whose values the filter compiler can compare with a typed literal; the field's
// name goes into the expression as it stands, so it must hold no blank.
bool IsFilterable(const TField& field) {
    switch (field.DataType()) {
        case ftString:
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftBoolean:
        case ftFloat:
        case ftCurrency:
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftAutoInc:
            return field.FieldName().find(' ') == std::string::npos;
        default:
            return false;
    }
}

// A typed value without the blanks and control characters around it. Bytes from 128 on
// are parts of UTF-8 letters and stay, so that "Café " keeps its "é".
std::string TrimBlanksAndControls(std::string_view text) {
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32 || c == 127; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

// The highest n of the keys "H<n>" in a section: no history position above it can hold
// a value, however large a hand-edited "Count" is.
int HighestHistoryKey(const std::vector<std::string>& keys) {
    int highest = 0;
    for (const std::string& key : keys) {
        if (key.size() < 2 || UpperText(key.substr(0, 1)) != HistoryValueKeyPrefix) continue;
        int n = 0;
        const auto [end, error] = std::from_chars(key.data() + 1, key.data() + key.size(), n);
        if (error == std::errc() && end == key.data() + key.size()) highest = std::max(highest, n);
    }
    return highest;
}

// The values stored in a section, the most recent first: "Count" of them (defaultCount
// when it is missing), skipping positions without a value.
std::vector<std::string> StoredHistory(const TIniFile& settings, const std::string& section,
                                       int defaultCount) {
    const int count = std::min(settings.ReadInteger(section, HistoryCountKey, defaultCount),
                               HighestHistoryKey(settings.ReadSection(section)));
    std::vector<std::string> values;
    for (int k = 1; k <= count; ++k) {
        std::string value = settings.ReadString(section, HistoryValueKeyPrefix + IntText(k), "");
        if (!value.empty()) values.push_back(std::move(value));
    }
    return values;
}

// Keys that commit a box's text.
bool IsCommitKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab ||
           key == Qt::Key_Up || key == Qt::Key_Down;
}

// A filter box: an editable text over a list that only the bar fills. It reports its
// key releases and its losing the focus to the bar.
class TFilterBox : public QComboBox {
public:
    explicit TFilterBox(QWidget* parent) : QComboBox(parent) {
        setEditable(true);
        // Enter and leaving neither add the text to the list nor pick an entry that
        // matches it, as Qt's own handling of the text would: committing is the bar's.
        disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
        disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
        // No completion from the list, which would turn a typed "10" into "100".
        setCompleter(nullptr);
    }
    std::function<void(int key)> OnKeyUp;
    std::function<void()> OnExit;

protected:
    // Typing replaces the shown value, "<all>" above all, however the box was entered;
    // after the click that entered it, which would place the cursor.
    void focusInEvent(QFocusEvent* event) override {
        QComboBox::focusInEvent(event);
        if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
            QMetaObject::invokeMethod(lineEdit(), &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    void keyReleaseEvent(QKeyEvent* event) override {
        QComboBox::keyReleaseEvent(event);
        if (!event->isAutoRepeat() && OnKeyUp) OnKeyUp(event->key());
    }
    void focusOutEvent(QFocusEvent* event) override {
        QComboBox::focusOutEvent(event);
        // The list dropping down, a menu or another window taking the keys is no leaving.
        const Qt::FocusReason reason = event->reason();
        if (reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason ||
            reason == Qt::ActiveWindowFocusReason)
            return;
        if (OnExit) OnExit();
    }
};

// The grid follows the table once, after all steps, also when one fails.
class TControlsHold {
public:
    explicit TControlsHold(TTable& table) : table_(table) { table_.DisableControls(); }
    ~TControlsHold() { table_.EnableControls(); }
    TControlsHold(const TControlsHold&) = delete;
    TControlsHold& operator=(const TControlsHold&) = delete;

private:
    TTable& table_;
};

// Shows the wait cursor while a filter is applied or removed.
class TWaitCursor {
public:
    TWaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TWaitCursor() { QApplication::restoreOverrideCursor(); }
    TWaitCursor(const TWaitCursor&) = delete;
    TWaitCursor& operator=(const TWaitCursor&) = delete;
};

}  // namespace

void TdlgMain::BuildFilterBar() {
    SaveFilterHistoryAndFree();
    const int columns = DataGrid->ColumnCount();
    FilterBoxes.emplace(static_cast<std::size_t>(columns));
    FilterCount = 0;
    for (int i = 0; i < columns; ++i) {
        const TField* field = DataGrid->ColumnField(i);
        if (!field || !IsFilterable(*field)) continue;
        auto* box = new TFilterBox(pnlFilters);
        box->setAccessibleName(ToQString(field->FieldName()));
        box->OnKeyUp = [this, box](int key) { FilterKeyUp(box, key); };
        // Leaving commits once the focus has settled on its new widget; an error box
        // inside the focus change would leave it half done.
        box->OnExit = [this, box] {
            QMetaObject::invokeMethod(
                box, [this, box] { FilterExit(box); }, Qt::QueuedConnection);
        };
        // After the list has closed, for the same reason.
        connect(
            box, &QComboBox::activated, box, [this, box] { FilterChanged(box); }, Qt::QueuedConnection);
        (*FilterBoxes)[static_cast<std::size_t>(i)] = {field->FieldName(), box};
        ++FilterCount;
    }
    HistoryPending = true;
    LoadFilterHistory();
    IfGridColWidthChanged(DataGrid);
    btnFReset->setEnabled(FilterCount > 0);
    btnFClear->setEnabled(btnFReset->isEnabled());
}

void TdlgMain::SaveFilterHistoryAndFree() {
    if (!FilterBoxes) return;
    const std::string prefix = tblData.TableName() + HistorySectionSeparator;
    // All stored before any box goes: a settings file that cannot be written leaves the
    // whole bar in place, as usable as before.
    for (const TFilterBoxEntry& entry : *FilterBoxes) WriteBoxHistory(prefix + entry.FieldName, entry.Box);
    for (TFilterBoxEntry& entry : *FilterBoxes) delete std::exchange(entry.Box, nullptr);
    FilterBoxes.reset();
}

void TdlgMain::LoadFilterHistory() {
    if (!FilterBoxes || !HistoryPending) return;
    HistoryPending = false;
    const std::string prefix = tblData.TableName() + HistorySectionSeparator;
    for (const TFilterBoxEntry& entry : *FilterBoxes) {
        if (!entry.Box) continue;
        entry.Box->addItem(AllEntry);
        ReadBoxHistory(prefix + entry.FieldName, entry.Box);
        entry.Box->setCurrentIndex(0);
    }
}

void TdlgMain::ReadBoxHistory(const std::string& section, QComboBox* box) {
    for (const std::string& value : StoredHistory(TIniFile(IniFileName), section, box->count()))
        box->addItem(ToQString(value));
}

void TdlgMain::WriteBoxHistory(const std::string& section, QComboBox* box) {
    if (!box) return;
    // The most recent values after "<all>". A value of several lines (pasted) cannot be a
    // line of the settings file: it is left out rather than failing every later save.
    std::vector<std::string> values;
    for (int k = 1; k < box->count() && static_cast<int>(values.size()) < MaxHistory; ++k) {
        std::string value = FromQString(box->itemText(k));
        if (value.find_first_of("\r\n") == std::string::npos) values.push_back(std::move(value));
    }
    // Written only where the file would read back otherwise: leaving a table whose lists
    // nobody changed writes nothing.
    TIniFile settings(IniFileName);
    if (values == StoredHistory(settings, section, 1)) return;
    std::vector<TIniFile::TKeyChange> keys{{HistoryCountKey, IntText(static_cast<int>(values.size()))}};
    for (std::size_t k = 0; k < values.size(); ++k)
        keys.emplace_back(HistoryValueKeyPrefix + IntText(static_cast<int>(k + 1)), std::move(values[k]));
    settings.UpdateKeys(section, keys);  // one write of the file for the whole section
}

std::array<TdlgMain::TFilterOperator, 6> TdlgMain::FilterOperators() const {
    return {{{btnLT, mniLT, " < "},
             {btnLE, mniLE, " <= "},
             {btnEQ, mniEQ, " = "},
             {btnNE, mniNE, " <> "},
             {btnGE, mniGE, " >= "},
             {btnGT, mniGT, " > "}}};
}

void TdlgMain::FilterChanged(QObject*) {
    TTable* data = dsData.DataSet();
    if (!data || RefusedWhileBusy()) return;
    const auto operators = FilterOperators();
    const auto chosen = std::find_if(operators.begin(), operators.end(),
                                     [](const TFilterOperator& op) { return op.Button->isChecked(); });
    if (chosen == operators.end()) return;

    // One condition per box with a value, compared by the chosen operator.
    const ::TFilterOperator op = *FilterOperatorOf(TrimSpace(chosen->Comparison));
    TFilterConditions conditions;
    if (FilterBoxes) {
        for (const TFilterBoxEntry& entry : *FilterBoxes) {
            if (!entry.Box || entry.Box->currentIndex() <= 0) continue;
            conditions.push_back(
                {entry.FieldName, op, FromQString(entry.Box->itemText(entry.Box->currentIndex()))});
        }
    }
    ApplyFilter(*data, std::move(conditions));
}

void TdlgMain::ApplyFilter(TTable& data, TFilterConditions conditions) {
    // Nothing to switch: the grid keeps the rows it has.
    if (conditions.empty() && !data.Filtered()) return;
    const TWaitCursor wait;
    const TControlsHold hold(data);
    // The new conditions take the place of those in force in one step; ones the table
    // refuses leave those in force.
    data.SetFilterConditions(std::move(conditions));
    lblFiltered->setToolTip(data.Filtered() ? ToQString(data.Filter()) : QString());
}

void TdlgMain::FilterOperatorChosen(QRadioButton* button) {
    // The record being edited is stored first; refused, the operator in force (the one
    // its menu entry ticks) is shown again.
    try {
        if (RefusedWhileBusy()) return ShowOperatorInForce();
        PostBeforeLeaving();
    } catch (...) {
        ShowOperatorInForce();
        throw;
    }
    for (const TFilterOperator& op : FilterOperators()) {
        if (op.Button == button) op.Item->setChecked(true);
    }
    // The boxes' values are compared anew by the operator now shown.
    if (!FilterBoxes) return;
    for (const TFilterBoxEntry& entry : *FilterBoxes) {
        if (entry.Box && entry.Box->currentIndex() > 0) return FilterChanged(button);
    }
}

void TdlgMain::ShowOperatorInForce() {
    for (const TFilterOperator& op : FilterOperators()) {
        if (!op.Item->isChecked()) continue;
        const QSignalBlocker quiet(op.Button);
        op.Button->setChecked(true);
    }
}

void TdlgMain::FilterKeyUp(QObject* sender, int key) {
    auto* box = qobject_cast<QComboBox*>(sender);
    // While the window is busy the text stays in the box, to be committed later.
    if (!box || !IsCommitKey(key) || RefusedWhileBusy()) return;
    const QString value = ToQString(TrimBlanksAndControls(FromQString(box->currentText())));
    if (value.isEmpty()) return;
    // A value the list holds already ("<all>" among them) is chosen where it stands; a new
    // one goes in right after "<all>".
    const int inForce = box->currentIndex();
    int at = box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at >= 0 && at == inForce) return;
    const bool added = at < 0;
    if (added) box->insertItem(at = 1, value);
    box->setCurrentIndex(at);
    try {
        FilterChanged(box);
    } catch (...) {
        // A value the filter refuses does not enter the list, and the box shows the value
        // of the filter still in force.
        if (added) box->removeItem(1);
        box->setCurrentIndex(inForce < 0 ? 0 : inForce);
        throw;
    }
}

void TdlgMain::FilterExit(QObject* sender) {
    if (!qobject_cast<QComboBox*>(sender)) return;
    FilterKeyUp(sender, Qt::Key_Return);
}

void TdlgMain::FiltersReset(QObject*) {
    TTable* data = dsData.DataSet();
    if (!data) return;
    if (FilterBoxes) {
        for (const TFilterBoxEntry& entry : *FilterBoxes) {
            if (entry.Box) entry.Box->setCurrentIndex(0);
        }
    }
    ApplyFilter(*data, {});
}

void TdlgMain::FiltersClear(QObject*) {
    TTable* data = dsData.DataSet();
    if (!data) return;
    if (FilterBoxes) {
        for (const TFilterBoxEntry& entry : *FilterBoxes) {
            if (!entry.Box) continue;
            entry.Box->clear();
            entry.Box->addItem(AllEntry);
            entry.Box->setCurrentIndex(0);
        }
    }
    ApplyFilter(*data, {});
}

void TdlgMain::Do_SetFilterOp(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item) return;
    for (const TFilterOperator& op : FilterOperators()) {
        if (op.Item == item) op.Button->setChecked(true);
    }
}

void TdlgMain::IfGridColWidthChanged(TDBGcheater*) {
    if (!FilterBoxes) return;
    // Placed where the header draws each title: at the far right of the scroll range the
    // first shown column may be only partly in view, and its box is hidden with those
    // of the columns left of it.
    const QHeaderView* header = DataGrid->horizontalHeader();
    const int origin = header->viewport()->mapTo(this, QPoint()).x() - pnlFilters->mapTo(this, QPoint()).x();
    for (int i = 0; i < static_cast<int>(FilterBoxes->size()); ++i) {
        QComboBox* box = (*FilterBoxes)[static_cast<std::size_t>(i)].Box;
        if (!box) continue;
        const int left = header->sectionViewportPosition(i);
        if (left < 0) {
            box->hide();
            continue;
        }
        box->setGeometry(origin + left, 1, DataGrid->ColWidths(i + 1), box->sizeHint().height());
        box->show();
    }
}
