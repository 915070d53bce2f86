// The user's decimal separator on Windows: the decimal mark of the user's default locale, read
// once when the library loads. The locale variables of POSIX name a locale here too when set
// (a C runtime's setlocale name, e.g. "pt-BR"), as the tests do.
#include "decoders/decimal_separator.h"

#include <windows.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace dalvex {

char DecimalSeparatorOfLocale(const char* localeName) {
    if (localeName == nullptr || *localeName == '\0' || std::string(localeName) == "C" ||
        std::string(localeName) == "POSIX") {
        return '.';
    }
    std::string name(localeName);
    // "pt_BR.UTF-8" is "pt-BR" to Windows.
    name = name.substr(0, name.find_first_of(".@"));
    for (char& c : name) {
        if (c == '_') c = '-';
    }
    wchar_t wideName[LOCALE_NAME_MAX_LENGTH] = {};
    if (MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wideName, LOCALE_NAME_MAX_LENGTH) <= 0) {
        return '.';
    }
    wchar_t mark[8] = {};
    if (GetLocaleInfoEx(wideName, LOCALE_SDECIMAL, mark, 8) != 2 || mark[0] > 0x7F) return '.';
    return static_cast<char>(mark[0]);
}

namespace {

char UserSeparator() {
    if (const char* named = NumericLocaleFromEnvironment()) return DecimalSeparatorOfLocale(named);
    wchar_t mark[8] = {};
    if (GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SDECIMAL, mark, 8) != 2 ||
        mark[0] > 0x7F) {
        return '.';
    }
    return static_cast<char>(mark[0]);
}

// Read during the library's static initialisation, that is when it is loaded.
const char g_separator = UserSeparator();

}  // namespace

char DecimalSeparator() { return g_separator; }

}  // namespace dalvex
