/*
 * Puts one cell's value in a dialog with two stacked pages, a text box and a picture label. Show
 * picks the page and form by field type and content; the constructor calls it for the first value
 * and Load for each loaded one. What is shown may differ from what is stored (indented JSON, tags
 * as line breaks, hex), so value_ keeps the stored bytes and Accept converts the box's text back
 * only when it differs from shownText_. Execute then reports whether OK left a changed value. The
 * free functions do the file traffic and the formatting.
 */
#include "ValueViewer.h"

#include <QBuffer>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QImageReader>
#include <QJsonDocument>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextDocument>
#include <QVBoxLayout>
#include <cstdio>
#include <stdexcept>

#include "FrmGrafic.h"
#include "FrmMemo.h"
#include "QtText.h"
#include "SizeText.h"

namespace {

QString FileError(const QString& what, const QFile& file) {
    return what + " " + file.fileName() + ": " + file.errorString();
}

// The format of a picture's bytes ("PNG"), after a graphic field's header where it has one.
QString PictureFormat(std::string_view bytes) {
    // The bytes are tried as they stand, then without their first 8. A PNG behind a graphic header
    // names no format on the first pass and gives "PNG" on the second. Content of 8 bytes or fewer
    // ends the loop before the size subtraction could come to nothing or wrap.
    for (std::size_t skip : {std::size_t{0}, std::size_t{8}}) {
        if (bytes.size() <= skip) break;
        QByteArray data(bytes.data() + skip, static_cast<qsizetype>(bytes.size() - skip));
        QBuffer buffer(&data);
        const QByteArray format = QImageReader(&buffer).format();
        if (!format.isEmpty()) return QString::fromLatin1(format).toUpper();
    }
    return "Picture";
}

}  // namespace

bool SaveValueToFile(QWidget* parent, const QString& suggestedName, std::string_view bytes) {
    QFileDialog dialog(parent, "Save Value As");
    dialog.setObjectName("dlgSaveValue");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.selectFile(suggestedName);
    // Cancelling returns before any file is opened, so an existing file keeps its content.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    QFile file(dialog.selectedFiles().front());
    // A short write counts as a failure, and the flush pushes buffered bytes out here, so that a
    // full disk is reported instead of passing as a saved value.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
        !file.flush())
        throw std::runtime_error(FromQString(FileError("Cannot write", file)));
    // Closing can fail as well, so the error state is looked at once more before success is
    // reported.
    file.close();
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(FromQString(FileError("Cannot write", file)));
    return true;
}

std::optional<std::string> LoadValueFromFile(QWidget* parent) {
    QFileDialog dialog(parent, "Load Value From File");
    dialog.setObjectName("dlgLoadValue");
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::ReadOnly);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
    QFile file(dialog.selectedFiles().front());
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(FromQString(FileError("Cannot read", file)));
    const QByteArray data = file.readAll();
    // readAll has no failure result of its own: an empty array may be an empty file or a failed
    // read, and only the error state tells them apart.
    if (file.error() != QFileDevice::NoError)
        throw std::runtime_error(FromQString(FileError("Cannot read", file)));
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

// The bytes "AB" give "00000000", two blanks, "41 42", then padding and "AB" in the right-hand
// column. Empty input gives an empty string.
std::string HexListing(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 16) {
        char offset[20];  // up to 16 hex digits, a blank and the end
        std::snprintf(offset, sizeof offset, "%08zX ", at);
        out += offset;
        const std::size_t end = std::min(bytes.size(), at + 16);
        for (std::size_t i = at; i < at + 16; ++i) {
            // A short last line gets three blanks for each missing byte, the width of one hex pair
            // with its blank, so its printable column lines up with the lines above.
            if (i >= end) {
                out += "   ";
                continue;
            }
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += ' ';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
        out += "  ";
        for (std::size_t i = at; i < end; ++i) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            out += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.';
        }
        out += '\n';
    }
    return out;
}

std::optional<std::string> IndentedJson(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    // Only text that opens an object or an array goes to the parser; a bare number or quoted
    // string would gain nothing from indenting and stays plain text. Blank text ends here too.
    if (first == std::string_view::npos || (text[first] != '{' && text[first] != '[')) return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
    if (error.error != QJsonParseError::NoError || doc.isNull()) return std::nullopt;
    QByteArray indented = doc.toJson(QJsonDocument::Indented);
    // The indented form ends with a line break, which would show as an empty last line in the box.
    if (indented.endsWith('\n')) indented.chop(1);
    return std::string(indented.constData(), static_cast<std::size_t>(indented.size()));
}

