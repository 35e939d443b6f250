/*
 * Writes messages to standard error under a common prefix, flushing after each; formatted texts
 * pass through a fixed buffer into the same write().
 */
#include "platform/systemlog.h"

#include "rc.h"

#include <cstdarg>
#include <cstdio>

namespace vx {

void SystemLog::write(const QString &line)
{
    const QByteArray text = line.toUtf8();
    std::fprintf(stderr, "VantorixIt: %s\n", text.constData());
    std::fflush(stderr);
}

void SystemLog::writef(const char *format, ...)
{
    // vsnprintf() cuts longer texts to 2047 bytes and still terminates them.
    char buffer[2048];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    write(QString::fromUtf8(buffer));
}

QString SystemLog::problemText(RC rc)
{
    const char *text = nullptr;
    if (ErrorQueryText(rc, &text) != RC_SUCCESS)
        text = nullptr;
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(text != nullptr ? text : "")).arg(int(rc));
}

} // namespace vx
