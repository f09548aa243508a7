// The filter bar: the operator row and its menu entries, chosen together, which set
// every box's operator; one drop-down box under each grid column whose values can be
// filtered, kept aligned with the columns, each with its own operator from its menu; the
// values committed in each box with their operators, remembered per table and field in
// the settings file; the filter built from the boxes; and Reset and Clear.
#include "FilterBar.h"

#include <QAction>
#include <QActionGroup>
#include <QFont>
#include <QFrame>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPalette>
#include <QRadioButton>
#include <algorithm>
#include <utility>

#include "DBGcheater.h"
#include "DbError.h"
#include "Field.h"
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

// A box's own operators, in the order of its menu, in the words the status bar uses.
struct TBoxOperatorDesign {
    const char* ItemName;
    const char* Caption;
    TFilterOperator Op;
};
const std::array<TBoxOperatorDesign, 10> BoxOperatorDesigns{{
    {"mniBoxLT", "Is Below (<)", TFilterOperator::LT},
    {"mniBoxLE", "Is At Most (\u2264)", TFilterOperator::LE},
    {"mniBoxEQ", "Is (=)", TFilterOperator::EQ},
    {"mniBoxNE", "Is Not (\u2260)", TFilterOperator::NE},
    {"mniBoxGE", "Is At Least (\u2265)", TFilterOperator::GE},
    {"mniBoxGT", "Is Above (>)", TFilterOperator::GT},
    {"mniBoxContains", "Contains", TFilterOperator::Contains},
    {"mniBoxStarts", "Starts With", TFilterOperator::Starts},
    {"mniBoxIsNull", "Is Empty", TFilterOperator::IsNull},
    {"mniBoxNotNull", "Is Not Empty", TFilterOperator::NotNull},
}};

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

// A box's history lives in the section "<table>.<field>".
constexpr char HistorySectionSeparator[] = ".";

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

// Keys that commit a box's text.
bool IsCommitKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab || key == Qt::Key_Backtab ||
           key == Qt::Key_Up || key == Qt::Key_Down;
}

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

// Whether a box's condition is another than before (one switched off counts as none).
bool ConditionChanged(const TFilterBoxEntry& entry, int inForce, TFilterOperator op, bool on) {
    const auto condition = [](int index, TFilterOperator o, bool isOn) {
        return isOn && (index > 0 || IsNullTest(o));
    };
    const bool had = condition(inForce, op, on), has = condition(entry.InForce, entry.Op, entry.On);
    return had != has || (has && (inForce != entry.InForce || op != entry.Op));
}

}  // namespace

TFilterBar::TFilterBar(QFrame* operatorPanel, QFrame* boxPanel, QObject* parent)
    : QObject(parent),
      boxPanel_(boxPanel),
      designedBoxPanelHeight_(boxPanel->minimumHeight()),
      rowOperator_(StartOperator) {
    FitBoxPanel(boxPanel_, designedBoxPanelHeight_, BoxHeight(boxPanel_));
    for (std::size_t i = 0; i < OperatorDesigns.size(); ++i) {
        buttons_[i] = new QRadioButton(OperatorDesigns[i].ButtonCaption, operatorPanel);
        buttons_[i]->setObjectName(OperatorDesigns[i].ButtonName);
    }
    PlaceOperatorButtons(buttons_);
    buttons_[StartOperator]->setChecked(true);
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // Checked by a click or the arrow keys; a click on the button in force sets its
        // operator again in every box that has another of its own.
        connect(buttons_[i], &QRadioButton::toggled, this, [this, i](bool on) {
            if (on && i != rowOperator_) FilterOperatorChosen(i);
        });
        connect(buttons_[i], &QRadioButton::clicked, this, [this, i] {
            if (i == rowOperator_) FilterOperatorChosen(i);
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
            item->setChecked(i == rowOperator_);
            group->addAction(item);
            menu->addAction(item);
            items_[i] = item;
        }
    }
    // The menu takes no focus, so a cell's editor stays open while an operator is chosen.
    for (QAction* item : items_)
        connect(item, &QAction::triggered, this, [this, item] { Do_SetFilterOp(item); });
}

QRadioButton* TFilterBar::FirstButton() const { return buttons_.front(); }

bool TFilterBar::RefusedOperatorChange() {
    if (Refused()) return true;
    if (PostBeforeLeaving) PostBeforeLeaving();
    return false;
}

