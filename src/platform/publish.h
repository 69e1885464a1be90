#pragma once

#include "platform/result.h"

#include <QString>

// Moves a finished copy (file or folder) from its hidden temporary name to its
// final name in the same folder. An existing copy there is swapped out in one
// step and then deleted, so the name never shows a half-written copy.
Status PublishReplacing(const QString& partialPath, const QString& finalPath);

// Deletes a temporary copy left by a failed run, file or folder.
void RemovePartial(const QString& partialPath);
