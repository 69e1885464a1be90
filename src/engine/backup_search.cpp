#include "engine/backup_search.h"

namespace BackupSearch {

QStringList Run(const QList<BackupHistoryEntry>&, const QString&,
                const std::function<void(const QList<FoundVersion>&)>&, const std::atomic<bool>&)
{
    return {};
}

} // namespace BackupSearch
