// StateMachine, State, Transition and Condition.
#include "statemachine.h"

#include <atomic>
#include <new>

#include "log.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"
#include "ownership_int.h"

// Makes one step per StateMachineRun: from hStart along the first transition that fires to its
// target, noted in hReached. The start is not moved on, so a caller that wants to go further
// registers the reached state as the next start. The log source and the start and stop states are
// counted references.
struct _StateMachine {
    std::atomic<int32_t> cRef{1};
    HLOGSRC hLogSrc = nullptr;
    HSTATE hStart = nullptr;
    HSTATE hStop = nullptr;
    // A plain pointer without a reference: it holds only while something else, such as the
    // transition that led there, keeps the state alive.
    HSTATE hReached = nullptr;
};

// A state owns one reference on each transition in its list, and the order of the list is the
// order in which StateMachineRun tries them. The name may be null.
struct _State {
    std::atomic<int32_t> cRef{1};
    HSTRING hName = nullptr;
    void *pData = nullptr;
    FNSTATEDATADESTROY pfDestroy = nullptr;
    GROWARRAY transitions;
};

// The entries of conditions and conditionData belong together by index. The condition function
// gets the address of conditionData, so it sees the data pointers and not the conditions.
struct _Transition {
    std::atomic<int32_t> cRef{1};
    HSTRING hName = nullptr;
    FNTRANSITIONCONDITION pfCondition = nullptr;
    FNTRANSITIONACTION pfAction = nullptr;
    HSTATE hTarget = nullptr;
    GROWARRAY conditions;
    GROWARRAY conditionData;
};

struct _Condition {
    std::atomic<int32_t> cRef{1};
    HSTRING hName = nullptr;
    void *pData = nullptr;
    FNSTATEDATADESTROY pfDestroy = nullptr;
};

