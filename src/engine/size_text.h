#pragma once

#include <QString>

// A size as the program shows it: "512 字节", then KB, MB and GB with one
// decimal ("12.3 MB"); 1 KB is 1024 字节.
QString SizeText(qint64 bytes);
