#include "lifecycle/openrequests.h"
#include "catalogue/grammarcatalogue.h"
#include "catalogue/openedgrammarlist.h"
#include "catalogue/resourceinstaller.h"
#include "window/documentlist.h"
#include "platform/frontwindow.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"

#include <QApplication>
#include <QLocale>
#include <QTimer>

namespace vx {

OpenRequests::OpenRequests(QObject *parent) : QObject(parent) {}

void OpenRequests::setInstaller(ResourceInstaller *installer)
{
    m_installer = installer;
}

// The questions one open() put that are still unanswered, and what runs
// once the last of them was answered.
struct OpenRequests::Questions {
    int unanswered = 0;
    bool allPut = false;
    std::function<void()> settled;

    void settleWhenAnswered()
    {
        if (allPut && unanswered == 0 && settled)
            std::exchange(settled, {})();
    }
};

void OpenRequests::open(const QStringList &items)
{
    openThen(items, {});
}

void OpenRequests::openThen(const QStringList &items, std::function<void()> settled)
{
    auto questions = std::make_shared<Questions>();
    questions->settled = std::move(settled);
    openItems(items, questions);
    questions->allPut = true;
    questions->settleWhenAnswered();
}

void OpenRequests::openItems(const QStringList &items, const std::shared_ptr<Questions> &questions)
{
    // The user asked for these from outside: the windows they open and the
    // questions they ask come forward also from the application the user
    // asked in (not what the program shows later on its own account).
    const FrontWindow::AskedFromOutside request;
    if (items.isEmpty()) {
        raise();
        return;
    }
    // Grammar files first, wherever they stand: the documents opened after
    // them can choose them at once.
    QStringList ordered;
    for (const QString &item : items) {
        if (catalogue::isGrammarFile(item))
            ordered << item;
    }
    for (const QString &item : items) {
        if (!catalogue::isGrammarFile(item))
            ordered << item;
    }
    QList<QUrl> urls;
    urls.reserve(ordered.size());
    qsizetype files = 0;
    for (const QString &item : std::as_const(ordered)) {
        urls << (item.startsWith(QLatin1Char('/')) ? QUrl::fromLocalFile(item) : QUrl(item));
        if (urls.last().isLocalFile())
            ++files;
    }
    if (files <= kAskAbove) {
        for (const QUrl &url : std::as_const(urls))
            openUrl(url, questions);
        return;
    }
    // Each file opens a window or shows why it cannot: many of them are
    // asked about first, then opened one per turn of the event loop.
    Alert question;
    question.icon = QMessageBox::Question;
    question.objectName = QStringLiteral("OpenManyFilesQuestion");
    question.title = tr("Open %1 files?").arg(QLocale().toString(files));
    question.informativeText = tr("Each file opens in a window of its own.");
    question.buttons = {tr("Open"), tr("Cancel")};
    question.cancelButton = 1;
    askAbout(question, questions, [this, urls](int answer) {
        if (answer != 0)
            return;
        m_waiting << urls;
        if (!m_turnScheduled) {
            m_turnScheduled = true;
            QTimer::singleShot(0, this, &OpenRequests::openNextWaiting);
        }
    });
}

void OpenRequests::askAbout(const Alert &question, const std::shared_ptr<Questions> &questions,
                            std::function<void(int answer)> answered)
{
    // Over the active window the other windows' questions stay answerable;
    // with none (at launch, or while another program is in front) the
    // question stands alone.  Either way nothing waits for the answer.
    ++questions->unanswered;
    Prompts::current().ask(QApplication::activeWindow(), question, this,
                           [questions, answered = std::move(answered)](int answer) {
                               answered(answer);
                               --questions->unanswered;
                               questions->settleWhenAnswered();
                           });
}

void OpenRequests::openNextWaiting()
{
    m_turnScheduled = false;
    if (m_waiting.isEmpty())
        return;
    const QUrl url = m_waiting.takeFirst();
    // The next turn is asked for first: an alert about this file may run
    // a loop of its own, and the files after it go on meanwhile.
    if (!m_waiting.isEmpty()) {
        m_turnScheduled = true;
        QTimer::singleShot(0, this, &OpenRequests::openNextWaiting);
    }
    openUrl(url);
}

void OpenRequests::openUrl(const QUrl &url)
{
    openUrl(url, std::make_shared<Questions>());
}

void OpenRequests::openUrl(const QUrl &url, const std::shared_ptr<Questions> &questions)
{
    const QString scheme = url.scheme();
    if (scheme == QLatin1String("file")) {
        const QString path = url.toLocalFile();
        if (m_openDocument)
            m_openDocument(path);
        else
            window::DocumentList::shared().open({QUrl::fromLocalFile(path)}, QApplication::activeWindow());
        return;
    }
    if (scheme == QLatin1String("grammar")) {
        // A web page can hand the desktop any grammar: URL, so nothing is
        // fetched before the user agreed to the host, and a URL that would be
        // refused is not even asked about.
        const QString problem = ResourceInstaller::refusal(url);
        if (!problem.isEmpty()) {
            SystemLog::write(QStringLiteral("Refused to download '%1': %2").arg(url.toString(), problem));
            return;
        }
        const QUrl transfer = ResourceInstaller::transferUrl(url);
        Alert question;
        question.icon = QMessageBox::Question;
        question.objectName = QStringLiteral("InstallGrammarQuestion");
        question.title = tr("Install grammar from '%1'?").arg(transfer.authority());
        question.informativeText = tr("The grammar '%1' will be downloaded from %2 and installed.")
                                       .arg(url.fileName(QUrl::FullyDecoded), transfer.toString());
        question.buttons = {tr("Install"), tr("Cancel")};
        askAbout(question, questions, [this, url](int answer) {
            if (answer != 0)
                return;
            // The catalogue's own installer tells it of the new grammar.
            if (m_installer.isNull())
                catalogue::GrammarManager::shared().installGrammar(url);
            else
                m_installer->installResource(url);
        });
        return;
    }
    Alert refusal;
    refusal.icon = QMessageBox::Warning;
    refusal.objectName = QStringLiteral("UnhandledUrlScheme");
    refusal.title = tr("URL scheme '%1' can't be handled by Vantorix It!").arg(scheme);
    Prompts::current().tell(QApplication::activeWindow(), refusal);
}

void OpenRequests::raise()
{
    QWidget *target = QApplication::activeWindow();
    if (target == nullptr) {
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows) {
            if (w->isVisible() && w->isWindow()) {
                target = w;
                break;
            }
        }
    }
    if (target == nullptr)
        return;
    target->showNormal();
    target->raise();
    target->activateWindow();
}

} // namespace vx
