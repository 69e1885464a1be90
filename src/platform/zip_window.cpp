/*
 * Presents libarchive with a made-up file: positions below m_prefix are read from the descriptor
 * with pread, and everything from m_prefix on comes from m_tail. The constructor builds m_tail
 * once, from the chosen directory records and new end records. The reader sees one stream of
 * m_prefix + m_tail.size() bytes. seek and skip only move m_position within that stream, and read
 * serves whichever part m_position falls in. open() points all three callbacks at this object, so
 * it must stay alive and in place while the reader uses it.
 */
#include "platform/zip_window.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>

#include <unistd.h>

namespace {

constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kEnd = 0x06054b50;
constexpr quint64 kMax32 = 0xFFFFFFFF;
constexpr qsizetype kBlockSize = 1024 * 1024;

// Appends value in little-endian byte order, the order of every ZIP field.
template <typename T> void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian(value, bytes);
    out.append(bytes, sizeof(T));
}

} // namespace

ZipWindow::ZipWindow(int fd, const ZipDirectory& directory, qsizetype from, qsizetype to)
    : m_fd(fd), m_prefix(directory.directoryStart())
{
    for (qsizetype i = from; i < to; ++i)
        m_tail += directory.rawRecord(i);
    const quint64 count = quint64(to - from);
    const quint64 size = quint64(m_tail.size());
    // The offset as the archive's own end record gives it, so that libarchive makes the
    // same allowance for what precedes the archive in the file.
    const quint64 offset = quint64(directory.storedDirectoryOffset());
    // ZIP64 records are added once the offset no longer fits 32 bits or the count no longer fits
    // 16 bits; a count of 0xFFFF itself already counts as too large, since that value is the
    // marker that sends readers to the ZIP64 record.
    const bool zip64 = offset >= kMax32 || count >= 0xFFFF;
    if (zip64) {
        // Where the ZIP64 end record begins in the view: right after the copied directory records,
        // which start at m_prefix.
        const quint64 at = quint64(m_prefix) + size;
        put(m_tail, kZip64End);
        put(m_tail, quint64(44)); // the size of the rest of this record
        put(m_tail, quint16(45));
        put(m_tail, quint16(45));
        put(m_tail, quint32(0)); // this disk
        put(m_tail, quint32(0)); // the disk with the directory
        put(m_tail, count);
        put(m_tail, count);
        put(m_tail, size);
        put(m_tail, offset);
        put(m_tail, kZip64Locator);
        put(m_tail, quint32(0));
        put(m_tail, at);
        put(m_tail, quint32(1)); // disks in all
    }
    // With ZIP64 present, the classic end record carries the all-ones markers, so readers take the
    // counts and the offset from the ZIP64 record.
    const quint16 count16 = zip64 ? quint16(0xFFFF) : quint16(count);
    put(m_tail, kEnd);
    put(m_tail, quint16(0));
    put(m_tail, quint16(0));
    put(m_tail, count16);
    put(m_tail, count16);
    put(m_tail, quint32(size));
    put(m_tail, quint32(zip64 ? kMax32 : offset));
    put(m_tail, quint16(0)); // comment
}

int ZipWindow::open(archive* reader)
{
    archive_read_set_callback_data(reader, this);
    archive_read_set_read_callback(reader, &ZipWindow::read);
    archive_read_set_seek_callback(reader, &ZipWindow::seek);
    archive_read_set_skip_callback(reader, &ZipWindow::skip);
    return archive_read_open1(reader);
}

la_ssize_t ZipWindow::read(archive* a, void* self, const void** buffer)
{
    ZipWindow& view = *static_cast<ZipWindow*>(self);
    const qint64 position = view.m_position;
    // The tail is handed out in one piece from m_tail, without copying; a position at or past its
    // end yields 0 bytes.
    if (position >= view.m_prefix) {
        const qint64 at = std::min<qint64>(position - view.m_prefix, view.m_tail.size());
        *buffer = view.m_tail.constData() + at;
        view.m_position += view.m_tail.size() - at;
        return view.m_tail.size() - at;
    }
    // A read of the real file never crosses into the tail: at most one block, and no further than
    // m_prefix. E.g. with m_prefix 1,500,000 and position 1,048,576, the request is 451,424 bytes.
    view.m_buffer.resize(qsizetype(std::min<qint64>(kBlockSize, view.m_prefix - position)));
    ssize_t n = 0;
    do
        n = ::pread(view.m_fd, view.m_buffer.data(), size_t(view.m_buffer.size()), off_t(position));
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        archive_set_error(a, errno, "read error");
        return ARCHIVE_FATAL;
    }
    *buffer = view.m_buffer.constData();
    view.m_position += n;
    return n;
}

la_int64_t ZipWindow::seek(archive*, void* self, la_int64_t offset, int whence)
{
    ZipWindow& view = *static_cast<ZipWindow*>(self);
    // SEEK_END counts from the end of the view, not of the real file.
    const qint64 size = view.m_prefix + view.m_tail.size();
    const qint64 base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? view.m_position : size;
    if (base + offset < 0)
        return ARCHIVE_FATAL;
    view.m_position = base + offset;
    return view.m_position;
}

la_int64_t ZipWindow::skip(archive*, void* self, la_int64_t request)
{
    ZipWindow& view = *static_cast<ZipWindow*>(self);
    const qint64 size = view.m_prefix + view.m_tail.size();
    // Clamped to what is left of the view, so a skip never passes its end and returns how far it
    // actually went.
    const qint64 skipped =
        std::clamp<qint64>(request, 0, std::max<qint64>(0, size - view.m_position));
    view.m_position += skipped;
    return skipped;
}
