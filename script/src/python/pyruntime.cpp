/* The hand-written half of the Python binding (see pyruntime.h) and the four
 * entry points the script engine calls. */
#include "python/pyruntime.h"

#include <marshal.h>

#include <climits>
#include <cstring>
#include <string>

#include "apiops.h"
#include "bindings_int.h"

namespace vxpy {

// The seven types below describe plain values. They have no destroy function and slot -1, so
// MakeProxy returns their handles bare and HandleDealloc frees nothing but the handle itself.
// ToObject, ToValue and HandleOf compare types by address, so each description must exist exactly
// once; a copy with the same name would not match.
const Type kBoolHandle = {"BOOL *", nullptr, -1};
const Type kLengthUnitHandle = {"LENGTH_UNIT *", nullptr, -1};
const Type kRCHandle = {"RC *", nullptr, -1};
const Type kUInt64Handle = {"UINT64 *", nullptr, -1};
const Type kInt64Handle = {"INT64 *", nullptr, -1};
const Type kDoubleHandle = {"double *", nullptr, -1};
const Type kByteHandle = {"BYTE *", nullptr, -1};

namespace {

// ---- The handle type ----------------------------------------------------

void HandleDealloc(PyObject *o)
{
    Handle *h = reinterpret_cast<Handle *>(o);
    // All three tests are needed: a borrowed object belongs to someone else, Destroy leaves a null
    // pointer behind, and value types have no destroy function because their pointer leads into
    // the handle itself.
    if (h->owns && h->ptr != nullptr && h->type->destroy != nullptr)
        h->type->destroy(h->ptr);
    Py_XDECREF(h->next);
    Py_TYPE(o)->tp_free(o);
}

PyObject *HandleRepr(PyObject *o)
{
    Handle *h = reinterpret_cast<Handle *>(o);
    // The address printed is that of the handle, not of the object it points to, so two handles of
    // one object print differently although they compare equal.
    return PyUnicode_FromFormat("<Swig Object of type '%s' at %p>", h->type->name, static_cast<void *>(h));
}

PyObject *HandleCompare(PyObject *a, PyObject *b, int op);
extern PyTypeObject s_handleType;

Py_hash_t HandleHash(PyObject *o)
{
    // Hashing the pointer keeps the hash in step with HandleCompare, where handles with the same
    // pointer are equal. The hash of a handle changes when Destroy sets its pointer to null.
    return _Py_HashPointer(reinterpret_cast<Handle *>(o)->ptr);
}

// Returns the ownership flag as it was before the call, and sets a new one only when an argument
// is given. own() merely asks; own(True) on a handle created as borrowed leaves the flag at 0.
PyObject *HandleOwn(PyObject *o, PyObject *args)
{
    Handle *h = reinterpret_cast<Handle *>(o);
    PyObject *v = nullptr;
    if (!PyArg_UnpackTuple(args, "own", 0, 1, &v))
        return nullptr;
    PyObject *old = PyBool_FromLong(h->owns);
    if (v != nullptr) {
        // The truth test can run script code and fail. The old flag has already been turned into
        // an object by then, so that object must be released on the way out.
        int t = PyObject_IsTrue(v);
        if (t < 0) {
            Py_DECREF(old);
            return nullptr;
        }
        // Owning an object this handle never owned would release it twice.
        h->owns = t && h->everOwned;
    }
    return old;
}

PyObject *HandleDisown(PyObject *o, PyObject *)
{
    reinterpret_cast<Handle *>(o)->owns = 0;
    Py_RETURN_NONE;
}

PyObject *HandleAcquire(PyObject *o, PyObject *)
{
    Handle *h = reinterpret_cast<Handle *>(o);
    // Ownership comes back only if the handle was created with it and Destroy has not used it up.
    // For a borrowed handle this stays 0.
    h->owns = h->everOwned;
    Py_RETURN_NONE;
}

// Keeps one following handle, not a growing list: after a.append(b) and a.append(c), a holds c and
// has dropped its reference to b.
PyObject *HandleAppend(PyObject *o, PyObject *next)
{
    Handle *h = reinterpret_cast<Handle *>(o);
    Py_INCREF(next);
    // The new reference is taken first and the field is updated before the old one is released, so
    // code run by that release finds a valid field, and appending the same object twice does not
    // free it.
    Py_XSETREF(h->next, next);
    Py_RETURN_NONE;
}

PyObject *HandleNext(PyObject *o, PyObject *)
{
    Handle *h = reinterpret_cast<Handle *>(o);
    // The end of the chain is reported as None. Either way the caller gets a new reference.
    PyObject *n = h->next != nullptr ? h->next : Py_None;
    Py_INCREF(n);
    return n;
}

PyMethodDef kHandleMethods[] = {
    {"own", HandleOwn, METH_VARARGS, "returns/sets ownership of the pointer"},
    {"disown", HandleDisown, METH_NOARGS, "releases ownership of the pointer"},
    {"acquire", HandleAcquire, METH_NOARGS, "acquires ownership of the pointer"},
    {"append", HandleAppend, METH_O, "appends another 'this' object"},
    {"next", HandleNext, METH_NOARGS, "returns the next 'this' object"},
    {nullptr, nullptr, 0, nullptr}};

// Filled in by the first module initialisation, under the interpreter lock.
PyTypeObject s_handleType;

// Fills the type field by field; PyType_Ready must still run before the first handle is made,
// which InitPythonClasses sees to. Without Py_TPFLAGS_BASETYPE scripts cannot subclass the type,
// and as no tp_new is set they cannot create a handle by calling it.
void FillHandleType()
{
    PyTypeObject &t = s_handleType;
    // The static object starts zeroed, without the usual head initialiser, so its reference count
    // has to be set by hand.
    Py_SET_REFCNT(&t, 1);
    t.tp_name = "SwigPyObject";
    t.tp_basicsize = sizeof(Handle);
    t.tp_dealloc = HandleDealloc;
    t.tp_repr = HandleRepr;
    t.tp_hash = HandleHash;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_doc = "Swig object carries a C/C++ instance pointer";
    t.tp_richcompare = HandleCompare;
    t.tp_methods = kHandleMethods;
}

PyObject *HandleCompare(PyObject *a, PyObject *b, int op)
{
    // Handles have no order, and a foreign operand is left to Python, which then tries the other
    // side and falls back to identity for == and !=.
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(b, &s_handleType))
        Py_RETURN_NOTIMPLEMENTED;
    bool eq = reinterpret_cast<Handle *>(a)->ptr == reinterpret_cast<Handle *>(b)->ptr;
    // One expression serves both operators: for == the result is eq itself, for != it is the
    // opposite. With equal pointers, != gives (false == true), which is False.
    return PyBool_FromLong((op == Py_EQ) == eq);
}

// Makes a handle with one reference for the caller, or returns null with a Python error set. On
// failure the object behind ptr is untouched, so a caller that passes ownership must destroy it
// itself, as FromObject and NewHandleObject do.
Handle *NewHandle(const Type *pType, void *ptr, bool owns)
{
    Handle *h = PyObject_New(Handle, &s_handleType);
    if (h == nullptr)
        return nullptr;
    // PyObject_New sets up only the object header, so every other field must be given a value here
    // before the handle can be released or shown to a script.
    h->ptr = ptr;
    h->type = pType;
    h->owns = owns;
    // Remembers the ownership at creation, which own() and acquire() consult later. Only Destroy
    // changes it afterwards.
    h->everOwned = owns;
    h->next = nullptr;
    std::memset(&h->value, 0, sizeof h->value);
    return h;
}

bool IsHandle(PyObject *o)
{
    return PyObject_TypeCheck(o, &s_handleType);
}

// ---- The module and its per-interpreter state -----------------------------

struct State {
    // Proxy classes indexed by Type::slot, one strong reference each. A slot must lie between 0
    // and 31, or be negative for a type without a class; the code that uses it checks only for
    // negative values. Keeping this per module gives each interpreter its own classes.
    PyObject *classes[32];
};

// Reports the held classes to the garbage collector. Classes refer to the functions and globals
// that lead back to this module, so without it such cycles could not be found and freed at
// interpreter shutdown.
int ModuleTraverse(PyObject *m, visitproc visit, void *arg)
{
    State *s = static_cast<State *>(PyModule_GetState(m));
    // The collector may call this before the state has been allocated.
    if (s != nullptr)
        for (PyObject *c : s->classes)
            Py_VISIT(c);
    return 0;
}

int ModuleClear(PyObject *m)
{
    State *s = static_cast<State *>(PyModule_GetState(m));
    // Py_CLEAR empties each entry before releasing it, so ModuleFree can run this again after the
    // collector has done so.
    if (s != nullptr)
        for (PyObject *&c : s->classes)
            Py_CLEAR(c);
    return 0;
}

void ModuleFree(void *m)
{
    ModuleClear(static_cast<PyObject *>(m));
}

PyModuleDef s_moduleDef = {PyModuleDef_HEAD_INIT, "_orvandine", nullptr, sizeof(State), nullptr,
                           nullptr,               ModuleTraverse, ModuleClear, ModuleFree};

// ---- Exceptions --------------------------------------------------------------

bool Fail(PyObject *exc, const char *pszName, int i, const char *pszDeclared)
{
    PyErr_Format(exc, "in method '%s', argument %d of type '%s'", pszName, i, pszDeclared);
    return false;
}

// The integer as Python 2 saw it: inside the signed 64-bit range an int,
// outside a long.  *pbLong is set for a long; false when not an integer.
bool ReadInteger(PyObject *o, long long *pValue, bool *pbInt)
{
    // A bool passes this test as well, since Python's bool is a kind of int: True reads as 1. A
    // float does not, not even 3.0.
    if (!PyLong_Check(o))
        return false;
    // For 2**63 the call returns -1 with overflow set to 1 and no exception, so the function still
    // succeeds but *pbInt is false. A true -1 gives overflow 0 and no exception either, which is
    // why the error test below needs both parts.
    int overflow = 0;
    *pValue = PyLong_AsLongLongAndOverflow(o, &overflow);
    *pbInt = overflow == 0;
    if (*pValue == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    return true;
}

} // namespace

// ---- Arguments ------------------------------------------------------------

bool Unpack(PyObject *args, const char *pszName, Py_ssize_t n, PyObject **ppArgs)
{
    return PyArg_UnpackTuple(args, pszName, n, n, &ppArgs[0], &ppArgs[1], &ppArgs[2], &ppArgs[3], &ppArgs[4],
                             &ppArgs[5], &ppArgs[6], &ppArgs[7]) != 0;
}

// Accepts None, a bare handle or a proxy with a handle in its "this" attribute. None succeeds with
// a null pointer, so callers must be ready for null even when the result is true; a handle emptied
// by Destroy gives the same.
bool ToObject(PyObject *o, const char *pszName, int i, const char *pszDeclared, const Type *pType, void **pp)
{
    *pp = nullptr;
    if (o == Py_None)
        return true;
    PyObject *pThis = nullptr;
    if (!IsHandle(o)) {
        pThis = PyObject_GetAttrString(o, "this");
        if (pThis == nullptr) {
            // The AttributeError is replaced by the uniform argument message.
            PyErr_Clear();
            return Fail(PyExc_TypeError, pszName, i, pszDeclared);
        }
        o = pThis;
    }
    bool ok = IsHandle(o) && reinterpret_cast<Handle *>(o)->type == pType;
    // The pointer is copied out before pThis is released, because that release may drop the last
    // reference to the handle.
    if (ok)
        *pp = reinterpret_cast<Handle *>(o)->ptr;
    Py_XDECREF(pThis);
    return ok || Fail(PyExc_TypeError, pszName, i, pszDeclared);
}

bool ToInt(PyObject *o, const char *pszName, int i, const char *pszDeclared, int *p)
{
    long long v = 0;
    bool bInt = false;
    // Two different errors mark the limits: 2**31 fits 64 bits but not an int and gives
    // OverflowError, while 2**63 does not fit 64 bits and gives TypeError.
    if (!ReadInteger(o, &v, &bInt) || !bInt)
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    if (v < INT_MIN || v > INT_MAX)
        return Fail(PyExc_OverflowError, pszName, i, pszDeclared);
    *p = static_cast<int>(v);
    return true;
}

bool ToInt64(PyObject *o, const char *pszName, int i, const char *pszDeclared, INT64 *p)
{
    long long v = 0;
    bool bInt = false;
    if (!ReadInteger(o, &v, &bInt) || !bInt)
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    *p = v;
    return true;
}

// Covers 0 to 2**64-1 in two steps. Values up to 2**63-1 come through ReadInteger; 2**63 and above
// are read again as unsigned. -1 gives OverflowError, whereas 2**64 and anything below -2**63 fail
// the second reading and give TypeError.
bool ToUInt64(PyObject *o, const char *pszName, int i, const char *pszDeclared, UINT64 *p)
{
    long long v = 0;
    bool bInt = false;
    if (!ReadInteger(o, &v, &bInt))
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    if (bInt) {
        if (v < 0)
            return Fail(PyExc_OverflowError, pszName, i, pszDeclared);
        *p = static_cast<UINT64>(v);
        return true;
    }
    unsigned long long u = PyLong_AsUnsignedLongLong(o);
    // The error flag alone decides here, since the value that signals failure is also the valid
    // result for 2**64-1.
    if (PyErr_Occurred()) {
        PyErr_Clear();
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    }
    *p = u;
    return true;
}

bool ToByte(PyObject *o, const char *pszName, int i, const char *pszDeclared, BYTE *p)
{
    UINT64 v = 0;
    // On failure the exception is already set with this argument's name and number, so it is
    // passed on as it is. 256 gets through here and is refused by the test below.
    if (!ToUInt64(o, pszName, i, pszDeclared, &v))
        return false;
    if (v > 255)
        return Fail(PyExc_OverflowError, pszName, i, pszDeclared);
    *p = static_cast<BYTE>(v);
    return true;
}

bool ToDouble(PyObject *o, const char *pszName, int i, const char *pszDeclared, double *p)
{
    if (!PyFloat_Check(o) && !PyLong_Check(o))
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    double d = PyFloat_AsDouble(o);
    // -1.0 is also a valid result, so the error flag has to confirm a failure. An integer too
    // large for a double, such as 10**400, ends here and becomes a TypeError.
    if (d == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    }
    *p = d;
    return true;
}

// Takes any object by Python's truth rules, so None, 0 and an empty list give FALSE. It fails only
// if the object's own truth test raises.
bool ToBool(PyObject *o, const char *pszName, int i, const char *pszDeclared, BOOL *p)
{
    int t = PyObject_IsTrue(o);
    if (t < 0) {
        PyErr_Clear();
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    }
    *p = t ? TRUE : FALSE;
    return true;
}

// The text is not copied: *pp points into the UTF-8 form cached inside the string object and is
// valid only while that object lives. None gives a null pointer and success.
bool ToText(PyObject *o, const char *pszName, int i, const char *pszDeclared, const char **pp)
{
    *pp = nullptr;
    if (o == Py_None)
        return true;
    if (!PyUnicode_Check(o))
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    // Lone surrogates have no UTF-8 form.
    *pp = PyUnicode_AsUTF8(o);
    if (*pp == nullptr) {
        PyErr_Clear();
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    }
    return true;
}

// Gives a view of text or of any object with a contiguous buffer. The length travels with it, so
// zero bytes within the data are kept. After success the caller must call ReleasePattern, and must
// not use the view beyond that.
bool ToPattern(PyObject *o, const char *pszName, int i, const char *pszDeclared, Py_buffer *pView)
{
    // ReleasePattern looks at the obj field, so it must be null on every path that does not obtain
    // a real buffer: None, text and failure.
    std::memset(pView, 0, sizeof *pView);
    if (o == Py_None)
        return true;
    if (PyUnicode_Check(o)) {
        Py_ssize_t cb = 0;
        const char *p = PyUnicode_AsUTF8AndSize(o, &cb);
        if (p == nullptr) {
            PyErr_Clear();
            return Fail(PyExc_TypeError, pszName, i, pszDeclared);
        }
        // Text is borrowed from the string object and obj stays null, so the view holds no
        // reference and the argument must outlive it.
        pView->buf = const_cast<char *>(p);
        pView->len = cb;
        return true;
    }
    if (!PyObject_CheckBuffer(o) || PyObject_GetBuffer(o, pView, PyBUF_SIMPLE) != 0) {
        PyErr_Clear();
        std::memset(pView, 0, sizeof *pView);
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    }
    return true;
}

void ReleasePattern(Py_buffer *pView)
{
    if (pView->obj != nullptr)
        PyBuffer_Release(pView);
}

// For arguments taken by value or reference, where null has no meaning: None gives ValueError.
// Unlike ToObject this does not look for a "this" attribute, so only a bare handle is accepted,
// such as one made by FromBool or FromRC.
bool ToValue(PyObject *o, const char *pszName, int i, const char *pszDeclared, const Type *pType, const void **pp)
{
    *pp = nullptr;
    if (o == Py_None) {
        PyErr_Format(PyExc_ValueError, "invalid null reference in method '%s', argument %d of type '%s'", pszName, i,
                     pszDeclared);
        return false;
    }
    if (!IsHandle(o) || reinterpret_cast<Handle *>(o)->type != pType || reinterpret_cast<Handle *>(o)->ptr == nullptr)
        return Fail(PyExc_TypeError, pszName, i, pszDeclared);
    *pp = reinterpret_cast<Handle *>(o)->ptr;
    return true;
}

// Returns null so that a wrapper can raise and leave in one statement.
PyObject *RaiseText(const char *pszText)
{
    PyErr_SetString(PyExc_RuntimeError, pszText);
    return nullptr;
}

// ---- Results ------------------------------------------------------------------

PyObject *None()
{
    Py_RETURN_NONE;
}

PyObject *FromInt64(INT64 n)
{
    return PyLong_FromLongLong(n);
}

PyObject *FromUInt64(UINT64 n)
{
    return PyLong_FromUnsignedLongLong(n);
}

PyObject *FromDouble(double d)
{
    return PyFloat_FromDouble(d);
}

PyObject *FromText(const char *psz)
{
    if (psz == nullptr)
        return None();
    // Bytes that are not valid UTF-8 do not fail the call; each becomes a lone surrogate, for
    // example 0xFF becomes U+DCFF.
    return PyUnicode_DecodeUTF8(psz, static_cast<Py_ssize_t>(std::strlen(psz)), "surrogateescape");
}

PyObject *FromString(HSTRING hString)
{
    const char *psz = nullptr;
    // A string that cannot be read is reported to the script as None, not as an exception.
    if (hString == nullptr || StringQueryUTF8String(hString, &psz) != RC_SUCCESS)
        return None();
    return FromText(psz);
}

namespace {

PyObject *ModuleOfInterpreter()
{
    // Finds the module that InitPythonClasses registered with PyState_AddModule for the current
    // interpreter. Null means none was registered, and MakeProxy then returns the bare handle.
    return PyState_FindModule(&s_moduleDef);  // borrowed
}

// A proxy of the class registered for the type: made without running the
// class's constructor, its `this` set to the handle.
PyObject *MakeProxy(PyObject *pModule, Handle *h)
{
    // The reference to h is used up on every path: returned as the result, moved into the proxy,
    // or released on failure. Releasing it on failure also destroys an owned object, so the caller
    // has nothing left to clean up.
    State *s = pModule != nullptr ? static_cast<State *>(PyModule_GetState(pModule)) : nullptr;
    PyObject *cls = s != nullptr && h->type->slot >= 0 ? s->classes[h->type->slot] : nullptr;
    if (cls == nullptr || !PyType_Check(cls))
        return reinterpret_cast<PyObject *>(h);
    PyTypeObject *t = reinterpret_cast<PyTypeObject *>(cls);
    PyObject *empty = PyTuple_New(0);
    // Calling tp_new directly skips __init__, which would otherwise run for an object that already
    // exists.
    PyObject *proxy = empty != nullptr && t->tp_new != nullptr ? t->tp_new(t, empty, nullptr) : nullptr;
    Py_XDECREF(empty);
    if (proxy == nullptr) {
        Py_DECREF(h);
        return nullptr;
    }
    PyObject *dict = PyObject_GenericGetDict(proxy, nullptr);
    // Writing to the instance dictionary bypasses any __setattr__ the class defines. The
    // dictionary takes its own reference, so the one held here is released below and the proxy
    // alone keeps the handle alive.
    int err = dict != nullptr ? PyDict_SetItemString(dict, "this", reinterpret_cast<PyObject *>(h)) : -1;
    Py_XDECREF(dict);
    Py_DECREF(h);
    if (err != 0) {
        Py_DECREF(proxy);
        return nullptr;
    }
    return proxy;
}

} // namespace

PyObject *FromObject(PyObject *pModule, const Type *pType, void *ptr, bool owns)
{
    if (ptr == nullptr)
        return None();
    Handle *h = NewHandle(pType, ptr, owns);
    if (h == nullptr) {
        // Ownership was handed over with the call, so if no handle can be made the object is
        // destroyed here and does not leak.
        if (owns && pType->destroy != nullptr)
            pType->destroy(ptr);
        return nullptr;
    }
    return MakeProxy(pModule, h);
}

namespace {

} // namespace

// Wraps a newly created object that the handle will own, and returns the bare handle without
// building a proxy. Like FromObject it takes the object over even when it fails.
PyObject *NewHandleObject(const Type *pType, void *ptr)
{
    if (ptr == nullptr)
        return None();
    Handle *h = NewHandle(pType, ptr, true);
    if (h == nullptr && pType->destroy != nullptr)
        pType->destroy(ptr);
    return reinterpret_cast<PyObject *>(h);
}

PyObject *FromBool(BOOL b)
{
    // The value lives inside the handle, so its address is known only after allocation and ptr is
    // filled in afterwards. Since handles compare by address, two results of FromBool(TRUE) are
    // not equal to each other in Python.
    Handle *h = NewHandle(&kBoolHandle, nullptr, true);
    if (h == nullptr)
        return nullptr;
    h->value.b = b;
    h->ptr = &h->value.b;
    return reinterpret_cast<PyObject *>(h);
}

PyObject *FromLengthUnit(LENGTH_UNIT unit)
{
    // Same scheme as FromBool: the handle stores the value and points to itself.
    Handle *h = NewHandle(&kLengthUnitHandle, nullptr, true);
    if (h == nullptr)
        return nullptr;
    h->value.unit = unit;
    h->ptr = &h->value.unit;
    return reinterpret_cast<PyObject *>(h);
}

PyObject *FromRC(RC rc)
{
    Handle *h = NewHandle(&kRCHandle, nullptr, true);
    if (h == nullptr)
        return nullptr;
    h->value.rc = rc;
    h->ptr = &h->value.rc;
    return reinterpret_cast<PyObject *>(h);
}

// Makes an engine string for the length of a call. Null text gives a null string, which
// ReleaseTempString accepts, so callers can pair the two without a test.
HSTRING TempString(const char *pszText)
{
    HSTRING h = nullptr;
    if (pszText != nullptr)
        HandleRC(StringCreateFromUtf8String(&h, nullptr, pszText), "StringCreateFromUtf8String");
    return h;
}

void ReleaseTempString(HSTRING hString)
{
    if (hString != nullptr && StringDestroy(hString) != RC_SUCCESS)
        TRACE_FATAL("Error destroying '%s' by '%s'", "String", "StringDestroy");
}

// ---- Flat functions written by hand ---------------------------------------

PyObject *InstanceMethod(PyObject *, PyObject *o)
{
    return PyInstanceMethod_New(o);
}

// Stores the class that MakeProxy will instantiate for this type. Until it has been called,
// objects of the type reach scripts as bare handles. Registering again replaces the earlier class.
PyObject *Register(PyObject *pModule, PyObject *args, const Type *pType, const char *pszName)
{
    PyObject *cls = nullptr;
    if (!PyArg_UnpackTuple(args, pszName, 1, 1, &cls))
        return nullptr;
    State *s = static_cast<State *>(PyModule_GetState(pModule));
    if (s != nullptr && pType->slot >= 0) {
        Py_INCREF(cls);
        Py_XSETREF(s->classes[pType->slot], cls);
    }
    Py_RETURN_NONE;
}

namespace {

// Works like ToObject but returns the handle itself, because Destroy has to change its flags. The
// result is borrowed, and null means a wrong type with no exception set.
Handle *HandleOf(PyObject *o, const Type *pType)
{
    PyObject *pThis = nullptr;
    if (!IsHandle(o)) {
        pThis = PyObject_GetAttrString(o, "this");
        if (pThis == nullptr) {
            PyErr_Clear();
            return nullptr;
        }
        o = pThis;
    }
    Handle *h = IsHandle(o) && reinterpret_cast<Handle *>(o)->type == pType ? reinterpret_cast<Handle *>(o) : nullptr;
    Py_XDECREF(pThis);  // the proxy still holds it
    return h;
}

} // namespace

PyObject *Destroy(PyObject *args, const Type *pType, const char *pszName)
{
    PyObject *a[8] = {};
    if (!Unpack(args, pszName, 1, a))
        return nullptr;
    if (a[0] == Py_None)
        return None();
    Handle *h = HandleOf(a[0], pType);
    // Fail returns a bool; the comma operator discards it and makes the result the null pointer
    // that signals an exception.
    if (h == nullptr)
        return Fail(PyExc_TypeError, pszName, 1, pType->name), nullptr;
    // The destroy function takes the handle over; an object the handle only
    // borrowed is not released here.
    if (h->owns && h->ptr != nullptr && pType->destroy != nullptr) {
        // The flags are cleared before the destroy function runs, so nothing that happens during
        // it can release the object a second time. The pointer is cleared afterwards, and a later
        // call with the same proxy then finds nothing to do.
        h->owns = 0;
        h->everOwned = 0;
        pType->destroy(h->ptr);
        h->ptr = nullptr;
    }
    h->owns = 0;
    return None();
}

// Checks the argument like a real getter but reads nothing from the object: the answer is 0
// whatever it holds. DummySet likewise checks its value and then drops it.
PyObject *DummyGet(PyObject *args, const Type *pType, const char *pszName)
{
    PyObject *a[8] = {};
    void *p = nullptr;
    if (!Unpack(args, pszName, 1, a) || !ToObject(a[0], pszName, 1, pType->name, pType, &p))
        return nullptr;
    return PyLong_FromLong(0);
}

PyObject *DummySet(PyObject *args, const Type *pType, const char *pszName)
{
    PyObject *a[8] = {};
    void *p = nullptr;
    int v = 0;
    if (!Unpack(args, pszName, 2, a) || !ToObject(a[0], pszName, 1, pType->name, pType, &p) ||
        !ToInt(a[1], pszName, 2, "int", &v))
        return nullptr;
    return None();
}

// ---- Iterators ---------------------------------------------------------------

namespace {

// One record serves both iterators. A structure iterator borrows hStructure from the grammar it
// references; an element iterator holds a reference on hStructure and leaves hGrammar null. The
// destroy functions below release accordingly.
struct IteratorRecord {
    HSTRUCTURE hStructure;  // the root structure, or the iterated structure (one reference held)
    int iCurrentIndex;
    HGRAMMAR hGrammar;      // a structure iterator keeps its grammar alive
};

bool IsStructureIterator(const Type *pType)
{
    return pType == &kType_StructureIterator;
}

// The item at i, a new reference; nullptr with RuntimeError(StopIteration)
// past the end.  *pbItem tells whether an item (not None) was found.
PyObject *ItemAt(PyObject *pModule, const Type *pType, IteratorRecord *r, int i, bool *pbItem)
{
    *pbItem = false;
    int count = 0;
    HandleRC(StructureQueryElementCount(r->hStructure, &count), "StructureQueryElementCount");
    // Valid positions are 0 to count-1. Negative ones are not counted from the end, so -1 raises
    // the same as a position past the last item.
    if (i < 0 || i >= count) {
        PyErr_SetObject(PyExc_RuntimeError, PyExc_StopIteration);
        return nullptr;
    }
    HSTRUCTUREELEMENT hElement = nullptr;
    HandleRC(StructureQueryElementByIndex(r->hStructure, i, &hElement), "StructureQueryElementByIndex");
    if (!IsStructureIterator(pType)) {
        *pbItem = hElement != nullptr;
        // The item is borrowed, so the proxy does not destroy it when it goes away.
        return FromObject(pModule, &kType_Element, hElement, false);
    }
    ELEMENT_TYPE type = static_cast<ELEMENT_TYPE>(0);
    if (hElement != nullptr)
        HandleRC(StructureElementQueryType(hElement, &type), "StructureElementQueryType");
    // The root structure should hold only structures. Anything else is traced and returned as None
    // with *pbItem false, so that stepping does not move past it.
    if (hElement == nullptr || type != ELEMENT_STRUCTURE) {
        TRACE_FATAL("Invalid element type of element '%d' in root structure", i);
        return None();
    }
    HSTRUCTURE hStructure = nullptr;
    HandleRC(StructureElementStructureQueryStructure(hElement, &hStructure), "StructureElementStructureQueryStructure");
    *pbItem = hStructure != nullptr;
    return FromObject(pModule, &kType_Structure, hStructure, false);
}

} // namespace

void DestroyStructureIterator(void *p)
{
    IteratorRecord *r = static_cast<IteratorRecord *>(p);
    // hStructure is not released here because it is the grammar's own root, borrowed by
    // IteratorNew.
    if (r->hGrammar != nullptr && GrammarDestroy(r->hGrammar) != RC_SUCCESS)
        TRACE_FATAL("Error destroying '%s' by '%s'", "Grammar", "GrammarDestroy");
    delete r;
}

void DestroyElementIterator(void *p)
{
    IteratorRecord *r = static_cast<IteratorRecord *>(p);
    if (r->hStructure != nullptr && StructureDestroy(r->hStructure) != RC_SUCCESS)
        TRACE_FATAL("Error destroying '%s' by '%s'", "Structure", "StructureDestroy");
    delete r;
}

PyObject *IteratorNew(PyObject *, PyObject *args, const Type *pType, const char *pszName)
{
    PyObject *a[8] = {};
    void *p = nullptr;
    // A structure iterator walks a grammar, an element iterator walks a structure, so the accepted
    // argument type depends on the iterator type.
    const Type *pOver = IsStructureIterator(pType) ? &kType_Grammar : &kType_Structure;
    if (!Unpack(args, pszName, 1, a) || !ToObject(a[0], pszName, 1, pOver->name, pOver, &p))
        return nullptr;
    // The braces zero the record, so the index starts at 0 and both handles are null. If None was
    // passed as argument they remain null.
    IteratorRecord *r = new (std::nothrow) IteratorRecord{};
    if (r == nullptr)
        return None();
    if (p != nullptr) {
        if (IsStructureIterator(pType)) {
            HandleRC(GrammarQueryRootNode(static_cast<HGRAMMAR>(p), &r->hStructure), "GrammarQueryRootNode");
            HandleRC(GrammarCreateReference(&r->hGrammar, static_cast<HGRAMMAR>(p)), "GrammarCreateReference");
        } else
            HandleRC(StructureCreateReference(&r->hStructure, static_cast<HSTRUCTURE>(p)), "StructureCreateReference");
    }
    // The handle owns the record from here on, and the record is freed again if the handle cannot
    // be made.
    return NewHandleObject(pType, r);
}

// Reads or writes one field of the record, chosen by field; anything but kFieldIndex means the
// structure. With a null record, reading gives None and writing is ignored once the value has been
// checked.
PyObject *IteratorField(PyObject *pModule, PyObject *args, const Type *pType, const char *pszName, int field, bool set)
{
    PyObject *a[8] = {};
    void *p = nullptr;
    if (!Unpack(args, pszName, set ? 2 : 1, a) || !ToObject(a[0], pszName, 1, pType->name, pType, &p))
        return nullptr;
    IteratorRecord *r = static_cast<IteratorRecord *>(p);
    if (!set) {
        if (r == nullptr)
            return None();
        return field == kFieldIndex ? PyLong_FromLong(r->iCurrentIndex)
                                    : FromObject(pModule, &kType_Structure, r->hStructure, false);
    }
    if (field == kFieldIndex) {
        int v = 0;
        if (!ToInt(a[1], pszName, 2, "int", &v))
            return nullptr;
        if (r != nullptr)
            r->iCurrentIndex = v;
        return None();
    }
    void *s = nullptr;
    if (!ToObject(a[1], pszName, 2, "Structure *", &kType_Structure, &s))
        return nullptr;
    if (r == nullptr)
        return None();
    if (IsStructureIterator(pType))
        r->hStructure = static_cast<HSTRUCTURE>(s);  // borrowed, as the grammar's root
    else {
        // The iterator holds a reference on the structure it walks.
        HSTRUCTURE hNew = nullptr;
        // The new reference is taken before the old one is given up. If a script assigns the
        // structure the iterator already holds, the reverse order could free it in between.
        if (s != nullptr)
            HandleRC(StructureCreateReference(&hNew, static_cast<HSTRUCTURE>(s)), "StructureCreateReference");
        if (r->hStructure != nullptr)
            HandleRC(StructureDestroy(r->hStructure), "StructureDestroy");
        r->hStructure = hNew;
    }
    return None();
}

PyObject *IteratorCall(PyObject *pModule, PyObject *args, const Type *pType, const char *pszName, int what)
{
    PyObject *a[8] = {};
    void *p = nullptr;
    if (!Unpack(args, pszName, what == kGetItem ? 2 : 1, a) || !ToObject(a[0], pszName, 1, pType->name, pType, &p))
        return nullptr;
    int index = 0;
    if (what == kGetItem && !ToInt(a[1], pszName, 2, "int", &index))
        return nullptr;
    IteratorRecord *r = static_cast<IteratorRecord *>(p);
    // The record is null when None was passed or the iterator was destroyed. Queries for a number
    // answer 0, the others None.
    if (r == nullptr)
        return what == kCurrentIndex || what == kLen ? PyLong_FromLong(0) : None();
    switch (what) {
    case kCurrentIndex:
        return PyLong_FromLong(r->iCurrentIndex);
    case kLen: {
        int count = 0;
        HandleRC(StructureQueryElementCount(r->hStructure, &count), "StructureQueryElementCount");
        return PyLong_FromLong(count);
    }
    case kGetItem: {
        bool bItem = false;
        return ItemAt(pModule, pType, r, index, &bItem);
    }
    default: {
        bool bItem = false;
        PyObject *o = ItemAt(pModule, pType, r, r->iCurrentIndex, &bItem);
        // The index moves only after a real item. With three items and index 2, this call returns
        // the last one and sets 3; the next call raises and leaves the index at 3, so further
        // calls keep raising.
        if (o != nullptr && bItem)
            r->iCurrentIndex++;
        return o;
    }
    }
}

} // namespace vxpy

