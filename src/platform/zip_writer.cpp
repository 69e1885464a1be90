/*
 * Streams a ZIP archive to a descriptor in one pass. Each entry's local header goes out before its
 * data, with the CRC and sizes zeroed, and endEntry() patches them in once they are known. Each
 * entry's central record is built in m_central and only written out by finish(). Output passes
 * through m_buffer, so a patch usually lands in memory, and m_flushed plus the buffer size is
 * always the current end of the output. Each entry needs beginEntry, any writeData calls, then
 * endEntry (or addEntry alone); mark() and rewind() can drop entries written since, and finish()
 * comes last.
 */
#include "platform/zip_writer.h"

#include "platform/zip_entry_check.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kEnd = 0x06054b50;
constexpr quint16 kZip64Field = 0x0001;
constexpr quint16 kTimestampField = 0x5455;

constexpr quint32 kMax32 = 0xFFFFFFFF;
constexpr quint16 kMax16 = 0xFFFF;
// Made on Unix (mode bits in the external attributes), by a ZIP64-aware writer.
constexpr quint16 kMadeBy = (3 << 8) | 45;
constexpr quint16 kUtf8Names = 1 << 11;
constexpr qsizetype kLocalHeaderSize = 30;
constexpr qsizetype kBufferSize = 1024 * 1024;
// Deflate may grow incompressible data slightly. Entries this large carry ZIP64 sizes in
// their local header from the start, since the final compressed size could need them.
constexpr quint64 kLocalZip64From = kMax32 - (kMax32 >> 6);

void put16(QByteArray& out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}
void put32(QByteArray& out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}
void put64(QByteArray& out, quint64 value)
{
    char bytes[8];
    qToLittleEndian(value, bytes);
    out.append(bytes, 8);
}
quint32 clamp32(quint64 value)
{
    // Values at or above the limit become the all-ones marker; the real value then goes into a
    // ZIP64 extra field.
    return value >= kMax32 ? kMax32 : quint32(value);
}

struct DosTime
{
    quint16 time = 0;
    quint16 date = (1 << 5) | 1; // 1980-01-01, the earliest a DOS date holds
};

