#pragma once
// A number of bytes as people read it: "12 B", "1.7 KB", "3.4 MB" (1 KB = 1024 bytes).
#include <QString>
#include <cstdint>

inline QString SizeText(std::int64_t bytes) {
    if (bytes < 1024) return QString::number(bytes) + " B";
    static const char* const units[] = {"KB", "MB", "GB", "TB"};
    double n = static_cast<double>(bytes);
    int unit = -1;
    while (n >= 1024 && unit < 3) n /= 1024, ++unit;
    // One decimal below 10, whole numbers above.
    return QString::number(n, 'f', n < 10 ? 1 : 0) + ' ' + units[unit];
}
