#include "engine/number_text.h"

#include <charconv>
#include <limits>
#include <string>

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

} // namespace

std::optional<double> ParseNumber(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).isSpace())
        ++begin;
    while (end > begin && text.at(end - 1).isSpace())
        --end;

    bool negative = false;
    if (begin < end && (text.at(begin) == u'+' || text.at(begin) == u'-')) {
        negative = text.at(begin) == u'-';
        ++begin;
    }

    // Checked here rather than left to from_chars, which would stop quietly at the
    // first character it does not know and never takes a "+".
    std::string digits;
    digits.reserve(static_cast<size_t>(end - begin));
    bool sawDigit = false;
    bool sawPoint = false;
    bool wholePartNonZero = false;
    for (qsizetype i = begin; i < end; ++i) {
        const QChar c = text.at(i);
        if (isAsciiDigit(c)) {
            sawDigit = true;
            if (!sawPoint && c != u'0')
                wholePartNonZero = true;
        } else if (c == u'.' && !sawPoint) {
            sawPoint = true;
        } else {
            return std::nullopt;
        }
        digits.push_back(static_cast<char>(c.unicode()));
    }
    if (!sawDigit)
        return std::nullopt;

    double value = 0;
    const char* first = digits.data();
    const char* last = first + digits.size();
    const auto [ptr, error] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (error == std::errc::result_out_of_range) {
        // Still a number, only beyond a double; keep it out of range, and keep a tiny
        // fraction from turning into a whole 0.
        value = wholePartNonZero ? std::numeric_limits<double>::infinity()
                                 : std::numeric_limits<double>::denorm_min();
    } else if (error != std::errc() || ptr != last) {
        return std::nullopt;
    }
    return negative ? -value : value;
}
