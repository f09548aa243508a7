#include "CsvOptionsDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cctype>

#include "QtText.h"
#include "StrUtils.h"

namespace {

// The separators the list names; the last entry takes the character typed beside it.
constexpr char NamedSeparators[] = {',', ';', '\t'};
constexpr int OtherSeparator = 3;
const char* const NotImported = "(not imported)";

}  // namespace

TdlgCsvOptions::TdlgCsvOptions(QWidget* owner) : TdlgBasic(owner) {
    setObjectName("dlgCsvOptions");
    setWindowTitle("CSV Options");
    auto* form = new QFormLayout(bvlMain);
    cbSeparator = new QComboBox(bvlMain);
    cbSeparator->setObjectName("cbSeparator");
    cbSeparator->addItems({"Comma  ,", "Semicolon  ;", "Tab", "Other:"});
    edSeparator = new QLineEdit(bvlMain);
    edSeparator->setObjectName("edSeparator");
    edSeparator->setMaxLength(1);
    edSeparator->setFixedWidth(32);
    auto* separatorRow = new QHBoxLayout;
    separatorRow->addWidget(cbSeparator, 1);
    separatorRow->addWidget(edSeparator);
    edQuote = new QLineEdit(bvlMain);
    edQuote->setObjectName("edQuote");
    edQuote->setMaxLength(1);
    edQuote->setFixedWidth(32);
    chkHeader = new QCheckBox("The first row holds the field names", bvlMain);
    chkHeader->setObjectName("chkHeader");
    chkHeader->setToolTip("Without it the columns are the table's fields in order");
    chkNullText = new QCheckBox("Null as the text:", bvlMain);
    chkNullText->setObjectName("chkNullText");
    chkNullText->setToolTip("Else a null is an empty field");
    edNull = new QLineEdit(bvlMain);
    edNull->setObjectName("edNull");
    auto* nullRow = new QHBoxLayout;
    nullRow->addWidget(chkNullText);
    nullRow->addWidget(edNull, 1);
    chkBom = new QCheckBox("Begin with a byte-order mark (for spreadsheets)", bvlMain);
    chkBom->setObjectName("chkBom");
    chkBom->setToolTip("A UTF-8 mark that spreadsheet programs look for to read the file as UTF-8");
    lblProblem = new QLabel(bvlMain);
    lblProblem->setObjectName("lblProblem");
    lblProblem->setWordWrap(true);
    form->addRow("Separator:", separatorRow);
    form->addRow("Quote:", edQuote);
    form->addRow("", chkHeader);
    form->addRow("", nullRow);
    form->addRow("", chkBom);
    form->addRow("", lblProblem);
    twPreview = new QTableWidget(this);
    twPreview->setObjectName("twPreview");
    twPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    twPreview->verticalHeader()->setDefaultSectionSize(20);
    twPreview->hide();
    SetClientSize(440, 210);
    bvlMain->setGeometry(8, 8, width() - 16, pnlMain->y() - 12);
    connect(cbSeparator, &QComboBox::currentIndexChanged, this, [this] { Check(); });
    connect(chkNullText, &QCheckBox::toggled, this, [this] { Check(); });
    for (QLineEdit* edit : {edSeparator, edQuote, edNull})
        connect(edit, &QLineEdit::textChanged, this, [this] { Check(); });
}

void TdlgCsvOptions::Prepare(const TCsvOptions& options, bool forExport) {
    head_.clear();
    fieldNames_.clear();
    twPreview->hide();
    SetClientSize(440, 210);
    bvlMain->setGeometry(8, 8, width() - 16, pnlMain->y() - 12);
    const char* named = std::find(std::begin(NamedSeparators), std::end(NamedSeparators), options.Separator);
    const int at = static_cast<int>(named - std::begin(NamedSeparators));
    cbSeparator->setCurrentIndex(at < OtherSeparator ? at : OtherSeparator);
    edSeparator->setText(at < OtherSeparator ? QString() : ToQString(std::string(1, options.Separator)));
    edQuote->setText(ToQString(std::string(1, options.Quote)));
    chkHeader->setChecked(options.Header);
    chkNullText->setChecked(options.HasNullText);
    edNull->setText(ToQString(options.NullText));
    chkBom->setChecked(forExport && options.ByteOrderMark);
    chkBom->setVisible(forExport);
    Check();
}

