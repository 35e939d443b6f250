// The window of a binary document: the hex view with the table of its
// selections under it, the results outline to the right behind an animated
// divider, the message pane at the bottom, and the toolbar with the go-to
// field, the grammar pop-up and "Parse".  The window owns its commands in
// groups (file, edit, navigation, grammar), enables them from the typed
// signals of the document, its selections, its mapping session, the hex
// view and the clipboard, and exports the results of the last run.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include "actions/windowactions.h"
#include "basetypes.h"
#include "hexview/hexview.h"
#include "ownership.h"

class QAction;
class QComboBox;

class QLineEdit;
class QSplitter;

namespace vx {
class AnimatedSplitter;
class EditActions;
class FileActions;
class FocusFrameScrollArea;
class GrammarActions;
class MainMenu;
class MessageDialogController;
class NavigationActions;
class GotoPositionController;
class SelectionsTableView;
} // namespace vx

namespace vx::document {
class ReferenceDocument;
}

namespace vx::find {
class SearchPanel;
}

namespace vx::mapping {
class MappingSession;
}

namespace vx::results {
class PathControl;
class ResultsOutlineView;
} // namespace vx::results

namespace vx::window {

class DocumentPanels;
class GrammarChoiceModel;
class PrintController;
class StatusBarPresenter;

class DocumentWindow : public QMainWindow, public HexViewObserver {
    Q_OBJECT

public:
    // The window of the document and of the session that maps it (both
    // outlive the window).
    DocumentWindow(document::ReferenceDocument *document, mapping::MappingSession *session);
    ~DocumentWindow() override;

    document::ReferenceDocument *document() const { return m_document; }
    mapping::MappingSession *mappingSession() const { return m_session; }

    // ---- The window's parts ----------------------------------------------------
    HexView *hexView() const { return m_hexView; }
    results::ResultsOutlineView *resultsView() const { return m_resultsView; }
    results::PathControl *pathControl() const { return m_pathControl; }
    AnimatedSplitter *mainSplitView() const { return m_mainSplitView; }
    QWidget *leftSplitView() const { return m_leftSplitView; }
    QWidget *rightView() const { return m_rightView; }
    AnimatedSplitter *hexSelectionsSplitView() const { return m_hexSelectionsSplitView; }
    // The view of the document's message list (pane, drawer or window).
    MessageDialogController *messageDialogController() const { return m_messages; }
    SelectionsTableView *selectionsTableView() const { return m_selectionsTableView; }
    QSplitter *logSplitView() const { return m_logSplitView; }
    QWidget *logView() const { return m_logView; }
    QLineEdit *goToPositionField() const { return m_goToPositionField; }
    QComboBox *grammarPopUpButton() const { return m_grammarPopUpButton; }
    QComboBox *resultsScriptPopUpButton() const { return m_resultsScriptPopUpButton; }
    QAction *parseToolbarItem() const;
    QAction *processResultsToolbarItem() const;

    // ---- The window's commands ----------------------------------------------------
    FileActions *fileActions() const { return m_fileActions; }
    EditActions *editActions() const { return m_editActions; }
    NavigationActions *navigationActions() const { return m_navigationActions; }
    GrammarActions *grammarActions() const { return m_grammarActions; }
    // The tool panels and their commands.
    DocumentPanels *panels() const { return m_panels; }
    // Help opens the page for the window's state (helpAnchor()).
    QAction *helpAction() const { return m_helpAction; }
    MainMenu *mainMenu() const { return m_mainMenu; }
    // Page Setup, Print, the print options, the preview and the print job.
    PrintController *printController() const { return m_printController; }
    GotoPositionController *gotoPositionController() const;
    // The find panel (nullptr until the first find).
    find::SearchPanel *searchPanel() const;
    // The width the left pane had before the results pane was hidden (0
    // until then).
    double lastSplitViewSubViewLeftWidth() const { return m_lastSplitViewSubViewLeftWidth; }

    // ---- Commands ---------------------------------------------------------------
    // The go-to field: an expression, relative to the caret when it starts
    // with "+" or "-".
    void jumpToPosition();
    void showGotoPositionSheet();
    // Makes the find panel on first use (this document's hex view then
    // follows its notices), hands it the bytes and the code page and shows
    // it; with the selection, the selected bytes (at most 128) become its
    // hex pattern.
    void find();
    void findUsingSelection();
    void gotoPosition(qint64 position);
    void showHelp();
    // The help anchor the window's help opens.
    QString helpAnchor() const;
    // Writes the results of the last run to a file the user chooses (the
    // overload with a path writes there without asking) on the document's
    // file queue, with the write's progress sheet and Stop: true when the
    // write started; exportEnded() tells its end, and a failure is shown.
    void exportResultsToText();
    void exportResultsToXML();
    bool exportResults(const QString &path, int format);

