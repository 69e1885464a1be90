#include "platform/zip_directory.h"

#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kCentralHeader = 0x02014b50;
constexpr quint32 kZip64End = 0x06064b50;
constexpr quint32 kZip64Locator = 0x07064b50;
constexpr quint32 kEnd = 0x06054b50;
constexpr qsizetype kEndSize = 22;
constexpr qsizetype kLocatorSize = 20;
constexpr qsizetype kZip64EndSize = 56;
constexpr qsizetype kCentralHeaderSize = 46;
constexpr qint64 kMaxComment = 0xFFFF;

quint16 u16(const char* p)
{
    return qFromLittleEndian<quint16>(p);
}
quint32 u32(const char* p)
{
    return qFromLittleEndian<quint32>(p);
}
quint64 u64(const char* p)
{
    return qFromLittleEndian<quint64>(p);
}

bool readAt(int fd, char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

// What a name and the name libarchive makes of it have in common: libarchive may turn "\"
// into "/", folders may come with or without their final "/", and names flagged as UTF-8
// come in NFC.
QByteArray matchKey(QByteArray name)
{
    name.replace('\\', '/');
    while (name.endsWith('/'))
        name.chop(1);
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii && QByteArrayView(name).isValidUtf8())
        name = QString::fromUtf8(name).normalized(QString::NormalizationForm_C).toUtf8();
    return name;
}

// Hosts on which "\" separates folders: MS-DOS and OS/2 FAT, NTFS, VFAT.
bool usesBackslashes(quint16 madeBy)
{
    const int host = madeBy >> 8;
    return host == 0 || host == 11 || host == 14;
}

// The modification time of an extended timestamp field (0x5455), when there is one.
std::optional<qint64> modificationTime(QByteArrayView extra)
{
    constexpr quint16 kTimestampField = 0x5455;
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const quint16 id = u16(extra.data() + at);
        const qsizetype size = u16(extra.data() + at + 2);
        const char* const data = extra.data() + at + 4;
        if (at + 4 + size > extra.size())
            break;
        if (id == kTimestampField && size >= 5 && (data[0] & 1))
            return qint32(u32(data + 1));
        at += 4 + size;
    }
    return std::nullopt;
}

} // namespace

bool ZipDirectory::read(int fd)
{
    m_records.clear();
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || st.st_size < kEndSize)
        return false;
    const qint64 fileSize = st.st_size;

    // The end record is the last thing in the file but for a comment.
    const qint64 tailSize = std::min<qint64>(fileSize, kEndSize + kMaxComment);
    QByteArray tail(tailSize, Qt::Uninitialized);
    if (!readAt(fd, tail.data(), tailSize, fileSize - tailSize))
        return false;
    qsizetype end = tail.size() - kEndSize;
    while (end >= 0 && !(u32(tail.constData() + end) == kEnd &&
                         end + kEndSize + u16(tail.constData() + end + 20) <= tail.size()))
        --end;
    if (end < 0)
        return false;
    const qint64 endOffset = fileSize - tailSize + end;
    const char* const record = tail.constData() + end;
    quint64 entries = u16(record + 10);
    quint64 directorySize = u32(record + 12);
    qint64 directoryEnd = endOffset;

    // A ZIP64 locator just before the end record points to the record with the real counts.
    char locator[kLocatorSize];
    if (endOffset >= kLocatorSize && readAt(fd, locator, kLocatorSize, endOffset - kLocatorSize) &&
        u32(locator) == kZip64Locator) {
        const quint64 at = u64(locator + 8);
        char zip64End[kZip64EndSize];
        if (at > quint64(endOffset - kLocatorSize - kZip64EndSize) ||
            !readAt(fd, zip64End, kZip64EndSize, qint64(at)) || u32(zip64End) != kZip64End)
            return false;
        entries = u64(zip64End + 32);
        directorySize = u64(zip64End + 40);
        directoryEnd = qint64(at);
    }
    // The directory ends where the end records begin; its count and its size must agree.
    if (directorySize > quint64(directoryEnd) || entries > directorySize / kCentralHeaderSize)
        return false;
    QByteArray directory(qsizetype(directorySize), Qt::Uninitialized);
    if (!readAt(fd, directory.data(), directory.size(), directoryEnd - qint64(directorySize)))
        return false;

    qsizetype at = 0;
    for (quint64 i = 0; i < entries; ++i) {
        const char* const header = directory.constData() + at;
        if (at + kCentralHeaderSize > directory.size() || u32(header) != kCentralHeader)
            return false;
        const qsizetype nameSize = u16(header + 28);
        const qsizetype next =
            at + kCentralHeaderSize + nameSize + u16(header + 30) + u16(header + 32);
        if (next > directory.size())
            return false;
        QByteArray name = directory.mid(at + kCentralHeaderSize, nameSize);
        if (usesBackslashes(u16(header + 4)))
            name.replace('\\', '/');
        const QByteArrayView extra(header + kCentralHeaderSize + nameSize, u16(header + 30));
        m_records[matchKey(name)].append({u32(header + 16), name, modificationTime(extra)});
        at = next;
    }
    return at == directory.size();
}

std::optional<ZipDirectory::Record> ZipDirectory::take(const QByteArray& name)
{
    const auto it = m_records.find(matchKey(name));
    if (it == m_records.end())
        return std::nullopt;
    const Record record = it->takeFirst();
    if (it->isEmpty())
        m_records.erase(it);
    return record;
}

QByteArray ZipDirectory::untaken() const
{
    return m_records.isEmpty() ? QByteArray() : m_records.cbegin()->first().name;
}
