#include "platform/shell_copy.h"

#include "platform/create_path.h"
#include "platform/data_pump.h"
#include "platform/destination_folder.h"
#include "platform/file_mode.h"
#include "platform/partial_file.h"
#include "platform/posix_handles.h"
#include "platform/sys_error.h"
#include "platform/walk_path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

class Copier
{
public:
    Copier(const TransferOptions& options, const CopyHooks& hooks)
        : m_progress(options.progress), m_hooks(hooks), m_live(options.liveDatabase),
          m_link(options.replaceAtomically ? QString() : options.linkFrom, hooks.link, m_live),
          m_atomic(options.replaceAtomically), m_keepOwners(options.keepOwners)
    {
        for (const QString& path : options.excluded) {
            if (path.isEmpty())
                continue;
            m_excluded.push_back(NativePath(path));
            // By identity too: a bind mount shows the same folder under another path.
            struct stat st;
            if (::stat(m_excluded.back().c_str(), &st) == 0)
                m_excludedNodes.insert({st.st_dev, st.st_ino});
        }
    }

    TransferResult run(const QString& source, const QString& destination)
    {
        m_src = NativePath(source);
        m_dst = NativePath(destination);
        m_progress.startInterval();

        struct stat st;
        if (::stat(m_src.c_str(), &st) != 0) {
            if (errno == ENOENT)
                fail(QStringLiteral("源文件或文件夹“%1”不存在").arg(ShownPath(m_src)));
            else
                fail(QStringLiteral("无法读取“%1”：%2")
                         .arg(ShownPath(m_src), systemErrorText(errno)));
        } else if (S_ISREG(st.st_mode)) {
            copyTopFile(st);
        } else if (S_ISDIR(st.st_mode)) {
            copyTopFolder();
        } else {
            fail(QStringLiteral("无法复制“%1”：它既不是文件也不是文件夹").arg(ShownPath(m_src)));
        }

        TransferResult result;
        result.error = m_error;
        result.files = m_files;
        result.bytes = m_bytes;
        result.skipped = m_skipped;
        result.changed = m_changed;
        result.sharedFiles = m_link.files();
        result.sharedBytes = m_link.bytes();
        result.linkUnsupported = m_link.unsupported();
        result.linkOtherDevice = m_link.otherDevice();
        result.specialFiles = m_specialFiles;
        return result;
    }

private:
    enum class Copied
    {
        Whole,
        Changing,
        Skipped,
        Failed
    };

    bool fail(const QString& error)
    {
        m_error = error;
        return false;
    }
    bool failSource(const char* what, int err)
    {
        return fail(QStringLiteral("无法读取%1“%2”：%3")
                        .arg(QString::fromUtf8(what), ShownPath(m_src), systemErrorText(err)));
    }
    bool failDestination(const char* what, int err)
    {
        return fail(QStringLiteral("%1“%2”：%3")
                        .arg(QString::fromUtf8(what), ShownPath(m_dst), systemErrorText(err)));
    }
    bool failWrite(int err) { return failDestination("无法写入文件", err); }
    bool failCreateFolder(int err) { return failDestination("无法创建文件夹", err); }
    bool failSnapshot(const DatabaseSnapshot& snapshot)
    {
        return fail(QStringLiteral("无法读取文件“%1”：%2").arg(ShownPath(m_src), snapshot.error()));
    }
    bool failSameFile()
    {
        return fail(
            QStringLiteral("无法复制文件“%1”：源文件和目标文件是同一个文件").arg(ShownPath(m_src)));
    }

    // Inside a folder being backed up, an entry that vanished since it was listed or
    // can't be read is left out and named, so that the rest still gets its backup.
    // A restore must not leave anything out, and running out of memory or file
    // handles is no fault of the entry: those stop the copy.
    bool sourceError(const char* what, int err)
    {
        if (!m_leaveOut || err == ENOMEM || err == EMFILE || err == ENFILE || err == ENOBUFS)
            return failSource(what, err);
        const QString reason =
            err == ENOENT ? QStringLiteral("复制前已被删除") : systemErrorText(err);
        m_skipped.append(QStringLiteral("“%1”：%2").arg(ShownPath(m_src), reason));
        return true;
    }

