// The scripting API in Python through the runscript tool: scripts and the
// lines they log (the new engine's __main__, argument errors with their
// exception types and texts, handles and ownership, byte edits, contracts,
// iterators, log calls and masks, constants, a mapper made by a script).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runscripttool.h"

namespace {

using Case = vxtest::ScriptCase;

// Wraps the text of one Python print into the line the tool is expected to write, so Py("stop")
// gives PYT|2000|4|Python: 'stop'. Nothing is escaped: quotes within the text, as in ['.'], go in
// as they are. A print with several arguments still makes one line, its values joined by spaces,
// so print(len(it), ...) in Iterators is matched by Py("0 0 True").
std::string Py(const std::string &text)
{
    // The fields stand in the order the LogCalls case shows, where logMessage("TST", 7,
    // SEVERITY_WARNING, "100%") comes out as TST|7|3|100%: source, number, severity, text. A
    // change to how the tool logs a print therefore needs an edit only here, while lines from
    // direct log calls and the closing RC|0 are spelled out in the table.
    return "PYT|2000|4|Python: '" + text + "'";
}

// Runs each lambda of the list and prints the exception it raised.
const std::string kTry = R"(
def attempt(*calls):
    for f in calls:
        try:
            f()
            print("no error")
        except Exception as x:
            print(type(x).__name__ + ": " + str(x).replace("\n", "|"))
)";

