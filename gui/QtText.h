#pragma once
// The one crossing between the program's byte strings (UTF-8) and the toolkit's text.
#include <QString>
#include <string>
#include <string_view>

// The UTF-8 bytes as toolkit text; a byte sequence that is not UTF-8 shows as U+FFFD.
inline QString ToQString(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The toolkit text as UTF-8 bytes.
inline std::string FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), static_cast<std::size_t>(utf8.size()));
}
