#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// A field of our own in the extra block of every entry the ZipWriter writes, in the local
// header and in the central directory alike. The CRC-32 of the data covers only the data;
// nothing covers the name, the mode (which says file, folder or link) or the time, so one
// flipped bit there would restore a file as a link. This field carries a CRC-32 over them.
//
// Header ID 0x5676 ("vV" on disk), from no list of known IDs and used by no tool we know
// of; readers skip fields they don't know. Its data:
//   u32 CRC-32 over: the name as stored, u16 flags, u16 method, u32 external attributes
//       (the Unix mode in the high half), i64 modification time; all little-endian
//   i64 modification time, only when the extended timestamp (0x5455) can't hold it
// The time covered is the one a restore sets: the extended timestamp's, else the field's.
namespace ZipEntryCheck {

constexpr quint16 kFieldId = 0x5676;

struct Covered
{
    QByteArrayView name;
    quint16 flags = 0;
    quint16 method = 0;
    quint32 attributes = 0;
    qint64 mtime = 0;
};

quint32 Crc(const Covered& covered);

// The whole field, tag and size included; `mtime` when the extended timestamp lacks it.
QByteArray Field(quint32 crc, std::optional<qint64> mtime);

struct Parsed
{
    bool wellFormed = false; // of a size this layout has; a damaged field is not
    quint32 crc = 0;
    std::optional<qint64> mtime;
};
// The field in an extra block, when there is one.
std::optional<Parsed> Find(QByteArrayView extra);

} // namespace ZipEntryCheck
