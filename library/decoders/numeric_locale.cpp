// Which locale names the numbers, read from the environment the same way on every platform
// (decimal_separator.h).
#include <cstdlib>
#include <initializer_list>

#include "decoders/decimal_separator.h"

namespace dalvex {

const char* NumericLocaleFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return nullptr;
}

}  // namespace dalvex
