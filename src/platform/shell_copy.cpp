#include "platform/shell_copy.h"

#include "platform/create_path.h"
#include "platform/data_pump.h"
#include "platform/destination_folder.h"
#include "platform/digest_queue.h"
#include "platform/file_attributes.h"
#include "platform/file_mode.h"
#include "platform/posix_handles.h"
#include "platform/source_file.h"
#include "platform/source_walker.h"
#include "platform/sys_error.h"
#include "platform/walk_path.h"

#include <cerrno>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

class Copier : public WalkSink
{
public:
    Copier(const TransferOptions& options, const CopyHooks& hooks)
        : m_options(options), m_progress(options.progress), m_hooks(hooks),
          m_live(options.liveDatabase), m_link(options.linkFrom, hooks.link, m_live)
    {}

    TransferResult run(const QString& source, const QString& destination)
    {
        const std::string src = NativePath(source);
        m_dstRoot = NativePath(destination);
        m_progress.startInterval();

        WalkOptions walk;
        walk.excluded = m_options.excluded;
        walk.rules = m_options.excludeRules;
        walk.live = &m_live;
        // The snapshot of the live database is written where the copy goes.
        struct stat st;
        const bool folder = ::stat(src.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        walk.snapshotFolder = QByteArray::fromStdString(folder ? m_dstRoot : parentOf(m_dstRoot));
        walk.onError = [](const SkippedItem&) {
            return true;
        };
        walk.verb = QStringLiteral("复制");
        walk.listed = m_hooks.listed;
        SourceWalker walker(std::move(walk), *this);
        m_walker = &walker;
        walker.walk(QByteArray::fromStdString(src));

        TransferResult result;
        result.error = m_error.isEmpty() ? walker.error() : m_error;
        result.files = m_files;
        result.bytes = m_bytes;
        result.skipped = walker.skipped();
        result.changed = m_changed;
        result.sharedFiles = m_link.files();
        result.sharedBytes = m_link.bytes();
        result.linkUnsupported = m_link.unsupported();
        result.linkOtherDevice = m_link.otherDevice();
        result.specialFiles = walker.specialFiles();
        result.excludedByRule = walker.excludedByRule();
        result.attributesLost = m_attributesLost;
        return result;
    }

    bool enterFolder(const WalkItem& item, int) override
    {
        if (item.top)
            return enterTopFolder(item);
        Level& parent = m_levels.back();
        Level level;
        level.dst = OpenDestinationFolder(parent.dst.get(), item.name);
        if (!level.dst.valid())
            return failDestination("无法创建文件夹", item, errno);
        level.ref = m_link.openFolder(parent.ref.get(), item.name);
        m_levels.push_back(std::move(level));
        return true;
    }

    bool leaveFolder(const WalkItem& item, int fd) override
    {
        const int dst = m_levels.back().dst.get();
        // Owner, permissions and times are kept where the target file system can hold
        // them; a FAT stick refusing chmod must not fail a backup whose data is complete.
        if (::fchown(dst, item.st.st_uid, item.st.st_gid) != 0) {
            // Only root can give a folder to another user.
        }
        KeepSourceMode(dst, item.st);
        // After the mode: an access control list sets the group bits of the mode itself.
        keepAttributes(fd, dst);
        const struct timespec times[2] = {item.st.st_atim, item.st.st_mtim};
        ::futimens(dst, times);
        m_levels.pop_back();
        return true;
    }

    bool file(const WalkItem& item) override
    {
        if (item.top)
            return copyTopFile(item);
        Level& parent = m_levels.back();
        if (item.snapshot)
            return copyFile(item, AT_FDCWD, item.snapshot, parent.dst.get(), item.name, true);
        if (item.st.st_nlink > 1) {
            if (const auto first = m_inodes.find({item.st.st_dev, item.st.st_ino});
                first != m_inodes.end() && linkName(item, first->second, parent.dst.get()))
                return true;
        }
        if (parent.ref.valid() &&
            m_link.linkUnchanged(parent.ref.get(), item.name, item.st, parent.dst.get())) {
            noteShared(parent.dst.get(), item, true);
            // `bytes` is what the copy holds, shared or not.
            m_bytes += item.st.st_size;
            countFile();
            rememberInode(item);
            return true;
        }
        return copyFile(item, item.folder, item.name, parent.dst.get(), item.name, false);
    }

    bool symlink(const WalkItem& item, const QByteArray& target) override
    {
        const int dst = m_levels.back().dst.get();
        const struct timespec times[2] = {item.st.st_atim, item.st.st_mtim};
        if (::symlinkat(target.constData(), dst, item.name) != 0) {
            if (errno != EEXIST || ::unlinkat(dst, item.name, 0) != 0 ||
                ::symlinkat(target.constData(), dst, item.name) != 0)
                return failDestination("无法创建符号链接", item, errno);
        }
        if (::fchownat(dst, item.name, item.st.st_uid, item.st.st_gid, AT_SYMLINK_NOFOLLOW) != 0) {
            // Only root can give a link to another user.
        }
        ::utimensat(dst, item.name, times, AT_SYMLINK_NOFOLLOW);
        // A link counts as a file, as it does in a zip.
        countFile();
        return true;
    }

private:
    enum class Copied
    {
        Whole,
        Changing,
        Skipped,
        Failed
    };

    // The destination folder of one folder of the source, and the same folder in the
    // copy shared with (invalid when it has none).
    struct Level
    {
        UniqueFd dst;
        UniqueFd ref;
    };

    static std::string parentOf(const std::string& path)
    {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos)
            return ".";
        return slash == 0 ? std::string("/") : path.substr(0, slash);
    }

