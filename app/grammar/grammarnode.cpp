/*
 * Gives the base behaviour of a node in the grammar outline: fixed answers for what every node can
 * be asked, and a small table of values for the remaining properties it knows. get() and set()
 * take a property code and pass it to the method of that property or to the table, with a will and
 * a did notice around each table write. Changes that start in the core enter through
 * announceFromCore(). When the core object goes, the destroy callback marks the node as detached
 * and leaves its deletion to the event loop. checkExpression() stands apart and tells whether
 * typed text evaluates.
 */
#include "grammarnode.h"

#include <algorithm>
#include <iterator>

#include <QApplication>

#include "nodetext.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"
#include "text/stringbridge.h"
#include "expressionevaluator.h"
#include "ownership.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

namespace vx::grammar {

namespace {

// The abstract node's stored properties.
const Prop kStoredProps[] = {Prop::DisplayValue,       Prop::ParentName,         Prop::Length,
                             Prop::RepeatMin,          Prop::RepeatMax,          Prop::StrokeColor,
                             Prop::FillColor,          Prop::LengthInherited,    Prop::RepeatMinInherited,
                             Prop::RepeatMaxInherited, Prop::StrokeColorInherited, Prop::FillColorInherited,
                             Prop::Debug,              Prop::DebugInherited};

bool isStoredProp(Prop prop)
{
    return std::find(std::begin(kStoredProps), std::end(kStoredProps), prop) != std::end(kStoredProps);
}

} // namespace

// The pointer is cast straight from void, so it must have been registered as a GrammarNode
// pointer, not as one to another base of the object. deleteLater() keeps the node usable for
// callers still on the stack.
int objectDestroyCallbackImpl(void *pWrapper)
{
    auto *node = static_cast<GrammarNode *>(pWrapper);
    if (node == nullptr)
        return RC_SUCCESS;
    node->markAttached(false);
    // A node being deleted detaches itself; it must not be scheduled again.
    if (!node->beingDestroyed())
        node->deleteLater();
    return RC_SUCCESS;
}

RC ObjectDestroyCallback(void *pWrapper)
{
    return static_cast<RC>(objectDestroyCallbackImpl(pWrapper));
}

GrammarNode::GrammarNode(QObject *parent) : QObject(parent) {}

GrammarNode::~GrammarNode() = default;

QVariant GrammarNode::get(Prop prop) const
{
    switch (prop) {
    case Prop::Name:
        return name();
    case Prop::Description:
        return QStringLiteral("Grammar Node Description");
    case Prop::LengthUnit:
        return lengthUnit();
    case Prop::HelpAnchor:
        return helpAnchor();
    case Prop::Icon:
        return icon();
    case Prop::IsLeaf:
        return isLeaf();
    case Prop::DisplayBold:
        return displayBold();
    case Prop::HasParent:
        return hasParent();
    case Prop::InsideBitField:
        return insideBitField();
    case Prop::CountOfChildren:
        return countOfChildren();
    case Prop::CountOfSuperStructures:
        return countOfSuperStructures();
    case Prop::Parent:
        // Nodes travel as QObject pointers, so a reader must ask the QVariant for that type and
        // cast back. A missing parent is a valid QVariant holding a null pointer, unlike the
        // invalid one from the default branch.
        return QVariant::fromValue<QObject *>(parentNode());
    case Prop::EnclosingStructure:
        return QVariant::fromValue<QObject *>(enclosingStructure());
    case Prop::Codepages:
        return codepageNames();
    default:
        // A stored property that was never written reads as an invalid QVariant, the same as a
        // property this class does not know.
        return isStoredProp(prop) ? m_stored.value(prop) : QVariant();
    }
}

void GrammarNode::set(Prop prop, const QVariant &value)
{
    if (prop == Prop::Name) {
        setName(value.toString());
        return;
    }
    if (prop == Prop::LengthUnit) {
        setLengthUnit(value.toInt());
        return;
    }
    // The display value is read-only; the other stored values are plain.
    if (isStoredProp(prop) && prop != Prop::DisplayValue) {
        // The value changes between the two notices: with Length going from 4 to 8, a directly
        // connected observer reads 4 on willChange and 8 on didChange. Writing an equal value
        // sends both as well.
        Q_EMIT willChange(prop);
        m_stored.insert(prop, value);
        Q_EMIT didChange(prop);
    }
}

QString GrammarNode::name() const { return QStringLiteral("Grammar Node Name"); }
void GrammarNode::setName(const QString &) {}
void GrammarNode::announce(bool will, Prop prop)
{
    if (will) {
        Q_EMIT willChange(prop);
        return;
    }
    // The two special signals follow didChange() and have no counterpart before the change. set()
    // emits its own pair without coming through here, which costs them nothing: it hands Name to
    // setName() and does not store Description.
    Q_EMIT didChange(prop);
    if (prop == Prop::Name)
        Q_EMIT nameChanged();
    else if (prop == Prop::Description)
        Q_EMIT descriptionChanged();
}

void GrammarNode::announceFromCore(bool will, Prop prop)
{
    // A core notice for the property held in m_ownProp stops here, and so does Prop::None; any
    // other goes on to announce().
    if (prop != Prop::None && prop != m_ownProp)
        announce(will, prop);
}

// Reads through get(), so a class that answers Description there changes this result too. For the
// same reason get() must not call description(), or the two would call each other without end.
QString GrammarNode::description() const { return get(Prop::Description).toString(); }
int GrammarNode::lengthUnit() const { return 0; }
void GrammarNode::setLengthUnit(int) {}
GrammarNode *GrammarNode::parentNode() const { return nullptr; }
GrammarNode *GrammarNode::enclosingStructure() const { return nullptr; }
void *GrammarNode::handle() const { return nullptr; }
QString GrammarNode::helpAnchor() const { return QStringLiteral("VantorixIt_HowDoesItWork"); }
QString GrammarNode::icon() const { return QStringLiteral(":/icons/GrammarNode.png"); }
bool GrammarNode::isLeaf() const { return true; }
bool GrammarNode::displayBold() const { return false; }
bool GrammarNode::hasParent() const { return false; }
bool GrammarNode::insideBitField() const { return false; }
int GrammarNode::countOfChildren() const { return 0; }
GrammarNode *GrammarNode::objectInChildrenAtIndex(int) const { return nullptr; }
void GrammarNode::insertObjectInChildrenAtIndex(GrammarNode *, int) {}
void GrammarNode::removeObjectFromChildrenAtIndex(int) {}
void GrammarNode::replaceObjectInChildrenAtIndex(int, GrammarNode *) {}
int GrammarNode::countOfSuperStructures() const { return 0; }
GrammarNode *GrammarNode::objectInSuperStructuresAtIndex(int) const { return nullptr; }
void GrammarNode::removeObjectFromEnclosing() {}

void GrammarNode::removeObjectIdenticalTo(GrammarNode *)
{
    SystemLog::write(QStringLiteral("Remove object"));
}

GrammarNode *GrammarNode::copy() const
{
    return new GrammarNode;
}

// Text passes only when it both parses and evaluates. The failures differ for the user: a parse
// error is just traced, while an evaluation error is shown in an alert if the core has a text for
// it, and traced otherwise. The result is false in each case.
bool GrammarNode::checkExpression(const QString &text) const
{
    const Ref<HSTRING> hText = StringBridge::stringHandle(text);
    if (!hText)
        return false;
    Ref<HEXPRESSIONEVALUATOR> evaluator;
    RC rc = ExpressionEvaluatorCreate(evaluator.out(), nullptr);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return false;
    }
    bool ok = false;
    rc = ExpressionEvaluatorParse(evaluator.get(), hText.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
    } else {
        rc = ExpressionEvaluatorEvaluate(evaluator.get(), nullptr, nullptr, nullptr, nullptr);
        if (rc == RC_SUCCESS) {
            ok = true;
        } else {
            const char *pszText = nullptr;
            RC rcText = ErrorQueryText(rc, &pszText);
            if (rcText != RC_SUCCESS || pszText == nullptr) {
                TRACE_RC(rcText != RC_SUCCESS ? rcText : rc);
            } else {
                Alert alert;
                alert.title = tr("Error evaluating expression");
                // Both texts go in through one arg() call, which replaces the markers in a single
                // pass, so typed text such as 7%2 appears as it was written.
                alert.informativeText = tr("%1 '%2'").arg(QString::fromUtf8(pszText), text);
                alert.buttons = {tr("OK")};
                alert.objectName = QStringLiteral("ExpressionError");
                // Told over the window typed into, without waiting: the
                // expression is refused either way.
                Prompts::current().ask(QApplication::activeWindow(), alert, const_cast<GrammarNode *>(this),
                                       [](int) {});
            }
        }
    }
    return ok;
}

} // namespace vx::grammar
