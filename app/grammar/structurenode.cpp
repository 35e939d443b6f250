#include "structurenode.h"

#include <QSet>

#include "changekeys.h"
#include "text/stringbridge.h"
#include "structureelementnode.h"
#include "grammar.h"
#include "rc.h"
#include "structure.h"
#include "structureelement.h"
#include "elementnumber.h"
#include "elementvalues.h"
#include "mask.h"
#include "trace.h"
#include "value.h"

namespace vx::grammar {

namespace {

RC structureChange(HSTRUCTURE hStructure, BOOL bWill, STRUCTURE_CHANGE change)
{
    const char *key = structureChangeKey(static_cast<int>(change));
    if (key == nullptr)
        return RC_SUCCESS;
    if (StructureNode *node = StructureNode::forHandle(hStructure))
        node->announce(bWill != FALSE, key);
    return RC_SUCCESS;
}

void detachValue(HVALUE hValue)
{
    void *pWrapper = nullptr;
    if (hValue != nullptr && ValueQueryWrapper(hValue, &pWrapper) == RC_SUCCESS && pWrapper != nullptr) {
        RC rc = ValueSetWrapper(hValue, nullptr, nullptr);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
}

// The value and mask wrappers of one element: its fixed values, minimum and
// maximum, and for a number its masks with their fixed values.  Each holds
// the element, so the element (and its grammar) would outlive its last
// release otherwise.
void detachElementValues(HSTRUCTUREELEMENT hElement, ELEMENT_TYPE type)
{
    int count = 0;
    if (StructureElementQueryFixedValueCount(hElement, &count) == RC_SUCCESS) {
        for (int i = 0; i < count; ++i) {
            HVALUE hValue = nullptr;
            if (StructureElementQueryFixedValue(hElement, i, &hValue) == RC_SUCCESS)
                detachValue(hValue);
        }
    }
    HVALUE hLimit = nullptr;
    if (StructureElementQueryMinValue(hElement, &hLimit) == RC_SUCCESS)
        detachValue(hLimit);
    hLimit = nullptr;
    if (StructureElementQueryMaxValue(hElement, &hLimit) == RC_SUCCESS)
        detachValue(hLimit);
    if (type != ELEMENT_NUMBER)
        return;
    int masks = 0;
    if (StructureElementNumberQueryMaskCount(hElement, &masks) != RC_SUCCESS)
        return;
    for (int m = 0; m < masks; ++m) {
        HMASK hMask = nullptr;
        if (StructureElementNumberQueryMaskByIndex(hElement, m, &hMask) != RC_SUCCESS || hMask == nullptr)
            continue;
        void *pWrapper = nullptr;
        if (MaskQueryWrapper(hMask, &pWrapper) == RC_SUCCESS && pWrapper != nullptr) {
            RC rc = MaskSetWrapper(hMask, nullptr, nullptr);
            if (rc != RC_SUCCESS)
                TRACE_RC(rc);
        }
        int values = 0;
        if (MaskQueryFixedValueCount(hMask, &values) != RC_SUCCESS)
            continue;
        for (int i = 0; i < values; ++i) {
            HVALUE hValue = nullptr;
            if (MaskQueryFixedValueByIndex(hMask, i, &hValue) == RC_SUCCESS)
                detachValue(hValue);
        }
    }
}

void detachStructure(HSTRUCTURE hStructure, QSet<HSTRUCTURE> &seen)
{
    if (hStructure == nullptr || seen.contains(hStructure))
        return;
    seen.insert(hStructure);
    void *pWrapper = nullptr;
    if (StructureQueryWrapper(hStructure, &pWrapper) == RC_SUCCESS && pWrapper != nullptr) {
        RC rc = StructureSetWrapper(hStructure, nullptr, nullptr, nullptr);
        if (rc != RC_SUCCESS)
            TRACE_RC(rc);
    }
    int count = 0;
    if (StructureQueryElementCount(hStructure, &count) != RC_SUCCESS)
        return;
    for (int i = 0; i < count; ++i) {
        HSTRUCTUREELEMENT hElement = nullptr;
        if (StructureQueryElementByIndex(hStructure, i, &hElement) != RC_SUCCESS || hElement == nullptr)
            continue;
        pWrapper = nullptr;
        if (StructureElementQueryWrapper(hElement, &pWrapper) == RC_SUCCESS && pWrapper != nullptr) {
            RC rc = StructureElementSetWrapper(hElement, nullptr, nullptr, nullptr);
            if (rc != RC_SUCCESS)
                TRACE_RC(rc);
        }
        ELEMENT_TYPE type = ELEMENT_NONE;
        if (StructureElementQueryType(hElement, &type) != RC_SUCCESS)
            continue;
        detachElementValues(hElement, type);
        if (type == ELEMENT_STRUCTURE) {
            HSTRUCTURE hEmbedded = nullptr;
            if (StructureElementStructureQueryStructure(hElement, &hEmbedded) == RC_SUCCESS)
                detachStructure(hEmbedded, seen);
        }
    }
}

} // namespace

StructureNode::StructureNode(HSTRUCTURE hStructure)
{
    RC rc = m_structure.Share(hStructure);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    rc = StructureSetWrapper(m_structure.get(), static_cast<GrammarNode *>(this), &ObjectDestroyCallback, &structureChange);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    markAttached(true);
}

StructureNode::~StructureNode()
{
    setBeingDestroyed();
    if (attachedToCore() && m_structure.get() != nullptr)
        StructureSetWrapper(m_structure.get(), nullptr, nullptr, nullptr);
}

StructureNode *StructureNode::forHandle(HSTRUCTURE hStructure)
{
    void *pWrapper = nullptr;
    RC rc = StructureQueryWrapper(hStructure, &pWrapper);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    if (pWrapper != nullptr)
        return qobject_cast<StructureNode *>(static_cast<GrammarNode *>(pWrapper));
    auto *node = new StructureNode(hStructure);
    if (!node->attachedToCore())
        node->deleteLater();
    return node;
}

QVariant StructureNode::value(const QString &key) const
{
    if (key == QLatin1String("handle"))
        return QVariant::fromValue(static_cast<void *>(m_structure.get()));
    return GrammarNode::value(key);
}

QString StructureNode::name() const
{
    HSTRING hName = nullptr;
    RC rc = StructureQueryName(m_structure.get(), &hName);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return StringBridge::stringFromHandle(hName);
}

int StructureNode::countOfChildren() const
{
    int count = 0;
    RC rc = StructureQueryElementCount(m_structure.get(), &count);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return 0;
    }
    return count;
}

bool StructureNode::isLeaf() const
{
    return countOfChildren() == 0;
}

GrammarNode *StructureNode::objectInChildrenAtIndex(int index) const
{
    HSTRUCTUREELEMENT hElement = nullptr;
    RC rc = StructureQueryElementByIndex(m_structure.get(), index, &hElement);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    ELEMENT_TYPE type = ELEMENT_NONE;
    rc = StructureElementQueryType(hElement, &type);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return nullptr;
    }
    if (type == ELEMENT_STRUCTURE) {
        HSTRUCTURE hEmbedded = nullptr;
        rc = StructureElementStructureQueryStructure(hElement, &hEmbedded);
        if (rc != RC_SUCCESS || hEmbedded == nullptr)
            return nullptr;
        return forHandle(hEmbedded);
    }
    return StructureElementNode::forHandle(hElement);
}

void detachStructureWrappers(HSTRUCTURE hStructure)
{
    QSet<HSTRUCTURE> seen;
    detachStructure(hStructure, seen);
}

void detachGrammarWrappers(HGRAMMAR hGrammar)
{
    if (hGrammar == nullptr)
        return;
    HSTRUCTURE hRoot = nullptr;
    RC rc = GrammarQueryRootNode(hGrammar, &hRoot);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return;
    }
    QSet<HSTRUCTURE> seen;
    detachStructure(hRoot, seen);
}

} // namespace vx::grammar
