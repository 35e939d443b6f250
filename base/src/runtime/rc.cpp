// Result code texts and the mapping of system error numbers onto codes.
#include "rc.h"

#include <cerrno>
#include <cstring>

namespace {

// Generated once from the code list; the texts are the system's own, typos included.
static const char *const s_apszTexts[] = {
    /*   0 */ "SUCCESS",
    /*   1 */ "Out of Memory",
    /*   2 */ "Out of Range",
    /*   3 */ "Buffer too small",
    /*   4 */ "Not found",
    /*   5 */ "Not Implemented",
    /*   6 */ "MMAP error",
    /*   7 */ "Stat error",
    /*   8 */ "Invalid Parameter",
    /*   9 */ "Invalid Context",
    /*  10 */ "Invalid Format",
    /*  11 */ "Wrong Context",
    /*  12 */ "File open",
    /*  13 */ "File close",
    /*  14 */ "File seek",
    /*  15 */ "File tell",
    /*  16 */ "File read",
    /*  17 */ "File write",
    /*  18 */ "File flush",
    /*  19 */ "Create Semaphore",
    /*  20 */ "Destroy Semaphore",
    /*  21 */ "Wait for Semaphore",
    /*  22 */ "Signal Semaphore",
    /*  23 */ "PThread",
    /*  24 */ "XML write",
    /*  25 */ "XML read",
    /*  26 */ "No XML document type",
    /*  27 */ "Wrong XML document type",
    /*  28 */ "XML set Schema",
    /*  29 */ "Init ICU",
    /*  30 */ "Open ICU converter",
    /*  31 */ "Convert String",
    /*  32 */ "Grammar Structure",
    /*  33 */ "Class not found",
    /*  34 */ "Class not set",
    /*  35 */ "Init Lua interpreter",
    /*  36 */ "Lua engine not initialized",
    /*  37 */ "Execute Lua script",
    /*  38 */ "Execute Python script",
    /*  39 */ "Set Ruby variable",
    /*  40 */ "Create Ruby object",
    /*  41 */ "Wrap Ruby object",
    /*  42 */ "Create Python object",
    /*  43 */ "Set Python variable",
    /*  44 */ "Get Python dictionary",
    /*  45 */ "Call Python method",
    /*  46 */ "Run Python script",
    /*  47 */ "Add Python module",
    /*  48 */ "Add Python object",
    /*  49 */ "Unknown error",
    /*  50 */ "Memory allocation failed",
    /*  51 */ "Null pointer passed to function",
    /*  52 */ "Item not found in a list",
    /*  53 */ "Unmatched comment tags",
    /*  54 */ "Invalid characters in expression",
    /*  55 */ "An item already called create",
    /*  56 */ "Expression parsed already, but unsuccessfully. call free or clear",
    /*  57 */ "Expression parsed already, successfully, call free or clear",
    /*  58 */ "Empty expression string passed to parse",
    /*  59 */ "Unmatched parenthesis",
    /*  60 */ "Syntax error in expression",
    /*  61 */ "Missing semicolon at end of expression",
    /*  62 */ "Identifier was to big or not formed right",
    /*  63 */ "Function does not exist in function list",
    /*  64 */ "Bad number of arguments in a function call",
    /*  65 */ "This is a bad expression to evaluate. It has not been parsed or has unsuccessfully",
    /*  66 */ "Unable to do an assignment, maybe no variable list",
    /*  67 */ "Attempted a division by zero",
    /*  68 */ "No variable list found but one is needed",
    /*  69 */ "Expression was broken by break function",
    /*  70 */ "Assignment to a constant",
    /*  71 */ "Constant used as a reference parameter",
    /*  72 */ "A bad value was passed to a function",
    /*  73 */ "Error creating function list",
    /*  74 */ "Error initializing function list",
    /*  75 */ "Error creating value list",
    /*  76 */ "Error initializing value list",
    /*  77 */ "Error clearing value list",
    /*  78 */ "Error creating expression evaluator",
    /*  79 */ "Error clearing expression evaluator",
    /*  80 */ "Error parsing expression",
    /*  81 */ "Error evaluating expression",
    /*  82 */ "EPERM: Operation not permitted",
    /*  83 */ "ENOENT: No such file or directory",
    /*  84 */ "ESRCH: No such process",
    /*  85 */ "EINTR: Interrupted system call",
    /*  86 */ "EIO: Input/output error",
    /*  87 */ "ENXIO: Device not configured",
    /*  88 */ "E2BIG: Argument list too long",
    /*  89 */ "ENOEXEC: Exec format error",
    /*  90 */ "EBADF: Bad file descriptor",
    /*  91 */ "ECHILD: No child processes",
    /*  92 */ "EDEADLK: Resource deadlock avoided",
    /*  93 */ "ENOMEM: Cannot allocate memory",
    /*  94 */ "EACCES: Permission denied",
    /*  95 */ "EFAULT: Bad address",
    /*  96 */ "ENOTBLK: Block device required",
    /*  97 */ "EBUSY: Device / Resource busy",
    /*  98 */ "EEXIST: File exists",
    /*  99 */ "EXDEV: Cross-device link",
    /* 100 */ "ENODEV: Operation not supported by device",
    /* 101 */ "ENOTDIR: Not a directory",
    /* 102 */ "EISDIR: Is a directory",
    /* 103 */ "EINVAL: Invalid argument",
    /* 104 */ "ENFILE: Too many open files in system",
    /* 105 */ "EMFILE: Too many open files",
    /* 106 */ "ENOTTY: Inappropriate ioctl for device",
    /* 107 */ "ETXTBSY: Text file busy",
    /* 108 */ "EFBIG: File too large",
    /* 109 */ "ENOSPC: No space left on device",
    /* 110 */ "ESPIPE: Illegal seek",
    /* 111 */ "EROFS: Read-only file system",
    /* 112 */ "EMLINK: Too many links",
    /* 113 */ "EPIPE: Broken pipe",
    /* 114 */ "EDOM: Numerical argument out of domain",
    /* 115 */ "ERANGE: Result too large",
    /* 116 */ "EAGAIN: Resource temporarily unavailable",
    /* 117 */ "EWOULDBLOCK: Operation would block",
    /* 118 */ "EINPROGRESS: Operation now in progress",
    /* 119 */ "EALREADY: Operation already in progress",
    /* 120 */ "ENOTSOCK: Socket operation on non-socket",
    /* 121 */ "EDESTADDRREQ: Destination address required",
    /* 122 */ "EMSGSIZE: Message too long",
    /* 123 */ "EPROTOTYPE: Protocol wrong type for socket",
    /* 124 */ "ENOPROTOOPT: Protocol not available",
    /* 125 */ "EPROTONOSUPPORT: Protocol not supported",
    /* 126 */ "ESOCKTNOSUPPORT: Socket type not supported",
    /* 127 */ "ENOTSUP: Operation not supported",
    /* 128 */ "EOPNOTSUPP: Operation not supported on socket",
    /* 129 */ "EPFNOSUPPORT: Protocol family not supported",
    /* 130 */ "EAFNOSUPPORT: Address family not supported by protocol family",
    /* 131 */ "EADDRINUSE: Address already in use",
    /* 132 */ "EADDRNOTAVAIL: Can't assign requested address",
    /* 133 */ "ENETDOWN: Network is down",
    /* 134 */ "ENETUNREACH: Network is unreachable",
    /* 135 */ "ENETRESET: Network dropped connection on reset",
    /* 136 */ "ECONNABORTED: Software caused connection abort",
    /* 137 */ "ECONNRESET: Connection reset by peer",
    /* 138 */ "ENOBUFS: No buffer space available",
    /* 139 */ "EISCONN: Socket is already connected",
    /* 140 */ "ENOTCONN: Socket is not connected",
    /* 141 */ "ESHUTDOWN: Can't send after socket shutdown",
    /* 142 */ "ETOOMANYREFS: Too many references: can't splice",
    /* 143 */ "ETIMEDOUT: Operation timed out",
    /* 144 */ "ECONNREFUSED: Connection refused",
    /* 145 */ "ELOOP: Too many levels of symbolic links",
    /* 146 */ "ENAMETOOLONG: File name too long",
    /* 147 */ "EHOSTDOWN: Host is down",
    /* 148 */ "EHOSTUNREACH: No route to host",
    /* 149 */ "ENOTEMPTY: Directory not empty",
    /* 150 */ "EPROCLIM: Too many processes",
    /* 151 */ "EUSERS: Too many users",
    /* 152 */ "EDQUOT: Disc quota exceeded",
    /* 153 */ "ESTALE: Stale NFS file handle",
    /* 154 */ "EREMOTE: Too many levels of remote in path",
    /* 155 */ "EBADRPC: RPC struct is bad",
    /* 156 */ "ERPCMISMATCH: RPC version wrong",
    /* 157 */ "EPROGUNAVAIL: RPC prog. not avail",
    /* 158 */ "EPROGMISMATCH: Program version wrong",
    /* 159 */ "EPROCUNAVAIL: Bad procedure for program",
    /* 160 */ "ENOLCK: No locks available",
    /* 161 */ "ENOSYS: Function not implemented",
    /* 162 */ "EFTYPE: Inappropriate file type or format",
    /* 163 */ "EAUTH: Authentication error",
    /* 164 */ "ENEEDAUTH: Need authenticator",
    /* 165 */ "EPWROFF: Device power is off",
    /* 166 */ "EDEVERR: Device error, e.g. paper out",
    /* 167 */ "EOVERFLOW: Value too large to be stored in data type",
    /* 168 */ "EBADEXEC: Bad executable",
    /* 169 */ "EBADARCH: Bad CPU type in executable",
    /* 170 */ "ESHLIBVERS: Shared library version mismatch",
    /* 171 */ "EBADMACHO: Malformed Macho file",
    /* 172 */ "ECANCELED: Operation canceled",
    /* 173 */ "EIDRM: Identifier removed",
    /* 174 */ "ENOMSG: No message of desired type",
    /* 175 */ "EILSEQ: Illegal byte sequence",
    /* 176 */ "ENOATTR: Attribute not found",
    /* 177 */ "EBADMSG: Bad message",
    /* 178 */ "EMULTIHOP: Reserved",
    /* 179 */ "ENODATA: No message available on STREAM",
    /* 180 */ "ENOLINK: Reserved",
    /* 181 */ "ENOSR: No STREAM resources",
    /* 182 */ "ENOSTR: Not a STREAM",
    /* 183 */ "EPROTO: Protocol error",
    /* 184 */ "ETIME: STREAM ioctl timeout",
    /* 185 */ "ENOPOLICY: No such policy registered",
};

// Ties the text table to the code range at compile time: the table holds 186 texts, indexes 0 to
// 185, so RC_ERRNO_LAST has to be 185. The lookups below check a code against RC_ERRNO_LAST alone
// and then index the table, so this equality is what keeps them inside it. Only the count is
// compared: two texts in swapped places would still compile, so a new text must go in at the index
// equal to its code.
static_assert(sizeof(s_apszTexts) / sizeof(s_apszTexts[0]) == RC_ERRNO_LAST + 1);

// One row of the map from a system error number to a result code. The numbers differ between
// platforms while the codes are fixed, so the left side comes from the errno macros and the right
// side is a literal. On Linux, for example, ENOENT is 2 and its row turns 2 into code 83, whose
// text in s_apszTexts begins with "ENOENT".
struct ErrnoName {
    // The platform's value of the macro. It is not unique in the table: on Linux ENOTSUP and
    // EOPNOTSUPP are both 95, and a search for 95 yields 127, the code of the earlier row.
    int errnum;
    // Also the index of the matching text in s_apszTexts, so a row and its text have to be changed
    // together. Nothing at compile time checks that the name in the row and the name in the text
    // agree.
    RC rc;
};

// Names this platform lacks are left out, so they map to no code.  The table
// is in code order: the first entry with a number wins, which gives the lower
// code where two names share one number (EAGAIN and EWOULDBLOCK here).
const ErrnoName s_aErrnoNames[] = {
#ifdef EPERM
    {EPERM, 82u},
#endif
#ifdef ENOENT
    {ENOENT, 83u},
#endif
#ifdef ESRCH
    {ESRCH, 84u},
#endif
#ifdef EINTR
    {EINTR, 85u},
#endif
#ifdef EIO
    {EIO, 86u},
#endif
#ifdef ENXIO
    {ENXIO, 87u},
#endif
#ifdef E2BIG
    {E2BIG, 88u},
#endif
#ifdef ENOEXEC
    {ENOEXEC, 89u},
#endif
#ifdef EBADF
    {EBADF, 90u},
#endif
#ifdef ECHILD
    {ECHILD, 91u},
#endif
#ifdef EDEADLK
    {EDEADLK, 92u},
#endif
#ifdef ENOMEM
    {ENOMEM, 93u},
#endif
#ifdef EACCES
    {EACCES, 94u},
#endif
#ifdef EFAULT
    {EFAULT, 95u},
#endif
#ifdef ENOTBLK
    {ENOTBLK, 96u},
#endif
#ifdef EBUSY
    {EBUSY, 97u},
#endif
#ifdef EEXIST
    {EEXIST, 98u},
#endif
#ifdef EXDEV
    {EXDEV, 99u},
#endif
#ifdef ENODEV
    {ENODEV, 100u},
#endif
#ifdef ENOTDIR
    {ENOTDIR, 101u},
#endif
#ifdef EISDIR
    {EISDIR, 102u},
#endif
#ifdef EINVAL
    {EINVAL, 103u},
#endif
#ifdef ENFILE
    {ENFILE, 104u},
#endif
#ifdef EMFILE
    {EMFILE, 105u},
#endif
#ifdef ENOTTY
    {ENOTTY, 106u},
#endif
#ifdef ETXTBSY
    {ETXTBSY, 107u},
#endif
#ifdef EFBIG
    {EFBIG, 108u},
#endif
#ifdef ENOSPC
    {ENOSPC, 109u},
#endif
#ifdef ESPIPE
    {ESPIPE, 110u},
#endif
#ifdef EROFS
    {EROFS, 111u},
#endif
#ifdef EMLINK
    {EMLINK, 112u},
#endif
#ifdef EPIPE
    {EPIPE, 113u},
#endif
#ifdef EDOM
    {EDOM, 114u},
#endif
#ifdef ERANGE
    {ERANGE, 115u},
#endif
#ifdef EAGAIN
    {EAGAIN, 116u},
#endif
#ifdef EWOULDBLOCK
    {EWOULDBLOCK, 117u},
#endif
#ifdef EINPROGRESS
    {EINPROGRESS, 118u},
#endif
#ifdef EALREADY
    {EALREADY, 119u},
#endif
#ifdef ENOTSOCK
    {ENOTSOCK, 120u},
#endif
#ifdef EDESTADDRREQ
    {EDESTADDRREQ, 121u},
#endif
#ifdef EMSGSIZE
    {EMSGSIZE, 122u},
#endif
#ifdef EPROTOTYPE
    {EPROTOTYPE, 123u},
#endif
#ifdef ENOPROTOOPT
    {ENOPROTOOPT, 124u},
#endif
#ifdef EPROTONOSUPPORT
    {EPROTONOSUPPORT, 125u},
#endif
#ifdef ESOCKTNOSUPPORT
    {ESOCKTNOSUPPORT, 126u},
#endif
#ifdef ENOTSUP
    {ENOTSUP, 127u},
#endif
#ifdef EOPNOTSUPP
    {EOPNOTSUPP, 128u},
#endif
#ifdef EPFNOSUPPORT
    {EPFNOSUPPORT, 129u},
#endif
#ifdef EAFNOSUPPORT
    {EAFNOSUPPORT, 130u},
#endif
#ifdef EADDRINUSE
    {EADDRINUSE, 131u},
#endif
#ifdef EADDRNOTAVAIL
    {EADDRNOTAVAIL, 132u},
#endif
#ifdef ENETDOWN
    {ENETDOWN, 133u},
#endif
#ifdef ENETUNREACH
    {ENETUNREACH, 134u},
#endif
#ifdef ENETRESET
    {ENETRESET, 135u},
#endif
#ifdef ECONNABORTED
    {ECONNABORTED, 136u},
#endif
#ifdef ECONNRESET
    {ECONNRESET, 137u},
#endif
#ifdef ENOBUFS
    {ENOBUFS, 138u},
#endif
#ifdef EISCONN
    {EISCONN, 139u},
#endif
#ifdef ENOTCONN
    {ENOTCONN, 140u},
#endif
#ifdef ESHUTDOWN
    {ESHUTDOWN, 141u},
#endif
#ifdef ETOOMANYREFS
    {ETOOMANYREFS, 142u},
#endif
#ifdef ETIMEDOUT
    {ETIMEDOUT, 143u},
#endif
#ifdef ECONNREFUSED
    {ECONNREFUSED, 144u},
#endif
#ifdef ELOOP
    {ELOOP, 145u},
#endif
#ifdef ENAMETOOLONG
    {ENAMETOOLONG, 146u},
#endif
#ifdef EHOSTDOWN
    {EHOSTDOWN, 147u},
#endif
#ifdef EHOSTUNREACH
    {EHOSTUNREACH, 148u},
#endif
#ifdef ENOTEMPTY
    {ENOTEMPTY, 149u},
#endif
#ifdef EPROCLIM
    {EPROCLIM, 150u},
#endif
#ifdef EUSERS
    {EUSERS, 151u},
#endif
#ifdef EDQUOT
    {EDQUOT, 152u},
#endif
#ifdef ESTALE
    {ESTALE, 153u},
#endif
#ifdef EREMOTE
    {EREMOTE, 154u},
#endif
#ifdef EBADRPC
    {EBADRPC, 155u},
#endif
#ifdef ERPCMISMATCH
    {ERPCMISMATCH, 156u},
#endif
#ifdef EPROGUNAVAIL
    {EPROGUNAVAIL, 157u},
#endif
#ifdef EPROGMISMATCH
    {EPROGMISMATCH, 158u},
#endif
#ifdef EPROCUNAVAIL
    {EPROCUNAVAIL, 159u},
#endif
#ifdef ENOLCK
    {ENOLCK, 160u},
#endif
#ifdef ENOSYS
    {ENOSYS, 161u},
#endif
#ifdef EFTYPE
    {EFTYPE, 162u},
#endif
#ifdef EAUTH
    {EAUTH, 163u},
#endif
#ifdef ENEEDAUTH
    {ENEEDAUTH, 164u},
#endif
#ifdef EPWROFF
    {EPWROFF, 165u},
#endif
#ifdef EDEVERR
    {EDEVERR, 166u},
#endif
#ifdef EOVERFLOW
    {EOVERFLOW, 167u},
#endif
#ifdef EBADEXEC
    {EBADEXEC, 168u},
#endif
#ifdef EBADARCH
    {EBADARCH, 169u},
#endif
#ifdef ESHLIBVERS
    {ESHLIBVERS, 170u},
#endif
#ifdef EBADMACHO
    {EBADMACHO, 171u},
#endif
#ifdef ECANCELED
    {ECANCELED, 172u},
#endif
#ifdef EIDRM
    {EIDRM, 173u},
#endif
#ifdef ENOMSG
    {ENOMSG, 174u},
#endif
#ifdef EILSEQ
    {EILSEQ, 175u},
#endif
#ifdef ENOATTR
    {ENOATTR, 176u},
#endif
#ifdef EBADMSG
    {EBADMSG, 177u},
#endif
#ifdef EMULTIHOP
    {EMULTIHOP, 178u},
#endif
#ifdef ENODATA
    {ENODATA, 179u},
#endif
#ifdef ENOLINK
    {ENOLINK, 180u},
#endif
#ifdef ENOSR
    {ENOSR, 181u},
#endif
#ifdef ENOSTR
    {ENOSTR, 182u},
#endif
#ifdef EPROTO
    {EPROTO, 183u},
#endif
#ifdef ETIME
    {ETIME, 184u},
#endif
#ifdef ENOPOLICY
    {ENOPOLICY, 185u},
#endif
};

} // namespace

