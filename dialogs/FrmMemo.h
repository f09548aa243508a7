#pragma once
// The memo viewer: memo text in an edit box, each paragraph tag shown as a line break.
#include <string>

#include "EdBasic.h"

class QPlainTextEdit;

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
