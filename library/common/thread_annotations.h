// Locking the compiler checks: Clang's thread-safety attributes, and a mutex, a scoped lock
// and a condition variable that carry them.
//
// State guarded by a mutex is declared GUARDED_BY(thatMutex); functions that expect a mutex
// held say REQUIRES(it), those that take it themselves EXCLUDES(it). Built with Clang and
// -Wthread-safety, every access outside the lock is an error; other compilers ignore the
// attributes. Use Mutex / MutexLock instead of std::mutex / std::lock_guard wherever state is
// guarded, so that the analysis sees every lock taken.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#if defined(__clang__)
#define DALVEX_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define DALVEX_THREAD_ATTRIBUTE(x)
#endif

#define CAPABILITY(x) DALVEX_THREAD_ATTRIBUTE(capability(x))
#define SCOPED_CAPABILITY DALVEX_THREAD_ATTRIBUTE(scoped_lockable)
#define GUARDED_BY(x) DALVEX_THREAD_ATTRIBUTE(guarded_by(x))
#define PT_GUARDED_BY(x) DALVEX_THREAD_ATTRIBUTE(pt_guarded_by(x))
#define REQUIRES(...) DALVEX_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define EXCLUDES(...) DALVEX_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define ACQUIRE(...) DALVEX_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define RELEASE(...) DALVEX_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) DALVEX_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define NO_THREAD_SAFETY_ANALYSIS DALVEX_THREAD_ATTRIBUTE(no_thread_safety_analysis)

namespace dalvex {

class CAPABILITY("mutex") Mutex {
  public:
    void lock() ACQUIRE() { mutex_.lock(); }
    void unlock() RELEASE() { mutex_.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

  private:
    friend class MutexLock;
    std::mutex mutex_;
};

// Holds `mutex` for its scope; Unlock() / Lock() let it go and take it again inside the scope
// (e.g. around a call that must not run under the lock).
class SCOPED_CAPABILITY MutexLock {
  public:
    explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
    ~MutexLock() RELEASE() {}
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

    void Unlock() RELEASE() { lock_.unlock(); }
    void Lock() ACQUIRE() { lock_.lock(); }

  private:
    friend class ConditionVariable;
    std::unique_lock<std::mutex> lock_;
};

// A condition variable waited on under a MutexLock. The predicates run with the mutex held;
// the analysis cannot see that through the lambda, so they read guarded state through
// functions marked REQUIRES or through atomics.
class ConditionVariable {
  public:
    void NotifyOne() { cv_.notify_one(); }
    void NotifyAll() { cv_.notify_all(); }

    void Wait(MutexLock& lock) { cv_.wait(lock.lock_); }
    template <typename Predicate>
    void Wait(MutexLock& lock, Predicate predicate) {
        cv_.wait(lock.lock_, std::move(predicate));
    }
    template <typename Rep, typename Period>
    std::cv_status WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> timeout) {
        return cv_.wait_for(lock.lock_, timeout);
    }
    template <typename Rep, typename Period, typename Predicate>
    bool WaitFor(MutexLock& lock, std::chrono::duration<Rep, Period> timeout, Predicate predicate) {
        return cv_.wait_for(lock.lock_, timeout, std::move(predicate));
    }
    template <typename Clock, typename Duration, typename Predicate>
    bool WaitUntil(MutexLock& lock, std::chrono::time_point<Clock, Duration> deadline,
                   Predicate predicate) {
        return cv_.wait_until(lock.lock_, deadline, std::move(predicate));
    }

  private:
    std::condition_variable cv_;
};

}  // namespace dalvex
