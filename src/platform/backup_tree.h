#pragma once

#include "platform/restore_selection.h"
#include "platform/result.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>

// One name in a backup as the history window shows it.
struct BackupNode
{
    QByteArray name; // byte for byte
    bool folder = false;
    bool link = false; // a symbolic link in a copy folder: shown, never followed
    quint64 size = 0;
    std::optional<qint64> mtime; // seconds since the epoch, when known
};

// The contents of one backup, a folder at a time, below the same top a restore of
// chosen paths uses (RestoreSelection): a copy folder read from the file system when a
// folder is opened, never through a link; an archive's directory read once, at open();
// a file copy is its one file under `fileName`.
class BackupTree
{
public:
    static Result<BackupTree> open(const QString& backup, bool archive,
                                   const QByteArray& fileName);

    // The names directly in `folder` (its names below the top; empty: the top),
    // folders first, then by name.
    Result<QList<BackupNode>> children(const RestoreSelection::Parts& folder) const;

private:
    enum class Kind
    {
        Folder,
        File,
        Archive,
    };
    Kind m_kind = Kind::Folder;
    QString m_path;
    QByteArray m_fileName;
    // An archive's entries by the folder they lie in, joined with '/' ("" the top).
    QHash<QByteArray, QList<BackupNode>> m_archive;
};