TValueViewer::TValueViewer(QWidget* owner, const QString& caption, TFieldType type, const TCellContent& value,
                           bool editable, std::string paraTag)
    : QDialog(owner), type_(type), editable_(editable), caption_(caption), paraTag_(std::move(paraTag)) {
    setObjectName("dlgValue");
    setWindowTitle(caption);
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    pages_ = new QStackedWidget(this);
    text_ = new QPlainTextEdit(pages_);
    text_->setObjectName("mmoValue");
    text_->setTabChangesFocus(true);
    image_ = new QLabel(pages_);
    image_->setObjectName("imgValue");
    image_->setAlignment(Qt::AlignCenter);
    image_->setMinimumSize(1, 1);
    // The picture follows the room, never the other way round.
    image_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // While the constructor runs, the layout has not yet given the label its final size. The
    // resize event that follows fits the picture to the real room.
    image_->installEventFilter(this);
    pages_->addWidget(text_);
    pages_->addWidget(image_);
    layout->addWidget(pages_, 1);
    info_ = new QLabel(this);
    info_->setObjectName("lblValueInfo");
    layout->addWidget(info_);

    // The file commands on the left, the dialog's answer on the right.
    auto* bar = new QHBoxLayout;
    auto* save = new QPushButton("Save Value As\u2026", this);
    save->setObjectName("btnSaveValue");
    // Push buttons in a dialog are auto-default, so without this Enter could open the file dialog.
    save->setAutoDefault(false);
    connect(save, &QPushButton::clicked, this, [this] { SaveAs(); });
    bar->addWidget(save);
    auto* buttons = new QDialogButtonBox(this);
    if (editable_) {
        auto* load = new QPushButton("Load Value From File\u2026", this);
        load->setObjectName("btnLoadValue");
        load->setAutoDefault(false);
        connect(load, &QPushButton::clicked, this, [this] { Load(); });
        bar->addWidget(load);
        buttons->addButton(QDialogButtonBox::Ok)->setObjectName("btnOk");
        buttons->addButton(QDialogButtonBox::Cancel)->setObjectName("btnCancel");
        // OK goes through Accept, not straight to QDialog::accept, so that typed text reaches
        // value_ before the dialog closes.
        connect(buttons, &QDialogButtonBox::accepted, this, [this] { Accept(); });
    } else {
        buttons->addButton(QDialogButtonBox::Close)->setObjectName("btnClose");
    }
    // Close has the reject role just as Cancel has, so this one connection serves both modes, and
    // Execute gives false for a viewer that was closed.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    bar->addStretch(1);
    bar->addWidget(buttons);
    layout->addLayout(bar);
    value_ = value;
    Show(value);
}

void TValueViewer::Show(const TCellContent& value) {
    // Cleared first, so that a picture from an earlier value is not drawn again by a resize while
    // the text page is up.
    picture_ = QImage();
    const QString size =
        value.Null ? QString("NULL") : SizeText(static_cast<std::int64_t>(value.Bytes.size()));
    if (IsBinaryType(type_)) {
        // Read-only even in an editable viewer: no code turns a hex listing back into bytes, so a
        // binary value changes through Load alone.
        text_->setReadOnly(true);
        if (!value.Null && !value.Bytes.empty()) {
            try {
                picture_ = DecodeGraphic(value.Bytes);
            } catch (const EInvalidGraphic&) {
                // no picture: its bytes in hex
            }
        }
        if (!picture_.isNull()) {
            pages_->setCurrentWidget(image_);
            info_->setText(QString("%1, %2 \u00D7 %3 pixels, %4")
                               .arg(PictureFormat(value.Bytes))
                               .arg(picture_.width())
                               .arg(picture_.height())
                               .arg(size));
            ShowPicture();
            return;
        }
        pages_->setCurrentWidget(text_);
        // The hex columns line up only in a fixed-width font. A viewer keeps one field type, so
        // the font never has to be set back for text.
        text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        text_->setPlainText(QString::fromLatin1(HexListing(value.Bytes)));
        info_->setText(value.Null ? size : "Binary, " + size);
        return;
    }
    pages_->setCurrentWidget(text_);
    text_->setReadOnly(!editable_);
    // JSON goes before tags: a memo that parses as JSON is shown indented, with no tag turned into
    // a line break.
    const std::optional<std::string> json = value.Null ? std::nullopt : IndentedJson(value.Bytes);
    // A memo's tags as line breaks; a typed line break goes back as the text had them.
    const std::string tag = IsMemoType(type_) ? paraTag_ : std::string();
    const std::string shown = json ? *json : MemoShownText(value.Bytes, tag);
    // With a tag this must be CR LF, because MemoStoredText turns CR LF into the tag. Without one,
    // "a\r\nb" edited to three lines is stored with CR LF throughout, while text without any CR LF
    // gets LF.
    lineBreak_ = !tag.empty() || shown.find("\r\n") != std::string::npos ? "\r\n" : "\n";
    text_->setPlainText(ToQString(shown));
    shownText_ = text_->toPlainText();  // as the box holds it (CR LF as one break)
    // Tells a null from an empty string, which would both be an empty box.
    text_->setPlaceholderText(value.Null ? "NULL" : QString());
    info_->setText(value.Null ? size : (json ? "JSON, " : "Text, ") + size);
}

