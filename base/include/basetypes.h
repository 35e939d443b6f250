/* Scalar types, the colour record and the C/C++ linkage helpers that every
 * public header of the core uses. */
#ifndef VX_BASETYPES_H
#define VX_BASETYPES_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VX_EXTERN_C_BEGIN extern "C" {
#define VX_EXTERN_C_END }
#else
#define VX_EXTERN_C_BEGIN
#define VX_EXTERN_C_END
#endif

VX_EXTERN_C_BEGIN

/* One byte; 0 is false, any other value true. */
typedef unsigned char BOOL;
#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

typedef unsigned char BYTE;
typedef long long INT64;
typedef unsigned long long UINT64;
/* A position in a file or byte sequence: bytes, or bits where the function
 * says so.  Signed, so that differences of positions need no casts. */
typedef long long FILEPOS;
/* Result code of every core function; 0 is success (see rc.h). */
typedef uint32_t RC;
/* 64-bit flag word; the type of every severity mask. */
typedef uint64_t WYKFLAGS;

/* Colour with components from 0 to 1. */
typedef struct RGB_COLOR {
    float red;
    float green;
    float blue;
} RGB_COLOR;

/* The default fill colour {1, 1, 1} and stroke colour {0, 0, 0}. */
extern const RGB_COLOR WhiteRgbColor;
extern const RGB_COLOR BlackRgbColor;

/* Opaque handles of the core's objects.  Each is declared here once so that
 * units can name one another's handles without including each other. */
typedef struct _Trace *HTRACE;
typedef struct _Log *HLOG;
typedef struct _LogSrc *HLOGSRC;
typedef struct _LogDest *HLOGDEST;
typedef struct _Semaphore *HSEMAPHORE;
typedef struct _Mutex *HMUTEX;
typedef struct _SortCol *HSORTCOL;
typedef struct _String *HSTRING;
typedef struct _StringFactory *HSTRINGFACTORY;
typedef struct _StringFactoryModule *HSTRINGFACTORYMODULE;
typedef struct _EncodingDetector *HENCODINGDETECTOR;
typedef struct _Gio *HGIO;
typedef struct _XmlWriter *HXMLWRITER;
typedef struct _ByteStorage *HBYTESTORAGE;
typedef struct _ByteArray *HBYTEARRAY;
typedef struct _ByteView *HBYTEVIEW;
typedef struct _Value *HVALUE;
typedef struct _ExpressionEvaluator *HEXPRESSIONEVALUATOR;
typedef struct _Grammar *HGRAMMAR;
typedef struct _GrammarManager *HGRAMMARMANAGER;
typedef struct _Structure *HSTRUCTURE;
typedef struct _StructureElement *HSTRUCTUREELEMENT;
typedef struct _Mask *HMASK;
typedef struct _Script *HSCRIPT;
typedef struct _ScriptCollection *HSCRIPTCOLLECTION;
typedef struct _Formats *HFORMATS;
typedef struct _Format *HFORMAT; typedef struct _FormatName *HFORMATNAME; typedef struct _FormatType *HFORMATTYPE; typedef struct _FormatGrammar *HFORMATGRAMMAR;
typedef struct _Results *HRESULTS;
typedef struct _Result *HRESULT;
typedef struct _StructureMapper *HSTRUCTUREMAPPER;
typedef struct _ScriptEngine *HSCRIPTENGINE;
typedef struct _ScriptRunner *HSCRIPTRUNNER;
typedef struct _ResultModifier *HRESULTMODIFIER;
typedef struct _StateMachine *HSTATEMACHINE; typedef struct _State *HSTATE; typedef struct _Transition *HTRANSITION; typedef struct _Condition *HCONDITION;

/* An encoding is a pointer to its canonical name, owned by a string factory
 * (or one of the ENCODING_ constants) and compared by identity. */
typedef const char *ENCODING;

VX_EXTERN_C_END

#endif
