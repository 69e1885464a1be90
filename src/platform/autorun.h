#pragma once

#include "platform/result.h"

#include <QString>

// Starting with the desktop session: an XDG autostart entry named PellanBackup.desktop in
// the user's autostart folder.

// $XDG_CONFIG_HOME/autostart/PellanBackup.desktop
QString AutoRunEntryPath();

// The Exec line that starts this program with databasePath: the absolute program path,
// plus --db when that is not defaultDatabasePath. Arguments are quoted as desktop entries
// require.
QString AutoRunCommand(const QString& databasePath, const QString& defaultDatabasePath);

// One argument of an Exec line: quoted when it holds a reserved character, '%' doubled.
QString ExecArgument(const QString& argument);

// True when the entry exists, is not switched off, and its Exec is exactly expectedCommand.
// A missing or unreadable entry reads as false.
bool IsAutoRunEnabled(const QString& expectedCommand);

// Writes the entry with this Exec (enabled) or removes it. A failure names the
// file or folder.
Status SetAutoRun(bool enabled, const QString& command);
