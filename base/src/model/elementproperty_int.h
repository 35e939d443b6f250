// Own-or-inherited properties of elements.
//
// An element property (a number's display, an offset's byte order, a
// string's encoding, an element's colours or bounds, ...) is the element's
// own once it is set here, and otherwise what the parent element has in
// effect, up the chain to a default.  Every such property is described once
// by an ElementProperty: where the value and its set-here flag are kept,
// how the value in effect is found, and how its two setters announce a
// change.  The query and set functions all go through the four functions
// below, so that a property's notifications follow its descriptor and
// nothing else.
//
// The setters do not all announce alike, and listeners (the grammar
// editor's outline, the document that re-maps) rely on each of them:
// - the value setter changes nothing for the value it already holds while
//   set here; a kind whose new elements start unset may store its first
//   value silently (the element is still being made);
// - the Inherited setter changes nothing for the state it already has; when
//   an element stops inheriting and holds no value of its own, it adopts
//   what it inherits through the value setter; otherwise only the flag
//   flips, announced by one of the rules below.
#pragma once

#include <type_traits>

#include "rc.h"
#include "structureelement.h"
#include "structureelement_int.h"
#include "trace.h"

// How the value setter announces.
enum class OwnValueRule {
    // Always announced, also for the value it holds.
    kAlwaysAnnounce,
    // Nothing for the value it holds while set here; otherwise announced.
    kAnnounceUnlessHeld,
    // As kAnnounceUnlessHeld, but while the stored value is 0 (never set)
    // the value is stored and marked set here without announcing.
    kFirstValueSilent,
};

// How the Inherited setter announces.
enum class InheritedRule {
    // Only the flag flips; nothing is announced.
    kSilent,
    // The flag flips between a will and a did of the inherited change,
    // whether or not the state was already that.
    kAlwaysAnnounce,
    // Nothing for the state it has.  Stopping inheritance with a stored 0
    // adopts the inherited value through the value setter; otherwise the
    // flag flips and the inherited change is announced when the value in
    // effect differs.
    kAnnounceWhenEffectiveChanges,
    // As kAnnounceWhenEffectiveChanges, but the stored value is always
    // kept (0 is a value of its own).
    kKeepStoredAnnounceWhenEffectiveChanges,
    // Nothing for the state it has; otherwise a will of the inherited
    // change, then the adoption (as above) or the flip with the value's own
    // change announced when the value in effect differs, then its did.
    kBracketed,
};

template <typename Data, typename T>
struct ElementProperty {
    // The element's kind data, or NULL when the element is of another kind.
    Data *(*pfData)(HSTRUCTUREELEMENT h);
    T Data::*pValue;
    BOOL Data::*pSetHere;
    // The value in effect (also for a NULL element: the property's default);
    // NULL where the rules never compare it.
    T (*pfEffective)(HSTRUCTUREELEMENT h);
    // What the element would have if it inherited (adopted when it stops);
    // NULL where the rules never adopt.
    T (*pfInherited)(HSTRUCTUREELEMENT h);
    // The public value setter (adopting goes through it, as an edit does);
    // NULL where the rules never adopt.
    RC (*pfSet)(HSTRUCTUREELEMENT h, T value);
    STRUCTURE_ELEMENT_CHANGE valueChange;
    STRUCTURE_ELEMENT_CHANGE inheritedChange;
    OwnValueRule ownRule;
    InheritedRule inheritedRule;
    // The Inherited query answers TRUE only when a parent element exists
    // (properties that end in a structure default inherit without one).
    bool bInheritsOnlyFromParent;
};

// A property whose rules neither compare nor adopt the value in effect
// (it inherits only from a parent element): where it is kept and how its
// setters announce is all there is to say.
template <typename Data, typename T>
constexpr ElementProperty<Data, T> ElementStoredProperty(Data *(*pfData)(HSTRUCTUREELEMENT), T Data::*pValue,
                                                         BOOL Data::*pSetHere, STRUCTURE_ELEMENT_CHANGE valueChange,
                                                         STRUCTURE_ELEMENT_CHANGE inheritedChange,
                                                         OwnValueRule ownRule, InheritedRule inheritedRule)
{
    return {pfData, pValue, pSetHere, nullptr, nullptr, nullptr, valueChange, inheritedChange, ownRule, inheritedRule,
            true};
}

