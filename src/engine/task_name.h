#pragma once

#include <QString>

// A task name names the task's folder under the save path, so it must be one
// folder name: not blank, not "." or "..", none of / \ : * ? " < > |.
bool IsValidFolderName(const QString& name);
