#include "catalogue/openedgrammarlist.h"

#include "grammar/structurenode.h"
#include "messages/messagedialogcontroller.h"
#include "platform/notificationhub.h"
#include "platform/prompts.h"
#include "platform/systemlog.h"
#include "text/stringbridge.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVariantMap>

#include <grammar.h>
#include <grammarmanager.h>
#include <ownership.h>
#include <rc.h>
#include <structurereader.h>
#include <trace.h>

namespace vx::catalogue {

namespace {

QString queried(HGRAMMAR hGrammar, RC (*query)(HGRAMMAR, HSTRING *))
{
    if (hGrammar == nullptr)
        return QString();
    HSTRING h = nullptr;
    const RC rc = query(hGrammar, &h);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return QString();
    }
    return StringBridge::stringFromHandle(h);
}

} // namespace

QStringList splitExtensions(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    QStringList out;
    for (QString ext : text.split(separators, Qt::SkipEmptyParts)) {
        if (ext.startsWith(QLatin1Char('.')))
            ext.remove(0, 1);
        if (!ext.isEmpty())
            out << ext;
    }
    return out;
}

QString grammarName(HGRAMMAR hGrammar)
{
    return queried(hGrammar, &GrammarQueryName);
}

QString grammarUTI(HGRAMMAR hGrammar)
{
    return queried(hGrammar, &GrammarQueryUTI);
}

QString grammarFileExtension(HGRAMMAR hGrammar)
{
    return queried(hGrammar, &GrammarQueryFileExtension);
}

OpenedGrammarList::OpenedGrammarList(HGRAMMARMANAGER hManager, HLOG hLog) : m_hManager(hManager), m_hLog(hLog) {}

OpenedGrammarList::~OpenedGrammarList()
{
    closeAll();
}

HGRAMMAR OpenedGrammarList::grammarAt(int index) const
{
    return index >= 0 && index < m_grammars.size() ? m_grammars.at(index).hGrammar : nullptr;
}

QString OpenedGrammarList::pathAt(int index) const
{
    return index >= 0 && index < m_grammars.size() ? m_grammars.at(index).path : QString();
}

QString OpenedGrammarList::pathOf(HGRAMMAR hGrammar) const
{
    for (const Entry &e : m_grammars) {
        if (e.hGrammar == hGrammar)
            return e.path;
    }
    return {};
}

HGRAMMAR OpenedGrammarList::openGrammarFile(const QString &path, QString *problem)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    for (const Entry &e : std::as_const(m_grammars)) {
        if (!canonical.isEmpty() && QFileInfo(e.path).canonicalFilePath() == canonical)
            return e.hGrammar;
    }
    auto fail = [&](const QString &text) -> HGRAMMAR {
        SystemLog::write(QStringLiteral("Error opening document '%1': '%2'").arg(path, text));
        if (problem != nullptr)
            *problem = text;
        return nullptr;
    };
    const QFileInfo info(path);
    if (!info.isFile())
        return fail(tr("Not a file"));
    if (m_hManager == nullptr)
        return fail(tr("No grammar manager"));
    Ref<HSTRING> hPath = StringBridge::stringHandle(info.absoluteFilePath());
    if (!hPath)
        return fail(tr("Out of memory"));
    char version[32] = {};
    HGRAMMAR hGrammar = nullptr;
    const RC rc = GrammarManagerReadGrammarFile(m_hManager, version, hPath.get(), m_hLog, &hGrammar);
    if (rc != RC_SUCCESS || hGrammar == nullptr)
        return fail(SystemLog::problemText(rc));
    m_grammars.append({hGrammar, info.absoluteFilePath()});
    Q_EMIT changed();

    // Binary documents of this kind hear of it (and may apply it).
    QVariantMap keys;
    const QString uti = grammarUTI(hGrammar);
    const QString extension = grammarFileExtension(hGrammar);
    if (!uti.isEmpty())
        keys.insert(QString::fromLatin1(notice::GrammarOpenedKeyUTI), uti);
    if (!extension.isEmpty())
        keys.insert(QString::fromLatin1(notice::GrammarOpenedKeyFileExtension), extension);
    if (!keys.isEmpty())
        NotificationHub::shared().post(QString::fromLatin1(notice::GrammarOpened), this, keys);
    return hGrammar;
}

