#pragma once
// The choices of Export CSV and Import CSV after the file is chosen: the separator, the
// quote character, a header row or none, how a null is written and, for an export, a
// byte-order mark for spreadsheet programs. For an import it previews the first rows of
// the file as the options read them, with the field each column goes to, which the user
// can change.
#include <string>
#include <vector>

#include "CsvCodecs.h"
#include "EdBasic.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QTableWidget;

class TdlgCsvOptions : public TdlgBasic {
    Q_OBJECT

public:
    explicit TdlgCsvOptions(QWidget* owner);

    // Shows options; forExport offers the byte-order mark, which an import skips anyway.
    void Prepare(const TCsvOptions& options, bool forExport);
    // The options as the dialog shows them (CsvOptionsProblem tells what is wrong in them).
    TCsvOptions Options() const;
    // For an import: the file's first bytes and the table's fields, previewed below the
    // options (the first PreviewRows records, each column with its field).
    void SetPreview(std::string head, std::vector<std::string> fieldNames);
    // The field of each column of the preview, "" for one not imported.
    std::vector<std::string> ColumnFields() const;

    static constexpr int PreviewRows = 20;

    QComboBox* cbSeparator;  // Comma, Semicolon, Tab, Other
    QLineEdit* edSeparator;  // the other character
    QLineEdit* edQuote;
    QCheckBox* chkHeader;
    QCheckBox* chkNullText;  // a null as the text of edNull, else as an empty field
    QLineEdit* edNull;
    QCheckBox* chkBom;
    QLabel* lblProblem;       // why OK is off
    QTableWidget* twPreview;  // row 0 the columns' fields, then the file's records

private:
    void Check();
    void FillPreview(const TCsvOptions& options);

    std::string head_;
    std::vector<std::string> fieldNames_;
};
