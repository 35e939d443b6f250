// The Python engine: one sub-interpreter of the process's interpreter per
// engine.
//
// Locking: the interpreter lock is taken with the engine's own thread state
// for the calling thread (an engine keeps one per thread it is used on, made
// on first use there).  The guard is re-entrant: a thread that already holds
// the lock through a guard (a script of another engine is running and made
// or used this engine, directly or through the core) swaps thread states
// instead of waiting for itself.  When no thread state of a sub-interpreter
// exists yet (creation) or any more (destruction), the lock is held through
// a thread state of the main interpreter: the one kept at set-up on the
// thread that set Python up, a short-lived one on other threads.
//
// Output: each sub-interpreter gets its own standard output and standard
// error objects, which carry their engine, so output reaches that engine's
// log whichever thread runs the code.
//
// Stopping: a script of a cancelled mapping run that loops without end must
// end.  Only the thread that runs it may ask whether to stop (the question
// goes to that run's progress callback), and a trace function is the one
// way back onto that thread from inside a bytecode loop; but tracing slows
// every line.  So a call runs untraced, and a watchdog thread puts the
// trace function on the call's thread state only once the call has run for
// a while: short calls, nearly all of them, cost nothing.  A script cannot
// take that trace away: the sub-interpreter's sys.settrace puts a trace of
// the script's own behind it, a trace the script set before chains the
// same way, and the watchdog puts back, until the call ends, a trace that
// was taken away by a way round sys.settrace.
#include <Python.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "bindings_int.h"
#include "ownership.h"
#include "scriptengine_int.h"

// The Python part of an engine.
struct PythonEngine : LanguageState {
    PyInterpreterState *pInterp = nullptr;
    std::mutex threadStatesLock;
    std::vector<std::pair<std::thread::id, PyThreadState *>> threadStates;
    PyObject *pMain = nullptr; // borrowed: the sub-interpreter's __main__
    PyObject *pCode = nullptr; // the code compiled from codeSource
    std::string codeSource;
    std::string keptSource;    // what ScriptEngineEvaluate runs
    PyObject *pStopType = nullptr; // what a stopped script raises: a BaseException, out of `except Exception`'s reach
    PyObject *pSetTrace = nullptr; // sys.settrace as Python made it, out of the script's reach
    // Guarded by the watchdog's lock: the engine is ending; the watchdog is
    // using its thread state.
    bool bEnding = false;
    int cWatchdogUses = 0;
};

