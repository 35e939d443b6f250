// Function lists, value lists, the built-in tables, names and version.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "exprenv.h"
#include "exprheld.h"

namespace {

// Drives the list side of the expression library: the version call, the name check, function lists
// and value lists. The tests create a list, add to it, query it and compare integer codes, where 0
// is success, 2 a null where a list, callback or address is needed, 3 a name that is not found, 6
// a name already present and 13 an unacceptable name. The built-in tables are compared row by row
// with what the init calls put into a list. The last test replays random calls against standard
// containers, then walks the list backwards through its insertion log.
TEST(ExprUtil, GivesTheVersionAndChecksNames)
{
    int major = 0;
    int minor = 0;
    exprGetVersion(&major, &minor);
    EXPECT_EQ(major, 2);
    EXPECT_EQ(minor, 7);
    // Both outputs are optional, so a call with two null pointers must simply return.
    exprGetVersion(nullptr, nullptr);

    struct NameCase {
        const char *name;
        int valid;
    };
    // Digits and dots are accepted in first place as well, as in 9lives and .hidden. M_PI passes
    // because the check sees only the spelling and no list of constants.
    const NameCase cases[] = {
        {"a", 1},       {"_x", 1},   {"prev.size", 1}, {"9lives", 1}, {".hidden", 1}, {"a1_b.c", 1},
        {"", 0},        {nullptr, 0}, {"a b", 0},      {"a-b", 0},    {"\xC3\xA9", 0}, {"a\tb", 0},
        {"x;", 0},      {"M_PI", 1},
    };
    for (const NameCase &c : cases)
        EXPECT_EQ(exprValidIdent(c.name), c.valid) << (c.name ? c.name : "NULL");
}

// Used for its address alone: the tests compare it with the pointer a lookup hands back, or use it
// as a non-null start value.
int _Dummy(EXPR_OBJECT *, EXPR_NODE *, int, double **, int, double *)
{
    return 0;
}

TEST(ExprFuncList, AddsLooksUpAndRefuses)
{
    EXPR_FUNC_LIST *list = nullptr;
    EXPECT_EQ(exprFuncListCreate(nullptr), 2);
    ASSERT_EQ(exprFuncListCreate(&list), 0);

    // The numbers are the type, the least and greatest count of plain arguments, then the same
    // pair for reference arguments. Here 5, 2 is stored as 2, 5 and 4, 1 as 1, 4.
    EXPECT_EQ(exprFuncListAddType(list, "f", 3, 5, 2, 4, 1), 0);  // both pairs exchanged
    // Exchanging 3 and -1 would turn "at least three, no upper limit" into a range ending at 3, so
    // a pair with a negative bound keeps its order.
    EXPECT_EQ(exprFuncListAddType(list, "g", 4, 3, -1, -1, 2), 0);  // a negative bound stays
    EXPECT_EQ(exprFuncListAdd(list, "cb", _Dummy, 1, 1, 0, 0), 0);
    EXPECT_EQ(exprFuncListAddType(list, "f", 9, 0, 0, 0, 0), 6);
    // Names are shared by both ways of adding, and a different argument count does not make a
    // second entry possible.
    EXPECT_EQ(exprFuncListAdd(list, "cb", _Dummy, 0, 0, 0, 0), 6);
    EXPECT_EQ(exprFuncListAddType(list, "bad name", 1, 0, 0, 0, 0), 13);
    EXPECT_EQ(exprFuncListAddType(list, "", 1, 0, 0, 0, 0), 13);
    EXPECT_EQ(exprFuncListAddType(list, nullptr, 1, 0, 0, 0, 0), 13);
    EXPECT_EQ(exprFuncListAddType(nullptr, "h", 1, 0, 0, 0, 0), 2);
    EXPECT_EQ(exprFuncListAdd(list, "nocb", nullptr, 0, 0, 0, 0), 2);

    // Starts non-null so that the null check after the first lookup proves the lookup wrote to it.
    EXPR_FUNCTION_CALLBACK cb = _Dummy;
    int id = 0, min = 0, max = 0, refMin = 0, refMax = 0;
    ASSERT_EQ(exprFuncListGet(list, "f", &cb, &id, &min, &max, &refMin, &refMax), 0);
    EXPECT_EQ(cb, nullptr);
    EXPECT_EQ(std::vector<int>({id, min, max, refMin, refMax}), std::vector<int>({3, 2, 5, 1, 4}));
    // Outputs the caller does not want may be null; the others are still filled.
    ASSERT_EQ(exprFuncListGet(list, "g", nullptr, &id, &min, &max, &refMin, &refMax), 0);
    EXPECT_EQ(std::vector<int>({id, min, max, refMin, refMax}), std::vector<int>({4, 3, -1, -1, 2}));
    ASSERT_EQ(exprFuncListGet(list, "cb", &cb, &id, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(cb, &_Dummy);
    // The built-in asin has id 11 too, so the id alone does not identify a callback function. The
    // pointer does: it is null for entries added by type.
    EXPECT_EQ(id, 11);
    // Lookup is case-sensitive. An empty or null name counts as not found, code 3, whereas a null
    // list gives 2.
    EXPECT_EQ(exprFuncListGet(list, "F", &cb, &id, &min, &max, &refMin, &refMax), 3);
    EXPECT_EQ(exprFuncListGet(list, "", &cb, &id, &min, &max, &refMin, &refMax), 3);
    EXPECT_EQ(exprFuncListGet(list, nullptr, &cb, &id, &min, &max, &refMin, &refMax), 3);
    EXPECT_EQ(exprFuncListGet(nullptr, "f", &cb, &id, &min, &max, &refMin, &refMax), 2);

    // Clearing removes the entries but keeps the list usable: f is gone and can be added again
    // without code 6.
    EXPECT_EQ(exprFuncListClear(list), 0);
    EXPECT_EQ(exprFuncListGet(list, "f", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(exprFuncListAddType(list, "f", 3, 0, 0, 0, 0), 0);
    EXPECT_EQ(exprFuncListClear(nullptr), 0);
    EXPECT_EQ(exprFuncListFree(list), 0);
    EXPECT_EQ(exprFuncListFree(nullptr), 0);
}

TEST(ExprFuncList, HoldsTheBuiltInFunctions)
{
    // One expected entry. A max of -1 means no upper limit, and the ref pair counts arguments
    // written with &, so random(1, 6, &seed) fits 2, 2, 1, 1.
    struct BuiltIn {
        const char *name;
        int id, min, max, refMin, refMax;
    };
    const BuiltIn all[] = {
        {"abs", 1, 1, 1, 0, 0},         {"mod", 2, 2, 2, 0, 0},         {"ipart", 3, 1, 1, 0, 0},
        {"fpart", 4, 1, 1, 0, 0},       {"min", 5, 1, -1, 0, 0},        {"max", 6, 1, -1, 0, 0},
        {"pow", 7, 2, 2, 0, 0},         {"sqrt", 8, 1, 1, 0, 0},        {"sin", 9, 1, 1, 0, 0},
        {"sinh", 10, 1, 1, 0, 0},       {"asin", 11, 1, 1, 0, 0},       {"cos", 12, 1, 1, 0, 0},
        {"cosh", 13, 1, 1, 0, 0},       {"acos", 14, 1, 1, 0, 0},       {"tan", 15, 1, 1, 0, 0},
        {"tanh", 16, 1, 1, 0, 0},       {"atan", 17, 1, 1, 0, 0},       {"atan2", 18, 2, 2, 0, 0},
        {"log", 19, 1, 1, 0, 0},        {"pow10", 20, 1, 1, 0, 0},      {"ln", 21, 1, 1, 0, 0},
        {"exp", 22, 1, 1, 0, 0},        {"logn", 23, 2, 2, 0, 0},       {"ceil", 24, 1, 1, 0, 0},
        {"floor", 25, 1, 1, 0, 0},      {"rand", 26, 0, 0, 1, 1},       {"random", 27, 2, 2, 1, 1},
        {"randomize", 28, 0, 0, 1, 1},  {"deg", 29, 1, 1, 0, 0},        {"rad", 30, 1, 1, 0, 0},
        {"recttopolr", 31, 2, 2, 0, 0}, {"recttopola", 32, 2, 2, 0, 0}, {"poltorectx", 33, 2, 2, 0, 0},
        {"poltorecty", 34, 2, 2, 0, 0}, {"if", 35, 3, 3, 0, 0},         {"select", 36, 3, 4, 0, 0},
        {"equal", 37, 2, 2, 0, 0},      {"above", 38, 2, 2, 0, 0},      {"below", 39, 2, 2, 0, 0},
        {"avg", 40, 1, -1, 0, 0},       {"clip", 41, 3, 3, 0, 0},       {"clamp", 42, 3, 3, 0, 0},
        {"pntchange", 43, 5, 5, 0, 0},  {"poly", 44, 2, -1, 0, 0},      {"and", 45, 2, 2, 0, 0},
        {"or", 46, 2, 2, 0, 0},         {"not", 47, 1, 1, 0, 0},        {"for", 48, 4, -1, 0, 0},
        {"many", 49, 1, -1, 0, 0},
    };
    // Catches a row lost from the table itself, which the loop below could not notice.
    ASSERT_EQ(std::size(all), 49u);
    vxtest::Held<EXPR_FUNC_LIST *> list;
    ASSERT_EQ(exprFuncListCreate(list.out()), 0);
    EXPECT_EQ(exprFuncListInit(nullptr), 2);
    ASSERT_EQ(exprFuncListInit(list), 0);
    for (const BuiltIn &b : all) {
        // Set afresh for each row, so that values left by the previous lookup cannot satisfy the
        // checks.
        EXPR_FUNCTION_CALLBACK cb = _Dummy;
        int id = 0, min = 0, max = 0, refMin = 0, refMax = 0;
        ASSERT_EQ(exprFuncListGet(list, b.name, &cb, &id, &min, &max, &refMin, &refMax), 0) << b.name;
        EXPECT_EQ(cb, nullptr) << b.name;
        EXPECT_EQ(std::vector<int>({id, min, max, refMin, refMax}),
                  std::vector<int>({b.id, b.min, b.max, b.refMin, b.refMax}))
            << b.name;
    }
    // A second fill stops at the first name already there.
    EXPECT_EQ(exprFuncListInit(list), 6);
}

TEST(ExprValList, HoldsTheConstantsInTheirOrder)
{
    struct ConstantCase {
        const char *name;
        double value;
    };
    // The row order matters: it is the order in which the constants are expected to be added, and
    // the loop below reads it from the end.
    const ConstantCase all[] = {
        {"M_E", 2.718281828459045},      {"M_LOG2E", 1.4426950408889634},  {"M_LOG10E", 0.4342944819032518},
        {"M_LN2", 0.6931471805599453},   {"M_LN10", 2.302585092994046},    {"M_PI", 3.141592653589793},
        {"M_PI_2", 1.5707963267948966},  {"M_PI_4", 0.7853981633974483},   {"M_1_PI", 0.3183098861837907},
        {"M_2_PI", 0.6366197723675814},  {"M_1_SQRTPI", 0.56418958354776}, {"M_2_SQRTPI", 1.1283791670955126},
        {"M_SQRT2", 1.4142135623730951}, {"M_1_SQRT2", 0.7071067811865476},
    };
    vxtest::Held<EXPR_VALUE_LIST *> list;
    ASSERT_EQ(exprValListCreate(list.out()), 0);
    EXPECT_EQ(exprValListInit(nullptr), 2);
    ASSERT_EQ(exprValListInit(list), 0);
    // Iteration meets them newest first.
    std::vector<std::string> names;
    const char *name = nullptr;
    double value = 0.0;
    // Starts one past the last row and is lowered before use, so the first entry met is compared
    // with row 13, M_1_SQRT2, and the last with row 0, M_E.
    size_t i = std::size(all);
    // A null entry asks for the newest one, passing an entry back asks for the one added before
    // it, and a null result ends the walk.
    for (EXPR_VALUE_ENTRY *e = exprValListGetNext(list, &name, &value, nullptr, nullptr); e != nullptr;
         e = exprValListGetNext(list, &name, &value, nullptr, e)) {
        // Without this stop, a list longer than the table would wrap the unsigned index and read
        // outside the array.
        ASSERT_GT(i, 0u);
        --i;
        EXPECT_STREQ(name, all[i].name);
        EXPECT_EQ(value, all[i].value) << name;
    }
    // Reaching zero shows that no constant was missing from the walk.
    EXPECT_EQ(i, 0u);
    EXPECT_EQ(exprValListInit(list), 6);
}

TEST(ExprValList, AddsGetsSetsAndRefuses)
{
    EXPR_VALUE_LIST *list = nullptr;
    EXPECT_EQ(exprValListCreate(nullptr), 2);
    ASSERT_EQ(exprValListCreate(&list), 0);
    // The list keeps this variable's address and writes through it, in exprValListSet and even in
    // exprValListClear, so it has to outlive those calls.
    double outside = 7.0;
    EXPECT_EQ(exprValListAdd(list, "a", 1.5), 0);
    EXPECT_EQ(exprValListAddAddress(list, "ext", &outside), 0);
    EXPECT_EQ(exprValListAdd(list, "a", 2.0), 6);
    EXPECT_EQ(exprValListAddAddress(list, "a", &outside), 6);
    EXPECT_EQ(exprValListAdd(list, "no good", 2.0), 13);
    EXPECT_EQ(exprValListAdd(list, nullptr, 2.0), 13);
    EXPECT_EQ(exprValListAdd(nullptr, "b", 2.0), 2);
    EXPECT_EQ(exprValListAddAddress(list, "c", nullptr), 2);

    double v = 0.0;
    ASSERT_EQ(exprValListGet(list, "ext", &v), 0);
    EXPECT_EQ(v, 7.0);
    ASSERT_EQ(exprValListSet(list, "ext", 8.0), 0);
    // Setting an entry added by address changes the caller's own variable.
    EXPECT_EQ(outside, 8.0);
    double *address = nullptr;
    ASSERT_EQ(exprValListGetAddress(list, "ext", &address), 0);
    EXPECT_EQ(address, &outside);
    ASSERT_EQ(exprValListGetAddress(list, "a", &address), 0);
    // For an entry added by value the address leads to the list's storage, so the 3.0 written
    // through it is what the next get returns.
    EXPECT_EQ(*address, 1.5);
    *address = 3.0;
    ASSERT_EQ(exprValListGet(list, "a", &v), 0);
    EXPECT_EQ(v, 3.0);

    EXPECT_EQ(exprValListGet(list, "A", &v), 3);
    EXPECT_EQ(exprValListGet(list, "", &v), 3);
    EXPECT_EQ(exprValListGet(list, nullptr, &v), 3);
    EXPECT_EQ(exprValListGet(list, "a", nullptr), 2);
    EXPECT_EQ(exprValListGet(nullptr, "a", &v), 2);
    EXPECT_EQ(exprValListSet(list, "zz", 1.0), 3);
    EXPECT_EQ(exprValListSet(nullptr, "a", 1.0), 2);
    // Made non-null first, so the check below shows that a failed lookup resets the output to
    // null.
    address = &v;
    EXPECT_EQ(exprValListGetAddress(list, "zz", &address), 3);
    EXPECT_EQ(address, nullptr);
    EXPECT_EQ(exprValListGetAddress(list, "a", nullptr), 2);

    // Iteration: newest first, values read through outside addresses.
    const char *name = nullptr;
    double *where = nullptr;
    EXPR_VALUE_ENTRY *e = exprValListGetNext(list, &name, &v, &where, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(name, "ext");
    EXPECT_EQ(v, 8.0);
    EXPECT_EQ(where, &outside);
    e = exprValListGetNext(list, &name, &v, &where, e);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(name, "a");
    EXPECT_EQ(v, 3.0);
    // Here e is the oldest entry, so the walk ends; it also works with no outputs at all.
    EXPECT_EQ(exprValListGetNext(list, nullptr, nullptr, nullptr, e), nullptr);
    EXPECT_EQ(exprValListGetNext(nullptr, &name, &v, &where, nullptr), nullptr);

    // Unlike exprFuncListClear, this keeps the names and sets the values to zero, reaching outside
    // variables too: outside drops from 8.0 to 0.0 and a is still found.
    EXPECT_EQ(exprValListClear(list), 0);
    EXPECT_EQ(outside, 0.0);
    ASSERT_EQ(exprValListGet(list, "a", &v), 0);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(exprValListClear(nullptr), 0);
    EXPECT_EQ(exprValListFree(list), 0);
    EXPECT_EQ(exprValListFree(nullptr), 0);
}

// Random adds, gets and sets against a map and an insertion log; large
// enough that lookups go through the list's index as it grows.
TEST(ExprValList, MatchesAModelUnderRandomUse)
{
    unsigned seed = std::random_device{}();
    // The seed appears in any failure message, so a failing sequence can be run again.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    vxtest::Held<EXPR_VALUE_LIST *> list;
    ASSERT_EQ(exprValListCreate(list.out()), 0);
    std::map<std::string, double> model;
    std::vector<std::string> order;
    // Sized once and never grown, because the list holds pointers to its elements and a
    // reallocation would leave them dangling.
    std::vector<double> outside(4000, 0.0);
    std::map<std::string, double *> outsideOf;
    // With 6000 names over 20000 steps, both hits and misses occur for all four operations.
    auto randomName = [&] { return "v" + std::to_string(rng() % 6000); };
    for (int step = 0; step < 20000; ++step) {
        std::string name = randomName();
        bool present = model.count(name) != 0;
        double value = static_cast<double>(rng() % 1000) / 8.0;
        switch (rng() % 4) {
        case 0:
            if (rng() % 3 == 0 && order.size() < outside.size()) {
                // The count of names added so far picks the slot. A refused add leaves that count
                // alone, so its slot belongs to no entry and can be written again by a later add.
                double *slot = &outside[order.size()];
                *slot = value;
                ASSERT_EQ(exprValListAddAddress(list, name.c_str(), slot), present ? 6 : 0);
                if (!present)
                    outsideOf[name] = slot;
            } else {
                ASSERT_EQ(exprValListAdd(list, name.c_str(), value), present ? 6 : 0);
            }
            if (!present) {
                model[name] = value;
                order.push_back(name);
            }
            break;
        case 1: {
            double v = -1.0;
            ASSERT_EQ(exprValListGet(list, name.c_str(), &v), present ? 0 : 3);
            // The model is read only for names known to be present, since operator[] would insert
            // a missing name and make later steps expect it in the list.
            if (present) {
                ASSERT_EQ(v, model[name]);
            }
            break;
        }
        case 2:
            ASSERT_EQ(exprValListSet(list, name.c_str(), value), present ? 0 : 3);
            if (present) {
                model[name] = value;
                // A set on an entry added by address must also show up in the slot it points to.
                if (outsideOf.count(name)) {
                    ASSERT_EQ(*outsideOf[name], value);
                }
            }
            break;
        default: {
            double *address = nullptr;
            ASSERT_EQ(exprValListGetAddress(list, name.c_str(), &address), present ? 0 : 3);
            if (present) {
                ASSERT_EQ(*address, model[name]);
            }
            break;
        }
        }
    }
    const char *name = nullptr;
    double v = 0.0;
    // The log holds successful adds only, so walking it backwards also shows that refused
    // duplicates and later sets did not move or repeat an entry.
    size_t i = order.size();
    for (EXPR_VALUE_ENTRY *e = exprValListGetNext(list, &name, &v, nullptr, nullptr); e != nullptr;
         e = exprValListGetNext(list, &name, &v, nullptr, e)) {
        ASSERT_GT(i, 0u);
        --i;
        ASSERT_EQ(name, order[i]);
        ASSERT_EQ(v, model[order[i]]);
    }
    EXPECT_EQ(i, 0u);
}

} // namespace