    void copyTopFile(const struct stat& st)
    {
        const auto slash = m_dst.rfind('/');
        std::string parent = ".";
        if (slash != std::string::npos) {
            parent = slash == 0 ? std::string("/") : m_dst.substr(0, slash);
            if (const Status made = CreatePath(ShownPath(parent)); !made.ok()) {
                fail(made.error);
                return;
            }
        }
        const LiveDatabase::Role role = m_live.roleOf(AT_FDCWD, m_src.c_str(), &st);
        if (role == LiveDatabase::Role::Companion) {
            fail(QStringLiteral("不能单独复制正在使用的设置数据库的附属文件“%1”")
                     .arg(ShownPath(m_src)));
            return;
        }
        std::optional<DatabaseSnapshot> snapshot;
        if (role == LiveDatabase::Role::Database &&
            !snapshot.emplace(m_live, QByteArray::fromStdString(parent)).ok()) {
            failSnapshot(*snapshot);
            return;
        }
        const char* from = snapshot ? snapshot->path().constData() : m_src.c_str();
        // The source the user chose may be a link; links met inside folders are not followed.
        if (!m_atomic) {
            copyFile(AT_FDCWD, from, AT_FDCWD, m_dst.c_str(), true);
            return;
        }
        // The replacement is made beside the file, in the folder that holds it.
        const UniqueFd folder(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!folder.valid()) {
            failWrite(errno);
            return;
        }
        const std::string name = slash == std::string::npos ? m_dst : m_dst.substr(slash + 1);
        if (m_live.guards(folder.get(), QByteArray::fromStdString(name))) {
            fail(LiveDatabase::refusal(ShownPath(m_dst)));
            return;
        }
        copyFile(AT_FDCWD, from, folder.get(), name.c_str(), true);
    }

