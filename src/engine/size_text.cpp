/*
 * Formats a byte count, dividing by 1024 while the figure, rounded to one decimal, is still 1024
 * or more, up to GB.
 */
#include "engine/size_text.h"

#include <array>
#include <cmath>

QString SizeText(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 字节").arg(bytes);
    static const std::array<QString, 3> units{QStringLiteral("KB"), QStringLiteral("MB"),
                                              QStringLiteral("GB")};
    // 1536 bytes gives 1.5, "1.5 KB". GB is the last unit, so 2^41 bytes reads "2048.0 GB".
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // By the rounded figure, so that 1023.96 KB reads "1.0 MB", never "1024.0 KB".
    while (unit + 1 < units.size() && std::round(value * 10.0) / 10.0 >= 1024.0) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(units[unit]);
}
