#include "platform/zip_restore_plan.h"

#include "platform/archive_common.h"
#include "platform/entry_path.h"
#include "platform/posix_handles.h"
#include "platform/restore_checks.h"

#include <QFile>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using ArchiveCommon::joinPath;

// Long runs of zeros are restored as holes, and the directory doesn't tell where they are.
// Real data seldom shrinks to less than this fraction of its size, while zeros shrink by
// far more: an entry counts with no more than this many times its compressed size.
constexpr quint64 kMostShrink = 32;

// The folders of the entry before, open where they exist: an archive lists a folder's
// entries together, so each folder is looked up about once.
class Planner
{
public:
    explicit Planner(const LiveDatabase& live) : m_live(live) {}

    // `onTheWay` of the names below the base: the folders leading to a chosen path, which a
    // restore of a part leaves as they are.
    Status check(const ZipDirectory::Record& record, const ExtractTree::Base& base,
                 qsizetype onTheWay)
    {
        const ExtractTree::Parts& names = base.names;
        if (base.folder != m_base) {
            m_base = base.folder;
            m_levels.clear();
            m_levels.push_back({{}, UniqueFd(::openat(base.folder, ".", kFolderFlags))});
        }
        // m_levels[i] is the folder names[0..i) leads to.
        qsizetype same = 1;
        while (same < qsizetype(m_levels.size()) && same < names.size() &&
               m_levels[same].name == names[same - 1])
            ++same;
        m_levels.resize(same);
        QByteArray path = base.path;
        for (qsizetype i = 0; i < names.size(); ++i) {
            path = joinPath(path, names[i]);
            if (i + 1 < qsizetype(m_levels.size()))
                continue;
            const int parent = m_levels.back().folder.get();
            const bool last = i + 1 == names.size();
            if (parent < 0) {
                if (!last)
                    m_levels.push_back({names[i], {}});
                continue;
            }
            if (m_live.guards(parent, names[i]))
                return refuse(LiveDatabase::refusal(QFile::decodeName(path)));
            struct stat st = {};
            const bool there =
                ::fstatat(parent, names[i].constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
            const bool folder = !last || record.isFolder();
            if (there && folder && S_ISREG(st.st_mode))
                return refuse(RestoreChecks::FolderWhereFileIs(path));
            if (there && i < onTheWay && S_ISLNK(st.st_mode))
                return refuse(QStringLiteral("无法恢复到“%1”：路径经过符号链接")
                                  .arg(QFile::decodeName(path)));
            if (there && !folder && S_ISDIR(st.st_mode))
                return refuse(RestoreChecks::FileWhereFolderIs(path));
            if (!last) {
                m_levels.push_back(
                    {names[i], UniqueFd(there && S_ISDIR(st.st_mode)
                                            ? ::openat(parent, names[i].constData(), kFolderFlags)
                                            : -1)});
            } else if (there && S_ISREG(st.st_mode) && st.st_nlink == 1) {
                m_freed = qint64(st.st_blocks) * 512;
            }
        }
        return {};
    }

    // What the last file checked replaces, freed once it is in place.
    qint64 takeFreed() { return std::exchange(m_freed, 0); }

private:
    static constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    struct Level
    {
        QByteArray name;
        UniqueFd folder; // invalid where there is no folder yet
    };

    static Status refuse(const QString& reason)
    {
        return Status::failed(RestoreChecks::NothingRestored(reason));
    }

    const LiveDatabase& m_live;
    int m_base = -1;
    std::vector<Level> m_levels;
    qint64 m_freed = 0;
};

bool isLink(const ZipDirectory::Record& record)
{
    const std::optional<mode_t> mode = record.unixMode();
    return mode && S_ISLNK(*mode);
}

} // namespace

Status CheckZipRestorePlan(const ZipDirectory& directory, const ExtractTree& tree,
                           const LiveDatabase& live, const RestoreSelection& only)
{
    Planner planner(live);
    std::map<QByteArray, RestoreChecks::Space> spaces; // by the folder paths start from
    ExtractTree::Parts parts;
    for (const ZipDirectory::Record& record : directory.records()) {
        // Damaged and unsafe entries are never written; the restore names them.
        if (record.checkFailed || SplitEntryPath(record.name, parts) != EntryPath::Inside ||
            (!only.isEmpty() && !only.covers(parts)))
            continue;
        const ExtractTree::Base base = tree.baseOf(parts);
        qsizetype onTheWay = 0;
        while (!only.isEmpty() && onTheWay < parts.size() &&
               !only.covers(parts.first(onTheWay + 1)))
            ++onTheWay;
        onTheWay -= parts.size() - base.names.size();
        if (const Status status = planner.check(record, base, onTheWay); !status.ok())
            return status;
        const qint64 freed = planner.takeFreed();
        if (record.isFolder() || isLink(record))
            continue;
        const quint64 written = std::min(record.size, record.compressedSize * kMostShrink);
        spaces[base.path].add(qint64(std::min<quint64>(written, quint64(INT64_MAX))), freed);
    }
    for (const auto& [folder, space] : spaces) {
        if (const Status status = space.check(folder); !status.ok())
            return status;
    }
    return {};
}
