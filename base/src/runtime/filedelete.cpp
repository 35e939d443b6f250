// FileDelete lives apart from the memory functions so that a program that
// only allocates does not pull in the string layer.
#include "mem.h"
#include "rc.h"
#include "trace.h"
#include "wykstring.h"

#include <unistd.h>

extern "C" {

RC FileDelete(HSTRING hPath)
{
    const char *pszPath = nullptr;
    RC rc = StringQueryUTF8String(hPath, &pszPath);
    if (rc != RC_SUCCESS) {
        TRACE_RC(rc);
        return rc;
    }
    (void)unlink(pszPath);
    return RC_SUCCESS;
}

} // extern "C"
