// A filter box: its text with the operator in front, its list with each value's operator
// (in the list as in the settings file), and the keys and focus changes it reports.
#include "FilterBox.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QStyledItemDelegate>
#include <algorithm>
#include <charconv>
#include <utility>
#include <vector>

#include "AppSettings.h"
#include "IniFile.h"
#include "QtText.h"
#include "StrUtils.h"

namespace {

// A box's history lives in the section "<table>.<field>": "Count" values, each under
// "H" and its position, the most recent first, and its operator, where it has one, under
// "O" and the same position, written as an expression writes it (">=", "CONTAINS").
constexpr char HistoryCountKey[] = "Count";
constexpr char HistoryValueKeyPrefix[] = "H";
constexpr char HistoryOperatorKeyPrefix[] = "O";
constexpr int MaxHistory = 10;

// Where a list entry keeps its operator, as the number of the enumeration.
constexpr int OperatorRole = Qt::UserRole;

struct THistoryEntry {
    std::string Value;
    std::optional<TFilterOperator> Op;
    bool operator==(const THistoryEntry&) const = default;
};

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

// The entries stored in a section, the most recent first: "Count" of them (defaultCount
// when it is missing), skipping positions without a value. An operator the program does
// not know reads as none, as one stored by a version that kept none.
std::vector<THistoryEntry> StoredHistory(const TIniFile& settings, const std::string& section,
                                         int defaultCount) {
    const int count = std::min(settings.ReadInteger(section, HistoryCountKey, defaultCount),
                               HighestHistoryKey(settings.ReadSection(section)));
    std::vector<THistoryEntry> entries;
    for (int k = 1; k <= count; ++k) {
        std::string value = settings.ReadString(section, HistoryValueKeyPrefix + IntText(k), "");
        if (value.empty()) continue;
        const std::optional<TFilterOperator> op =
            FilterOperatorOf(settings.ReadString(section, HistoryOperatorKeyPrefix + IntText(k), ""));
        entries.push_back({std::move(value), op && !IsNullTest(*op) ? op : std::nullopt});
    }
    return entries;
}

// The popup list shows each value with the operator it was compared by.
class TEntryDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant op = index.data(OperatorRole);
        if (op.isValid())
            option->text = OperatorSign(static_cast<TFilterOperator>(op.toInt())) + "  " + option->text;
    }
};

}  // namespace

QString OperatorSign(TFilterOperator op) {
    // The comparisons as signs, the others in the words of the filter in words.
    static constexpr const char16_t* Signs[] = {u"<", u"\u2264", u"=", u"\u2260", u"\u2265", u">"};
    static_assert(static_cast<int>(TFilterOperator::LT) == 0 && static_cast<int>(TFilterOperator::GT) == 5);
    const auto n = static_cast<std::size_t>(op);
    return n < std::size(Signs) ? QString::fromUtf16(Signs[n]) : QString(FilterOperatorWords(op));
}

QString ShortOperatorSign(TFilterOperator op) {
    switch (op) {
        case TFilterOperator::Contains:
            return "has";
        case TFilterOperator::Starts:
            return "starts";
        case TFilterOperator::IsNull:
            return QString("= ") + QChar(0x2205);
        case TFilterOperator::NotNull:
            return QString(QChar(0x2260)) + " " + QChar(0x2205);
        default:
            return OperatorSign(op);
    }
}

TFilterBox::TFilterBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    // Enter and leaving neither add the text to the list nor pick an entry that matches
    // it, as Qt's own handling of the text would: committing is the bar's.
    disconnect(lineEdit(), &QLineEdit::returnPressed, this, nullptr);
    disconnect(lineEdit(), &QLineEdit::editingFinished, this, nullptr);
    // No completion from the list, which would turn a typed "10" into "100".
    setCompleter(nullptr);
    setItemDelegate(new TEntryDelegate(this));
    // In the text's own font, in the colour of a hint, so that the value stands out; a
    // box switched off greys and strikes it with the text.
    operatorLabel_ = new QLabel(lineEdit());
    operatorLabel_->setObjectName("lblBoxOperator");
    operatorLabel_->setForegroundRole(QPalette::PlaceholderText);
    operatorLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    operatorLabel_->hide();
}

std::optional<TFilterOperator> TFilterBox::EntryOperator(int k) const {
    const QVariant op = itemData(k, OperatorRole);
    if (!op.isValid()) return std::nullopt;
    return static_cast<TFilterOperator>(op.toInt());
}

void TFilterBox::SetEntryOperator(int k, std::optional<TFilterOperator> op) {
    setItemData(k, op ? QVariant(static_cast<int>(*op)) : QVariant(), OperatorRole);
}

