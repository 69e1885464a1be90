#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Which older backups of a task are read again after it made a complete one: a
// bounded slice each run, so that over the runs every backup is checked in turn.
namespace VerifySlice {

struct Candidate
{
    QString path;
    // When it was made, as its name says: among backups checked equally long ago
    // the older goes first.
    QDateTime made;
    // Its last check; invalid when it was never checked.
    QDateTime lastVerified;
    // What reading it costs, when known (the run log tells); measured otherwise.
    std::optional<qint64> bytes;
};

// The size of a backup on disk.
using Measure = std::function<qint64(const QString& path)>;

// The order of turns: never checked first, then the longest unchecked.
void SortByTurn(QList<Candidate>& candidates);

// The backups to check in a run that may read `budget` bytes, in the order of their
// turns: each that still fits in what is left, sizes filled in. The first in turn is
// always taken, alone when it is bigger than the whole budget: a backup larger than
// the backups made now would otherwise never be read again. A run so reads at most
// the budget, or that one backup.
QList<Candidate> Choose(QList<Candidate> candidates, qint64 budget, const Measure& measure = {});

} // namespace VerifySlice
