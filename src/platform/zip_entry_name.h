#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <optional>

// The path a ZIP entry is restored to, from its name as stored. Names from Unix and the
// like are bytes and stay so. Names from DOS and Windows without the UTF-8 flag are in the
// code page of the computer that made them: on the Chinese Windows these archives mostly
// come from that is GBK (code page 936), elsewhere often the DOS code page 437; such names
// become UTF-8, and their "\" separators "/".
namespace ZipEntryName {

// Whether `madeBy` ("version made by") names a DOS or Windows file system: FAT (0), NTFS
// (10, and 11 as Info-ZIP numbers it), VFAT (14).
bool IsDosHost(quint16 madeBy);

// The UTF-8 name of an Info-ZIP Unicode Path field (0x7075) that belongs to this stored
// name (its CRC matches), as libarchive takes it.
std::optional<QByteArray> UnicodePath(QByteArrayView stored, QByteArrayView extra);

QByteArray Decode(const QByteArray& stored, quint16 madeBy, quint16 flags, QByteArrayView extra);

} // namespace ZipEntryName
