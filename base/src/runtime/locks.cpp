// The counting semaphore and the recursive mutex.
//
// The semaphore is our own (pthread mutex + condition variable) because the
// system semaphore has no maximum count.  It reports its failures with the
// host codes of the error table below, so that the failure line names the
// reason (a timeout, a signal at the maximum) and not just "Unknown error".
#include "locks.h"
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "ownership_int.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

namespace {

// Host codes that our semaphore reports (the values of the error table).
constexpr int kHostParamErr = -50;
constexpr int kHostInsufficientResources = -29298;
constexpr int kHostTimeout = -29296;

// A timeout of this value waits without limit, as with the host's own
// "forever" duration.
constexpr int32_t kDurationForever = 0x7FFFFFFF;

struct HostErrorText {
    int code;
    const char *pszText;
};

const HostErrorText s_aHostErrors[] = {
    {-29299, "Invalid ID value. For example, an invalid message queue ID was passed to MPNotifyQueue"},
    {-29298, "Could not complete task due to unavailable Multiprocessing Services resources"},
    {-29296, "The designated timeout interval passed before the function could take action"},
    {-29295, "The desired notification the function was waiting upon was deleted"},
    {-29292, "The desired task is stopped"},
    {-29291, "The desired task is blocked"},
    {-29290, "kMPTaskCreatedErr"},
    {-29289, "kMPProcessTerminatedErr"},
    {-29288, "kMPProcessCreatedErr"},
    {-29276, "kMPPrivilegedErr"},
    {-29275, "kMPIterationEndErr"},
    {-108, "memFullErr - Not enough room in heap zone"},
    {-50, "Invalid value passed in a parameter"},
};

const char *_HostErrorText(int code)
{
    for (const HostErrorText &e : s_aHostErrors)
        if (e.code == code)
            return e.pszText;
    return "Unknown error";
}

// Traces the failed host call and then the code we return for it.
RC _HostFailure(const char *pszOperation, int hostCode, RC rc)
{
    TraceMPError(pszOperation, hostCode);
    return TRACE_RC(rc);
}

} // namespace

struct _Semaphore {
    pthread_mutex_t mutex;
    pthread_cond_t cond; // waits on CLOCK_MONOTONIC, so clock changes do not cut waits short
    int cCount;
    int cMaximum;
    int cWaiters; // threads inside SemaphoreWait; destroying under them is refused
};

struct _Mutex {
    pthread_mutex_t mutex;
    bool bHostMade;
    // The holder and the depth of its entries, kept so that an exit by a
    // thread that does not hold the mutex is refused before it unlocks
    // anything.  Only the holder writes them; the owner is atomic because
    // other threads read it to learn that they are not the holder.
    std::atomic<pthread_t> owner;
    int cDepth;
};

namespace {

// Adds a host duration (positive: ms, negative: µs) to the monotonic clock.
bool _Deadline(int32_t timeout, timespec *pts)
{
    if (clock_gettime(CLOCK_MONOTONIC, pts) != 0)
        return false;
    long long ns = timeout > 0 ? static_cast<long long>(timeout) * 1000000LL
                               : -static_cast<long long>(timeout) * 1000LL;
    long long totalNs = static_cast<long long>(pts->tv_nsec) + ns % 1000000000LL;
    pts->tv_sec += static_cast<time_t>(ns / 1000000000LL + totalNs / 1000000000LL);
    pts->tv_nsec = static_cast<long>(totalNs % 1000000000LL);
    return true;
}

} // namespace