    // ---- The results pane and the selections table --------------------------------
    void showResultsView();
    void hideResultsView();
    // Widens the results pane to show its outline's fitted columns, up to
    // half the window, while its width is the window's choice.
    void fitResultsPane();
    void updateSelectionsTableHeight();

    // ---- Enabling the commands ------------------------------------------------------
    // Each group's state as the window sees it now.
    FileState fileState() const;
    EditState editState() const;
    NavigationState navigationState() const;
    GrammarState grammarState() const;
    void updateFileActions();
    void updateEditActions();
    void updateNavigationActions();
    void updateGrammarActions();
    void updateActions();

    // Hands the document's objects to the hex view and makes it the
    // window's focus (the window's load order).
    void wireHexView();

    // ---- Caret followers (HexViewObserver) ----------------------------------------------
    void hexViewPositionChanged(qint64 position) override;
    void insertModeChanged(bool insertMode) override;
    void updatePathControlForPos(qint64 position);

    // ---- Keyboard focus --------------------------------------------------------------
    // The area around the hex view that draws its focus ring.
    FocusFrameScrollArea *hexViewFrame() const { return m_hexViewFrame; }
    // The panes in keyboard order: the Position field, the grammar pop-up,
    // the hex view, the selections table, the results outline, the messages.
    QList<QWidget *> panes() const;
    // Gives the focus to the next (or previous) pane that shows (F6).
    void focusPane(bool next);

    // Where a new window goes: a step right and down from the window opened
    // before it, back to the top-left of the screen's free area when it
    // would no longer fit.
    static QPoint cascadedTopLeft(const QRect &previousFrame, const QSize &size, const QRect &available);
    static constexpr int kCascadeStep = 24;

Q_SIGNALS:
    // An export ended: written, or not (stopped, or failed and shown).
    void exportEnded(const QString &path, bool written);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    // Tab and Shift+Tab pass over collapsed panes.
    bool focusNextPrevChild(bool next) override;

private:
    void buildViews();
    void buildToolbar();
    void buildActions();
    void buildMenus();
    void layOutPanes();
    void resultsVisibleChanged(bool visible);
    // Asks where to export the results, without waiting, and exports there
    // once answered.
    void exportResultsAfterAsking(const QString &title, const QString &suffix, const QString &filter, int format);
    void exportFailed(const QString &path, const QString &problem);

    document::ReferenceDocument *m_document;
    mapping::MappingSession *m_session;
    HexView *m_hexView = nullptr;
    StatusBarPresenter *m_statusBar = nullptr;
    FocusFrameScrollArea *m_hexViewFrame = nullptr;
    results::ResultsOutlineView *m_resultsView = nullptr;
    results::PathControl *m_pathControl = nullptr;
    AnimatedSplitter *m_mainSplitView = nullptr;
    QWidget *m_leftSplitView = nullptr;
    QWidget *m_rightView = nullptr;
    AnimatedSplitter *m_hexSelectionsSplitView = nullptr;
    SelectionsTableView *m_selectionsTableView = nullptr;
    QSplitter *m_logSplitView = nullptr;
    QWidget *m_logView = nullptr;
    QLineEdit *m_goToPositionField = nullptr;
    QComboBox *m_grammarPopUpButton = nullptr;
    QComboBox *m_resultsScriptPopUpButton = nullptr;
    FileActions *m_fileActions = nullptr;
    EditActions *m_editActions = nullptr;
    NavigationActions *m_navigationActions = nullptr;
    GrammarActions *m_grammarActions = nullptr;
    DocumentPanels *m_panels = nullptr;
    QAction *m_helpAction = nullptr;
    MainMenu *m_mainMenu = nullptr;
    PrintController *m_printController = nullptr;
    QPointer<GotoPositionController> m_gotoPositionController;
    QPointer<find::SearchPanel> m_searchPanel;
    MessageDialogController *m_messages = nullptr; // a child, deleted first
    GrammarChoiceModel *m_grammarChoices = nullptr;
    Ref<HEXPRESSIONEVALUATOR> m_goToEvaluator; // the Position field's
    double m_lastSplitViewSubViewLeftWidth = 0;
    bool m_resultsPaneSizedByUser = false; // the divider was dragged
    bool m_laidOut = false;
};

} // namespace vx::window
