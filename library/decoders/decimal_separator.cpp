#include "decoders/decimal_separator.h"

#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace dalvex {

char DecimalSeparatorOfLocale(const char* localeName) {
    if (localeName == nullptr || *localeName == '\0') localeName = "C";
    locale_t locale = newlocale(LC_NUMERIC_MASK, localeName, static_cast<locale_t>(nullptr));
    if (locale == static_cast<locale_t>(nullptr)) return '.';
    const char* mark = nl_langinfo_l(RADIXCHAR, locale);
    // The byte is copied out before freelocale because the string belongs to the locale object; a
    // multibyte mark fails the mark[1] test and gives '.'.
    const char separator = (mark != nullptr && mark[0] != '\0' && mark[1] == '\0') ? mark[0] : '.';
    freelocale(locale);
    return separator;
}

namespace {
// Read during the library's static initialisation, that is when it is loaded.
const char g_separator = DecimalSeparatorOfLocale(NumericLocaleFromEnvironment());
}  // namespace

// A static initialiser in another source file may run before g_separator is set and would get '\0'
// here.
char DecimalSeparator() { return g_separator; }

}  // namespace dalvex
