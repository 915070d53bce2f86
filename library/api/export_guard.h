// The boundary of every export: the library runs inside its client's process, so no exception
// may leave an exported function (it would end the client with std::terminate, or unwind
// through C frames). An export runs its body through GuardExport, which turns an exception
// into the export's failure result and a last-error text.
#pragma once

#include <exception>
#include <new>
#include <system_error>

#include "api/last_error.h"
#include "dalvex/Dalvex.h"

namespace dalvex {

// Set when an export fails because the system refused a resource it needed (memory, a thread).
inline constexpr char kMsgOutOfResources[] =
    "Erro interno: o sistema não forneceu os recursos necessários (memória ou tarefas).";

// Sets the last-error text for an exception caught at an export's boundary. Never throws:
// without memory even for the text, the library-wide text stays as it was (the calling
// thread's record, which needs none, holds the failure).
inline void ReportExportFailure() noexcept {
    try {
        SetError(DALVEX_ERROR_OUT_OF_RESOURCES, kMsgOutOfResources);
    } catch (...) {
    }
}

// Runs `body` and returns its result; an exception it throws gives `failure` instead, with the
// last-error text set when `setsLastError` (exports that leave the text alone pass false).
template <typename Result, typename Body>
Result GuardExport(Result failure, Body&& body, bool setsLastError = true) noexcept {
    try {
        return body();
    } catch (...) {
        if (setsLastError) ReportExportFailure();
        return failure;
    }
}

// The same for an export without a result.
template <typename Body>
void GuardExport(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace dalvex
