/*
 * Appends steps to one shared list, which a mutex guards while it is extended, copied out or
 * emptied.
 */
#include "lifecycle/startuplog.h"

#include <mutex>

namespace vx {

namespace {
std::mutex g_mutex;
QStringList &list()
{
    // Made on first use; callers hold g_mutex for as long as they use the reference.
    static QStringList steps;
    return steps;
}
} // namespace

void StartupLog::note(const QString &step)
{
    std::lock_guard lock(g_mutex);
    list() << step;
}

QStringList StartupLog::steps()
{
    std::lock_guard lock(g_mutex);
    return list();
}

void StartupLog::clear()
{
    std::lock_guard lock(g_mutex);
    list().clear();
}

} // namespace vx
