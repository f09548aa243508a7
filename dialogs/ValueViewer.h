#pragma once
// The value viewer: one cell's whole value, as text (JSON indented), as a picture
// (scaled down to fit, never up, keeping its aspect) or as hex beside printable text.
// Where the table may be edited it is an editor: OK hands the edited or loaded value to
// the caller, Cancel drops it; else it is read-only with a single Close button. Save
// Value As… writes the value's bytes to a file; Load Value From File… (editing only)
// makes a file's bytes the value.
#include <QDialog>
#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "FieldTypes.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

// A cell's value: its bytes in the data layer's text form, or null.
struct TCellContent {
    bool Null = true;
    std::string Bytes;
};

// Asks for a file (a dialog named "dlgSaveValue") and writes bytes to it exactly; false
// when no file was chosen. Raises std::runtime_error when the file cannot be written.
bool SaveValueToFile(QWidget* parent, const QString& suggestedName, std::string_view bytes);
// Asks for a file (a dialog named "dlgLoadValue") and gives its bytes; nothing when no
// file was chosen. Raises std::runtime_error when it cannot be read.
std::optional<std::string> LoadValueFromFile(QWidget* parent);
// Bytes as a hex listing: the offset, 16 bytes a line in hex, then those of them that
// are printable ASCII ('.' for the others).
std::string HexListing(std::string_view bytes);
// The text indented where it is a JSON object or array; nothing otherwise.
std::optional<std::string> IndentedJson(std::string_view text);

class TValueViewer : public QDialog {
    Q_OBJECT

public:
    // paraTag: a memo's paragraph tag (decoded), shown as line breaks; empty for none.
    TValueViewer(QWidget* owner, const QString& caption, TFieldType type, const TCellContent& value,
                 bool editable, std::string paraTag = {});

    // Raises (an exception with the user's words) for a loaded file the field cannot
    // take; the viewer then shows that and keeps its value.
    std::function<void(const std::string&)> CheckLoaded;

    // Runs the viewer; true when OK was pressed and the value changed (typed or loaded):
    // Result() then holds it.
    bool Execute();
    const TCellContent& Result() const { return value_; }

    // What the viewer shows (for a look at it): the picture's shown size, the info line.
    QSize PictureShownSize() const;
    QString Info() const;

protected:
    // The picture is scaled anew whenever its room changes size.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show(const TCellContent& value);
    void ShowPicture();
    void SaveAs();
    void Load();
    void Accept();

    TFieldType type_;
    bool editable_;
    TCellContent value_;
    bool changed_ = false;  // typed or loaded since it opened
    QString shownText_;     // the text as first shown, to tell an edit
    QImage picture_;        // the picture shown, when the value is one (else null)
    QString caption_;
    std::string paraTag_;
    std::string lineBreak_;  // what a line break typed becomes
    QStackedWidget* pages_;
    QPlainTextEdit* text_;
    QLabel* image_;
    QLabel* info_;
};
