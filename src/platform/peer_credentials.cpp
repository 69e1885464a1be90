/*
 * Uses Linux SO_PEERCRED to check whether a local socket's peer runs with this process's effective
 * user id.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

bool PeerIsSameUser(qintptr socketDescriptor)
{
    if (socketDescriptor < 0)
        return false;
    ucred peer{};
    socklen_t size = sizeof peer;
    // A short answer counts as unknown.
    if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) !=
            0 ||
        size != sizeof peer)
        return false;
    return peer.uid == ::geteuid();
}
