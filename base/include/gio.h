/* Gio: the core's one stream abstraction.
 *
 * A Gio is a reference-counted handle over a table of backend operations
 * (GIO_FUNCTIONS).  Two backends exist: a buffered file stream (the file
 * backend, over stdio with 64-bit fseeko/ftello) and a growable memory
 * buffer (the memory backend).  Positions and lengths are byte counts, 64
 * bits wide.
 *
 * A Gio is created closed; GioOpen opens it, GioClose closes it, and it may
 * be opened again.  GioDestroy closes an opened Gio before freeing it.  A
 * Gio is not locked: one thread uses it at a time.
 *
 * Unless a function says otherwise, a NULL Gio handle gives 8
 * (RC_INVALID_PARAMETER), traced.  Failures of backend slots are traced with
 * the standard failure line and returned unchanged. */
#ifndef VX_GIO_H
#define VX_GIO_H

#include "basetypes.h"
#include "mem.h"

VX_EXTERN_C_BEGIN

/* Open flags, combined by OR. */
#define GIO_READ     1
#define GIO_WRITE    2
#define GIO_TRUNCATE 4
#define GIO_APPEND   8

/* Seek origins (any other value counts as GIO_SEEK_SET for the file backend
 * and leaves the position unchanged for the memory backend). */
#define GIO_SEEK_SET 0
#define GIO_SEEK_CUR 1
#define GIO_SEEK_END 2

/* The largest chunk GioCopyRange moves per read and write: 100 MiB. */
#define GIO_COPY_CHUNK 104857600ull

/* The backend's own record, made by the create slot, freed by the destroy
 * slot. */
typedef void *HGIOBACKEND;

/* A backend: a static table of slots, never freed.  Every slot but create
 * takes the backend handle first and returns an RC.  A NULL reopen slot
 * makes GioReopen give 5; a NULL flush slot makes GioFlush a no-op. */
typedef struct GIO_FUNCTIONS {
    RC (*pfCreate)(HGIOBACKEND *phBackend);
    RC (*pfDestroy)(HGIOBACKEND hBackend);
    RC (*pfOpen)(HGIOBACKEND hBackend, int flags, HSTRING hPath);
    RC (*pfReopen)(HGIOBACKEND hBackend, int flags);
    RC (*pfClose)(HGIOBACKEND hBackend);
    /* pcbRead may be NULL. */
    RC (*pfRead)(HGIOBACKEND hBackend, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead);
    RC (*pfWrite)(HGIOBACKEND hBackend, const void *pBuffer, UINT64 cbLength);
    RC (*pfFlush)(HGIOBACKEND hBackend);
    RC (*pfSeek)(HGIOBACKEND hBackend, INT64 offset, int whence);
    RC (*pfTell)(HGIOBACKEND hBackend, UINT64 *pPosition);
} GIO_FUNCTIONS;

/* The two built-in backend tables. */
extern const GIO_FUNCTIONS *const pGioFileFunctions;
extern const GIO_FUNCTIONS *const pGioMemFunctions;

/* ---- The Gio object ---------------------------------------------------- */

/* Makes a new closed Gio (count 1) over the backend table and stores it in
 * *phGio; the caller owns that reference.  Returns 8 for a NULL phGio or
 * table, 1 when the Gio cannot be allocated, or the create slot's failure
 * (the half-made Gio is then freed).  *phGio is set only on success. */
RC GioCreate(HGIO *phGio, const GIO_FUNCTIONS *pFunctions);
/* GioCreate over the file and the memory backend. */
RC GioCreateFile(HGIO *phGio);
RC GioCreateMem(HGIO *phGio);

/* Takes one more reference: count + 1, and stores hGio in *phGio.  The
 * caller owns the new reference.  8 for a NULL argument. */
RC GioCreateReference(HGIO *phGio, HGIO hGio);

/* Gives up one reference.  While other references remain nothing else
 * happens.  The last one closes an opened Gio (GioClose), frees the backend
 * handle (destroy slot) and frees the Gio.  A failing close or destroy slot
 * is traced and returned and leaves the Gio allocated with its count at 0;
 * calling GioDestroy again retries.  A NULL hGio is a harmless no-op (0). */
RC GioDestroy(HGIO hGio);

/* Opens the stream (open slot) with GIO_ flags on a path.  The file backend
 * keeps its own reference to the path (for reopening); the memory backend
 * ignores it (NULL allowed).  On success the Gio counts as opened.
 * File backend: 12 when the file cannot be opened, or the code of the
 * path's UTF-8 conversion (8 for a NULL path). */
