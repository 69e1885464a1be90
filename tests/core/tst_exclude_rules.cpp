/*
 * Tests ExcludeRules::parse and matches(path, folder) on rules written one per line. A path is
 * given as UTF-8 bytes relative to the top, and a flag says whether it names a folder. The rows
 * pin the rules down: what slashes and "**" anchor or span, how '?' and classes take UTF-8
 * characters and stray bytes, how escapes and trailing spaces work, and that the last matching
 * rule decides, with '!' taking a path back in. rules() gives the kept lines as written, without
 * comments, blank lines, trailing unescaped spaces and line-end carriage returns.
 */
#include "platform/exclude_rules.h"

#include <QTest>

class TestExcludeRules : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void matches_data();
    void matches();
    void rulesAsWritten_data();
    void rulesAsWritten();
};

void TestExcludeRules::matches_data()
{
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("excluded");

    // Rules are UTF-8 text while paths are raw bytes, so rows can hold invalid UTF-8.
    const auto row = [](const char* name, const char* rules, const QByteArray& path, bool folder,
                        bool excluded) {
        QTest::newRow(name) << QString::fromUtf8(rules) << path << folder << excluded;
    };
    constexpr bool File = false;
    constexpr bool Folder = true;

    // A rule without a slash names a file or folder at any depth.
    row("name at the top", "*.tmp", "a.tmp", File, true);
    row("name deep down", "*.tmp", "x/y/a.tmp", File, true);
    row("folder by a file's rule", "*.tmp", "x/cache.tmp", Folder, true);
    row("longer extension", "*.tmp", "a.tmpx", File, false);
    // A rule without a slash is tested against the last name of the path, so x/a is not matched by
    // "x" on its own.
    row("folder name in the middle is not the path", "x", "x/a", File, false);
    row("case counts", "*.TMP", "a.tmp", File, false);

    // A trailing slash: folders only.
    row("folder rule, folder", "node_modules/", "web/node_modules", Folder, true);
    row("folder rule, file", "node_modules/", "web/node_modules", File, false);

    // A leading or middle slash ties the rule to the top.
    row("anchored at the top", "/缓存", "缓存", Folder, true);
    row("anchored, lower down", "/缓存", "a/缓存", Folder, false);
    row("anchored folder, file", "/build/", "build", File, false);
    row("middle slash", "doc/*.txt", "doc/a.txt", File, true);
    row("middle slash, lower down", "doc/*.txt", "x/doc/a.txt", File, false);
    row("star stays in its folder", "doc/*.txt", "doc/x/a.txt", File, false);
    row("question mark stays in its folder", "x/a?b", "x/a/b", File, false);

    // "**" between slashes or at either end spans folders; elsewhere it is '*'.
    row("leading **, top", "**/.cache/", ".cache", Folder, true);
    row("leading **, deep", "**/.cache/", "a/b/.cache", Folder, true);
    row("leading **, a file", "**/.cache/", "a/.cache", File, false);
    row("leading ** then a path", "**/a/b", "x/y/a/b", File, true);
    row("middle **, no folder", "a/**/b", "a/b", File, true);
    row("middle **, one folder", "a/**/b", "a/x/b", File, true);
    row("middle **, two folders", "a/**/b", "a/x/y/b", File, true);
    row("middle **, no slash left", "a/**/b", "a/xb", File, false);
    row("trailing **, below", "abc/**", "abc/x/y", File, true);
    row("trailing **, the folder itself", "abc/**", "abc", Folder, false);
    // Here "**" sits inside a name and acts as '*'; the rule has no slash, so it applies at any
    // depth.
    row("** within a name", "a**b", "x/a.b", File, true);
    // A "**" after a slash but not before one acts as '*', which never crosses a slash.
    row("** after a slash, not before one", "a/**b", "a/x/b", File, false);
    row("** after a slash, in the name", "a/**b", "a/xb", File, true);
    // Eleven stars against a path of 121 bytes that holds no 'b', so the rule can never match.
    row("many stars give up early", "*a*a*a*a*a*a*a*a*a*a*b",
        QByteArray(60, 'a') + "/" + QByteArray(60, 'a'), File, false);

    // Characters: '?' and classes take one UTF-8 character; a byte that is not
    // part of one counts as one, and literal text compares byte by byte.
    row("? takes a two-byte character", "?.txt", "é.txt", File, true);
    row("? takes a three-byte character", "?.txt", "中.txt", File, true);
    row("? takes one character only", "?.txt", "ab.txt", File, false);
    // 0xE9 without the continuation bytes it would need is a stray byte and counts as one
    // character.
    row("? takes a stray byte", "?.txt", "\xe9.txt", File, true);
    row("? takes one stray byte only", "?.txt", "\xe9\xe9.txt", File, false);
    row("star over a stray byte", "*.tmp", "caf\xe9.tmp", File, true);
    row("UTF-8 prefix", "报告*", "文档/报告 1.doc", File, true);
    // Two bytes of a three-byte sequence are two stray bytes, so a single '?' does not match.
    row("cut UTF-8 is not the character", "?", "\xe4\xb8", File, false);
    // An overlong form does not count as one character, so '?' does not match it.
    row("overlong UTF-8 is not the character", "?", "\xe0\x81\x81", File, false);

    row("class", "[abc].txt", "b.txt", File, true);
    row("class, not a member", "[abc].txt", "d.txt", File, false);
    row("range", "[0-9].log", "5.log", File, true);
    row("negated with !", "[!0-9].log", "5.log", File, false);
    row("negated with ^", "[^0-9].log", "a.log", File, true);
    // A ']' right after '[', a '-' at the end, and an escaped ']' are members of the class, not
    // syntax.
    row("] first is a member", "[]a]", "]", File, true);
    row("- last is a member", "[a-]", "-", File, true);
    row("escaped member", "[\\]]", "]", File, true);
    row("CJK member", "[缓存].txt", "存.txt", File, true);
    row("CJK range", "[一-龥]", "中", File, true);
    row("class never takes a slash", "a[/]b", "a/b", File, false);
    // An unclosed class matches nothing, not even its own text.
    row("unclosed class matches nothing", "[abc", "[abc", File, false);

    // Backslash escapes.
    row("escaped star", "\\*.txt", "a.txt", File, false);
    row("escaped star, itself", "\\*.txt", "*.txt", File, true);
    row("escaped hash", "\\#x", "#x", File, true);
    row("escaped bang", "\\!x", "!x", File, true);
    // An escaped trailing space is kept, while unescaped ones are trimmed, as the next row shows.
    row("escaped trailing space", "a\\ ", "a ", File, true);
    row("trailing spaces go", "*.tmp   ", "a.tmp", File, true);
    // Carriage returns before the line feeds are dropped, so "*.tmp" still matches.
    row("Windows line ends", "*.bak\r\n*.tmp\r\n", "a.tmp", File, true);
    // A backslash with nothing after it leaves a rule that matches nothing, not even "a\".
    row("lone backslash at the end", "a\\", "a\\", File, false);

    // The last rule that matches decides.
    row("taken back in", "*.log\n!keep.log", "keep.log", File, false);
    row("others stay out", "*.log\n!keep.log", "other.log", File, true);
    row("taken back in, then out again", "!keep.log\n*.log", "keep.log", File, true);
    row("folder out, then back in", "build/\n!build/", "build", Folder, false);

    // Lines that are no rules.
    row("comment", "#*.tmp", "#a.tmp", File, false);
    // A lone "/" or a lone "!" leaves an empty pattern, which is not a rule.
    row("slash alone", "/", "a", File, false);
    row("bang alone", "!", "a", File, false);
    row("no rules", "", "a", File, false);
}

