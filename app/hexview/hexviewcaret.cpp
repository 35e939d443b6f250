/*
 * Blinks the caret with a timer and passes caret and selection changes on to the editor, the
 * structure path, the status notice and screen readers. Each change of visibility goes through
 * setShown(), which repaints the cells the caret leaves or enters. update() is where the timer
 * starts, and only with a controller in insert mode whose total length is zero; otherwise it calls
 * remove(), which stops the timer and hides the caret.
 */
#include "hexview/hexviewcaret.h"

#include <QAccessible>

#include "hexview/hexview.h"
#include "hexview/hexviewaccessible.h"
#include "selection/selection.h"
#include "selection/selectioncontroller.h"

namespace vx {

HexViewCaret::HexViewCaret(HexView &view) : m_view(view)
{
    m_timer.setInterval(kBlinkMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { setShown(!m_shown); });
}

HexViewCaret::~HexViewCaret()
{
    m_timer.stop();
}

CaretState HexViewCaret::state() const
{
    const SelectionController *controller = m_view.selectionController();
    return {controller ? controller->cursorPos() : 0, m_view.editor()->editingText(), m_shown};
}

QRectF HexViewCaret::rect() const
{
    const CaretState caret = state();
    if (!caret.shown || !m_view.selectionController() || !m_view.layout().hasMetrics())
        return {};
    return m_view.layout().caretRect(caret.position, caret.textColumn, m_view.topLine(), -m_view.pixelOffset());
}

void HexViewCaret::setShown(bool shown)
{
    // rect() is empty while m_shown is false, so it is taken on both sides of the change: showing
    // leaves only the second to repaint, hiding only the first.
    const QRectF before = rect();
    m_shown = shown;
    const QRectF after = rect();
    // Only the caret's cells are drawn again, with a pixel of room for
    // anti-aliased edges.
    if (!before.isEmpty())
        m_view.viewport()->update(before.toAlignedRect().adjusted(-1, -1, 1, 1));
    if (!after.isEmpty())
        m_view.viewport()->update(after.toAlignedRect().adjusted(-1, -1, 1, 1));
}

void HexViewCaret::update()
{
    const SelectionController *controller = m_view.selectionController();
    if (controller && controller->insertMode() && controller->totalLength() == 0) {
        m_timer.start(); // restarts a running timer
        setShown(true);
    } else {
        remove();
    }
}

void HexViewCaret::remove()
{
    m_timer.stop();
    setShown(false);
}

// ---- CaretObserver -----------------------------------------------------------------------

void HexViewCaret::updateForPosition(qint64 position)
{
    // m_reportedPosition starts at -1, so a first report of position 0 counts as a change; a
    // repeated position only refreshes the status.
    if (position != m_reportedPosition) {
        m_view.updateSelectionPath(position);
        if (m_view.m_observer)
            m_view.m_observer->hexViewPositionChanged(position);
        m_reportedPosition = position;
    }
    m_view.notifyCaretStatus();
}

void HexViewCaret::caretPosChanged(qint64 position)
{
    m_view.editor()->caretOrSelectionMoved();
    update();
    m_view.notifyCaretStatus();
    if (QAccessible::isActive()) {
        const int index = HexViewAccessible::indexOfByte(&m_view, m_view.visibleText(), position, m_view.editor()->editingText());
        QAccessibleTextCursorEvent event(&m_view, qMax(0, index));
        QAccessible::updateAccessibility(&event);
    }
}

void HexViewCaret::ensurePosVisible(qint64 position)
{
    m_view.ensurePosVisible(position);
}

bool HexViewCaret::selectionByteValid(qint64 position)
{
    // length() itself fails: in insert mode the caret can stand there, after the last byte, but
    // there is no byte to select.
    return position >= 0 && quint64(position) < m_view.length();
}

void HexViewCaret::updateContentOfSelection(Selection *selection)
{
    if (selection) {
        const qint64 first = selection->firstByte();
        // At most 100 bytes are read, so the content text of a huge selection costs no more than
        // that of a short one.
        const QByteArray bytes = m_view.dataFromRange(first, qMin<qint64>(selection->length(), 100));
        selection->setContent(bytes.isEmpty() ? QString() : m_view.textForBytes(bytes, m_view.editor()->editingText()));
        m_view.updateSelectionPath(first);
    }
    m_view.editor()->caretOrSelectionMoved();
    m_view.viewport()->update();
    m_view.notifyCaretStatus();
    if (QAccessible::isActive()) {
        QAccessibleTextSelectionEvent event(&m_view, 0, 0);
        QAccessible::updateAccessibility(&event);
    }
}

} // namespace vx
