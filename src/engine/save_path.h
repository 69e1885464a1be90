#pragma once

#include "platform/result.h"

#include <QString>

// Where a task's backups go. A run never creates the save path itself: on an
// absent drive it would fill the system disk, hidden under the drive's mount
// point once the drive is back.
enum class SavePathState
{
    Usable,    // an existing folder, given in full
    Empty,     // nothing typed
    Relative,  // not starting with "/": it would depend on the current folder
    Missing,   // nothing there (an absent drive, a deleted folder)
    NotFolder, // a file or something else that can't hold folders
};

SavePathState CheckSavePath(const QString& savePath);

// Why a run can't use the save path; "" when it can.
QString SavePathProblem(const QString& savePath);

// Creates the save path with every missing level above it, when the user asked for it.
Status CreateSavePath(const QString& savePath);
