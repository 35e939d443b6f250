/* The hand-written half of the Python binding: the handle object, the
 * per-interpreter class registry, argument conversions with their fixed
 * exception texts and the result conversions.  The generated half
 * (script/Generated/py_orvandine.cpp) holds one flat function per API entry,
 * the method table, the constants and the start-up text. */
#ifndef VX_SCRIPT_PYRUNTIME_H
#define VX_SCRIPT_PYRUNTIME_H

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <base.h>

namespace vxpy {

/* Every type that crosses the boundary.  slot >= 0: a class with a
 * registered script class in each interpreter; -1: a value or pointer type. */
struct Type {
    const char *name;           // display text of messages and the handle's text form
    void (*destroy)(void *);    // releases an owned object; nullptr: nothing to release
    int slot;
};

} // namespace vxpy

/* An entry of the engine's class table: a class name and its type. */
struct PythonSwigClass {
    const char *pszName;
    const vxpy::Type *type;
};

namespace vxpy {

struct Constant {
    const char *name;
    const char *text;  // nullptr for a number
    long long number;
};

struct Module {
    PyMethodDef *methods;      // the flat functions, in table order
    const Constant *constants;
    int cConstants;
    const PythonSwigClass *engineClasses;
    int cEngineClasses;
    int cSlots;
    const char *startup;       // the start-up text
};

extern const Module kOrvandine;  // generated

/* The handle object: the `this` of every proxy, and the opaque values. */
struct Handle {
    PyObject_HEAD
    void *ptr;
    const Type *type;
    int owns;
    int everOwned;  // only a handle that once owned its object may own it again
    PyObject *next;
    union {
        BOOL b;
        LENGTH_UNIT unit;
        RC rc;
    } value;  // the copy an opaque value owns (ptr points here)
};

/* ---- Arguments: each returns false with the Python exception set -------- */

bool Unpack(PyObject *args, const char *pszName, Py_ssize_t n, PyObject **ppArgs);
/* A proxy or handle of that type, or None (nullptr). */
bool ToObject(PyObject *o, const char *pszName, int i, const char *pszDeclared, const Type *pType, void **pp);
bool ToInt(PyObject *o, const char *pszName, int i, const char *pszDeclared, int *p);
bool ToInt64(PyObject *o, const char *pszName, int i, const char *pszDeclared, INT64 *p);
bool ToUInt64(PyObject *o, const char *pszName, int i, const char *pszDeclared, UINT64 *p);
bool ToByte(PyObject *o, const char *pszName, int i, const char *pszDeclared, BYTE *p);
bool ToDouble(PyObject *o, const char *pszName, int i, const char *pszDeclared, double *p);
bool ToBool(PyObject *o, const char *pszName, int i, const char *pszDeclared, BOOL *p);
bool ToText(PyObject *o, const char *pszName, int i, const char *pszDeclared, const char **pp);
/* The fill pattern: a bytes-like object or a str (its UTF-8); None: none.
 * The buffer is released by ReleasePattern. */
bool ToPattern(PyObject *o, const char *pszName, int i, const char *pszDeclared, Py_buffer *pView);
void ReleasePattern(Py_buffer *pView);
/* The value an opaque value object holds; None is a null reference. */
bool ToValue(PyObject *o, const char *pszName, int i, const char *pszDeclared, const Type *pType, const void **pp);
/* A RuntimeError of a failed contract. */
PyObject *RaiseText(const char *pszText);

/* ---- Results ------------------------------------------------------------ */

PyObject *None();
PyObject *FromInt64(INT64 n);
PyObject *FromUInt64(UINT64 n);
PyObject *FromDouble(double d);
PyObject *FromText(const char *psz);    // None for nullptr
PyObject *FromString(HSTRING hString);  // UTF-8 form; None for none
/* A proxy of the class registered for the type in the module's interpreter
 * (a bare handle when none is registered); None for nullptr. */
PyObject *FromObject(PyObject *pModule, const Type *pType, void *ptr, bool owns);
/* What a constructor gives the start-up text: a bare handle that owns the
 * object; None for nullptr. */
PyObject *NewHandleObject(const Type *pType, void *ptr);
PyObject *FromBool(BOOL b);
PyObject *FromLengthUnit(LENGTH_UNIT unit);
PyObject *FromRC(RC rc);

HSTRING TempString(const char *pszText);
void ReleaseTempString(HSTRING hString);

/* ---- Flat functions written by hand ------------------------------------- */

PyObject *InstanceMethod(PyObject *pModule, PyObject *o);
PyObject *Register(PyObject *pModule, PyObject *args, const Type *pType, const char *pszName);
/* A destroy function: takes the handle over and releases the object when the
 * handle owned it. */
PyObject *Destroy(PyObject *args, const Type *pType, const char *pszName);
/* `dummy`: reads 0, takes an int, changes nothing. */
PyObject *DummyGet(PyObject *args, const Type *pType, const char *pszName);
PyObject *DummySet(PyObject *args, const Type *pType, const char *pszName);

/* The iterators. */
extern const Type kType_StructureIterator, kType_ElementIterator, kType_Structure, kType_Element, kType_Grammar;
PyObject *IteratorNew(PyObject *pModule, PyObject *args, const Type *pType, const char *pszName);
PyObject *IteratorField(PyObject *pModule, PyObject *args, const Type *pType, const char *pszName, int field, bool set);
PyObject *IteratorCall(PyObject *pModule, PyObject *args, const Type *pType, const char *pszName, int what);
enum { kFieldStructure = 0, kFieldIndex = 1 };
enum { kCurrentIndex = 0, kLen = 1, kGetItem = 2, kNextElement = 3 };

void DestroyStructureIterator(void *p);
void DestroyElementIterator(void *p);

extern const Type kBoolHandle, kLengthUnitHandle, kRCHandle, kUInt64Handle, kInt64Handle, kDoubleHandle, kByteHandle;

} // namespace vxpy

#endif
