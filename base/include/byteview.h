/* ByteView: one reader's window onto a ByteArray, and the search over it.
 *
 * An access returns a pointer to the bytes of a range: straight into the
 * storage when one piece of the array holds the whole range and its storage
 * hands out direct pointers (memory and mapped files), otherwise into the
 * view's cache, which it fills by gathering the pieces.  The cache remembers
 * its range and the array's change counter, so reading the same bytes again
 * costs nothing until the array changes.
 *
 * A pointer handed out by a view stays valid until the next access through
 * the same view or the view's destruction (the view keeps the storage it
 * points into alive, so an edit of the array does not invalidate it; the
 * bytes it shows are those from before the edit).
 *
 * Threads: a view belongs to one thread.  Several views may read one array
 * on different threads while another thread edits it: a view collects the
 * pieces of a range under the array's reader lock and sees every edit
 * through the change counter on its next access.
 *
 * Every function returns an RC and traces its failures; a NULL view or a
 * NULL out parameter gives 8 (RC_INVALID_PARAMETER). */
#ifndef VX_BYTEVIEW_H
#define VX_BYTEVIEW_H

#include "basetypes.h"
#include "bytestorage.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* ---- Views -------------------------------------------------------------- */

/* A new view on the array (count 1, empty cache); it takes its own
 * reference to the array.  8 for a NULL array; 1 when memory runs out. */
RC ByteViewCreate(HBYTEVIEW *phView, HBYTEARRAY hArray);
/* One more reference: stores hView in *phNew. */
RC ByteViewCreateReference(HBYTEVIEW *phNew, HBYTEVIEW hView);
/* Releases one reference; the last releases the array, the storage behind
 * the last direct pointer and the buffers, and frees the view.  A failure
 * of releasing the array is traced and returned (the view is freed all the
 * same: the array has let go of its reference by then). */
RC ByteViewDestroy(HBYTEVIEW hView);

/* The array's length in bytes. */
RC ByteViewQueryLength(HBYTEVIEW hView, UINT64 *pcbLength);
/* The range the cache last held ({0, 0} for a new view). */
RC ByteViewQueryAvailableRange(HBYTEVIEW hView, BYTEARRAYRANGE *pRange);

/* A pointer to the bytes of the range (borrowed, see above).  Costs a
 * lookup of the piece and nothing else when one memory or mapped piece
 * holds the range or the cache holds it unchanged; otherwise the bytes are
 * gathered into the cache (at the cost of copying them).
 * 2 when the range goes beyond the array's end or its end wraps; 8 for a
 * NULL range or an empty one; 1 when the cache cannot grow (untraced);
 * 21/22 for storage semaphore failures; a file storage's read failure (16
 * also when the file has become shorter). */
RC ByteViewAccess(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, const BYTE **ppBytes);

/* Copies the range's bytes into the caller's buffer, which afterwards holds
 * exactly them (cUsedEntries = range length; it grows like every growable
 * array: to the length when it had no data, to the length plus its growth
 * step otherwise).  Failures as ByteViewAccess; 8 for a NULL buffer. */
RC ByteViewRead(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pBuffer);

/* Reads the range as ByteViewRead does, except that bytes a file storage
 * can no longer deliver (another program shortened the file under a piece
 * of the array) do not fail the read: the buffer holds the range's length
 * of bytes, and those that could not be read are 0.  When pUnreadable is
 * given it holds one entry per byte of the range afterwards, 1 where the
 * byte could not be read and 0 where it was; *pcbUnreadable, when given,
 * counts them (a file that fails a read, 16, loses the bytes of that read
 * the same way).  Each piece over a file storage costs one read and no
 * length query: the read ends short at the file's end.  The view's cache is
 * neither used nor changed.  Both buffers have an entry size of 1 (8
 * otherwise).  2 when the range goes beyond the array's end or wraps;
 * another read failure is returned (the buffers then hold nothing); 1 when
 * a buffer cannot grow. */
RC ByteViewReadAvailable(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, BYTEBUFFER *pBuffer, BYTEBUFFER *pUnreadable,
                          UINT64 *pcbUnreadable);

/* The number of the range's bytes that a read can no longer deliver: the
 * bytes of pieces over a file storage that lie past the file's present end.
 * Reads no bytes, only each such storage's length.  2 when the range goes
 * beyond the array's end or wraps; a storage's length query failure. */
RC ByteViewQueryUnreadableLength(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, UINT64 *pcbUnreadable);

/* Writes the range's bytes at the Gio's position, in accesses of at most
 * 100 MiB.  An empty range writes nothing and returns 0.  The first
 * failure of an access or a write is returned; what was written stays. */
RC ByteViewCopyToFile(HBYTEVIEW hView, const BYTEARRAYRANGE *pRange, HGIO hGio);

