#pragma once

#include <QString>

// The newest complete folder copy below a task folder (savePath/taskName/), for a new
// copy to share its unchanged files with. Found as a restore finds the newest backup:
// in the newest dated folder that holds one, the entry named by the latest date; only
// a real folder counts (never a zip, a file copy, a link or a hidden temporary). ""
// when there is none.
QString NewestFolderCopy(const QString& taskFolder);