RC GioOpen(HGIO hGio, int flags, HSTRING hPath);
/* GioOpen with a UTF-8 path wrapped in a String of the default factory.  A
 * NULL path gives 8 for the file backend; a failure to make the String is
 * traced and returned. */
RC GioOpenFile(HGIO hGio, int flags, const char *pszPath);
/* Opens an opened Gio again with new flags (the file backend reopens the
 * same path).  5 when the backend has no reopen slot, 9 when the Gio is not
 * opened (both traced), 12 when the file backend cannot reopen. */
RC GioReopen(HGIO hGio, int flags);
/* Closes the stream (close slot); on success the Gio is no longer opened.
 * On failure (13 for the file backend) it stays opened.  Closing a Gio that
 * is not opened gives 0 and calls no slot. */
RC GioClose(HGIO hGio);

/* Reads up to cbLength bytes into pBuffer and stores the count read in
 * *pcbRead when pcbRead is not NULL.  File backend: a short read is no
 * failure; no byte at all (end of file or error) gives 16.  Memory backend:
 * 9 when not opened for reading; at or past the end the count is 0 and the
 * result 0.  A NULL pBuffer with a nonzero length gives 8. */
RC GioRead(HGIO hGio, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead);
/* Writes cbLength bytes.  A length of 0 returns 0 at once without calling
 * the backend (also on a Gio that is not open or is NULL).  File backend: 17
 * unless the whole length is written.  Memory backend: appends at the end of
 * the content whatever the position and does not move the position; 9 when
 * not opened for writing, 1 when the buffer cannot grow.  A NULL pBuffer
 * with a nonzero length gives 8. */
RC GioWrite(HGIO hGio, const void *pBuffer, UINT64 cbLength);
/* GioWrite of the text's bytes without the terminating NUL; a NULL text
 * gives 8. */
RC GioWriteString(HGIO hGio, const char *pszText);
/* Flushes the stream (file backend: 18 on failure); 0 for a backend
 * without a flush slot. */
RC GioFlush(HGIO hGio);
/* Moves the position by offset from the start (GIO_SEEK_SET), the current
 * position (GIO_SEEK_CUR) or the end (GIO_SEEK_END).  File backend: 14 on
 * failure.  Memory backend: never fails and does not check bounds. */
RC GioSeek(HGIO hGio, INT64 offset, int whence);
/* Stores the current position in *pPosition (8 when NULL).  File backend:
 * 15 when the stream cannot tell (e.g. not open). */
RC GioTell(HGIO hGio, UINT64 *pPosition);

/* Stores the stream's size in *pSize by seeking to the end and back; the
 * position is left where it was.  A failing step is traced and returned at
 * once (the position is then not restored).  8 for a NULL pSize. */
RC GioQuerySize(HGIO hGio, UINT64 *pSize);

/* ---- Opening a file to read it ------------------------------------------- */

/* Opens the file the path names for reading, without ever waiting and only
 * when it is a regular file.  A FIFO without a writer would hold open() for
 * ever and a device such as /dev/zero never ends a read, so the path is
 * first looked up without opening anything, the object found is checked
 * (a link is followed to what it names), and only a regular file is opened,
 * through that very lookup: a file swapped in between is never opened.
 * The descriptor stored in *pFd is blocking, close-on-exec and no
 * controlling terminal; the caller closes it.  *pFd is -1 on failure.
 * 8 for NULL arguments; 12 (RC_FILE_OPEN) when the path names a FIFO, a
 * device, a folder, a socket or anything else but a regular file; the code
 * of the system's error otherwise (82 to 185, ENOENT for a missing file,
 * EACCES for one that may not be read; 49 for an error without a code). */
RC FileOpenForReading(const char *pszPath, int *pFd);
/* The words for a failure of FileOpenForReading, for a message: "not a
 * regular file" for 12, the system's description of its error ("No such
 * file or directory"), "not readable" for any other code.  Static text. */
const char *FileOpenProblemText(RC rc);

/* Appends up to cbLength bytes read from the current position to a growable
 * byte buffer (initialised by the caller, element size 1), growing it when
 * needed (exactly the need for a buffer without data, the need plus the
 * growth step otherwise; new room zero-filled).  On success the buffer's
 * count grows by the count read, which is also stored in *pcbRead when
 * asked.  1 when the buffer cannot grow (untraced); a read failure is
 * traced and returned with the count unchanged.  8 for a NULL pBuffer. */
RC GioReadToByteArray(HGIO hGio, BYTEBUFFER *pBuffer, UINT64 cbLength, UINT64 *pcbRead);

