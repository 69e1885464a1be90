#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// A task's exclusion rules, written as in a .gitignore file: one glob a line,
// case-sensitive, matched against paths below the source folder.
//
//   *.tmp        the name at any depth
//   /缓存        a leading or middle slash ties the rule to the source's top
//   build/       a trailing slash: folders only
//   **/.cache/   "**" between slashes spans any number of folders
//   !keep.tmp    takes a path back in; the last rule that matches decides
//
// The walker asks about each path on its way down and never enters an excluded
// folder, so nothing below one can be taken back in.
class ExcludeRules
{
public:
    // Blank lines and lines starting with '#' are left out, and so are trailing
    // spaces unless escaped ("a\ "). "\#" and "\!" start a rule with that character.
    static ExcludeRules parse(const QString& text);

    bool isEmpty() const { return m_rules.empty(); }
    // The rules as written, for display.
    QStringList rules() const { return m_lines; }

    // `relativePath` is the native name below the source, '/'-separated and
    // without a leading slash ("a/b/c.tmp"). Names need not be UTF-8: a byte
    // that is no part of a UTF-8 character is a character of its own.
    bool matches(const QByteArray& relativePath, bool isFolder) const;

    friend bool operator==(const ExcludeRules&, const ExcludeRules&) = default;

private:
    struct Rule
    {
        std::u32string pattern;
        bool negated = false;
        bool foldersOnly = false;
        // Matched against the whole path rather than the last name.
        bool anchored = false;

        friend bool operator==(const Rule&, const Rule&) = default;
    };

    std::vector<Rule> m_rules;
    QStringList m_lines;
};
