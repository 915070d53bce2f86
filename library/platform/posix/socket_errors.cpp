// Socket errors on Linux are errno values.
#include "acquisition/socket_errors.h"

#include <cerrno>

#include "acquisition/socket_link.h"

namespace dalvex {
namespace {

// Both the table's result for EINVAL and the fallback for an errno without a row.
constexpr int32_t kInvalidArgument = 10022;

}  // namespace

// Looks the errno up by name, because Linux numbers many errors differently from BSD, so adding
// 10000 would go wrong: EADDRINUSE is 98 here but must give 10048.
int32_t WinsockErrorFromErrno(int error) {
    // Windows Sockets numbers are 10000 plus the BSD errno of the same meaning.
    static constexpr struct {
        int error;
        int32_t winsock;
    } kTable[] = {
        {EINTR, 10004},
        {EBADF, 10009},
        {EACCES, 10013},
        {EPERM, 10013},
        {EFAULT, 10014},
        {EINVAL, kInvalidArgument},
        {EMFILE, 10024},
        {ENFILE, 10024},
        {EWOULDBLOCK, 10035},
        {EINPROGRESS, 10036},
        {EALREADY, 10037},
        {ENOTSOCK, 10038},
        {EDESTADDRREQ, 10039},
        {EMSGSIZE, 10040},
        {EPROTOTYPE, 10041},
        {ENOPROTOOPT, 10042},
        {EPROTONOSUPPORT, 10043},
        {ESOCKTNOSUPPORT, 10044},
        {EOPNOTSUPP, 10045},
        {EPFNOSUPPORT, 10046},
        {EAFNOSUPPORT, 10047},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, kWsaAddressNotAvailable},
        {ENETDOWN, 10050},
        {ENETUNREACH, 10051},
        {ENETRESET, 10052},
        {ECONNABORTED, kWsaConnectionAborted},
        {ECONNRESET, kWsaConnectionReset},
        {EPIPE, kWsaConnectionReset},  // the scale's side of the connection is gone
        {ENOBUFS, 10055},
        {ENOMEM, 10055},
        {EISCONN, 10056},
        {ENOTCONN, 10057},
        {ESHUTDOWN, 10058},
        {ETIMEDOUT, kWsaTimedOut},
        {ECONNREFUSED, kWsaConnectionRefused},
        {ELOOP, 10062},
        {ENAMETOOLONG, 10063},
        {EHOSTDOWN, 10064},
        {EHOSTUNREACH, 10065},
    };
    // The first match wins. EAGAIN needs no row, being the same number as EWOULDBLOCK on Linux.
    for (const auto& entry : kTable) {
        if (entry.error == error) return entry.winsock;
    }
    // Zero has no row either and ends here as 10022, so pass an errno only after a call has
    // failed.
    return kInvalidArgument;
}

// Expects a raw errno: a number already converted, such as 10048, matches no row and comes back as
// 10022.
int32_t WinsockErrorOfSystemError(int value) { return WinsockErrorFromErrno(value); }

}  // namespace dalvex
