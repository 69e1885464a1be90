#pragma once

#include <QString>

// A short Chinese description of an errno value, for messages shown to users.
QString systemErrorText(int errnum);
