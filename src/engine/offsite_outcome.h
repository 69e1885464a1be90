#pragma once

#include "store/offsite_state.h"

#include <QString>

// What came of sending a backup to the off-site repository.
struct OffsiteOutcome
{
    // The snapshot was made; `text` says how much it added ("异地备份完成：新增 12.3 MB"),
    // else why not ("本地备份完成，异地备份失败：…").
    bool sent = false;
    QString text;
    // The weekly check found the repository's data damaged: its report.
    QString damage;
    // The repository's upkeep after this run, to be stored; changed when a prune or a
    // check ran.
    QString repository;
    OffsiteState state;
    bool stateChanged = false;
};
