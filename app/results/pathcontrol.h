// The path control under the hex view: the chain of structures and
// elements over the caret as a row of flat buttons, outermost first; each
// carries the byte offset where its result starts, and clicking it moves
// the caret there.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "results/resultstack.h"

class QHBoxLayout;
class QToolButton;

namespace vx::document {
class ReferenceDocument;
}

namespace vx::mapping {
class MappingSession;
}

namespace vx::results {

class PathControl : public QWidget {
    Q_OBJECT
public:
    PathControl(document::ReferenceDocument &document, mapping::MappingSession &session, QWidget *parent = nullptr);

    // Shows the chain over the byte (the caret, or a result chosen in the
    // outline).
    void updatePathControlForPos(qint64 bytePos);
    void setCells(const QList<PathCell> &cells);
    QList<PathCell> cells() const { return m_cells; }
    QList<QToolButton *> buttons() const { return m_buttons; }
    // The path as one text ("File[0] / Chunk[2] / Length[0]").
    QString pathText() const;

Q_SIGNALS:
    void cellClicked(qint64 fileOffset);

private:
    void caretMoved();

    QPointer<document::ReferenceDocument> m_document;
    QPointer<mapping::MappingSession> m_session;
    QHBoxLayout *m_layout = nullptr;
    QList<QToolButton *> m_buttons;
    QList<PathCell> m_cells;
};

} // namespace vx::results
