/*
 * Edits the paragraph tag and the editing permission of one table, kept in the ini file under the
 * table's name. The edit box and the ini file hold the tag in readable form; callers pass and get
 * the real characters, converted by EncodeParaTag and DecodeParaTag. SetStr(2) names the table and
 * loads its settings, and OK writes them back under that name.
 */
#include "FrmOptns.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "AppSettings.h"
#include "Errors.h"
#include "IniFile.h"
#include "QtText.h"
#include "StrUtils.h"

namespace {

// Drops every character of code 32 or less at both ends.
std::string_view TrimBlanks(std::string_view s) {
    // The cast matters: bytes of UTF-8 letters lie above 127, and as negative chars they would
    // count as blanks.
    auto blank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

bool IsParagraphText(std::string_view s) { return UpperText(TrimBlanks(s)) == "<P>"; }

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

std::string DecodeParaTag(std::string_view text) {
    if (TrimBlanks(text).empty()) return {};
    // A paragraph mark is kept as text, in the case it was typed: " <p> " gives "<p>".
    if (IsParagraphText(text)) return std::string(TrimBlanks(text));
    std::string tag;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i++];
        if (c == '$') {
            const std::size_t start = i - 1;
            while (i < text.size() && IsHexDigit(text[i])) ++i;
            // Takes the dollar sign and all hex digits that follow, so two bytes need two signs:
            // $0D$0A gives CR and LF, while $0D0A is the single number 3338, of which the low
            // byte, 10, is kept. A dollar sign with no digit after it is a number too and goes
            // through the same check.
            const std::string number(text.substr(start, i - start));
            std::int32_t value;
            if (!TryStrToInt(number, value))
                throw EConvertError("'" + number + "' is not a valid integer value");
            tag.push_back(static_cast<char>(value & 0xFF));
        } else if (c == '\\' && i < text.size()) {
            // The letter after the backslash is not taken here: it is read next on its own.
            if (text[i] == 'n') tag.push_back('\r');
            // Characters that belong to no code add nothing to the tag, so the t read in the next
            // round leaves no trace.
            if (text[i] == 't') tag.push_back('\t');
        }
    }
    return tag;
}

// The counterpart of DecodeParaTag for control characters: CR LF becomes \n followed by a dollar
// sign and the hex form of 10, which decodes to CR LF again.
std::string EncodeParaTag(std::string_view text) {
    if (text.empty()) return {};
    if (IsParagraphText(text)) return std::string(TrimBlanks(text));
    std::string stored;
    for (char c : text) {
        const auto code = static_cast<unsigned char>(c);
        if (code == 9) {
            stored += "\\t";
        } else if (code == 13) {
            // In this notation \n stands for CR and not for LF, as in DecodeParaTag; changing one
            // side alone would alter the tags already stored.
            stored += "\\n";
        } else if (code >= 1 && code <= 31) {
            stored += '$' + HexByte(code);
        }
    }
    return stored;
}

TdlgOptions::TdlgOptions(QWidget* owner) : TdlgBasic(owner) {
    setObjectName("dlgOptions");
    setWindowTitle("Options");

    lblDBtable = new QLabel(ToQString(tableName_), this);
    lblDBtable->setObjectName("lblDBtable");
    lblDBtable->setGeometry(10, 10, 330, 20);
    lblDBtable->setAlignment(Qt::AlignCenter);
    lblDBtable->setTextFormat(Qt::PlainText);
    QFont titleFont = lblDBtable->font();
    titleFont.setPixelSize(16);
    lblDBtable->setFont(titleFont);

    edtParaTag = new QLineEdit(this);
    edtParaTag->setObjectName("edtParaTag");
    edtParaTag->setGeometry(122, 33, 89, 21);

    auto* lblParaTag = new QLabel("&Paragraph tag", this);
    lblParaTag->setObjectName("lblParaTag");
    lblParaTag->move(16, 36);
    lblParaTag->adjustSize();  // labels take the size of their text
    lblParaTag->setBuddy(edtParaTag);

    auto* label1 = new QLabel("ex: <P> or $0A or /t", this);
    label1->setObjectName("Label1");
    label1->setTextFormat(Qt::PlainText);
    label1->move(220, 36);
    label1->adjustSize();

    chkEditable = new QCheckBox("&Allow data editing", this);
    chkEditable->setObjectName("chkEditable");
    chkEditable->setGeometry(16, 72, 120, 17);
    chkEditable->setLayoutDirection(Qt::RightToLeft);  // the box to the right of the caption

    setTabOrder(btnOk, btnCancel);
    setTabOrder(btnCancel, edtParaTag);
    setTabOrder(edtParaTag, chkEditable);
}

// Selector 1 takes the tag as real characters, selector 2 the table name; any other is ignored.
void TdlgOptions::SetStr(int selector, const std::string& value) {
    if (selector == 1) {
        edtParaTag->setText(ToQString(EncodeParaTag(value)));
    } else if (selector == 2) {
        tableName_ = value;
        lblDBtable->setText(ToQString(value));
        const TIniFile ini(IniFileName);
        // What the controls show at this moment is the default for a key the ini file lacks. A
        // caller with defaults of its own therefore sets the tag and the check box first and the
        // table name last. The stored tag is already in readable form and goes into the box
        // unconverted.
        edtParaTag->setText(ToQString(ini.ReadString(value, ParaTagKey, FromQString(edtParaTag->text()))));
        chkEditable->setChecked(ini.ReadBool(value, EditableKey, chkEditable->isChecked()));
    }
}

std::string TdlgOptions::GetStr(int selector) const {
    // Decoded on each call from the text as it stands, so a malformed number in the box raises
    // EConvertError here.
    if (selector == 1) return DecodeParaTag(FromQString(edtParaTag->text()));
    if (selector == 2) return tableName_;
    return {};
}

void TdlgOptions::SetBool(int selector, bool value) {
    if (selector == 0) chkEditable->setChecked(value);
}

bool TdlgOptions::GetBool(int selector) const { return selector == 0 && chkEditable->isChecked(); }

void TdlgOptions::BtnOkClick() {
    // The base handler runs first and sets Accepted, so Execute returns true even if writing the
    // settings raises.
    TdlgBasic::BtnOkClick();
    TIniFile ini(IniFileName);
    // Stored as typed, without decoding, which is the form SetStr(2) expects to read.
    ini.WriteString(tableName_, ParaTagKey, FromQString(edtParaTag->text()));
    ini.WriteBool(tableName_, EditableKey, chkEditable->isChecked());
}
