#include "platform/nestedloops.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace vx::nestedloops {

namespace {

class DeleteHolder : public QObject {
public:
    static DeleteHolder &instance()
    {
        static QPointer<DeleteHolder> holder;
        if (!holder)
            holder = new DeleteHolder(QCoreApplication::instance());
        return *holder;
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::DeferredDelete || !inNestedLoop())
            return false;
        hold(watched);
        return true;
    }

    int count() const
    {
        int n = 0;
        for (const QPointer<QObject> &o : m_held)
            n += o ? 1 : 0;
        return n;
    }

private:
    explicit DeleteHolder(QObject *parent) : QObject(parent)
    {
        setObjectName(QStringLiteral("NestedLoopDeleteHolder"));
        // The loops are looked at again each time the thread wakes up or is
        // about to wait: no timer polls meanwhile.
        if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance()) {
            connect(dispatcher, &QAbstractEventDispatcher::awake, this, &DeleteHolder::release);
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &DeleteHolder::release);
        }
        // The main loop ended (the program quits from inside a dialog):
        // what was held goes with the deletes Qt sends at its end.
        if (parent)
            connect(static_cast<QCoreApplication *>(parent), &QCoreApplication::aboutToQuit, this,
                    &DeleteHolder::releaseAtQuit);
    }

    void hold(QObject *object)
    {
        for (const QPointer<QObject> &o : std::as_const(m_held))
            if (o == object)
                return;
        m_held << QPointer<QObject>(object);
    }

    void release()
    {
        if (m_held.isEmpty() || inNestedLoop())
            return;
        // Asked from an event of the main loop, so that Qt sends it in the
        // main loop (not inside the dispatcher's call of this slot).
        for (const QPointer<QObject> &o : std::exchange(m_held, {}))
            if (o)
                QTimer::singleShot(0, o.data(), [o] {
                    if (o)
                        o->deleteLater();
                });
    }

    void releaseAtQuit()
    {
        for (const QPointer<QObject> &o : std::exchange(m_held, {}))
            if (o)
                o->deleteLater();
    }

    QList<QPointer<QObject>> m_held;
};

} // namespace

bool inNestedLoop()
{
    return QThread::currentThread()->loopLevel() > kMainLoopLevel;
}

void holdDeletesOf(QObject *object)
{
    if (object)
        object->installEventFilter(&DeleteHolder::instance());
}

void holdDeletesOfWindowsOf(QWidget *widget)
{
    for (QWidget *w = widget; w; w = w->parentWidget())
        if (w->isWindow())
            holdDeletesOf(w);
}

void closeWindowLater(QWidget *window)
{
    if (!window)
        return;
    holdDeletesOf(window);
    // The window's own windows first, the innermost first: hiding a dialog
    // ends the loop its exec() runs; a parent window hidden leaves its
    // child windows shown.
    QList<QWidget *> own = window->findChildren<QWidget *>();
    for (auto it = own.crbegin(); it != own.crend(); ++it) {
        QWidget *w = *it;
        if (w->isWindow() && w->isVisible())
            w->hide();
    }
    window->hide();
    window->deleteLater();
}

int heldCount()
{
    return DeleteHolder::instance().count();
}

} // namespace vx::nestedloops
