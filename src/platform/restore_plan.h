#pragma once

#include "platform/live_database.h"
#include "platform/result.h"

#include <QByteArray>

// What a copy restore is checked against before its first write: nothing it would
// write may be the live settings database or a companion, no file may land where a
// folder is (or a folder where a file is), and the file system must have room for
// what it writes, where it tells. `backup` becomes `name` in the folder `into`
// ("" for the folder itself).
Status CheckRestorePlan(const QByteArray& backup, const QByteArray& into, const QByteArray& name,
                        const LiveDatabase& live);
