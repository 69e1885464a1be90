/*
 * Builds and reads back the check field described in the header. Crc runs one CRC-32 over the
 * stored name and then over the other covered values packed little-endian, Field writes the tag,
 * size, CRC and an optional time, and Find parses them from an extra block.
 */
#include "platform/zip_entry_check.h"

#include "platform/zip_extra_field.h"

#include <QtEndian>

#include <zlib.h>

namespace ZipEntryCheck {

namespace {

template <typename T> void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

quint32 crcOf(quint32 crc, QByteArrayView bytes)
{
    return quint32(
        crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), size_t(bytes.size())));
}

} // namespace

quint32 Crc(const Covered& covered)
{
    QByteArray rest;
    put(rest, covered.flags);
    put(rest, covered.method);
    put(rest, covered.attributes);
    put(rest, covered.mtime);
    // Feeding the name's CRC in as the start value gives the CRC of the name followed by the 16
    // packed bytes.
    return crcOf(crcOf(0, covered.name), rest);
}

QByteArray Field(quint32 crc, std::optional<qint64> mtime)
{
    QByteArray field;
    put(field, kFieldId);
    // The size counts only the data: 4 bytes of CRC, plus 8 of time.
    put(field, quint16(mtime ? 12 : 4));
    put(field, crc);
    if (mtime)
        put(field, *mtime);
    return field;
}

std::optional<Parsed> Find(QByteArrayView extra)
{
    const std::optional<QByteArrayView> data = FindZipExtraField(extra, kFieldId);
    if (!data)
        return std::nullopt;
    Parsed parsed;
    // A field of any other size is returned as present but not well formed, with no CRC or time,
    // so it differs from no field at all.
    parsed.wellFormed = data->size() == 4 || data->size() == 12;
    if (!parsed.wellFormed)
        return parsed;
    parsed.crc = qFromLittleEndian<quint32>(data->data());
    if (data->size() == 12)
        parsed.mtime = qFromLittleEndian<qint64>(data->data() + 4);
    return parsed;
}

} // namespace ZipEntryCheck
