/*
 * Refuses a ZIP restore before anything is written when an entry can't be restored. Check walks
 * the directory records in order, skips those whose check field failed and those outside the
 * selection, and returns a message for the first entry that is encrypted, uses a method CanDecode
 * rejects, or has a pipe, device or socket mode. methodName supplies a readable method name for
 * the message; CanDecode asks libarchive which optional compression libraries it was built with.
 */
#include "platform/zip_refusal.h"

#include "platform/archive_common.h"
#include "platform/entry_path.h"

#include <archive.h>

#include <sys/stat.h>

namespace ZipRefusal {

namespace {

// Any entry with this method counts as encrypted, whether or not its encryption flag is set.
constexpr quint16 kAesMethod = 99;

// The methods a ZIP may name, as other programs call them.
QString methodName(quint16 method)
{
    switch (method) {
    case 1:
        return QStringLiteral("Shrink");
    case 2:
    case 3:
    case 4:
    case 5:
        return QStringLiteral("Reduce");
    case 6:
        return QStringLiteral("Implode");
    case 9:
        return QStringLiteral("Deflate64");
    case 10:
        return QStringLiteral("PKWARE DCL Implode");
    case 12:
        return QStringLiteral("BZIP2");
    case 14:
        return QStringLiteral("LZMA");
    case 18:
        return QStringLiteral("IBM TERSE");
    case 19:
        return QStringLiteral("IBM LZ77");
    case 20:
    case 93:
        return QStringLiteral("Zstandard");
    case 94:
        return QStringLiteral("MP3");
    case 95:
        return QStringLiteral("XZ");
    case 96:
        return QStringLiteral("JPEG");
    case 97:
        return QStringLiteral("WavPack");
    case 98:
        return QStringLiteral("PPMd");
    // An unnamed method leaves the message with only its number.
    default:
        return {};
    }
}

QString specialKind(mode_t mode)
{
    switch (mode & S_IFMT) {
    case S_IFIFO:
        return QStringLiteral("管道（FIFO）");
    case S_IFCHR:
    case S_IFBLK:
        return QStringLiteral("设备文件");
    case S_IFSOCK:
        return QStringLiteral("套接字");
    // Regular files, folders and links are not special here and pass.
    default:
        return {};
    }
}

} // namespace

bool CanDecode(quint16 method)
{
    switch (method) {
    case 0:  // stored
    case 8:  // deflated
    case 98: // PPMd: libarchive's own
        return true;
    case 12:
        // libarchive returns a null version when it was built without that library, so an entry
        // using method 12 is refused then.
        return archive_bzlib_version() != nullptr;
    case 14:
    case 95:
        return archive_liblzma_version() != nullptr;
    case 93:
        return archive_libzstd_version() != nullptr;
    default:
        return false;
    }
}

QString Check(const ZipDirectory& directory, const RestoreSelection& only)
{
    ExtractTree::Parts parts;
    for (const ZipDirectory::Record& record : directory.records()) {
        if (record.checkFailed)
            continue;
        // Without a selection every record is checked; with one, a name that doesn't split into an
        // inside path is skipped, as is any path the selection doesn't cover.
        if (!only.isEmpty() &&
            (SplitEntryPath(record.name, parts) != EntryPath::Inside || !only.covers(parts)))
            continue;
        const QString name = ArchiveCommon::displayPath(record.name);
        // A folder has no data to decode.
        const bool data = !record.isFolder();
        if (data && (record.encrypted() || record.method == kAesMethod))
            return QStringLiteral("压缩文件中的“%1”已加密，无法解压，未恢复任何文件").arg(name);
        if (data && !CanDecode(record.method)) {
            const QString method = methodName(record.method);
            // For example, method 9 gives "Deflate64，方法 9"; method 50 gives just "方法 50".
            const QString what = method.isEmpty()
                                     ? QStringLiteral("方法 %1").arg(record.method)
                                     : QStringLiteral("%1，方法 %2").arg(method).arg(record.method);
            return QStringLiteral("压缩文件中的“%1”使用了不支持的压缩方式（%2），无法解压，"
                                  "未恢复任何文件")
                .arg(name, what);
        }
        // A record without a Unix mode can't be a pipe, device or socket here, so the check is
        // skipped.
        if (const std::optional<mode_t> mode = record.unixMode()) {
            if (const QString kind = specialKind(*mode); !kind.isEmpty()) {
                return QStringLiteral("压缩文件中的“%1”是%2，无法恢复，未恢复任何文件")
                    .arg(name, kind);
            }
        }
    }
    // Empty means no entry blocks the restore.
    return {};
}

} // namespace ZipRefusal