TFilterOperator TFilterBar::RowOperator() const { return OperatorDesigns[rowOperator_].Op; }

TFilterBoxEntry* TFilterBar::EntryOf(const QObject* box) {
    if (!FilterBoxes || !box) return nullptr;
    for (TFilterBoxEntry& entry : *FilterBoxes)
        if (entry.Box == box) return &entry;
    return nullptr;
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
        // The text as it stood on leaving; where a pick from the list or Reset has
        // changed it meanwhile, the box shows what they applied.
        box->OnExit = [this, box] {
            QMetaObject::invokeMethod(
                box, [this, box, text = box->currentText()] { FilterExit(box, text); }, Qt::QueuedConnection);
        };
        // After the list has closed, for the same reason; the entry as it was picked, which
        // a commit meanwhile may have moved down the list.
        connect(box, &QComboBox::activated, box, [this, box](int index) {
            const QString value = index > 0 ? box->itemText(index) : QString();
            const std::optional<TFilterOperator> op = box->EntryOperator(index);
            QMetaObject::invokeMethod(
                box,
                [this, box, value, op] {
                    if (TFilterBoxEntry* entry = EntryOf(box)) EntryPicked(*entry, value, op);
                },
                Qt::QueuedConnection);
        });
        box->lineEdit()->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(box->lineEdit(), &QWidget::customContextMenuRequested, this,
                [this, box, entry = static_cast<std::size_t>(i)](const QPoint& at) {
                    ShowBoxMenu(entry, box->lineEdit()->mapToGlobal(at));
                });
        (*FilterBoxes)[static_cast<std::size_t>(i)] = {field->FieldName(), box, true, RowOperator(), 0};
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
    for (const TFilterBoxEntry& entry : *FilterBoxes)
        if (entry.Box) entry.Box->WriteHistory(prefix + entry.FieldName);
    for (TFilterBoxEntry& entry : *FilterBoxes) delete std::exchange(entry.Box, nullptr);
    FilterBoxes.reset();
    boxCount_ = 0;
}

void TFilterBar::LoadFilterHistory(const std::string& tableName) {
    const std::string prefix = tableName + HistorySectionSeparator;
    for (const TFilterBoxEntry& entry : *FilterBoxes) {
        if (!entry.Box) continue;
        entry.Box->addItem(AllEntry);
        entry.Box->ReadHistory(prefix + entry.FieldName);
        entry.Box->setCurrentIndex(0);
    }
}

void TFilterBar::FilterChanged() {
    if (Refused()) return;
    // One condition per box that holds a value or tests for null, by its own operator.
    TFilterConditions conditions;
    if (FilterBoxes) {
        for (const TFilterBoxEntry& entry : *FilterBoxes) {
            if (!entry.Box || !entry.On) continue;
            if (IsNullTest(entry.Op))
                conditions.push_back({entry.FieldName, entry.Op, ""});
            else if (entry.InForce > 0)
                conditions.push_back(
                    {entry.FieldName, entry.Op, FromQString(entry.Box->itemText(entry.InForce))});
        }
    }
    emit NewFilter(conditions);
}

void TFilterBar::Show(TFilterBoxEntry& entry, int index, TFilterOperator op, bool on) {
    entry.InForce = index;
    entry.Op = op;
    entry.Box->setCurrentIndex(index);
    entry.Box->setEditText(IsNullTest(op) ? QString() : entry.Box->itemText(index));
    // A box at "<all>" that follows the row shows no operator: the row shows it.
    const bool own = index > 0 || IsNullTest(op) || op != RowOperator();
    entry.Box->ShowOperator(own ? std::optional(op) : std::nullopt);
    // The condition in words also where the box is too narrow for its value.
    const bool condition = index > 0 || IsNullTest(op);
    const std::string value = IsNullTest(op) ? "" : FromQString(entry.Box->itemText(index));
    entry.Box->setToolTip(condition ? ToQString(FilterInWords({{entry.FieldName, op, value}})) : QString());
    if (entry.On != on) ShowOn(entry, on);
}