HGRAMMAR openedGrammarForUTI(const document::OpenedGrammars &grammars, const QString &uti, const QString &fileExtension)
{
    for (int i = 0; i < grammars.count(); ++i) {
        HGRAMMAR h = grammars.grammarAt(i);
        if (h == nullptr)
            continue;
        if (!uti.isEmpty() && grammarUTI(h) == uti)
            return h;
        if (!fileExtension.isEmpty() &&
            splitExtensions(grammarFileExtension(h)).contains(fileExtension, Qt::CaseInsensitive))
            return h;
    }
    return nullptr;
}

bool isGrammarFile(const QString &path)
{
    return QFileInfo(path).suffix().compare(QLatin1String("grammar"), Qt::CaseInsensitive) == 0;
}

HGRAMMAR openGrammarReportingFailure(const QString &path, QWidget *parentForAlerts)
{
    QString problem;
    if (HGRAMMAR hGrammar = document::DocumentServices::openedGrammars().openGrammarFile(path, &problem))
        return hGrammar;
    Alert alert;
    alert.title = QCoreApplication::translate("VantorixIt", "Grammar couldn't be read");
    alert.informativeText = QStringLiteral("\u201c%1\u201d: %2").arg(QFileInfo(path).fileName(), problem);
    alert.objectName = QStringLiteral("GrammarError");
    MessageDialogController *messages = MessageDialogController::globalMessageDialogController();
    if (messages->countOfMessages() > 0) {
        alert.informativeText += QLatin1Char('\n') + QCoreApplication::translate("VantorixIt", "The message window lists the details.");
        messages->showWindow();
    }
    Prompts::current().alert(parentForAlerts, alert);
    return nullptr;
}

bool readGrammarAlone(const QString &path, HLOG hLog, bool headerOnly, const std::function<void(HGRAMMAR)> &visit,
                      QString *problem)
{
    Ref<HGRAMMARMANAGER> manager;
    RC rc = GrammarManagerCreate(manager.out());
    Ref<HGRAMMAR> grammar;
    if (rc == RC_SUCCESS)
        rc = GrammarCreate(grammar.out(), manager.get());
    // The grammar leaves its manager before either goes.
    ScopeExit unregister([&] {
        if (grammar)
            GrammarManagerUnregisterGrammar(manager.get(), nullptr, grammar.get());
    });
    Ref<HSTRING> hPath = StringBridge::stringHandle(path);
    if (rc == RC_SUCCESS && !hPath)
        rc = RC_OUT_OF_MEMORY;
    if (rc == RC_SUCCESS)
        rc = GrammarReadFromFile(grammar.get(), nullptr, hPath.get(), nullptr, hLog, headerOnly ? TRUE : FALSE);
    if (rc == RC_SUCCESS && visit)
        visit(grammar.get());
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        if (problem != nullptr)
            *problem = SystemLog::problemText(rc);
    }
    return rc == RC_SUCCESS;
}

void OpenedGrammarList::closeAll()
{
    if (m_grammars.isEmpty())
        return;
    const QList<Entry> grammars = std::exchange(m_grammars, {});
    Q_EMIT changed(); // documents let go of them first
    for (const Entry &e : grammars) {
        grammar::detachGrammarWrappers(e.hGrammar);
        if (m_hManager != nullptr)
            GrammarManagerUnregisterGrammar(m_hManager, nullptr, e.hGrammar);
        if (GrammarDestroy(e.hGrammar) != RC_SUCCESS)
            TRACE_DESTROY_ERROR("Grammar", "OpenedGrammarList");
    }
    NotificationHub::shared().post(QString::fromLatin1(notice::GrammarClosed), this, QVariantMap());
}

} // namespace vx::catalogue
