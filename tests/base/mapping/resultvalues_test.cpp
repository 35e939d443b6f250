// Values held in result nodes: a mapping run records numbers and strings in
// the nodes themselves and makes their Values on demand.  Whatever a caller
// asks of such a result must be answered exactly as for the Value a read
// makes: the number functions against the public Value functions, whole runs
// against runs that record Values, and the node store's own bookkeeping.
#include "mapping_testutil.h"

#include <cmath>
#include <cstring>
#include <random>

#include "held.h"
#include "structuremapper_int.h"
#include "value_int.h"

using namespace maptest;

namespace {

// ---- The number functions against the Value functions -----------------------------------

// A Value the test owns; a new one unless it is handed one.
struct ValueHolder : vxtest::Held<HVALUE> {
    // The check is EXPECT and not ASSERT because a fatal gtest assertion returns from the function
    // it stands in, which a constructor does not allow.
    ValueHolder() { EXPECT_EQ(ValueCreate(out()), 0u); }
    explicit ValueHolder(HVALUE hTaken) : Held(hTaken) {}
};

std::string NumberText(HVALUE h, NUMBER_DISPLAY_TYPE display, RC *pRc)
{
    // The buffer starts empty, so a query that fails without writing gives an empty text. The code
    // goes out through pRc, so callers can compare text and code separately.
    char sz[256] = "";
    *pRc = ValueQueryNumberString(h, sz, sizeof sz, display);
    return sz;
}

// Every public answer of two Values that should be the same.
void ExpectSameValue(HVALUE a, HVALUE b)
{
    // The type decides which queries follow, so a mismatch ends the helper here. An ASSERT returns
    // only from this function; the calling test goes on with its next statement.
    VALUE_TYPE ta = VALUE_TYPE_NONE, tb = VALUE_TYPE_NONE;
    ValueQueryType(a, &ta);
    ValueQueryType(b, &tb);
    ASSERT_EQ(ta, tb);
    // Compared in both directions, so a comparison that depends on which argument comes first
    // shows up.
    EXPECT_EQ(ValueCompare(a, b), 0);
    EXPECT_EQ(ValueCompare(b, a), 0);
    // The two start values differ on purpose: if the query wrote neither output, -1 against -2
    // would fail instead of passing as equal.
    int va = -1, vb = -2;
    ValueQueryNumberValidBits(a, &va);
    ValueQueryNumberValidBits(b, &vb);
    EXPECT_EQ(va, vb);
    HSTRING na = nullptr, nb = nullptr;
    ValueQueryName(a, &na);
    ValueQueryName(b, &nb);
    EXPECT_EQ(Text(na), Text(nb));
    // Tested apart from the text, so that a missing name does not pass for an empty one.
    EXPECT_EQ(na == nullptr, nb == nullptr);
    if (ta == VALUE_TYPE_STRING) {
        HSTRING sa = nullptr, sb = nullptr;
        ValueQueryString(a, &sa);
        ValueQueryString(b, &sb);
        EXPECT_EQ(sa == nullptr, sb == nullptr);
        EXPECT_EQ(Text(sa), Text(sb));
        if (sa != nullptr && sb != nullptr) {
            // The native form is compared as well as the text, and the encodings below are
            // compared by their characters, since two equal encoding names need not be the same
            // pointer.
            EXPECT_STREQ(StringGetNativeString(sa), StringGetNativeString(sb));
            ENCODING ea = nullptr, eb = nullptr;
            StringQueryEncoding(sa, &ea);
            StringQueryEncoding(sb, &eb);
            EXPECT_EQ(ea == nullptr, eb == nullptr);
            if (ea != nullptr && eb != nullptr) {
                EXPECT_STREQ(ea, eb);
            }
        }
        return;
    }
    // Only types other than strings get here. The return codes are compared along with the
    // outputs, so a conversion that is refused for one Value must be refused for the other with
    // the same code.
    INT64 sa = 0, sb = 0;
    UINT64 ua = 0, ub = 0;
    double da = 0, db = 0;
    EXPECT_EQ(ValueQueryNumberSigned(a, &sa), ValueQueryNumberSigned(b, &sb));
    EXPECT_EQ(sa, sb);
    EXPECT_EQ(ValueQueryNumberUnsigned(a, &ua), ValueQueryNumberUnsigned(b, &ub));
    EXPECT_EQ(ua, ub);
    EXPECT_EQ(ValueQueryNumberFloat(a, &da), ValueQueryNumberFloat(b, &db));
    // The bytes are compared first, which tells 0.0 from -0.0. A NaN never equals itself under ==,
    // so two NaNs are accepted by the second test even when their bits differ.
    EXPECT_TRUE(std::memcmp(&da, &db, sizeof da) == 0 || (std::isnan(da) && std::isnan(db)));
    for (int d = 0; d <= 6; ++d) {
        // Both codes are filled in while the texts are compared, so the check of rca against rcb
        // has to come after it.
        RC rca = 0, rcb = 0;
        EXPECT_EQ(NumberText(a, static_cast<NUMBER_DISPLAY_TYPE>(d), &rca),
                  NumberText(b, static_cast<NUMBER_DISPLAY_TYPE>(d), &rcb))
            << "display " << d;
        EXPECT_EQ(rca, rcb);
    }
}

TEST(ValueNumbers, AnswerAsTheValueAReadMakes)
{
    // Each run draws a new seed, and the trace prints it with any failure. To replay a failure,
    // put the printed number here in place of the random device.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Gives 0 to n - 1, so n must be above zero. The generator's sequence is fixed by the C++
    // standard, so a seed gives the same picks with any standard library.
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    // Values to compare with: every type a Value can hold.
    std::vector<HVALUE> others;
    // Creates a Value, notes it in others for the loop at the end that destroys them, and returns
    // it so that it can be filled in the same statement.
    auto other = [&]() -> HVALUE {
        HVALUE h = nullptr;
        ValueCreate(&h);
        others.push_back(h);
        return h;
    };
    ValueSetNumberUnsigned(other(), 0);
    ValueSetNumberUnsigned(other(), 200);
    // UINT64_MAX and the signed -1 below have the same 64 bits, so a comparison that ignored the
    // type would take one for the other. Likewise 200 is present both as an integer and as a
    // float.
    ValueSetNumberUnsigned(other(), UINT64_MAX);
    ValueSetNumberSigned(other(), -1);
    ValueSetNumberSigned(other(), 5);
    ValueSetNumberFloat(other(), 0.5);
    ValueSetNumberFloat(other(), -1e300);
    ValueSetNumberFloat(other(), 200.0);
    ValueSetBoolean(other(), TRUE);
    HSTRING hText = nullptr;
    StringCreateFromUtf8String(&hText, nullptr, "12");
    ValueSetStringRef(other(), hText);
    const BYTE data[] = {1, 2, 3};
    ValueSetData(other(), data, 24, 0);
    other(); // none
    for (int round = 0; round < 3000; ++round) {
        BYTE bytes[8];
        // About a quarter of the bytes are forced to 0xFF, which makes negative numbers and values
        // with high bits set far more frequent than even random bytes would.
        for (BYTE &b : bytes)
            b = static_cast<BYTE>(pick(4) == 0 ? 0xFF : rng());
        BOOL bFloat = pick(5) == 0 ? TRUE : FALSE;
        // Floats get 4 or 8 bytes, integers 1 to 8. All eight bytes are filled in any case, and
        // the length says how many of them count.
        size_t length = bFloat ? (pick(2) == 0 ? 4 : 8) : static_cast<size_t>(1 + pick(8));
        ENDIAN_TYPE order = pick(2) == 0 ? ENDIAN_TYPE_BIG : ENDIAN_TYPE_LITTLE;
        SIGNED_TYPE sign = pick(2) == 0 ? SIGNED_TYPE_SIGNED : SIGNED_TYPE_UNSIGNED;
        // Two times in three the valid bits match the length, such as 24 for 3 bytes. Otherwise
        // they run from 0 to 65, so they may be none, fewer or more than the number has; both ways
        // must then accept or refuse alike.
        unsigned int cValid = static_cast<unsigned int>(pick(3) == 0 ? pick(66) : static_cast<int>(length * 8));
        SCOPED_TRACE("round " + std::to_string(round));
        // The read's way.
        ValueHolder read;
        // The read takes two steps and the second runs only if the first succeeded, so rcRead is
        // the first failure. The single call below must come to the same code.
        RC rcRead = ValueSetNumberFromData(read.get(), bytes, length, bFloat, order, sign);
        if (rcRead == RC_SUCCESS)
            rcRead = ValueSetNumberValidBits(read.get(), cValid);
        VALUE_NUMBER n{};
        RC rcNumber = ValueNumberFromDataInt(&n, bytes, length, bFloat, order, sign, cValid);
        ASSERT_EQ(rcNumber, rcRead);
        // Both ways refused the input with the same code, so there is no number to compare in this
        // round.
        if (rcRead != RC_SUCCESS)
            continue;
        // Takes the number back out of the Value. The bits are compared raw, so a float NaN
        // matches too, which a comparison as double would not allow.
        VALUE_NUMBER back{};
        ASSERT_TRUE(ValueNumberOfInt(read.get(), &back));
        EXPECT_EQ(back.type, n.type);
        EXPECT_EQ(back.bits, n.bits);
        EXPECT_EQ(back.cValidBits, n.cValidBits);
        // The other direction: a Value built from the bare number must answer like the one that
        // was read. The holder takes it over at once, so an early return further down does not
        // lose it.
        HVALUE hMade = nullptr;
        ASSERT_EQ(ValueNumberMakeInt(&n, &hMade), 0u);
        ValueHolder made(hMade);
        ExpectSameValue(made.get(), read.get());
        for (HVALUE h : others) {
            // The Value from others stands first in both calls, so a result with the wrong sign is
            // caught as well as a wrong equality.
            EXPECT_EQ(ValueNumberCompareInt(h, &n), ValueCompare(h, read.get()));
        }
        for (int d = 0; d <= 6; ++d) {
            char a[256] = "", b[256] = "";
            EXPECT_EQ(ValueNumberQueryStringInt(&n, a, sizeof a, static_cast<NUMBER_DISPLAY_TYPE>(d)),
                      ValueQueryNumberString(read.get(), b, sizeof b, static_cast<NUMBER_DISPLAY_TYPE>(d)));
            EXPECT_STREQ(a, b);
        }
        INT64 s1 = 0, s2 = 0;
        UINT64 u1 = 0, u2 = 0;
        EXPECT_EQ(ValueNumberQuerySignedInt(&n, &s1), ValueQueryNumberSigned(read.get(), &s2));
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(ValueNumberQueryUnsignedInt(&n, &u1), ValueQueryNumberUnsigned(read.get(), &u2));
        EXPECT_EQ(u1, u2);
        // Copying into a Value that had a name, a description and a text.
        ValueHolder a, b;
        // Both targets get the same old name, description and string, so anything the copy fails
        // to clear from them can be seen afterwards.
        for (HVALUE h : {a.get(), b.get()}) {
            HSTRING hName = nullptr;
            StringCreateFromUtf8String(&hName, nullptr, "old");
            ValueSetName(h, hName);
            ValueSetDescription(h, hName);
            ValueSetString(h, hName);
            StringDestroy(hName);
        }
        // a receives the bare number and b a full copy of the read Value. The outcome must be the
        // same in both, down to the return code.
        ASSERT_EQ(ValueNumberCopyToInt(&n, a.get()), ValueCopy(b.get(), read.get()));
        ExpectSameValue(a.get(), b.get());
        // ExpectSameValue does not look at descriptions, so the removal of the old one is checked
        // here.
        HSTRING hDescription = nullptr;
        ValueQueryDescription(a.get(), &hDescription);
        EXPECT_EQ(hDescription, nullptr);
    }
    for (HVALUE h : others)
        ValueDestroy(h);
}

// ---- Whole runs: values in the nodes against Values ---------------------------------------

// Switches the recording form for one scope.
struct ValuesAsObjects {
    // The switch takes no mapper, so it holds for whichever runs start while it is off. The
    // destructor turns it on instead of restoring an earlier state; a scope nested in another
    // would therefore end the outer one's effect too.
    ValuesAsObjects() { MapperSetValuesInNodes(FALSE); }
    ~ValuesAsObjects() { MapperSetValuesInNodes(TRUE); }
};

// A random grammar of numbers (every type, length, byte order, display,
// with masks, fixed values and checks) and strings (every kind, byte and
// other encodings, lengths from expressions), and random bytes for it.
std::string RandomGrammar(std::mt19937 &rng)
{
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    // Picks one entry with equal chance for each place in the list. An entry named twice, as
    // fixed-length is below, comes up twice as often.
    auto any = [&](std::initializer_list<const char *> list) {
        return std::string(*(list.begin() + pick(static_cast<int>(list.size()))));
    };
    // e0 is a byte that string lengths may use.
    std::string body = "<number name=\"e0\" type=\"integer\" length=\"1\"/>";
    // Gives 4 to 15 elements with e0 counted, as the loop starts at 1. About two in three of the
    // others are numbers, the rest strings.
    int cElements = 4 + pick(12);
    for (int i = 1; i < cElements; ++i) {
        std::string name = "e" + std::to_string(i);
        if (pick(3) != 0) {
            // Floats take only 4 or 8 bytes. A quarter of the integers are measured in bits, 1 to
            // 64; a length such as 13 bits also makes the elements after it start inside a byte.
            bool bFloat = pick(6) == 0;
            std::string e = "<number name=\"" + name + "\" type=\"" + (bFloat ? "float" : "integer") + "\"";
            if (bFloat)
                e += " length=\"" + any({"4", "8"}) + "\"";
            else if (pick(4) == 0)
                e += " length=\"" + std::to_string(1 + pick(64)) + "\" lengthunit=\"bit\"";
            else
                e += " length=\"" + std::to_string(1 + pick(8)) + "\"";
            // The order "dynamic" is left open in the grammar and settled by
            // StructureMapperSetDynamicEndianness before each run.
            e += " signed=\"" + any({"yes", "no"}) + "\" endian=\"" + any({"big", "little", "dynamic"}) + "\"";
            e += " display=\"" + any({"decimal", "hex", "octal", "binary", "exponent"}) + "\"";
            if (pick(5) == 0)
                e += std::string(" minval=\"") + any({"3", "-2", "100"}) + "\"" + (pick(2) == 0 ? " mustmatch=\"yes\"" : "");
            if (pick(5) == 0)
                e += std::string(" maxval=\"") + any({"200", "0", "65000"}) + "\"";
            // The attributes end here. What is added from now on, fixed values and masks, goes
            // between the opening and the closing tag.
            e += ">";
            if (pick(4) == 0)
                e += "<fixedvalues><fixedvalue name=\"one\" value=\"1\"/><fixedvalue name=\"big\" value=\"" +
                     any({"255", "65535", "-1"}) + "\"/></fixedvalues>";
            // The two masks split the low byte into halves. Only the lower one has a fixed value,
            // so mask results with and without a named value both occur.
            if (pick(4) == 0)
                e += "<mask name=\"lo\" value=\"0x0F\"><fixedvalue name=\"five\" value=\"5\"/></mask>"
                     "<mask name=\"hi\" value=\"0xF0\"/>";
            body += e + "</number>";
        } else {
            std::string type = any({"fixed-length", "fixed-length", "zero-terminated", "pascal", "delimiter-terminated"});
            std::string e = "<string name=\"" + name + "\" type=\"" + type + "\" encoding=\"" +
                            any({"ISO-8859-1", "UTF-8", "windows-1252", "UTF-16LE", "ISO-8859-2"}) + "\"";
            // e0 is a single byte, so e0 / 40 stays below 7 even for 255. The plain lengths run
            // from 0 to 8, which brings in empty strings and texts on both sides of the six bytes
            // that fit in a node.
            if (type == "fixed-length")
                e += " length=\"" + std::string(pick(3) == 0 ? "e0 / 40" : std::to_string(pick(9))) + "\"";
            // Half of the pascal strings are given a length of 1 to 6; the others go without the
            // attribute.
            if (type == "pascal" && pick(2) == 0)
                e += " length=\"" + std::to_string(1 + pick(6)) + "\"";
            // The delimiters are hex bytes for a comma, CR LF and the letter A. The test mixes
            // these characters into its random bytes so that such strings do find an end.
            if (type == "delimiter-terminated")
                e += " delimiter=\"" + any({"2C", "0D0A", "41"}) + "\"";
            e += ">";
            if (pick(6) == 0)
                e += "<fixedvalues><fixedvalue name=\"abc\" value=\"abc\"/></fixedvalues>";
            body += e + "</string>";
        }
    }
    // Rec repeats without limit at a fixed length of 8 to 47 bytes, so the 200 to 599 bytes of a
    // run give room for several records. The body may need more than that length, which puts
    // elements that do not fit to the test as well.
    return "<grammar name=\"R\" start=\"File\"><structure name=\"File\"><structure name=\"Rec\" repeatmax=\"unlimited\" "
           "length=\"" +
           std::to_string(8 + pick(40)) + "\">" + body + "</structure></structure></grammar>";
}

// What a caller can learn of every result, the values as they are held.
std::string Observe(Mapping &m)
{
    std::string s = m.Listing();
    HRESULT hRoot = m.Root();
    // Walks the tree in order and takes the texts of structure elements only; the listing taken
    // first covers the tree as a whole.
    for (HRESULT h = hRoot; h != nullptr; h = ResultNextInOrder(h)) {
        if (ResultTypeOf(h) != RESULT_STRUCTURE_ELEMENT_TYPE)
            continue;
        // hText is created here because the query fills a string it is given, and it is destroyed
        // after each result. hFixed is only set by the call and is not destroyed here.
        HSTRING hText = nullptr, hFixed = nullptr;
        StringCreate(&hText, nullptr);
        EXPECT_EQ(ResultQueryStringRepresentation(h, hText, TRUE, &hFixed), 0u);
        s += Text(hText) + " / " + Text(hFixed) + "\n";
        StringDestroy(hText);
    }
    // The exports, and their codes (a text the native code page cannot
    // carry stops the text export alike in both).
    for (RESULTS_EXPORT_FORMAT format : {RESULTS_EXPORT_FORMAT_TEXT, RESULTS_EXPORT_FORMAT_XML}) {
        HGIO hGio = nullptr;
        EXPECT_EQ(GioCreateMem(&hGio), 0u);
        EXPECT_EQ(GioOpen(hGio, GIO_WRITE | GIO_TRUNCATE, nullptr), 0u);
        // The return code becomes part of the observed text, so an export that stops early matches
        // only if the other run's stops with the same code and the same bytes.
        s += "rc " + std::to_string(ResultsExportToFile(m.hResults, hGio, format)) + "\n";
        BYTEBUFFER *pBuffer = nullptr;
        GioQueryMemBufferRef(hGio, &pBuffer);
        // Copied with an explicit count, so NUL bytes in the output do not cut it short, and
        // before GioDestroy, while the stream that owns the buffer still exists.
        s.append(reinterpret_cast<const char *>(pBuffer->pEntries), pBuffer->cUsedEntries);
        GioDestroy(hGio);
    }
    return s;
}

TEST(ResultValues, RunsAnswerAsWithValues)
{
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int cHeld = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::string grammar = RandomGrammar(rng);
        std::vector<BYTE> bytes(200 + rng() % 400);
        // About a quarter of the bytes come from seven characters that the grammars look for: the
        // delimiters and the letters of the fixed value abc. The index stays at 0 to 6, so the
        // literal's closing NUL is not picked.
        for (BYTE &b : bytes)
            b = static_cast<BYTE>(rng() % 4 == 0 ? "abc,\r\nA"[rng() % 7] : rng());
        // With debug messages (which show every value) and without.
        const bool bVerbose = round % 3 == 0;
        // Debug messages are on in rounds 0, 3, 6 and so on, 20 of the 60. The other rounds clear
        // just that one severity from the mask.
        const WYKFLAGS mask = bVerbose ? SEVERITY_MASK_ALL : SEVERITY_MASK_ALL & ~static_cast<WYKFLAGS>(SEVERITY_MASK_DEBUG);
        // Both mappings get the same mask, grammar, bytes and dynamic byte order. The form in
        // which values are recorded is the one thing that differs, so any difference in the
        // answers comes from it.
        Mapping held(mask), objects(mask);
        held.Load(grammar);
        objects.Load(grammar);
        held.SetBytes(bytes);
        objects.SetBytes(bytes);
        StructureMapperSetDynamicEndianness(held.Mapper(), round % 2 == 0 ? ENDIAN_TYPE_LITTLE : ENDIAN_TYPE_BIG);
        StructureMapperSetDynamicEndianness(objects.Mapper(), round % 2 == 0 ? ENDIAN_TYPE_LITTLE : ENDIAN_TYPE_BIG);
        held.Run();
        {
            // The switch covers this run alone. held has already run with it on, and it is on
            // again before either tree is observed.
            ValuesAsObjects scope;
            objects.Run();
        }
        ASSERT_EQ(held.rcRun, objects.rcRun) << grammar;
        ASSERT_EQ(held.bFailed, objects.bFailed);
        // In the rounds with debug messages this also compares how each value was shown while the
        // run was still going on.
        EXPECT_EQ(held.log.All(), objects.log.All());
        // Nothing made a Value of them yet.
        int cFormsBefore = 0;
        for (HRESULT h = held.Root(); h != nullptr; h = ResultNextInOrder(h))
            cFormsBefore += ResultValueFormOf(h) != RESULT_VALUE_OBJECT ? 1 : 0;
        // Only the 40 rounds without debug messages count toward the total checked at the end.
        if (!bVerbose)
            cHeld += cFormsBefore;
        // Must be read before the first Observe. The same figure afterwards proves that the
        // listing, the texts and both exports left nothing behind in the tree.
        UINT64 cbHeldTree = ResultsQueryMemoryUsage(held.hResults);
        std::string before = Observe(held);
        ASSERT_EQ(before, Observe(objects)) << grammar;
        // Showing them made no Value: the same again.
        EXPECT_EQ(ResultsQueryMemoryUsage(held.hResults), cbHeldTree);
        // Now every value as a Value, the same object each time.
        HRESULT hO = objects.Root();
        // The two trees are walked in step. hO moves on in the loop header, so it keeps pace with
        // h when the body skips a result.
        for (HRESULT h = held.Root(); h != nullptr; h = ResultNextInOrder(h), hO = ResultNextInOrder(hO)) {
            ASSERT_NE(hO, nullptr);
            if (ResultTypeOf(h) != RESULT_STRUCTURE_ELEMENT_TYPE && ResultTypeOf(h) != RESULT_MASK_TYPE)
                continue;
            HVALUE a = nullptr, b = nullptr, again = nullptr;
            // In the held tree this call makes the Value from the node; in the other it hands out
            // the recorded one. The Values stay with their results, so the test does not destroy
            // them.
            ASSERT_EQ(ResultQueryValue(h, &a), 0u);
            ASSERT_EQ(ResultQueryValue(hO, &b), 0u);
            ASSERT_EQ(a == nullptr, b == nullptr);
            if (a != nullptr)
                ExpectSameValue(a, b);
            HSTRUCTUREELEMENT hElement = nullptr;
            int iteration = -1;
            // A second way to the same Value. It must return the very handle of the first call, or
            // two callers could be working on different objects for one result.
            ASSERT_EQ(ResultQueryStructureElement(h, &hElement, &again, &iteration), 0u);
            EXPECT_EQ(again, a);
            EXPECT_EQ(iteration, hO->iteration);
        }
        // By now the held values have been turned into Values, and what a caller sees must not
        // have changed with them.
        EXPECT_EQ(Observe(held), before);
    }
    // The runs recorded most values in the nodes.
    EXPECT_GT(cHeld, 100);
}

