/*
 * Decodes the bytes of a graphic field and shows the picture. DecodeGraphic drops a header only
 * when all its fields fit, then lets Qt recognize the format from the data; SetBitmap puts the
 * result into the label.
 */
#include "FrmGrafic.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <cstdint>

namespace {

constexpr std::size_t HeaderSize = 8;

std::uint32_t LittleEndian(std::string_view bytes, std::size_t at, std::size_t size) {
    std::uint32_t value = 0;
    // Starts at the highest byte: the bytes 0 and 1 give 1 * 256 + 0 = 256. The cast keeps bytes
    // above 127 from turning negative.
    for (std::size_t i = size; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

bool HasGraphicHeader(std::string_view content) {
    // The length test comes first, as LittleEndian does not check its range. Content of 108 bytes
    // needs a size field of 100.
    return content.size() >= HeaderSize && LittleEndian(content, 0, 2) == 1 &&
           LittleEndian(content, 2, 2) == 256 && LittleEndian(content, 4, 4) == content.size() - HeaderSize;
}

}  // namespace

QImage DecodeGraphic(std::string_view content) {
    if (HasGraphicHeader(content)) content.remove_prefix(HeaderSize);
    if (content.empty()) return {};
    QImage image = QImage::fromData(QByteArrayView(content.data(), static_cast<qsizetype>(content.size())));
    if (image.isNull()) throw EInvalidGraphic("Bitmap image is not valid");
    return image;
}

TdlgGraphic::TdlgGraphic(QWidget* owner) : TdlgBasic(owner) {
    setObjectName("dlgGraphic");
    setWindowTitle("dlgGraphic");
    SetClientSize(349, 380);
    bvlMain->setGeometry(8, 8, 334, 334);
    imgBasic = new QLabel(this);
    imgBasic->setObjectName("imgBasic");
    imgBasic->setGeometry(9, 9, 332, 332);
    imgBasic->setScaledContents(true);  // stretched over the whole area, aspect ratio not kept
    btnOk->setEnabled(false);
}

void TdlgGraphic::SetBitmap(const QImage& bitmap) { imgBasic->setPixmap(QPixmap::fromImage(bitmap)); }
