/*
 * Restores a backup's folder copy or file copy by walking the backup with SourceWalker and writing
 * each entry through ExtractTree, which stages each file and puts it in place. RestoreTree turns
 * the whole backup, or each selected path, into a RestoreRoot. Restorer::run checks the plan,
 * opens the destination folder, restores the roots in order and then calls finish. Restorer is the
 * walk's sink: enterFolder, file and symlink create the entries and remember folders and
 * multiply-linked inodes for later. A source that can't be read costs only that entry, while a
 * destination failure or a cancel sets m_stopped, and from then on each later entry is only named
 * in notRestored.
 */
#include "platform/tree_restore.h"

#include "platform/archive_common.h"
#include "platform/data_pump.h"
#include "platform/extract_tree.h"
#include "platform/posix_handles.h"
#include "platform/restore_plan.h"
#include "platform/source_file.h"
#include "platform/source_walker.h"
#include "platform/walk_path.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using ArchiveCommon::pathError;
using Parts = ExtractTree::Parts;

// One instance serves one run. m_inodes is kept across roots, so a file met again under a later
// root with the same device and inode is linked to the place it was first written.
class Restorer : public WalkSink
{
public:
    Restorer(const TransferOptions& options, const CopyHooks& hooks)
        : m_options(options), m_hooks(hooks), m_progress(options.progress)
    {}

