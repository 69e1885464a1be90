/*
 * Builds seeded pseudo-random contents and repeated-text contents for test files, and computes a
 * bitwise CRC-32.
 */
#include "test_bytes.h"

#include <QRandomGenerator>

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray data(size, '\0');
    QRandomGenerator generator(seed);
    // Only whole 32-bit words are filled, so up to three trailing bytes stay zero: size 10 gives
    // two random words and two zero bytes.
    generator.fillRange(reinterpret_cast<quint32*>(data.data()), size / 4);
    return data;
}

QByteArray textBytes(qsizetype size)
{
    QByteArray data;
    for (int line = 0; data.size() < size; ++line)
        data += "第 " + QByteArray::number(line) + " 行：备份的数据记录，status=ok\n";
    data.truncate(size);
    return data;
}

quint32 crc32(const QByteArray& data)
{
    quint32 crc = 0xFFFFFFFF;
    for (const char byte : data) {
        crc ^= quint8(byte);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0u - (crc & 1)));
    }
    return ~crc;
}