namespace {

PyThreadState *s_pMainThreadState = nullptr;
PyInterpreterState *s_pMainInterp = nullptr;
std::thread::id s_mainThread;
std::atomic<bool> s_bUp{false};

// The thread state this thread made current through a guard, or NULL.
thread_local PyThreadState *t_pHeld = nullptr;

bool _ThisThreadHoldsLock()
{
    return t_pHeld != nullptr && _PyThreadState_UncheckedGet() == t_pHeld;
}

// A main-interpreter thread state for this thread; NULL when none can be
// made.
PyThreadState *_HelperThreadState()
{
    if (std::this_thread::get_id() == s_mainThread)
        return s_pMainThreadState;
    return PyThreadState_New(s_pMainInterp);
}

// With the lock held, makes the helper current and gives the lock up,
// disposing of a short-lived helper.
void _ReleaseThroughHelper(PyThreadState *pHelper)
{
    PyThreadState_Swap(pHelper);
    if (pHelper == s_pMainThreadState) {
        PyEval_SaveThread();
        return;
    }
    PyThreadState_Clear(pHelper);
    PyThreadState_DeleteCurrent();
}

// With the lock held, disposes of a helper that was not needed.
void _DropUnusedHelper(PyThreadState *pHelper)
{
    if (pHelper == nullptr || pHelper == s_pMainThreadState)
        return;
    PyThreadState_Clear(pHelper);
    PyThreadState_Delete(pHelper);
}

// Holds the interpreter lock with a given thread state for its lifetime.
class PythonLock {
public:
    explicit PythonLock(PyThreadState *pThreadState) : m_pPrevHeld(t_pHeld)
    {
        if (_ThisThreadHoldsLock()) {
            m_bNested = true;
            m_pPrev = PyThreadState_Swap(pThreadState);
        } else {
            PyEval_RestoreThread(pThreadState);
        }
        t_pHeld = pThreadState;
    }
    PythonLock(const PythonLock &) = delete;
    PythonLock &operator=(const PythonLock &) = delete;
    // A main-interpreter thread state to leave through once the engine's
    // thread state has been ended (Py_EndInterpreter); dropped otherwise.
    void SetHelper(PyThreadState *pHelper) { m_pHelper = pHelper; }
    void ThreadStateEnded() { m_bEnded = true; }
    ~PythonLock()
    {
        if (m_bNested) {
            PyThreadState_Swap(m_pPrev);
            _DropUnusedHelper(m_pHelper);
        } else if (m_bEnded) {
            _ReleaseThroughHelper(m_pHelper);
        } else {
            _DropUnusedHelper(m_pHelper);
            PyEval_SaveThread();
        }
        t_pHeld = m_pPrevHeld;
    }

private:
    PyThreadState *m_pPrevHeld;
    PyThreadState *m_pPrev = nullptr;
    PyThreadState *m_pHelper = nullptr;
    bool m_bNested = false;
    bool m_bEnded = false;
};

// Holds the lock without a thread state of any engine (through the current
// one when this thread holds the lock already, else through a helper).
class PythonBareLock {
public:
    PythonBareLock() : m_pPrevHeld(t_pHeld)
    {
        if (_ThisThreadHoldsLock()) {
            m_pPrev = t_pHeld;
            m_bHeld = true;
            return;
        }
        m_pHelper = _HelperThreadState();
        if (m_pHelper == nullptr)
            return;
        PyEval_RestoreThread(m_pHelper);
        t_pHeld = m_pHelper;
        m_pPrev = m_pHelper;
        m_bHeld = true;
    }
    PythonBareLock(const PythonBareLock &) = delete;
    PythonBareLock &operator=(const PythonBareLock &) = delete;
    bool Held() const { return m_bHeld; }
    // The thread state that was current when the lock was taken.
    PyThreadState *Previous() const { return m_pPrev; }
    ~PythonBareLock()
    {
        if (m_pHelper != nullptr)
            _ReleaseThroughHelper(m_pHelper);
        else if (m_bHeld)
            PyThreadState_Swap(m_pPrev);
        t_pHeld = m_pPrevHeld;
    }

private:
    PyThreadState *m_pPrevHeld;
    PyThreadState *m_pPrev = nullptr;
    PyThreadState *m_pHelper = nullptr;
    bool m_bHeld = false;
};

// The engine's thread state for this thread, made on first use; NULL when
// none can be made.
PyThreadState *_ThreadStateFor(PythonEngine *pPython)
{
    std::lock_guard<std::mutex> lock(pPython->threadStatesLock);
    std::thread::id self = std::this_thread::get_id();
    for (auto &entry : pPython->threadStates)
        if (entry.first == self)
            return entry.second;
    try {
        pPython->threadStates.reserve(pPython->threadStates.size() + 1);
    } catch (const std::bad_alloc &) {
        return nullptr;
    }
    PyThreadState *pThreadState = PyThreadState_New(pPython->pInterp);
    if (pThreadState != nullptr)
        pPython->threadStates.emplace_back(self, pThreadState);
    return pThreadState;
}

// ---- Stopping a script ------------------------------------------------------------

using Clock = std::chrono::steady_clock;

// How long a call runs before it is traced, and how many trace events pass
// between two questions whether to stop (each may reach the application's
// progress callback).
constexpr auto kStopArmDelay = std::chrono::milliseconds(50);
constexpr int kStopCheckEvents = 1000;
const char kStoppedText[] = "script stopped: the mapping was cancelled";

// How often the watchdog looks whether an armed call still has its trace.
constexpr auto kStopRecheckDelay = std::chrono::milliseconds(50);

// How many times this thread's scripts were broken off: a call that fails
// after the count moved failed because of the stop, not of its own.
thread_local unsigned t_cStops = 0;
thread_local int t_stopCountdown = kStopCheckEvents;

// A script call in progress, listed for the watchdog while it runs.
struct RunningCall {
    PythonEngine *pPython = nullptr;
    PyThreadState *pThreadState = nullptr;
    std::thread::id thread;
    Clock::time_point since;
    Clock::time_point due; // when the watchdog looks at it next
    bool bArmed = false;
    RunningCall *pPrev = nullptr;
    RunningCall *pNext = nullptr;
};

// What the stop trace carries: the stop's type and the trace function the
// thread state had before (a script's own), which it calls in turn.
struct StopTrace {
    PyObject *pStopType; // borrowed: the engine outlives its traces
    Py_tracefunc pfChained;
    PyObject *pChained;
    bool bAskFirst; // put back after something took it away: ask at once
};
const char kStopTraceName[] = "vantorix.stoptrace";

void _FreeStopTrace(PyObject *pCapsule)
{
    StopTrace *pTrace = static_cast<StopTrace *>(PyCapsule_GetPointer(pCapsule, kStopTraceName));
    if (pTrace == nullptr) {
        PyErr_Clear();
        return;
    }
    Py_XDECREF(pTrace->pChained);
    delete pTrace;
}

// Sets a thread state's trace function (lock held, any thread).  Unlike
// _PyEval_SetTrace it runs no audit hook, which would be the script's code
// on the watchdog's thread.  The trace object it replaces must be kept
// alive by the caller (freeing it could run script code here too).
void _SetTraceQuietly(PyThreadState *pThreadState, Py_tracefunc pfTrace, PyObject *pObj)
{
    PyObject *pOld = pThreadState->c_traceobj;
    Py_XINCREF(pObj);
    pThreadState->c_traceobj = pObj;
    // The watchdog glances at it without the interpreter lock.
    __atomic_store_n(&pThreadState->c_tracefunc, pfTrace, __ATOMIC_RELAXED);
    // Inside a trace or profile function tracing stays off until it returns.
    pThreadState->cframe->use_tracing =
        pThreadState->tracing == 0 &&
                (pThreadState->c_tracefunc != nullptr || pThreadState->c_profilefunc != nullptr)
            ? 255
            : 0;
    Py_XDECREF(pOld);
}

int _StopTrace(PyObject *pObj, PyFrameObject *pFrame, int what, PyObject *pArg);

// Puts the stop trace on a thread state in front of the trace function it
// has (lock held).  False when there is no memory for it.
bool _ArmStopTrace(PyThreadState *pThreadState, PyObject *pStopType, bool bAskFirst = false)
{
    if (pThreadState->c_tracefunc == _StopTrace)
        return true;
    StopTrace *pTrace =
        new (std::nothrow) StopTrace{pStopType, pThreadState->c_tracefunc, pThreadState->c_traceobj, bAskFirst};
    if (pTrace == nullptr)
        return false;
    Py_XINCREF(pTrace->pChained);
    PyObject *pCapsule = PyCapsule_New(pTrace, kStopTraceName, _FreeStopTrace);
    if (pCapsule == nullptr) {
        PyErr_Clear();
        Py_XDECREF(pTrace->pChained);
        delete pTrace;
        return false;
    }
    // The old trace object lives on in the new one.
    _SetTraceQuietly(pThreadState, _StopTrace, pCapsule);
    Py_DECREF(pCapsule);
    return true;
}

// The trace function of a long call (on the call's own thread, lock held).
// Once the answer is yes every further event raises again, so a script
// that catches the exception is stopped at its next line.
int _StopTrace(PyObject *pObj, PyFrameObject *pFrame, int what, PyObject *pArg)
{
    StopTrace *pTrace = static_cast<StopTrace *>(PyCapsule_GetPointer(pObj, kStopTraceName));
    if (pTrace == nullptr)
        return -1;
    if (pTrace->bAskFirst) {
        pTrace->bAskFirst = false;
        t_stopCountdown = 1;
    }
    if (--t_stopCountdown <= 0) {
        if (ScriptCancelRequested()) {
            t_stopCountdown = 1;
            ++t_cStops;
            PyErr_SetString(pTrace->pStopType, kStoppedText);
            return -1;
        }
        t_stopCountdown = kStopCheckEvents;
    }
    if (pTrace->pfChained == nullptr)
        return 0;
    // The script's own trace; one that fails is taken off (as Python does
    // with it) and leaves the stop in place.
    PyThreadState *pThreadState = PyThreadState_Get();
    PyObject *pStopType = pTrace->pStopType;
    Py_INCREF(pObj);
    int result = pTrace->pfChained(pTrace->pChained, pFrame, what, pArg);
    if (pThreadState->c_tracefunc != _StopTrace) {
        PyObject *pType = nullptr, *pValue = nullptr, *pTraceback = nullptr;
        PyErr_Fetch(&pType, &pValue, &pTraceback);
        _ArmStopTrace(pThreadState, pStopType);
        PyErr_Restore(pType, pValue, pTraceback);
    }
    Py_DECREF(pObj);
    return result;
}

// The watchdog: made on the first call, ended with Python.  Its lock is
// never held while the interpreter lock is being taken.
//
// Python 3.11 asks the thread holding the interpreter lock to give it up
// through the interpreter of the thread state that waits for it: a thread
// running a sub-interpreter's loop hears only a waiter of that same
// interpreter.  So the watchdog waits through a thread state of the
// interpreter whose call runs innermost on the call's thread (one per
// engine, kept with the engine's others), and an engine waits for the
// watchdog to be done with it before it ends.
struct Watchdog {
    std::mutex lock;
    std::condition_variable wake;
    std::condition_variable doneWithEngine;
    RunningCall *pHead = nullptr;
    std::thread thread;
    bool bQuit = false;
    // Waiting for a call without a time limit: the next call wakes it.
    // Otherwise it looks again in time by itself, so a burst of calls
    // costs no wake-up each.
    bool bIdle = true;
};
std::atomic<Watchdog *> s_pWatchdog{nullptr};
std::mutex s_watchdogStart;

// Whether no call listed before it runs on the same thread (calls are
// listed newest first).  Watchdog lock held.
bool _Innermost(const Watchdog *pWatchdog, const RunningCall *pCall)
{
    for (const RunningCall *p = pWatchdog->pHead; p != pCall; p = p->pNext)
        if (p->thread == pCall->thread)
            return false;
    return true;
}

void _WatchdogRun(Watchdog *pWatchdog)
{
    std::unique_lock<std::mutex> lock(pWatchdog->lock);
    while (!pWatchdog->bQuit) {
        if (pWatchdog->pHead == nullptr) {
            pWatchdog->bIdle = true;
            pWatchdog->wake.wait(lock, [pWatchdog] { return pWatchdog->bQuit || !pWatchdog->bIdle; });
            continue;
        }
        Clock::time_point now = Clock::now();
        Clock::time_point next = now + kStopArmDelay;
        RunningCall *pDue = nullptr;
        for (RunningCall *p = pWatchdog->pHead; p != nullptr && pDue == nullptr; p = p->pNext) {
            if (p->pPython->bEnding || !_Innermost(pWatchdog, p))
                continue;
            if (p->due > now) {
                next = std::min(next, p->due);
                continue;
            }
            // An armed call whose trace is still in place needs nothing (a
            // glance without the interpreter lock: the call cannot end while
            // it is listed, and a wrong guess costs one look too many or
            // puts the trace back one period later).
            if (p->bArmed && __atomic_load_n(&p->pThreadState->c_tracefunc, __ATOMIC_RELAXED) == _StopTrace) {
                p->due = now + kStopRecheckDelay;
                next = std::min(next, p->due);
                continue;
            }
            pDue = p;
        }
        if (pDue == nullptr) {
            pWatchdog->wake.wait_until(lock, next);
            continue;
        }
        PythonEngine *pPython = pDue->pPython;
        ++pPython->cWatchdogUses;
        lock.unlock();
        PyThreadState *pWaiter = _ThreadStateFor(pPython);
        if (pWaiter != nullptr)
            PyEval_RestoreThread(pWaiter);
        lock.lock();
        // With the interpreter lock no listed call runs bytecode, and none
        // can leave the list: the trace goes onto thread states that are
        // still in their calls, in front of a trace function of the
        // script's own.
        now = Clock::now();
        for (RunningCall *p = pWatchdog->pHead; p != nullptr; p = p->pNext) {
            if (p->due > now)
                continue;
            p->due = now + kStopRecheckDelay;
            if (pWaiter == nullptr) {
                p->bArmed = p->bArmed || p == pDue;
                continue;
            }
            // A trace taken away (by a way round sys.settrace) is put back
            // and asks at once.
            _ArmStopTrace(p->pThreadState, p->pPython->pStopType, p->bArmed);
            p->bArmed = true;
        }
        lock.unlock();
        if (pWaiter != nullptr)
            PyEval_SaveThread();
        lock.lock();
        if (--pPython->cWatchdogUses == 0)
            pWatchdog->doneWithEngine.notify_all();
    }
}

// Before an engine ends: the watchdog takes no more of its calls and is
// done with its thread state.  A thread holding the interpreter lock (an
// engine ended inside another's script) lets it go meanwhile.
void _WatchdogForget(PythonEngine *pPython)
{
    Watchdog *pWatchdog = s_pWatchdog.load(std::memory_order_acquire);
    if (pWatchdog == nullptr)
        return;
    std::unique_lock<std::mutex> lock(pWatchdog->lock);
    pPython->bEnding = true;
    if (pPython->cWatchdogUses == 0)
        return;
    PyThreadState *pSaved = _ThisThreadHoldsLock() ? PyEval_SaveThread() : nullptr;
    pWatchdog->doneWithEngine.wait(lock, [pPython] { return pPython->cWatchdogUses == 0; });
    lock.unlock();
    if (pSaved != nullptr)
        PyEval_RestoreThread(pSaved);
}

Watchdog *_TheWatchdog()
{
    if (Watchdog *pWatchdog = s_pWatchdog.load(std::memory_order_acquire))
        return pWatchdog;
    std::lock_guard<std::mutex> start(s_watchdogStart);
    if (Watchdog *pWatchdog = s_pWatchdog.load())
        return pWatchdog;
    Watchdog *pWatchdog = new (std::nothrow) Watchdog;
    if (pWatchdog == nullptr)
        return nullptr;
    try {
        pWatchdog->thread = std::thread(_WatchdogRun, pWatchdog);
    } catch (const std::system_error &) {
        delete pWatchdog;
        return nullptr;
    }
    s_pWatchdog.store(pWatchdog, std::memory_order_release);
    return pWatchdog;
}

void _EndWatchdog()
{
    std::lock_guard<std::mutex> start(s_watchdogStart);
    Watchdog *pWatchdog = s_pWatchdog.exchange(nullptr);
    if (pWatchdog == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(pWatchdog->lock);
        pWatchdog->bQuit = true;
    }
    pWatchdog->wake.notify_all();
    pWatchdog->thread.join();
    delete pWatchdog;
}

// Lists a script call for the watchdog for its lifetime (made and ended
// with the engine's thread state current and the interpreter lock held).
// Without a watchdog the call runs unwatched.
class WatchedCall {
public:
    WatchedCall(PythonEngine *pPython, PyThreadState *pThreadState) : m_stopsBefore(t_cStops)
    {
        m_call.pPython = pPython;
        m_call.pThreadState = pThreadState;
        m_call.thread = std::this_thread::get_id();
        m_call.since = Clock::now();
        m_call.due = m_call.since + kStopArmDelay;
        m_pWatchdog = pPython->pStopType != nullptr ? _TheWatchdog() : nullptr;
        if (m_pWatchdog == nullptr)
            return;
        bool bWake = false;
        {
            std::lock_guard<std::mutex> lock(m_pWatchdog->lock);
            m_call.pNext = m_pWatchdog->pHead;
            if (m_call.pNext != nullptr)
                m_call.pNext->pPrev = &m_call;
            m_pWatchdog->pHead = &m_call;
            bWake = m_pWatchdog->bIdle;
            m_pWatchdog->bIdle = false;
        }
        if (bWake)
            m_pWatchdog->wake.notify_one();
    }
    WatchedCall(const WatchedCall &) = delete;
    WatchedCall &operator=(const WatchedCall &) = delete;
    ~WatchedCall()
    {
        if (m_pWatchdog == nullptr)
            return;
        bool bShared = false;
        {
            std::lock_guard<std::mutex> lock(m_pWatchdog->lock);
            if (m_call.pPrev != nullptr)
                m_call.pPrev->pNext = m_call.pNext;
            else
                m_pWatchdog->pHead = m_call.pNext;
            if (m_call.pNext != nullptr)
                m_call.pNext->pPrev = m_call.pPrev;
            for (RunningCall *p = m_pWatchdog->pHead; p != nullptr && !bShared; p = p->pNext)
                bShared = p->pThreadState == m_call.pThreadState;
        }
        // The trace goes with the last call of its thread state (an outer
        // call of the same engine on this thread keeps it).
        // A script's own trace that the stop trace chained to is its
        // trace again.
        if (!bShared && m_call.pThreadState->c_tracefunc == _StopTrace) {
            PyObject *pType = nullptr, *pValue = nullptr, *pTraceback = nullptr;
            PyErr_Fetch(&pType, &pValue, &pTraceback);
            StopTrace *pTrace =
                static_cast<StopTrace *>(PyCapsule_GetPointer(m_call.pThreadState->c_traceobj, kStopTraceName));
            PyObject *pKeep = m_call.pThreadState->c_traceobj;
            Py_INCREF(pKeep);
            if (pTrace != nullptr)
                _SetTraceQuietly(m_call.pThreadState, pTrace->pfChained, pTrace->pChained);
            else
                _SetTraceQuietly(m_call.pThreadState, nullptr, nullptr);
            Py_DECREF(pKeep);
            PyErr_Clear();
            PyErr_Restore(pType, pValue, pTraceback);
        }

    }
    // Whether the call was broken off for a stop while it ran.
    bool Stopped() const { return t_cStops != m_stopsBefore; }

private:
    RunningCall m_call;
    Watchdog *m_pWatchdog = nullptr;
    unsigned m_stopsBefore;
};

// Runs script code listed for the watchdog; *pbStopped tells whether it
// failed because it was stopped.
template <typename Run>
PyObject *_RunWatched(PythonEngine *pPython, PyThreadState *pThreadState, bool *pbStopped, Run run)
{
    WatchedCall call(pPython, pThreadState);
    PyObject *pResult = run();
    *pbStopped = pResult == nullptr && call.Stopped();
    return pResult;
}

// A failed call that was stopped: the stop is no failure of the script, so
// nothing is shown; whoever asked for the stop is told.
RC _Stopped(RC rc)
{
    PyErr_Clear();
    ScriptCancelNoteStopped();
    TRACE_INFO("Python script stopped: '%s'", kStoppedText);
    return TRACE_RC(rc);
}

// ---- Output ---------------------------------------------------------------------

struct WriterState {
    HSCRIPTENGINE hEngine;
    int stream;
};

PyObject *_PythonWrite(PyObject *pSelf, PyObject *pArgs)
{
    PyObject *pText = nullptr;
    if (!PyArg_ParseTuple(pArgs, "O:write", &pText))
        return nullptr;
    WriterState *pState = static_cast<WriterState *>(PyModule_GetState(pSelf));
    if (pState == nullptr || pState->hEngine == nullptr || !PyUnicode_Check(pText))
        Py_RETURN_NONE;
    Py_ssize_t cb = 0;
    PyObject *pBytes = nullptr;
    const char *p = PyUnicode_AsUTF8AndSize(pText, &cb);
    if (p == nullptr) {
        // Lone surrogates: shown escaped rather than lost.
        PyErr_Clear();
        pBytes = PyUnicode_AsEncodedString(pText, "utf-8", "backslashreplace");
        if (pBytes == nullptr) {
            PyErr_Clear();
            Py_RETURN_NONE;
        }
        p = PyBytes_AS_STRING(pBytes);
        cb = PyBytes_GET_SIZE(pBytes);
    }
    if (cb > 0 && EngineAppendOutput(pState->hEngine, pState->stream, p, static_cast<size_t>(cb)) == RC_SUCCESS &&
        p[cb - 1] == '\n')
        EngineEmitOutput(pState->hEngine, pState->stream);
    Py_XDECREF(pBytes);
    Py_RETURN_NONE;
}

PyObject *_PythonFlush(PyObject *, PyObject *)
{
    Py_RETURN_NONE;
}

PyMethodDef s_aStdoutMethods[] = {
    {"write", _PythonWrite, METH_VARARGS, "Write to stdout."},
    {"flush", _PythonFlush, METH_NOARGS, "Output is emitted line by line: nothing to flush."},
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef s_aStderrMethods[] = {
    {"write", _PythonWrite, METH_VARARGS, "Write to stderr."},
    {"flush", _PythonFlush, METH_NOARGS, "Output is emitted line by line: nothing to flush."},
    {nullptr, nullptr, 0, nullptr},
};
PyModuleDef s_stdoutDef = {PyModuleDef_HEAD_INIT, "StdoutModule", nullptr, sizeof(WriterState), s_aStdoutMethods,
                           nullptr, nullptr, nullptr, nullptr};
PyModuleDef s_stderrDef = {PyModuleDef_HEAD_INIT, "StderrModule", nullptr, sizeof(WriterState), s_aStderrMethods,
                           nullptr, nullptr, nullptr, nullptr};

PyObject *_PythonExceptHook(PyObject *, PyObject *pArgs)
{
    PyObject *pType = nullptr, *pValue = nullptr, *pTraceback = nullptr;
    if (!PyArg_UnpackTuple(pArgs, "he_excepthook", 3, 3, &pType, &pValue, &pTraceback))
        return nullptr;
    Py_INCREF(pType);
    Py_INCREF(pValue);
    Py_INCREF(pTraceback);
    PyErr_NormalizeException(&pType, &pValue, &pTraceback);
    PyErr_Display(pType, pValue, pTraceback == Py_None ? nullptr : pTraceback);
    Py_XDECREF(pType);
    Py_XDECREF(pValue);
    Py_XDECREF(pTraceback);
    Py_RETURN_NONE;
}

PyMethodDef s_exceptHookDef = {"he_excepthook", _PythonExceptHook, METH_VARARGS, "Custom exception handler"};

PyObject *_RefuseThread(PyObject *, PyObject *)
{
    PyErr_SetString(PyExc_RuntimeError, "threads are not available to scripts");
    return nullptr;
}

PyMethodDef s_refuseThreadDef = {"start_new_thread", _RefuseThread, METH_VARARGS,
                                 "Threads are not available to scripts."};

// Shows the pending exception through sys.excepthook (the log) and clears
// it.  Never ends the process: SystemExit is shown like any other error.
void _ShowError()
{
    PyObject *pType = nullptr, *pValue = nullptr, *pTraceback = nullptr;
    PyErr_Fetch(&pType, &pValue, &pTraceback);
    if (pType == nullptr)
        return;
    PyErr_NormalizeException(&pType, &pValue, &pTraceback);
    if (pValue != nullptr && pTraceback != nullptr)
        PyException_SetTraceback(pValue, pTraceback);
    bool bShown = false;
    PyObject *pHook = PySys_GetObject("excepthook");
    if (pHook != nullptr) {
        PyObject *pResult = PyObject_CallFunctionObjArgs(pHook, pType, pValue != nullptr ? pValue : Py_None,
                                                         pTraceback != nullptr ? pTraceback : Py_None, nullptr);
        if (pResult != nullptr) {
            Py_DECREF(pResult);
            bShown = true;
        } else {
            PyErr_Clear();
        }
    }
    if (!bShown)
        PyErr_Display(pType, pValue, pTraceback);
    Py_XDECREF(pType);
    Py_XDECREF(pValue);
    Py_XDECREF(pTraceback);
    PyErr_Clear();
}

// In the new sub-interpreter (its thread state current): the writers, the
// exception hook, and no threads.  RC_ADD_PYTHON_MODULE when any of it
// cannot be made.
// ---- A script's own tracing ------------------------------------------------------

PythonEngine *_EngineOf(PyObject *pSelf)
{
    return static_cast<PythonEngine *>(PyCapsule_GetPointer(pSelf, "vantorix.engine"));
}

// sys.settrace: while a call is traced for the stop, the script's function
// goes behind the stop trace.
PyObject *_SysSetTrace(PyObject *pSelf, PyObject *pFunc)
{
    PythonEngine *pPython = _EngineOf(pSelf);
    if (pPython == nullptr || pPython->pSetTrace == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "tracing is not available while the engine ends");
        return nullptr;
    }
    PyThreadState *pThreadState = PyThreadState_Get();
    if (pThreadState->c_tracefunc != _StopTrace)
        return PyObject_CallOneArg(pPython->pSetTrace, pFunc);
    PyObject *pResult = PyObject_CallOneArg(pPython->pSetTrace, pFunc);
    if (!_ArmStopTrace(pThreadState, pPython->pStopType)) {
        Py_XDECREF(pResult);
        return PyErr_NoMemory();
    }
    return pResult;
}

// sys.gettrace: the script's own trace function, also behind the stop trace.
PyObject *_SysGetTrace(PyObject *, PyObject *)
{
    PyThreadState *pThreadState = PyThreadState_Get();
    PyObject *pTrace = pThreadState->c_traceobj;
    if (pThreadState->c_tracefunc == _StopTrace) {
        StopTrace *pStop = static_cast<StopTrace *>(PyCapsule_GetPointer(pTrace, kStopTraceName));
        if (pStop == nullptr)
            return nullptr;
        pTrace = pStop->pChained;
    }
    return Py_NewRef(pTrace != nullptr ? pTrace : Py_None);
}

// sys.unraisablehook: the stop met in cleanup that cannot raise (a
// generator closed as the stop unwinds the script) is no failure of the
// script and is not shown; anything else is, as Python shows it.
PyObject *_UnraisableHook(PyObject *pSelf, PyObject *pArg)
{
    PythonEngine *pPython = _EngineOf(pSelf);
    if (pPython == nullptr)
        return nullptr;
    PyObject *pType = PyObject_GetAttrString(pArg, "exc_type");
    if (pType == nullptr)
        return nullptr;
    bool bStop = pPython->pStopType != nullptr && PyErr_GivenExceptionMatches(pType, pPython->pStopType);
    Py_DECREF(pType);
    if (bStop)
        Py_RETURN_NONE;
    PyObject *pDefault = PySys_GetObject("__unraisablehook__");
    if (pDefault == nullptr) {
        PyErr_SetString(PyExc_RuntimeError, "lost sys.__unraisablehook__");
        return nullptr;
    }
    return PyObject_CallOneArg(pDefault, pArg);
}

PyMethodDef s_unraisableHookDef = {"unraisablehook", _UnraisableHook, METH_O,
                                   "Handle an unraisable exception; the stop of a script is not shown."};
PyMethodDef s_setTraceDef = {"settrace", _SysSetTrace, METH_O, "Set the global debug tracing function."};
PyMethodDef s_getTraceDef = {"gettrace", _SysGetTrace, METH_NOARGS, "Return the global debug tracing function."};

// Puts the engine's settrace, gettrace and unraisablehook into the
// sub-interpreter's sys (the interpreter's own settrace is kept where no
// script reaches it).
RC _GuardTracing(PythonEngine *pPython)
{
    PyObject *pSys = PyImport_ImportModule("sys");
    PyObject *pSelf = PyCapsule_New(pPython, "vantorix.engine", nullptr);
    PyObject *pSet = pSelf != nullptr ? PyCFunction_New(&s_setTraceDef, pSelf) : nullptr;
    PyObject *pGet = pSelf != nullptr ? PyCFunction_New(&s_getTraceDef, pSelf) : nullptr;
    PyObject *pUnraisable = pSelf != nullptr ? PyCFunction_New(&s_unraisableHookDef, pSelf) : nullptr;
    bool bOk = pSys != nullptr && pSet != nullptr && pGet != nullptr && pUnraisable != nullptr &&
               (pPython->pSetTrace = PyObject_GetAttrString(pSys, "settrace")) != nullptr &&
               PyObject_SetAttrString(pSys, "settrace", pSet) == 0 && PyObject_SetAttrString(pSys, "gettrace", pGet) == 0 &&
               PyObject_SetAttrString(pSys, "unraisablehook", pUnraisable) == 0;
    Py_XDECREF(pSys);
    Py_XDECREF(pSelf);
    Py_XDECREF(pSet);
    Py_XDECREF(pGet);
    Py_XDECREF(pUnraisable);
    if (!bOk) {
        TRACE_FATAL("Error guarding Python tracing");
        return TRACE_RC(RC_ADD_PYTHON_MODULE);
    }
    return RC_SUCCESS;
}

RC _SetUpInterpreter(HSCRIPTENGINE hEngine)
{
    struct {
        PyModuleDef *pDef;
        const char *pszName;
        int stream;
    } aStreams[] = {{&s_stdoutDef, "stdout", SCRIPT_STDOUT}, {&s_stderrDef, "stderr", SCRIPT_STDERR}};
    for (auto &stream : aStreams) {
        PyObject *pModule = PyModule_Create(stream.pDef);
        if (pModule == nullptr) {
            TRACE_FATAL("Error creating Python module '%s'", stream.pDef->m_name);
            return TRACE_RC(RC_ADD_PYTHON_MODULE);
        }
        WriterState *pState = static_cast<WriterState *>(PyModule_GetState(pModule));
        pState->hEngine = hEngine;
        pState->stream = stream.stream;
        bool bOk = PyModule_AddStringConstant(pModule, "encoding", "utf-8") == 0 &&
                   PySys_SetObject(stream.pszName, pModule) == 0;
        Py_DECREF(pModule);
        if (!bOk) {
            TRACE_FATAL("Error installing Python module '%s'", stream.pDef->m_name);
            return TRACE_RC(RC_ADD_PYTHON_MODULE);
        }
    }
    PyObject *pHook = PyCFunction_New(&s_exceptHookDef, nullptr);
    bool bOk = pHook != nullptr && PySys_SetObject("excepthook", pHook) == 0;
    Py_XDECREF(pHook);
    if (!bOk) {
        TRACE_FATAL("Error installing the Python exception hook");
        return TRACE_RC(RC_ADD_PYTHON_MODULE);
    }
    // A thread of a script would outlive its run and keep the
    // sub-interpreter from ending: starting one is a script error.
    PyObject *pThread = PyImport_ImportModule("_thread");
    PyObject *pRefuse = PyCFunction_New(&s_refuseThreadDef, nullptr);
    bOk = pThread != nullptr && pRefuse != nullptr && PyObject_SetAttrString(pThread, "start_new_thread", pRefuse) == 0 &&
          PyObject_SetAttrString(pThread, "start_new", pRefuse) == 0;
    if (bOk) {
        PyObject *pName = PyUnicode_FromString("threading");
        PyObject *pThreading = pName != nullptr ? PyImport_GetModule(pName) : nullptr;
        Py_XDECREF(pName);
        if (pThreading != nullptr) {
            bOk = PyObject_SetAttrString(pThreading, "_start_new_thread", pRefuse) == 0;
            Py_DECREF(pThreading);
        }
    }
    Py_XDECREF(pThread);
    Py_XDECREF(pRefuse);
    if (!bOk) {
        TRACE_FATAL("Error refusing threads to Python scripts");
        return TRACE_RC(RC_ADD_PYTHON_MODULE);
    }
    return RC_SUCCESS;
}

// Ends the sub-interpreter whose thread state for this thread is current
// (lock held).  Other thread states of the engine go first; a thread state
// the engine does not know (it would make ending the interpreter abort the
// process) keeps the interpreter alive instead.  True when it ended.
bool _EndInterpreter(PythonEngine *pPython, PyThreadState *pCurrent)
{
    std::unique_lock<std::mutex> lock(pPython->threadStatesLock);
    for (PyThreadState *p = PyInterpreterState_ThreadHead(pPython->pInterp); p != nullptr; p = PyThreadState_Next(p)) {
        bool bKnown = false;
        for (auto &entry : pPython->threadStates)
            bKnown = bKnown || entry.second == p;
        if (!bKnown) {
            TRACE_FATAL("Python sub-interpreter kept: a thread of its own is still alive");
            return false;
        }
    }
    for (auto &entry : pPython->threadStates)
        if (entry.second != pCurrent) {
            PyThreadState_Clear(entry.second);
            PyThreadState_Delete(entry.second);
        }
    pPython->threadStates.clear();
    // Finalisers run while the interpreter ends: no lock of ours held.
    lock.unlock();
    Py_EndInterpreter(pCurrent);
    return true;
}

// The code of the source, compiled once and kept; NULL with the exception
// set when it does not compile.  Lock held.
PyObject *_CodeFor(PythonEngine *pPython, const std::string &source)
{
    if (pPython->pCode != nullptr && pPython->codeSource == source)
        return pPython->pCode;
    Py_CLEAR(pPython->pCode);
    pPython->codeSource.clear();
    PyObject *pCode = Py_CompileStringExFlags(source.c_str(), "script", Py_file_input, nullptr, -1);
    if (pCode == nullptr)
        return nullptr;
    try {
        pPython->codeSource = source;
    } catch (const std::bad_alloc &) {
        Py_DECREF(pCode);
        PyErr_NoMemory();
        return nullptr;
    }
    pPython->pCode = pCode;
    return pCode;
}

RC _NoThreadState()
{
    TRACE_FATAL("No Python thread state for this thread");
    return TRACE_RC(RC_OUT_OF_MEMORY);
}

PythonEngine *_Python(HSCRIPTENGINE hEngine)
{
    return static_cast<PythonEngine *>(hEngine->pState);
}

// ---- Process-wide ---------------------------------------------------------------------

RC PythonModuleInit()
{
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    config.install_signal_handlers = 0;
    config.site_import = 0;
    PyStatus status = PyConfig_SetString(&config, &config.program_name, L"VantorixIt");
    if (!PyStatus_Exception(status))
        status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(status)) {
        TRACE_FATAL("Python set-up failed: '%s'", status.err_msg != nullptr ? status.err_msg : "");
        return TRACE_RC(RC_UNKNOWN_ERROR);
    }
    s_pMainInterp = PyInterpreterState_Main();
    s_mainThread = std::this_thread::get_id();
    s_pMainThreadState = PyEval_SaveThread();
    s_bUp.store(true);
    return RC_SUCCESS;
}

