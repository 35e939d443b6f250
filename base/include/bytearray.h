/* ByteArray: the bytes of an open file and every edit made to them.
 *
 * An array is a sequence of pieces, each naming a range of an immutable
 * ByteStorage (bytestorage.h).  Opening a file makes one piece over the whole
 * file; inserting adds bytes in memory storages and splits the piece around
 * them; deleting cuts pieces.  Nothing is ever copied out of the file, and
 * copies for the clipboard or for undo are new arrays sharing the storages.
 *
 * Costs, for an array of B pieces (a freshly opened file is one piece,
 * whatever its size, so opening costs O(1) time and memory):
 *   - insert, delete, overwrite and fill: O(log B), plus O(k log B) for the
 *     k pieces a delete removes whole or an array insert adds;
 *   - a read of n bytes (through a ByteView): O(log B + n);
 *   - typing next to the previous insert extends that piece instead of
 *     adding one, and undoing an insert or a delete joins the pieces that
 *     were split, so B does not grow with typing, undo and redo.
 *
 * Every insert and delete notifies the registered listeners before
 * (will = 1) and after (will = 0) the change: on a will-delete the bytes are
 * still in the array, on a did-insert they are in place, and an edit never
 * notifies after its did-notification.  A failing will-notification stops
 * the edit before anything changes; a did-notification's failure is returned
 * after the change.  Edits done together are wrapped in an editing bracket
 * (ByteArrayStartEditing / ByteArrayEndEditing) whose kind comes with every
 * notification inside it.
 *
 * Threads: edits take the array's lock exclusively and reads take it shared,
 * so a mapping run or a find may read while the main thread edits.  The lock
 * is never held while listeners run; listeners run on the editing thread and
 * may read, copy and edit the array.  Reference counts and the change
 * counter are atomic.
 *
 * Every function returns an RC; failures are traced where they are noticed.
 * An edit that fails for want of memory leaves the array unchanged. */
#ifndef VX_BYTEARRAY_H
#define VX_BYTEARRAY_H

#include "basetypes.h"
#include "bytestorage.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* What a notification is about. */
typedef enum BYTEARRAY_OPERATION {
    BYTEARRAY_OPERATION_EDITING = 1, /* ByteArrayStartEditing (will) / ByteArrayEndEditing (did) */
    BYTEARRAY_OPERATION_INSERT = 2,  /* range: insertion position and inserted length */
    BYTEARRAY_OPERATION_DELETE = 3,   /* range: the removed bytes */
    BYTEARRAY_OPERATION_INT_MIN = -2147483647 - 1, /* any int a C caller passes is a value of the type */
    BYTEARRAY_OPERATION_INT_MAX = 2147483647
} BYTEARRAY_OPERATION;

/* The kind of edit an editing bracket carries; passed with every
 * notification while the bracket is open, BYTEARRAY_CHANGE_NONE outside. */
typedef enum BYTEARRAY_CHANGE {
    BYTEARRAY_CHANGE_NONE = 0,
    BYTEARRAY_CHANGE_NUMBER = 1,          /* ByteArrayWriteBuffer, bit-level writes */
    BYTEARRAY_CHANGE_STRING = 2,          /* write-back of an edited result value */
    BYTEARRAY_CHANGE_INSERT_TEXT = 3,     /* hex view: inserting typed text or digits */
    BYTEARRAY_CHANGE_OVERWRITE_TEXT = 4,  /* hex view: overwriting with typed text or digits */
    BYTEARRAY_CHANGE_INSERT_BYTE = 5,     /* scripting: inserting a byte */
    BYTEARRAY_CHANGE_REPLACE_BYTE = 6,    /* scripting: replacing a byte */
    BYTEARRAY_CHANGE_FILL_RANGE = 7,      /* scripting: filling a range */
    BYTEARRAY_CHANGE_DELETE = 8,          /* hex view delete, scripting range delete */
    BYTEARRAY_CHANGE_CUT = 9,             /* hex view cut */
    BYTEARRAY_CHANGE_PASTE = 10,           /* hex view paste */
    BYTEARRAY_CHANGE_INT_MIN = -2147483647 - 1, /* any int a C caller passes is a value of the type */
    BYTEARRAY_CHANGE_INT_MAX = 2147483647
} BYTEARRAY_CHANGE;

