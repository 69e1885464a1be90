#pragma once

#include <QString>

// How yes/no values are written in the settings database. Readers treat
// exactly "是" as yes; anything else, Null included, is no.
namespace FlagText {

inline QString yes()
{
    return QStringLiteral("是");
}
inline QString no()
{
    return QStringLiteral("否");
}
inline bool isYes(const QString& text)
{
    return text == yes();
}
// Task flags are written as "是" or the empty text, never "否".
inline QString taskFlag(bool value)
{
    return value ? yes() : QStringLiteral("");
}

} // namespace FlagText
