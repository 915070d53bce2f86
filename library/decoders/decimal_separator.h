// The user's decimal separator, read once when the library is loaded from the locale named by
// LC_ALL, LC_NUMERIC or LANG (the first that is set and not empty), without changing the
// process locale.
#pragma once

namespace dalvex {

// The separator read at load time: ',' or '.' (or whatever single byte the locale uses).
char DecimalSeparator();

// The separator of the locale named by `localeName` ("C" when null or empty); '.' when the
// locale does not exist or its mark is not a single byte.
char DecimalSeparatorOfLocale(const char* localeName);

// The locale name that the environment selects for numbers, or null.
const char* NumericLocaleFromEnvironment();

}  // namespace dalvex
