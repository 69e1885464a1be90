#pragma once

#include <QFont>

namespace UiFonts {

// The serif CJK face the windows are designed for (宋体 on other systems).
QFont song(double pointSize, bool bold = false);

} // namespace UiFonts
