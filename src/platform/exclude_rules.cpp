#include "platform/exclude_rules.h"

#include <QStringView>

#include <algorithm>
#include <optional>

namespace {

// Where the bytes that are no part of a UTF-8 character go: the low surrogates,
// which no decoded character and no pattern character can be.
constexpr char32_t StrayByte = 0xDC00;

// The length of the UTF-8 character at `s` and its code point; 0 when the bytes
// there are not one (overlong, a surrogate, cut short).
int utf8Character(const unsigned char* s, qsizetype left, char32_t& codePoint)
{
    const unsigned char lead = s[0];
    int length = 0;
    char32_t least = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
        least = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        least = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (left < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (s[i] & 0x3F);
    }
    if (codePoint < least || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF))
        return 0;
    return length;
}

// One character per UTF-8 character, so that '?' and classes take a whole one.
std::u32string characters(const QByteArray& bytes)
{
    std::u32string text;
    text.reserve(size_t(bytes.size()));
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.constData());
    for (qsizetype at = 0; at < bytes.size();) {
        if (s[at] < 0x80) {
            text.push_back(s[at++]);
            continue;
        }
        char32_t codePoint = 0;
        if (const int length = utf8Character(s + at, bytes.size() - at, codePoint)) {
            text.push_back(codePoint);
            at += length;
        } else {
            text.push_back(StrayByte + s[at++]);
        }
    }
    return text;
}

// Trailing spaces go unless a backslash escapes the last one; a '\r' of a
// Windows line ending goes too.
QStringView trimEnd(QStringView line)
{
    while (!line.isEmpty() && (line.back() == u'\r' || line.back() == u' ')) {
        if (line.back() == u' ') {
            qsizetype backslashes = 0;
            while (backslashes < line.size() - 1 && line[line.size() - 2 - backslashes] == u'\\')
                ++backslashes;
            if (backslashes % 2 == 1)
                break;
        }
        line.chop(1);
    }
    return line;
}

// The glob matcher of git's wildmatch with paths in mind: '*', '?' and classes
// never match '/', and "**" between slashes or at either end spans folders.
class Glob
{
public:
    Glob(std::u32string_view pattern, std::u32string_view text)
        : m_pattern(pattern.data()), m_patternEnd(pattern.data() + pattern.size()),
          m_textEnd(text.data() + text.size()), m_text(text.data())
    {}

    bool matches() const { return match(m_pattern, m_text) == Outcome::Match; }

private:
    // The two aborts cut the search short: past a failed star no later start
    // of it can succeed, or none short of an enclosing "**".
    enum class Outcome
    {
        Match,
        NoMatch,
        AbortAll,
        AbortToStarStar
    };

    Outcome match(const char32_t* p, const char32_t* t) const
    {
        for (; p < m_patternEnd; ++p, ++t) {
            if (t == m_textEnd && *p != U'*')
                return Outcome::AbortAll;
            switch (*p) {
            case U'\\':
                // A lone backslash at the end matches nothing.
                if (++p == m_patternEnd || *t != *p)
                    return Outcome::NoMatch;
                break;
            case U'?':
                if (*t == U'/')
                    return Outcome::NoMatch;
                break;
            case U'[':
                if (const Outcome inClass = matchClass(p, *t); inClass != Outcome::Match)
                    return inClass;
                break;
            case U'*':
                return matchStar(p, t);
            default:
                if (*t != *p)
                    return Outcome::NoMatch;
            }
        }
        return t == m_textEnd ? Outcome::Match : Outcome::NoMatch;
    }

