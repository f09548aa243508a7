#pragma once
// Small pictures as a graphic field stores them, for the viewer's and the window's tests.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <cstdint>
#include <string>

namespace testpictures {

// A 4 x 2 picture: red on the left half, blue on the right.
inline QImage TwoColours() {
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(Qt::red);
    for (int y = 0; y < 2; ++y) {
        for (int x = 2; x < 4; ++x) image.setPixelColor(x, y, Qt::blue);
    }
    return image;
}

// The picture's bytes in a format the toolkit writes (BMP, PNG, JPEG).
inline std::string Encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes.toStdString();
}

// The 8-byte header some programs put before a stored picture: a 16-bit count, a 16-bit
// type and a 32-bit size (by default 1, 256 and the content's length), little-endian.
inline std::string WithHeader(const std::string& content, std::uint16_t count = 1, std::uint16_t type = 256,
                              std::uint32_t size = UINT32_MAX) {
    if (size == UINT32_MAX) size = static_cast<std::uint32_t>(content.size());
    std::string header;
    for (std::uint32_t v : {std::uint32_t{count}, std::uint32_t{type}}) {
        header += static_cast<char>(v & 0xFF);
        header += static_cast<char>(v >> 8);
    }
    for (int i = 0; i < 4; ++i) header += static_cast<char>(size >> (8 * i) & 0xFF);
    return header + content;
}

}  // namespace testpictures
