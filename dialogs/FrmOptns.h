#pragma once
// The table options dialog (paragraph tag and editing flag of one table), and the codec
// between a paragraph tag's stored form and its decoded form.
#include <string>
#include <string_view>

#include "EdBasic.h"

class QCheckBox;
class QLabel;
class QLineEdit;

// The keys of a table's options in its section of the settings file.
inline constexpr char ParaTagKey[] = "ParaTag";    // the tag in stored form
inline constexpr char EditableKey[] = "Editable";  // "1" or "0"

// The characters a stored paragraph tag stands for. Blank text gives no tag; "<P>" in any
// letter case (blanks around it dropped) stands for itself. Otherwise "$" and hexadecimal
// digits give the byte of the number's low 8 bits, "\n" gives CR and "\t" TAB, and every
// other character gives nothing (after "\" the next character is also read on its own).
// Raises EConvertError "'%s' is not a valid integer value" for a "$" without digits or a
// number beyond 32 bits, with the "$" and its digits for %s.
std::string DecodeParaTag(std::string_view text);
// The stored form of a decoded tag: "<P>" kinds as they are (blanks around them dropped),
// TAB as "\t", CR as "\n", other bytes 1..31 as "$" and two hexadecimal digits; every other
// byte has no stored form and is dropped.
std::string EncodeParaTag(std::string_view text);

// Edits one table's options. Fill it with SetStr(1, tag), SetBool(0, editable), then
// SetStr(2, table name), which puts the table's stored options in place of the caller's
// where it has them; after Execute returned true, read GetStr(1) and GetBool(0).
// OK writes both options to the settings file (IniFileName); Cancel writes nothing.
class TdlgOptions : public TdlgBasic {
    Q_OBJECT

public:
    explicit TdlgOptions(QWidget* owner);

    // 1: the tag, given decoded, shown in stored form. 2: the table name, then the table's
    // stored tag and flag read over the shown ones. Other selectors do nothing.
    void SetStr(int selector, const std::string& value);
    // 1: the shown tag, decoded (may raise, see DecodeParaTag). 2: the table name.
    // Other selectors give "".
    std::string GetStr(int selector) const;
    // 0: the editing flag. Other selectors do nothing.
    void SetBool(int selector, bool value);
    // 0: the editing flag; other selectors give false.
    bool GetBool(int selector) const;

protected:
    // Also writes the shown tag, as typed, and the flag into the table's section; raises
    // EFileError "Unable to write to <path>" when the settings file cannot be written.
    void BtnOkClick() override;

private:
    std::string tableName_ = "Some Table";  // exactly as the caller gave it: the section written on OK
    QLabel* lblDBtable;
    QLineEdit* edtParaTag;
    QCheckBox* chkEditable;
};
