#include "engine/restore_search.h"

#include "engine/path_helpers.h"
#include "engine/retention.h"
#include "engine/task_folder_owner.h"
#include "engine/task_texts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

using ModFunction::PathAddBackslash;

namespace RestoreSearch {

namespace {

// A dated name: a day in the forms retention reads, optionally followed by a
// blank and a time of day. UTC, so no local clock change makes a time vanish.
QDateTime dateTextValue(const QString& text)
{
    const qsizetype blank = text.indexOf(u' ');
    const QDate date = Retention::datedFolderDate(blank < 0 ? text : text.left(blank));
    if (!date.isValid())
        return {};
    if (blank < 0)
        return QDateTime(date, QTime(0, 0), Qt::UTC);
    const QString timeText = text.mid(blank + 1);
    for (const QString& format : {QStringLiteral("H:mm:ss"), QStringLiteral("H:mm")}) {
        const QTime time = QTime::fromString(timeText, format);
        if (time.isValid())
            return QDateTime(date, time, Qt::UTC);
    }
    return {};
}

QString asDateText(QString name)
{
    return name.replace(u'_', u':');
}

// Names starting with "." (the backups' own temporaries among them) are not listed.
QStringList visibleEntries(const QString& folder, QDir::Filters kind)
{
    return QDir(folder).entryList(kind | QDir::NoDotAndDotDot, QDir::Name);
}

// The entry of those kinds named by the latest date, followed by "." and the
// extension when there is one; the folder itself when no name is such a date.
QString newestDated(const QString& folder, const QString& extension, QDir::Filters kinds)
{
    const QString base = PathAddBackslash(folder);
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    QString bestText;
    QString bestName;
    for (const QString& name : visibleEntries(base, kinds)) {
        if (!name.endsWith(suffix))
            continue;
        const QString dateText = asDateText(name.chopped(suffix.size()));
        bestText = LaterDateText(bestText, dateText);
        if (bestText == dateText)
            bestName = name;
    }
    return bestText.isEmpty() ? folder : base + bestName;
}

// One backup the default restore may propose.
struct Candidate
{
    QString path;
    QString name;
    QString dateText; // its name without the extension, "_" read as ":"
    QDateTime nameValue;
    qint64 madeMs = 0;
    const MadeBackup* logged = nullptr;

