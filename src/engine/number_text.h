#pragma once

#include <QString>

#include <optional>

// A number as users type it: optional blanks, an optional sign, digits with an
// optional decimal point and fraction (".5" and "5." are fine), optional blanks. Nothing else
// (no grouping, no exponent, no "inf"/"nan"); the empty text is no number.
std::optional<double> ParseNumber(const QString& text);
