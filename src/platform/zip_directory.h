#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

#include <optional>

#include <sys/types.h>

// The central directory of a ZIP file, read on its own before anything is restored: it
// tells early what can't be restored, and checks what libarchive hands out. libarchive
// takes entry names and times from the local headers and never checks a link's CRC, so a
// flipped byte there would pass unnoticed; the directory is what counts here. It also
// gives each entry its name byte for byte, where libarchive brings UTF-8 names to NFC and
// takes "\" in some names for a separator.
class ZipDirectory
{
public:
    struct Record
    {
        qsizetype index = 0; // in records()
        QByteArray storedName;
        // The path it is restored to (zip_entry_name.h).
        QByteArray name;
        quint32 crc = 0;
        quint16 madeBy = 0;
        quint16 flags = 0;
        quint16 method = 0;
        quint32 attributes = 0; // external
        quint64 localOffset = 0;
        // Uncompressed and compressed, from the ZIP64 field where the record's own are full.
        quint64 size = 0;
        quint64 compressedSize = 0;
        // The time to restore: the extended timestamp's, which outranks the local header
        // libarchive reads it from, else our check field's.
        std::optional<qint64> mtime;
        // Our check field (zip_entry_check.h) is there and matches, or is there and doesn't.
        bool checked = false;
        bool checkFailed = false;

        bool encrypted() const { return flags & 1; }
        // The Unix mode, from an archive made on Unix; libarchive takes no other.
        std::optional<mode_t> unixMode() const;
        bool isFolder() const;
    };

    // Reads the end records and the directory from fd (left at its position). False when
    // they are missing, cut short or do not add up.
    bool read(int fd);

    // In the order of their local headers, which is the order libarchive reads them in.
    const QList<Record>& records() const { return m_records; }

    // The first record not taken yet of the entry that libarchive calls name, now taken,
    // so that each one is used once; null for none.
    const Record* take(const QByteArray& name);
    bool isTaken(qsizetype index) const { return m_taken.at(index); }
    void markTaken(qsizetype index) { m_taken[index] = true; }

    // The name of a record that no entry took, or empty.
    QByteArray untaken() const;

    // Where the directory begins in the file, and the offset its end record gives for it
    // (less, by whatever precedes the archive proper in the file).
    qint64 directoryStart() const { return m_directoryStart; }
    qint64 storedDirectoryOffset() const { return m_storedOffset; }
    // A record as stored.
    QByteArrayView rawRecord(qsizetype index) const;

private:
    QList<Record> m_records;
    QList<bool> m_taken;
    QList<std::pair<qsizetype, qsizetype>> m_raw; // position and size in m_directory
    QByteArray m_directory;
    // Each record under the name libarchive may give it.
    QHash<QByteArray, QList<qsizetype>> m_byName;
    qint64 m_directoryStart = 0;
    qint64 m_storedOffset = 0;
};
