#pragma once

#include "platform/result.h"

#include <QString>

// The one row of T_Application.
namespace ModDB {

// The stored operation password; a Null value reads as "".
Result<QString> ReadPWD();
// Start hidden in the tray: yes only for "是".
Result<bool> ReadAutoHide();
// Folder copies share unchanged files with the previous copy: yes only for "是".
Result<bool> ReadLinkCopies();
// The restic repository backups are also sent to; "" for none.
Result<QString> ReadOffsiteRepository();
Status ChangeOffsiteRepository(const QString& repository);
Status ChangePassword(const QString& storedPassword);
// Written as "是" or "否".
Status ChangeAutoHide(bool hide);
// Written as "是" or "否".
Status ChangeLinkCopies(bool link);

} // namespace ModDB
