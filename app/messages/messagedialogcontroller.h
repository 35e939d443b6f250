#pragma once
// A view of a message list (messagelist.h): the table with its controls,
// shown in a pane of the document window, in a panel docked at the bottom
// of it, or in a window of its own, as the user chose.  The window that
// shows a document makes it for the document's list; the widgets are made
// when they are first shown or asked for.  The list asks for the view to
// be shown (an error arrived) or hidden; the view follows.
#include <QDockWidget>
#include <QObject>
#include <QPointer>
#include <QSplitter>
#include <QWidget>

#include <basetypes.h>

class QComboBox;

namespace vx {

class MessageList;
class MessageTableModel;
class MessageTableView;

class MessageDialogController : public QObject {
    Q_OBJECT
public:
    // A view of a list of its own (a grammar document's, the program's).
    MessageDialogController();
    // A view of `list`, which outlives it (the document's).
    explicit MessageDialogController(MessageList *list, QObject *parent = nullptr);
    ~MessageDialogController() override;

    // The one list of the process that is not a document's (the grammar
    // catalogue logs into it), with its view; made on first use.
    static MessageDialogController *globalMessageDialogController();

    MessageList *messageList() const;
    // The list's destination, which its owner attaches to its Log.
    HLOGDEST logDest() const;

    // ---- where the list is shown (main thread)
    int messageDisplayOption() const;
    void showWindow();
    void hide();
    void setSplitView(QSplitter *splitView, QWidget *subView);
    void logWindowOpenedInDocument(bool opened);
    bool openedWindow() const { return m_openedWindow; }
    bool openedDrawer() const { return m_openedDrawer; }
    bool openedInDocumentWindow() const { return m_openedInDocumentWindow; }
    static int minLogViewHeight() { return 150; }

    // ---- actions
    void copy();
    QString pasteboardString() const { return m_pasteboardString; }
    void gotoPosition();
    void showHelp();

    // ---- widgets (for the document window and tests)
    // The list's widgets and its window of its own are made when they are
    // first shown or asked for: most lists are never shown in a window,
    // the process's own list often not at all.
    QWidget *window() const;
    QWidget *logContentView() const { return m_content; } // nullptr until made
    QDockWidget *drawer() const { return m_drawer; }
    MessageTableView *tableView() const;
    MessageTableModel *model() const;

private:
    void followList();
    void buildContent();
    void buildWindow();
    void selectFirstRowIfPending();
    void displayOptionChanged();
    QWidget *documentWindow() const;
    void setOpened(bool window, bool drawer, bool inDocument);

    QPointer<MessageList> m_list;
    bool m_paneOverride = false; // pane chosen by dragging, not stored
    bool m_openedWindow = false;
    bool m_openedDrawer = false;
    bool m_openedInDocumentWindow = false;
    QString m_pasteboardString;
    QPointer<QSplitter> m_logSplitView;
    QPointer<QWidget> m_documentLogView;
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_windowHost; // the window's central widget
    QPointer<QWidget> m_content;
    QPointer<QDockWidget> m_drawer;
    // Inside the content, which its document window may take with it.
    QPointer<MessageTableView> m_table;
    QPointer<QComboBox> m_debugPopUp;
};

} // namespace vx