RC PythonModuleTerminate()
{
    if (std::this_thread::get_id() != s_mainThread)
        TRACE_FATAL("Python is ended on another thread than the one that set it up");
    s_bUp.store(false);
    _EndWatchdog();
    PyEval_RestoreThread(s_pMainThreadState);
    Py_FinalizeEx();
    s_pMainThreadState = nullptr;
    s_pMainInterp = nullptr;
    return RC_SUCCESS;
}

bool PythonModuleIsUp()
{
    return s_bUp.load();
}

// ---- Engines ---------------------------------------------------------------------------

RC PythonEngineCreate(HSCRIPTENGINE hEngine)
{
    PythonEngine *pPython = vx::New<PythonEngine>();
    if (pPython == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    try {
        pPython->threadStates.reserve(4);
    } catch (const std::bad_alloc &) {
        vx::Delete(pPython);
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    PythonBareLock lock;
    if (!lock.Held()) {
        vx::Delete(pPython);
        return _NoThreadState();
    }
    PyThreadState *pThreadState = Py_NewInterpreter();
    if (pThreadState == nullptr) {
        PyThreadState_Swap(lock.Previous());
        vx::Delete(pPython);
        TRACE_FATAL("Error creating a Python sub-interpreter");
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    pPython->pInterp = PyThreadState_GetInterpreter(pThreadState);
    pPython->threadStates.emplace_back(std::this_thread::get_id(), pThreadState);
    pPython->pMain = PyImport_AddModule("__main__");
    RC rc = pPython->pMain != nullptr ? RC_SUCCESS : TRACE_RC(RC_ADD_PYTHON_MODULE);
    if (rc == RC_SUCCESS &&
        (pPython->pStopType = PyErr_NewException("vantorix.ScriptStopped", PyExc_BaseException, nullptr)) == nullptr)
        rc = TRACE_RC(RC_ADD_PYTHON_MODULE);
    if (rc == RC_SUCCESS)
        rc = _SetUpInterpreter(hEngine);
    if (rc == RC_SUCCESS)
        rc = _GuardTracing(pPython);
    if (rc == RC_SUCCESS && (rc = InitPythonClasses(pPython->pMain)) != RC_SUCCESS)
        TRACE_RC(rc);
    if (PyErr_Occurred())
        _ShowError();
    if (rc != RC_SUCCESS) {
        // A half-made engine holds no lock and leaves no interpreter behind.
        Py_CLEAR(pPython->pStopType);
        Py_CLEAR(pPython->pSetTrace);
        _EndInterpreter(pPython, pThreadState);
        PyThreadState_Swap(lock.Previous());
        vx::Delete(pPython);
        return rc;
    }
    PyThreadState_Swap(lock.Previous());
    hEngine->pState = pPython;
    return RC_SUCCESS;
}

RC PythonEngineDestroy(HSCRIPTENGINE hEngine)
{
    PythonEngine *pPython = _Python(hEngine);
    if (pPython == nullptr)
        return RC_SUCCESS;
    _WatchdogForget(pPython);
    PyThreadState *pThreadState = _ThreadStateFor(pPython);
    PyThreadState *pHelper = _ThisThreadHoldsLock() ? nullptr : _HelperThreadState();
    if (pThreadState == nullptr || (!_ThisThreadHoldsLock() && pHelper == nullptr)) {
        // Without a way in, the interpreter stays as it is (and leaks).
        hEngine->pState = nullptr;
        return _NoThreadState();
    }
    bool bKept = false;
    {
        PythonLock lock(pThreadState);
        lock.SetHelper(pHelper);
        Py_CLEAR(pPython->pCode);
        // Ending an interpreter under its own running script would abort the
        // process: such an engine's interpreter is kept (and leaks) instead,
        // and so is the engine, which that script's call still lists.
        PyFrameObject *pFrame = PyThreadState_GetFrame(pThreadState);
        if (pFrame != nullptr) {
            Py_DECREF(pFrame);
            TRACE_FATAL("Python engine ended while its own script runs on this thread");
            bKept = true;
        } else {
            Py_CLEAR(pPython->pSetTrace);
            Py_CLEAR(pPython->pStopType);
            if (_EndInterpreter(pPython, pThreadState))
                lock.ThreadStateEnded();
        }
    }
    hEngine->pState = nullptr;
    if (!bKept)
        vx::Delete(pPython);
    return RC_SUCCESS;
}

RC PythonEngineLoad(HSCRIPTENGINE hEngine, const char *pszSource)
{
    PythonEngine *pPython = _Python(hEngine);
    PyThreadState *pThreadState = _ThreadStateFor(pPython);
    if (pThreadState == nullptr)
        return _NoThreadState();
    try {
        std::string source(pszSource);
        {
            PythonLock lock(pThreadState);
            // Compiling is the syntax check; the code is kept for the run.
            if (_CodeFor(pPython, source) == nullptr) {
                PyErr_Clear();
                EngineLogError(hEngine, "Error parsing Python script");
            }
        }
        pPython->keptSource = std::move(source);
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC PythonEngineSetSource(HSCRIPTENGINE hEngine, const char *pszSource)
{
    try {
        _Python(hEngine)->keptSource = pszSource;
    } catch (const std::bad_alloc &) {
        return TRACE_RC(RC_OUT_OF_MEMORY);
    }
    return RC_SUCCESS;
}

RC PythonEngineEvaluate(HSCRIPTENGINE hEngine)
{
    PythonEngine *pPython = _Python(hEngine);
    PyThreadState *pThreadState = _ThreadStateFor(pPython);
    if (pThreadState == nullptr)
        return _NoThreadState();
    PythonLock lock(pThreadState);
    PyObject *pCode = _CodeFor(pPython, pPython->keptSource);
    PyObject *pGlobals = PyModule_GetDict(pPython->pMain);
    bool bStopped = false;
    PyObject *pResult = pCode != nullptr ? _RunWatched(pPython, pThreadState, &bStopped, [&] {
        return PyEval_EvalCode(pCode, pGlobals, pGlobals);
    }) : nullptr;
    if (bStopped)
        return _Stopped(RC_EXECUTE_PYTHON);
    if (pResult == nullptr) {
        _ShowError();
        EngineLogError(hEngine, "Error executing Python script: '%s'", "PyRun_SimpleStringFlags");
        return TRACE_RC(RC_EXECUTE_PYTHON);
    }
    Py_DECREF(pResult);
    return RC_SUCCESS;
}

RC PythonEngineSetInt64(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, INT64 value)
{
    PythonEngine *pPython = _Python(hEngine);
    PyThreadState *pThreadState = _ThreadStateFor(pPython);
    if (pThreadState == nullptr)
        return _NoThreadState();
    PythonLock lock(pThreadState);
    PyObject *pTargetObject = pTarget != nullptr ? static_cast<PyObject *>(pTarget) : pPython->pMain;
    PyObject *pValue = PyLong_FromLongLong(value);
    bool bOk = pValue != nullptr && PyObject_SetAttrString(pTargetObject, pszName, pValue) == 0;
    Py_XDECREF(pValue);
    if (!bOk) {
        PyErr_Clear();
        TRACE_FATAL("Error setting global long long value in Python interpreter");
        return TRACE_RC(RC_SET_PYTHON_VARIABLE);
    }
    return RC_SUCCESS;
}

RC PythonEngineSetObject(HSCRIPTENGINE hEngine, HSTRING hName, const void *pClassEntry, void *pObject)
{
    PythonEngine *pPython = _Python(hEngine);
    PyThreadState *pThreadState = _ThreadStateFor(pPython);
    if (pThreadState == nullptr)
        return _NoThreadState();
    PythonLock lock(pThreadState);
    RC rc = SetPythonObject(pPython->pMain, static_cast<const PythonSwigClass *>(pClassEntry), hName, pObject);
    PyErr_Clear();
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC PythonEngineCall(HSCRIPTENGINE hEngine, void *pTarget, const char *pszName, const GROWARRAY *pArgs)
{
    int cArgs = pArgs != nullptr ? pArgs->cUsedEntries : 0;
    if (cArgs > 8) {
        TRACE_FATAL("Too many arguments for Python method call: '%d'", cArgs);
        return TRACE_RC(RC_OUT_OF_RANGE);
    }
    PythonEngine *pPython = _Python(hEngine);
    PyThreadState *pThreadState = _ThreadStateFor(pPython);
    if (pThreadState == nullptr)
        return _NoThreadState();
    PythonLock lock(pThreadState);
    PyObject *pArgTuple = PyTuple_New(cArgs);
    if (pArgTuple == nullptr) {
        PyErr_Clear();
        TRACE_FATAL("Error creating Python object for method call");
        return TRACE_RC(RC_CREATE_PYTHON_OBJECT);
    }
    for (int i = 0; i < cArgs; i++) {
        const SCRIPT_CALL_ARG &arg = *static_cast<const SCRIPT_CALL_ARG *>(GrowArrayEntry(pArgs, i));
        PyObject *pArg = nullptr;
        switch (arg.type) {
        case SCRIPT_ARG_OBJECT:
            if (arg.value.hClass == nullptr) {
                Py_DECREF(pArgTuple);
                TRACE_FATAL("No script class specified for parameter '%d'", i);
                return TRACE_RC(RC_CLASS_NOT_SET);
            }
            if (CreatePythonObject(&pArg, static_cast<const PythonSwigClass *>(arg.value.hClass->pEntry),
                                   arg.pObject) != RC_SUCCESS)
                pArg = nullptr;
            break;
        case SCRIPT_ARG_DOUBLE:
            pArg = PyFloat_FromDouble(arg.value.d);
            break;
        case SCRIPT_ARG_INT64:
            pArg = PyLong_FromLongLong(arg.value.i);
            break;
        case SCRIPT_ARG_UINT64:
            pArg = PyLong_FromUnsignedLongLong(arg.value.u);
            break;
        case SCRIPT_ARG_STRING: {
            const char *psz = nullptr;
            if (arg.value.hString == nullptr) {
                pArg = Py_None;
                Py_INCREF(pArg);
            } else if (StringQueryUTF8String(arg.value.hString, &psz) == RC_SUCCESS)
                pArg = PyUnicode_DecodeUTF8(psz, static_cast<Py_ssize_t>(std::strlen(psz)), "surrogateescape");
            break;
        }
        case SCRIPT_ARG_BOOL:
            pArg = PyBool_FromLong(arg.value.b != 0);
            break;
        default:
            break;
        }
        if (pArg == nullptr) {
            PyErr_Clear();
            Py_DECREF(pArgTuple);
            TRACE_FATAL("Error creating Python object for method call");
            return TRACE_RC(RC_CREATE_PYTHON_OBJECT);
        }
        PyTuple_SET_ITEM(pArgTuple, i, pArg);
    }
    PyObject *pTargetObject = pTarget != nullptr ? static_cast<PyObject *>(pTarget) : pPython->pMain;
    PyObject *pCallee = PyObject_GetAttrString(pTargetObject, pszName);
    bool bStopped = false;
    PyObject *pResult = pCallee != nullptr ? _RunWatched(pPython, pThreadState, &bStopped, [&] {
        return PyObject_Call(pCallee, pArgTuple, nullptr);
    }) : nullptr;
    Py_XDECREF(pCallee);
    Py_DECREF(pArgTuple);
    if (bStopped)
        return _Stopped(RC_CALL_PYTHON_METHOD);
    if (pResult == nullptr) {
        TRACE_FATAL("Error calling python method '%s'", pszName);
        _ShowError();
        return TRACE_RC(RC_CALL_PYTHON_METHOD);
    }
    Py_DECREF(pResult);
    return RC_SUCCESS;
}

RC PythonEngineMethodExists(HSCRIPTENGINE hEngine, const char *pszName, BOOL *pbExists)
{
    PythonEngine *pPython = _Python(hEngine);
    PyThreadState *pThreadState = _ThreadStateFor(pPython);
    if (pThreadState == nullptr)
        return _NoThreadState();
    PythonLock lock(pThreadState);
    PyObject *pDict = PyModule_GetDict(pPython->pMain);
    if (pDict == nullptr) {
        PyErr_Clear();
        TRACE_FATAL("Error getting module dictionary for main module");
        return TRACE_RC(RC_GET_PYTHON_DICTIONARY);
    }
    PyObject *pKey = PyUnicode_FromString(pszName);
    int found = pKey != nullptr ? PyDict_Contains(pDict, pKey) : -1;
    Py_XDECREF(pKey);
    if (found < 0) {
        PyErr_Clear();
        return TRACE_RC(RC_SET_PYTHON_VARIABLE);
    }
    *pbExists = found != 0 ? TRUE : FALSE;
    return RC_SUCCESS;
}

} // namespace

const LanguageOps g_pythonOps = {
    .language = SCRIPT_LANGUAGE_PYTHON,
    .pszDisplayName = "Python",
    .pszTag = LOG_MODULE_PYTHON,
    .pfnModuleInit = PythonModuleInit,
    .pfnModuleTerminate = PythonModuleTerminate,
    .pfnModuleIsUp = PythonModuleIsUp,
    .pfnCreate = PythonEngineCreate,
    .pfnDestroy = PythonEngineDestroy,
    .pfnLoad = PythonEngineLoad,
    .pfnProcessLine = PythonEngineSetSource,
    .pfnEvaluate = PythonEngineEvaluate,
    .pfnSetInt64 = PythonEngineSetInt64,
    .pfnSetObject = PythonEngineSetObject,
    .pfnCall = PythonEngineCall,
    .pfnMethodExists = PythonEngineMethodExists,
    .pfnReturnedValues = nullptr,
    .pfnFindClass = FindBindingClass<PythonSwigClass, QueryPythonSwigClassByName>,
    .rcSetVar = RC_SUCCESS,
};
