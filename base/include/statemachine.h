/* StateMachine: a small generic machine of states, transitions and
 * conditions whose decisions are made by callbacks of the code that builds
 * it.  Its messages carry the module code "STA".
 *
 * A machine is built by creating states, transitions and conditions,
 * registering conditions with transitions, transitions with states, and the
 * start and stop states with the machine.  Releasing the machine releases its
 * start and stop states, which release their transitions, which release
 * their conditions.  A transition holds a reference to its target state, so
 * a transition that leads back to a state that (directly or through others)
 * owns it keeps that state alive: build such loops only with states the
 * builder releases by hand.
 *
 * Every object is reference-counted (1 after creation).  Every function
 * returns an RC; a NULL handle or out parameter gives 8
 * (RC_INVALID_PARAMETER, traced) and allocation failures give 1
 * (RC_OUT_OF_MEMORY, traced). */
#ifndef VX_STATEMACHINE_H
#define VX_STATEMACHINE_H

#include "basetypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* Releases the builder's data of a state or condition. */
typedef RC (*FNSTATEDATADESTROY)(void *pData);
/* Decides whether a transition is taken: sets *pbFire.  pConditionData is a
 * growable array of the data pointers of the transition's conditions, in
 * registration order (borrowed). */
typedef RC (*FNTRANSITIONCONDITION)(void *pStateData, const GROWARRAY *pConditionData, BOOL *pbFire);
/* Performs a transition to the target state (NULL after a failing
 * condition). */
typedef RC (*FNTRANSITIONACTION)(void *pStateData, HSTATE hTarget);

/* ---- Machine ---------------------------------------------------------- */

/* A new machine with a reference to the LogSrc and no states. */
RC StateMachineCreate(HSTATEMACHINE *phMachine, HLOGSRC hLogSrc);
/* Releases the current start (stop) state (its failure is returned and
 * nothing changes) and keeps a reference to the new one (may be NULL). */
RC StateMachineRegisterStartState(HSTATEMACHINE hMachine, HSTATE hState);
RC StateMachineRegisterStopState(HSTATEMACHINE hMachine, HSTATE hState);
/* One step from the start state: nothing when the start state is the stop
 * state (or both are none); otherwise the first transition of the start
 * state whose condition fires is taken (its action is called and its target
 * becomes the reached state).  A failing condition ends the search; when it
 * had set the fire flag, its transition's action is called with a NULL
 * target and the reached state becomes none.  A failing action is returned.
 * When nothing fires, "No transition from state '%s'" is logged (fatal) and
 * the logging's code returned.  A stop state without a start state gives 9.
 * The start state itself never moves. */
RC StateMachineRun(HSTATEMACHINE hMachine);
/* The state the last run moved to (borrowed; NULL before). */
RC StateMachineQueryReachedState(HSTATEMACHINE hMachine, HSTATE *phState);
/* Count - 1; at zero releases the start state, the stop state and the
 * LogSrc (the first failure is returned at once) and frees the machine. */
RC StateMachineDestroy(HSTATEMACHINE hMachine);
RC StateMachineDestroyCallback(void *hMachine);

/* ---- States --------------------------------------------------------------- */

/* A new state holding the builder's data (released by pfDestroy, may be
 * NULL, when the state is released), a reference to the name and no
 * transitions. */
RC StateCreate(HSTATE *phState, void *pData, FNSTATEDATADESTROY pfDestroy, HSTRING hName);
RC StateCreateReference(HSTATE *phState, HSTATE hState);
/* Appends the transition, taking over the caller's reference. */
RC StateRegisterTransition(HSTATE hState, HTRANSITION hTransition);
/* Count - 1; at zero releases the transitions, calls the data's destroy
 * callback (its failure is returned and the state kept with one reference,
 * so that the release can be tried again), releases the name and frees the
 * state. */
RC StateDestroy(HSTATE hState);
RC StateDestroyCallback(void *hState);

/* ---- Transitions -------------------------------------------------------- */

/* A new transition with its two callbacks, a reference to the target state
 * and to the name, and no conditions. */
RC TransitionCreate(HTRANSITION *phTransition, FNTRANSITIONCONDITION pfCondition, FNTRANSITIONACTION pfAction,
                    HSTATE hTarget, HSTRING hName);
RC TransitionCreateReference(HTRANSITION *phTransition, HTRANSITION hTransition);
/* Appends the condition (taking over the caller's reference) and its data. */
RC TransitionRegisterCondition(HTRANSITION hTransition, HCONDITION hCondition);
/* Count - 1; at zero releases the name, the conditions and the target
 * state, and frees the transition. */
RC TransitionDestroy(HTRANSITION hTransition);
RC TransitionDestroyCallback(void *hTransition);

/* ---- Conditions ----------------------------------------------------------- */

RC ConditionCreate(HCONDITION *phCondition, void *pData, FNSTATEDATADESTROY pfDestroy, HSTRING hName);
RC ConditionCreateReference(HCONDITION *phCondition, HCONDITION hCondition);
/* Count - 1; at zero calls the data's destroy callback (its failure is
 * returned and the condition kept with one reference), releases the name
 * and frees the condition. */
RC ConditionDestroy(HCONDITION hCondition);
RC ConditionDestroyCallback(void *hCondition);

VX_EXTERN_C_END

#endif
