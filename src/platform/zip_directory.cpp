#include "platform/zip_directory.h"

#include <QString>
#include <QtEndian>

#include "platform/zip_entry_check.h"
#include "platform/zip_entry_name.h"
#include "platform/zip_extra_field.h"

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <utility>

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
    // Looked for first: replace() would copy the name even where it has none.
    if (name.contains('\\'))
        name.replace('\\', '/');
    while (name.endsWith('/'))
        name.chop(1);
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return uchar(c) < 0x80; });
    if (!ascii && QByteArrayView(name).isValidUtf8())
        name = QString::fromUtf8(name).normalized(QString::NormalizationForm_C).toUtf8();
    return name;
}

// The modification time of an extended timestamp field (0x5455), when there is one.
std::optional<qint64> modificationTime(QByteArrayView extra)
{
    constexpr quint16 kTimestampField = 0x5455;
    const std::optional<QByteArrayView> field = FindZipExtraField(extra, kTimestampField);
    if (!field || field->size() < 5 || !(field->at(0) & 1))
        return std::nullopt;
    return qint32(u32(field->data() + 1));
}

// The sizes and the local header's offset, from the ZIP64 field where the record's own
// can't hold them; false when that field is missing or short.
bool readLarge(ZipDirectory::Record& record, const char* header, QByteArrayView extra)
{
    constexpr quint16 kZip64Field = 0x0001;
    constexpr quint32 kMax32 = 0xFFFFFFFF;
    const std::optional<QByteArrayView> field = FindZipExtraField(extra, kZip64Field);
    // The field holds, in this order, only the values whose own field is full.
    qsizetype at = 0;
    const auto value = [&](quint32 own, quint64& into) {
        if (own != kMax32) {
            into = own;
            return true;
        }
        const qsizetype here = std::exchange(at, at + 8);
        if (!field || field->size() < here + 8)
            return false;
        into = u64(field->data() + here);
        return true;
    };
    // A missing size is only a lost estimate; a missing offset loses the entry.
    if (!value(u32(header + 24), record.size))
        record.size = 0;
    if (!value(u32(header + 20), record.compressedSize))
        record.compressedSize = 0;
    return value(u32(header + 42), record.localOffset);
}

// Checks the record against our check field and takes the time to restore from them.
void applyCheck(ZipDirectory::Record& record, QByteArrayView extra)
{
    record.mtime = modificationTime(extra);
    const std::optional<ZipEntryCheck::Parsed> check = ZipEntryCheck::Find(extra);
    if (!check)
        return;
    if (!record.mtime)
        record.mtime = check->mtime;
    record.checked =
        check->wellFormed && record.mtime &&
        check->crc == ZipEntryCheck::Crc({record.storedName, record.flags, record.method,
                                          record.attributes, *record.mtime});
    record.checkFailed = !record.checked;
}

} // namespace

bool ZipDirectory::read(int fd)
{
    *this = ZipDirectory();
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
    quint64 storedOffset = u32(record + 16);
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
        storedOffset = u64(zip64End + 48);
        directoryEnd = qint64(at);
    }
    // The directory ends where the end records begin; its count and its size must agree.
    if (directorySize > quint64(directoryEnd) || entries > directorySize / kCentralHeaderSize)
        return false;
    m_directory = QByteArray(qsizetype(directorySize), Qt::Uninitialized);
    if (!readAt(fd, m_directory.data(), m_directory.size(), directoryEnd - qint64(directorySize)))
        return false;

    m_directoryStart = directoryEnd - qint64(directorySize);
    m_storedOffset = qint64(storedOffset);

    struct Parsed
    {
        Record record;
        std::pair<qsizetype, qsizetype> raw;
    };
    // A directory of many small entries is read when a backup's tree is first shown: room
    // for all of them at once, not grown record by record. The records by name are only
    // made for the first take().
    QList<Parsed> parsed;
    parsed.reserve(qsizetype(entries));
    qsizetype at = 0;
    for (quint64 i = 0; i < entries; ++i) {
        const char* const header = m_directory.constData() + at;
        if (at + kCentralHeaderSize > m_directory.size() || u32(header) != kCentralHeader)
            return false;
        const qsizetype nameSize = u16(header + 28);
        const qsizetype next =
            at + kCentralHeaderSize + nameSize + u16(header + 30) + u16(header + 32);
        if (next > m_directory.size())
            return false;
        const QByteArrayView extra(header + kCentralHeaderSize + nameSize, u16(header + 30));
        Record record;
        record.storedName = m_directory.mid(at + kCentralHeaderSize, nameSize);
        record.madeBy = u16(header + 4);
        record.flags = u16(header + 8);
        record.method = u16(header + 10);
        record.crc = u32(header + 16);
        record.attributes = u32(header + 38);
        if (!readLarge(record, header, extra))
            return false;
        record.name = ZipEntryName::Decode(record.storedName, record.madeBy, record.flags, extra);
        applyCheck(record, extra);
        parsed.append({std::move(record), {at, next - at}});
        at = next;
    }
    if (at != m_directory.size())
        return false;

    // libarchive reads the entries in the order of their local headers.
    QList<qsizetype> order(parsed.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return parsed[a].record.localOffset < parsed[b].record.localOffset;
    });
    m_records.reserve(parsed.size());
    m_raw.reserve(parsed.size());
    for (const qsizetype from : std::as_const(order)) {
        parsed[from].record.index = m_records.size();
        m_records.append(std::move(parsed[from].record));
        m_raw.append(parsed[from].raw);
    }
    m_taken = QList<bool>(m_records.size(), false);
    return true;
}

std::optional<mode_t> ZipDirectory::Record::unixMode() const
{
    constexpr int kUnix = 3;
    if ((madeBy >> 8) != kUnix)
        return std::nullopt;
    return mode_t(attributes >> 16);
}

bool ZipDirectory::Record::isFolder() const
{
    const std::optional<mode_t> mode = unixMode();
    return storedName.endsWith('/') || name.endsWith('/') || (mode && S_ISDIR(*mode));
}

const ZipDirectory::Record* ZipDirectory::take(const QByteArray& name)
{
    // Each record under its name and its Unicode path, in the order of the records.
    if (m_byName.isEmpty() && !m_records.isEmpty()) {
        m_byName.reserve(m_records.size());
        for (const Record& record : std::as_const(m_records)) {
            const QByteArrayView raw = rawRecord(record.index);
            const QByteArrayView extra =
                raw.sliced(kCentralHeaderSize + record.storedName.size(), u16(raw.data() + 30));
            m_byName[matchKey(record.storedName)].append(record.index);
            if (const std::optional<QByteArray> unicode =
                    ZipEntryName::UnicodePath(record.storedName, extra))
                m_byName[matchKey(*unicode)].append(record.index);
        }
    }
    const auto it = m_byName.constFind(matchKey(name));
    if (it == m_byName.cend())
        return nullptr;
    for (const qsizetype index : *it) {
        if (!m_taken[index]) {
            m_taken[index] = true;
            return &m_records.at(index);
        }
    }
    return nullptr;
}

QByteArray ZipDirectory::untaken() const
{
    const qsizetype index = m_taken.indexOf(false);
    return index < 0 ? QByteArray() : m_records[index].name;
}

QByteArrayView ZipDirectory::rawRecord(qsizetype index) const
{
    const auto [at, size] = m_raw.at(index);
    return QByteArrayView(m_directory).sliced(at, size);
}
