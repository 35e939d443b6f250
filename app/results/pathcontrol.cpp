/*
 * Shows the chain of results over one byte as a row of buttons. A change of selection or results
 * reaches caretMoved, which reads the caret and passes it to updatePathControlForPos; the cells
 * found for that byte go to setCells, which fits the buttons to them. A click takes the opposite
 * way: it moves the caret through the selection controller and then emits cellClicked. m_cells and
 * m_buttons run in parallel, entry i of one belonging to entry i of the other.
 */
#include "results/pathcontrol.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "document/referencedocument.h"
#include "mapping/mappingsession.h"
#include "selection/selectioncontroller.h"

namespace vx::results {

PathControl::PathControl(document::ReferenceDocument &document, mapping::MappingSession &session, QWidget *parent)
    : QWidget(parent), m_document(&document), m_session(&session)
{
    setObjectName(QStringLiteral("pathControl"));
    setAccessibleName(tr("Structure path"));
    m_layout = new QHBoxLayout(this);
    m_layout->setContentsMargins(2, 0, 2, 0);
    m_layout->setSpacing(0);
    m_layout->addStretch();
    // Without a selection controller at this moment the caret is not followed later either; result
    // changes still refresh the path.
    if (SelectionController *sc = document.selectionController()) {
        connect(sc, &SelectionController::selectionChange, this, &PathControl::caretMoved);
        connect(sc, &SelectionController::selectionsChanged, this, &PathControl::caretMoved);
    }
    connect(&session, &mapping::MappingSession::resultsChanged, this,
            &PathControl::caretMoved);
    caretMoved();
}

void PathControl::caretMoved()
{
    if (!m_document)
        return;
    SelectionController *sc = m_document->selectionController();
    // Without a selection controller the path of byte 0 is shown.
    updatePathControlForPos(sc != nullptr ? sc->cursorPos() : 0);
}

void PathControl::updatePathControlForPos(qint64 bytePos)
{
    if (!m_document || !m_session)
        return;
    setCells(pathComponentCells(m_session->hResults(), bytePos));
}

void PathControl::setCells(const QList<PathCell> &cells)
{
    m_cells = cells;
    // Buttons are reused from the front, and those beyond the new chain are deleted. This avoids
    // rebuilding the row at each caret move.
    while (m_buttons.size() > cells.size())
        delete m_buttons.takeLast();
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i == m_buttons.size()) {
            auto *button = new QToolButton(this);
            button->setAutoRaise(true);
            button->setObjectName(QStringLiteral("pathCell%1").arg(i));
            connect(button, &QToolButton::clicked, this, [this, button] {
                // The position is looked up at the click, because the button outlives the cells it
                // was made for.
                const qsizetype at = m_buttons.indexOf(button);
                if (at < 0 || at >= m_cells.size())
                    return;
                // Copied before the caret moves, since that move can come back through caretMoved
                // and replace m_cells.
                const qint64 offset = m_cells.at(at).fileOffset;
                if (m_document && m_document->selectionController() != nullptr)
                    m_document->selectionController()->gotoPosition(offset);
                Q_EMIT cellClicked(offset);
            });
            // Inserted at its own position, which keeps the stretch added in the constructor last
            // and the buttons at the left.
            m_layout->insertWidget(int(i), button);
            m_buttons << button;
        }
        QToolButton *button = m_buttons.at(i);
        // Each cell but the last carries the separator in its text; the accessible name is set
        // without it.
        const QString text = i + 1 < cells.size() ? cells.at(i).text + QStringLiteral(" \u203A") : cells.at(i).text;
        button->setText(text);
        button->setAccessibleName(cells.at(i).text);
        button->setToolTip(tr("Go to %1").arg(cells.at(i).fileOffset));
        button->setProperty("fileOffset", cells.at(i).fileOffset);
    }
}

QString PathControl::pathText() const
{
    QStringList parts;
    for (const PathCell &c : m_cells)
        parts << c.text;
    return parts.join(QStringLiteral(" / "));
}

} // namespace vx::results
