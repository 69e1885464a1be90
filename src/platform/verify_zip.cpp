#include "platform/verify_zip.h"

#include "platform/b2sum_line.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"
#include "platform/zip_directory.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

namespace VerifyZip {

namespace {

using VerifyWork::Findings;
using VerifyWork::Item;
using VerifyWork::Target;

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr qsizetype kLocalHeaderSize = 30;
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
constexpr quint16 kDataDescriptor = 1 << 3;
constexpr quint32 kFull32 = 0xFFFFFFFF;
// Entries up to this size are inflated in one call, in memory; larger ones are streamed.
constexpr quint64 kWholeEntry = quint64(16) << 20;

bool readAt(int fd, char* data, qint64 size, qint64 offset)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size_t(size), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO; // cut short
            return false;
        }
        data += n;
        size -= n;
        offset += n;
    }
    return true;
}

struct DecompressorFree
{
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// What one thread reads entries with.
struct Scratch
{
    QByteArray input;
    QByteArray output;
    std::unique_ptr<libdeflate_decompressor, DecompressorFree> inflater;
};

// Why an entry's data does not check out; "" when it does.
class EntryReader
{
public:
    EntryReader(int fd, const Target& target, Findings& findings)
        : m_fd(fd), m_target(target), m_findings(findings)
    {}

    QString check(const ZipDirectory::Record& record, qint64 dataStart, Scratch& scratch) const
    {
        switch (record.method) {
        case kStored:
            return stored(record, dataStart, scratch);
        case kDeflated:
            if (record.size <= kWholeEntry && record.compressedSize <= kWholeEntry)
                return inflateWhole(record, dataStart, scratch);
            return inflateStream(record, dataStart, scratch);
        default:
            return QStringLiteral("压缩方法（%1）不受支持，无法校验").arg(record.method);
        }
    }

private:
    static QString crcFailed() { return QStringLiteral("CRC 校验失败"); }
    static QString readFailed(int err)
    {
        return QStringLiteral("无法读取：") + systemErrorText(err);
    }
    bool cancelled() const
    {
        return m_target.cancel && m_target.cancel->load(std::memory_order_relaxed);
    }

    QString stored(const ZipDirectory::Record& record, qint64 at, Scratch& scratch) const
    {
        if (record.compressedSize != record.size)
            return QStringLiteral("大小与目录不符");
        scratch.input.resize(VerifyWork::kReadBuffer);
        quint32 crc = 0;
        for (quint64 left = record.size; left > 0;) {
            const qint64 piece = qint64(std::min<quint64>(left, quint64(scratch.input.size())));
            if (!readAt(m_fd, scratch.input.data(), piece, at))
                return readFailed(errno);
            crc = quint32(libdeflate_crc32(crc, scratch.input.constData(), size_t(piece)));
            m_findings.bytes.fetch_add(piece, std::memory_order_relaxed);
            at += piece;
            left -= quint64(piece);
            if (left > 0 && cancelled())
                return {};
        }
        return crc == record.crc ? QString() : crcFailed();
    }

    QString inflateWhole(const ZipDirectory::Record& record, qint64 at, Scratch& scratch) const
    {
        scratch.input.resize(qsizetype(record.compressedSize));
        // One byte more than the directory says: data that inflates to more shows.
        scratch.output.resize(qsizetype(record.size) + 1);
        if (!readAt(m_fd, scratch.input.data(), scratch.input.size(), at))
            return readFailed(errno);
        if (!scratch.inflater) {
            scratch.inflater.reset(libdeflate_alloc_decompressor());
            if (!scratch.inflater)
                return readFailed(ENOMEM);
        }
        size_t used = 0;
        size_t produced = 0;
        const libdeflate_result result = libdeflate_deflate_decompress_ex(
            scratch.inflater.get(), scratch.input.constData(), size_t(scratch.input.size()),
            scratch.output.data(), size_t(scratch.output.size()), &used, &produced);
        if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
            return QStringLiteral("大小与目录不符");
        if (result != LIBDEFLATE_SUCCESS)
            return QStringLiteral("压缩数据已损坏");
        m_findings.bytes.fetch_add(qint64(produced), std::memory_order_relaxed);
        if (produced != record.size)
            return QStringLiteral("大小与目录不符");
        const quint32 crc = quint32(libdeflate_crc32(0, scratch.output.constData(), produced));
        return crc == record.crc ? QString() : crcFailed();
    }