/* A listener.  bWill is 1 before and 0 after the change.  A nonzero result
 * stops the remaining listeners and is returned by the operation that
 * notified (before the change for a will-notification). */
typedef RC (*FNBYTEARRAYCHANGE)(HBYTEARRAY hArray, void *pUserData, BOOL bWill, BYTEARRAY_CHANGE kind,
                                BYTEARRAY_OPERATION operation, const BYTEARRAYRANGE *pRange);

/* An empty array (length 0, no log, no listeners, notifications enabled)
 * with one reference.  8 for NULL, 1 when memory runs out. */
RC ByteArrayCreate(HBYTEARRAY *phArray);
/* One more reference: stores hArray in *phNew.  8 for NULL arguments. */
RC ByteArrayCreateReference(HBYTEARRAY *phNew, HBYTEARRAY hArray);
/* Releases one reference; the last one releases every piece's storage (which
 * frees memory blocks, unmaps mapped files and releases file streams), the
 * listeners and the log, and frees the array.  A storage whose release fails
 * is traced and the first such failure returned; the array is freed anyway.
 * 8 for NULL. */
RC ByteArrayDestroy(HBYTEARRAY hArray);

/* The number of bytes.  8 for NULL arguments. */
RC ByteArrayQueryLength(HBYTEARRAY hArray, UINT64 *pcbLength);

/* Replaces the array's log (NULL for none): takes a reference to the new
 * one and releases the old one.  The array writes nothing to it; the
 * results' write-back logs through it.  8 for a NULL array. */
RC ByteArraySetLog(HBYTEARRAY hArray, HLOG hLog);
/* The log (borrowed; NULL when none).  8 for NULL arguments. */
RC ByteArrayQueryLog(HBYTEARRAY hArray, HLOG *phLog);

/* Appends a listener; listeners are called in the order they were added,
 * and the same pair may be added twice.  8 for a NULL array or callback, 1
 * when memory runs out. */
RC ByteArrayAddChangeCallback(HBYTEARRAY hArray, FNBYTEARRAYCHANGE pfCallback, void *pUserData);
/* Removes the first listener equal in callback and user data; none found is
 * no failure.  8 for a NULL array. */
RC ByteArrayRemoveChangeCallback(HBYTEARRAY hArray, FNBYTEARRAYCHANGE pfCallback, void *pUserData);
/* Switches every notification of the array off (FALSE) or on.  8 for NULL. */
RC ByteArrayEnableChangeCallbacks(HBYTEARRAY hArray, BOOL bEnable);

/* Opens an editing bracket: stores the kind and range (NULL means {0, 0})
 * and notifies (will, kind, BYTEARRAY_OPERATION_EDITING, range).  Brackets
 * do not nest in the array: a second start replaces the kind and range and
 * the first end clears them, but every start and end notifies, so listeners
 * can nest their own groups.  When a listener fails the start, the previous
 * kind and range are put back and the failure returned.  8 for NULL. */
RC ByteArrayStartEditing(HBYTEARRAY hArray, BYTEARRAY_CHANGE kind, const BYTEARRAYRANGE *pRange);
/* Closes the bracket: notifies (did, stored kind, EDITING, stored range) and
 * on success clears kind and range.  8 for NULL. */
RC ByteArrayEndEditing(HBYTEARRAY hArray);

/* Appends the whole storage (one will/did pair).  The array takes its own
 * references to the storage; the caller keeps its own.  8 for NULL
 * arguments; the storage's length query failure. */
RC ByteArrayAppend(HBYTEARRAY hArray, HBYTESTORAGE hStorage);
/* Inserts the whole storage at pos (one will/did pair).  pos beyond the
 * length: 2 after the will-notification, and no did-notification. */
