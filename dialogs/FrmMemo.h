#pragma once
// The memo viewer: memo text in an edit box, each paragraph tag shown as a line break.
#include <string>
#include <string_view>

#include "EdBasic.h"

class QPlainTextEdit;
class QString;

// A memo in stored form as an edit box shows it: each paragraph tag (and each byte 255)
// as a line break; the text as it is without a tag.
std::string MemoShownText(std::string_view memo, std::string_view tag);
// An edit box's text back in stored form: each line break as lineBreak, then (with a tag)
// each CR LF as the tag.
std::string MemoStoredText(const QString& edited, std::string_view tag, std::string_view lineBreak);
// The line break a shown text uses: LF when it has LF line breaks and no CR LF, else CR LF.
std::string MemoLineBreak(std::string_view shown);

class TdlgMemo : public TdlgBasic {
    Q_OBJECT

public:
    explicit TdlgMemo(QWidget* owner);

    // The paragraph tag in decoded form; empty means no conversion.
    std::string ParaTag;
    // The memo text in stored form (UTF-8, with paragraph tags and no added line breaks).
    // After an Execute that returned true it holds the edited text in stored form;
    // otherwise it keeps the caller's value.
    std::string MemoText;

    // Fills the edit box from MemoText (each tag, and each byte 255, as a line break),
    // then runs the dialog. On OK each line break of the edited text goes back as the
    // tag; with no tag, line breaks go back as the text had them (LF when the text used
    // LF alone, CR LF otherwise).
    bool Execute();

protected:
    void BtnOkClick() override;

private:
    QPlainTextEdit* mmoMain;
    std::string lineBreak_;  // what an edited line break becomes before the tag goes in
};
