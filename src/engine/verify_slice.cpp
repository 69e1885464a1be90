/*
 * Picks which backups get checked in a run, within a byte budget. SortByTurn orders the candidates
 * so that ones never checked come first, then the ones unchecked for longest. Choose sorts a copy,
 * then walks it greedily, taking each backup that still fits. Sizes not known yet are measured as
 * they are reached.
 */
#include "engine/verify_slice.h"

#include <algorithm>

namespace VerifySlice {

void SortByTurn(QList<Candidate>& candidates)
{
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) {
                         // An invalid time means never checked, and that sorts ahead of every
                         // valid one.
                         if (a.lastVerified.isValid() != b.lastVerified.isValid())
                             return !a.lastVerified.isValid();
                         if (a.lastVerified != b.lastVerified)
                             return a.lastVerified < b.lastVerified;
                         // The creation time and then the path break ties, so equal candidates
                         // always fall in the same order.
                         if (a.made != b.made)
                             return a.made < b.made;
                         return a.path < b.path;
                     });
}

QList<Candidate> Choose(QList<Candidate> candidates, qint64 budget, const Measure& measure)
{
    SortByTurn(candidates);
    QList<Candidate> chosen;
    // A negative budget counts as zero. The first candidate is still taken alone, through the
    // branch below.
    qint64 left = std::max<qint64>(budget, 0);
    for (Candidate& candidate : candidates) {
        // The loop stops only once something is chosen. A zero-size first candidate is taken, and
        // then this ends the loop.
        if (!chosen.isEmpty() && left <= 0)
            break;
        // Without a measure an unknown size counts as 0. A negative measurement is clamped to 0.
        if (!candidate.bytes)
            candidate.bytes = measure ? std::max<qint64>(measure(candidate.path), 0) : 0;
        if (chosen.isEmpty() && *candidate.bytes > left) {
            // Its turn has come and it will never fit: read alone.
            chosen.append(candidate);
            break;
        }
        // A backup that doesn't fit is skipped, not a stop: with a budget of 100 and sizes 60, 50,
        // 30, it takes 60, skips 50 and takes 30.
        if (*candidate.bytes > left)
            continue;
        left -= *candidate.bytes;
        chosen.append(candidate);
    }
    return chosen;
}

} // namespace VerifySlice
