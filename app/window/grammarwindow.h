// The window of a grammar file opened through File > Open or the command
// line, until grammar documents can be saved: the outline of the grammar
// with its add button on the left, room for the inspector panes on the
// right.  The grammar itself stays among the opened grammars, so binary
// documents keep offering it in their grammar pop-ups; edits made here are
// what they map with.
#pragma once

#include <QMainWindow>

#include "basetypes.h"


namespace vx {
class FileActions;
class GrammarEditActions;
}

namespace vx::grammar {
class ContextMenuButton;
class GrammarArray;
class InspectorPanes;
class GrammarOutlineModel;
class GrammarOutlineView;
}

namespace vx::window {

class GrammarWindow : public QMainWindow {
    Q_OBJECT

public:
    // The window of the grammar, made and shown when there is none yet, or
    // raised.  `path` names the grammar's file in the title.
    static GrammarWindow *showFor(HGRAMMAR hGrammar, const QString &path);
    // The open grammar windows, in opening order.
    static QList<GrammarWindow *> windows();

    GrammarWindow(HGRAMMAR hGrammar, const QString &path, QWidget *parent = nullptr);
    ~GrammarWindow() override;

    HGRAMMAR hGrammar() const;
    grammar::GrammarOutlineView *outline() const { return m_outline; }
    grammar::GrammarOutlineModel *outlineModel() const { return m_model; }
    grammar::ContextMenuButton *addButton() const { return m_addButton; }
    GrammarEditActions *structureActions() const { return m_structureActions; }
    FileActions *fileActions() const { return m_fileActions; }
    grammar::InspectorPanes *inspectorPanes() const { return m_panes; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void updateActions();
    void addStructureElement();
    void showSelectedNode();

    grammar::GrammarArray *m_array = nullptr;
    grammar::GrammarOutlineModel *m_model = nullptr;
    grammar::GrammarOutlineView *m_outline = nullptr;
    grammar::ContextMenuButton *m_addButton = nullptr;
    grammar::InspectorPanes *m_panes = nullptr;
    FileActions *m_fileActions = nullptr;
    GrammarEditActions *m_structureActions = nullptr;
};

} // namespace vx::window
