#pragma once

#include <QString>

// The stored texts of time types and target types.
namespace TaskText {

inline QString interval()
{
    return QStringLiteral("时间间隔");
}
inline QString timePoints()
{
    return QStringLiteral("时间点");
}
inline QString startExit()
{
    return QStringLiteral("开关系统");
}

inline QString file()
{
    return QStringLiteral("文件");
}
inline QString folder()
{
    return QStringLiteral("文件夹");
}
inline QString sqlServer()
{
    return QStringLiteral("SQLSERVER数据库");
}

// Marks in Task_Time of a start/exit task.
inline QString onStart()
{
    return QStringLiteral("开");
}
inline QString onExit()
{
    return QStringLiteral("关");
}

} // namespace TaskText
