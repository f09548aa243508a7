// The filter bar: the operator row and its menu entries, chosen together; one drop-down
// box under each grid column whose values can be filtered, kept aligned with the
// columns; the values committed in each box, remembered per table and field in the
// settings file; the filter built from the boxes and the operator chosen; and Reset and
// Clear.
#include "FilterBar.h"

#include <QAction>
#include <QActionGroup>
#include <QComboBox>
#include <QFocusEvent>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QRadioButton>
#include <algorithm>
#include <charconv>
#include <functional>
#include <utility>

#include "AppSettings.h"
#include "DBGcheater.h"
#include "Field.h"
#include "IniFile.h"
#include "QtText.h"
#include "StrUtils.h"

namespace {

// The six operators as designed, in the order of their buttons (the first one checked
// decides); the Filters menu lists GT before GE.
struct TOperatorDesign {
    const char* ButtonName;
    const char* ButtonCaption;
    const char* ItemName;
    const char* ItemCaption;
    const char* ItemHint;
    TFilterOperator Op;  // the comparison it makes
    int MenuPosition;
};
constexpr std::array<TOperatorDesign, 6> OperatorDesigns{{
    {"btnLT", "LT (<)", "mniLT", "LT   <", "Field value is LT filter value", TFilterOperator::LT, 0},
    {"btnLE", "LE (<=)", "mniLE", "LE   <=", "Field value is LE filter value", TFilterOperator::LE, 1},
    {"btnEQ", "EQ (=)", "mniEQ", "EQ   =", "Field value EQ filter value", TFilterOperator::EQ, 2},
    {"btnNE", "NE (<>)", "mniNE", "NE   <>", "Field value NE filter value", TFilterOperator::NE, 3},
    {"btnGE", "GE (>=)", "mniGE", "GE   >=", "Field value is GE filter value", TFilterOperator::GE, 5},
    {"btnGT", "GT (>)", "mniGT", "GT   >", "Field value is GT filter value", TFilterOperator::GT, 4},
}};
constexpr std::size_t StartOperator = 4;  // GE

// Places the operator buttons from left 50, 55 pixels wide and 65 apart as designed, or
// evenly wider apart where the platform's font needs more room for a caption.
void PlaceOperatorButtons(const std::array<QRadioButton*, 6>& buttons) {
    int width = 55;
    for (QRadioButton* b : buttons) width = std::max(width, b->sizeHint().width());
    const int step = std::max(65, width + 4);
    int left = 50;
    for (QRadioButton* b : buttons) {
        b->setGeometry(left, 3, width, 17);
        left += step;
    }
}

// A box's history lives in the section "<table>.<field>": "Count" values, each under
// "H" and its position, the most recent first.
constexpr char HistorySectionSeparator[] = ".";
constexpr char HistoryCountKey[] = "Count";
constexpr char HistoryValueKeyPrefix[] = "H";
constexpr int MaxHistory = 10;

// Types whose values the filter compiler can compare with a typed literal, whatever the
// field's name (the expression quotes one that is no plain word).
bool IsFilterable(const TField& field) {
    switch (field.DataType()) {
        case ftString:
        case ftFixedChar:
        case ftWideString:
        case ftSmallint:
        case ftInteger:
        case ftWord:
        case ftLargeint:
        case ftAutoInc:
        case ftBoolean:
        case ftFloat:
        case ftCurrency:
        case ftBCD:
        case ftDate:
        case ftTime:
        case ftDateTime:
        case ftGuid:
            return true;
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

// Switches a box's condition on or off; a box switched off shows its value struck
// through and greyed.
void ShowOn(TFilterBoxEntry& entry, bool on) {
    entry.On = on;
    QFont font = entry.Box->font();
    font.setStrikeOut(!on);
    entry.Box->lineEdit()->setFont(font);
    QPalette palette = entry.Box->palette();
    if (!on) palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
    entry.Box->lineEdit()->setPalette(palette);
}

// Makes the box panel tall enough for a box of boxHeight inside its frame, as the style
// in force draws them (some styles' boxes are taller than the designed panel), never
// lower than designed.
void FitBoxPanel(QFrame* panel, int designedHeight, int boxHeight) {
    const int height = std::max(designedHeight, boxHeight + 2 * panel->frameWidth());
    if (panel->height() != height || panel->minimumHeight() != height) panel->setFixedHeight(height);
}

// The height of a filter box holding "<all>" under the panel's style and font.
int BoxHeight(QFrame* panel) {
    TFilterBox probe(panel);
    probe.addItem(AllEntry);
    return probe.sizeHint().height();
}

}  // namespace

TFilterBar::TFilterBar(QFrame* operatorPanel, QFrame* boxPanel, QObject* parent)
    : QObject(parent), boxPanel_(boxPanel), designedBoxPanelHeight_(boxPanel->minimumHeight()) {
    FitBoxPanel(boxPanel_, designedBoxPanelHeight_, BoxHeight(boxPanel_));
    for (std::size_t i = 0; i < OperatorDesigns.size(); ++i) {
        buttons_[i] = new QRadioButton(OperatorDesigns[i].ButtonCaption, operatorPanel);
        buttons_[i]->setObjectName(OperatorDesigns[i].ButtonName);
    }
    PlaceOperatorButtons(buttons_);
    buttons_[StartOperator]->setChecked(true);
    for (QRadioButton* button : buttons_) {
        connect(button, &QRadioButton::toggled, this, [this, button](bool on) {
            if (on) FilterOperatorChosen(button);
        });
    }
}

void TFilterBar::AddOperatorItems(QMenu* menu) {
    // The entry of the operator in force is checked, as its radio button is.
    auto* group = new QActionGroup(menu);
    for (int position = 0; position < static_cast<int>(OperatorDesigns.size()); ++position) {
        for (std::size_t i = 0; i < OperatorDesigns.size(); ++i) {
            const TOperatorDesign& design = OperatorDesigns[i];
            if (design.MenuPosition != position) continue;
            auto* item = new QAction(design.ItemCaption, menu);
            item->setObjectName(design.ItemName);
            item->setStatusTip(design.ItemHint);
            item->setCheckable(true);
            item->setChecked(i == StartOperator);
            group->addAction(item);
            menu->addAction(item);
            items_[i] = item;
        }
    }
    // Choosing an operator stores the record being edited first, as every command that
    // refilters the records does; the menu takes no focus, so a cell's editor stays open.
    for (QAction* item : items_) {
        connect(item, &QAction::triggered, this, [this, item] {
            // An operator refused leaves the one in force ticked in the menu as well.
            const auto tickInForce = [this] {
                for (const TFilterOperator& o : FilterOperators())
                    if (o.Button->isChecked()) o.Item->setChecked(true);
            };
            try {
                if (!RefusedOperatorChange()) Do_SetFilterOp(item);
            } catch (...) {
                tickInForce();
                throw;
            }
            tickInForce();
        });
    }
}

QRadioButton* TFilterBar::FirstButton() const { return buttons_.front(); }

bool TFilterBar::RefusedOperatorChange() {
    if (Refused()) return true;
    if (PostBeforeLeaving) PostBeforeLeaving();
    return false;
}

void TFilterBar::Build(const TDBGcheater& grid, const std::string& tableName) {
    SaveHistoryAndFree();
    const int columns = grid.ColumnCount();
    FilterBoxes.emplace(static_cast<std::size_t>(columns));
    boxCount_ = 0;
    tableName_ = tableName;
    for (int i = 0; i < columns; ++i) {
        const TField* field = grid.ColumnField(i);
        if (!field || !IsFilterable(*field)) continue;
        auto* box = new TFilterBox(boxPanel_);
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
        box->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(box->lineEdit(), &QWidget::customContextMenuRequested, this,
                [this, box, entry = static_cast<std::size_t>(i)](const QPoint& at) {
                    ShowBoxMenu(entry, box->lineEdit()->mapToGlobal(at));
                });
        (*FilterBoxes)[static_cast<std::size_t>(i)] = {field->FieldName(), box};
        ++boxCount_;
    }
    LoadFilterHistory(tableName);
    PlaceBoxes(grid);
}

void TFilterBar::SaveHistoryAndFree() {
    if (!FilterBoxes) return;
    const std::string prefix = tableName_ + HistorySectionSeparator;
    // All stored before any box goes: a settings file that cannot be written leaves the
    // whole bar in place, as usable as before.
    for (const TFilterBoxEntry& entry : *FilterBoxes) WriteBoxHistory(prefix + entry.FieldName, entry.Box);
    for (TFilterBoxEntry& entry : *FilterBoxes) delete std::exchange(entry.Box, nullptr);
    FilterBoxes.reset();
    boxCount_ = 0;
}

void TFilterBar::LoadFilterHistory(const std::string& tableName) {
    const std::string prefix = tableName + HistorySectionSeparator;
    for (const TFilterBoxEntry& entry : *FilterBoxes) {
        if (!entry.Box) continue;
        entry.Box->addItem(AllEntry);
        ReadBoxHistory(prefix + entry.FieldName, entry.Box);
        entry.Box->setCurrentIndex(0);
    }
}

void TFilterBar::ReadBoxHistory(const std::string& section, QComboBox* box) {
    for (const std::string& value : StoredHistory(TIniFile(IniFileName), section, box->count()))
        box->addItem(ToQString(value));
}

void TFilterBar::WriteBoxHistory(const std::string& section, QComboBox* box) {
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

std::array<TFilterBar::TFilterOperator, 6> TFilterBar::FilterOperators() const {
    std::array<TFilterOperator, 6> operators{};
    for (std::size_t i = 0; i < operators.size(); ++i)
        operators[i] = {buttons_[i], items_[i], OperatorDesigns[i].Op};
    return operators;
}

void TFilterBar::FilterChanged(QObject*) {
    if (Refused()) return;
    const auto operators = FilterOperators();
    const auto chosen = std::find_if(operators.begin(), operators.end(),
                                     [](const TFilterOperator& op) { return op.Button->isChecked(); });
    if (chosen == operators.end()) return;

    // One condition per box that holds a value, compared by the chosen operator.
    TFilterConditions conditions;
    if (FilterBoxes) {
        for (const TFilterBoxEntry& entry : *FilterBoxes) {
            if (!entry.Box || !entry.On || entry.Box->currentIndex() <= 0) continue;
            conditions.push_back(
                {entry.FieldName, chosen->Op, FromQString(entry.Box->itemText(entry.Box->currentIndex()))});
        }
    }
    emit NewFilter(conditions);
}

void TFilterBar::FilterOperatorChosen(QRadioButton* button) {
    // The record being edited is stored first; refused, the operator in force (the one
    // its menu entry ticks) is shown again.
    try {
        if (RefusedOperatorChange()) return ShowOperatorInForce();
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

void TFilterBar::ShowOperatorInForce() {
    for (const TFilterOperator& op : FilterOperators()) {
        if (!op.Item->isChecked()) continue;
        const QSignalBlocker quiet(op.Button);
        op.Button->setChecked(true);
    }
}

void TFilterBar::FilterKeyUp(QObject* sender, int key) {
    auto* box = qobject_cast<QComboBox*>(sender);
    // While the window is busy the text stays in the box, to be committed later.
    if (!box || !IsCommitKey(key) || Refused()) return;
    const QString value = ToQString(TrimBlanksAndControls(FromQString(box->currentText())));
    // A value the list holds already ("<all>" among them) is chosen where it stands; a new
    // one goes in right after "<all>". An emptied box is "<all>": no condition.
    const int inForce = box->currentIndex();
    if (value.isEmpty()) box->setEditText(AllEntry);
    int at = value.isEmpty() ? 0 : box->findText(value, Qt::MatchExactly | Qt::MatchCaseSensitive);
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

void TFilterBar::ShowBoxMenu(std::size_t entry, const QPoint& at) {
    QComboBox* box = (*FilterBoxes)[entry].Box;
    // Shown without a loop of its own: the menu goes when it is closed.
    QMenu* menu = box->lineEdit()->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    QAction* on = menu->addAction("Use This Condition");
    on->setObjectName("mniBoxOn");
    on->setCheckable(true);
    on->setChecked((*FilterBoxes)[entry].On);
    connect(on, &QAction::triggered, this, [this, entry](bool checked) { SetBoxOn(entry, checked); });
    menu->popup(at);
}

void TFilterBar::SetBoxOn(std::size_t entry, bool on) {
    if (Refused() || !FilterBoxes || entry >= FilterBoxes->size()) return;
    TFilterBoxEntry& e = (*FilterBoxes)[entry];
    if (e.On == on) return;
    ShowOn(e, on);
    try {
        FilterChanged(e.Box);
    } catch (...) {
        ShowOn(e, !on);
        throw;
    }
}

void TFilterBar::FilterExit(QObject* sender) {
    if (!qobject_cast<QComboBox*>(sender)) return;
    FilterKeyUp(sender, Qt::Key_Return);
}

void TFilterBar::Reset() {
    if (FilterBoxes) {
        for (TFilterBoxEntry& entry : *FilterBoxes) {
            if (!entry.Box) continue;
            entry.Box->setCurrentIndex(0);
            if (!entry.On) ShowOn(entry, true);
        }
    }
    emit NewFilter({});
}

void TFilterBar::Clear() {
    if (FilterBoxes) {
        for (TFilterBoxEntry& entry : *FilterBoxes) {
            if (!entry.Box) continue;
            entry.Box->clear();
            entry.Box->addItem(AllEntry);
            entry.Box->setCurrentIndex(0);
            if (!entry.On) ShowOn(entry, true);
        }
    }
    emit NewFilter({});
}

void TFilterBar::Do_SetFilterOp(QObject* sender) {
    auto* item = qobject_cast<QAction*>(sender);
    if (!item) return;
    for (const TFilterOperator& op : FilterOperators()) {
        if (op.Item == item) op.Button->setChecked(true);
    }
}

void TFilterBar::ApplyValue(int column, const std::string& value, ::TFilterOperator op) {
    if (Refused() || !FilterBoxes || column < 0 || column >= static_cast<int>(FilterBoxes->size())) return;
    TFilterBoxEntry& entry = (*FilterBoxes)[static_cast<std::size_t>(column)];
    if (!entry.Box) return;
    const QString text = ToQString(value);
    const int before = entry.Box->currentIndex();
    const bool wasOn = entry.On;
    QRadioButton* opBefore = nullptr;
    for (const TFilterOperator& o : FilterOperators())
        if (o.Button->isChecked()) opBefore = o.Button;
    int at = entry.Box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (at <= 0) {
        entry.Box->insertItem(1, text);
        at = 1;
    }
    entry.Box->setCurrentIndex(at);
    if (!entry.On) ShowOn(entry, true);
    for (const TFilterOperator& o : FilterOperators()) {
        if (o.Op != op) continue;
        o.Button->setChecked(true);
        o.Item->setChecked(true);
    }
    try {
        FilterChanged(entry.Box);
    } catch (...) {
        // Refused: the bar shows the filter in force again.
        entry.Box->setCurrentIndex(before);
        if (!wasOn) ShowOn(entry, false);
        for (const TFilterOperator& o : FilterOperators()) {
            if (o.Button != opBefore) continue;
            o.Button->setChecked(true);
            o.Item->setChecked(true);
        }
        throw;
    }
}

void TFilterBar::PlaceBoxes(const TDBGcheater& grid) {
    if (!FilterBoxes) return;
    // Placed where the header draws each title: at the far right of the scroll range the
    // first shown column may be only partly in view, and its box is hidden with those
    // of the columns left of it.
    const QHeaderView* header = grid.horizontalHeader();
    int boxHeight = 0;
    for (const TFilterBoxEntry& entry : *FilterBoxes)
        if (entry.Box) boxHeight = std::max(boxHeight, entry.Box->sizeHint().height());
    if (boxHeight > 0) FitBoxPanel(boxPanel_, designedBoxPanelHeight_, boxHeight);
    // Centred in the panel's height, inside its frame.
    const int top = std::max(boxPanel_->frameWidth(), (boxPanel_->height() - boxHeight) / 2);
    QWidget* window = boxPanel_->window();
    const int origin =
        header->viewport()->mapTo(window, QPoint()).x() - boxPanel_->mapTo(window, QPoint()).x();
    for (int i = 0; i < static_cast<int>(FilterBoxes->size()); ++i) {
        QComboBox* box = (*FilterBoxes)[static_cast<std::size_t>(i)].Box;
        if (!box) continue;
        const int left = header->sectionViewportPosition(i);
        if (left < 0 || header->isSectionHidden(i)) {
            box->hide();
            continue;
        }
        box->setGeometry(origin + left, top, grid.ColWidths(i + 1), boxHeight);
        box->show();
    }
}
