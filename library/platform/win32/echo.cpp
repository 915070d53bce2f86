// PingHost on Windows: the ICMP library is iphlpapi.dll, loaded when the test is made (so that
// the DLL imports nothing beyond the system's core libraries), and the ICMP handle is
// IcmpCreateFile's. The request is sent with IcmpSendEcho2 and an event, so that a stop ends
// the wait.
#include "acquisition/echo.h"

// The system headers in the order they depend on one another.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
#include <icmpapi.h>
// clang-format on

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string_view>

namespace dalvex {
namespace {

constexpr std::size_t kEchoDataSize = 64;
constexpr std::chrono::milliseconds kStopSlice{20};

using IcmpCreateFileFunction = HANDLE(WINAPI*)();
using IcmpCloseHandleFunction = BOOL(WINAPI*)(HANDLE);
using IcmpSendEcho2Function = DWORD(WINAPI*)(HANDLE, HANDLE, void*, PVOID, IPAddr, LPVOID, WORD,
                                             PIP_OPTION_INFORMATION, LPVOID, DWORD, DWORD);
using IcmpParseRepliesFunction = DWORD(WINAPI*)(LPVOID, DWORD);

// Gives back what PingHost obtained, on every path.
struct Resources {
    HMODULE library = nullptr;
    HANDLE icmp = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    bool sockets = false;
    IcmpCloseHandleFunction closeIcmp = nullptr;
    ~Resources() {
        if (icmp != INVALID_HANDLE_VALUE && closeIcmp != nullptr) closeIcmp(icmp);
        if (event != nullptr) CloseHandle(event);
        if (library != nullptr) FreeLibrary(library);
        if (sockets) WSACleanup();
    }
};

template <typename Function>
Function Find(HMODULE library, const char* name) {
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The first IPv4 address of `host`, or false.
bool Resolve(const char* host, IPAddr& address) {
    if (host == nullptr || *host == '\0') return false;
    const std::string_view name(host);
    in_addr parsed{};
    // Digits and points only: a dotted address or nothing (never a name to look up).
    if (name.find_first_not_of("0123456789.") == std::string_view::npos) {
        if (inet_pton(AF_INET, host, &parsed) != 1) return false;
        address = parsed.s_addr;
        return true;
    }
    if (ReservedInvalidName(name)) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) return false;
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
}

}  // namespace

int PingHost(const char* host, std::chrono::milliseconds replyTimeout,
             const std::atomic<bool>* stop) {
    Resources held;
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return kEchoSocketsFailed;
    held.sockets = true;
    if (data.wVersion != MAKEWORD(2, 2)) return kEchoSocketsVersion;

    held.library = LoadLibraryExA("iphlpapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (held.library == nullptr) held.library = LoadLibraryA("iphlpapi.dll");
    if (held.library == nullptr) return kEchoLibraryMissing;
    const auto create = Find<IcmpCreateFileFunction>(held.library, "IcmpCreateFile");
    held.closeIcmp = Find<IcmpCloseHandleFunction>(held.library, "IcmpCloseHandle");
    const auto send = Find<IcmpSendEcho2Function>(held.library, "IcmpSendEcho2");
    const auto parse = Find<IcmpParseRepliesFunction>(held.library, "IcmpParseReplies");
    if (create == nullptr || held.closeIcmp == nullptr || send == nullptr || parse == nullptr) {
        return kEchoFunctionMissing;
    }

    IPAddr target = 0;
    if (!Resolve(host, target)) return kEchoUnresolved;
    held.icmp = create();
    if (held.icmp == INVALID_HANDLE_VALUE) return kEchoHandleFailed;
    held.event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (held.event == nullptr) return kEchoHandleFailed;

    uint8_t request[kEchoDataSize];
    std::memset(request, 0xAA, kEchoDataSize - 1);
    request[kEchoDataSize - 1] = 0x00;
    // One reply, its data, and room for an ICMP error message.
    alignas(ICMP_ECHO_REPLY) uint8_t reply[sizeof(ICMP_ECHO_REPLY) + kEchoDataSize + 8 + 64];
    const DWORD timeout = static_cast<DWORD>(std::max<int64_t>(replyTimeout.count(), 1));
    const DWORD sent =
        send(held.icmp, held.event, nullptr, nullptr, target, request,
             static_cast<WORD>(sizeof request), nullptr, reply, sizeof reply, timeout);
    if (sent == 0 && GetLastError() != ERROR_IO_PENDING) return kEchoNoReply;

    const auto deadline = std::chrono::steady_clock::now() + replyTimeout + kStopSlice;
    for (;;) {
        DWORD slice = INFINITE;
        if (stop != nullptr) {
            if (stop->load(std::memory_order_acquire)) break;
            slice = static_cast<DWORD>(kStopSlice.count());
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        slice = std::min<DWORD>(slice, static_cast<DWORD>(left.count()));
        if (WaitForSingleObject(held.event, slice) == WAIT_OBJECT_0) {
            if (parse(reply, sizeof reply) == 0) return kEchoNoReply;
            const auto* answer = reinterpret_cast<const ICMP_ECHO_REPLY*>(reply);
            return answer->Status == IP_SUCCESS && answer->Address == target ? kEchoReplied
                                                                             : kEchoNoReply;
        }
    }
    // Stopped or no answer: the request is given up with its handle, and its buffer is not
    // given back before the system has let go of it.
    held.closeIcmp(held.icmp);
    held.icmp = INVALID_HANDLE_VALUE;
    WaitForSingleObject(held.event, static_cast<DWORD>(replyTimeout.count()) + 1000);
    return kEchoNoReply;
}

}  // namespace dalvex
