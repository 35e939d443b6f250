#pragma once
// The steps start-up and tear-down went through, in order, so that a test
// can check the order of the process-wide services.
#include <QStringList>

namespace vx {

class StartupLog {
public:
    static void note(const QString &step);
    static QStringList steps();
    static void clear();
};

} // namespace vx