    QString inflateStream(const ZipDirectory::Record& record, qint64 at, Scratch& scratch) const
    {
        z_stream stream{};
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
            return readFailed(ENOMEM);
        const std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, inflateEnd);
        scratch.input.resize(VerifyWork::kReadBuffer);
        scratch.output.resize(VerifyWork::kReadBuffer);
        quint64 left = record.compressedSize;
        quint64 produced = 0;
        quint32 crc = 0;
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            if (stream.avail_in == 0) {
                if (left == 0)
                    return QStringLiteral("压缩数据已损坏");
                const qint64 piece = qint64(std::min<quint64>(left, quint64(scratch.input.size())));
                if (!readAt(m_fd, scratch.input.data(), piece, at))
                    return readFailed(errno);
                at += piece;
                left -= quint64(piece);
                stream.next_in = reinterpret_cast<Bytef*>(scratch.input.data());
                stream.avail_in = uInt(piece);
                if (cancelled())
                    return {};
            }
            stream.next_out = reinterpret_cast<Bytef*>(scratch.output.data());
            stream.avail_out = uInt(scratch.output.size());
            status = inflate(&stream, Z_NO_FLUSH);
            if (status != Z_OK && status != Z_STREAM_END)
                return QStringLiteral("压缩数据已损坏");
            const qsizetype got = scratch.output.size() - qsizetype(stream.avail_out);
            crc = quint32(libdeflate_crc32(crc, scratch.output.constData(), size_t(got)));
            produced += quint64(got);
            m_findings.bytes.fetch_add(got, std::memory_order_relaxed);
            if (produced > record.size)
                return QStringLiteral("大小与目录不符");
        }
        if (produced != record.size)
            return QStringLiteral("大小与目录不符");
        return crc == record.crc ? QString() : crcFailed();
    }

    int m_fd;
    const Target& m_target;
    Findings& m_findings;
};

// Why the local header does not agree with the record, which is what the directory
// promises: a restore reads names from there. "" when it agrees; dataStart is then
// where the entry's data begins.
QString localHeaderFault(int fd, const ZipDirectory::Record& record, qint64 offset,
                         qint64& dataStart)
{
    char header[kLocalHeaderSize];
    if (!readAt(fd, header, kLocalHeaderSize, offset))
        return errno == EIO ? QStringLiteral("文件头不见了（文件被截短）")
                            : QStringLiteral("无法读取：") + systemErrorText(errno);
    const auto u16 = [&](int at) {
        return qFromLittleEndian<quint16>(header + at);
    };
    const auto u32 = [&](int at) {
        return qFromLittleEndian<quint32>(header + at);
    };
    if (u32(0) != kLocalHeader)
        return QStringLiteral("文件头已损坏");
    const qsizetype nameSize = u16(26);
    QByteArray name(nameSize, Qt::Uninitialized);
    if (!readAt(fd, name.data(), nameSize, offset + kLocalHeaderSize))
        return QStringLiteral("文件头已损坏");
    const quint16 flags = u16(6);
    bool agrees =
        name == record.storedName && u16(8) == record.method && (flags & 1) == (record.flags & 1);
    if (!(flags & kDataDescriptor)) {
        agrees = agrees && u32(14) == record.crc &&
                 (u32(18) == kFull32 || u32(18) == record.compressedSize) &&
                 (u32(22) == kFull32 || u32(22) == record.size);
    }
    if (!agrees)
        return QStringLiteral("文件头与目录不符");
    dataStart = offset + kLocalHeaderSize + nameSize + u16(28);
    return {};
}

