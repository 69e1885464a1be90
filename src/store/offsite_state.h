#pragma once

#include "platform/result.h"

#include <QDateTime>
#include <QString>

// The upkeep of one off-site repository: its weekly prune and check, and which tenth
// of its data the next check reads, so that all of it is read back in ten weeks.
struct OffsiteState
{
    QDateTime pruned;  // invalid: never
    QDateTime checked; // invalid: never
    int nextSlice = 1; // 1..10
};

namespace ModDB {

// A repository never seen gives the state of one never pruned nor checked.
Result<OffsiteState> ReadOffsiteState(const QString& repository);
Status WriteOffsiteState(const QString& repository, const OffsiteState& state);

} // namespace ModDB
