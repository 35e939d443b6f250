// The window of a grammar document: the outline of the grammar with its add
// button on the left, the inspector pane of the selected node on the right
// (or, switched, the grammar's description in its place), and the
// document's message pane under them in a split view.  Only the message
// pane collapses; the editor keeps its least height, and the window grows
// when the divider needs room for both.  The grammar stays among the opened
// grammars while the window is open, so binary documents offer it in their
// grammar pop-ups and map with the edits made here.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include "basetypes.h"

class QPlainTextEdit;
class QPropertyAnimation;
class QSplitter;


namespace vx {
class FileActions;
class GrammarDocumentActions;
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

class DescriptionContainer;
class GrammarCommands;
class GrammarDocument;

class GrammarWindow : public QMainWindow {
    Q_OBJECT

public:
    // The window of a grammar the opened grammars list: raised when a
    // document shows it, else a new document over it with its window,
    // shown (without `activate`: behind the active window, which keeps the
    // keyboard).  `path` is the grammar's file.
    static GrammarWindow *showFor(HGRAMMAR hGrammar, const QString &path, bool activate = true);
    // A new grammar document with its window, shown: an untitled new
    // grammar, or (with an extension) one named after it, with the type
    // identifier unless that is unknown ("dyn." or "public.data").
    static GrammarWindow *showNew(const QString &fileExtension = QString(), const QString &fileType = QString());
    // Opens the grammar file in a document of its own (or raises the one
    // showing it); on failure the user is told and nullptr comes back.
    static GrammarWindow *open(const QString &path, QWidget *parentForAlerts = nullptr);
    // The open grammar windows, in opening order.
    static QList<GrammarWindow *> windows();
    // Whether a window of the grammar is on the screen: the grammar is
    // being edited (binary documents keep such a grammar after a failed run).
    static bool isShownFor(HGRAMMAR hGrammar);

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
    // Where the inspector or, switched, the description shows.
    DescriptionContainer *descriptionContainer() const { return m_descriptionContainer; }
    // The Grammar menu's commands.
    GrammarCommands *commands() const { return m_commands; }
    GrammarDocumentActions *grammarActions() const;

    // The least height of the editor above the message pane: the inspector
    // and description's least height and a margin.
    int minEditorHeight() const;

    // A new window's size: at least kFirstWidth × kFirstHeight, wide enough
    // for the outline at kOutlineWidth beside an inspector `inspectorWidth`
    // wide (with `chromeWidth` for the dividers and frames), bounded by
    // most of the `available` screen.
    static constexpr int kFirstWidth = 820;
    static constexpr int kFirstHeight = 600;
    static constexpr int kOutlineWidth = 260;
    static constexpr int kLeastOutlineWidth = 180;
    static QSize firstSize(int inspectorWidth, int chromeWidth, QSize available);
    // Writes what was typed in the description to the grammar (leaving
    // the description, saving and closing do it too).
    void commitDescription();
    // Changes the window's height with a short animation (its top edge
    // stays where it is).
    void animateHeight(int height);

Q_SIGNALS:
    // A new untitled grammar's window became active for the first time: the
    // grammar information sheet is offered (`isNew`), once.
    void infoSheetRequested(bool isNew);

protected:
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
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
    void applySplitRules();
    void sizeToPanes(QSplitter *splitter);
    void makeRoomForMessages();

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
    DescriptionContainer *m_descriptionContainer = nullptr;
    GrammarCommands *m_commands = nullptr;
    QPointer<QPropertyAnimation> m_heightAnimation;
    FileActions *m_fileActions = nullptr;
    GrammarEditActions *m_structureActions = nullptr;
};

} // namespace vx::window
