#pragma once

#include <QByteArrayView>
#include <QtEndian>

#include <optional>

// The data of the first field tagged `id` in a ZIP extra block, or none. A block cut short
// ends the search: what follows is no field.
inline std::optional<QByteArrayView> FindZipExtraField(QByteArrayView extra, quint16 id)
{
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const quint16 tag = qFromLittleEndian<quint16>(extra.data() + at);
        const qsizetype size = qFromLittleEndian<quint16>(extra.data() + at + 2);
        if (at + 4 + size > extra.size())
            break;
        if (tag == id)
            return extra.sliced(at + 4, size);
        at += 4 + size;
    }
    return std::nullopt;
}
