/*
 * Registers the program's name and build version with Qt, and builds the user-facing caption from
 * that same version.
 */
#include "engine/app_identity.h"

#include "version.h"

#include <QCoreApplication>

void SetAppIdentity()
{
    QCoreApplication::setApplicationName(QStringLiteral("varnik-backup"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VARNIK_VERSION));
}

QString AppCaption()
{
    return QStringLiteral("Varnik备份器(版本 %1)").arg(QStringLiteral(VARNIK_VERSION));
}