// The nearest element of the parent chain, from h itself, whose kind data
// the predicate accepts; NULL when none does.
template <typename Data, typename Pred>
HSTRUCTUREELEMENT ElementFindInChain(HSTRUCTUREELEMENT h, Data *(*pfData)(HSTRUCTUREELEMENT), Pred &&pred)
{
    return ChainFind(h, &_StructureElement::parent, [&](HSTRUCTUREELEMENT p) {
        Data *d = pfData(p);
        return d != nullptr && pred(*d);
    });
}

// The value of the nearest element that sets the property here, or the
// fallback when none does.
template <typename Data, typename T>
T ElementNearestOwnValue(HSTRUCTUREELEMENT h, Data *(*pfData)(HSTRUCTUREELEMENT), T Data::*pValue,
                         BOOL Data::*pSetHere, std::type_identity_t<T> fallback)
{
    HSTRUCTUREELEMENT p = ElementFindInChain(h, pfData, [&](const Data &d) { return d.*pSetHere != FALSE; });
    return p != nullptr ? pfData(p)->*pValue : fallback;
}

// A default the element's structure gives (byte order, signedness): own
// when set here (and, unless bUnsetIsOwn, not the unset value), else the
// nearest parent element's, else the default of the structure holding the
// element where the search ended (the one whose own value is unset, or the
// last of the chain), else the last default.  bSkipOwn asks what the element
// would have if it inherited.  No element: the unset value.
template <typename Data, typename T>
struct ElementStructureDefault {
    Data *(*pfData)(HSTRUCTUREELEMENT h);
    T Data::*pValue;
    BOOL Data::*pSetHere;
    bool bUnsetIsOwn;
    RC (*pfStructureDefault)(HSTRUCTURE hStructure, T *pValue);
    T unset;
    T last;
};

template <typename Data, typename T>
T ElementStructureDefaultValue(HSTRUCTUREELEMENT h, const ElementStructureDefault<Data, T> &p, bool bSkipOwn = false)
{
    if (h == nullptr)
        return p.unset;
    HSTRUCTUREELEMENT hLast = h;
    auto owns = [&](HSTRUCTUREELEMENT e) {
        hLast = e;
        Data *d = p.pfData(e);
        return d != nullptr && d->*p.pSetHere && (p.bUnsetIsOwn || d->*p.pValue != p.unset);
    };
    HSTRUCTUREELEMENT hOwner = ChainFind(bSkipOwn ? h->parent : h, &_StructureElement::parent, owns);
    T value = hOwner != nullptr ? p.pfData(hOwner)->*p.pValue : p.unset;
    HSTRUCTURE hStructure = StructureElementEnclosing(hLast);
    if (value == p.unset && hStructure != nullptr)
        p.pfStructureDefault(hStructure, &value);
    return value != p.unset ? value : p.last;
}

