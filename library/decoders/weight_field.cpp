/*
 * Checks a weight field in one pass and writes numbers as fixed-width digits, keeping no state
 * between calls.
 */
#include "decoders/weight_field.h"

namespace dalvex {

bool IsWeightField(const char* field, int n, bool markAllowed) {
    bool digit = false;
    bool mark = false;
    for (int i = 0; i < n; ++i) {
        const char c = field[i];
        if (c >= '0' && c <= '9') {
            digit = true;
        } else if ((c == '.' || c == ',') && markAllowed && !mark) {
            // Once set, a second mark falls through to the refusal, as in "1.2.3".
            mark = true;
        } else if (c != ' ') {
            return false;
        }
    }
    return digit;
}

void WriteDigits(long value, int width, char* out) {
    // Filled from the right: 1234 in width 3 gives "234".
    for (int i = width - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

}  // namespace dalvex