int TFilterBox::FindEntry(const QString& value, TFilterOperator op) const {
    for (int k = 1; k < count(); ++k) {
        if (itemText(k) != value) continue;
        const std::optional<TFilterOperator> stored = EntryOperator(k);
        if (!stored || *stored == op) return k;
    }
    return -1;
}

void TFilterBox::ShowOperator(std::optional<TFilterOperator> op) {
    if (op == shown_) return;
    shown_ = op;
    operatorLabel_->setVisible(op.has_value());
    PlaceOperatorLabel();
}

QString TFilterBox::OperatorShown() const {
    return operatorLabel_->isHidden() ? QString() : operatorLabel_->text();
}

void TFilterBox::PlaceOperatorLabel() {
    // Inside the text's frame at its left, the text starting after it.
    QLineEdit* edit = lineEdit();
    if (!shown_) {
        edit->setTextMargins(0, 0, 0, 0);
        return;
    }
    // In words where they leave room for a few characters of the value (a null test has
    // none), else in a sign.
    const QFontMetrics metrics = edit->fontMetrics();
    const int gap = metrics.horizontalAdvance(' ');
    const int room = edit->width() - gap - (IsNullTest(*shown_) ? 0 : metrics.horizontalAdvance("0000"));
    QString sign = OperatorSign(*shown_);
    if (metrics.horizontalAdvance(sign) > room) sign = ShortOperatorSign(*shown_);
    operatorLabel_->setText(sign);
    const int width = operatorLabel_->sizeHint().width();
    operatorLabel_->setGeometry(gap / 2, 0, width, edit->height());
    edit->setTextMargins(width + gap, 0, 0, 0);
}

void TFilterBox::ReadHistory(const std::string& section) {
    for (const THistoryEntry& entry : StoredHistory(TIniFile(IniFileName), section, count())) {
        addItem(ToQString(entry.Value));
        SetEntryOperator(count() - 1, entry.Op);
    }
}

void TFilterBox::WriteHistory(const std::string& section) const {
    // A value of several lines (pasted) cannot be a line of the settings file: it is left
    // out rather than failing every later save.
    std::vector<THistoryEntry> entries;
    for (int k = 1; k < count() && static_cast<int>(entries.size()) < MaxHistory; ++k) {
        std::string value = FromQString(itemText(k));
        if (value.find_first_of("\r\n") == std::string::npos)
            entries.push_back({std::move(value), EntryOperator(k)});
    }
    // Written only where the file would read back otherwise: leaving a table whose lists
    // nobody changed writes nothing.
    TIniFile settings(IniFileName);
    if (entries == StoredHistory(settings, section, 1)) return;
    std::vector<TIniFile::TKeyChange> keys{{HistoryCountKey, IntText(static_cast<int>(entries.size()))}};
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::string position = IntText(static_cast<int>(k + 1));
        keys.emplace_back(HistoryValueKeyPrefix + position, std::move(entries[k].Value));
        // A value without an operator leaves none behind from an earlier value there.
        keys.emplace_back(
            HistoryOperatorKeyPrefix + position,
            entries[k].Op ? std::optional<std::string>(FilterOperatorText(*entries[k].Op)) : std::nullopt);
    }
    settings.UpdateKeys(section, keys);  // one write of the file for the whole section
}

// Typing replaces the shown value, "<all>" above all, however the box was entered;
// after the click that entered it, which would place the cursor.
void TFilterBox::focusInEvent(QFocusEvent* event) {
    QComboBox::focusInEvent(event);
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        QMetaObject::invokeMethod(lineEdit(), &QLineEdit::selectAll, Qt::QueuedConnection);
}

void TFilterBox::keyReleaseEvent(QKeyEvent* event) {
    QComboBox::keyReleaseEvent(event);
    if (!event->isAutoRepeat() && OnKeyUp) OnKeyUp(event->key());
}

void TFilterBox::focusOutEvent(QFocusEvent* event) {
    QComboBox::focusOutEvent(event);
    // The list dropping down, a menu or another window taking the keys is no leaving.
    const Qt::FocusReason reason = event->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::MenuBarFocusReason ||
        reason == Qt::ActiveWindowFocusReason)
        return;
    if (OnExit) OnExit();
}

void TFilterBox::resizeEvent(QResizeEvent* event) {
    QComboBox::resizeEvent(event);  // places the text
    PlaceOperatorLabel();
}

void TFilterBox::changeEvent(QEvent* event) {
    QComboBox::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) PlaceOperatorLabel();
}
