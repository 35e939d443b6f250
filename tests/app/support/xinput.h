#pragma once
// Real input through the X server (xdotool), as a user's comes, for the
// tests that run on X11.  The program under test goes on painting and
// answering while xdotool runs.
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

namespace vx::test {

// Runs xdotool with `arguments`; true when it did it.  `output` (when
// given) gets what it printed.
inline bool xdotool(const QStringList &arguments, QString *output = nullptr)
{
    QProcess p;
    p.start(QStringLiteral("xdotool"), arguments);
    if (!p.waitForStarted(10000))
        return false;
    if (!QTest::qWaitFor([&p] { return p.state() == QProcess::NotRunning; }, 30000) ||
        p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return false;
    if (output != nullptr)
        *output = QString::fromLocal8Bit(p.readAllStandardOutput());
    return true;
}

inline bool clickAt(const QPoint &global)
{
    return xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
}

inline bool typeKeys(const QStringList &keys)
{
    return xdotool(QStringList{QStringLiteral("key")} + keys);
}

} // namespace vx::test
