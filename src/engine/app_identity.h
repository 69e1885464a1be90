#pragma once

#include <QString>

// The program's name and version, for Qt (--version, settings paths) and for the user.
void SetAppIdentity();

// "Varnik备份器(版本 1.1)": the caption of the main window and the tray tip.
QString AppCaption();
