// The library's account of the calling thread's latest failed call: its DALVEX_ERROR_* code,
// which decides the answer, and its text with the cause, which goes to the client and the log.
// Each worker thread reads its own failure, whatever the other slots' workers do meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "dalvex/Dalvex.h"

namespace dalvexd {

struct LibraryFailure {
    int32_t code = DALVEX_ERROR_NONE;
    std::string text;
};

inline LibraryFailure LastLibraryFailure() {
    char text[4096] = {};
    const int32_t code = ObtemUltimoErro(text, sizeof text);
    return {code, text};
}

}  // namespace dalvexd