using namespace vxpy;

// ---- The entry points of the engine ---------------------------------------------

namespace {

// The start-up text compiled once per process and kept as marshalled code:
// code objects belong to one interpreter, their marshalled form to none.
std::string s_startupCode;

// Returns a new code object for the current interpreter. The first call compiles and stores the
// marshalled bytes, and every call, including the first, loads its result from them.
PyObject *StartupCode()
{
    if (s_startupCode.empty()) {
        PyObject *code = Py_CompileString(kOrvandine.startup, "<orvandine>", Py_file_input);
        if (code == nullptr)
            return nullptr;
        PyObject *bytes = PyMarshal_WriteObjectToString(code, Py_MARSHAL_VERSION);
        Py_DECREF(code);
        if (bytes == nullptr)
            return nullptr;
        // The length is passed explicitly because marshalled code can contain zero bytes.
        s_startupCode.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
        Py_DECREF(bytes);
    }
    return PyMarshal_ReadObjectFromString(s_startupCode.data(), static_cast<Py_ssize_t>(s_startupCode.size()));
}

bool s_bTypeReady = false;

} // namespace

// Builds the module in the current interpreter and then runs the start-up text in the main module.
// The order matters: the handle type must be ready before any handle exists, and the module must
// be registered and filled before the text can use it.
RC InitPythonClasses(_object *pMainModule)
{
    // The handle type is shared by the whole process while the module is made anew on each call.
    // The flag is set only after success, so a failed attempt is repeated next time.
    if (!s_bTypeReady) {
        FillHandleType();
        if (PyType_Ready(&s_handleType) != 0) {
            PyErr_Print();
            TRACE_FATAL("Error adding Python module '%s'", "_orvandine");
            return TRACE_RC(RC_ADD_PYTHON_MODULE);
        }
        s_bTypeReady = true;
    }
    PyObject *pModule = PyModule_Create(&s_moduleDef);
    // Two registrations are needed: PyState_AddModule lets ModuleOfInterpreter find the module
    // from C++, and the entry in the module dictionary lets scripts import it.
    if (pModule == nullptr || PyState_AddModule(pModule, &s_moduleDef) != 0 ||
        PyDict_SetItemString(PyImport_GetModuleDict(), "_orvandine", pModule) != 0) {
        Py_XDECREF(pModule);
        PyErr_Clear();
        TRACE_FATAL("Error adding Python module '%s'", "_orvandine");
        return TRACE_RC(RC_ADD_PYTHON_MODULE);
    }
    if (PyModule_AddObjectRef(pMainModule, "_orvandine", pModule) != 0) {
        Py_DECREF(pModule);
        PyErr_Clear();
        TRACE_FATAL("Error adding Python module object '%s'", "_orvandine");
        return TRACE_RC(RC_ADD_PYTHON_OBJECT);
    }
    bool ok = PyModule_AddFunctions(pModule, kOrvandine.methods) == 0;
    // After the first failure ok stops the loop, which keeps the Python error for the report
    // below. A constant with text becomes a string, any other an integer.
    for (int i = 0; ok && i < kOrvandine.cConstants; i++) {
        const Constant &c = kOrvandine.constants[i];
        ok = (c.text != nullptr ? PyModule_AddStringConstant(pModule, c.name, c.text)
                                : PyModule_AddIntConstant(pModule, c.name, static_cast<long>(c.number))) == 0;
    }
    // The main module and the module dictionary hold their own references, so the module outlives
    // this release.
    Py_DECREF(pModule);
    if (!ok) {
        PyErr_Print();
        TRACE_FATAL("Error running Python SWIG init script");
        return TRACE_RC(RC_ADD_PYTHON_OBJECT);
    }
    PyObject *file = PyUnicode_FromString(".");
    // A failure here is reported but does not stop the initialisation.
    if (file == nullptr || PyObject_SetAttrString(pMainModule, "__file__", file) != 0) {
        TRACE_FATAL("Error defining __file__");
        PyErr_Print();
    }
    Py_XDECREF(file);
    PyObject *code = StartupCode();
    PyObject *globals = PyModule_GetDict(pMainModule);
    // The main module's dictionary serves as both globals and locals, so whatever the text defines
    // becomes a name of the main module. The dictionary is borrowed and must not be released.
    PyObject *result = code != nullptr ? PyEval_EvalCode(code, globals, globals) : nullptr;
    Py_XDECREF(code);
    if (result == nullptr) {
        TRACE_FATAL("Error running Python SWIG init script");
        PyErr_Print();
        return TRACE_RC(RC_ADD_PYTHON_OBJECT);
    }
    Py_DECREF(result);
    return RC_SUCCESS;
}

