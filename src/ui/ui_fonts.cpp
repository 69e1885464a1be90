/*
 * Builds a font that names several CJK families in order of preference, at the given point size
 * and weight.
 */
#include "ui/ui_fonts.h"

#include <QStringList>

namespace UiFonts {

QFont song(double pointSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Serif CJK SC"), QStringLiteral("SimSun"),
                      QStringLiteral("Noto Sans CJK SC")});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

} // namespace UiFonts