extern "C" {

// In C++ a const at namespace scope has internal linkage, even inside an extern "C" block, unless
// an earlier declaration made it extern. Other source files can therefore share this object only
// through such a declaration seen before this point.
const RGB_COLOR WhiteRgbColor = {1.0f, 1.0f, 1.0f};
// Together with the white above this shows the scale of the components: fractions from 0.0 to 1.0,
// not bytes from 0 to 255.
const RGB_COLOR BlackRgbColor = {0.0f, 0.0f, 0.0f};

// Looks the text up by using the code as an index. A code past the table is not a failure: the
// caller gets "<unknown>" and still RC_SUCCESS. So 4 gives "Not found", 185 gives "ENOPOLICY: No
// such policy registered" and 186 gives "<unknown>". For the system error codes the text holds
// both the name and the description; the two functions at the end of the file take it apart.
RC ErrorQueryText(RC rc, const char **ppszText)
{
    // The one way this call fails. It is tested before the store below, which would otherwise
    // write through a null pointer.
    if (ppszText == nullptr)
        return RC_INVALID_PARAMETER;
    *ppszText = rc <= RC_ERRNO_LAST ? s_apszTexts[rc] : "<unknown>";
    // The text handed out is a string literal: it stays valid for the whole run, and the caller
    // must neither change nor free it.
    return RC_SUCCESS;
}

// Translates an errno value into a result code. TRUE means that a code was found; on FALSE *pRc is
// left as it was, so a caller that reads it regardless must set it beforehand. The value is passed
// in rather than read from errno here, which lets the caller save it before other calls overwrite
// it.
BOOL ErrorQueryCodeForErrno(int errnum, RC *pRc)
{
    // Zero means that no error happened, so it has no code, and the caller gets FALSE rather than
    // TRUE with a success code.
    if (errnum == 0)
        return FALSE;
    // A search from the front, because error numbers are neither in order nor without gaps across
    // platforms. The table has at most 104 rows, for the codes 82 to 185, fewer where the platform
    // lacks some names.
    for (const ErrnoName &entry : s_aErrnoNames) {
        // Stopping at the first match is what makes the order of the table count: searching from
        // the back, or sorting the rows by number, could change the code returned for a number
        // that two names share.
        if (entry.errnum == errnum) {
            // pRc may be NULL, for a caller that only wants to know whether the number has a code.
            if (pRc != nullptr)
                *pRc = entry.rc;
            // The way back is not always exact: on Linux, EOPNOTSUPP comes in as 95 and leaves as
            // 127, and ErrorQueryErrnoName then says "ENOTSUP" for it.
            return TRUE;
        }
    }
    // Reached for numbers without a row, including negative ones, since errno macros are positive.
    // A caller that holds a negated error number has to turn its sign first.
    return FALSE;
}

// Gives the symbolic name of a system error code, the part of its text before the first colon, or
// NULL for a code outside that range. The name is not stored as a string of its own, so it is
// copied into a buffer and terminated there: code 83 has the text "ENOENT: No such file or
// directory" and gives "ENOENT".
const char *ErrorQueryErrnoName(RC rc)
{
    // One buffer per thread, so threads do not disturb each other, but the next call on the same
    // thread overwrites the name. Two calls within one printf would show the same name twice; copy
    // the first result if both are needed. The pointer must also not outlive its thread.
    static thread_local char s_szName[32];
    // Lets through only codes whose texts have the form "NAME: description". The texts from 82 up
    // have it and those below have no colon, so RC_ERRNO_BASE must not be lower than 82.
    if (rc < RC_ERRNO_BASE || rc > RC_ERRNO_LAST)
        return nullptr;
    // Safe to index without a further check, as the range test above has bounded rc by the last
    // entry.
    const char *pszText = s_apszTexts[rc];
    // The first colon ends the name. Code 142, "ETOOMANYREFS: Too many references: can't splice",
    // has a second one, which belongs to the description. The result is used without a NULL test,
    // so a text added to this range must contain a colon.
    const char *pszColon = std::strchr(pszText, ':');
    // The distance to the colon is the length of the name without it: 6 for "ENOENT: ...".
    size_t cch = static_cast<size_t>(pszColon - pszText);
    // Keeps one byte for the terminator, so a name is cut to 31 characters. The names in the table
    // are at most 15 long and pass whole; the limit guards the buffer if a longer one is added.
    if (cch >= sizeof(s_szName))
        cch = sizeof(s_szName) - 1;
    // Copies no terminator, as the source goes on with the colon.
    std::memcpy(s_szName, pszText, cch);
    // Needed on each call, because the buffer may still hold a longer name from the call before.
    s_szName[cch] = '\0';
    // Points to the thread's buffer, not into the table, so it must not be freed.
    return s_szName;
}

// The counterpart of ErrorQueryErrnoName: the part after the first colon, or NULL for the same
// codes. The description runs to the end of the stored text, so a pointer into the table is enough
// and nothing is copied. Unlike the name, it therefore stays valid after later calls and can be
// passed between threads.
const char *ErrorQueryErrnoDescription(RC rc)
{
    // Also keeps strchr below from returning NULL, which the addition would turn into an invalid
    // pointer.
    if (rc < RC_ERRNO_BASE || rc > RC_ERRNO_LAST)
        return nullptr;
    // Steps over the colon and the one space after it: in "EIO: Input/output error" the colon is
    // at index 3 and the result starts at index 5, "Input/output error". Each text in this range
    // must keep exactly one space there, or the description would begin with a blank or lose its
    // first letter.
    return std::strchr(s_apszTexts[rc], ':') + 2;
}

} // extern "C"