// Variables of expressions, lengths from elements and write-back read the
// values where they are held.
TEST(ResultValues, ExpressionsAndWriteBackUseHeldValues)
{
    // Traced by offset: n at 0 is 2; f at 1 to 4 is 0x40400000, or 3.0; s takes n * 2 = 4 bytes
    // from 5, t three bytes from 9, L two bytes from 12. k at 14 is 2, so C stands at 15 and 16,
    // and the byte at 17 is left over.
    const char *const kGrammar = R"(<grammar name="E" start="S"><structure name="S">
      <number name="n" type="integer" length="1"/>
      <number name="f" type="float" length="4" endian="little"/>
      <string name="s" type="fixed-length" length="n * 2" encoding="ISO-8859-1"/>
      <string name="t" type="fixed-length" length="f" encoding="UTF-8"/>
      <structure name="L" length="prev.n"><number name="x" type="integer" length="1"/></structure>
      <number name="k" type="integer" length="1"/>
      <structure name="C" repeatmax="k"><number name="c" type="integer" length="1"/></structure>
      </structure></grammar>)";
    // n = 2, f = 3.0f, then 4 + 3 + 2 bytes, k = 2, two c.
    std::vector<BYTE> bytes = Bytes({2, 0, 0, 0x40, 0x40, 'a', 'b', 'c', 'd', 0xC3, 0xA9, 'z', 7, 8, 2, 5, 6, 9});
    std::string observed[2];
    // Pass 0 records in the nodes, pass 1 as Values. The switch is turned back on right after the
    // run, so in both passes the observing and the write-back happen with it on.
    for (int i = 0; i < 2; ++i) {
        Mapping m;
        m.Load(kGrammar);
        m.SetBytes(bytes);
        if (i == 1)
            MapperSetValuesInNodes(FALSE);
        ASSERT_EQ(m.Run(), 0u);
        MapperSetValuesInNodes(TRUE);
        EXPECT_EQ(m.bFailed, FALSE) << m.log.All();
        observed[i] = Observe(m);
        // Write-back of a held number, then of the same value again.
        HRESULT hN = nullptr;
        // The enclosing structure starts at position 0 too, so the type check makes sure that the
        // element n was found and not its parent.
        ResultsQueryResultByPosition(m.hResults, 0, &hN, nullptr, nullptr);
        ASSERT_EQ(ResultTypeOf(hN), RESULT_STRUCTURE_ELEMENT_TYPE) << i << "\n" << observed[i] << m.log.All();
        // The first update writes 2 over the 2 that is already there. The second passes the same
        // Value object, now 9, so the update has to cope with a Value the result may already hold.
        HVALUE hNew = nullptr;
        ValueCreate(&hNew);
        ValueSetNumberUnsigned(hNew, 2);
        ASSERT_EQ(ResultUpdateFile(hN, hNew), 0u);
        ValueSetNumberUnsigned(hNew, 9);
        ASSERT_EQ(ResultUpdateFile(hN, hNew), 0u);
        HVALUE hNow = nullptr;
        ResultQueryValue(hN, &hNow);
        // The result keeps the very object it was given and not a copy. The handles are compared
        // before the test destroys its own.
        EXPECT_EQ(hNow, hNew);
        ValueDestroy(hNew);
        EXPECT_EQ(m.BytesNow()[0], 9);
    }
    // Both texts were taken before the write-back, so n still shows as 2 in them. The fixed texts
    // below are needed because two runs that are wrong in the same way would still be equal.
    EXPECT_EQ(observed[0], observed[1]);
    EXPECT_NE(observed[0].find("s: \"abcd\""), std::string::npos) << observed[0];
    EXPECT_NE(observed[0].find("\"\xC3\xA9z\" / "), std::string::npos) << observed[0];
    // Repeats count from 0, so this is the second C, at offset 16. It is there only if k was read
    // as 2 and the lengths taken from n and f were right.
    EXPECT_NE(observed[0].find("C [1] (16)"), std::string::npos) << observed[0];
}

