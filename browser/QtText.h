#pragma once
// The one crossing between the byte strings of the lower layers and Qt's texts: every
// byte string below the window is UTF-8.
#include <QString>
#include <string>
#include <string_view>

inline QString QStr(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

inline std::string StdStr(const QString& s) {
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
