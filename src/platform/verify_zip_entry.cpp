/*
 * Checks one zip entry against its directory record, reading it the way a restore would.
 * HeaderFault compares the local header with the record. DataFault then checks the data. Data
 * already in memory goes through inflateWhole or a single CRC-32. Data still in the file goes
 * through storedFromFile, through inflateWhole after one read, or through the zlib stream in
 * inflateStream. Each Scratch lends its buffers and a lazily made libdeflate decompressor to every
 * entry one thread checks, and all paths add their inflated bytes to a shared atomic counter.
 */
#include "platform/verify_zip_entry.h"

#include "platform/sys_error.h"
#include "platform/verify_work.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <libdeflate.h>
#include <unistd.h>
#include <zlib.h>

namespace VerifyZipEntry {

namespace {

constexpr quint32 kLocalHeader = 0x04034b50;
constexpr quint16 kStored = 0;
constexpr quint16 kDeflated = 8;
// Flag bit 3. When it is set, the local header's CRC and size fields are not compared.
constexpr quint16 kDataDescriptor = 1 << 3;
// A 32-bit size field of all ones is let pass whatever the directory says.
constexpr quint32 kFull32 = 0xFFFFFFFF;
// Entries up to this size are inflated in one call, in memory; larger ones are streamed.
constexpr quint64 kWholeEntry = quint64(16) << 20;

QString crcFailed()
{
    return QStringLiteral("CRC 校验失败");
}
QString sizeFault()
{
    return QStringLiteral("大小与目录不符");
}
QString deflateFault()
{
    return QStringLiteral("压缩数据已损坏");
}
QString readFailed(int err)
{
    return QStringLiteral("无法读取：") + systemErrorText(err);
}

quint32 crcOf(quint32 crc, const char* data, qint64 size)
{
    return quint32(libdeflate_crc32(crc, data, size_t(size)));
}

// The output is one byte larger than record.size. For example, with a size of 100, data that
// inflates to 101 bytes fits but fails the produced check, and anything longer stops libdeflate
// with INSUFFICIENT_SPACE.
QString inflateWhole(const ZipDirectory::Record& record, const char* data, Scratch& scratch,
                     std::atomic<qint64>& bytes)
{
    // One byte more than the directory says: data that inflates to more shows.
    scratch.output.resize(qsizetype(record.size) + 1);
    if (!scratch.inflater) {
        scratch.inflater = libdeflate_alloc_decompressor();
        if (!scratch.inflater)
            return readFailed(ENOMEM);
    }
    size_t used = 0;
    size_t produced = 0;
    const libdeflate_result result = libdeflate_deflate_decompress_ex(
        scratch.inflater, data, size_t(record.compressedSize), scratch.output.data(),
        size_t(scratch.output.size()), &used, &produced);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
        return sizeFault();
    if (result != LIBDEFLATE_SUCCESS)
        return deflateFault();
    // Bytes are counted before the size and CRC checks, so a damaged entry still adds to the
    // total.
    bytes.fetch_add(qint64(produced), std::memory_order_relaxed);
    if (produced != record.size)
        return sizeFault();
    return crcOf(0, scratch.output.constData(), qint64(produced)) == record.crc ? QString()
                                                                                : crcFailed();
}

// Reads record.size bytes in pieces of kReadBuffer and folds each into a running CRC. A 2.5 MiB
// entry takes pieces of 1, 1 and 0.5 MiB.
QString storedFromFile(int fd, const ZipDirectory::Record& record, qint64 at, Scratch& scratch,
                       std::atomic<qint64>& bytes, const std::atomic<bool>* cancel)
{
    scratch.input.resize(VerifyWork::kReadBuffer);
    quint32 crc = 0;
    for (quint64 left = record.size; left > 0;) {
        const qint64 piece = qint64(std::min<quint64>(left, quint64(scratch.input.size())));
        if (!ReadAt(fd, scratch.input.data(), piece, at))
            return readFailed(errno);
        crc = crcOf(crc, scratch.input.constData(), piece);
        bytes.fetch_add(piece, std::memory_order_relaxed);
        at += piece;
        left -= quint64(piece);
        // On cancel the result is empty, so nothing is reported for the entry. Cancel is only
        // checked while data is still left.
        if (left > 0 && cancel && cancel->load(std::memory_order_relaxed))
            return {};
    }
    return crc == record.crc ? QString() : crcFailed();
}

// Inflates raw deflate (negative window bits) through one reused output buffer. Input never goes
// past compressedSize.
QString inflateStream(int fd, const ZipDirectory::Record& record, qint64 at, Scratch& scratch,
                      std::atomic<qint64>& bytes, const std::atomic<bool>* cancel)
{
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK)
        return readFailed(ENOMEM);
    // Runs inflateEnd on every return path.
    const std::unique_ptr<z_stream, int (*)(z_stream*)> owner(&stream, inflateEnd);
    scratch.input.resize(VerifyWork::kReadBuffer);
    scratch.output.resize(VerifyWork::kReadBuffer);
    quint64 left = record.compressedSize;
    quint64 produced = 0;
    quint32 crc = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        if (stream.avail_in == 0) {
            // The input ran out before the stream ended, so the compressed data is short.
            if (left == 0)
                return deflateFault();
            const qint64 piece = qint64(std::min<quint64>(left, quint64(scratch.input.size())));
            if (!ReadAt(fd, scratch.input.data(), piece, at))
                return readFailed(errno);
            at += piece;
            left -= quint64(piece);
            stream.next_in = reinterpret_cast<Bytef*>(scratch.input.data());
            stream.avail_in = uInt(piece);
            if (cancel && cancel->load(std::memory_order_relaxed))
                return {};
        }
        stream.next_out = reinterpret_cast<Bytef*>(scratch.output.data());
        stream.avail_out = uInt(scratch.output.size());
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            return deflateFault();
        const qsizetype got = scratch.output.size() - qsizetype(stream.avail_out);
        crc = crcOf(crc, scratch.output.constData(), got);
        produced += quint64(got);
        bytes.fetch_add(got, std::memory_order_relaxed);
        // Stops as soon as the output exceeds the directory's size, without inflating the rest.
        if (produced > record.size)
            return sizeFault();
    }
    if (produced != record.size)
        return sizeFault();
    return crc == record.crc ? QString() : crcFailed();
}

} // namespace