void TValueViewer::ShowPicture() {
    if (picture_.isNull()) return;
    // Scaled down to fit, never up, keeping the aspect (once: shown has it already, and a
    // second fit would round it again).
    const QSize room = image_->size();
    QSize shown = picture_.size();
    // An 800 × 600 picture in a 400 × 400 room becomes 400 × 300. Scaling starts from picture_
    // each time, not from the last pixmap, so repeated resizing does not blur it further.
    if (shown.width() > room.width() || shown.height() > room.height())
        shown = shown.scaled(room, Qt::KeepAspectRatio);
    image_->setPixmap(QPixmap::fromImage(
        shown == picture_.size() ? picture_
                                 : picture_.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)));
}

QSize TValueViewer::PictureShownSize() const {
    return picture_.isNull() || image_->pixmap().isNull() ? QSize() : image_->pixmap().size();
}

QString TValueViewer::Info() const { return info_->text(); }

bool TValueViewer::eventFilter(QObject* watched, QEvent* event) {
    // The label already has its new size when this event arrives, so ShowPicture can read it. The
    // event still goes on to the base class and the label.
    if (watched == image_ && event->type() == QEvent::Resize) ShowPicture();
    return QDialog::eventFilter(watched, event);
}

void TValueViewer::SaveAs() {
    // Exceptions end here, because one thrown out of a slot must not pass through the toolkit's
    // event loop.
    try {
        // The value as stored (a loaded one as loaded), not as indented for showing.
        SaveValueToFile(this, caption_, value_.Bytes);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), ToQString(e.what()));
    }
}

void TValueViewer::Load() {
    try {
        std::optional<std::string> bytes = LoadValueFromFile(this);
        if (!bytes) return;
        // The check runs before anything is changed, so a refused file leaves value_, changed_ and
        // the display as they were.
        if (CheckLoaded) CheckLoaded(*bytes);
        value_ = {false, std::move(*bytes)};
        changed_ = true;
        // Show replaces any typed text and takes a new shownText_, so Accept finds no edit and the
        // loaded bytes are kept exactly, even where they are shown indented.
        Show(value_);
    } catch (const std::exception& e) {
        QMessageBox::critical(this, windowTitle(), ToQString(e.what()));
    }
}

// Both sides of the comparison come from toPlainText, so an untouched CR LF text is not taken for
// an edit. Untouched JSON keeps its stored layout, and a null whose box is empty again at OK stays
// null.
void TValueViewer::Accept() {
    // A text edited after a load is what counts.
    if (!IsBinaryType(type_) && text_->toPlainText() != shownText_) {
        value_ = {false, MemoStoredText(text_->document()->toRawText(),
                                        IsMemoType(type_) ? paraTag_ : std::string(), lineBreak_)};
        changed_ = true;
    }
    accept();
}

// Load replaces value_ at once, so after a Cancel Result() may hold the dropped file's bytes: read
// it only when this gives true. Nothing sets changed_ back to false.
bool TValueViewer::Execute() { return exec() == QDialog::Accepted && changed_; }
