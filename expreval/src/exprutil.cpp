// Version and the rule for names of list entries.
#include "exprint.h"
#include "exprchar.h"

extern "C" {

void exprGetVersion(int *major, int *minor)
{
    if (major != nullptr)
        *major = EXPR_VERSION_MAJOR;
    if (minor != nullptr)
        *minor = EXPR_VERSION_MINOR;
}

int exprValidIdent(const char *name)
{
    if (name == nullptr || *name == '\0')
        return 0;
    for (const char *p = name; *p != '\0'; ++p) {
        if (!exprIsIdentChar(static_cast<unsigned char>(*p)))
            return 0;
    }
    return 1;
}

} // extern "C"