    void copyTopFolder()
    {
        UniqueFd src(::open(m_src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat srcStat;
        if (!src.valid() || ::fstat(src.get(), &srcStat) != 0) {
            failSource("文件夹", errno);
            return;
        }
        if (const Status made = CreatePath(ShownPath(m_dst)); !made.ok()) {
            fail(made.error);
            return;
        }
        UniqueFd dst(::open(m_dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat dstStat;
        if (!dst.valid() || ::fstat(dst.get(), &dstStat) != 0) {
            // CreatePath accepts an existing file, which cannot hold the copy.
            failCreateFolder(errno == ENOTDIR ? EEXIST : errno);
            return;
        }
        if (dstStat.st_dev == srcStat.st_dev && dstStat.st_ino == srcStat.st_ino) {
            fail(QStringLiteral("无法把文件夹“%1”复制到它自身").arg(ShownPath(m_src)));
            return;
        }
        m_dstDev = dstStat.st_dev;
        m_dstIno = dstStat.st_ino;
        // A new copy is the copier's alone until it is complete (and after a kill,
        // until the next run removes it); then it gets the source's mode.
        if (!m_atomic)
            ::fchmod(dst.get(), 0700);
        MakeFolderWritable(dst.get(), dstStat);
        m_leaveOut = !m_atomic;
        const UniqueFd ref = m_link.openRoot();
        if (copyFolderContents(std::move(src), dst.get(), ref.get()))
            finishFolder(dst.get(), srcStat);
    }

    // Permissions and times are kept where the target file system can hold them;
    // a FAT stick refusing chmod must not fail a backup whose data is complete.
    static void finishFolder(int fd, const struct stat& src)
    {
        ::fchmod(fd, src.st_mode & 07777);
        const struct timespec times[2] = {src.st_atim, src.st_mtim};
        ::futimens(fd, times);
    }

    bool isExcluded() const
    {
        return std::find(m_excluded.begin(), m_excluded.end(), m_src) != m_excluded.end();
    }

    // `refFd`: the same folder in the copy shared with, -1 when it has none.
    bool copyFolderContents(UniqueFd src, int dstFd, int refFd)
    {
        const DirStream dir(::fdopendir(src.get()));
        if (!dir)
            return sourceError("文件夹", errno);
        src.release();
        const int srcFd = ::dirfd(dir.get());

        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir.get());
            if (!entry)
                return errno == 0 || sourceError("文件夹", errno);
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;

            const PathPart srcPart(m_src, name);
            const PathPart dstPart(m_dst, name);
            if (!m_excluded.empty() && isExcluded())
                continue;
            if (m_hooks.listed)
                m_hooks.listed(ShownPath(m_src));

            unsigned char type = entry->d_type;
            struct stat st;
            const struct stat* known = nullptr;
            if (type == DT_UNKNOWN) {
                if (::fstatat(srcFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    if (!sourceError("文件", errno))
                        return false;
                    continue;
                }
                type = IFTODT(st.st_mode);
                known = &st;
            }

            if (m_atomic && m_live.guards(dstFd, name))
                return fail(LiveDatabase::refusal(ShownPath(m_dst)));
            bool ok = true;
            switch (type) {
            case DT_REG:
                // One lstat for both the database check and the comparison; should it
                // fail, the copy tells why.
                if (refFd >= 0 && !known && ::fstatat(srcFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    known = &st;
                if (const std::optional<bool> live = copyIfLive(srcFd, name, dstFd, known))
                    ok = *live;
                else if (known && m_link.linkUnchanged(refFd, name, *known, dstFd)) {
                    // `bytes` is what the copy holds, shared or not.
                    m_bytes += known->st_size;
                    countFile();
                } else {
                    ok = copyFile(srcFd, name, dstFd, name, false);
                }
                break;
            case DT_DIR:
                ok = copyFolder(srcFd, name, dstFd, refFd);
                break;
            case DT_LNK:
                ok = copySymlink(srcFd, name, dstFd, known);
                break;
            default:
                // Fifos, sockets and devices: reading a fifo would hang the copy.
                ++m_specialFiles;
                break;
            }
            if (!ok)
                return false;
        }
    }

    // Opening the live settings database or a companion would drop SQLite's locks: the
    // database is copied from a snapshot SQLite writes beside the copy, the companions
    // are left out. Nothing for any other file.
    std::optional<bool> copyIfLive(int srcParent, const char* name, int dstParent,
                                   const struct stat* known)
    {
        const LiveDatabase::Role role = m_live.roleOf(srcParent, name, known);
        if (role != LiveDatabase::Role::Database)
            return role == LiveDatabase::Role::Companion ? std::optional(true) : std::nullopt;
        const std::string folder = m_dst.substr(0, m_dst.rfind('/'));
        const DatabaseSnapshot snapshot(m_live, QByteArray::fromStdString(folder));
        if (snapshot.ok())
            return copyFile(AT_FDCWD, snapshot.path().constData(), dstParent, name, false);
        if (!m_leaveOut)
            return failSnapshot(snapshot);
        m_skipped.append(QStringLiteral("“%1”：%2").arg(ShownPath(m_src), snapshot.error()));
        return true;
    }

    bool copyFolder(int srcParent, const char* name, int dstParent, int refParent)
    {
        UniqueFd src(::openat(srcParent, name, FolderFlags));
        struct stat srcStat;
        if (!src.valid() || ::fstat(src.get(), &srcStat) != 0)
            return sourceError("文件夹", errno);
        if (srcStat.st_dev == m_dstDev && srcStat.st_ino == m_dstIno)
            return true; // the copy itself, lying inside the source
        if (m_excludedNodes.contains({srcStat.st_dev, srcStat.st_ino}))
            return true;

        const UniqueFd dst = OpenDestinationFolder(dstParent, name);
        if (!dst.valid())
            return failCreateFolder(errno);
        const UniqueFd ref = m_link.openFolder(refParent, name);
        if (!copyFolderContents(std::move(src), dst.get(), ref.get()))
            return false;
        finishFolder(dst.get(), srcStat);
        return true;
    }

    bool copySymlink(int srcParent, const char* name, int dstParent, const struct stat* known)
    {
        struct stat st;
        if (!known) {
            if (::fstatat(srcParent, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                return sourceError("符号链接", errno);
            known = &st;
        }
        if (!S_ISLNK(known->st_mode))
            return true; // replaced by something else since the listing

        std::vector<char> target(static_cast<std::size_t>(std::max<off_t>(known->st_size, 255)) +
                                 1);
        for (;;) {
            const ssize_t n = ::readlinkat(srcParent, name, target.data(), target.size());
            if (n < 0)
                return sourceError("符号链接", errno);
            if (static_cast<std::size_t>(n) < target.size()) {
                target[static_cast<std::size_t>(n)] = '\0';
                break;
            }
            target.resize(target.size() * 2);
        }

        const struct timespec times[2] = {known->st_atim, known->st_mtim};
        if (m_atomic) {
            PartialEntry partial(dstParent, name);
            if (!partial.createSymlink(target.data()))
                return failDestination("无法创建符号链接", errno);
            ::utimensat(dstParent, partial.temporaryName().c_str(), times, AT_SYMLINK_NOFOLLOW);
            if (!partial.commit())
                return failDestination("无法创建符号链接", errno);
        } else {
            if (::symlinkat(target.data(), dstParent, name) != 0) {
                if (errno != EEXIST || ::unlinkat(dstParent, name, 0) != 0 ||
                    ::symlinkat(target.data(), dstParent, name) != 0)
                    return failDestination("无法创建符号链接", errno);
            }
            ::utimensat(dstParent, name, times, AT_SYMLINK_NOFOLLOW);
        }
        // A link counts as a file, as it does in a zip.
        countFile();
        return true;
    }

    bool copyFile(int srcParent, const char* srcName, int dstParent, const char* dstName,
                  bool followSource)
    {
        // O_NONBLOCK: should the entry have turned into a fifo, open must not wait.
        const int flags =
            O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followSource ? 0 : O_NOFOLLOW);
        const UniqueFd in(::openat(srcParent, srcName, flags));
        struct stat st;
        if (!in.valid() || ::fstat(in.get(), &st) != 0)
            return sourceError("文件", errno);
        if (!S_ISREG(st.st_mode))
            return true;
        if (m_atomic)
            return replaceFile(in.get(), st, dstParent, dstName);

        DestinationFile destination = OpenDestinationFile(dstParent, dstName, st);
        if (destination.isSource)
            return failSameFile();
        UniqueFd out = std::move(destination.fd);
        if (!out.valid())
            return failWrite(destination.error);
        switch (copyData(in.get(), out.get(), st)) {
        case Copied::Whole:
            break;
        case Copied::Changing:
            m_changed.append(QStringLiteral("“%1”").arg(ShownPath(m_src)));
            break;
        case Copied::Skipped:
            // Never leave half a file in the copy.
            out.reset();
            ::unlinkat(dstParent, dstName, 0);
            return true;
        case Copied::Failed:
            return false;
        }
        if (m_keepOwners && ::fchown(out.get(), st.st_uid, st.st_gid) != 0) {
            // Only root can give a file to another user; the copy stays the copier's.
        }
        KeepSourceMode(out.get(), st);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
        // Network file systems may report a failed write only here.
        if (out.close() != 0 && errno != EINTR)
            return failWrite(errno);

        countFile();
        return true;
    }

    // Writes the copy beside the old file and renames it over the old one only
    // once it is complete and on disk; any failure leaves the old file as it was.
    bool replaceFile(int in, struct stat& st, int dstParent, const char* name)
    {
        struct stat old;
        const bool hadOld = ::fstatat(dstParent, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
        if (hadOld && S_ISDIR(old.st_mode))
            return failWrite(EISDIR);
        if (hadOld && old.st_dev == st.st_dev && old.st_ino == st.st_ino)
            return failSameFile();

        PartialEntry partial(dstParent, name);
        UniqueFd out = partial.createFile();
        if (!out.valid())
            return failWrite(errno);
        const qint64 before = m_bytes;
        const Copied copied = copyData(in, out.get(), st);
        if (copied == Copied::Failed)
            return false;
        // What a restore writes must be one version of the file, whole.
        if (copied == Copied::Changing)
            return fail(
                QStringLiteral("无法完整复制文件“%1”：它在复制时一直在变化").arg(ShownPath(m_src)));
        struct stat written;
        if (::fstat(out.get(), &written) != 0)
            return failWrite(errno);
        if (m_bytes - before != st.st_size || written.st_size != st.st_size)
            return fail(QStringLiteral("无法完整复制文件“%1”：复制的字节数与文件大小不符")
                            .arg(ShownPath(m_src)));
        if (hadOld && S_ISREG(old.st_mode) && ::fchown(out.get(), old.st_uid, old.st_gid) != 0) {
            // Only root can give the file back to its owner; anyone else owns it already.
        }
        KeepSourceMode(out.get(), st);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ::futimens(out.get(), times);
        // On disk before it replaces anything; EINVAL: a file system that can't sync.
        if (::fsync(out.get()) != 0 && errno != EINVAL)
            return failWrite(errno);
        if (out.close() != 0 && errno != EINTR)
            return failWrite(errno);
        if (!partial.commit())
            return failWrite(errno);

        countFile();
        return true;
    }

    void countFile()
    {
        ++m_files;
        m_progress.update(m_files, m_bytes);
    }

    // Only the bytes of the copy kept are counted; `st` ends as the file stood then.
    Copied copyData(int in, int out, struct stat& st)
    {
        const qint64 before = m_bytes;
        const DataPump::Result result = m_pump.copyFile(in, out, st, [this](qint64 bytes) {
            m_bytes += bytes;
            m_progress.update(m_files, m_bytes);
            if (m_hooks.copiedPart)
                m_hooks.copiedPart(ShownPath(m_src));
        });
        if (result.error == 0) {
            m_bytes = before + result.copied;
            return result.changing ? Copied::Changing : Copied::Whole;
        }
        m_bytes = before;
        if (result.writeFailed) {
            failWrite(result.error);
            return Copied::Failed;
        }
        return sourceError("文件", result.error) ? Copied::Skipped : Copied::Failed;
    }

    ProgressThrottle<qint64, qint64> m_progress;
    const CopyHooks& m_hooks;
    const LiveDatabase& m_live;
    std::vector<std::string> m_excluded;
    std::set<std::pair<dev_t, ino_t>> m_excludedNodes;
    qint64 m_specialFiles = 0;
    std::string m_src; // the entry being copied, for messages and exclusions
    std::string m_dst;
    dev_t m_dstDev = 0;
    ino_t m_dstIno = 0;
    DataPump m_pump;
    LinkReference m_link;
    bool m_atomic;
    bool m_keepOwners;
    bool m_leaveOut = false; // entries that vanish or can't be read are skipped
    QString m_error;
    QStringList m_skipped;
    QStringList m_changed;
    qint64 m_files = 0;
    qint64 m_bytes = 0;
};

} // namespace

TransferResult ShellCopy(const QString& source, const QString& destination,
                         const TransferOptions& options, const CopyHooks& hooks)
{
    return Copier(options, hooks).run(source, destination);
}