/* Copies cbLength bytes of hSource, from position start, to hDestination's
 * current position.  Note the order: destination first, source last.  Moves
 * at most 100 MiB per read and write.  Between two file streams the kernel
 * copies the bytes (copy_file_range) where it can; a memory source is
 * written from its own buffer; anything else goes through one buffer of a
 * few MiB that each thread allocates once and keeps.  Either way both
 * positions end where reads and writes would have left them.  A length of
 * 0 only seeks the source.  1 when the buffer cannot be allocated; 16 when
 * the source runs out before cbLength bytes (the bytes read so far have been
 * written); seek, read and write failures are traced and returned. */
RC GioCopyRange(HGIO hDestination, UINT64 start, UINT64 cbLength, HGIO hSource);

/* Writes hSource's content, from its current position to its end, into a
 * new file (created or truncated) at the UTF-8 path.  The first failure is
 * traced and returned (e.g. 12 when the file cannot be created, 8 for a
 * NULL path); the file Gio and the temporary buffer are freed on every
 * path. */
RC GioCopyToFile(HGIO hSource, const char *pszPath);

/* Memory backend only: stores in *ppBuffer the backend's content buffer
 * (borrowed; valid until the Gio is destroyed; its cUsedEntries is the
 * number of bytes written, pEntries NULL before the first write).  8 for a
 * NULL argument or a Gio whose backend is not the memory backend. */
RC GioQueryMemBufferRef(HGIO hGio, BYTEBUFFER **ppBuffer);

/* ---- The backend slots, also callable by other backends' authors --------- */

/* File backend.  create: 1 on allocation failure.  open/reopen: mode from
 * the flags (APPEND "a"/"a+" with READ; else TRUNCATE "w"/"w+" with READ;
 * else "r", "r+" with WRITE), 12 on failure.  close: 13 (stream kept).
 * read: 16 when nothing is read.  write: 17 when incomplete.  flush: 18.
 * seek: 14.  tell: 15 without a stream.  destroy: releases the path and
 * the handle, never closes the stream. */
RC GioFileCreate(HGIOBACKEND *phBackend);
RC GioFileDestroy(HGIOBACKEND hBackend);
RC GioFileOpen(HGIOBACKEND hBackend, int flags, HSTRING hPath);
RC GioFileReopen(HGIOBACKEND hBackend, int flags);
RC GioFileClose(HGIOBACKEND hBackend);
RC GioFileRead(HGIOBACKEND hBackend, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead);
RC GioFileWrite(HGIOBACKEND hBackend, const void *pBuffer, UINT64 cbLength);
RC GioFileFlush(HGIOBACKEND hBackend);
RC GioFileSeek(HGIOBACKEND hBackend, INT64 offset, int whence);
RC GioFileTell(HGIOBACKEND hBackend, UINT64 *pPosition);

/* Memory backend.  open and reopen are the same operation (path ignored):
 * readable/writable from GIO_READ/GIO_WRITE; GIO_APPEND moves the position
 * to the end; otherwise GIO_TRUNCATE empties the content (allocation kept)
 * and the position goes to 0.  close does nothing (content survives).  read:
 * 9 when not readable; copies what lies between the position and the end
 * (count 0, result 0 at or past the end).  write: 9 when not writable; 1
 * when the buffer cannot grow (untraced).  seek never fails; tell gives the
 * position. */
RC GioMemCreate(HGIOBACKEND *phBackend);
RC GioMemDestroy(HGIOBACKEND hBackend);
RC GioMemOpen(HGIOBACKEND hBackend, int flags, HSTRING hPath);
RC GioMemReopen(HGIOBACKEND hBackend, int flags);
RC GioMemClose(HGIOBACKEND hBackend);
RC GioMemRead(HGIOBACKEND hBackend, void *pBuffer, UINT64 cbLength, UINT64 *pcbRead);
RC GioMemWrite(HGIOBACKEND hBackend, const void *pBuffer, UINT64 cbLength);
RC GioMemSeek(HGIOBACKEND hBackend, INT64 offset, int whence);
RC GioMemTell(HGIOBACKEND hBackend, UINT64 *pPosition);

/* Files opened for reading are read from a mapping that survives another
 * program shortening the file, through a process-wide bus error handler.
 * Code that may have replaced that handler or blocked the signal in its
 * thread (a grammar's script loading a module that does) calls this
 * afterwards: it puts the handler back when it is no longer in place and
 * unblocks the signal in the calling thread.  Nothing while no file is
 * mapped. */
void GioRestoreMappedReadGuard(void);

VX_EXTERN_C_END

#endif