TFilterBar::TBoxState TFilterBar::Place(TFilterBoxEntry& entry, const QString& value, TFilterOperator op,
                                        bool on) {
    TBoxState before{entry.InForce, entry.Op, entry.On, false, 0, std::nullopt};
    TFilterBox* box = entry.Box;
    int at = 0;
    if (!value.isEmpty() && !IsNullTest(op)) {
        // The entry in force where it holds them, else the first that does.
        const std::optional<TFilterOperator> inForceOp = box->EntryOperator(entry.InForce);
        if (entry.InForce > 0 && box->itemText(entry.InForce) == value && (!inForceOp || *inForceOp == op))
            at = entry.InForce;
        else
            at = box->FindEntry(value, op);
        if (at < 0) {
            box->insertItem(at = 1, value);
            before.Added = true;
        } else {
            before.Reused = at;
            before.ReusedOp = box->EntryOperator(at);
        }
        box->SetEntryOperator(at, op);
    }
    Show(entry, at, op, on);
    return before;
}

void TFilterBar::Restore(TFilterBoxEntry& entry, const TBoxState& before) {
    if (before.Added)
        entry.Box->removeItem(1);
    else if (before.Reused > 0)
        entry.Box->SetEntryOperator(before.Reused, before.ReusedOp);
    Show(entry, before.InForce, before.Op, before.On);
}

void TFilterBar::ChangeBox(TFilterBoxEntry& entry, const QString& value, TFilterOperator op, bool on) {
    const TBoxState before = Place(entry, value, op, on);
    const int inForceBefore = before.Added && before.InForce > 0 ? before.InForce + 1 : before.InForce;
    if (!ConditionChanged(entry, inForceBefore, before.Op, before.On)) return;
    try {
        FilterChanged();
    } catch (...) {
        // A value the filter refuses does not enter the list, and the box shows the
        // condition still in force.
        Restore(entry, before);
        throw;
    }
}

void TFilterBar::Do_SetFilterOp(QObject* sender) {
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (items_[i] == sender) FilterOperatorChosen(i);
}

void TFilterBar::FilterOperatorChosen(std::size_t chosen) {
    // The record being edited is stored first; refused, the operator in force is shown
    // again, in the row and in the menu.
    try {
        if (RefusedOperatorChange()) return ShowRowOperator();
    } catch (...) {
        ShowRowOperator();
        throw;
    }
    const std::size_t rowBefore = rowOperator_;
    rowOperator_ = chosen;
    ShowRowOperator();
    if (!FilterBoxes) return;
    // Each value compared anew by the operator now chosen becomes its box's latest.
    std::vector<std::pair<TFilterBoxEntry*, TBoxState>> placed;
    bool changed = false;
    for (TFilterBoxEntry& entry : *FilterBoxes) {
        if (!entry.Box) continue;
        const QString value = entry.InForce > 0 ? entry.Box->itemText(entry.InForce) : QString();
        const TBoxState before = Place(entry, value, RowOperator(), entry.On);
        const int inForceBefore = before.Added && before.InForce > 0 ? before.InForce + 1 : before.InForce;
        changed = changed || ConditionChanged(entry, inForceBefore, before.Op, before.On);
        placed.emplace_back(&entry, before);
    }
    if (!changed) return;
    try {
        FilterChanged();
    } catch (...) {
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) Restore(*it->first, it->second);
        rowOperator_ = rowBefore;
        ShowRowOperator();
        throw;
    }
}

void TFilterBar::ShowRowOperator() {
    const QSignalBlocker quiet(buttons_[rowOperator_]);
    buttons_[rowOperator_]->setChecked(true);
    if (items_[rowOperator_]) items_[rowOperator_]->setChecked(true);
}

void TFilterBar::FilterKeyUp(QObject* sender, int key) {
    TFilterBoxEntry* entry = EntryOf(sender);
    if (entry && IsCommitKey(key)) CommitText(entry, entry->Box->currentText());
}

void TFilterBar::CommitText(TFilterBoxEntry* entry, const QString& text) {
    // While the window is busy the text stays in the box, to be committed later.
    if (!entry || Refused()) return;
    QString value = ToQString(TrimBlanksAndControls(FromQString(text)));
    // A null test shows no value and keeps its condition; a value typed over it is
    // compared by the row's operator.
    if (IsNullTest(entry->Op) && value.isEmpty()) return entry->Box->setEditText(QString());
    TFilterOperator op = IsNullTest(entry->Op) ? RowOperator() : entry->Op;
    // The text of the entry Up or Down moved to is compared as that entry was.
    const int current = entry->Box->currentIndex();
    if (current > 0 && entry->Box->itemText(current) == value)
        op = entry->Box->EntryOperator(current).value_or(op);
    // An emptied box is "<all>": no condition.
    if (value == AllEntry) value.clear();
    ChangeBox(*entry, value, op, entry->On);
}

