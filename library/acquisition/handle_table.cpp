#include "acquisition/handle_table.h"

#include <chrono>
#include <cstdint>
#include <random>
#include <unordered_map>

#include "common/thread_annotations.h"

namespace dalvex {
namespace {

// Guards the table and the sequence counter. Held only for the map operation, never across
// a read, write or close of a link.
Mutex g_mutex;
std::unordered_map<uintptr_t, std::shared_ptr<Link>> g_links GUARDED_BY(g_mutex);
uint64_t g_sequence GUARDED_BY(g_mutex) = 0;

uint64_t Salt() {
    static const uint64_t salt = [] {
        std::random_device device;
        return (uint64_t{device()} << 32) ^ device() ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }();
    return salt;
}

// Spreads the bits of a sequence number (splitmix64 finaliser), so that neighbouring
// handles differ in many bits and small made-up values never match.
uint64_t Mix(uint64_t value) {
    value += 0x9e3779b97f4a7c15ULL;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ULL;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebULL;
    return value ^ (value >> 31);
}

uintptr_t KeyOf(HANDLE handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

HANDLE RegisterLink(std::shared_ptr<Link> link) {
    MutexLock lock(g_mutex);
    for (;;) {
        // The low 24 bits count handles, the rest is the mixed salt: unique for 16 million
        // handles per process and unguessable beyond that.
        ++g_sequence;
        const uint64_t key =
            (Mix(Salt() ^ g_sequence) & ~uint64_t{0xffffff}) | (g_sequence & 0xffffff);
        const auto value = static_cast<uintptr_t>(key);
        if (value == 0 || value == KeyOf(INVALID_HANDLE_VALUE) || g_links.count(value) != 0) {
            continue;
        }
        g_links.emplace(value, std::move(link));
        return reinterpret_cast<HANDLE>(value);
    }
}

std::shared_ptr<Link> FindLink(HANDLE handle) {
    MutexLock lock(g_mutex);
    const auto found = g_links.find(KeyOf(handle));
    return found == g_links.end() ? nullptr : found->second;
}

bool CloseLink(HANDLE handle) {
    std::shared_ptr<Link> link;
    {
        MutexLock lock(g_mutex);
        const auto found = g_links.find(KeyOf(handle));
        if (found == g_links.end()) return false;
        link = std::move(found->second);
        g_links.erase(found);
    }
    link->Close();
    return true;
}

}  // namespace dalvex