    // Complete backups the log knows, then partial ones, then the ones it does not.
    int rank() const { return !logged ? 2 : logged->partial ? 1 : 0; }
};

// When the entry was made on disk: the later of its modification and status
// change. A copy keeps its source's modification time (the copy sets the top
// folder's too, after filling it), so only the status change dates it: the
// finished copy is renamed into place. A zip's modification time is its own last
// write, and counts where a file system keeps no real status-change time.
qint64 madeMs(const QFileInfo& entry)
{
    const QDateTime modified = entry.fileTime(QFileDevice::FileModificationTime);
    const QDateTime changed = entry.fileTime(QFileDevice::FileMetadataChangeTime);
    const auto ms = [](const QDateTime& time) {
        return time.isValid() ? time.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    };
    return std::max(ms(modified), ms(changed));
}

// Whether a is the better proposal: the log's order of making knows better than
// any time on disk, which the clock of the moment wrote.
bool proposedBefore(const Candidate& a, const Candidate& b)
{
    if (a.rank() != b.rank())
        return a.rank() < b.rank();
    if (a.logged)
        return a.logged->logId > b.logged->logId;
    if (a.madeMs != b.madeMs)
        return a.madeMs > b.madeMs;
    if (a.nameValue != b.nameValue)
        return a.nameValue > b.nameValue;
    return a.name != b.name ? a.name > b.name : a.path > b.path;
}

// The log's backups by their cleaned path; the later making where two spellings meet.
QHash<QString, const MadeBackup*> loggedByPath(const QList<MadeBackup>& made)
{
    QHash<QString, const MadeBackup*> byPath;
    for (const MadeBackup& backup : made) {
        const MadeBackup*& known = byPath[QDir::cleanPath(backup.outputPath)];
        if (!known || backup.logId > known->logId)
            known = &backup;
    }
    return byPath;
}

// Every backup in every dated folder of the task folder. With an empty suffix an
// entry is a backup when named by a date alone.
QList<Candidate> candidates(const QString& taskFolder, const QString& suffix,
                            const QList<MadeBackup>& made)
{
    const QHash<QString, const MadeBackup*> logged = loggedByPath(made);
    const QString base = PathAddBackslash(taskFolder);
    QList<Candidate> found;
    for (const QString& day : visibleEntries(base, QDir::Dirs)) {
        if (!Retention::datedFolderDate(day).isValid())
            continue;
        const QString dayFolder = base + day + u'/';
        // A copy is a file or a folder as its target was when it was made,
        // whatever the task's type: both kinds count.
        for (const QString& name : visibleEntries(dayFolder, QDir::Dirs | QDir::Files)) {
            if (!name.endsWith(suffix))
                continue;
            Candidate candidate;
            candidate.dateText = asDateText(name.chopped(suffix.size()));
            candidate.nameValue = dateTextValue(candidate.dateText);
            if (!candidate.nameValue.isValid())
                continue;
            candidate.path = dayFolder + name;
            candidate.name = name;
            candidate.madeMs = madeMs(QFileInfo(candidate.path));
            candidate.logged = logged.value(QDir::cleanPath(candidate.path));
            found.append(candidate);
        }
    }
    return found;
}

} // namespace

QString DefaultRestorePath(const QString& targetType, const QString& target)
{
    if (targetType == TaskText::file() || targetType == TaskText::folder())
        return ModFunction::PathParent(ModFunction::PathTrimBackslash(target));
    if (targetType == TaskText::sqlServer())
        return target;
    return {};
}

QString BackupExtension(bool compressed, const QString& targetType, const QString& target)
{
    if (compressed)
        return QStringLiteral("zip");
    if (targetType == TaskText::file())
        return ModFunction::PathExtension(target);
    if (targetType == TaskText::sqlServer())
        return QStringLiteral("bak");
    return {};
}

bool IsBackupName(const QString& name, const QString& extension)
{
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    return name.endsWith(suffix) &&
           dateTextValue(asDateText(name.chopped(suffix.size()))).isValid();
}

ProposedBackup ProposeBackup(const QString& savePath, const QString& taskName,
                             const QString& targetType, const QString& extension,
                             const QList<MadeBackup>& made, const QStringList& damaged)
{
    // Without an extension only a copy of a file or a folder is named by its
    // stamp alone; for other types nothing in a dated folder says it is a backup.
    const bool copyByStamp = targetType == TaskText::folder() || targetType == TaskText::file();
    if (extension.isEmpty() && !copyByStamp)
        return {};
    const QString taskFolder = ModFunction::PathTrimBackslash(TaskFolder(savePath, taskName));
    const QString suffix = extension.isEmpty() ? QString() : u'.' + extension;
    QList<Candidate> found = candidates(taskFolder, suffix, made);
    if (found.isEmpty())
        return {};
    // A damaged backup is still better than none; otherwise it is as if not there.
    QSet<QString> damagedPaths;
    for (const QString& path : damaged)
        damagedPaths.insert(QDir::cleanPath(path));
    const auto isDamaged = [&damagedPaths](const Candidate& candidate) {
        return damagedPaths.contains(QDir::cleanPath(candidate.path));
    };
    QList<Candidate> passedOver;
    if (!std::all_of(found.cbegin(), found.cend(), isDamaged)) {
        const auto intact = std::stable_partition(found.begin(), found.end(), isDamaged);
        passedOver = QList<Candidate>(found.begin(), intact);
        found.erase(found.begin(), intact);
        std::sort(passedOver.begin(), passedOver.end(), proposedBefore);
    }
    const Candidate& best = *std::min_element(found.cbegin(), found.cend(), proposedBefore);
    ProposedBackup proposed{
        .path = best.path, .madeText = best.dateText, .partialNewest = {}, .damagedSkipped = {}};
    for (const Candidate& skipped : passedOver) {
        if (proposedBefore(skipped, best))
            proposed.damagedSkipped.append(skipped.path);
    }
    if (best.rank() != 0)
        return proposed;
    // The newest complete one the log knows comes first: any it knows of made
    // later is partial.
    const Candidate* last = &best;
    for (const Candidate& candidate : found) {
        if (candidate.logged && candidate.logged->logId > last->logged->logId)
            last = &candidate;
    }
    if (last != &best) {
        proposed.partialNewest = *last->logged;
        proposed.partialNewest->outputPath = last->path;
    }
    return proposed;
}

QString DefaultBackupPath(const QString& savePath, const QString& taskName,
                          const QString& targetType, const QString& extension,
                          const QList<MadeBackup>& made)
{
    return ProposeBackup(savePath, taskName, targetType, extension, made).path;
}

QList<FoundBackup> TaskBackups(const QString& taskFolder)
{
    const QString base = PathAddBackslash(taskFolder);
    QList<FoundBackup> found;
    for (const QString& day : visibleEntries(base, QDir::Dirs)) {
        if (!Retention::datedFolderDate(day).isValid())
            continue;
        const QString dayFolder = base + day + u'/';
        for (const QString& name : visibleEntries(dayFolder, QDir::Dirs | QDir::Files)) {
            // A stamp holds no ".": what follows the first is the extension.
            const QDateTime made = dateTextValue(asDateText(name.section(u'.', 0, 0)));
            if (made.isValid())
                found.append({dayFolder + name, made});
        }
    }
    return found;
}

QString NewestDatedFolder(const QString& folder)
{
    return newestDated(folder, {}, QDir::Dirs);
}

QString NewestDatedFile(const QString& folder, const QString& extension)
{
    return extension.isEmpty() ? folder : newestDated(folder, extension, QDir::Files);
}

QString LaterDateText(const QString& first, const QString& second)
{
    const QDateTime firstValue = dateTextValue(first);
    const QDateTime secondValue = dateTextValue(second);
    if (firstValue.isValid() && secondValue.isValid())
        return secondValue >= firstValue ? second : first;
    if (firstValue.isValid())
        return first;
    if (secondValue.isValid())
        return second;
    return {};
}

} // namespace RestoreSearch