RC ByteArrayInsert(HBYTEARRAY hArray, UINT64 pos, HBYTESTORAGE hStorage);
/* Inserts a range of a storage at pos.  2 before any notification when the
 * range goes beyond the storage; otherwise as ByteArrayInsert. */
RC ByteArrayInsertRange(HBYTEARRAY hArray, UINT64 pos, const BYTEARRAYRANGE *pStorageRange, HBYTESTORAGE hStorage);
/* Inserts a copy of cbLength bytes at pos.  A length of 0 returns 0 and
 * notifies nobody; NULL bytes give 8; otherwise as ByteArrayInsert. */
RC ByteArrayInsertBytes(HBYTEARRAY hArray, UINT64 pos, const void *pBytes, UINT64 cbLength);
/* Inserts the whole content of hSource at pos by sharing its storages, with
 * one will/did pair for all of it.  An empty source returns 0 without
 * notifications; hSource may be hArray.  On failure after the
 * will-notification (2 for pos beyond the length, 1 for memory) nothing is
 * inserted and no did-notification follows.  8 for NULL arguments. */
RC ByteArrayInsertByteArray(HBYTEARRAY hArray, UINT64 pos, HBYTEARRAY hSource);
/* Appends hSource's bytes of pRange by sharing its storages, one will/did
 * pair per piece of the source; hSource may be hArray.  2 before any change
 * when the range goes beyond the source.  When a piece fails, the pieces
 * appended (and announced) before it stay.  8 for NULL arguments. */
RC ByteArrayAppendArrayRange(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, HBYTEARRAY hSource);
/* A new array (no listeners, one reference) holding exactly hSource's bytes
 * of pRange.  On failure nothing is handed out.  2 for a range beyond the
 * source, 8 for NULL arguments. */
RC ByteArrayCreateFromByteArrayRange(HBYTEARRAY *phArray, const BYTEARRAYRANGE *pRange, HBYTEARRAY hSource);

/* Removes the range (one will/did pair).  A range beyond the length gives 2
 * after the will-notification, and no did-notification follows.  8 for NULL
 * arguments. */
RC ByteArrayDeleteRange(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange);

/* Replaces the range by the first pRange->Length bytes of the buffer's data,
 * inside a bracket of kind BYTEARRAY_CHANGE_NUMBER: will-EDITING,
 * will/did-DELETE, will/did-INSERT, did-EDITING.  When a step fails the
 * bracket is still closed (did-EDITING) and the first failure returned.
 * 8 for NULL arguments or a buffer that holds fewer bytes than the range. */
RC ByteArrayWriteBuffer(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, const BYTEBUFFER *pBytes);

/* Replaces the range by the pattern repeated (the last copy cut to what is
 * left): a delete of the range (when it starts below the length) and an
 * insert, with a will/did pair each and no bracket of its own.  8 for NULL
 * arguments or an empty pattern; 1 for an empty range (untraced) and when
 * memory runs out. */
RC ByteArrayFillRange(HBYTEARRAY hArray, const BYTEARRAYRANGE *pRange, const BYTE *pPattern, UINT64 cbPattern);

/* Writes the whole content at the Gio's current position; saving opens the
 * destination with GIO_WRITE | GIO_TRUNCATE and calls this.  The array keeps
 * reading from the storages it was made from.  The first failure is
 * returned.  8 for NULL arguments. */
RC ByteArrayWriteToFile(HBYTEARRAY hArray, HGIO hGio);

/* Sets *pbConsistent to TRUE when the pieces follow one another from 0
 * without gaps, their lengths add up to the array's length, no piece is
 * empty and every piece lies inside its storage.  8 for NULL arguments; a
 * storage's length query failure is returned. */
RC ByteArrayCheckConsistency(HBYTEARRAY hArray, BOOL *pbConsistent);

/* -1, 0 or 1 as the UINT64 at pFirst is below, equal to or above the one at
 * pSecond; a SortCol compare callback for collections keyed by position. */
int CompareByteArrayPos(const void *pFirst, const void *pSecond);

VX_EXTERN_C_END

#endif