// An entry gives the test's name, its additional flags, the script and the output lines in order.
// kTry must stay defined above the table, since both are built at start-up in source order and
// some entries append to it. In ByteEdits, 0x1234 written big-endian at offset 1 reads back as
// 4660 and leaves 0x12, or 18, in byte 1; -2 in one byte reads back as 254. The counts 58, 215 and
// 182 pin the module's names: adding a function moves 215, and also 182 unless the last case
// filters it out.
const Case kCases[] = {
    {"NewEngineMain", {},
     R"(up = [n for n in dir(_orvandine) if n.isupper()]
fn = [n for n in dir(_orvandine) if callable(getattr(_orvandine, n))]
names = ["Structure", "Element", "ElementIterator", "StructureIterator", "NumberElement", "StructureRefElement",
         "BinaryElement", "NumberValue", "StringValue", "Orvandine", "GetCurrentByteOrder", "QueryDataFromDouble",
         "LogSrc", "WykString", "StringFactory", "StructureMapper", "Results", "Result"]
print(__file__, sys.argv, len(up), len(fn), all(n in globals() for n in names + up))
print(NumberElement.__doc__, issubclass(StructureElement, Element), _orvandine.Grammar_getStructureByIndex.__doc__)
)",
     {Py(". ['.'] 58 215 True"),
      Py("A fake number element class True Grammar_getStructureByIndex( self, int index)"), "RC|0"}},
    {"ArgumentErrors", {},
     kTry + R"(s = Structure(None)
b = ByteArray()
e = Element(ELEMENT_NUMBER, None, True)
attempt(lambda: s.getElementByName(5), lambda: s.getElementByName(b"x"), lambda: s.getElementByName("\udc80"),
        lambda: s.setAlignment(2**31), lambda: b.insertByte(0, 256), lambda: b.insertByte(0, -1),
        lambda: b.insertByte(2**70, 1), lambda: b.insertByte(0.5, 1), lambda: e.setLength("4", None),
        lambda: e.setMustMatch(None), lambda: e.setMustMatch(True), lambda: s.getName(1),
        lambda: QueryDataFromUnsignedInt(None, 8, None, ENDIAN_BIG),
        lambda: QueryDataFromSignedInt(None, 8, None, ENDIAN_BIG), lambda: s.setName(5),
        lambda: _orvandine.Value_getName(b), lambda: s.getElementByName(None), lambda: b.fillRange(0, 1, 5))
)",
     {Py("TypeError: in method 'Structure_getElementByName', argument 2 of type 'char const *'"),
      Py("TypeError: in method 'Structure_getElementByName', argument 2 of type 'char const *'"),
      Py("TypeError: in method 'Structure_getElementByName', argument 2 of type 'char const *'"),
      Py("OverflowError: in method 'Structure_setAlignment', argument 2 of type 'int'"),
      Py("OverflowError: in method 'ByteArray_insertByte', argument 3 of type 'unsigned char'"),
      Py("OverflowError: in method 'ByteArray_insertByte', argument 3 of type 'unsigned char'"),
      Py("TypeError: in method 'ByteArray_insertByte', argument 2 of type 'long long'"),
      Py("TypeError: in method 'ByteArray_insertByte', argument 2 of type 'long long'"),
      Py("ValueError: invalid null reference in method 'Element_setLength', argument 3 of type 'LENGTH_UNIT'"),
      Py("ValueError: invalid null reference in method 'Element_setMustMatch', argument 2 of type 'BOOL'"),
      Py("TypeError: in method 'Element_setMustMatch', argument 2 of type 'BOOL'"),
      Py("TypeError: Structure_getName expected 1 argument, got 2"),
      Py("ValueError: invalid null reference in method 'QueryDataFromUnsignedInt', argument 3 of type 'UINT64'"),
      Py("ValueError: invalid null reference in method 'QueryDataFromSignedInt', argument 3 of type 'INT64'"),
      Py("NotImplementedError: Wrong number or type of arguments for overloaded function 'Structure_setName'.|"
         "  Possible C/C++ prototypes are:|    Structure::setName(char const *)|    Structure::setName(WykString *)|"),
      Py("TypeError: in method 'Value_getName', argument 1 of type 'Value *'"), Py("no error"),
      Py("TypeError: in method 'ByteArray_fillRange', argument 4 of type 'BYTE const *'"), "RC|0"}},
    {"ProxiesAndOwnership", {},
     R"(r = Results()
a, b = r.getLastResult(), r.getLastResult()
gm = GrammarManager(); g = Grammar(gm); root, root2 = g.getRootNode(), g.getRootNode()
print(root == root2, root.this == root2.this, root.thisown, g.thisown, type(root).__name__, a == b, a.this == b.this)
root.thisown = True
print(root.thisown, repr(root).startswith("<__main__.Structure; proxy of <Swig Object of type 'Structure *' at "))
e = NumberElement(ELEMENT_NUMBER, None, True)
e.setLength("4", e.getLengthUnit()); e.setMustMatch(e.isSigned())
print(type(e).__name__, e.getLength(), repr(e.isSigned()).split(" at ")[0], Orvandine().this, e.dummy)
s = Structure(None); s.setName(WykString(None)); s.setDescription(None); s.setName("n"); s.dummy = 5
print(s.getName(), s.getElementByIndex(-1), _orvandine.Structure_getName(None), s.note if hasattr(s, "note") else 1)
try: Orvandine().getName
except AttributeError as x: print("AttributeError", x)
try: _orvandine.Structure_getName(Orvandine())
except TypeError as x: print(x)
)",
     {Py("False True False True Structure False True"), Py("False True"),
      Py("NumberElement 4 <Swig Object of type 'BOOL *' None 0"), Py("n None None 1"),
      Py("AttributeError getName"), Py("in method 'Structure_getName', argument 1 of type 'Structure *'"),
      "RC|0"}},
    {"ByteEdits", {},
     R"(ba = ByteArray(); ba.insertByte(0, 200); bv = ByteView(ba)
print(ba.getLength(), bv.readByte(0))
ba.replaceByte(0, 65)
for i in range(1, 4): ba.insertByte(i, 0)
ba.writeUnsignedInt(0x1234, 1, 2, ENDIAN_BIG)
print(bv.readUnsignedInt(1, 2, ENDIAN_BIG), bv.readByte(0), bv.readByte(1))
ba.fillRange(0, 4, bytearray(b"xy"))
print([bv.readByte(i) for i in range(4)])
ba.fillRange(0, 4, None); ba.fillRange(0, 4, b""); ba.fillRange(0, 1, "z")
print([bv.readByte(i) for i in range(4)])
ba.writeSignedInt(-2, 0, 1, ENDIAN_LITTLE)
print(bv.readSignedInt(0, 1, ENDIAN_LITTLE), bv.readByte(0), bv.readByte(99))
s = bv.readString(1, 1, "ISO-8859-1")
print(type(s).__name__, s.thisown)
)",
     {Py("1 200"), Py("4660 65 18"), Py("[120, 121, 120, 121]"), Py("[122, 121, 120, 121]"), Py("-2 254 0"),
      Py("WykString True"), "RC|0"}},
    {"Contracts", {},
     kTry + R"(bv = ByteView(ByteArray())
attempt(lambda: bv.readUnsignedInt(0, 9, ENDIAN_BIG), lambda: bv.readByte(-1), lambda: bv.readString(0, 0, "UTF-8"),
        lambda: bv.readString(0, 2, "UTF-8"))
)",
     {Py("RuntimeError: Contract violation: require: "
         "(arg2>=0)&&(arg3>0)&&(arg3<=8)&&(arg4==ENDIAN_TYPE_BIG||arg4==ENDIAN_TYPE_LITTLE)"),
      Py("RuntimeError: Contract violation: require: (arg2>=0)"),
      Py("RuntimeError: Contract violation: require: (arg2>=0)&&(arg3>0)"),
      Py("RuntimeError: Contract violation: ensure: (result!=NULL)"), "RC|0"}},
    {"Iterators", {},
     R"(s = Structure(None)
it = s.elements()
print(len(it), it.currentIndex(), it.hStructure.this == s.this)
try: next(it)
except StopIteration: print("stop")
for i in (0, -1):
    try: it[i]
    except RuntimeError as x: print("RuntimeError", x.args[0] is StopIteration)
try: it[2**31]
except OverflowError as x: print(x)
it.iCurrentIndex = 3
print(it.currentIndex(), iter(it) is it, it.next.__name__)
try: it.iCurrentIndex = 2**31
except OverflowError as x: print(x)
gm = GrammarManager(); g = Grammar(gm)
si = g.structures(1, 2)
print(len(si), g.getStructureCount(), list(si), type(si).__name__)
del g, gm
print(len(si), si.hRootStructure.getName())
)",
     {Py("0 0 True"), Py("stop"), Py("RuntimeError True"), Py("RuntimeError True"),
      Py("in method 'ElementIterator___getitem__', argument 2 of type 'int'"), Py("3 True next"),
      Py("in method 'ElementIterator_iCurrentIndex_set', argument 2 of type 'int'"),
      Py("0 0 [] StructureIterator"), Py("0 Root node"), "RC|0"}},
    {"LogCalls", {"--global-log"},
     R"(log.logMessage("TST", 7, SEVERITY_WARNING, "100%")
log.logMessage(None, 3, SEVERITY_ERROR, None)
)",
     {"TST|7|3|100%", "(null)|3|2|(null)", "RC|0"}},
    {"ForcedPassesTheMask", {"--global-log", "--mask", "0x4"},
     R"(log.logMessage("TST", 1, SEVERITY_VERBOSE, "hidden")
log.logMessageForced("TST", 8, SEVERITY_VERBOSE, "50% x")
log.logMessageHighlight("TST", 9, SEVERITY_DEBUG, "seen")
)",
     {"TST|8|5|50% x", "TST|9|6|seen", "RC|0"}},
    {"Constants", {},
     "print(ENDIAN_TYPE_DYNAMIC, RESULT_MASK_TYPE, ELEMENT_STRUCTURE_REF, VALUE_BINARY_CLASS_NAME, "
     "GetCurrentByteOrder(), QueryDataFromDouble(None, 8, 1.0, ENDIAN_BIG).__class__.__name__)\n",
     {Py("4 4 9 BinaryValue 3 SwigPyObject"), "RC|0"}},
    // A mapper made by the script maps on the script's own thread: its
    // engines nest inside the running one and the run ends.
    {"ScriptMakesAMapper", {"--global-log"},
     R"(gm = GrammarManager(); g = Grammar(gm); ba = ByteArray(); ba.insertByte(0, 1)
m = StructureMapper(g, ba, log)
print(m.getCurrentOffset(), m.getCurrentGrammar().getName() == g.getName())
del m
)",
     {Py("0 True"), "RC|0"}},
    {"OwnedObjectsAtEngineEnd", {},
     R"(g = Grammar(GrammarManager()); s = Structure(g); r = Results(); x = Result(r)
v = ByteView(ByteArray()); e = Element(5, None, True); r.addElement(e, 1, 0, Value())
print(v.getLength(), g.getRootNode().getName())
)",
     {Py("0 Root node"), "RC|0"}},
    // Every flat function but the destroy and registration functions, with
    // zero to four arguments drawn from wrong and right values: an exception
    // or a result, never a crash (the sanitizer run repeats it).
    {"FlatFunctionsWithAnyArguments", {},
     R"(import itertools
gm = GrammarManager(); g = Grammar(gm); s = Structure(g); ba = ByteArray(); ba.insertByte(0, 1)
objs = [None, 2**70, -2**70, b"x", bytearray(b"xy"), 1.5, "\udc80", "x", 0, -1, 2**31, s, ba, ByteView(ba), g,
        Results(), Element(ELEMENT_NUMBER, None, True), Value(), s.this, True, [], float("nan")]
skip = ("SWIG_PyInstanceMethod_New",)
names = [n for n in dir(_orvandine) if callable(getattr(_orvandine, n)) and n not in skip
         and not n.startswith("delete_") and not n.endswith("_swigregister")]
calls = 0
for n in names:
    f = getattr(_orvandine, n)
    for k in range(0, 5):
        for args in itertools.islice(itertools.product(objs, repeat=k), 0, 400, 7 if k > 2 else 1):
            try:
                f(*args)
            except (TypeError, ValueError, OverflowError, RuntimeError, NotImplementedError):
                pass
            calls += 1
print(len(names), calls > 10000)
)",
     {Py("182 True"), "RC|0"}},
};