DosTime dosTime(qint64 mtime)
{
    const time_t seconds = time_t(mtime);
    tm local = {};
    // Times before 1980, or times localtime_r can't convert, fall back to the default 1980-01-01
    // 00:00.
    if (!::localtime_r(&seconds, &local) || local.tm_year < 80)
        return {};
    // DOS years run to 1980 + 127; later times are clamped to 2107-12-31 23:59:58, the largest
    // value the fields hold.
    if (local.tm_year > 80 + 127)
        return {quint16((23 << 11) | (59 << 5) | 29), quint16((127 << 9) | (12 << 5) | 31)};
    // Seconds are halved, e.g. 14:30:07 packs as (14 << 11) | (30 << 5) | 3; tm_mon counts from 0,
    // hence the + 1.
    return {quint16((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
            quint16(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday)};
}

bool fitsTimestamp(qint64 mtime)
{
    // The timestamp field holds a signed 32-bit value; a time outside that range gets no such
    // field.
    return mtime >= INT32_MIN && mtime <= INT32_MAX;
}

// The DOS time has 2-second steps and no zone; this extra field keeps the exact UTC time.
void putTimestamp(QByteArray& extra, qint64 mtime)
{
    if (!fitsTimestamp(mtime))
        return;
    put16(extra, kTimestampField);
    // Five bytes of data: one flag byte, then the four-byte time.
    put16(extra, 5);
    extra.append(char(1)); // modification time only
    put32(extra, quint32(qint32(mtime)));
}

quint16 flagsFor(const ZipEntry& entry)
{
    const QByteArray& name = entry.name;
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
    // The UTF-8 flag is set only for a name that has a byte at or above 0x80, is valid UTF-8 and
    // is not marked rawName.
    return ascii || entry.rawName || !QByteArrayView(name).isValidUtf8() ? 0 : kUtf8Names;
}

// Unix mode in the high half; the low half holds the DOS folder and read-only bits.
quint32 externalAttributes(quint32 mode)
{
    // E.g. a regular file with mode 0100644 gives 0x81A40000; the owner write bit is set, so the
    // read-only bit stays clear.
    quint32 attributes = mode << 16;
    if (S_ISDIR(mode))
        attributes |= 0x10;
    if (!(mode & S_IWUSR))
        attributes |= 0x01;
    return attributes;
}

bool writeAll(int fd, const char* data, qsizetype size)
{
    // write() may take only part of the data, so the loop continues until all of it is written,
    // and retries after an interrupted call.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

bool writeAllAt(int fd, const char* data, qsizetype size, quint64 offset)
{
    while (size > 0) {
        // pwrite leaves the descriptor's own offset alone, so later sequential writes still go to
        // the end of the file.
        const ssize_t n = ::pwrite(fd, data, size_t(size), off_t(offset));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
        offset += quint64(n);
    }
    return true;
}

} // namespace

ZipWriter::ZipWriter(int fd) : m_fd(fd)
{
    // Reserved once, so append() can fill the buffer up to kBufferSize without reallocating.
    m_buffer.reserve(kBufferSize);
}

bool ZipWriter::beginEntry(const ZipEntry& entry)
{
    // The name length field has 16 bits.
    if (entry.name.size() > kMax16) {
        errno = ENAMETOOLONG;
        return false;
    }
    m_entry = entry;
    // The header starts at the current end of the output: the flushed bytes plus what is buffered.
    m_headerOffset = m_flushed + quint64(m_buffer.size());
    // Chosen from the declared upper bound, because the layout of the local header must be fixed
    // before any data follows. The threshold is kMax32 minus kMax32 >> 6, i.e. 4,294,967,295 −
    // 67,108,863 = 4,227,858,432 bytes.
    m_localZip64 = entry.size >= kLocalZip64From;
    m_dataSize = 0;

    QByteArray extra;
    if (m_localZip64) {
        put16(extra, kZip64Field);
        // 16 bytes: the uncompressed size, then the compressed size, each 64 bits.
        put16(extra, 16);
        put64(extra, entry.size);
        put64(extra, 0); // compressed size, filled in by endEntry()
    }
    putTimestamp(extra, entry.mtime);
    const quint16 flags = flagsFor(entry);
    // The check covers the same flags, method, attributes and time that the central record will
    // carry. Only when the time doesn't fit the timestamp field is the time itself handed to the
    // check field as well.
    const quint32 check = ZipEntryCheck::Crc(
        {entry.name, flags, entry.method, externalAttributes(entry.mode), entry.mtime});
    m_checkField = ZipEntryCheck::Field(
        check, fitsTimestamp(entry.mtime) ? std::nullopt : std::optional(entry.mtime));
    extra += m_checkField;

    const DosTime time = dosTime(entry.mtime);
    m_dosTime = time.time;
    m_dosDate = time.date;
    // Version 45 whenever a ZIP64 field may appear, from sizes in the local header or a header
    // offset past 32 bits. Otherwise 20 for deflate or folders and 10 for stored files.
    const bool zip64 = m_localZip64 || m_headerOffset >= kMax32;
    m_versionNeeded = zip64 ? 45 : (entry.method == 8 || S_ISDIR(entry.mode)) ? 20 : 10;
    QByteArray header;
    header.reserve(kLocalHeaderSize + entry.name.size() + extra.size());
    put32(header, kLocalHeader);
    put16(header, m_versionNeeded);
    put16(header, flags);
    put16(header, entry.method);
    put16(header, m_dosTime);
    put16(header, m_dosDate);
    put32(header, 0); // CRC, compressed and uncompressed size: see endEntry()
    // With ZIP64, the 32-bit sizes stay all-ones markers for good, and the real sizes go into the
    // extra field.
    put32(header, m_localZip64 ? kMax32 : 0);
    put32(header, m_localZip64 ? kMax32 : 0);
    put16(header, quint16(entry.name.size()));
    put16(header, quint16(extra.size()));
    header += entry.name;
    header += extra;
    return append(header.constData(), header.size());
}

bool ZipWriter::writeData(const char* data, qsizetype size)
{
    // Counts the bytes as stored, so for deflated data this becomes the compressed size.
    m_dataSize += quint64(size);
    return append(data, size);
}

bool ZipWriter::endEntry(quint32 crc, quint64 size)
{
    const quint64 compressedSize = m_dataSize;
    // Without ZIP64 sizes in the local header, a compressed size of 4 GiB or more can't be
    // recorded. More data than entry.size would undo the choice made in beginEntry(). Since
    // entry.size is then below the threshold, size also fits 32 bits, so a central ZIP64 field can
    // only come from the local ZIP64 case or from the offset, and m_versionNeeded covers both.
    if ((!m_localZip64 && compressedSize >= kMax32) || size > m_entry.size) {
        errno = EFBIG;
        return false;
    }
    // The header went out before the data; fill in what is known only now.
    QByteArray sizes;
    put32(sizes, crc);
    put32(sizes, m_localZip64 ? kMax32 : quint32(compressedSize));
    put32(sizes, m_localZip64 ? kMax32 : quint32(size));
    // Offset 14 is where the CRC begins: signature 4, version 2, flags 2, method 2, time 2, date
    // 2.
    if (!patch(m_headerOffset + 14, sizes))
        return false;
    if (m_localZip64) {
        QByteArray zip64;
        put64(zip64, size);
        put64(zip64, compressedSize);
        // The sizes follow the field's tag and length.
        if (!patch(m_headerOffset + kLocalHeaderSize + quint64(m_entry.name.size()) + 4, zip64))
            return false;
    }

    QByteArray extra;
    // The central ZIP64 field holds only the values whose 32-bit slots get the all-ones marker, in
    // the order uncompressed size, compressed size, header offset.
    if (size >= kMax32 || compressedSize >= kMax32 || m_headerOffset >= kMax32) {
        QByteArray values;
        if (size >= kMax32)
            put64(values, size);
        if (compressedSize >= kMax32)
            put64(values, compressedSize);
        if (m_headerOffset >= kMax32)
            put64(values, m_headerOffset);
        put16(extra, kZip64Field);
        put16(extra, quint16(values.size()));
        extra += values;
    }
    putTimestamp(extra, m_entry.mtime);
    extra += m_checkField;

    QByteArray& out = m_central;
    put32(out, kCentralHeader);
    put16(out, kMadeBy);
    put16(out, m_versionNeeded);
    put16(out, flagsFor(m_entry));
    put16(out, m_entry.method);
    put16(out, m_dosTime);
    put16(out, m_dosDate);
    put32(out, crc);
    put32(out, clamp32(compressedSize));
    put32(out, clamp32(size));
    put16(out, quint16(m_entry.name.size()));
    put16(out, quint16(extra.size()));
    put16(out, 0); // comment
    put16(out, 0); // disk
    put16(out, 0); // internal attributes
    put32(out, externalAttributes(m_entry.mode));
    put32(out, clamp32(m_headerOffset));
    out += m_entry.name;
    out += extra;
    // Only counted entries reach the end records; rewind() resets this count together with
    // m_central.
    ++m_entries;
    return true;
}

bool ZipWriter::addEntry(const ZipEntry& entry, quint32 crc, const char* data, qsizetype size)
{
    if (!beginEntry(entry) || !writeData(data, size))
        return false;
    // Still in the buffer as a rule, so filling in the header costs no extra write.
    return endEntry(crc, entry.size);
}

ZipWriter::Mark ZipWriter::mark() const
{
    // The output offset where the next header would go, with the size of the central directory and
    // the entry count at that point.
    return {m_flushed + quint64(m_buffer.size()), m_central.size(), m_entries};
}

bool ZipWriter::rewind(const Mark& mark)
{
    m_central.truncate(mark.central);
    m_entries = mark.entries;
    // When the mark still lies inside the buffer, dropping the buffered tail is enough and nothing
    // on disk changes.
    if (mark.offset >= m_flushed) {
        m_buffer.truncate(qsizetype(mark.offset - m_flushed));
        return true;
    }
    m_buffer.resize(0);
    // Otherwise the file itself is cut back. The descriptor's offset is moved there as well,
    // because flush() and append() write at the current position.
    if (::ftruncate(m_fd, off_t(mark.offset)) != 0 ||
        ::lseek(m_fd, off_t(mark.offset), SEEK_SET) < 0)
        return false;
    m_flushed = mark.offset;
    return true;
}

bool ZipWriter::finish()
{
    // The central directory begins where the last entry ended.
    const quint64 centralOffset = m_flushed + quint64(m_buffer.size());
    const quint64 centralSize = quint64(m_central.size());
    if (!append(m_central.constData(), m_central.size()))
        return false;
    // The directory is now in the output, so its memory is released.
    m_central = QByteArray();

    QByteArray end;
    // ZIP64 end records are needed once entries reach 65,535, or once the directory's offset or
    // size reaches 4 GiB; these are the same all-ones thresholds as the fields below.
    if (m_entries >= kMax16 || centralOffset >= kMax32 || centralSize >= kMax32) {
        // The ZIP64 end record sits right after the central directory, and the locator points at
        // it.
        const quint64 zip64EndOffset = centralOffset + centralSize;
        put32(end, kZip64End);
        put64(end, 44); // the size of the rest of this record
        put16(end, kMadeBy);
        put16(end, 45);
        put32(end, 0); // this disk
        put32(end, 0); // the disk with the central directory
        put64(end, m_entries);
        put64(end, m_entries);
        put64(end, centralSize);
        put64(end, centralOffset);
        put32(end, kZip64Locator);
        put32(end, 0);
        put64(end, zip64EndOffset);
        put32(end, 1); // disks in all
    }
    const quint16 entries = m_entries >= kMax16 ? kMax16 : quint16(m_entries);
    put32(end, kEnd);
    put16(end, 0);
    put16(end, 0);
    put16(end, entries);
    put16(end, entries);
    put32(end, clamp32(centralSize));
    put32(end, clamp32(centralOffset));
    put16(end, 0); // comment
    return append(end.constData(), end.size()) && flush();
}

bool ZipWriter::append(const char* data, qsizetype size)
{
    // A chunk that would overflow the buffer first pushes out what is already buffered, which
    // keeps the bytes in file order.
    if (m_buffer.size() + size > kBufferSize && !flush())
        return false;
    // Chunks of a whole buffer or more skip the buffer and go straight to the file; the flush
    // above means nothing buffered is left behind them.
    if (size >= kBufferSize) {
        if (!writeAll(m_fd, data, size))
            return false;
        m_flushed += quint64(size);
        return true;
    }
    m_buffer.append(data, size);
    return true;
}

bool ZipWriter::flush()
{
    if (!writeAll(m_fd, m_buffer.constData(), m_buffer.size()))
        return false;
    m_flushed += quint64(m_buffer.size());
    m_buffer.resize(0);
    return true;
}

bool ZipWriter::patch(quint64 offset, const QByteArray& bytes)
{
    // At or past m_flushed the bytes are still in m_buffer, so they are overwritten in memory.
    if (offset >= m_flushed) {
        std::memcpy(m_buffer.data() + (offset - m_flushed), bytes.constData(),
                    size_t(bytes.size()));
        return true;
    }
    // Partly written already: write the rest first, then overwrite in place.
    return flush() && writeAllAt(m_fd, bytes.constData(), bytes.size(), offset);
}
