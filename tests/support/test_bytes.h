#pragma once

#include <QByteArray>
#include <QtGlobal>

// Contents for test files: noise does not compress, text does.
QByteArray randomBytes(qsizetype size, quint32 seed);
QByteArray textBytes(qsizetype size);

// The CRC-32 of ZIP and RAR, worked out on its own.
quint32 crc32(const QByteArray& data);