/* ---- Bit access ----------------------------------------------------------- */

/* Layout of the bytes ByteViewAccessBits hands out.  Bit positions count from
 * the most significant bit of each byte: bit p lies in byte p / 8, and
 * p % 8 = 0 is that byte's top bit. */
typedef enum BYTE_ALIGNMENT {
    /* The covering bytes as they are, every bit outside the range cleared. */
    BYTE_ALIGNMENT_NONE = 0,
    /* The range's first bit at the top of the first byte, the bits after
     * the range cleared. */
    BYTE_ALIGNMENT_LEFT = 1,
    /* The range's last bit at the bottom of the last byte, the bits before
     * the range cleared: a big-endian bit string equal to the unsigned
     * number the range holds. */
    BYTE_ALIGNMENT_RIGHT = 2,
    /* Every int is a value of the type: callers may pass any. */
    BYTE_ALIGNMENT_INT_MIN = -2147483647 - 1,
    BYTE_ALIGNMENT_INT_MAX = 2147483647
} BYTE_ALIGNMENT;

/* The bytes of the bit range {Pos, Length} (in bits) in the layout, and
 * their count in *pcBytes (may be NULL): ceil(Length / 8) bytes for LEFT and
 * RIGHT, the covering bytes for NONE.  The pointer is borrowed: it points
 * into the view's bit buffer, or straight at the covering bytes when the
 * range is already in that layout, and stays valid until the next access
 * through the view.  8 for an empty range or a layout other than 0 to 2;
 * 2 when the range goes beyond the array's end or its end wraps; 1 when the
 * bit buffer cannot grow; other failures as ByteViewAccess. */
RC ByteViewAccessBits(HBYTEVIEW hView, const BYTEARRAYRANGE *pBitRange, BYTE_ALIGNMENT alignment,
                      const BYTE **ppBytes, UINT64 *pcBytes);

/* ---- Find ------------------------------------------------------------------ */

typedef enum FIND_TYPE {
    FIND_TYPE_HEX = 0,     /* the exact byte sequence of the pattern */
    FIND_TYPE_TEXT = 1,    /* the same search, for a pattern typed as text */
    FIND_TYPE_BITMASK = 2, /* every bit set in a pattern byte is set in the data byte */
    FIND_TYPE_STRINGS = 3, /* a run of printable bytes */
    /* Every int is a value of the type: callers may pass any. */
    FIND_TYPE_INT_MIN = -2147483647 - 1,
    FIND_TYPE_INT_MAX = 2147483647
} FIND_TYPE;

/* Progress of a search: the whole percentage reached (1 to 99, each value
 * at most once and rising).  A nonzero result ends the search with that
 * code.  Setting *pbCancel ends it with 0 and nothing found.  The flag stays
 * valid until ByteViewFind returns and may be kept and set later, also from
 * another thread: the search looks at it at least every 16 MiB. */
typedef RC (*FNFINDPROGRESS)(void *pUserData, double percent, BOOL *pbCancel);

/* What to search; filled by the caller, not kept by the view. */
typedef struct FIND_PARAMS {
    FIND_TYPE type;
    UINT64 start;              /* first position searched */
    UINT64 length;             /* positions searched: [start, start + length) */
    FNFINDPROGRESS pfProgress; /* or NULL */
    void *pUserData;
    BYTEBUFFER pattern;        /* the bytes sought (types 0 to 2) */
    BOOL abPrintable[256];     /* which byte values are printable (type 3) */
    UINT64 cMinimum;           /* the run length sought (type 3) */
    BOOL bLonger;              /* longer runs count too, with their whole length (type 3) */
} FIND_PARAMS;

/* The first hit in the parameters' range: *pbFound tells whether there is
 * one, and *pHit ({position, length}) is meaningful only then.  Types 0 to
 * 2 hit where the K pattern bytes match; type 3 hits a run of printable
 * bytes of exactly the minimum length, or with bLonger the first run of at
 * least that length.  The range is searched in windows of at most 100 MiB
 * (longer when the view's cache already holds more from the window start
 * on) that overlap by K - 1 bytes, K being the pattern length (the minimum
 * for type 3); a printable run is judged within one window.
 * An empty pattern (a minimum of 0), or a range shorter than K, finds
 * nothing and returns 0.  2 when the range's end wraps, or when a window
 * reaches past the array's end; the callback's failure code; failures of
 * reading the bytes as ByteViewAccess.  A type other than 0 to 3 gives 8. */
RC ByteViewFind(HBYTEVIEW hView, const FIND_PARAMS *pParams, BYTEARRAYRANGE *pHit, BOOL *pbFound);

VX_EXTERN_C_END

#endif
