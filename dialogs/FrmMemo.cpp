#include "FrmMemo.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <algorithm>

#include "QtText.h"
#include "StrUtils.h"

namespace {

// Stands in for each tag while the tags turn into line breaks: a byte that UTF-8 text
// never holds, so a line break that replaced a tag (a tag that is a lone CR, say) is not
// taken for a tag again.
constexpr char Marker = '\xFF';
constexpr std::string_view CrLf = "\r\n";

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Each occurrence of the tag replaced by the marker, left to right. A tag with bytes
// above 127 could match part of a UTF-8 letter: such an occurrence is left alone, so the
// text keeps whole letters.
std::string MarkTags(std::string_view text, std::string_view tag) {
    const bool mayCutLetters =
        std::any_of(tag.begin(), tag.end(), [](char c) { return static_cast<unsigned char>(c) > 127; });
    auto cutsLetter = [&](std::size_t p, std::size_t end) {
        return IsContinuationByte(text[p]) || (end < text.size() && IsContinuationByte(text[end]));
    };
    std::string out;
    std::size_t from = 0;
    for (std::size_t p = text.find(tag); p != std::string_view::npos; p = text.find(tag, p + 1)) {
        const std::size_t end = p + tag.size();
        if (p < from || (mayCutLetters && cutsLetter(p, end))) continue;
        out.append(text.substr(from, p - from)).push_back(Marker);
        from = end;
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace

std::string MemoShownText(std::string_view memo, std::string_view tag) {
    if (tag.empty()) return std::string(memo);
    return ReplaceAll(MarkTags(memo, tag), std::string_view(&Marker, 1), CrLf);
}

std::string MemoLineBreak(std::string_view text) {
    if (text.find('\n') != std::string_view::npos && text.find(CrLf) == std::string_view::npos) return "\n";
    return std::string(CrLf);
}

std::string MemoStoredText(const QString& edited, std::string_view tag, std::string_view lineBreak) {
    // The raw text keeps every character as typed (no-break spaces too); its paragraph and
    // line separators are the edit box's line breaks.
    QString raw = edited;
    raw.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    std::string text = FromQString(raw);
    if (lineBreak != "\n") text = ReplaceAll(text, "\n", lineBreak);
    return tag.empty() ? text : ReplaceAll(text, CrLf, tag);
}

TdlgMemo::TdlgMemo(QWidget* owner) : TdlgBasic(owner) {
    setObjectName("dlgMemo");
    setWindowTitle("dlgMemo");
    mmoMain = new QPlainTextEdit(this);
    mmoMain->setObjectName("mmoMain");
    mmoMain->setGeometry(0, 0, width(), pnlMain->y());
    mmoMain->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    mmoMain->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    mmoMain->setTabChangesFocus(true);  // Tab goes on to the buttons, as everywhere in the dialog
    setTabOrder(mmoMain, btnOk);
    setTabOrder(btnOk, btnCancel);
    mmoMain->setFocus();
}

bool TdlgMemo::Execute() {
    const std::string shown = MemoShownText(MemoText, ParaTag);
    lineBreak_ = ParaTag.empty() ? MemoLineBreak(shown) : std::string(CrLf);
    mmoMain->setPlainText(ToQString(shown));
    mmoMain->setFocus();
    return TdlgBasic::Execute();
}

void TdlgMemo::BtnOkClick() {
    TdlgBasic::BtnOkClick();
    MemoText = MemoStoredText(mmoMain->document()->toRawText(), ParaTag, lineBreak_);
}
