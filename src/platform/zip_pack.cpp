#include "platform/zip_pack.h"

#include "platform/archive_common.h"
#include "platform/archiver.h"
#include "platform/file_attributes.h"
#include "platform/posix_handles.h"
#include "platform/source_file.h"
#include "platform/source_walker.h"
#include "platform/sys_error.h"
#include "platform/walk_path.h"
#include "platform/zip_output.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <memory>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using ArchiveCommon::displayPath;
using ArchiveCommon::joinPath;
using ArchiveCommon::pathError;

// Files up to this size are compressed as one job; larger ones in pieces of this size, so
// both cores work on one big file too.
constexpr qsizetype kChunkSize = 1024 * 1024;
// What a piece passes on to the next as dictionary: all that deflate can refer back to.
constexpr qsizetype kHistorySize = 32 * 1024;
// A file that keeps changing is read this often; the last read is what is stored.
constexpr int kMaxReads = 3;
constexpr qsizetype kMaxNameSize = 0xFFFF;

QByteArray absolutePath(const QString& path)
{
    return QFile::encodeName(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
}

// Reads up to size bytes, fewer only at the end of the file; -1 with errno on error.
qsizetype readFully(int fd, char* buffer, qsizetype size)
{
    qsizetype done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd, buffer + done, size_t(size - done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

bool isAscii(const QByteArray& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return uchar(c) < 0x80; });
}

// libarchive brings the name and link target of an entry flagged as UTF-8 to NFC. A link
// whose target is not already NFC UTF-8 is therefore stored without the flag, so that its
// target comes back byte for byte.
bool targetKeepsUtf8Flag(const QByteArray& target)
{
    if (isAscii(target))
        return true;
    if (!QByteArrayView(target).isValidUtf8())
        return false;
    const QString text = QString::fromUtf8(target);
    return text.normalized(QString::NormalizationForm_C) == text;
}

// `mode`: the permissions as they truly are, an access control list's mask aside.
ZipEntry entryFor(const QByteArray& name, const struct stat& st, mode_t mode)
{
    ZipEntry entry;
    entry.name = name;
    // A file is stored without setuid and setgid: restored by whoever restores it,
    // it could only keep them for the wrong owner (and the restore refuses them).
    entry.mode = S_ISREG(st.st_mode) ? mode & ~mode_t(S_ISUID | S_ISGID) : mode;
    entry.mtime = st.st_mtime;
    return entry;
}

class ZipPacker : public WalkSink
{
public:
    ZipPacker(const QByteArray& archivePath, const TransferOptions& options,
              const ZipPack::ReadHook& afterRead)
        : m_archivePath(archivePath), m_options(options), m_afterRead(afterRead),
          m_progress(options.progress)
    {
        m_progress.startInterval();
    }

    TransferResult run(const QByteArray& source);

    bool enterFolder(const WalkItem& item, int fd) override;
    bool leaveFolder(const WalkItem&, int) override { return true; }
    bool file(const WalkItem& item) override;
    bool symlink(const WalkItem& item, const QByteArray& target) override;

private:
    enum class Read
    {
        Whole,   // stored, and the file did not change meanwhile
        Changed, // stored, but the file changed meanwhile
        Recent,  // stored, but changed too shortly before to tell
        Skipped,
        Failed, // the pack must stop
    };

    bool writeArchive(int fd, const QByteArray& source);
    QByteArray entryName(const WalkItem& item) const;
    // One private file or folder (a .ssh of 0700 in a home of 0755) keeps the whole
    // archive private: anyone who can read the archive can read every entry. What a
    // zip can't hold is counted.
    mode_t noteMode(int fd, const struct stat& st);
    Read readFile(const WalkItem& item, const QByteArray& name, bool first);
    bool submit(std::unique_ptr<ZipJob> job);
    Read unreadable(const WalkItem& item, int errnum, bool begun);
    bool fail(const QString& message);
    bool failErrno(const QString& format, const QByteArray& path, int errnum);
    bool failWrite(int errnum);

    const QByteArray m_archivePath;
    const TransferOptions& m_options;
    const ZipPack::ReadHook& m_afterRead;
    ProgressThrottle<qint64, qint64> m_progress;
    SourceWalker* m_walker = nullptr;
    // The source's own name, which every entry starts with; "" for "/".
    QByteArray m_topName;
    std::unique_ptr<ZipOutput> m_output;
    TransferResult m_result;
    bool m_allPublic = true;
};

TransferResult ZipPacker::run(const QByteArray& source)
{
    // The archive lets no more group members or others in than the source does
    // (and the umask allows), and none at all unless every entry lets them read it.
    // Private while written: the entries are not all known yet.
    struct stat sourceStat = {};
    const mode_t shared =
        0600 | (::stat(source.constData(), &sourceStat) == 0 ? sourceStat.st_mode & 0066 : 0);
    UniqueFd file(
        // Readable too: the archive's checksum is taken from it as it is written.
        ::open(m_archivePath.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, shared));
    struct stat created = {};
    if (file.valid() && ::fstat(file.get(), &created) == 0 && (created.st_mode & 0077) != 0)
        ::fchmod(file.get(), 0600);
    if (!file.valid()) {
        failErrno(QStringLiteral("无法创建压缩文件“%1”：%2"), m_archivePath, errno);
        return m_result;
    }

    bool ok = writeArchive(file.get(), source);
    if (m_output) {
        m_result.files = m_output->files();
        m_result.bytes = m_output->bytes();
        m_result.archiveDigest = m_output->digest();
        m_output.reset();
    }
    if (ok && m_allPublic && (created.st_mode & 0077) != 0)
        ::fchmod(file.get(), created.st_mode & 07777);
    // The caller renames the archive into place next, so its data must be on disk first.
    if (ok && (::fsync(file.get()) != 0 || file.close() != 0))
        ok = failErrno(QStringLiteral("无法写入压缩文件“%1”：%2"), m_archivePath, errno);
    if (!ok) {
        file.close();
        ::unlink(m_archivePath.constData());
    }
    m_progress.flush(m_result.files, m_result.bytes);
    return m_result;
}

bool ZipPacker::writeArchive(int fd, const QByteArray& source)
{
    m_topName = source.mid(source.lastIndexOf('/') + 1);
    WalkOptions walk;
    walk.excluded = m_options.excluded;
    walk.rules = m_options.excludeRules;
    walk.live = &m_options.liveDatabase;
    walk.snapshotFolder =
        QFile::encodeName(QFileInfo(QFile::decodeName(m_archivePath)).absolutePath());
    walk.onError = [](const SkippedItem&) {
        return true;
    };
    walk.verb = QStringLiteral("打包");
    // An entry's name is the source's name, "/", the path below it; a folder's gets a
    // "/" yet.
    walk.longestPath = std::size_t(kMaxNameSize - 3 - m_topName.size());
    SourceWalker walker(std::move(walk), *this);
    m_walker = &walker;
    struct stat own = {};
    if (::fstat(fd, &own) == 0)
        walker.exclude(own.st_dev, own.st_ino);

    m_output = std::make_unique<ZipOutput>(fd, m_progress);
    const bool walked = walker.walk(source);
    m_result.skipped = walker.skipped();
    m_result.specialFiles = walker.specialFiles();
    m_result.excludedByRule = walker.excludedByRule();
    if (!walked)
        return fail(walker.error());
    return m_output->finish() || failWrite(errno);
}

QByteArray ZipPacker::entryName(const WalkItem& item) const
{
    const QByteArray relative = QByteArray::fromStdString(item.relative);
    if (m_topName.isEmpty())
        return relative;
    return relative.isEmpty() ? m_topName : m_topName + '/' + relative;
}

mode_t ZipPacker::noteMode(int fd, const struct stat& st)
{
    const mode_t mode = TrueMode(fd, st.st_mode);
    if ((mode & 0044) != 0044)
        m_allPublic = false;
    if (HasAttributes(fd))
        ++m_result.attributesLost;
    return mode;
}

bool ZipPacker::enterFolder(const WalkItem& item, int fd)
{
    const mode_t mode = noteMode(fd, item.st);
    // "/" as the source has no name of its own: its entries start at the top.
    const QByteArray name = entryName(item);
    if (name.isEmpty())
        return true;
    auto job = std::make_unique<ZipJob>();
    job->entry = entryFor(name + '/', item.st, mode);
    return submit(std::move(job));
}

bool ZipPacker::file(const WalkItem& item)
{
    const QByteArray name = entryName(item);
    for (int read = 1;; ++read) {
        const Read outcome = readFile(item, name, read == 1);
        if (outcome == Read::Whole || outcome == Read::Skipped || outcome == Read::Failed)
            return outcome != Read::Failed;
        if (read == kMaxReads) {
            m_result.changed.append(QStringLiteral("“%1”").arg(ShownPath(item.path)));
            return true;
        }
        if (!m_output->dropLastEntry())
            return failWrite(errno);
        // Changed only just before: once its times have moved on, a read can tell.
        if (outcome == Read::Recent)
            ReadSpan::settle();
    }
}

// Stores one read of the file as its entry.
ZipPacker::Read ZipPacker::readFile(const WalkItem& item, const QByteArray& name, bool first)
{
    const SourceFile file = item.snapshot ? OpenSourceFile(AT_FDCWD, item.snapshot, true)
                                          : OpenSourceFile(item.folder, item.name, item.top);
    if (file.notRegular) {
        m_walker->skip(item, SkippedItem::Kind::File, SkippedItem::Why::Replaced, 0);
        return item.top ? Read::Failed : Read::Skipped;
    }
    if (!file.ok())
        return unreadable(item, file.errnum, false);
    const struct stat& before = file.st;
    const mode_t mode =
        first ? noteMode(file.fd.get(), before) : TrueMode(file.fd.get(), before.st_mode);

    const ReadSpan span;
    ZipEntry entry = entryFor(name, before, mode);
    entry.size = quint64(before.st_size);
    const bool store = IsCompressedType(name);
    qint64 remaining = before.st_size;
    qint64 done = 0;
    QByteArray history;
    bool firstPiece = true;
    bool shrunk = false;
    for (bool last = false; !last;) {
        const qsizetype size = qsizetype(std::min<qint64>(remaining, kChunkSize));
        auto job = std::make_unique<ZipJob>();
        job->entry = entry;
        job->first = firstPiece;
        job->last = size == remaining;
        if (store)
            job->kind = ZipJob::Kind::Store;
        else
            job->kind = firstPiece && job->last ? ZipJob::Kind::Whole : ZipJob::Kind::Chunk;
        job->history = job->kind == ZipJob::Kind::Chunk ? history.size() : 0;
        job->input = QByteArray(job->history + size, Qt::Uninitialized);
        std::copy_n(history.constData(), job->history, job->input.data());
        const qsizetype got = readFully(file.fd.get(), job->input.data() + job->history, size);
        if (got < 0)
            return unreadable(item, errno, !firstPiece);
        if (got < size) {
            // Shorter than it was: this read ends here.
            job->input.truncate(job->history + got);
            job->last = shrunk = true;
        } else if (job->last) {
            // One read past the size: a read error there is still an unreadable file (files
            // in /proc say size 0 and fail only when read).
            char probe = 0;
            if (readFully(file.fd.get(), &probe, 1) < 0)
                return unreadable(item, errno, !firstPiece);
        }
        if (firstPiece && got == 0)
            job->kind = ZipJob::Kind::Ready;
        if (job->kind == ZipJob::Kind::Chunk && !job->last) {
            const qsizetype kept = std::min(size, kHistorySize);
            history = QByteArray(job->data() + size - kept, kept);
        }
        remaining -= got;
        done += got;
        firstPiece = false;
        last = job->last;
        if (!submit(std::move(job)))
            return Read::Failed;
        if (m_afterRead)
            m_afterRead(QByteArray::fromStdString(item.path), done);
    }
    struct stat after = {};
    if (::fstat(file.fd.get(), &after) != 0)
        return unreadable(item, errno, true);
    if (!shrunk && span.stoodStill(before, after))
        return Read::Whole;
    return !shrunk && span.tooRecent(before) && span.stoodStill(before, after) == false &&
                   before.st_ctim.tv_sec == after.st_ctim.tv_sec &&
                   before.st_ctim.tv_nsec == after.st_ctim.tv_nsec
               ? Read::Recent
               : Read::Changed;
}

bool ZipPacker::symlink(const WalkItem& item, const QByteArray& target)
{
    auto job = std::make_unique<ZipJob>();
    job->kind = ZipJob::Kind::Store;
    job->entry = entryFor(entryName(item), item.st, item.st.st_mode);
    job->entry.rawName = !targetKeepsUtf8Flag(target);
    // The target is the entry's data, kept byte for byte: no name rules apply to it.
    job->input = target;
    job->entry.size = quint64(job->input.size());
    return submit(std::move(job));
}

bool ZipPacker::submit(std::unique_ptr<ZipJob> job)
{
    return m_output->submit(std::move(job)) || failWrite(errno);
}

ZipPacker::Read ZipPacker::unreadable(const WalkItem& item, int errnum, bool begun)
{
    if (begun && !m_output->dropLastEntry()) {
        failWrite(errno);
        return Read::Failed;
    }
    const bool skipped = m_walker->skip(
        item, SkippedItem::Kind::File,
        errnum == ENOENT ? SkippedItem::Why::Vanished : SkippedItem::Why::Unreadable, errnum);
    return skipped ? Read::Skipped : Read::Failed;
}

bool ZipPacker::fail(const QString& message)
{
    return ArchiveCommon::fail(m_result, message);
}

bool ZipPacker::failErrno(const QString& format, const QByteArray& path, int errnum)
{
    return fail(pathError(format, path, errnum));
}

bool ZipPacker::failWrite(int errnum)
{
    return fail(pathError(QStringLiteral("无法写入压缩文件“%1”：%2"), m_archivePath, errnum));
}

} // namespace

namespace Archiver {

TransferResult PackZip(const QString& source, const QString& archivePath,
                       const TransferOptions& options)
{
    return ZipPack::Pack(source, archivePath, options, {});
}

} // namespace Archiver

namespace ZipPack {

TransferResult Pack(const QString& source, const QString& archivePath,
                    const TransferOptions& options, const ReadHook& afterRead)
{
    const QByteArray sourcePath = source.isEmpty() ? QByteArray() : absolutePath(source);
    return ZipPacker(QFile::encodeName(archivePath), options, afterRead).run(sourcePath);
}

} // namespace ZipPack
