#pragma once

#include <locale.h>

// While it lives, the calling thread's character type is UTF-8, whatever the program's
// locale: libarchive hands out names in that character set and fails on a UTF-8 name
// where it is plain ASCII, as under "C" in a bare service environment. Everything else
// stays as the program has it.
class Utf8Locale
{
public:
    Utf8Locale()
    {
        const locale_t base = ::duplocale(LC_GLOBAL_LOCALE);
        if (base == locale_t(0))
            return;
        m_locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", base);
        if (m_locale == locale_t(0)) {
            ::freelocale(base);
            return;
        }
        m_previous = ::uselocale(m_locale);
    }
    ~Utf8Locale()
    {
        if (m_locale == locale_t(0))
            return;
        ::uselocale(m_previous);
        ::freelocale(m_locale);
    }
    Utf8Locale(const Utf8Locale&) = delete;
    Utf8Locale& operator=(const Utf8Locale&) = delete;

private:
    locale_t m_locale = locale_t(0);
    locale_t m_previous = LC_GLOBAL_LOCALE;
};
