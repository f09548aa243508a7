#pragma once
// The picture viewer, and the decoding of a graphic field's content into a picture.
#include <QImage>
#include <stdexcept>
#include <string_view>

#include "EdBasic.h"

class QLabel;

// Content of a graphic field that is no picture.
class EInvalidGraphic : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The picture in a graphic field's content: a Windows bitmap or any other format the
// toolkit reads (PNG, JPEG, GIF, ...), after a leading 8-byte header when there is one (a
// 16-bit count of 1, a 16-bit type of 256 and a 32-bit size equal to the content's length
// less 8, little-endian). Empty content gives an empty picture. Raises EInvalidGraphic
// "Bitmap image is not valid" for anything else.
QImage DecodeGraphic(std::string_view content);

// Shows one picture, stretched over the work area. Its OK button is disabled, so
// Execute always returns false.
class TdlgGraphic : public TdlgBasic {
    Q_OBJECT

public:
    explicit TdlgGraphic(QWidget* owner);

    // Shows a copy of the picture; the caller may release its own at once.
    void SetBitmap(const QImage& bitmap);

private:
    QLabel* imgBasic;
};