// Holds no state of its own: it only gives TEST_P a fixture type that carries a Case, so whatever
// a script needs must be in its table entry. Cases can then run alone, filtered or in another
// order without relying on an earlier one.
class PyApiCase : public ::testing::TestWithParam<Case> {};

// One body serves the whole table, so a new script needs only a new entry. Both the exit code and
// the printed lines must match: an uncaught exception or a missing line is caught here even when
// the rest of the script behaved.
TEST_P(PyApiCase, PrintsExpectedLines)
{
    // A reference is enough, as googletest keeps the parameter alive for as long as the test body
    // runs.
    const Case &c = GetParam();
    // The language flag is common to the whole table and so is put in here; entries list only what
    // they need beyond it. An entry with an empty list, such as ByteEdits, runs with --python
    // alone.
    std::vector<std::string> flags = {"--python"};
    // Appending keeps the entry's order, which matters for a flag followed by its value:
    // ForcedPassesTheMask ends up as --python --global-log --mask 0x4, with 0x4 still directly
    // behind --mask.
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    // Takes the script's text itself, not a path, so a case needs no file on disk. The outcome
    // keeps standard results apart: the exit code, the output compared below, and the error text
    // used to explain a failure.
    vxtest::Outcome o = vxtest::RunSource(flags, c.source);
    // EXPECT rather than ASSERT, so that after a bad exit code the output is still compared and
    // the report shows how far the script got. This is a separate check from the RC|0 line, which
    // is part of the output.
    EXPECT_EQ(o.exitCode, 0) << o.err;
    // The output is compared as a whole, so an additional, missing or reordered line fails the
    // case. That is how absence is tested: in ForcedPassesTheMask the text "hidden" is below the
    // mask and simply has no expected line, while the forced message of the same severity has one.
    EXPECT_EQ(o.out, vxtest::Lines(c.expected)) << o.err;
}

// The lambda names each test after its entry, giving
// Scripts/PyApiCase.PrintsExpectedLines/ByteEdits instead of a bare index, so a filter keeps
// selecting the same case when entries are added or moved. Entry names must therefore be unique
// and made of letters and digits, without spaces or punctuation, or googletest refuses them when
// the tests are registered.
INSTANTIATE_TEST_SUITE_P(Scripts, PyApiCase, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

} // namespace
