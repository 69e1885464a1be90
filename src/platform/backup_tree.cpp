#include "platform/backup_tree.h"

Result<BackupTree> BackupTree::open(const QString&, bool, const QByteArray&)
{
    return Result<BackupTree>::failed(QStringLiteral("无法读取备份"));
}

Result<QList<BackupNode>> BackupTree::children(const RestoreSelection::Parts&) const
{
    return Result<QList<BackupNode>>::failed(QStringLiteral("无法读取备份"));
}
