// The escape probe loaded into the program itself (LD_PRELOAD): when
// VX_ESCAPE_PROBE names the test's folder outside the run folder, the
// program makes the tries of escapeprobe.h once its event loop runs.
#include "escapeprobe.h"

#include <QCoreApplication>

namespace {

void startFromEnvironment()
{
    const QString outside = qEnvironmentVariable("VX_ESCAPE_PROBE");
    if (outside.isEmpty())
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [outside] { vx::escape::startProbe(outside); }, Qt::QueuedConnection);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startFromEnvironment)
