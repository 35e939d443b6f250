// The window of a grammar document: the outline of the grammar with its add
// button on the left, the inspector pane of the selected node on the right,
// the grammar's description below the outline, and the document's message
// pane under them in a split view.  The grammar stays among the opened
// grammars while the window is open, so binary documents offer it in their
// grammar pop-ups and map with the edits made here.
#pragma once

#include <QMainWindow>

#include "basetypes.h"

class QPlainTextEdit;
class QSplitter;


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

class GrammarDocument;

class GrammarWindow : public QMainWindow {
    Q_OBJECT

public:
    // The window of a grammar the opened grammars list: raised when a
    // document shows it, else a new document over it with its window,
    // shown.  `path` is the grammar's file.
    static GrammarWindow *showFor(HGRAMMAR hGrammar, const QString &path);
    // A new grammar document with its window, shown: an untitled new
    // grammar, or (with an extension) one named after it, with the type
    // identifier unless that is unknown ("dyn." or "public.data").
    static GrammarWindow *showNew(const QString &fileExtension = QString(), const QString &fileType = QString());
    // Opens the grammar file in a document of its own (or raises the one
    // showing it); on failure the user is told and nullptr comes back.
    static GrammarWindow *open(const QString &path, QWidget *parentForAlerts = nullptr);
    // The open grammar windows, in opening order.
    static QList<GrammarWindow *> windows();

    // The window takes the document (it goes with the window).
    explicit GrammarWindow(GrammarDocument *document, QWidget *parent = nullptr);
    ~GrammarWindow() override;

    GrammarDocument *document() const { return m_document; }
    HGRAMMAR hGrammar() const;
    QPlainTextEdit *descriptionView() const { return m_description; }
    QSplitter *logSplitView() const { return m_logSplitView; }
    grammar::GrammarOutlineView *outline() const { return m_outline; }
    grammar::GrammarOutlineModel *outlineModel() const { return m_model; }
    grammar::ContextMenuButton *addButton() const { return m_addButton; }
    GrammarEditActions *structureActions() const { return m_structureActions; }
    FileActions *fileActions() const { return m_fileActions; }
    grammar::InspectorPanes *inspectorPanes() const { return m_panes; }

Q_SIGNALS:
    // A new untitled grammar's window became active for the first time: the
    // grammar information sheet is offered (`isNew`), once.
    void infoSheetRequested(bool isNew);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void updateActions();
    void showFileState();
    void showDescription();
    void selectPath(const QList<int> &path);
    void askAboutVersion(const QString &fileVersion, const QString &appVersion);
    void letGoOfGrammar();
    void announceGone();
    void addStructureElement();
    void showSelectedNode();

    GrammarDocument *m_document = nullptr;
    grammar::GrammarArray *m_array = nullptr;
    QPlainTextEdit *m_description = nullptr;
    QSplitter *m_logSplitView = nullptr;
    QWidget *m_logView = nullptr;
    bool m_announced = false;
    grammar::GrammarOutlineModel *m_model = nullptr;
    grammar::GrammarOutlineView *m_outline = nullptr;
    grammar::ContextMenuButton *m_addButton = nullptr;
    grammar::InspectorPanes *m_panes = nullptr;
    FileActions *m_fileActions = nullptr;
    GrammarEditActions *m_structureActions = nullptr;
};

} // namespace vx::window
