/*
 * Lists the task folder's subfolders, keeps those whose names read as dates, and sorts them newest
 * first. It then returns the first day's newest dated entry that is a real folder.
 */
#include "engine/previous_copy.h"

#include "engine/restore_search.h"
#include "engine/retention.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

QString NewestFolderCopy(const QString& taskFolder)
{
    const QDir folder(taskFolder);
    QStringList days = folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    days.removeIf([](const QString& day) { return !Retention::datedFolderDate(day).isValid(); });
    std::sort(days.begin(), days.end(), [](const QString& a, const QString& b) {
        return Retention::datedFolderDate(a) > Retention::datedFolderDate(b);
    });
    // Older days too: the newest may hold only today's copy being made, or a zip.
    for (const QString& day : std::as_const(days)) {
        const QString dayPath = folder.filePath(day);
        const QString copy = RestoreSearch::NewestDatedFolder(dayPath);
        const QFileInfo info(copy);
        // A result equal to the day folder itself, or one that is not a folder or is a link, is
        // skipped in favour of the next older day.
        if (copy != dayPath && info.isDir() && !info.isSymLink())
            return copy;
    }
    return {};
}
