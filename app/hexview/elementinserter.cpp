/*
 * Offers an "Insert" submenu over unused bytes of the mapped results and prepares a new structure
 * element for the kind chosen there. Building the menu stores the clicked byte, a share of the
 * results and the chain of results at that byte; the triggered action works from this stored
 * state. The command then runs in two stages: prepare builds the element and derives its position,
 * size and proposed value or layout, and showPanel hands these to a reusable panel. The stored
 * chain is dropped after each command, so another one needs the menu to be built again.
 */
#include "hexview/elementinserter.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>

#include "document/documentservices.h"
#include "grammar/grammararray.h"
#include "grammar/newelementpanel.h"
#include "hexview/hexview.h"
#include "platform/frameplacement.h"
#include "platform/prompts.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"
#include "text/codepages.h"
#include "text/stringbridge.h"

#include <elementcustom.h>
#include <elementnumber.h>
#include <elementstring.h>
#include <grammar.h>
#include <rc.h>
#include <results.h>
#include <structure.h>
#include <structureelement.h>
#include <trace.h>
#include <value.h>

namespace vx {

namespace {

// The kinds the "Insert" menu offers, in its order.  Offsets and structure
// references choose their structure in a submenu.
struct InsertItem {
    int kind;
    const char *objectName;
    const char *title;
    bool structuresMenu;
};
// The titles are merely marked for translation here and are translated when the menu is built. The
// object names also serve as the stem of the structure submenus' names.
const InsertItem kInsertItems[] = {
    {ELEMENT_BINARY, "addBinary", QT_TRANSLATE_NOOP("VantorixIt", "&Binary"), false},
    {ELEMENT_NUMBER, "addNumber", QT_TRANSLATE_NOOP("VantorixIt", "&Number"), false},
    {ELEMENT_OFFSET, "addOffset", QT_TRANSLATE_NOOP("VantorixIt", "&Offset"), true},
    {ELEMENT_STRING, "addString", QT_TRANSLATE_NOOP("VantorixIt", "&String"), false},
    {ELEMENT_STRUCTURE, "addStructure", QT_TRANSLATE_NOOP("VantorixIt", "S&tructure"), false},
    {ELEMENT_STRUCTURE_REF, "addStructureRef", QT_TRANSLATE_NOOP("VantorixIt", "Structure &Reference"), true},
};

// A null handle and a failed query both give RESULT_NONE_TYPE, so callers can compare the type
// without handling errors separately.
int resultType(HRESULT hResult)
{
    int type = RESULT_NONE_TYPE;
    if (hResult == nullptr || ResultQueryType(hResult, &type) != RC_SUCCESS)
        return RESULT_NONE_TYPE;
    return type;
}

// The innermost result under a byte is a structure's unused end or an
// element marked unused (fill bytes).
bool innermostIsUnused(const results::ResultStack &stack)
{
    // The chain runs from the outermost to the innermost result, which is why the last entry is
    // the one examined.
    if (!stack.ok || stack.results.isEmpty())
        return false;
    HRESULT hInner = stack.results.last();
    const int type = resultType(hInner);
    if (type == RESULT_STRUCTURE_END_TYPE)
        return true;
    if (type != RESULT_STRUCTURE_ELEMENT_TYPE)
        return false;
    HSTRUCTUREELEMENT hElement = nullptr;
    BOOL unused = FALSE;
    return ResultQueryStructureElement(hInner, &hElement, nullptr, nullptr) == RC_SUCCESS && hElement != nullptr &&
           StructureElementQueryUnused(hElement, &unused) == RC_SUCCESS && unused;
}

// A bracketed name no element of the structure has, from a base text.
Ref<HSTRING> newElementName(HSTRUCTURE hStructure, const QString &base, RC *rc)
{
    // The outcome travels in *rc, not in the name: callers check it before they use the handle.
    Ref<HSTRING> name;
    *rc = StructureQueryNewElementName(hStructure, base.toUtf8().constData(), TRUE, name.out());
    return name;
}

} // namespace

// What prepare hands to showPanel. The borrowed handles stay good only while the stored results
// are held, so the panel has to be filled before dropResultStack runs; the two Ref members are
// owned here and move on to the panel.
struct ElementInserter::Prepared {
    HSTRUCTURE hStructure = nullptr; // borrowed from the results
    QString structureName;
    // Stays null when the click fell on a structure's unused end, where there is no element to
    // split.
    HSTRUCTUREELEMENT hSplit = nullptr; // borrowed from the results
    Ref<HSTRUCTUREELEMENT> element;
    Ref<HVALUE> fixedValue;
    int kind = 0;
    // One byte unless a selection proposes another size.
    quint64 size = 1;
    qint64 position = 0;
    // Distance in bytes from the start of the innermost result to the place of insertion or the
    // clicked byte, never below zero once prepared.
    qint64 skipped = 0;
};

ElementInserter::ElementInserter(HexView &view) : QObject(&view), m_view(view) {}

ElementInserter::~ElementInserter() = default;

void ElementInserter::setGrammarArray(grammar::GrammarArray *array)
{
    m_array = array;
}

grammar::GrammarArray *ElementInserter::grammarArray() const
{
    return m_array;
}

grammar::NewElementPanel *ElementInserter::panel() const
{
    return m_panel;
}

// Looks up its own chain and leaves the stored one alone, so asking does not disturb a command
// that is waiting. The byte has to lie inside a selection and on unused space.
bool ElementInserter::offersInsertAt(qint64 byte) const
{
    SelectionController *controller = m_view.selectionController();
    if (m_view.results() == nullptr || controller == nullptr || !controller->byteWithinSelection(byte))
        return false;
    return innermostIsUnused(results::resultStackAt(m_view.results(), byte));
}

void ElementInserter::takeResultStackAt(qint64 byte)
{
    m_byteUnderMouse = byte;
    m_stack = results::ResultStack();
    // The results are shared so that the chain stays usable if the view moves on to other results
    // while the menu is open. On failure the chain stays empty, and the command refuses to run.
    if (m_results.Share(m_view.results()) != RC_SUCCESS) {
        m_results.reset();
        return;
    }
    m_stack = results::resultStackAt(m_results.get(), byte);
}

void ElementInserter::dropResultStack()
{
    // The chain goes before the results it was read from.
    m_stack = results::ResultStack();
    m_results.reset();
}

void ElementInserter::addInsertItem(QMenu *menu, qint64 byte)
{
    if (menu == nullptr || !offersInsertAt(byte))
        return;
    // Stored now because the actions fire later, after this method has returned.
    takeResultStackAt(byte);
    auto *insertMenu = new QMenu(QCoreApplication::translate("VantorixIt", "Insert Menu"), menu);
    insertMenu->setObjectName(QStringLiteral("insertElementMenu"));
    insertMenu->setAccessibleName(insertMenu->title());
    for (const InsertItem &item : kInsertItems) {
        QAction *action = insertMenu->addAction(QCoreApplication::translate("VantorixIt", item.title));
        action->setObjectName(QLatin1String(item.objectName));
        const int kind = item.kind;
        if (!item.structuresMenu) {
            connect(action, &QAction::triggered, this, [this, kind] { addStructureElement(kind); });
            continue;
        }
        // Offsets and structure references need a target, so their entry opens a submenu of
        // structures; each of its actions passes the name of its entry as the target.
        QMenu *structures =
            m_array ? m_array->structuresMenuExcept(QString(), nullptr, nullptr, insertMenu) : nullptr;
        // Without top-level structures there is nothing to point at.
        action->setEnabled(structures != nullptr);
        if (structures == nullptr)
            continue;
        structures->setObjectName(QLatin1String(item.objectName) + QStringLiteral("StructuresMenu"));
        structures->setAccessibleName(structures->title());
        for (QAction *target : structures->actions())
            connect(target, &QAction::triggered, this,
                    [this, kind, target] { addStructureElement(kind, grammar::GrammarArray::entryName(target)); });
        action->setMenu(structures);
    }
    QAction *insert = new QAction(QCoreApplication::translate("VantorixIt", "&Insert"), menu);
    insert->setObjectName(QStringLiteral("insertElementMenuItem"));
    insert->setMenu(insertMenu);
    // The new entry goes to the top. For an empty menu the null position makes insertAction append
    // it.
    QList<QAction *> existing = menu->actions();
    menu->insertAction(existing.isEmpty() ? nullptr : existing.first(), insert);
}

// ---- The proposals ---------------------------------------------------------------------------

int ElementInserter::proposedNumberSize(qint64 length)
{
    // Numbers take at most 8 bytes: a selection of 12 proposes 8, one of 6 proposes 4, one of 3
    // keeps 3, and an empty one gives 1.
    if (length >= 8)
        return 8;
    if (length >= 4)
        return 4;
    return length >= 1 ? int(length) : 1;
}

// Picks a string layout from the size and three sampled bytes. The order of the tests matters,
// since the first match decides: a multi-byte encoding is settled before the byte values are
// looked at, and the later tests rely on the last byte being zero.
STRING_TYPE ElementInserter::proposedStringLayout(qint64 size, int first, int beforeLast, int last, bool multiByte)
{
    if (multiByte)
        return STRING_LENGTH_FIXED;
    if (size == 0)
        return STRING_LENGTH_ZERO_TERMINATED;
    if (last != 0)
        return STRING_LENGTH_FIXED;
    // A first byte that counts the rest: in 03 41 42 00 the size is 4 and the first byte is 3,
    // which gives the Pascal layout.
    if (size > 1 && first == size - 1)
        return STRING_LENGTH_PASCAL;
    // Two zeros at the end look like padding, so 41 42 00 00 is fixed, while 41 42 43 00 has a
    // single terminator and is zero-terminated. A lone 00 also counts as zero-terminated.
    if (size > 1 && beforeLast == 0)
        return STRING_LENGTH_FIXED;
    return STRING_LENGTH_ZERO_TERMINATED;
}

QPoint ElementInserter::panelTopLeft(const QPoint &pointer, const QSize &panel, const QRect &available)
{
    // A panel larger than the screen keeps its top-left corner on it.
    return FramePlacement::centredTopLeft(pointer, panel, available);
}

// ---- The command -------------------------------------------------------------------------------

void ElementInserter::setOpenedGrammars(const document::OpenedGrammars *opened)
{
    m_opened = opened;
}

bool ElementInserter::grammarIsOpen(HGRAMMAR hGrammar) const
{
    // Without a list to consult, any grammar counts as open.
    if (!m_opened)
        return true;
    const document::OpenedGrammars &opened = *m_opened;
    for (int i = 0, n = opened.count(); i < n; ++i)
        if (opened.grammarAt(i) == hGrammar)
            return true;
    return false;
}

// Used where the user can be told a reason; the other failures on this path just beep, most with a
// trace.
void ElementInserter::refuse(const QString &problem)
{
    Alert alert;
    alert.title = tr("The element can't be inserted.");
    alert.informativeText = problem;
    alert.objectName = QStringLiteral("InsertElementRefused");
    Prompts::current().tell(m_view.window(), alert);
}

bool ElementInserter::addStructureElement(int kind, const QString &name, HSCRIPT script)
{
    // True before a menu has stored a chain and again after a command has used it up.
    if (m_stack.results.isEmpty() || !m_results) {
        Prompts::current().beep();
        return false;
    }
    Prepared prepared;
    const bool ok = prepare(kind, name, script, prepared);
    if (ok)
        showPanel(prepared);
    // The chain served its command; the results it holds may be large.
    dropResultStack();
    return ok;
}

bool ElementInserter::prepare(int kind, const QString &name, HSCRIPT script, Prepared &out)
{
    // Lets each failing step trace its code, beep and leave in one statement. The partly filled
    // result is released by the caller's Prepared.
    auto fail = [](RC rc) {
        TRACE_RC(rc);
        Prompts::current().beep();
        return false;
    };
    // The enclosing structure: the innermost structure start of the chain.
    for (qsizetype i = m_stack.results.size() - 1; i >= 0 && out.hStructure == nullptr; --i) {
        // Walking from the inner end outwards, the first structure start met is the closest
        // enclosing structure.
        if (resultType(m_stack.results[i]) != RESULT_STRUCTURE_START_TYPE)
            continue;
        RC rc = ResultQueryStructure(m_stack.results[i], &out.hStructure, nullptr);
        if (rc != RC_SUCCESS)
            return fail(rc);
    }
    if (out.hStructure == nullptr) {
        Prompts::current().beep();
        return false;
    }
    HGRAMMAR hGrammar = nullptr;
    RC rc = StructureQueryGrammar(out.hStructure, &hGrammar);
    if (rc != RC_SUCCESS)
        return fail(rc);
    // The handles must be identical, because the new element is built against this grammar and
    // names its structures. Which message appears depends on whether the array's own grammar is
    // still open.
    if (!m_array || hGrammar == nullptr || hGrammar != m_array->hGrammar() || !grammarIsOpen(hGrammar)) {
        // The results point into a run's own copy of the grammar (it was
        // changed and not mapped since), or the grammar has gone.
        refuse(m_array && grammarIsOpen(m_array->hGrammar())
                   ? tr("The results no longer match the grammar.  Map the file again, then insert the element.")
                   : tr("The grammar the results came from is no longer open."));
        return false;
    }
    HSTRING hStructureName = nullptr;
    if ((rc = StructureQueryName(out.hStructure, &hStructureName)) != RC_SUCCESS)
        return fail(rc);
    out.structureName = StringBridge::stringFromHandle(hStructureName);

    // What is prepared here is not the grammar's yet: its notices go nowhere.
    grammar::GrammarArray *array = m_array;
    array->disableUpdates();
    // Turns the notices back on at whichever return is taken from here on. The guarded pointer
    // covers an array that is destroyed in the meantime.
    ScopeExit resume([array = QPointer<grammar::GrammarArray>(array)] {
        if (array)
            array->enableUpdates(false);
    });

    HRESULT hInner = m_stack.results.last();
    const int innerType = resultType(hInner);
    FILEPOS start = 0;
    if ((rc = ResultQueryStart(hInner, &start)) != RC_SUCCESS)
        return fail(rc);
    out.kind = kind;

    // The element, named so that the structure has no other of that name.
    if (kind == ELEMENT_STRUCTURE) {
        // A new structure needs two objects: the structure itself and an element that wraps it.
        // Each step runs only if the code so far is RC_SUCCESS, so the first failure falls through
        // to the check at the end.
        Ref<HSTRING> structureName =
            newElementName(out.hStructure, QCoreApplication::translate("VantorixIt", "new structure"), &rc);
        Ref<HSTRUCTURE> structure;
        if (rc == RC_SUCCESS)
            rc = StructureCreate(structure.out(), hGrammar);
        if (rc == RC_SUCCESS)
            rc = StructureSetName(structure.get(), structureName.get());
        HSTRUCTURE hBuildingBlock = nullptr;
        if (rc == RC_SUCCESS)
            rc = StructureQueryBuildingBlock(out.hStructure, &hBuildingBlock);
        // The enclosing structure may have no building block; the new structure then gets no
        // parent.
        if (rc == RC_SUCCESS && hBuildingBlock != nullptr)
            rc = StructureSetParent(structure.get(), hBuildingBlock, TRUE);
        if (rc == RC_SUCCESS)
            rc = StructureElementCreateStructure(out.element.out(), structure.get());
        if (rc != RC_SUCCESS)
            return fail(rc);
    } else {
        Ref<HSTRING> elementName =
            newElementName(out.hStructure, QCoreApplication::translate("VantorixIt", "New Element"), &rc);
        if (rc == RC_SUCCESS)
            rc = StructureElementCreate(out.element.out(), ELEMENT_TYPE(kind), elementName.get(), TRUE);
        if (rc == RC_SUCCESS && kind == ELEMENT_STRING) {
            // Kept in a local so that the pointer passed on the next line stays valid during the
            // call.
            const QByteArray encoding = m_view.currentEncoding().toLatin1();
            rc = StructureElementStringSetEncoding(out.element.get(), encoding.constData());
        }
        if (rc != RC_SUCCESS)
            return fail(rc);
    }

    // Position, size and what the selected bytes propose.
    out.position = start;
    // With a result starting at 100 and a click on 106, the position is 100 and 6 bytes are
    // skipped. A selection starting at 104 changes this below to position 104 and 4 skipped.
    out.skipped = m_byteUnderMouse - start;
    bool propose = false;
    // In other select modes the size stays at 1 and neither a number value nor a string layout is
    // proposed.
    if (m_view.editor()->selectMode() == 1) {
        propose = true;
        SelectionController *controller = m_view.selectionController();
        const Selection *selection = controller != nullptr ? controller->selectionForPosition(m_byteUnderMouse) : nullptr;
        if (selection != nullptr) {
            out.position = selection->firstByte();
            out.skipped = out.position - start;
            // A number is limited to a size it can have, while other kinds take the whole
            // selection: 12 selected bytes give a number of 8 but a string of 12.
            out.size = kind == ELEMENT_NUMBER ? quint64(proposedNumberSize(selection->length()))
                                              : quint64(selection->length());
        }
        // Without a selection over the byte the proposals are read from the
        // clicked element's first byte (the position shown in the title).
    }
    // A selection can begin before the innermost result: one at 90 with the result at 100 would
    // give -10. The panel takes an unsigned count, where a negative value would turn into a huge
    // one.
    if (out.skipped < 0)
        out.skipped = 0;
    if (propose && kind == ELEMENT_NUMBER) {
        const QByteArray bytes = m_view.dataFromRange(out.position, qint64(out.size));
        NUMBER_TYPE numberType = NUMBER_INTEGER;
        ENDIAN_TYPE endian = ENDIAN_TYPE(0);
        SIGNED_TYPE sign = SIGNED_TYPE_NONE;
        // Fewer bytes than asked for would yield a value of the wrong width, so a short read ends
        // the command.
        if (bytes.size() != qsizetype(out.size))
            return fail(RC_OUT_OF_RANGE);
        // Whether the bytes are read as a float comes from the new element; byte order and sign
        // come from the enclosing structure's defaults, so the proposed value follows the settings
        // of its surroundings.
        rc = StructureElementNumberQueryType(out.element.get(), &numberType);
        if (rc == RC_SUCCESS)
            rc = StructureQueryDefaultEndianess(out.hStructure, &endian);
        if (rc == RC_SUCCESS)
            rc = StructureQueryDefaultSigned(out.hStructure, &sign);
        if (rc == RC_SUCCESS)
            rc = ValueCreate(out.fixedValue.out());
        if (rc == RC_SUCCESS)
            rc = ValueSetNumberFromData(out.fixedValue.get(), reinterpret_cast<const BYTE *>(bytes.constData()),
                                        size_t(bytes.size()), numberType == NUMBER_FLOAT ? TRUE : FALSE, endian,
                                        sign);
        if (rc != RC_SUCCESS)
            return fail(rc);
    } else if (propose && kind == ELEMENT_STRING) {
        const bool multiByte = m_view.stringFactory().bytesPerCharForEncoding(m_view.currentEncoding()) > 1;
        // Only the bytes the rules look at are read, however long the
        // selection is.
        const qint64 size = qint64(out.size);
        const QByteArray first = m_view.dataFromRange(out.position, 1);
        // For position 100 and size 8 the bytes at 100, 107 and 106 are read. A one-byte string
        // has no byte before the last, so the first stands in for it.
        const QByteArray last = m_view.dataFromRange(out.position + size - 1, 1);
        const QByteArray beforeLast = size > 1 ? m_view.dataFromRange(out.position + size - 2, 1) : first;
        // With a multi-byte encoding the layout does not depend on these bytes, so a short read is
        // tolerated there and counts as zero.
        if (!multiByte && (first.size() != 1 || last.size() != 1 || beforeLast.size() != 1))
            return fail(RC_OUT_OF_RANGE);
        auto byteOf = [](const QByteArray &b) { return b.isEmpty() ? 0 : int(quint8(b.front())); };
        const STRING_TYPE layout =
            proposedStringLayout(size, byteOf(first), byteOf(beforeLast), byteOf(last), multiByte);
        if ((rc = StructureElementStringSetType(out.element.get(), layout)) != RC_SUCCESS)
            return fail(rc);
    }
    // The two reference kinds get no length here; an offset does, taken from the proposed size.
    if (kind != ELEMENT_STRUCTURE_REF && kind != ELEMENT_GRAMMAR_REF &&
        (rc = StructureElementSetLength(out.element.get(), INT64(out.size), nullptr, LENGTH_UNIT_BYTES)) !=
            RC_SUCCESS)
        return fail(rc);

    // The element the new one splits.
    if (innerType == RESULT_STRUCTURE_ELEMENT_TYPE &&
        (rc = ResultQueryStructureElement(hInner, &out.hSplit, nullptr, nullptr)) != RC_SUCCESS)
        return fail(rc);

    // What the kind points at.
    if (kind == ELEMENT_OFFSET || kind == ELEMENT_STRUCTURE_REF) {
        Ref<HSTRING> target = StringBridge::stringHandle(name);
        if (!target)
            return fail(RC_OUT_OF_MEMORY);
        HSTRUCTURE hTarget = nullptr;
        BOOL found = FALSE;
        // A structure found by that name is linked directly. If there is none, the element keeps
        // the bare name and the command still succeeds.
        rc = GrammarQueryNodeByName(hGrammar, target.get(), &hTarget, &found);
        if (rc == RC_SUCCESS)
            rc = found && hTarget != nullptr ? StructureElementStructureRefSetStructure(out.element.get(), hTarget)
                                             : StructureElementStructureRefSetName(out.element.get(), target.get());
        if (rc != RC_SUCCESS)
            return fail(rc);
    } else if (kind == ELEMENT_CUSTOM && script != nullptr &&
               (rc = StructureElementCustomSetScript(out.element.get(), script)) != RC_SUCCESS) {
        return fail(rc);
    }
    return true;
}

void ElementInserter::showPanel(Prepared &prepared)
{
    // Created on first use and reused for later elements. Its check calls back into this object,
    // so the panel sees the current list of open grammars.
    if (!m_panel) {
        m_panel = new grammar::NewElementPanel(m_view.window());
        m_panel->setGrammarOpenCheck([this](HGRAMMAR hGrammar) { return grammarIsOpen(hGrammar); });
    }
    grammar::NewElementPanel &panel = *m_panel;
    // A panel still open for an earlier element lets go of it first.
    panel.discard();
    panel.setType(prepared.kind);
    panel.setElementSize(prepared.size);
    panel.setPosition(prepared.position);
    panel.setSurroundingStructure(prepared.structureName);
    // These two can fail, so they come before ownership is handed over: on failure the element and
    // value are still in prepared and are released with it.
    if (!panel.setHStructure(prepared.hStructure) || !panel.setHStructureElementSplit(prepared.hSplit)) {
        panel.discard();
        Prompts::current().beep();
        return;
    }
    // From here the panel owns the element and the value, and prepared is left without them.
    panel.setHStructureElementToAdd(std::move(prepared.element));
    panel.setSkippedBytes(quint64(prepared.skipped));
    panel.setHFixedValue(std::move(prepared.fixedValue));
    // The size has to be settled before the placement below measures the panel.
    panel.fitTitle();
    panel.adjustSize();
    const QPoint pointer = QCursor::pos();
    // Null when the pointer is on no screen; the view's screen is used then, and if that is
    // missing too, an empty rectangle.
    QScreen *screen = QGuiApplication::screenAt(pointer);
    if (screen == nullptr)
        screen = m_view.screen();
    // The panel's frame centred on the pointer; a panel not shown yet gets
    // the frame its window has.
    const QMargins frame = FramePlacement::margins(panel.isVisible() ? &panel : m_view.window());
    // Placement works with the outer frame: a panel of 300 by 200 with margins of 8 at the sides
    // and bottom and 30 on top is centred as 316 by 238.
    FramePlacement::placeFrame(&panel,
                               panelTopLeft(pointer, panel.size().grownBy(frame),
                                            screen != nullptr ? screen->availableGeometry() : QRect()),
                               frame);
    // Shown last, so the panel appears already filled and in its place.
    panel.showWindow();
}

} // namespace vx
