#pragma once

#include "platform/result.h"

#include <QString>

// The one operation password guarding "back up now", "delete task", "restore"
// and (when it is not empty) "save task". Only its stored form is kept in
// memory; every check compares against that copy, never the database.

// Reads T_Application.PWD into the in-memory copy. On error the copy is "" (no password) and the
// caller decides what to show.
Status LoadOperationPWD();

bool OperationPasswordIsEmpty();
bool CheckOperationPassword(const QString& typed);

// Hashes and stores the new password ("" removes it); the in-memory copy
// changes only when the store succeeded.
Status ChangeOperationPassword(const QString& newPassword);
