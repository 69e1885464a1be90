#pragma once

#include <QString>

#include <optional>

// One row of T_Task as plain values. Flags are stored as "是" or "".
struct TaskRecord
{
    int Task_Id = 0;
    QString Task_Name;
    QString Task_TargetType;
    QString Task_Target;
    bool Task_CanRAR = false;
    bool Task_CanRun = false;
    QString Task_SavePath;
    QString Task_TimeType;
    QString Task_Time;
    // Whole days 0..INT_MAX; nullopt when the stored value is anything else.
    std::optional<int> Task_SaveDays = 0;
    bool Task_OverrideIntraDay = false;
    // Exclusion rules, one a line (ExcludeRules); "" for none.
    QString Task_Exclude;
    // Each complete backup is also sent to the off-site repository.
    bool Task_Offsite = false;

    friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};
