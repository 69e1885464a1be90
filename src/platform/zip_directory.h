#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

// The central directory of a ZIP file, read on its own to check what libarchive hands out.
// libarchive takes entry names and times from the local headers and never checks a link's
// CRC, so a flipped byte there would pass unnoticed; the directory is what counts here.
class ZipDirectory
{
public:
    struct Record
    {
        quint32 crc = 0;
        QByteArray name; // as stored
        // From the extended timestamp: libarchive takes the time from the local header,
        // which the directory outranks.
        std::optional<qint64> mtime;
    };

    // Reads the end records and the directory from fd (left at its position). False when
    // they are missing, cut short or do not add up.
    bool read(int fd);

    // The record of the entry called name, taken out so that each one is used once.
    std::optional<Record> take(const QByteArray& name);

    // The name of a record that no entry took, or empty.
    QByteArray untaken() const;

private:
    QHash<QByteArray, QList<Record>> m_records;
};
