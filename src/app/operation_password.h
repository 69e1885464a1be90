#pragma once

#include <QString>

#include <functional>

class QWidget;

// The one operation password guarding "back up now", "delete task", "restore"
// and (when it is not empty) "save task". Only its stored form is kept in
// memory; every check compares against that copy, never the database.

// Reads T_Application.PWD into the in-memory copy. "" or the database's error;
// on error the copy is "" (no password) and the caller decides what to show.
QString LoadOperationPWD();

bool OperationPasswordIsEmpty();
bool CheckOperationPassword(const QString& typed);

// Hashes and stores the new password ("" removes it); the in-memory copy
// changes only when the store succeeded. "" or the error to show.
QString ChangeOperationPassword(const QString& newPassword);

// Asks for the password in frmQue (modal, centred on the screen) under the
// given question and caption; true only when the right one was confirmed.
bool ConfirmOperation(QWidget* owner, const QString& question, const QString& caption);

using ConfirmOperationHandler =
    std::function<bool(const QString& question, const QString& caption)>;
// Answers ConfirmOperation in place of the dialog (tests); an empty handler
// restores the dialog.
void setConfirmOperationHandler(ConfirmOperationHandler handler);