void TFilterBar::EntryPicked(TFilterBoxEntry& entry, const QString& value,
                             std::optional<TFilterOperator> op) {
    if (Refused()) return Show(entry, entry.InForce, entry.Op, entry.On);
    const TFilterOperator follow = IsNullTest(entry.Op) ? RowOperator() : entry.Op;
    ChangeBox(entry, value, op.value_or(follow), entry.On);
}

void TFilterBar::ShowBoxMenu(std::size_t entry, const QPoint& at) {
    TFilterBoxEntry& e = (*FilterBoxes)[entry];
    // Shown without a loop of its own: the menu goes when it is closed.
    QMenu* menu = e.Box->lineEdit()->createStandardContextMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* first = menu->actions().value(0);
    auto* group = new QActionGroup(menu);
    for (const TBoxOperatorDesign& design : BoxOperatorDesigns) {
        auto* item = new QAction(design.Caption, menu);
        item->setObjectName(design.ItemName);
        item->setCheckable(true);
        item->setChecked(e.Op == design.Op);
        group->addAction(item);
        menu->insertAction(first, item);
        connect(item, &QAction::triggered, this,
                [this, entry, op = design.Op] { BoxOperatorChosen(entry, op); });
    }
    menu->insertSeparator(first);
    QAction* on = new QAction("Use This Condition", menu);
    on->setObjectName("mniBoxOn");
    on->setCheckable(true);
    on->setChecked(e.On);
    menu->insertAction(first, on);
    menu->insertSeparator(first);
    connect(on, &QAction::triggered, this, [this, entry](bool checked) {
        if (Refused() || !FilterBoxes || entry >= FilterBoxes->size()) return;
        TFilterBoxEntry& e = (*FilterBoxes)[entry];
        ChangeBox(e, e.InForce > 0 ? e.Box->itemText(e.InForce) : QString(), e.Op, checked);
    });
    menu->popup(at);
}

void TFilterBar::BoxOperatorChosen(std::size_t entry, TFilterOperator op) {
    if (Refused() || !FilterBoxes || entry >= FilterBoxes->size()) return;
    TFilterBoxEntry& e = (*FilterBoxes)[entry];
    // What the box shows, also a value typed and not yet committed, is what the operator
    // compares; a null test takes none.
    QString value = ToQString(TrimBlanksAndControls(FromQString(e.Box->currentText())));
    if (value == AllEntry || IsNullTest(e.Op)) value.clear();
    ChangeBox(e, value, op, e.On);
}

bool TFilterBar::HasBox(const std::string& field) const {
    if (!FilterBoxes) return false;
    return std::any_of(FilterBoxes->begin(), FilterBoxes->end(),
                       [&](const TFilterBoxEntry& e) { return e.Box && SameText(e.FieldName, field); });
}

void TFilterBar::SetCondition(const std::string& field, TFilterOperator op, const std::string& value) {
    // The field as the table spells it wins over one that differs only in letter case.
    TFilterBoxEntry* found = nullptr;
    if (FilterBoxes) {
        for (TFilterBoxEntry& e : *FilterBoxes) {
            if (!e.Box || !SameText(e.FieldName, field)) continue;
            if (!found || e.FieldName == field) found = &e;
        }
    }
    if (!found) throw EDatabaseError("Field '" + field + "' has no filter box");
    if (Refused()) return;
    ChangeBox(*found, IsNullTest(op) ? QString() : ToQString(value), op, true);
}

void TFilterBar::FilterExit(QObject* sender, const QString& text) {
    TFilterBoxEntry* entry = EntryOf(sender);
    if (entry && entry->Box->currentText() == text) CommitText(entry, text);
}

void TFilterBar::Reset() {
    if (FilterBoxes) {
        for (TFilterBoxEntry& entry : *FilterBoxes)
            if (entry.Box) Show(entry, 0, RowOperator(), true);
    }
    emit NewFilter({});
}

void TFilterBar::Clear() {
    if (FilterBoxes) {
        for (TFilterBoxEntry& entry : *FilterBoxes) {
            if (!entry.Box) continue;
            entry.Box->clear();
            entry.Box->addItem(AllEntry);
            Show(entry, 0, RowOperator(), true);
        }
    }
    emit NewFilter({});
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