    // `p` is on the '['; it is left on the closing ']'.
    Outcome matchClass(const char32_t*& p, char32_t c) const
    {
        if (++p == m_patternEnd)
            return Outcome::AbortAll;
        const bool negated = *p == U'!' || *p == U'^';
        if (negated && ++p == m_patternEnd)
            return Outcome::AbortAll;
        bool matched = false;
        // The first character is a member even when it is ']'.
        bool first = true;
        std::optional<char32_t> previous;
        for (;; ++p) {
            if (p == m_patternEnd)
                return Outcome::AbortAll; // never closed: the rule matches nothing
            char32_t member = *p;
            if (member == U']' && !first)
                break;
            first = false;
            if (member == U'\\') {
                if (++p == m_patternEnd)
                    return Outcome::AbortAll;
                member = *p;
            } else if (member == U'-' && previous && p + 1 < m_patternEnd && p[1] != U']') {
                char32_t last = *++p;
                if (last == U'\\') {
                    if (++p == m_patternEnd)
                        return Outcome::AbortAll;
                    last = *p;
                }
                matched = matched || (c >= *previous && c <= last);
                previous.reset();
                continue;
            }
            matched = matched || c == member;
            previous = member;
        }
        return matched == negated || c == U'/' ? Outcome::NoMatch : Outcome::Match;
    }

    // `p` is on the first '*'.
    Outcome matchStar(const char32_t* p, const char32_t* t) const
    {
        const char32_t* const stars = p;
        while (p < m_patternEnd && *p == U'*')
            ++p;
        bool spansFolders = false;
        if (p - stars >= 2 && (stars == m_pattern || stars[-1] == U'/') &&
            (p == m_patternEnd || *p == U'/')) {
            // "a/**/b" matches "a/b" too.
            if (p < m_patternEnd && match(p + 1, t) == Outcome::Match)
                return Outcome::Match;
            spansFolders = true;
        }
        if (p == m_patternEnd) {
            if (!spansFolders && std::find(t, m_textEnd, U'/') != m_textEnd)
                return Outcome::AbortToStarStar;
            return Outcome::Match;
        }
        for (; t < m_textEnd; ++t) {
            const Outcome rest = match(p, t);
            if (rest != Outcome::NoMatch) {
                if (!spansFolders || rest != Outcome::AbortToStarStar)
                    return rest;
            } else if (!spansFolders && *t == U'/') {
                return Outcome::AbortToStarStar;
            }
        }
        return Outcome::AbortAll;
    }

    const char32_t* m_pattern;
    const char32_t* m_patternEnd;
    const char32_t* m_textEnd;
    const char32_t* m_text;
};

} // namespace

ExcludeRules ExcludeRules::parse(const QString& text)
{
    ExcludeRules parsed;
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = trimEnd(line);
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        parsed.m_lines.append(line.toString());

        Rule rule;
        QStringView pattern = line;
        if (pattern.startsWith(u'!')) {
            rule.negated = true;
            pattern = pattern.sliced(1);
        }
        if (pattern.endsWith(u'/')) {
            rule.foldersOnly = true;
            pattern.chop(1);
        }
        rule.anchored = pattern.contains(u'/');
        if (pattern.startsWith(u'/'))
            pattern = pattern.sliced(1);
        // "/" or "!" alone: nothing to match.
        if (pattern.isEmpty())
            continue;
        // Qt gives U+FFFD for a lone surrogate, so no pattern character is a stray byte.
        const QList<uint> codePoints = pattern.toUcs4();
        rule.pattern.assign(codePoints.cbegin(), codePoints.cend());
        parsed.m_rules.push_back(std::move(rule));
    }
    return parsed;
}

bool ExcludeRules::matches(const QByteArray& relativePath, bool isFolder) const
{
    if (m_rules.empty())
        return false;
    const std::u32string path = characters(relativePath);
    const std::u32string_view whole(path);
    const size_t slash = whole.rfind(U'/');
    const std::u32string_view name =
        slash == std::u32string_view::npos ? whole : whole.substr(slash + 1);
    for (auto rule = m_rules.crbegin(); rule != m_rules.crend(); ++rule) {
        if (rule->foldersOnly && !isFolder)
            continue;
        if (Glob(rule->pattern, rule->anchored ? whole : name).matches())
            return !rule->negated;
    }
    return false;
}
