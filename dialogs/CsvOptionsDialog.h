#pragma once
// The choices of Export CSV and Import CSV after the file is chosen: the separator, the
// quote character, a header row or none, how a null is written and, for an export, a
// byte-order mark for spreadsheet programs.
#include "CsvCodecs.h"
#include "EdBasic.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;

class TdlgCsvOptions : public TdlgBasic {
    Q_OBJECT

public:
    explicit TdlgCsvOptions(QWidget* owner);

    // Shows options; forExport offers the byte-order mark, which an import skips anyway.
    void Prepare(const TCsvOptions& options, bool forExport);
    // The options as the dialog shows them (CsvOptionsProblem tells what is wrong in them).
    TCsvOptions Options() const;

    QComboBox* cbSeparator;  // Comma, Semicolon, Tab, Other
    QLineEdit* edSeparator;  // the other character
    QLineEdit* edQuote;
    QCheckBox* chkHeader;
    QCheckBox* chkNullText;  // a null as the text of edNull, else as an empty field
    QLineEdit* edNull;
    QCheckBox* chkBom;
    QLabel* lblProblem;  // why OK is off

private:
    void Check();
};
