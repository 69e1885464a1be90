#pragma once

#include <string>
#include <string_view>

// Hidden temporaries, written beside their final name and renamed over it when
// complete: ".<name>.<8 hex digits>.partial".

// The name shortened so that the whole fits one folder entry, never inside a
// UTF-8 character.
std::string PartialName(const std::string& finalName);

// Whether `name` is such a temporary.
bool IsPartialName(std::string_view name);

// A restore holds a lock on each of its temporaries until it renames it: a
// temporary nobody holds is the leftover of a restore that was killed.
// Locks the temporary open as `fd`.
bool LockTemporary(int fd);

// Removes the dead file temporaries in the open folder `folder`, leaving those a
// live process holds and those it can't tell (another user's). A backup's
// temporaries, which have a ".lock" beside them, are left to the backup.
void RemoveDeadTemporaries(int folder);