template <typename Data, typename T>
RC ElementPropertyQuery(HSTRUCTUREELEMENT h, const ElementProperty<Data, T> &p, std::type_identity_t<T> *pValue)
{
    if (pValue == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *pValue = p.pfEffective(h);
    return RC_SUCCESS;
}

template <typename Data, typename T>
RC ElementPropertyQueryInherited(HSTRUCTUREELEMENT h, const ElementProperty<Data, T> &p, BOOL *pbInherited)
{
    if (h == nullptr || pbInherited == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    Data *d = p.pfData(h);
    bool bSetHere = d != nullptr && d->*p.pSetHere;
    *pbInherited = (!bSetHere && (!p.bInheritsOnlyFromParent || h->parent != nullptr)) ? TRUE : FALSE;
    return RC_SUCCESS;
}

// The data of h for a setter: 8 without an element, 4 for another kind.
template <typename Data, typename T>
RC ElementPropertyData(HSTRUCTUREELEMENT h, const ElementProperty<Data, T> &p, Data **ppData)
{
    if (h == nullptr)
        return TRACE_RC(RC_INVALID_PARAMETER);
    *ppData = p.pfData(h);
    if (*ppData == nullptr)
        return TRACE_RC(RC_INVALID_CONTEXT);
    return RC_SUCCESS;
}

inline RC ElementAnnounce(HSTRUCTUREELEMENT h, STRUCTURE_ELEMENT_CHANGE change)
{
    RC rc = StructureElementWillChange(h, change);
    if (rc != RC_SUCCESS)
        return TRACE_RC(rc);
    return StructureElementDidChange(h, change);
}

template <typename Data, typename T>
RC ElementPropertySet(HSTRUCTUREELEMENT h, const ElementProperty<Data, T> &p, std::type_identity_t<T> value)
{
    Data *d = nullptr;
    RC rc = ElementPropertyData(h, p, &d);
    if (rc != RC_SUCCESS)
        return rc;
    if constexpr (std::is_scalar_v<T>) {
        // An equal stored value that is not set here would leave the
        // inherited one in effect: only "set here and equal" changes nothing.
        if (p.ownRule != OwnValueRule::kAlwaysAnnounce && d->*p.pSetHere && d->*p.pValue == value)
            return RC_SUCCESS;
        if (p.ownRule == OwnValueRule::kFirstValueSilent && d->*p.pValue == T{}) {
            d->*p.pValue = value;
            d->*p.pSetHere = TRUE;
            GrammarModelChanged();
            return RC_SUCCESS;
        }
    }
    if ((rc = StructureElementWillChange(h, p.valueChange)) != RC_SUCCESS)
        return TRACE_RC(rc);
    d->*p.pValue = value;
    d->*p.pSetHere = TRUE;
    return StructureElementDidChange(h, p.valueChange);
}

template <typename Data, typename T>
RC ElementPropertySetInherited(HSTRUCTUREELEMENT h, const ElementProperty<Data, T> &p, BOOL bInherited)
{
    Data *d = nullptr;
    RC rc = ElementPropertyData(h, p, &d);
    if (rc != RC_SUCCESS)
        return rc;
    const BOOL bSetHere = bInherited ? FALSE : TRUE;
    switch (p.inheritedRule) {
    case InheritedRule::kSilent:
        d->*p.pSetHere = bSetHere;
        GrammarModelChanged();
        return RC_SUCCESS;
    case InheritedRule::kAlwaysAnnounce:
        if ((rc = StructureElementWillChange(h, p.inheritedChange)) != RC_SUCCESS)
            return TRACE_RC(rc);
        d->*p.pSetHere = bSetHere;
        return StructureElementDidChange(h, p.inheritedChange);
    default:
        break;
    }
    if constexpr (std::is_scalar_v<T>) {
        if (d->*p.pSetHere == bSetHere)
            return RC_SUCCESS;
        const bool bAdopt = !bInherited && d->*p.pValue == T{} &&
                            p.inheritedRule != InheritedRule::kKeepStoredAnnounceWhenEffectiveChanges;
        if (p.inheritedRule != InheritedRule::kBracketed) {
            if (bAdopt)
                return p.pfSet(h, p.pfInherited(h));
            T before = p.pfEffective(h);
            d->*p.pSetHere = bSetHere;
            GrammarModelChanged();
            if (p.pfEffective(h) == before)
                return RC_SUCCESS;
            return ElementAnnounce(h, p.inheritedChange);
        }
        if ((rc = StructureElementWillChange(h, p.inheritedChange)) != RC_SUCCESS)
            return TRACE_RC(rc);
        if (bAdopt) {
            rc = p.pfSet(h, p.pfInherited(h));
        } else {
            T before = p.pfEffective(h);
            d->*p.pSetHere = bSetHere;
            GrammarModelChanged();
            if (p.pfEffective(h) != before)
                rc = ElementAnnounce(h, p.valueChange);
        }
        if (rc != RC_SUCCESS)
            return TRACE_RC(rc);
    } else {
        // A property held in a buffer has no value in effect to compare:
        // only the two rules above apply to it.
        TRACE_FATAL("Inherited rule '%d' needs a comparable value", static_cast<int>(p.inheritedRule));
        return TRACE_RC(RC_INVALID_CONTEXT);
    }
    return StructureElementDidChange(h, p.inheritedChange);
}
