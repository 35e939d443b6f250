#pragma once
// What the program does with the paths and URLs of its command line and of
// later starts: paths and file: URLs open as documents, a grammar: URL is
// installed after one question naming its host, and any other scheme gets
// the alert that it cannot be handled.  An empty list raises the program.
// A list of more than kAskAbove files asks first ("Open N files?"), and
// then opens them one after another, one per turn of the event loop, so
// that the window's thread never waits for the whole list.
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <memory>

class QWidget;

namespace vx {

class ResourceInstaller;
struct Alert;

class OpenRequests : public QObject {
    Q_OBJECT
public:
    explicit OpenRequests(QObject *parent = nullptr);

    // Opens one document; the default opens it in the process's document
    // list (or brings it to the front when it is open already).
    using DocumentOpener = std::function<void(const QString &path)>;
    void setDocumentOpener(DocumentOpener opener) { m_openDocument = std::move(opener); }
    // The installer for grammar: URLs (the grammar catalogue's when not set).
    void setInstaller(ResourceInstaller *installer);

    void open(const QStringList &items);
    // open(), then `settled` once every question the items put has been
    // answered (at once when none was put).  The questions never hold the
    // window's thread, also with no window to ask over: the launch decides
    // on its start panel in `settled`.
    void openThen(const QStringList &items, std::function<void()> settled);
    void openUrl(const QUrl &url);

    // More files than this at once are asked about first.
    static constexpr int kAskAbove = 50;
    // Items of large lists still waiting for their turn.
    qsizetype waiting() const { return m_waiting.size(); }

private:
    struct Questions;
    void openItems(const QStringList &items, const std::shared_ptr<Questions> &questions);
    void openUrl(const QUrl &url, const std::shared_ptr<Questions> &questions);
    // Asks over the active window, or alone when there is none.
    void askAbout(const Alert &question, const std::shared_ptr<Questions> &questions,
                  std::function<void(int answer)> answered);
    void raise();
    void openNextWaiting();

    DocumentOpener m_openDocument;
    QPointer<ResourceInstaller> m_installer;
    QList<QUrl> m_waiting;
    bool m_turnScheduled = false;
};

} // namespace vx
