/*
 * Builds the window caption from the program name and VARNIK_VERSION.
 */
#include "ui/app_caption.h"

#include "version.h"

QString AppCaption()
{
    return QStringLiteral("Varnik备份器(版本 %1)").arg(QStringLiteral(VARNIK_VERSION));
}