void TestExcludeRules::matches()
{
    QFETCH(QString, rules);
    QFETCH(QByteArray, path);
    QFETCH(bool, folder);
    QFETCH(bool, excluded);
    QCOMPARE(ExcludeRules::parse(rules).matches(path, folder), excluded);
}

void TestExcludeRules::rulesAsWritten_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("rules");

    QTest::newRow("empty") << QString() << QStringList();
    // Comment lines, empty lines, lines of spaces and lines holding only a carriage return give no
    // rules.
    QTest::newRow("comments and blanks") << QStringLiteral("# 缓存\n\n   \n\r\n") << QStringList();
    // Trailing spaces and carriage returns go while leading spaces stay; escapes, '!' and slashes
    // are kept as written, in file order.
    QTest::newRow("trimmed, in order")
        << QStringLiteral("*.tmp  \r\n  lead\n\\#hash\n!keep\n/缓存/\na\\ ")
        << QStringList{QStringLiteral("*.tmp"), QStringLiteral("  lead"), QStringLiteral("\\#hash"),
                       QStringLiteral("!keep"), QStringLiteral("/缓存/"), QStringLiteral("a\\ ")};
}

void TestExcludeRules::rulesAsWritten()
{
    QFETCH(QString, text);
    QFETCH(QStringList, rules);
    const ExcludeRules parsed = ExcludeRules::parse(text);
    QCOMPARE(parsed.rules(), rules);
    // isEmpty must agree with the list of rules.
    QCOMPARE(parsed.isEmpty(), rules.isEmpty());
}

QTEST_GUILESS_MAIN(TestExcludeRules)
#include "tst_exclude_rules.moc"
