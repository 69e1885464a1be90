#pragma once

#include <QString>

// "Varnik备份器(版本 1.1)": the caption of the main window and the tray tip.
QString AppCaption();
