#pragma once

#include "platform/zip_writer.h"
#include "test_bytes.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QScopeGuard>
#include <QString>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// ZIP files that tests make and take apart byte by byte.
namespace ZipFixtures {

// Where the parts of one member of a small ZIP (no ZIP64, no comment) lie.
struct Member
{
    qsizetype central = 0; // its central directory record
    qsizetype local = 0;   // its local header
    qsizetype data = 0;
    quint16 method = 0;
};

inline QMap<QByteArray, Member> members(const QByteArray& zip)
{
    const auto u16 = [&](qsizetype at) {
        return qFromLittleEndian<quint16>(zip.constData() + at);
    };
    const auto u32 = [&](qsizetype at) {
        return qFromLittleEndian<quint32>(zip.constData() + at);
    };
    QMap<QByteArray, Member> found;
    const qsizetype end = zip.size() - 22;
    qsizetype at = u32(end + 16);
    for (int i = 0; i < u16(end + 10); ++i) {
        const qsizetype nameSize = u16(at + 28);
        Member member;
        member.central = at;
        member.local = u32(at + 42);
        member.data = member.local + 30 + u16(member.local + 26) + u16(member.local + 28);
        member.method = u16(at + 10);
        found.insert(zip.mid(at + 46, nameSize), member);
        at += 46 + nameSize + u16(at + 30) + u16(at + 32);
    }
    return found;
}

inline QByteArray flipped(QByteArray data, qsizetype at, char bits = 0x10)
{
    data[at] = char(data[at] ^ bits);
    return data;
}

// A ZIP of our own writer with a folder, a good file and the entries given: it puts down
// any mode and any method.
inline QByteArray crafted(const QString& folder, QList<ZipEntry> odd, const QByteArray& data)
{
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/crafted.zip"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return {};
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    ZipWriter writer(fd);
    const auto add = [&](const ZipEntry& entry, const QByteArray& content) {
        return writer.addEntry(entry, crc32(content), content.constData(), content.size());
    };
    constexpr qint64 mtime = 1700000000;
    if (!add({"Docs/", S_IFDIR | 0755, mtime, 0, 0}, {}) ||
        !add({"Docs/good.txt", S_IFREG | 0644, mtime, 0, 4}, "good"))
        return {};
    for (ZipEntry& entry : odd) {
        entry.mtime = mtime;
        if (!add(entry, data))
            return {};
    }
    if (!writer.finish())
        return {};
    QByteArray zip(qsizetype(::lseek(fd, 0, SEEK_END)), '\0');
    return ::pread(fd, zip.data(), size_t(zip.size()), 0) == zip.size() ? zip : QByteArray();
}

// An entry as another program writes it: every field as given, the data as stored.
struct HandEntry
{
    QByteArray name = {};
    QByteArray data = {};
    quint8 host = 3; // of "version made by": 0 MS-DOS, 3 Unix, 10 NTFS
    quint16 flags = 0;
    quint16 method = 0;
    quint32 attributes = quint32(S_IFREG | 0644) << 16;
    QByteArray extra = {};
    quint32 size = 0xFFFFFFFF; // uncompressed; that of data unless given
};

inline QByteArray handMade(const QList<HandEntry>& entries)
{
    const auto le = [](auto value) {
        QByteArray bytes(sizeof(value), '\0');
        qToLittleEndian(value, bytes.data());
        return bytes;
    };
    QByteArray body;
    QByteArray directory;
    for (const HandEntry& entry : entries) {
        const quint32 size = entry.size == 0xFFFFFFFF ? quint32(entry.data.size()) : entry.size;
        // Version needed, flags, method, time, date, CRC and sizes: alike in both headers.
        const QByteArray common = le(quint16(20)) + le(entry.flags) + le(entry.method) +
                                  le(quint16(0)) + le(quint16(0x21)) + le(crc32(entry.data)) +
                                  le(quint32(entry.data.size())) + le(size) +
                                  le(quint16(entry.name.size())) + le(quint16(entry.extra.size()));
        directory += le(quint32(0x02014b50)) + le(quint16((entry.host << 8) | 20)) + common +
                     le(quint16(0)) + le(quint16(0)) + le(quint16(0)) + le(entry.attributes) +
                     le(quint32(body.size())) + entry.name + entry.extra;
        body += le(quint32(0x04034b50)) + common + entry.name + entry.extra + entry.data;
    }
    const quint16 count = quint16(entries.size());
    return body + directory + le(quint32(0x06054b50)) + le(quint32(0)) + le(count) + le(count) +
           le(quint32(directory.size())) + le(quint32(body.size())) + le(quint16(0));
}

} // namespace ZipFixtures
