#pragma once
// The system log of a desktop program: one line per message on standard
// error, which the session's journal collects.
#include <QString>

#include "basetypes.h"

namespace vx {

class SystemLog {
public:
    static void write(const QString &line);
    // printf-style texts of the program, with %@ read as %s.
    static void writef(const char *format, ...)
#ifdef __GNUC__
        __attribute__((format(printf, 1, 2)))
#endif
        ;
    // The core's text of a result code, with the code: "text (code)".
    static QString problemText(RC rc);
};

} // namespace vx
