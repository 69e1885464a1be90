#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>

#include <optional>

// The central directory of a ZIP file, read on its own to check what libarchive hands out.
// libarchive takes entry names and times from the local headers and never checks a link's
// CRC, so a flipped byte there would pass unnoticed; the directory is what counts here.
// It also gives each entry its name byte for byte, where libarchive brings UTF-8 names to
// NFC and takes "\" in some names for a separator.
class ZipDirectory
{
public:
    struct Record
    {
        quint32 crc = 0;
        // As stored; "\" becomes "/" only in archives made on DOS or Windows, whose
        // separator it was.
        QByteArray name;
        // From the extended timestamp: libarchive takes the time from the local header,
        // which the directory outranks.
        std::optional<qint64> mtime;
    };

    // Reads the end records and the directory from fd (left at its position). False when
    // they are missing, cut short or do not add up.
    bool read(int fd);

    // The record of the entry that libarchive calls name, taken out so that each one is
    // used once.
    std::optional<Record> take(const QByteArray& name);

    // The name of a record that no entry took, or empty.
    QByteArray untaken() const;

private:
    QHash<QByteArray, QList<Record>> m_records;
};
