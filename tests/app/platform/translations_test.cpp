// The program's texts reach a translator: lupdate extracts them from app/,
// every translation is made the source in «», lrelease compiles that, and
// real windows built under the translator show the marked texts.  This
// catches a text whose context at run time is not the one lupdate wrote
// (a tr() that resolves to another class, a table translated in another
// context than it was marked in), which the extraction check cannot see.
#include "guitest.h"

#include "actions/mainmenu.h"
#include "preferences/preferencescontroller.h"
#include "undo/undomanager.h"

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QToolBar>
#include <QTranslator>

using namespace vx;

namespace {

bool marked(const QString &text)
{
    return text.startsWith(QStringLiteral("\u00ab")) && text.endsWith(QStringLiteral("\u00bb"));
}

// The texts of a window that are not marked; empty texts, separators and
// texts that are data (numbers, a font's name) are left out by the caller's
// choice of widgets.
QStringList unmarked(const QStringList &texts)
{
    QStringList out;
    for (const QString &t : texts)
        if (!t.isEmpty() && !marked(t))
            out << t;
    return out;
}

} // namespace

class TranslationsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void mainMenuTablesAreTranslated();
    void preferencesWindowIsTranslated();
    void placeholdersSurviveTranslation();

private:
    QTemporaryDir m_dir;
    QTranslator m_translator;
    std::unique_ptr<test::FreshFolders> m_folders;
};

void TranslationsTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    const QString ts = m_dir.filePath(QStringLiteral("marked.ts"));
    const QString qm = m_dir.filePath(QStringLiteral("marked.qm"));
    QProcess lupdate;
    lupdate.start(QStringLiteral(VX_LUPDATE),
                  {QStringLiteral("-extensions"), QStringLiteral("cpp,h"), QStringLiteral("-silent"),
                   QStringLiteral(VX_SOURCE_DIR "/app"), QStringLiteral("-ts"), ts});
    QVERIFY(lupdate.waitForFinished(120000));
    QCOMPARE(lupdate.exitCode(), 0);

    QFile file(ts);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(file.readAll());
    file.close();
    // <source>X</source> ... <translation type="unfinished"></translation>
    // becomes a finished translation «X».
    static const QRegularExpression message(
        QStringLiteral("(<source>(.*?)</source>.*?)<translation type=\"unfinished\"></translation>"),
        QRegularExpression::DotMatchesEverythingOption);
    xml.replace(message, QStringLiteral("\\1<translation>\u00ab\\2\u00bb</translation>"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml.toUtf8());
    file.close();

    QProcess lrelease;
    lrelease.start(QStringLiteral(VX_LRELEASE), {QStringLiteral("-silent"), ts, QStringLiteral("-qm"), qm});
    QVERIFY(lrelease.waitForFinished(120000));
    QCOMPARE(lrelease.exitCode(), 0);
    QVERIFY(m_translator.load(qm));
    QVERIFY(QCoreApplication::installTranslator(&m_translator));
}

void TranslationsTest::cleanupTestCase()
{
    QCoreApplication::removeTranslator(&m_translator);
}

void TranslationsTest::init()
{
    m_folders = std::make_unique<test::FreshFolders>();
}

void TranslationsTest::cleanup()
{
    m_folders.reset();
}

// The menus are built from tables marked in the one fixed context.
void TranslationsTest::mainMenuTablesAreTranslated()
{
    QMainWindow window;
    window.setObjectName(QStringLiteral("translatedWindow"));
    MainMenu::install(&window);
    QStringList texts;
    for (QMenu *menu : window.menuBar()->findChildren<QMenu *>()) {
        texts << menu->title() << menu->accessibleName();
        for (QAction *action : menu->actions())
            if (!action->isSeparator())
                texts << vx::test::shownText(action->text());
    }
    texts << window.menuBar()->accessibleName();
    QVERIFY(texts.size() > 10);
    QCOMPARE(unmarked(texts), QStringList());
    QVERIFY(texts.contains(QStringLiteral("\u00abQuit Vantorix It!\u00bb")));
}

// A window of tr() in its own class, tables in the fixed context and
// accessible names.
void TranslationsTest::preferencesWindowIsTranslated()
{
    PreferencesController preferences;
    QStringList texts{preferences.windowTitle(), preferences.accessibleName()};
    for (QToolBar *bar : preferences.findChildren<QToolBar *>()) {
        texts << bar->accessibleName();
        for (QAction *action : bar->actions())
            texts << action->text();
    }
    for (QAbstractButton *button : preferences.findChildren<QAbstractButton *>())
        if (qobject_cast<QToolBar *>(button->parentWidget()) == nullptr)
            texts << button->text();
    for (QWidget *w : preferences.findChildren<QWidget *>())
        texts << w->accessibleName();
    // Labels of forms and notes; the font row shows the font's name, which
    // is data.
    for (QLabel *label : preferences.findChildren<QLabel *>())
        if (label->buddy() != nullptr || label->wordWrap())
            texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("\u00abPreferences\u00bb")));
    QVERIFY(texts.contains(QStringLiteral("\u00abHex Editor\u00bb")));
    QCOMPARE(unmarked(texts), QStringList());
    test::screenshot(&preferences, QStringLiteral("translated"));
}

void TranslationsTest::placeholdersSurviveTranslation()
{
    UndoManager undo;
    undo.registerUndo([] {});
    undo.setActionName(QStringLiteral("typing"));
    QCOMPARE(test::shownText(undo.undoMenuItemTitle()), QStringLiteral("\u00abUndo typing\u00bb"));
}

VX_GUI_TEST_MAIN(TranslationsTest)
#include "translations_test.moc"
