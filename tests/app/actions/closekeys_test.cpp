// Preferences and the Messages window belong to no document: the program's
// Close (Ctrl+W) closes them as it closes every other window, Escape closes
// Preferences as it closes a tool panel, and the keyboard goes back to the
// window the user came from, not to the one shown last.

#include "guitest.h"

#include "actions/mainmenu.h"
#include "actions/programactions.h"
#include "messages/messagedialogcontroller.h"
#include "platform/settings.h"
#include "preferences/preferencescommands.h"
#include "preferences/preferencescontroller.h"

#include <QAction>
#include <QLineEdit>
#include <QMainWindow>

#include <memory>

using namespace vx;

namespace {

bool hasKeyboard(QWidget *window)
{
    return QGuiApplication::focusWindow() == window->windowHandle() && QApplication::activeWindow() == window;
}

// A window of the program the user works in: the menu bar and a field.
std::unique_ptr<QMainWindow> workWindow(const QString &name, const QPoint &at)
{
    auto window = std::make_unique<QMainWindow>();
    window->setObjectName(name);
    window->setWindowTitle(name);
    auto *field = new QLineEdit(window.get());
    field->setObjectName(QStringLiteral("field"));
    field->setAccessibleName(name);
    window->setCentralWidget(field);
    MainMenu::install(window.get());
    window->setGeometry(QRect(at, QSize(420, 240)));
    window->show();
    return window;
}

enum class Target { Preferences, Messages };

// The window the program's command opened.
QWidget *shownWindow(Target target)
{
    return target == Target::Preferences ? static_cast<QWidget *>(&PreferencesController::sharedPreferencesController())
                                         : MessageDialogController::globalMessageDialogController()->window();
}

QAction *openingCommand(Target target)
{
    return target == Target::Preferences ? ProgramActions::shared().showPreferences()
                                         : ProgramActions::shared().showMessageWindow();
}

} // namespace

Q_DECLARE_METATYPE(Target)

class CloseKeysTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void keyClosesTheWindowAndTheKeyboardGoesBack_data();
    void keyClosesTheWindowAndTheKeyboardGoesBack();

private:
    std::unique_ptr<test::FreshFolders> m_folders;
};

void CloseKeysTest::initTestCase()
{
    m_folders = std::make_unique<test::FreshFolders>();
    // The messages in a window of their own.
    Settings::shared().setValue(QStringLiteral("MessageDisplayOption"), 2);
    registerPreferencesCommands();
}

void CloseKeysTest::keyClosesTheWindowAndTheKeyboardGoesBack_data()
{
    QTest::addColumn<Target>("target");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::newRow("Preferences, Ctrl+W") << Target::Preferences << int(Qt::Key_W)
                                         << Qt::KeyboardModifiers(Qt::ControlModifier);
    QTest::newRow("Preferences, Escape") << Target::Preferences << int(Qt::Key_Escape)
                                         << Qt::KeyboardModifiers(Qt::NoModifier);
    QTest::newRow("Messages, Ctrl+W") << Target::Messages << int(Qt::Key_W) << Qt::KeyboardModifiers(Qt::ControlModifier);
}

void CloseKeysTest::keyClosesTheWindowAndTheKeyboardGoesBack()
{
    QFETCH(Target, target);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    const QString row = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1String(", "), QLatin1String("-"));

    // The user works in the first window; a second one, shown after it,
    // is the program's newest window and lies behind nothing.
    const auto cameFrom = workWindow(QStringLiteral("came-from"), QPoint(40, 40));
    const auto newer = workWindow(QStringLiteral("newer"), QPoint(520, 40));
    QVERIFY(test::giveKeyboard(newer.get()));
    QVERIFY(test::giveKeyboard(cameFrom.get()));

    QAction *command = openingCommand(target);
    QVERIFY(command->isEnabled());
    // Twice: after the key closed it, the command opens it again.
    for (int round = 0; round < 2; ++round) {
        // Opened by its command from the window the user works in, then the
        // user is in it.
        command->trigger();
        QWidget *window = shownWindow(target);
        QVERIFY(window != nullptr);
        QTRY_VERIFY(window->isVisible());
        QVERIFY(test::giveKeyboard(window));
        QWidget *inside = QApplication::focusWidget();
        QVERIFY(inside != nullptr);
        QCOMPARE(inside->window(), window);
        QCOMPARE(test::missingAccessibleNames(window), QStringList());
        if (round == 0)
            test::screenshot(window, row + QStringLiteral("-open"));

        QTest::keyClick(inside, Qt::Key(key), modifiers);
        QTRY_VERIFY(!window->isVisible());
        QTRY_VERIFY(hasKeyboard(cameFrom.get()));
        QVERIFY(!newer->isActiveWindow());
        if (round == 0)
            test::screenshot(cameFrom.get(), row + QStringLiteral("-back"));
    }
}

VX_GUI_TEST_MAIN(CloseKeysTest)
#include "closekeys_test.moc"