TCsvOptions TdlgCsvOptions::Options() const {
    TCsvOptions o;
    const int at = cbSeparator->currentIndex();
    const std::string other = FromQString(edSeparator->text());
    o.Separator =
        at >= 0 && at < OtherSeparator ? NamedSeparators[at] : (other.size() == 1 ? other[0] : '\0');
    const std::string quote = FromQString(edQuote->text());
    o.Quote = quote.size() == 1 ? quote[0] : '\0';
    o.Header = chkHeader->isChecked();
    o.HasNullText = chkNullText->isChecked();
    o.NullText = o.HasNullText ? FromQString(edNull->text()) : std::string();
    o.ByteOrderMark = !chkBom->isHidden() && chkBom->isChecked();
    return o;
}

// OK only for options that make a file that reads back; the label says what is wrong.
void TdlgCsvOptions::Check() {
    edSeparator->setEnabled(cbSeparator->currentIndex() == OtherSeparator);
    edNull->setEnabled(chkNullText->isChecked());
    const TCsvOptions o = Options();
    std::string problem;
    // One character each, of one byte: a separator or quote of several bytes is no byte's.
    if (o.Separator == '\0')
        problem = "Type the separator: one character of the ASCII range";
    else if (o.Quote == '\0')
        problem = "Type the quote character: one character of the ASCII range";
    else
        problem = CsvOptionsProblem(o);
    if (!problem.empty())
        problem[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(problem[0])));
    lblProblem->setText(ToQString(problem));
    btnOk->setEnabled(problem.empty());
    if (!twPreview->isHidden() && problem.empty()) FillPreview(o);
}

void TdlgCsvOptions::SetPreview(std::string head, std::vector<std::string> fieldNames) {
    head_ = std::move(head);
    fieldNames_ = std::move(fieldNames);
    // The options stay at the top; the preview takes the room below them.
    SetClientSize(640, 480);
    bvlMain->setGeometry(8, 8, width() - 16, 196);
    twPreview->setGeometry(8, 210, width() - 16, pnlMain->y() - 216);
    twPreview->show();
    Check();
}

std::vector<std::string> TdlgCsvOptions::ColumnFields() const {
    std::vector<std::string> fields;
    if (twPreview->isHidden()) return fields;
    for (int c = 0; c < twPreview->columnCount(); ++c) {
        const auto* box = qobject_cast<QComboBox*>(twPreview->cellWidget(0, c));
        fields.push_back(box && box->currentIndex() > 0 ? FromQString(box->currentText()) : std::string());
    }
    return fields;
}

// The first records as options read them; each column's field is the one its name in
// the header row names (else the field of its position), which the user may change.
void TdlgCsvOptions::FillPreview(const TCsvOptions& options) {
    std::vector<std::vector<QString>> rows;
    for (const auto& record : ReadCsvText(head_, options, PreviewRows + (options.Header ? 1 : 0))) {
        auto& row = rows.emplace_back();
        for (const std::string& value : record) row.push_back(ToQString(value));
    }
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.size());
    const std::size_t first = options.Header && !rows.empty() ? 1 : 0;
    twPreview->clear();
    twPreview->setColumnCount(static_cast<int>(width));
    twPreview->setRowCount(static_cast<int>(rows.size() - first + 1));
    for (std::size_t c = 0; c < width; ++c) {
        const QString name = first && c < rows[0].size() ? rows[0][c] : "Column " + QString::number(c + 1);
        twPreview->setHorizontalHeaderItem(static_cast<int>(c), new QTableWidgetItem(name));
        auto* box = new QComboBox(twPreview);
        box->setObjectName("cbColumn" + QString::number(c + 1));
        box->addItem(NotImported);
        int chosen = 0;
        for (std::size_t f = 0; f < fieldNames_.size(); ++f) {
            box->addItem(ToQString(fieldNames_[f]));
            const bool named = first ? SameText(FromQString(name), fieldNames_[f]) : f == c;
            if (named && chosen == 0) chosen = static_cast<int>(f) + 1;
        }
        box->setCurrentIndex(chosen);
        twPreview->setCellWidget(0, static_cast<int>(c), box);
    }
    for (std::size_t r = first; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            twPreview->setItem(static_cast<int>(r - first + 1), static_cast<int>(c),
                               new QTableWidgetItem(rows[r][c]));
    twPreview->setVerticalHeaderItem(0, new QTableWidgetItem("Field"));
    for (int r = 1; r < twPreview->rowCount(); ++r)
        twPreview->setVerticalHeaderItem(r, new QTableWidgetItem(QString::number(r)));
}
