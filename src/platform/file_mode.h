#pragma once

#include <sys/stat.h>

// Gives the file open as `fd` the permissions of `source`, but a setuid or setgid
// bit only with the owner or group it was meant for: a copy root makes of alice's
// setuid program must not become a setuid-root program. Where the file system
// can't hold the mode (a FAT stick), it is left as it is.
void KeepSourceMode(int fd, const struct stat& source);
