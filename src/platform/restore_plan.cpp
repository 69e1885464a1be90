/*
 * Checks a copy restore before anything is written. For each root, plan opens the destination,
 * walks down the root's path parts, and then lets SourceWalker walk the backup with this Planner
 * as its sink. m_levels is a stack with one descriptor per folder level of the destination,
 * invalid where that folder does not exist, and each callback looks at the entry of the same name
 * under the top one. Kind clashes and entries guarded by the live database stop everything with
 * m_error; every file adds its written and freed blocks to m_space, which is checked at the end.
 */
#include "platform/restore_plan.h"

#include "platform/posix_handles.h"
#include "platform/restore_checks.h"
#include "platform/source_walker.h"
#include "platform/walk_path.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <vector>

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Walks the backup beside the destination, one folder of each at a time.
class Planner : public WalkSink
{
public:
    Planner(const QByteArray& into, const LiveDatabase& live) : m_into(into), m_live(live) {}

    Status run(const QList<RestoreRoot>& roots)
    {
        for (const RestoreRoot& root : roots) {
            // m_inodes and m_space carry over from one root to the next, so hard links and space
            // are counted across the whole restore.
            if (!plan(root))
                break;
        }
        // When the destination cannot be opened, plan stops with m_error empty, so the result then
        // depends only on the space check.
        if (!m_error.isEmpty())
            return Status::failed(m_error);
        return m_space.check(m_into);
    }

    bool enterFolder(const WalkItem& item, int) override
    {
        const QByteArray name = nameOf(item);
        // A top item with no parts has no name of its own; no level is pushed, and leaveFolder
        // skips its pop to match.
        if (name.isEmpty()) // the backup of "/" goes into the folder itself
            return true;
        const int parent = m_levels.back().get();
        struct stat st;
        UniqueFd there;
        // A negative parent means the matching destination folder is missing, so nothing beneath
        // it can clash and an invalid level is pushed.
        if (parent >= 0 && ::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
            if (S_ISREG(st.st_mode))
                return refuse(RestoreChecks::FolderWhereFileIs(destinationOf(item)));
            // An existing link or other non-folder entry is not opened, which leaves the level
            // invalid and nothing below it inspected.
            if (S_ISDIR(st.st_mode))
                there.reset(::openat(parent, name.constData(), FolderFlags));
        }
        m_levels.push_back(std::move(there));
        return true;
    }

    bool leaveFolder(const WalkItem& item, int) override
    {
        if (!nameOf(item).isEmpty())
            m_levels.pop_back();
        return true;
    }

