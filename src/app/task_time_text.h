#pragma once

#include <QString>

// How the list shows when a task runs: "每2小时", "08:30,12:00", "当系统运行时，当系统退出时".
QString TaskTimeText(const QString& timeType, const QString& time);
