#include "engine/restore_search.h"

#include "engine/path_helpers.h"
#include "engine/retention.h"
#include "engine/task_texts.h"

#include <QDateTime>
#include <QDir>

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

QString DefaultBackupPath(const QString& savePath, const QString& taskName,
                          const QString& targetType, const QString& extension)
{
    const QString taskFolder = PathAddBackslash(savePath) + taskName;
    const QString day = NewestDatedFolder(taskFolder);
    // A copy is a file or a folder as its target was when it was made, whatever
    // the task's type: both kinds count.
    const QDir::Filters copies = QDir::Dirs | QDir::Files;
    if (targetType == TaskText::folder() && extension.isEmpty())
        return newestDated(day, {}, copies);
    return extension.isEmpty() ? day : newestDated(day, extension, copies);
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
