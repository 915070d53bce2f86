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
            mark = true;
        } else if (c != ' ') {
            return false;
        }
    }
    return digit;
}

}  // namespace dalvex
