#pragma once
// The windows a start without documents shows: "FirstStart" (a welcome text
// with New Grammar and Open), "StartPanel" (the recent documents, those open
// at the last quit selected) and "SimpleStartPanel" (New Grammar, New File,
// Open).  Each closes after its action, and all close when any document is
// made or opened ("CloseStartupPanelNotification").
#include <QList>
#include <QMainWindow>
#include <QUrl>

#include "lifecycle/startpanel.h"

class QListView;
class QPushButton;
class QStandardItemModel;
class QTextBrowser;

namespace vx {

class StartPanelWindow : public QMainWindow {
    Q_OBJECT
public:
    // The panel of that kind (not shown; deleted when closed).
    static StartPanelWindow *make(StartPanelKind kind);

    StartPanelKind kind() const { return m_kind; }

    // The actions of the panels.
    void newGrammar();
    void newFile();
    void openDocument();
    // Opens the rows' files in order; no rows: nothing happens.
    void openFiles(const QList<QUrl> &urls);
    void openSelectedFiles();

    // StartPanel: the recent documents and the selected rows.
    QListView *recentDocumentsView() const { return m_recent; }
    QList<QUrl> recentDocuments() const;
    QList<QUrl> selectedDocuments() const;
    QPushButton *okButton() const { return m_ok; }
    // FirstStart: the welcome text, with the grammar folder's path (a link
    // that opens it) in place of {grammarsFolder} and {grammarsUrl}.
    QTextBrowser *textView() const { return m_text; }
    static QString welcomeText(const QString &html);
    // A link of the welcome text: opened by the desktop.
    void openLink(const QUrl &url);

protected:
    void showEvent(QShowEvent *event) override;

private:
    explicit StartPanelWindow(StartPanelKind kind);
    void loadRecentFiles();
    QPushButton *makeButton(const QString &text, const QString &objectName);

    StartPanelKind m_kind;
    QListView *m_recent = nullptr;
    QStandardItemModel *m_recentModel = nullptr;
    QPushButton *m_ok = nullptr;
    QTextBrowser *m_text = nullptr;
    QWidget *m_buttons = nullptr;
};

} // namespace vx
