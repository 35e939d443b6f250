#pragma once
// For the start-up benchmark only: with VX_FIRST_WINDOW_PROBE set in the
// environment, the first paint of any widget (the first window on screen)
// prints "first window shown <CLOCK_MONOTONIC nanoseconds>" on standard
// output and ends the process at once, before it would wait for anything
// else.  Unset, it installs nothing.  Header-only with Qt alone, so that the
// bare Qt program the benchmark compares with measures the same moment.
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace vx {

class FirstWindowProbe : public QObject {
public:
    // Installs the probe on the application when the environment asks for it.
    static void installIfAsked()
    {
        if (qEnvironmentVariableIsEmpty("VX_FIRST_WINDOW_PROBE") || QCoreApplication::instance() == nullptr)
            return;
        QCoreApplication::instance()->installEventFilter(new FirstWindowProbe(QCoreApplication::instance()));
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_seen = true;
            // The paint has not happened yet: the report comes from the event
            // loop once this paint and the window's flush have ended.
            QMetaObject::invokeMethod(this, [] { report(); }, Qt::QueuedConnection);
        }
        return false;
    }

private:
    explicit FirstWindowProbe(QObject *parent) : QObject(parent) {}

    static void report()
    {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        std::printf("first window shown %lld\n", static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        std::fflush(stdout);
        ::_exit(0);
    }

    bool m_seen = false;
};

} // namespace vx