extern "C" {

RC TraceMPError(const char *pszOperation, int hostCode)
{
    TRACE_FATAL("Error calling '%s': '%s' (Rc = '%d')", pszOperation != nullptr ? pszOperation : "",
                _HostErrorText(hostCode), hostCode);
    return RC_SUCCESS;
}

RC SemaphoreCreate(HSEMAPHORE *phSemaphore, int cInitial, int cMaximum)
{
    if (phSemaphore == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phSemaphore = nullptr;
    _Semaphore *p = vx::New<_Semaphore>();
    if (p == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    if (cMaximum < 1 || cInitial < 0 || cInitial > cMaximum) {
        vx::Delete(p);
        return _HostFailure("CreateSemaphore", kHostParamErr, RC_CREATE_SEMAPHORE);
    }
    int err = pthread_mutex_init(&p->mutex, nullptr);
    if (err != 0) {
        vx::Delete(p);
        return _HostFailure("pthread_mutex_init", err, RC_CREATE_SEMAPHORE);
    }
    pthread_condattr_t attr;
    err = pthread_condattr_init(&attr);
    if (err == 0) {
        err = pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        if (err == 0)
            err = pthread_cond_init(&p->cond, &attr);
        pthread_condattr_destroy(&attr);
    }
    if (err != 0) {
        pthread_mutex_destroy(&p->mutex);
        vx::Delete(p);
        return _HostFailure("pthread_cond_init", err, RC_CREATE_SEMAPHORE);
    }
    p->cCount = cInitial;
    p->cMaximum = cMaximum;
    *phSemaphore = p;
    return RC_SUCCESS;
}

RC SemaphoreWait(HSEMAPHORE hSemaphore, int mode, int32_t timeout)
{
    if (hSemaphore == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    bool bForever = mode == SEMAPHORE_WAIT_FOREVER ||
                    (mode != SEMAPHORE_WAIT_NONE && timeout == kDurationForever);
    bool bNoWait = mode == SEMAPHORE_WAIT_NONE || (!bForever && timeout == 0);
    timespec deadline{};
    if (!bForever && !bNoWait && !_Deadline(timeout, &deadline))
        return _HostFailure("clock_gettime", errno, RC_WAIT_SEMAPHORE);

    int err = pthread_mutex_lock(&hSemaphore->mutex);
    if (err != 0)
        return _HostFailure("pthread_mutex_lock", err, RC_WAIT_SEMAPHORE);
    hSemaphore->cWaiters++;
    err = 0;
    while (hSemaphore->cCount == 0 && !bNoWait && err == 0) {
        if (bForever)
            err = pthread_cond_wait(&hSemaphore->cond, &hSemaphore->mutex);
        else
            err = pthread_cond_timedwait(&hSemaphore->cond, &hSemaphore->mutex, &deadline);
    }
    bool bTaken = hSemaphore->cCount > 0;
    if (bTaken)
        hSemaphore->cCount--;
    hSemaphore->cWaiters--;
    pthread_mutex_unlock(&hSemaphore->mutex);
    if (bTaken)
        return RC_SUCCESS;
    if (err != 0 && err != ETIMEDOUT)
        return _HostFailure("pthread_cond_wait", err, RC_WAIT_SEMAPHORE);
    return _HostFailure("WaitOnSemaphore", kHostTimeout, RC_WAIT_SEMAPHORE);
}

RC SemaphoreSignal(HSEMAPHORE hSemaphore)
{
    if (hSemaphore == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int err = pthread_mutex_lock(&hSemaphore->mutex);
    if (err != 0)
        return _HostFailure("pthread_mutex_lock", err, RC_SIGNAL_SEMAPHORE);
    bool bAtMaximum = hSemaphore->cCount >= hSemaphore->cMaximum;
    if (!bAtMaximum) {
        hSemaphore->cCount++;
        pthread_cond_signal(&hSemaphore->cond);
    }
    pthread_mutex_unlock(&hSemaphore->mutex);
    if (bAtMaximum)
        return _HostFailure("SignalSemaphore", kHostInsufficientResources, RC_SIGNAL_SEMAPHORE);
    return RC_SUCCESS;
}

RC SemaphoreDestroy(HSEMAPHORE hSemaphore)
{
    if (hSemaphore == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int err = pthread_mutex_lock(&hSemaphore->mutex);
    if (err != 0)
        return _HostFailure("pthread_mutex_lock", err, RC_DESTROY_SEMAPHORE);
    int cWaiters = hSemaphore->cWaiters;
    pthread_mutex_unlock(&hSemaphore->mutex);
    // Freeing the cell under a waiting thread would leave it on freed memory.
    if (cWaiters != 0)
        return _HostFailure("DeleteSemaphore", kHostInsufficientResources, RC_DESTROY_SEMAPHORE);
    err = pthread_cond_destroy(&hSemaphore->cond);
    if (err != 0)
        return _HostFailure("pthread_cond_destroy", err, RC_DESTROY_SEMAPHORE);
    err = pthread_mutex_destroy(&hSemaphore->mutex);
    if (err != 0) {
        // Keep the semaphore usable for another attempt.
        pthread_condattr_t attr;
        pthread_condattr_init(&attr);
        pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
        pthread_cond_init(&hSemaphore->cond, &attr);
        pthread_condattr_destroy(&attr);
        return _HostFailure("pthread_mutex_destroy", err, RC_DESTROY_SEMAPHORE);
    }
    vx::Delete(hSemaphore);
    return RC_SUCCESS;
}

RC MutexCreate(HMUTEX *phMutex)
{
    if (phMutex == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phMutex = nullptr;
    _Mutex *p = vx::New<_Mutex>();
    if (p == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    pthread_mutexattr_t attr;
    int err = pthread_mutexattr_init(&attr);
    if (err == 0) {
        err = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        if (err == 0)
            err = pthread_mutex_init(&p->mutex, &attr);
        pthread_mutexattr_destroy(&attr);
    }
    if (err != 0) {
        vx::Delete(p);
        return _HostFailure("pthread_mutex_init", err, RC_CREATE_SEMAPHORE);
    }
    p->bHostMade = true;
    *phMutex = p;
    return RC_SUCCESS;
}

RC MutexEnter(HMUTEX hMutex)
{
    if (hMutex == nullptr || !hMutex->bHostMade)
        return TRACE_RC(RC_INVALID_PARAMETER);
    int err = pthread_mutex_lock(&hMutex->mutex);
    if (err != 0)
        return _HostFailure("pthread_mutex_lock", err, RC_WAIT_SEMAPHORE);
    if (hMutex->cDepth++ == 0)
        hMutex->owner.store(pthread_self(), std::memory_order_relaxed);
    return RC_SUCCESS;
}

RC MutexExit(HMUTEX hMutex)
{
    if (hMutex == nullptr || !hMutex->bHostMade)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Only the holder ever stores its own id here, so another thread (or a
    // free mutex, owner cleared) never sees itself.
    if (!pthread_equal(hMutex->owner.load(std::memory_order_relaxed), pthread_self()))
        return _HostFailure("pthread_mutex_unlock", EPERM, RC_SIGNAL_SEMAPHORE);
    if (--hMutex->cDepth == 0)
        hMutex->owner.store(pthread_t{}, std::memory_order_relaxed);
    int err = pthread_mutex_unlock(&hMutex->mutex);
    if (err != 0) {
        if (hMutex->cDepth++ == 0)
            hMutex->owner.store(pthread_self(), std::memory_order_relaxed);
        return _HostFailure("pthread_mutex_unlock", err, RC_SIGNAL_SEMAPHORE);
    }
    return RC_SUCCESS;
}

RC MutexDestroy(HMUTEX hMutex)
{
    if (hMutex == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (hMutex->bHostMade) {
        // A held mutex is refused here rather than trusting the host to
        // notice: destroying a locked mutex is undefined for pthreads.
        int err = pthread_mutex_trylock(&hMutex->mutex);
        if (err != 0)
            return _HostFailure("pthread_mutex_destroy", EBUSY, RC_DESTROY_SEMAPHORE);
        bool bHeld = hMutex->cDepth != 0;
        pthread_mutex_unlock(&hMutex->mutex);
        if (bHeld)
            return _HostFailure("pthread_mutex_destroy", EBUSY, RC_DESTROY_SEMAPHORE);
        err = pthread_mutex_destroy(&hMutex->mutex);
        if (err != 0)
            return _HostFailure("pthread_mutex_destroy", err, RC_DESTROY_SEMAPHORE);
    }
    vx::Delete(hMutex);
    return RC_SUCCESS;
}

} // extern "C"