// ---- The node store ------------------------------------------------------------------------

TEST(ResultValues, TextsAreTakenBackAsResultsGo)
{
    HRESULTS hResults = nullptr;
    ASSERT_EQ(ResultsCreate(&hResults), 0u);
    // This structure stays open, so the elements added below become its children. No mapper or
    // grammar is involved; the elements are null.
    ASSERT_EQ(ResultsAddStructureStart(hResults, nullptr, 0, 0, nullptr, FALSE, nullptr), 0u);
    const UINT64 cbOpen = ResultsQueryMemoryUsage(hResults);
    std::string big(100000, 'x');
    std::vector<HRESULT> held;
    // Six of the texts are big, at 7, 507, 1007, 1507, 2007 and 2507. Three results are held from
    // outside, at 3, 1003 and 2003. The memory checks at the end rest on how these positions lie
    // to each other.
    for (int i = 0; i < 3000; ++i) {
        std::string text = i % 500 == 7 ? big : "a text " + std::to_string(i); // longer than a node holds
        // The view points into a string that ends with this pass of the loop, while the text is
        // read again much later. The store must therefore have taken its own copy.
        RESULT_TEXT_VIEW view = {nullptr, ENCODING_ISO_8859_1, text.data(), static_cast<int32_t>(text.size())};
        HRESULT h = nullptr;
        FILEPOS start = 0;
        // The parent's length so far is the next free position. Each element is 8 bits long
        // whatever its text, so number i starts at i * 8, and the lookups by position below depend
        // on that.
        ResultQueryLengthBits(ResultsQueryInnermostOpen(hResults), &start);
        ASSERT_EQ(ResultsAddElementTextAt(hResults, nullptr, start, 8, i, &view, &h), 0u);
        ASSERT_EQ(ResultValueFormOf(h), RESULT_VALUE_TEXT);
        if (i % 1000 == 3) {
            // Held from outside: taken away out of order later.
            HRESULT hRef = nullptr;
            ResultCreateReference(&hRef, h);
            held.push_back(hRef);
        }
    }
    // A number whose valid bits are not its length is kept as a Value.
    VALUE_NUMBER n = {VALUE_TYPE_SIGNED, static_cast<UINT64>(-5), 12};
    HRESULT hN = nullptr;
    // 12 valid bits in an element of 16 do not match, so this one becomes a Value. The next has 16
    // of 16 and fits the node as a signed number.
    ASSERT_EQ(ResultsAddElementNumberAt(hResults, nullptr, 3000 * 8, 16, 0, &n, &hN), 0u);
    EXPECT_EQ(ResultValueFormOf(hN), RESULT_VALUE_OBJECT);
    n.cValidBits = 16;
    ASSERT_EQ(ResultsAddElementNumberAt(hResults, nullptr, 3000 * 8 + 16, 16, 0, &n, &hN), 0u);
    EXPECT_EQ(ResultValueFormOf(hN), RESULT_VALUE_SIGNED);
    HVALUE hValue = nullptr;
    ASSERT_EQ(ResultQueryValue(hN, &hValue), 0u);
    INT64 s = 0;
    ValueQueryNumberSigned(hValue, &s);
    EXPECT_EQ(s, -5);
    // Asking for the Value changed the form: the node now holds the Value in place of the bare
    // number.
    EXPECT_EQ(ResultValueFormOf(hN), RESULT_VALUE_OBJECT);
    // Cut half, add again: the room is reused.
    HRESULT hMiddle = nullptr;
    // Position 12000 belongs to element 1500. The cut takes it and what follows, the two numbers
    // included, so adding can resume at the same position.
    ResultsQueryResultByPosition(hResults, 1500 * 8, &hMiddle, nullptr, nullptr);
    ASSERT_EQ(ResultsCut(hResults, hMiddle), 0u);
    const UINT64 cbHalf = ResultsQueryMemoryUsage(hResults);
    for (int i = 1500; i < 3000; ++i) {
        // These texts begin with t and the held ones with a. If the text of the held result 2003
        // were overwritten when room is reused, the check of the first byte below would see a t.
        std::string text = "text u" + std::to_string(i);
        RESULT_TEXT_VIEW view = {nullptr, ENCODING_UTF_8, text.data(), static_cast<int32_t>(text.size())};
        HRESULT h = nullptr;
        ASSERT_EQ(ResultsAddElementTextAt(hResults, nullptr, static_cast<FILEPOS>(i) * 8, 8, i, &view, &h), 0u);
    }
    ResultsQueryResultByPosition(hResults, 1500 * 8, &hMiddle, nullptr, nullptr);
    ASSERT_EQ(ResultsCut(hResults, hMiddle), RC_SUCCESS);
    // Adding 1500 texts and cutting them again must not leave more in use than there was after the
    // first cut.
    EXPECT_LE(ResultsQueryMemoryUsage(hResults), cbHalf);
    // Results held from outside keep their texts after the cut, and what
    // lies below them stays until they go.
    for (HRESULT h : held) {
        RESULT_TEXT_VIEW view;
        ASSERT_TRUE(ResultTextOf(h, &view));
        EXPECT_EQ(view.pBytes[0], 'a');
    }
    ASSERT_EQ(ResultsCut(hResults, nullptr), 0u);
    const UINT64 cbHeld = ResultsQueryMemoryUsage(hResults);
    // The highest held result is 2003, and the big texts 7, 507, 1007 and 1507 lie below it, so
    // four times 100000 bytes are still in use although the tree is empty. Those at 2007 and 2507
    // lie above it and are not counted on.
    EXPECT_GT(cbHeld, cbOpen + 4 * big.size());
    HVALUE hText = nullptr;
    // A Value can still be made from a result that has been cut from its tree, as long as someone
    // holds it. held[0] is element 3.
    ASSERT_EQ(ResultQueryValue(held[0], &hText), 0u);
    HSTRING hString = nullptr;
    ASSERT_EQ(ValueQueryString(hText, &hString), 0u);
    EXPECT_EQ(Text(hString), "a text 3");
    for (HRESULT h : held)
        EXPECT_EQ(ResultDestroy(h), 0u);
    // With the last outside holder gone, the four big texts must be given back as well, which
    // shows that they were only kept for the results above them.
    EXPECT_LE(ResultsQueryMemoryUsage(hResults), cbHeld - 4 * big.size());
    ASSERT_EQ(ResultsDestroy(hResults), 0u);
}