// The key that lists an entry's damage in the order of the archive, after that of the
// archive itself.
QByteArray entryKey(qsizetype index)
{
    QByteArray key(9, '\1');
    qToBigEndian<quint64>(quint64(index), key.data() + 1);
    return key;
}

} // namespace

void Check(const Target& target, Findings& findings)
{
    UniqueFd fd(VerifyWork::OpenBeneath(target.datedFolder, target.name, O_RDONLY | O_NOCTTY));
    if (!fd.valid()) {
        findings.add({}, Item(QFile::decodeName(target.name),
                              QStringLiteral("无法读取：") + systemErrorText(errno)));
        return;
    }
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    const QString zipName = QFile::decodeName(target.name);

    std::optional<QByteArray> digest;
    if (target.digests) {
        if (const auto it = target.digests->constFind(target.name); it != target.digests->cend())
            digest = *it;
        else
            findings.add({}, Item(zipName, QStringLiteral("不在校验清单中")));
    }

    ZipDirectory directory;
    const bool readable = directory.read(fd.get());
    if (!readable)
        findings.add({}, Item(zipName, QStringLiteral("ZIP 目录已损坏，无法读出其中的文件")));
    const QList<ZipDirectory::Record> none;
    const QList<ZipDirectory::Record>& records = readable ? directory.records() : none;
    // Where the archive proper begins in the file: the offsets are counted from there.
    const qint64 shift = directory.directoryStart() - directory.storedDirectoryOffset();

    // The whole file's hash takes one thread while the entries are read on the other.
    const qsizetype first = digest ? 1 : 0;
    Scratch scratch[2];
    const EntryReader reader(fd.get(), target, findings);
    const auto hashFile = [&](Scratch& own) {
        UniqueFd again(VerifyWork::OpenBeneath(target.datedFolder, target.name, O_RDONLY));
        B2sumLine::Hasher hasher;
        std::atomic<qint64> read = 0;
        const int err = again.valid()
                            ? VerifyWork::ReadThrough(
                                  again.get(), own.input,
                                  [&](const char* data, qsizetype size) { hasher.add(data, size); },
                                  read, target.cancel)
                            : errno;
        if (err == ECANCELED)
            return;
        if (err != 0)
            findings.add({}, Item(zipName, QStringLiteral("无法读取：") + systemErrorText(err)));
        else if (hasher.finish() != *digest)
            findings.add({}, Item(zipName, QStringLiteral("内容与校验清单不符")));
    };
    const auto checkEntry = [&](const ZipDirectory::Record& record, Scratch& own) {
        ++findings.files;
        const auto damaged = [&](const QString& why) {
            findings.add(entryKey(record.index),
                         QStringLiteral("“%1”中的“%2”：%3")
                             .arg(zipName, QFile::decodeName(record.name), why));
        };
        if (record.encrypted()) {
            damaged(QStringLiteral("已加密，无法校验"));
            return;
        }
        if (record.checkFailed)
            damaged(QStringLiteral("名称、类型、权限或时间已损坏（文件头校验失败）"));
        qint64 dataStart = 0;
        const QString header =
            localHeaderFault(fd.get(), record, qint64(record.localOffset) + shift, dataStart);
        if (!header.isEmpty()) {
            damaged(header);
            return;
        }
        if (dataStart + qint64(record.compressedSize) > directory.directoryStart()) {
            damaged(QStringLiteral("数据不完整（文件被截短）"));
            return;
        }
        if (const QString fault = reader.check(record, dataStart, own); !fault.isEmpty())
            damaged(fault);
    };
    VerifyWork::ForEachShared(
        first + records.size(),
        [&](qsizetype i, int slot) {
            if (i < first)
                hashFile(scratch[slot]);
            else
                checkEntry(records.at(i - first), scratch[slot]);
        },
        target.cancel, target.between);
}

} // namespace VerifyZip
