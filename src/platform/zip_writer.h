#pragma once

#include <QByteArray>
#include <QtGlobal>

// One member of a ZIP file as its headers describe it.
struct ZipEntry
{
    QByteArray name;    // folders end with "/"
    quint32 mode = 0;   // st_mode: file type and permission bits
    qint64 mtime = 0;   // seconds since the epoch
    quint16 method = 0; // 0 stored, 8 deflated
    quint64 size = 0;   // uncompressed; at most this much when not known yet
    // A name beyond ASCII that is valid UTF-8 carries the UTF-8 flag; any other is stored
    // as its bytes without it, as Info-ZIP does on Unix. This stores even a UTF-8 name so.
    bool rawName = false;
};

// Writes the ZIP container (local headers, central directory, ZIP64 where sizes, offsets or
// the number of entries need it) to a file descriptor opened for writing at offset 0.
// Every entry carries a check of its name, mode and time (zip_entry_check.h).
// The data of each entry comes already compressed. Every call returns false with errno set
// when writing fails; the file is then of no use.
class ZipWriter
{
public:
    explicit ZipWriter(int fd);
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Starts an entry whose CRC and sizes are not known yet: endEntry() fills them into the
    // local header afterwards. entry.size must not be exceeded.
    bool beginEntry(const ZipEntry& entry);
    // The entry's data as stored, compressed or not.
    bool writeData(const char* data, qsizetype size);
    // size: of the data before compression.
    bool endEntry(quint32 crc, quint64 size);
    // Entry with all of its data at hand.
    bool addEntry(const ZipEntry& entry, quint32 crc, const char* data, qsizetype size);

    // Where the next entry would begin.
    struct Mark
    {
        quint64 offset = 0;
        qsizetype central = 0;
        quint64 entries = 0;
    };
    Mark mark() const;
    // Drops everything written since mark, a half-written entry too, so that an entry can
    // be written again.
    bool rewind(const Mark& mark);

    // Central directory and end records; then flushes.
    bool finish();

private:
    bool append(const char* data, qsizetype size);
    bool flush();
    bool patch(quint64 offset, const QByteArray& bytes);

    int m_fd;
    QByteArray m_buffer;
    quint64 m_flushed = 0; // bytes already handed to the file
    QByteArray m_central;
    quint64 m_entries = 0;

    // The entry being written.
    ZipEntry m_entry;
    quint64 m_headerOffset = 0;
    quint64 m_dataSize = 0;
    bool m_localZip64 = false;
    quint16 m_versionNeeded = 0;
    quint16 m_dosTime = 0;
    quint16 m_dosDate = 0;
    QByteArray m_checkField; // see zip_entry_check.h
};
