#pragma once

#include "platform/skipped_item.h"

#include <QString>
#include <QStringList>

// "“path”：reason" for each entry a backup left out.
QString SkippedText(const SkippedItem& item);
QStringList SkippedTexts(const SkippedItems& items);