    bool file(const WalkItem& item) override
    {
        const QByteArray name = nameOf(item);
        const int parent = m_levels.back().get();
        qint64 freed = 0;
        if (parent >= 0) {
            // The live-database check comes before the kind check, so a guarded name is refused
            // whatever is there.
            if (m_live.guards(parent, name))
                return refuse(LiveDatabase::refusal(QFile::decodeName(destinationOf(item))));
            struct stat st;
            if (::fstatat(parent, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                if (S_ISDIR(st.st_mode))
                    return refuse(RestoreChecks::FileWhereFolderIs(destinationOf(item)));
                // Only a regular file with a single link gives its blocks back when replaced;
                // st_blocks counts 512-byte units.
                if (S_ISREG(st.st_mode) && st.st_nlink == 1)
                    freed = qint64(st.st_blocks) * 512;
            }
        }
        // Names of one file are written once; holes stay holes.
        qint64 written = 0;
        // A file with several names counts once, on the first name seen for its device and inode.
        // The minimum keeps holes out: a 100-byte file taking 8 blocks counts 100 bytes.
        if (item.st.st_nlink < 2 || m_inodes.insert({item.st.st_dev, item.st.st_ino}).second)
            written = std::min<qint64>(qint64(item.st.st_blocks) * 512, item.st.st_size);
        m_space.add(written, freed);
        return true;
    }

    bool symlink(const WalkItem& item, const QByteArray&) override
    {
        const int parent = m_levels.back().get();
        // Links add nothing to the space tally; only the live-database check applies to them.
        if (parent >= 0 && m_live.guards(parent, nameOf(item)))
            return refuse(LiveDatabase::refusal(QFile::decodeName(destinationOf(item))));
        return true;
    }

private:
    // False when the plan is refused, or the destination can't be opened: the restore
    // itself says why.
    bool plan(const RestoreRoot& root)
    {
        // Each root starts with a fresh stack whose bottom is the destination folder.
        m_levels.clear();
        UniqueFd into(::open(m_into.constData(), FolderFlags));
        if (!into.valid())
            return false;
        m_levels.push_back(std::move(into));
        m_parts = root.parts;
        QByteArray path = m_into;
        // The folders on the way are made where missing, never over a file.
        for (qsizetype i = 0; i + 1 < m_parts.size(); ++i) {
            path += '/' + m_parts[i];
            const int parent = m_levels.back().get();
            struct stat st;
            UniqueFd there;
            // A missing folder on the way pushes an invalid level, so nothing below it is checked
            // against the disk.
            if (parent >= 0 &&
                ::fstatat(parent, m_parts[i].constData(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
                // A whole restore would put the folder in the link's place; a part of
                // one leaves the user's link alone.
                if (S_ISLNK(st.st_mode))
                    return refuse(QStringLiteral("无法恢复到“%1”：路径经过符号链接")
                                      .arg(QFile::decodeName(path)));
                if (!S_ISDIR(st.st_mode))
                    return refuse(RestoreChecks::FolderWhereFileIs(path));
                there.reset(::openat(parent, m_parts[i].constData(), FolderFlags));
            }
            m_levels.push_back(std::move(there));
        }
        struct stat st;
        // A kept link at the source is checked as one link item, without walking what it points
        // to.
        if (root.keepLink && ::lstat(root.source.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
            const std::string path = root.source.toStdString();
            const std::string relative;
            return symlink({AT_FDCWD, path.c_str(), path, relative, st, true}, {});
        }
        WalkOptions walk;
        walk.verb = QStringLiteral("恢复");
        SourceWalker walker(std::move(walk), *this);
        // A walk failure counts only if no refusal set m_error first; the walker's own message is
        // used then.
        if (!walker.walk(root.source) && m_error.isEmpty())
            m_error = walker.error();
        return m_error.isEmpty();
    }

    QByteArray nameOf(const WalkItem& item) const
    {
        // The top item takes the last part as its name, or none when the restore writes into
        // m_into itself.
        if (item.top)
            return m_parts.isEmpty() ? QByteArray() : m_parts.last();
        // Example: relative "a/b/c.txt" gives "c.txt".
        const auto slash = item.relative.rfind('/');
        return QByteArray::fromStdString(
            slash == std::string::npos ? item.relative : item.relative.substr(slash + 1));
    }

    QByteArray destinationOf(const WalkItem& item) const
    {
        // Example: m_into "/r", parts {x, y} and relative "z" give "/r/x/y/z".
        QByteArray path = m_into;
        if (!m_parts.isEmpty())
            path += '/' + m_parts.join('/');
        if (!item.relative.empty())
            path += '/' + QByteArray::fromStdString(item.relative);
        return path;
    }

    bool refuse(const QString& reason)
    {
        m_error = RestoreChecks::NothingRestored(reason);
        return false;
    }

    QByteArray m_into;
    QList<QByteArray> m_parts; // of the root being planned
    const LiveDatabase& m_live;
    std::vector<UniqueFd> m_levels; // the destination folder of each level, invalid if none
    std::set<std::pair<dev_t, ino_t>> m_inodes;
    RestoreChecks::Space m_space;
    QString m_error;
};

} // namespace

Status CheckRestorePlan(const QList<RestoreRoot>& roots, const QByteArray& into,
                        const LiveDatabase& live)
{
    return Planner(into, live).run(roots);
}
