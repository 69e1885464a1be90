#pragma once

#include <QtGlobal>

// True when the process at the other end of a connected local socket runs as
// this process's user; false for anyone else and when the system can't tell.
bool PeerIsSameUser(qintptr socketDescriptor);