    TransferResult run(const QList<RestoreRoot>& roots, const QByteArray& into)
    {
        m_progress.startInterval();
        m_into = into;
        // Refused before the first write: whatever can be known up front.
        if (const Status planned = CheckRestorePlan(roots, into, m_options.liveDatabase);
            !planned.ok()) {
            // A refused plan returns before the destination is opened, so nothing is written and
            // notRestored stays empty.
            fail(planned.error);
            return m_result;
        }
        // O_DIRECTORY makes a destination that is not a folder fail here with ENOTDIR. The
        // descriptor then moves into ExtractTree, which writes relative to it.
        UniqueFd root(::open(into.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid()) {
            fail(pathError(QStringLiteral("无法打开恢复到的文件夹“%1”：%2"), into, errno));
            return m_result;
        }
        m_tree.emplace(std::move(root), into, m_options.liveDatabase);
        for (const RestoreRoot& part : roots)
            restore(part);
        // finish runs even after a root failed or the restore was stopped, so the files completed
        // by then are still put in place.
        finish();
        // Read only after finish, because finish is where folder attributes are set and counted.
        m_result.attributesLost = m_tree->attributesLost();
        m_progress.flush(m_result.files, m_result.bytes);
        return m_result;
    }

    void restore(const RestoreRoot& root)
    {
        // m_backup and m_prefix feed sourceOf, partsOf and destinationOf for every entry of this
        // root.
        m_backup = root.source;
        m_prefix = root.parts;
        struct stat st;
        // A selected path that is itself a symbolic link is recreated as a link, not followed. If
        // lstat fails, the walk below meets the same path and reports it.
        if (root.keepLink && ::lstat(root.source.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            const std::string path = root.source.toStdString();
            const std::string relative;
            QByteArray target(PATH_MAX, '\0');
            const ssize_t size = ::readlink(path.c_str(), target.data(), size_t(target.size()));
            // readlink does not terminate the text, and a result that fills the whole buffer may
            // be cut short, so that case is reported as ENAMETOOLONG.
            if (size < 0 || size >= target.size()) {
                // An empty relative path makes partsOf yield just m_prefix, which is the selected
                // path's own place.
                damaged({AT_FDCWD, path.c_str(), path, relative, st, true},
                        pathError(QStringLiteral("无法读取符号链接“%1”：%2"), root.source,
                                  size < 0 ? errno : ENAMETOOLONG));
                return;
            }
            target.truncate(size);
            symlink({AT_FDCWD, path.c_str(), path, relative, st, true}, target);
            return;
        }
        WalkOptions walk;
        walk.verb = QStringLiteral("恢复");
        // Chosen as the backup, the live database is read from a snapshot too.
        walk.live = &m_options.liveDatabase;
        walk.snapshotFolder = m_into;
        walk.listed = m_hooks.listed;
        // A file of the backup that can't be read is not restored; the rest is.
        walk.onError = [this](const SkippedItem& skipped) {
            fail(SourceWalker::failureText(skipped));
            m_result.notRestored.append(destinationOf(skipped.path));
            return true;
        };
        SourceWalker walker(std::move(walk), *this);
        if (!walker.walk(root.source))
            fail(walker.error());
    }

    bool enterFolder(const WalkItem& item, int) override
    {
        const Parts parts = partsOf(item);
        // Empty parts mean the backup's top goes to `into` itself, which is neither created nor
        // recorded, so its mode and times stay as they are. After a stop, folders are still
        // entered so that every file below them gets named as not restored.
        if (parts.isEmpty() || stopping())
            return true;
        if (const ExtractTree::Error error = m_tree->makeFolder(parts))
            return stop(item, treeText(error));
        // Recorded for finish, which sets modes and times only after everything inside is written.
        m_folders.push_back({parts, sourceOf(item), item.st});
        return true;
    }

    bool leaveFolder(const WalkItem&, int) override { return true; }

    bool file(const WalkItem& item) override
    {
        const Parts parts = partsOf(item);
        // A file backup restored with an empty name would have to replace `into` itself, so it is
        // refused.
        if (parts.isEmpty())
            return fail(
                QStringLiteral("无法恢复“%1”：没有可以恢复到的文件名").arg(ShownPath(item.path)));
        if (stopping())
            return notRestored(item);
        // For a file with several links whose inode was already written in this run, a hard link
        // is made to that first place. It counts as one more file with no bytes.
        if (item.st.st_nlink > 1) {
            const auto first = m_inodes.find({item.st.st_dev, item.st.st_ino});
            if (first != m_inodes.end()) {
                if (const ExtractTree::Error error = m_tree->makeHardlink(parts, first->second))
                    return stop(item, treeText(error));
                countFile(0);
                return true;
            }
        }
        // An entry that the walk read from a snapshot (the live database) is opened by its
        // snapshot path instead of by name under its folder.
        SourceFile in = item.snapshot ? OpenSourceFile(AT_FDCWD, item.snapshot, true)
                                      : OpenSourceFile(item.folder, item.name, item.top);
        if (!in.ok())
            return damaged(item, pathError(QStringLiteral("无法读取文件“%1”：%2"),
                                           QByteArray::fromStdString(item.path),
                                           in.notRegular ? EINVAL : in.errnum));
        ExtractTree::File out;
        if (const ExtractTree::Error error = m_tree->createFile(parts, out))
            return stop(item, treeText(error));
        const DataPump::Result copied =
            m_pump.copyFile(in.fd.get(), out.descriptor(), in.st, [&](qint64 bytes) {
                // `bytes` is the amount of this file copied so far, added to the running total for
                // progress only. The totals themselves change in countFile.
                m_progress.update(m_result.files, m_result.bytes + bytes);
                if (m_hooks.copiedPart)
                    m_hooks.copiedPart(ShownPath(item.path));
            });
        if (copied.error != 0) {
            // A write failure is the destination's and stops the restore, naming the destination
            // path. A read failure is this source file's, damages only it, and names the backup
            // path.
            const QString format = copied.writeFailed ? QStringLiteral("无法写入文件“%1”：%2")
                                                      : QStringLiteral("无法读取文件“%1”：%2");
            const QByteArray path =
                copied.writeFailed ? m_tree->pathOf(parts) : QByteArray::fromStdString(item.path);
            const QString text = pathError(format, path, copied.error);
            return copied.writeFailed ? stop(item, text) : damaged(item, text);
        }
        // What a restore writes must be one version of the file, whole.
        if (copied.changing || copied.copied != in.st.st_size)
            return damaged(item, QStringLiteral("无法完整复制文件“%1”：它在复制时一直在变化")
                                     .arg(ShownPath(item.path)));
        ExtractTree::Metadata metadata;
        metadata.mode = in.st.st_mode;
        metadata.times[0] = in.st.st_atim;
        metadata.times[1] = in.st.st_mtim;
        metadata.owner = std::pair{in.st.st_uid, in.st.st_gid};
        // The open source descriptor is where extended attributes and access control lists are
        // read from.
        metadata.attributesFrom = in.fd.get();
        if (const ExtractTree::Error error = out.commit(in.st.st_size, metadata))
            return stop(item, treeText(error));
        // Recorded only after a successful commit, so later links always point at a file that is
        // in place. The top item is never recorded.
        if (item.st.st_nlink > 1 && !item.top)
            m_inodes.emplace(std::pair{item.st.st_dev, item.st.st_ino}, parts);
        countFile(in.st.st_size);
        return true;
    }

    bool symlink(const WalkItem& item, const QByteArray& target) override
    {
        if (stopping())
            return notRestored(item);
        // The link's own access and modification times, taken from lstat by the walk.
        const timespec times[2] = {item.st.st_atim, item.st.st_mtim};
        if (const ExtractTree::Error error = m_tree->makeSymlink(partsOf(item), target, times))
            return stop(item, treeText(error));
        countFile(0);
        return true;
    }

private:
    struct Folder
    {
        Parts parts;
        QByteArray source; // in the backup
        struct stat st;
    };

    QByteArray sourceOf(const WalkItem& item) const
    {
        return item.relative.empty() ? m_backup
                                     : m_backup + '/' + QByteArray::fromStdString(item.relative);
    }

    // Example: m_prefix {"n","etc"} and relative "a/b" give {"n","etc","a","b"}.
    Parts partsOf(const WalkItem& item) const
    {
        Parts parts = m_prefix;
        if (!item.relative.empty())
            parts.append(QByteArray::fromStdString(item.relative).split('/'));
        return parts;
    }

    void countFile(qint64 bytes)
    {
        ++m_result.files;
        m_result.bytes += bytes;
        m_progress.update(m_result.files, m_result.bytes);
    }

    // The files complete by then are put in place, also after a failure; then the
    // folders get their modes, inner ones first, so that renames no longer touch
    // their times.
    void finish()
    {
        if (const ExtractTree::Error error = m_tree->flush())
            fail(treeText(error));
        // Sorted in descending order: {"a"} is less than {"a","b"}, so a child comes before its
        // parent, and a parent's times are set after its children are done.
        std::sort(m_folders.begin(), m_folders.end(),
                  [](const Folder& a, const Folder& b) { return b.parts < a.parts; });
        for (const Folder& folder : std::as_const(m_folders)) {
            // O_NOFOLLOW keeps attributes from being read through a link that replaced the backup
            // folder.
            const UniqueFd source(
                ::open(folder.source.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            ExtractTree::Metadata metadata;
            metadata.mode = folder.st.st_mode;
            metadata.times[0] = folder.st.st_atim;
            metadata.times[1] = folder.st.st_mtim;
            metadata.attributesFrom = source.get();
            const ExtractTree::Error error = m_tree->setFolderAttributes(folder.parts, metadata);
            // A folder that someone else owns keeps its mode, as it always did.
            if (error.kind == ExtractTree::Error::System && error.errnum != EPERM &&
                error.errnum != EACCES)
                fail(pathError(QStringLiteral("无法设置文件夹“%1”的权限和时间：%2"), error.path,
                               error.errnum));
        }
    }

    // Live and Unsafe get their own messages. A System error names the path as a folder it could
    // not create or a file it could not write.
    static QString treeText(const ExtractTree::Error& error)
    {
        if (error.kind == ExtractTree::Error::Live)
            return LiveDatabase::refusal(QFile::decodeName(error.path));
        if (error.kind == ExtractTree::Error::Unsafe)
            return QStringLiteral("无法恢复到“%1”：路径经过符号链接")
                .arg(QFile::decodeName(error.path));
        const QString format = error.folder ? QStringLiteral("无法创建文件夹“%1”：%2")
                                            : QStringLiteral("无法写入文件“%1”：%2");
        return pathError(format, error.path, error.errnum);
    }

    // Example: m_into "/r", m_prefix {"n","sel"}, m_backup "/b/sel" and backupPath "/b/sel/x" give
    // "/r/n/sel/x". A path no longer than m_backup maps to the root's own destination.
    QByteArray destinationOf(const QByteArray& backupPath) const
    {
        QByteArray path = m_into;
        if (!m_prefix.isEmpty())
            path += '/' + m_prefix.join('/');
        if (backupPath.size() > m_backup.size())
            path += backupPath.mid(m_backup.size());
        return path;
    }

    // The destination fails (full, read-only): nothing more is written, and every
    // file after this one is named as not restored.
    bool stop(const WalkItem& item, const QString& text)
    {
        fail(text);
        m_stopped = true;
        return notRestored(item);
    }

    // This file of the backup can't be read: the others are still restored.
    bool damaged(const WalkItem& item, const QString& text)
    {
        fail(text);
        return notRestored(item);
    }

    bool notRestored(const WalkItem& item)
    {
        // Returns true in every case, so the walk continues and each later entry gets named too.
        m_result.notRestored.append(destinationOf(QByteArray::fromStdString(item.path)));
        return true;
    }

    // Asked to stop: what is in place stays, the rest is named.
    bool stopping()
    {
        // The cancel flag is checked only until the first stop. After that m_stopped alone
        // answers, so "恢复已中断" is added once.
        if (!m_stopped && m_options.cancel && m_options.cancel->load()) {
            m_result.cancelled = true;
            fail(QStringLiteral("恢复已中断"));
            m_stopped = true;
        }
        return m_stopped;
    }

    bool fail(const QString& message) { return ArchiveCommon::fail(m_result, message); }

    // References: the options and hooks must outlive the Restorer, which holds in RestoreTree
    // because the Restorer is a temporary there.
    const TransferOptions& m_options;
    const CopyHooks& m_hooks;
    ProgressThrottle<qint64, qint64> m_progress;
    // The part of the backup being restored, and where it goes below m_into.
    Parts m_prefix;
    QByteArray m_backup;
    QByteArray m_into;
    bool m_stopped = false;
    // Empty until run has opened the destination folder, which ExtractTree needs.
    std::optional<ExtractTree> m_tree;
    std::vector<Folder> m_folders;
    // Device and inode of a file with several links, mapped to the parts where it was first
    // written.
    std::map<std::pair<dev_t, ino_t>, Parts> m_inodes;
    DataPump m_pump;
    TransferResult m_result;
};

} // namespace

TransferResult RestoreTree(const QString& backup, const QString& into, const QString& name,
                           const TransferOptions& options, const CopyHooks& hooks)
{
    const QByteArray source = QFile::encodeName(QDir::cleanPath(backup));
    // The whole backup, not kept as a link, going to `name` below `into`, or to `into` itself when
    // the name is empty.
    RestoreRoot whole{source, {}, false};
    if (!name.isEmpty())
        whole.parts.append(QFile::encodeName(name));
    QList<RestoreRoot> roots;
    // With a selection, only the selected roots are restored and the whole backup is not.
    if (options.only.isEmpty())
        roots.append(whole);
    for (const RestoreSelection::Parts& path : options.only.paths())
        roots.append({source + '/' + path.join('/'), whole.parts + path, true});
    return Restorer(options, hooks).run(roots, QFile::encodeName(QDir::cleanPath(into)));
}