namespace {

// Stores the bare pointer and takes no reference. The count goes up only once there is room and
// the slot is filled, so a failure leaves the list as it was.
RC _Append(GROWARRAY *pArray, void *pEntry)
{
    if (GrowArrayEnsure(pArray, pArray->cUsedEntries + 1) != RC_SUCCESS)
        return RC_OUT_OF_MEMORY;
    *static_cast<void **>(GrowArrayEntry(pArray, pArray->cUsedEntries)) = pEntry;
    ++pArray->cUsedEntries;
    return RC_SUCCESS;
}

// A null name is allowed and gives a null *phName, which is why the destroy functions test hName
// first.
RC _ReferenceName(HSTRING hName, HSTRING *phName)
{
    *phName = nullptr;
    if (hName == nullptr)
        return RC_SUCCESS;
    RC rc = StringCreateReference(phName, hName);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// A further reference on a counted object of this unit.
template <typename T>
RC _Ref(T **ph, T *h)
{
    if (ph == nullptr || h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Relaxed is enough here: the caller already holds a reference, so the object can't go away
    // meanwhile, and nothing else is published by the count.
    h->cRef.fetch_add(1, std::memory_order_relaxed);
    *ph = h;
    return RC_SUCCESS;
}

// Drops one reference; true when it was the last.
template <typename T>
bool _Unref(T *p)
{
    // Acquire and release together make sure that the thread dropping the last reference sees what
    // other threads wrote before they dropped theirs.
    return p->cRef.fetch_sub(1, std::memory_order_acq_rel) == 1;
}

// Empties the slot only when the release succeeded; after a failure the slot still holds the
// state.
RC _ReleaseState(HSTATE *phState)
{
    HSTATE h = *phState;
    if (h == nullptr)
        return RC_SUCCESS;
    RC rc = StateDestroy(h);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    *phState = nullptr;
    return RC_SUCCESS;
}

} // namespace

// ---- Machine ------------------------------------------------------------------

RC StateMachineCreate(HSTATEMACHINE *phMachine, HLOGSRC hLogSrc)
{
    if (phMachine == nullptr || hLogSrc == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTATEMACHINE h = vx::New<_StateMachine>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = LogSrcCreateReference(&h->hLogSrc, hLogSrc);
    if (rc != RC_SUCCESS) {
        vx::Delete(h);
        return TRACE_RC(rc);
    }
    *phMachine = h;
    return RC_SUCCESS;
}

namespace {

RC _RegisterState(HSTATE *pSlot, HSTATE hState)
{
    // The old state goes before the new one is referenced, so the caller must hold its own
    // reference on hState, above all when it is the one already registered. A null hState just
    // clears the slot.
    RC rc = _ReleaseState(pSlot);
    if (rc != RC_SUCCESS)
        return rc;
    if (hState != nullptr && (rc = StateCreateReference(pSlot, hState)) != RC_SUCCESS)
        return TRACE_RC(rc);
    return RC_SUCCESS;
}

} // namespace

RC StateMachineRegisterStartState(HSTATEMACHINE hMachine, HSTATE hState)
{
    if (hMachine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _RegisterState(&hMachine->hStart, hState);
}

RC StateMachineRegisterStopState(HSTATEMACHINE hMachine, HSTATE hState)
{
    if (hMachine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    return _RegisterState(&hMachine->hStop, hState);
}

RC StateMachineRun(HSTATEMACHINE hMachine)
{
    if (hMachine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTATE hStart = hMachine->hStart;
    // At the stop state there is nothing to do, and hReached keeps its earlier value. Two
    // unregistered states compare equal as well, so this succeeds before the null check below.
    if (hStart == hMachine->hStop)
        return RC_SUCCESS;
    if (hStart == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    BOOL bFire = FALSE;
    HTRANSITION hFired = nullptr;
    bool bFailed = false;
    // bFire is still FALSE at the start of each round, as TRUE ends the loop. A transition without
    // a condition function therefore doesn't fire, and the ones after it are tried.
    for (int32_t i = 0; i < hStart->transitions.cUsedEntries; ++i) {
        auto hTransition = *static_cast<HTRANSITION *>(GrowArrayEntry(&hStart->transitions, i));
        RC rc = RC_SUCCESS;
        if (hTransition->pfCondition != nullptr)
            rc = hTransition->pfCondition(hStart->pData, &hTransition->conditionData, &bFire);
        if (rc != RC_SUCCESS) {
            TRACE_RC(rc);
            bFailed = true;
        }
        // A failed condition ends the search too. If it also set bFire, its action still runs, but
        // with a null target; if not, the run ends in the message below.
        if (bFire || bFailed) {
            hFired = bFire ? hTransition : nullptr;
            break;
        }
    }
    if (hFired != nullptr) {
        HSTATE hTarget = bFailed ? nullptr : hFired->hTarget;
        RC rc = hFired->pfAction != nullptr ? hFired->pfAction(hStart->pData, hTarget) : RC_SUCCESS;
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
        // Reached only after the action succeeded; a failed action leaves the earlier reached
        // state in place.
        hMachine->hReached = hTarget;
        return RC_SUCCESS;
    }
    const char *pszName = hStart->hName != nullptr ? StringGetNativeString(hStart->hName) : "";
    LOG_POS pos = {0, LENGTH_UNIT_BYTES, 0, 0};
    // Without a fired transition the result is that of writing the message, and hReached is not
    // changed.
    return LogSrcMessage(hMachine->hLogSrc, 0, &pos, "STA", 1000, SEVERITY_FATAL, "No transition from state '%s'",
                         pszName != nullptr ? pszName : "");
}

RC StateMachineQueryReachedState(HSTATEMACHINE hMachine, HSTATE *phState)
{
    if (hMachine == nullptr || phState == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *phState = hMachine->hReached;
    return RC_SUCCESS;
}

RC StateMachineDestroy(HSTATEMACHINE hMachine)
{
    if (hMachine == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!_Unref(hMachine))
        return RC_SUCCESS;
    RC rc;
    if ((rc = _ReleaseState(&hMachine->hStart)) != RC_SUCCESS || (rc = _ReleaseState(&hMachine->hStop)) != RC_SUCCESS)
        return rc;
    if (hMachine->hLogSrc != nullptr) {
        if ((rc = LogSrcDestroy(hMachine->hLogSrc)) != RC_SUCCESS)
            return TRACE_RC(rc);
        hMachine->hLogSrc = nullptr;
    }
    vx::Delete(hMachine);
    return RC_SUCCESS;
}

// Takes void * so that it can serve where a general destroy callback is wanted.
RC StateMachineDestroyCallback(void *hMachine)
{
    RC rc = StateMachineDestroy(static_cast<HSTATEMACHINE>(hMachine));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// ---- States --------------------------------------------------------------------

RC StateCreate(HSTATE *phState, void *pData, FNSTATEDATADESTROY pfDestroy, HSTRING hName)
{
    if (phState == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HSTATE h = vx::New<_State>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // Must come before any use of the list, since the entry size and the callback are set here.
    GrowArrayInit(&h->transitions, sizeof(void *), GROWARRAY_DEFAULT_INCREMENT, TransitionDestroyCallback);
    RC rc = _ReferenceName(hName, &h->hName);
    if (rc != RC_SUCCESS) {
        // pData is not stored yet, so after a failure it still belongs to the caller and pfDestroy
        // is not called on it.
        vx::Delete(h);
        return rc;
    }
    h->pData = pData;
    h->pfDestroy = pfDestroy;
    *phState = h;
    return RC_SUCCESS;
}

RC StateCreateReference(HSTATE *phState, HSTATE hState)
{
    return _Ref(phState, hState);
}

// Takes over the caller's reference: none is added here, yet StateDestroy drops one for each
// entry. After a failure the reference is still the caller's.
RC StateRegisterTransition(HSTATE hState, HTRANSITION hTransition)
{
    if (hState == nullptr || hTransition == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    RC rc = _Append(&hState->transitions, hTransition);
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

RC StateDestroy(HSTATE hState)
{
    if (hState == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!_Unref(hState))
        return RC_SUCCESS;
    // The transition list's entries are pointers: hand the callback each
    // pointer, not its slot.
    for (int32_t i = 0; i < hState->transitions.cUsedEntries; ++i)
        TransitionDestroyCallback(*static_cast<HTRANSITION *>(GrowArrayEntry(&hState->transitions, i)));
    GrowArrayClear(&hState->transitions, FALSE);
    RC rc;
    // pfDestroy is called even when pData is null, so it has to cope with that.
    if (hState->pfDestroy != nullptr && (rc = hState->pfDestroy(hState->pData)) != RC_SUCCESS) {
        // Kept whole, with the caller's reference back, so that the release
        // can be tried again.
        hState->cRef.store(1, std::memory_order_relaxed);
        return TRACE_RC(rc);
    }
    hState->pfDestroy = nullptr;
    if (hState->hName != nullptr && (rc = StringDestroy(hState->hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    vx::Delete(hState);
    return RC_SUCCESS;
}

RC StateDestroyCallback(void *hState)
{
    RC rc = StateDestroy(static_cast<HSTATE>(hState));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// ---- Transitions -----------------------------------------------------------------

RC TransitionCreate(HTRANSITION *phTransition, FNTRANSITIONCONDITION pfCondition, FNTRANSITIONACTION pfAction,
                    HSTATE hTarget, HSTRING hName)
{
    if (phTransition == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HTRANSITION h = vx::New<_Transition>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    GrowArrayInit(&h->conditions, sizeof(void *), GROWARRAY_DEFAULT_INCREMENT, ConditionDestroyCallback);
    // No callback for this list, because the data pointers belong to the conditions, which release
    // them in ConditionDestroy.
    GrowArrayInit(&h->conditionData, sizeof(void *), GROWARRAY_DEFAULT_INCREMENT, nullptr);
    RC rc = _ReferenceName(hName, &h->hName);
    // The transition keeps its own reference on the target, so the caller may drop his after the
    // call. A null target is allowed.
    if (rc == RC_SUCCESS && hTarget != nullptr && (rc = StateCreateReference(&h->hTarget, hTarget)) != RC_SUCCESS)
        TRACE_RC(rc);
    if (rc != RC_SUCCESS) {
        // Only the name can be held at this point: the target's reference is the last step that
        // can fail.
        if (h->hName != nullptr)
            StringDestroy(h->hName);
        vx::Delete(h);
        return rc;
    }
    h->pfCondition = pfCondition;
    h->pfAction = pfAction;
    *phTransition = h;
    return RC_SUCCESS;
}

RC TransitionCreateReference(HTRANSITION *phTransition, HTRANSITION hTransition)
{
    return _Ref(phTransition, hTransition);
}

// Takes over the caller's reference on the condition, as no other is taken and TransitionDestroy
// drops one. The data pointer is copied now, so it must be settled when the condition is created.
RC TransitionRegisterCondition(HTRANSITION hTransition, HCONDITION hCondition)
{
    if (hTransition == nullptr || hCondition == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    // Room in both lists first, so that they stay parallel.
    if (GrowArrayEnsure(&hTransition->conditionData, hTransition->conditionData.cUsedEntries + 1) != RC_SUCCESS ||
        GrowArrayEnsure(&hTransition->conditions, hTransition->conditions.cUsedEntries + 1) != RC_SUCCESS)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    // Neither append can fail, as the room was made above; the results need no check.
    _Append(&hTransition->conditionData, hCondition->pData);
    _Append(&hTransition->conditions, hCondition);
    return RC_SUCCESS;
}

RC TransitionDestroy(HTRANSITION hTransition)
{
    if (hTransition == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!_Unref(hTransition))
        return RC_SUCCESS;
    RC rc;
    if (hTransition->hName != nullptr) {
        if ((rc = StringDestroy(hTransition->hName)) != RC_SUCCESS)
            return TRACE_RC(rc);
        hTransition->hName = nullptr;
    }
    GrowArrayClear(&hTransition->conditionData, FALSE);
    // The list holds pointers, so the callback gets the pointer read from each slot and not the
    // slot's address.
    for (int32_t i = 0; i < hTransition->conditions.cUsedEntries; ++i)
        ConditionDestroyCallback(*static_cast<HCONDITION *>(GrowArrayEntry(&hTransition->conditions, i)));
    GrowArrayClear(&hTransition->conditions, FALSE);
    // The target reference taken at creation.
    if (hTransition->hTarget != nullptr && (rc = StateDestroy(hTransition->hTarget)) != RC_SUCCESS)
        TRACE_RC(rc);
    // The transition goes even when releasing the target failed; that error is only traced, and
    // the caller gets success.
    vx::Delete(hTransition);
    return RC_SUCCESS;
}

RC TransitionDestroyCallback(void *hTransition)
{
    RC rc = TransitionDestroy(static_cast<HTRANSITION>(hTransition));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}

// ---- Conditions ----------------------------------------------------------------------

RC ConditionCreate(HCONDITION *phCondition, void *pData, FNSTATEDATADESTROY pfDestroy, HSTRING hName)
{
    if (phCondition == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    HCONDITION h = vx::New<_Condition>();
    if (h == nullptr)
        return TRACE_RC(RC_OUT_OF_MEMORY);
    RC rc = _ReferenceName(hName, &h->hName);
    if (rc != RC_SUCCESS) {
        // As in StateCreate, a failure leaves pData with the caller.
        vx::Delete(h);
        return rc;
    }
    h->pData = pData;
    h->pfDestroy = pfDestroy;
    *phCondition = h;
    return RC_SUCCESS;
}

RC ConditionCreateReference(HCONDITION *phCondition, HCONDITION hCondition)
{
    return _Ref(phCondition, hCondition);
}

RC ConditionDestroy(HCONDITION hCondition)
{
    if (hCondition == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    if (!_Unref(hCondition))
        return RC_SUCCESS;
    RC rc;
    if (hCondition->pfDestroy != nullptr && (rc = hCondition->pfDestroy(hCondition->pData)) != RC_SUCCESS) {
        // The count is back at 1, so the caller still holds the condition and may call again to
        // retry the release of its data.
        hCondition->cRef.store(1, std::memory_order_relaxed);
        return TRACE_RC(rc);
    }
    // The data is gone, so its destroy function must not be called a second time.
    hCondition->pfDestroy = nullptr;
    if (hCondition->hName != nullptr && (rc = StringDestroy(hCondition->hName)) != RC_SUCCESS)
        return TRACE_RC(rc);
    vx::Delete(hCondition);
    return RC_SUCCESS;
}

RC ConditionDestroyCallback(void *hCondition)
{
    RC rc = ConditionDestroy(static_cast<HCONDITION>(hCondition));
    return rc != RC_SUCCESS ? TRACE_RC(rc) : RC_SUCCESS;
}
