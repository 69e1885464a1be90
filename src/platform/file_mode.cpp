/*
 * Copies the source's permission bits onto an open file, keeping setuid or setgid only where the
 * file's owner or group matches the source's.
 */
#include "platform/file_mode.h"

void KeepSourceMode(int fd, const struct stat& source)
{
    mode_t mode = source.st_mode & 07777;
    if ((mode & (S_ISUID | S_ISGID)) != 0) {
        struct stat now;
        // If fstat fails, neither special bit survives.
        const bool known = ::fstat(fd, &now) == 0;
        if (!known || now.st_uid != source.st_uid)
            mode &= ~mode_t(S_ISUID);
        if (!known || now.st_gid != source.st_gid)
            mode &= ~mode_t(S_ISGID);
    }
    ::fchmod(fd, mode);
}
