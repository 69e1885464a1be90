#pragma once

#include "store/db_result.h"

#include <QString>

// The one row of T_Application.
namespace ModDB {

// The stored operation password; a Null value reads as "".
DbResult<QString> ReadPWD();
// Start hidden in the tray: yes only for "是".
DbResult<bool> ReadAutoHide();
DbStatus ChangePassword(const QString& storedPassword);
// Written as "是" or "否".
DbStatus ChangeAutoHide(bool hide);

} // namespace ModDB
