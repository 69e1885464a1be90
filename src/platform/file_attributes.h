#pragma once

#include <sys/types.h>

// Extended attributes of open files and folders; access control lists are kept
// among them ("system.posix_acl_access", "system.posix_acl_default").

// Gives `to` every extended attribute of `from`. False when the destination took
// some of them not: a file system without attributes, or one only root may set.
bool CopyAttributes(int from, int to);

// Whether the file holds more than its mode tells: an access control list beyond
// the mode's three entries, or any other extended attribute.
bool HasAttributes(int fd);

// `mode` as the permissions of owner, group and others truly are: with an access
// control list, the mode's group bits are the list's mask, not what the owning
// group may do.
mode_t TrueMode(int fd, mode_t mode);