// An unknown name is not an error: the result is RC_SUCCESS with *ppClass null, so the caller has
// to test the pointer.
RC QueryPythonSwigClassByName(const char *pszClassName, const PythonSwigClass **ppClass)
{
    *ppClass = nullptr;
    for (int i = 0; i < kOrvandine.cEngineClasses; i++)
        if (std::strcmp(kOrvandine.engineClasses[i].pszName, pszClassName) == 0) {
            // Names of one type share the first entry, so that the engine's
            // cache holds one entry per class ("StructureElement" is "Element").
            const vxpy::Type *pType = kOrvandine.engineClasses[i].type;
            int first = 0;
            // The search needs no bound, since entry i itself has this type and ends it at the
            // latest.
            while (kOrvandine.engineClasses[first].type != pType)
                first++;
            *ppClass = &kOrvandine.engineClasses[first];
            break;
        }
    return RC_SUCCESS;
}

// Wraps an engine object without taking ownership, so the engine must keep it alive while scripts
// can reach it. A null pObject succeeds and gives None, whereas a null pClass fails. The caller
// receives a new reference.
RC CreatePythonObject(_object **ppObject, const PythonSwigClass *pClass, void *pObject)
{
    *ppObject = nullptr;
    PyObject *o = pClass != nullptr ? FromObject(ModuleOfInterpreter(), pClass->type, pObject, false) : nullptr;
    if (o == nullptr) {
        // The Python error is dropped because the engine gets a return code; left pending, it
        // would surface in some later, unrelated call.
        PyErr_Clear();
        TRACE_FATAL("Encountered error '%s' ('%d')", "Error creating Python object", RC_CREATE_PYTHON_OBJECT);
        return TRACE_RC(RC_CREATE_PYTHON_OBJECT);
    }
    *ppObject = o;
    return RC_SUCCESS;
}

RC SetPythonObject(_object *pTarget, const PythonSwigClass *pClass, HSTRING hName, void *pObject)
{
    PyObject *o = nullptr;
    RC rc = CreatePythonObject(&o, pClass, pObject);
    if (rc != RC_SUCCESS)
        return rc;
    const char *pszName = nullptr;
    rc = StringQueryUTF8String(hName, &pszName);
    if (rc != RC_SUCCESS || pszName == nullptr) {
        Py_DECREF(o);
        // A successful query may still yield no text, and that case needs an error code of its own
        // so the caller does not see success.
        if (rc == RC_SUCCESS)
            rc = RC_INVALID_PARAMETER;
        TRACE_FATAL("Encountered error '%s' ('%d')", "Error reading the variable name", rc);
        return TRACE_RC(rc);
    }
    int err = PyObject_SetAttrString(pTarget, pszName, o);
    // The target has taken its own reference if the assignment worked, so this one is released in
    // either case, before the result is examined.
    Py_DECREF(o);
    if (err != 0) {
        PyErr_Clear();
        TRACE_FATAL("Error setting object variable in Python interpreter");
        return TRACE_RC(RC_SET_PYTHON_VARIABLE);
    }
    return RC_SUCCESS;
}