Scratch::Scratch() = default;

Scratch::~Scratch()
{
    libdeflate_free_decompressor(inflater);
}

// Loops over short reads and retries on EINTR. A size of 0 returns true without reading.
bool ReadAt(int fd, char* data, qint64 size, qint64 offset)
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

QString HeaderFault(QByteArrayView header, const ZipDirectory::Record& record, qint64& headerSize)
{
    const auto u16 = [&](int at) {
        return qFromLittleEndian<quint16>(header.data() + at);
    };
    const auto u32 = [&](int at) {
        return qFromLittleEndian<quint32>(header.data() + at);
    };
    // The size is tested before any field is read, and the name length at offset 26 only once 30
    // bytes are known to be there.
    if (header.size() < kLocalHeaderSize || u32(0) != kLocalHeader ||
        header.size() < kLocalHeaderSize + u16(26))
        return QStringLiteral("文件头已损坏");
    const quint16 flags = u16(6);
    // The name, the method and the encryption bit (bit 0) must match the record whatever the
    // flags.
    bool agrees = header.sliced(kLocalHeaderSize, u16(26)) == record.storedName &&
                  u16(8) == record.method && (flags & 1) == (record.flags & 1);
    if (!(flags & kDataDescriptor)) {
        agrees = agrees && u32(14) == record.crc &&
                 (u32(18) == kFull32 || u32(18) == record.compressedSize) &&
                 (u32(22) == kFull32 || u32(22) == record.size);
    }
    if (!agrees)
        return QStringLiteral("文件头与目录不符");
    // Fixed part plus name length plus extra length. A name of 8 and an extra field of 24 give 62.
    // The extra field need not be inside the view; callers compare headerSize plus compressedSize
    // with what they hold.
    headerSize = kLocalHeaderSize + u16(26) + u16(28);
    return {};
}

// Stored entries fit at any size. Deflated ones fit only when both sizes are at most 16 MiB.
bool FitsInMemory(const ZipDirectory::Record& record)
{
    return record.method == kStored || (record.method == kDeflated && record.size <= kWholeEntry &&
                                        record.compressedSize <= kWholeEntry);
}

QString DataFault(const ZipDirectory::Record& record, const char* data, Scratch& scratch,
                  std::atomic<qint64>& bytes)
{
    if (record.method == kDeflated)
        return inflateWhole(record, data, scratch, bytes);
    // Any method other than deflate is read here as stored. Its two sizes must be equal before the
    // CRC is taken.
    if (record.compressedSize != record.size)
        return sizeFault();
    bytes.fetch_add(qint64(record.size), std::memory_order_relaxed);
    return crcOf(0, data, qint64(record.size)) == record.crc ? QString() : crcFailed();
}

QString DataFault(int fd, const ZipDirectory::Record& record, qint64 at, Scratch& scratch,
                  std::atomic<qint64>& bytes, const std::atomic<bool>* cancel)
{
    switch (record.method) {
    case kStored:
        if (record.compressedSize != record.size)
            return sizeFault();
        return storedFromFile(fd, record, at, scratch, bytes, cancel);
    case kDeflated:
        if (!FitsInMemory(record))
            return inflateStream(fd, record, at, scratch, bytes, cancel);
        // A deflated entry within the limit is read whole into scratch.input and inflated in one
        // call.
        scratch.input.resize(qsizetype(record.compressedSize));
        if (!ReadAt(fd, scratch.input.data(), scratch.input.size(), at))
            return readFailed(errno);
        return inflateWhole(record, scratch.input.constData(), scratch, bytes);
    default:
        return QStringLiteral("压缩方法（%1）不受支持，无法校验").arg(record.method);
    }
}

} // namespace VerifyZipEntry
