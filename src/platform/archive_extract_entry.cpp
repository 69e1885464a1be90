#include "platform/archive_extractor.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstring>

#include <sys/stat.h>
#include <zlib.h>

// Writing one entry of an extraction to disk.

namespace {

// Whole blocks of zeros of this size, at offsets of its multiples, are left as holes: a
// sparse disk image comes back sparse. The size is that of a file system's larger
// allocation units, and small enough that the zeros of real files rarely fill one.
constexpr qint64 kHoleBlock = 64 * 1024;
// Every so many files the tree puts what it holds in place, so that a failure leaves few
// files to be looked for; seldom enough for the tree to sync a batch while the next one
// is written.
constexpr qsizetype kSettleFiles = qsizetype(4 * ExtractTree::kBatchFiles);

const char kZeros[kHoleBlock] = {};

Extractor::Times entryTimes(archive_entry* entry)
{
    Extractor::Times times = {timespec{0, UTIME_OMIT}, timespec{0, UTIME_OMIT}};
    // libarchive gives a ZIP entry without one an access time of 0.
    if (archive_entry_atime_is_set(entry) &&
        (archive_entry_atime(entry) != 0 || archive_entry_atime_nsec(entry) != 0))
        times[0] = {archive_entry_atime(entry), archive_entry_atime_nsec(entry)};
    if (archive_entry_mtime_is_set(entry))
        times[1] = {archive_entry_mtime(entry), archive_entry_mtime_nsec(entry)};
    return times;
}

} // namespace

Extractor::Step Extractor::extractEntry(archive_entry* entry, const Parts& parts)
{
    // A ZIP from DOS or Windows has no modes: libarchive makes up 0664 and 0775, which the
    // umask narrows as for any new file.
    if (m_record && !m_record->unixMode())
        archive_entry_set_perm(entry, archive_entry_perm(entry) & ~m_umask);
    const mode_t perm = archive_entry_perm(entry);
    const Times times = entryTimes(entry);
    const bool replacesTop = parts.size() == 1 && m_tree->isRedirected(parts);
    if (const char* hardlink = archive_entry_hardlink(entry)) {
        Parts source;
        SplitEntryPath(hardlink, source);
        // A link the archive puts at the top replaces the user's link; it is never followed.
        if (replacesTop)
            m_tree->dropRedirect();
        if (const ExtractTree::Error error = m_tree->makeHardlink(parts, source))
            return failDisk(error);
        ++m_result.files;
        return Step::Next;
    }
    switch (archive_entry_filetype(entry)) {
    case AE_IFDIR:
        if (const ExtractTree::Error error = m_tree->makeFolder(parts))
            return failDisk(error);
        // Special bits are dropped: a restored folder never hands its group down.
        m_folders.append({parts, perm & 0777, times});
        return Step::Next;
    case AE_IFLNK: {
        const char* target = archive_entry_symlink(entry);
        // libarchive does not check a link's CRC.
        const QByteArrayView view(target ? target : "");
        if (!target || (m_record && crc32_z(0, reinterpret_cast<const Bytef*>(view.data()),
                                            size_t(view.size())) != m_record->crc)) {
            return damaged();
        }
        if (replacesTop)
            m_tree->dropRedirect();
        if (const ExtractTree::Error error = m_tree->makeSymlink(parts, target, times.data()))
            return failDisk(error);
        ++m_result.files;
        return Step::Next;
    }
    case AE_IFCHR:
    case AE_IFBLK:
    case AE_IFIFO:
    case AE_IFSOCK:
        failEntry(QStringLiteral("压缩文件中的“%1”是设备、管道或套接字文件，已跳过"));
        entryNotRestored();
        return Step::Next;
    default:
        if (perm & (S_ISUID | S_ISGID)) {
            failEntry(QStringLiteral("压缩文件中的“%1”带有 setuid 或 setgid 权限，已拒绝解压"));
            entryNotRestored();
            return Step::Next;
        }
        return extractFile(entry, parts);
    }
}

Extractor::Step Extractor::extractFile(archive_entry* entry, const Parts& parts)
{
    ExtractTree::File file;
    if (const ExtractTree::Error error = m_tree->createFile(parts, file))
        return failDisk(error);
    archive* const reader = m_reader.get();
    qint64 end = 0;
    for (;;) {
        // Dropping the file removes its temporary.
        if (cancelRequested())
            return cancel();
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        const int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) {
            end = std::max<qint64>(end, offset);
            break;
        }
        if (status < ARCHIVE_FAILED)
            return lostData();
        // A bad CRC or a wrong size comes as a mere warning, with the last block.
        if (status != ARCHIVE_OK) {
            if (!IsUnsupportedMethod(reader))
                return damaged();
            failEntry(QStringLiteral("压缩文件中的“%1”使用了不支持的压缩方式，无法解压"));
            entryNotRestored();
            return Step::Next;
        }
        if (!writeData(file, static_cast<const char*>(block), size, offset))
            return failDisk({ExtractTree::Error::System, errno, m_tree->pathOf(parts)});
        end = std::max<qint64>(end, offset + qint64(size));
        m_result.bytes += qint64(size);
        m_progress.update(m_result.files, m_result.bytes);
    }
    const qint64 size = std::max(end, file.size());
    if (archive_entry_size_is_set(entry) && size != archive_entry_size(entry))
        return damaged();
    // Special bits are never restored.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    const ExtractTree::Error error = file.commit(size, mode, entryTimes(entry).data());
    // Counted as restored until a flush says otherwise; one that failed is not found.
    const auto [device, inode] = file.identity();
    m_inFlight.append({parts, device, inode});
    ++m_result.files;
    if (error)
        return failDisk(error, false);
    if (m_inFlight.size() >= kSettleFiles && !settle())
        return Step::Stop;
    return Step::Next;
}

// Leaves whole aligned blocks of zeros unwritten: the file is new, so they stay holes.
bool Extractor::writeData(ExtractTree::File& file, const char* data, size_t size, qint64 offset)
{
    const qint64 length = qint64(size);
    qint64 written = 0; // of data
    for (qint64 at = (kHoleBlock - offset % kHoleBlock) % kHoleBlock; at + kHoleBlock <= length;
         at += kHoleBlock) {
        if (std::memcmp(data + at, kZeros, kHoleBlock) != 0)
            continue;
        if (at > written && !file.write(data + written, size_t(at - written), offset + written))
            return false;
        written = at + kHoleBlock;
    }
    return written >= length ||
           file.write(data + written, size_t(length - written), offset + written);
}

// Puts the files handed to the tree in place; false when that failed, which stops.
bool Extractor::settle()
{
    if (const ExtractTree::Error error = m_tree->flush()) {
        failDisk(error, false);
        return false;
    }
    m_inFlight.clear();
    return true;
}

// After the tree failed, looks for each file it was handed: the one in its place must be
// the one written.
void Extractor::checkInFlight()
{
    if (m_treeFailed) {
        for (const InFlight& file : std::as_const(m_inFlight)) {
            struct stat st = {};
            const QByteArray path = m_tree->pathOf(file.parts);
            if (::lstat(path.constData(), &st) == 0 && st.st_dev == file.device &&
                st.st_ino == file.inode)
                continue;
            m_result.notRestored.append(path);
            --m_result.files;
        }
    }
    m_inFlight.clear();
}