// Texts of up to six bytes are held in the node itself and need no room in
// the store; longer ones go to the store.  Each comes back byte for byte,
// as a view and as the Value a read makes.
TEST(ResultValues, ShortTextsNeedNoStore)
{
    struct Case {
        const char *what;
        ENCODING encoding;
        std::string bytes;
    };
    // The sizes lie on both sides of the six-byte limit. The text with a NUL is built with an
    // explicit length, since a plain literal would end after its first letter.
    const Case cases[] = {
        {"empty", ENCODING_ISO_8859_1, ""},
        {"one byte", ENCODING_ISO_8859_1, "a"},
        {"six bytes with a NUL and high bytes", ENCODING_ISO_8859_1, std::string("a\0\xFF\xE9z\x80", 6)},
        {"six bytes of UTF-8", ENCODING_UTF_8, "\xC3\xA9t\xC3\xA9"},
        {"seven bytes", ENCODING_ISO_8859_1, "seven b"},
        {"eight bytes of UTF-8", ENCODING_UTF_8, "\xC3\xA9t\xC3\xA9 \xC3\xA9"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        HRESULTS hResults = nullptr;
        ASSERT_EQ(ResultsCreate(&hResults), 0u);
        ASSERT_EQ(ResultsAddStructureStart(hResults, nullptr, 0, 0, nullptr, FALSE, nullptr), 0u);
        // A first text names the format: what comes after costs only the text.
        RESULT_TEXT_VIEW first = {nullptr, c.encoding, "x", 1};
        HRESULT h = nullptr;
        ASSERT_EQ(ResultsAddElementTextAt(hResults, nullptr, 0, 8, 0, &first, &h), 0u);
        // Measured after the first text, so the cost of its format is already in the figure and
        // does not count against the second.
        const UINT64 cbBefore = ResultsQueryMemoryUsage(hResults);
        const auto cb = static_cast<int32_t>(c.bytes.size());
        RESULT_TEXT_VIEW view = {nullptr, c.encoding, c.bytes.data(), cb};
        // Starts right behind the 8 bits of the first text. An empty text gives an element of
        // length 0, which must be accepted too.
        ASSERT_EQ(ResultsAddElementTextAt(hResults, nullptr, 8, 8 * cb, 1, &view, &h), 0u);
        const bool bShort = cb <= 6;
        EXPECT_EQ(ResultValueFormOf(h), bShort ? RESULT_VALUE_SHORT_TEXT : RESULT_VALUE_TEXT);
        // The figure must not move at all although a result was added, so its node has to come out
        // of room that was already counted.
        if (bShort)
            EXPECT_EQ(ResultsQueryMemoryUsage(hResults), cbBefore);
        else
            EXPECT_GT(ResultsQueryMemoryUsage(hResults), cbBefore);
        RESULT_TEXT_VIEW back;
        ASSERT_TRUE(ResultTextOf(h, &back));
        EXPECT_EQ(std::string(back.pBytes, static_cast<size_t>(back.cb)), c.bytes);
        // Built from the original bytes and not from the view read back, so the expected Value
        // owes nothing to the store under test.
        RESULT_TEXT_VIEW made = {nullptr, c.encoding, c.bytes.data(), cb};
        HVALUE hExpected = nullptr, hValue = nullptr;
        ASSERT_EQ(ResultTextMakeValue(&made, &hExpected), 0u);
        ASSERT_EQ(ResultQueryValue(h, &hValue), 0u);
        ASSERT_NE(hValue, nullptr);
        HSTRING hExpectedString = nullptr, hString = nullptr;
        ValueQueryString(hExpected, &hExpectedString);
        ValueQueryString(hValue, &hString);
        // An empty text may give a Value with no string or with an empty one; whichever it is,
        // both ways must agree.
        EXPECT_EQ(hString == nullptr, hExpectedString == nullptr);
        if (hString != nullptr && hExpectedString != nullptr)
            EXPECT_EQ(Text(hString), Text(hExpectedString));
        // Only the expected Value belongs to the test. The other was obtained from the result and
        // is left to it.
        ValueDestroy(hExpected);
        ASSERT_EQ(ResultsDestroy(hResults), 0u);
    }
}

// A number or text held in the node shares the node's last word with the
// side record: a node that gets a side record later (a byte order, a
// wrapper, masks under it, bits before it) keeps its value there.  Each case
// gives one held value a side record in one of those ways; the value, its
// form and the node's other answers stay, and cutting frees all of it.
TEST(ResultValues, HeldValuesStayWhenTheNodeGetsASideRecord)
{
    enum class Way { ByteOrder, Wrapper, Mask, LeadIn };
    struct Case {
        Way way;
        bool bText;
    };
    const Case cases[] = {{Way::ByteOrder, false}, {Way::Wrapper, false}, {Way::Mask, false}, {Way::LeadIn, false},
                          {Way::ByteOrder, true},  {Way::Wrapper, true},  {Way::Mask, true},  {Way::LeadIn, true}};
    // One named element and one mask serve all eight cases and are destroyed after the last. The
    // name lets each case check that the element can still be reached from the node.
    HSTRUCTUREELEMENT hElement = nullptr;
    {
        HSTRING hName = nullptr;
        ASSERT_EQ(StringCreateFromUtf8String(&hName, nullptr, "field"), 0u);
        ASSERT_EQ(StructureElementCreate(&hElement, ELEMENT_NUMBER, hName, TRUE), 0u);
        StringDestroy(hName);
    }
    HMASK hMask = nullptr;
    ASSERT_EQ(MaskCreate(&hMask), 0u);
    for (const Case &c : cases) {
        // The trace number is the way times two, plus one for text: 5 is Mask with a text, 6 is
        // LeadIn with a number.
        SCOPED_TRACE(static_cast<int>(c.way) * 2 + (c.bText ? 1 : 0));
        HRESULTS hResults = nullptr;
        ASSERT_EQ(ResultsCreate(&hResults), 0u);
        ASSERT_EQ(ResultsAddStructureStart(hResults, nullptr, 0, 0, nullptr, FALSE, nullptr), 0u);
        // With nothing before it in the structure, a start of 24 leaves 24 bits in front of the
        // element. That needs a side record as soon as the element is added, so the switch below
        // has nothing to do for LeadIn.
        const FILEPOS start = c.way == Way::LeadIn ? 24 : 0;
        const std::string text = "abcd";
        HRESULT h = nullptr;
        if (c.bText) {
            RESULT_TEXT_VIEW view = {nullptr, ENCODING_ISO_8859_1, text.data(), 4};
            ASSERT_EQ(ResultsAddElementTextAt(hResults, hElement, start, 32, 7, &view, &h), 0u);
        } else {
            // The 32 valid bits equal the element's length, which lets the number stay in the
            // node. The four bytes of text are below the limit for short texts.
            VALUE_NUMBER n = {VALUE_TYPE_UNSIGNED, 0xDEADBEEFull, 32};
            ASSERT_EQ(ResultsAddElementNumberAt(hResults, hElement, start, 32, 7, &n, &h), 0u);
        }
        const RESULT_VALUE_FORM form = c.bText ? RESULT_VALUE_SHORT_TEXT : RESULT_VALUE_UNSIGNED;
        ASSERT_EQ(ResultValueFormOf(h), form);
        // Only its address matters, as a wrapper that can be recognised. It lives until the end of
        // this pass, after the results have been destroyed.
        int marker = 0;
        switch (c.way) {
        case Way::ByteOrder:
            ASSERT_EQ(ResultSetByteOrder(h, ENDIAN_TYPE_BIG), 0u);
            EXPECT_EQ(ResultQueryByteOrder(h), ENDIAN_TYPE_BIG);
            break;
        case Way::Wrapper: {
            ASSERT_EQ(ResultSetWrapper(h, &marker, nullptr), 0u);
            void *pWrapper = nullptr;
            ASSERT_EQ(ResultQueryWrapper(h, &pWrapper), 0u);
            EXPECT_EQ(pWrapper, &marker);
            break;
        }
        case Way::Mask:
            // The call does not name a parent: the mask goes under the element added last. The
            // child count confirms that this is h.
            ASSERT_EQ(ResultsAddStructureElementMask(hResults, hMask, nullptr), 0u);
            EXPECT_EQ(ResultChildCountOf(h), 1);
            break;
        case Way::LeadIn:
            break;
        }
        // From here on the node has a side record in each of the cases, and the form must still be
        // the one seen before it.
        ASSERT_NE(ResultAuxOf(h), nullptr);
        EXPECT_EQ(ResultValueFormOf(h), form);
        // The start values are ones no query should return, so an output that was not written
        // fails the checks.
        FILEPOS at = -1, bits = -1;
        ResultQueryStartBits(h, &at);
        ResultQueryLengthBits(h, &bits);
        EXPECT_EQ(at, start);
        EXPECT_EQ(bits, 32);
        int iteration = -1;
        ResultQueryIteration(h, &iteration, nullptr);
        EXPECT_EQ(iteration, 7);
        HSTRING hName = nullptr;
        ASSERT_EQ(ResultQueryName(h, &hName), 0u);
        EXPECT_EQ(Text(hName), "field");
        if (c.bText) {
            RESULT_TEXT_VIEW view;
            ASSERT_TRUE(ResultTextOf(h, &view));
            EXPECT_EQ(std::string(view.pBytes, size_t(view.cb)), text);
        } else {
            VALUE_NUMBER n;
            ASSERT_TRUE(ResultNumberOf(h, &n));
            // A wide value with bits set in each byte, so a part lost in the move to the side
            // record would show.
            EXPECT_EQ(n.bits, 0xDEADBEEFull);
        }
        // Made into a Value, the node holds that Value in its side record.
        HVALUE hValue = nullptr;
        ASSERT_EQ(ResultQueryValue(h, &hValue), 0u);
        ASSERT_NE(hValue, nullptr);
        if (c.bText) {
            HSTRING hString = nullptr;
            ASSERT_EQ(ValueQueryString(hValue, &hString), 0u);
            EXPECT_EQ(Text(hString), text);
        } else {
            UINT64 u = 0;
            ASSERT_EQ(ValueQueryNumberUnsigned(hValue, &u), 0u);
            EXPECT_EQ(u, 0xDEADBEEFull);
        }
        // The second query must find the Value where the first one put it instead of making
        // another.
        HVALUE hAgain = nullptr;
        ASSERT_EQ(ResultQueryValue(h, &hAgain), 0u);
        EXPECT_EQ(hAgain, hValue);
        // The cut comes after a Value was made, so the side record has a Value to give up together
        // with its byte order, wrapper, mask or lead-in.
        ASSERT_EQ(ResultsCut(hResults, nullptr), 0u);
        ASSERT_EQ(ResultsDestroy(hResults), 0u);
    }
    MaskDestroy(hMask);
    StructureElementDestroy(hElement);
}

} // namespace
