/*
 * Decides whether a task name can stand as a single folder name. Control characters below 0x20 are
 * refused too.
 */
#include "engine/task_name.h"

bool IsValidFolderName(const QString& name)
{
    if (name.trimmed().isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        return false;
    static const QString forbidden = QStringLiteral("/\\:*?\"<>|");
    for (const QChar c : name) {
        if (forbidden.contains(c) || c.unicode() < 0x20)
            return false;
    }
    return true;
}