    std::string destinationOf(const WalkItem& item) const
    {
        return item.relative.empty() ? m_dstRoot : m_dstRoot + '/' + item.relative;
    }

    bool fail(const QString& error)
    {
        if (m_error.isEmpty())
            m_error = error;
        return false;
    }
    bool failDestination(const char* what, const WalkItem& item, int err)
    {
        return fail(QStringLiteral("%1“%2”：%3")
                        .arg(QString::fromUtf8(what), ShownPath(destinationOf(item)),
                             systemErrorText(err)));
    }
    bool failWrite(const WalkItem& item, int err)
    {
        return failDestination("无法写入文件", item, err);
    }
    bool failSameFile(const WalkItem& item)
    {
        return fail(QStringLiteral("无法复制文件“%1”：源文件和目标文件是同一个文件")
                        .arg(ShownPath(item.path)));
    }
    bool skipFile(const WalkItem& item, int err)
    {
        return m_walker->skip(
            item, SkippedItem::Kind::File,
            err == ENOENT ? SkippedItem::Why::Vanished : SkippedItem::Why::Unreadable, err);
    }

    bool enterTopFolder(const WalkItem& item)
    {
        if (const Status made = CreatePath(ShownPath(m_dstRoot)); !made.ok())
            return fail(made.error);
        Level level;
        level.dst.reset(::open(m_dstRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat dstStat;
        if (!level.dst.valid() || ::fstat(level.dst.get(), &dstStat) != 0)
            // CreatePath accepts an existing file, which cannot hold the copy.
            return failDestination("无法创建文件夹", item, errno == ENOTDIR ? EEXIST : errno);
        if (dstStat.st_dev == item.st.st_dev && dstStat.st_ino == item.st.st_ino)
            return fail(QStringLiteral("无法把文件夹“%1”复制到它自身").arg(ShownPath(item.path)));
        // The copy may lie inside the source: it is never copied into itself.
        m_walker->exclude(dstStat.st_dev, dstStat.st_ino);
        // A new copy is the copier's alone until it is complete (and after a kill,
        // until the next run removes it); then it gets the source's mode.
        ::fchmod(level.dst.get(), 0700);
        MakeFolderWritable(level.dst.get(), dstStat);
        level.ref = m_link.openRoot();
        m_levels.push_back(std::move(level));
        return true;
    }

    bool copyTopFile(const WalkItem& item)
    {
        const std::string parent = parentOf(m_dstRoot);
        if (m_dstRoot.find('/') != std::string::npos) {
            if (const Status made = CreatePath(ShownPath(parent)); !made.ok())
                return fail(made.error);
        }
        const char* from = item.snapshot ? item.snapshot : item.path.c_str();
        // The source the user chose may be a link; links met inside folders are not followed.
        const UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid())
            return failWrite(item, errno);
        const auto slash = m_dstRoot.rfind('/');
        const std::string name =
            slash == std::string::npos ? m_dstRoot : m_dstRoot.substr(slash + 1);
        return copyFile(item, AT_FDCWD, from, folder.get(), name.c_str(), true);
    }

    // Another name of a file copied before becomes another name of its copy, as cp -a
    // keeps them. False when the link can't be made: the file is then copied.
    bool linkName(const WalkItem& item, const std::string& first, int dstFolder)
    {
        const int root = m_levels.front().dst.get();
        struct stat made;
        struct stat there;
        if (::fstatat(root, first.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0)
            return false;
        if (::fstatat(dstFolder, item.name, &there, AT_SYMLINK_NOFOLLOW) == 0 &&
            there.st_dev == made.st_dev && there.st_ino == made.st_ino) {
            noteShared(dstFolder, item, false);
            countFile();
            return true;
        }
        if (::linkat(root, first.c_str(), dstFolder, item.name, 0) != 0) {
            if (errno != EEXIST || ::unlinkat(dstFolder, item.name, 0) != 0 ||
                ::linkat(root, first.c_str(), dstFolder, item.name, 0) != 0)
                return false;
        }
        noteShared(dstFolder, item, false);
        countFile();
        return true;
    }

    // A file the copy holds without having written it, for the checksums: linked from the
    // same place in the earlier copy, its digest may be known from that copy's manifest.
    void noteShared(int dstFolder, const WalkItem& item, bool fromEarlierCopy)
    {
        if (m_options.digests)
            m_options.digests->addShared(dstFolder, item.name,
                                         QByteArray::fromStdString(item.relative), fromEarlierCopy);
    }

    void rememberInode(const WalkItem& item)
    {
        if (item.st.st_nlink > 1 && !item.top)
            m_inodes.emplace(std::pair{item.st.st_dev, item.st.st_ino}, item.relative);
    }

    void keepAttributes(int from, int to)
    {
        if (!CopyAttributes(from, to))
            ++m_attributesLost;
    }

    bool copyFile(const WalkItem& item, int srcFolder, const char* srcName, int dstFolder,
                  const char* dstName, bool follow)
    {
        SourceFile in = OpenSourceFile(srcFolder, srcName, follow);
        if (in.notRegular)
            return m_walker->skip(item, SkippedItem::Kind::File, SkippedItem::Why::Replaced, 0);
        if (!in.ok())
            return skipFile(item, in.errnum);

        DestinationFile destination = OpenDestinationFile(dstFolder, dstName, in.st);
        if (destination.isSource)
            return failSameFile(item);
        UniqueFd out = std::move(destination.fd);
        if (!out.valid())
            return failWrite(item, destination.error);
        switch (copyData(item, in.fd.get(), out.get(), in.st)) {
        case Copied::Whole:
            break;
        case Copied::Changing:
            m_changed.append(QStringLiteral("“%1”").arg(ShownPath(item.path)));
            break;
        case Copied::Skipped:
            // Never leave half a file in the copy.
            out.reset();
            ::unlinkat(dstFolder, dstName, 0);
            return true;
        case Copied::Failed:
            return false;
        }
        if (::fchown(out.get(), in.st.st_uid, in.st.st_gid) != 0) {
            // Only root can give a file to another user; the copy stays the copier's.
        }
        finishFile(in.fd.get(), out.get(), in.st);
        if (m_options.digests)
            m_options.digests->add(UniqueFd(::fcntl(out.get(), F_DUPFD_CLOEXEC, 0)),
                                   QByteArray::fromStdString(item.relative));
        // Network file systems may report a failed write only here.
        if (out.close() != 0 && errno != EINTR)
            return failWrite(item, errno);
        countFile();
        rememberInode(item);
        return true;
    }

    void finishFile(int in, int out, const struct stat& st)
    {
        KeepSourceMode(out, st);
        keepAttributes(in, out);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out, times);
    }

    void countFile()
    {
        ++m_files;
        m_progress.update(m_files, m_bytes);
    }

    // Only the bytes of the copy kept are counted; `st` ends as the file stood then.
    Copied copyData(const WalkItem& item, int in, int out, struct stat& st)
    {
        const qint64 before = m_bytes;
        const QString shown = ShownPath(item.path);
        const DataPump::Result result = m_pump.copyFile(in, out, st, [&](qint64 bytes) {
            m_bytes += bytes;
            m_progress.update(m_files, m_bytes);
            if (m_hooks.copiedPart)
                m_hooks.copiedPart(shown);
        });
        if (result.error == 0) {
            m_bytes = before + result.copied;
            return result.changing ? Copied::Changing : Copied::Whole;
        }
        m_bytes = before;
        if (result.writeFailed) {
            failWrite(item, result.error);
            return Copied::Failed;
        }
        return skipFile(item, result.error) ? Copied::Skipped : Copied::Failed;
    }

    const TransferOptions& m_options;
    ProgressThrottle<qint64, qint64> m_progress;
    const CopyHooks& m_hooks;
    const LiveDatabase& m_live;
    SourceWalker* m_walker = nullptr;
    std::string m_dstRoot;
    std::vector<Level> m_levels;
    // The first name copied of each file with more than one, below the copy's top.
    std::map<std::pair<dev_t, ino_t>, std::string> m_inodes;
    DataPump m_pump;
    LinkReference m_link;
    QString m_error;
    QStringList m_changed;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
    qint64 m_attributesLost = 0;
};

} // namespace

TransferResult ShellCopy(const QString& source, const QString& destination,
                         const TransferOptions& options, const CopyHooks& hooks)
{
    return Copier(options, hooks).run(source, destination);
}
