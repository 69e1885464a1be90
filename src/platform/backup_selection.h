#pragma once

#include "platform/restore_selection.h"
#include "platform/result.h"

#include <QByteArray>
#include <QString>

// The chosen paths as the restore of one backup applies them (TransferOptions::only),
// looked up in the backup before anything is written: in a copy folder one name at a
// time, never through a link inside it; in an archive in its directory, below its top
// folder; in a file copy the one path is `fileName`, the name it is restored under, and
// the whole copy is restored. Fails naming every path the backup doesn't hold.
Result<RestoreSelection> SelectionInBackup(const QString& backup, bool archive,
                                           const RestoreSelection& chosen,
                                           const QByteArray& fileName);
