/*
 * Exercises a registry of named states, extensions and parameters through its public calls.
 * Running a state calls the functions of the extensions attached to it; most tests attach probes
 * that write their names to a shared log, so that order and skipping can be read from the log
 * afterwards. Parameters are tested as typed views of caller memory or as constants, with guard
 * bytes around the copies. The dump tests capture standard output and compare the text. Return
 * values follow one convention throughout: 0 for done, 1 for refused.
 */
#include "vorrak/sase/ScRegistry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Ties the registry to scope, so that a test which stops early at a failed ASSERT still destroys
// it. A unique_ptr does not call its deleter on a null pointer.
struct RegistryDeleter {
    void operator()(ScRegistry* r) const { ScRegistry_Destroy(r); }
};
using Registry = std::unique_ptr<ScRegistry, RegistryDeleter>;

// Extension memory that records which extensions ran, and releases.
struct Probe {
    // The log is borrowed and may be shared by several probes, which puts their calls into one
    // common order.
    std::vector<std::string>* log;
    std::string name;
    int released = 0;
    // Keeps the handle passed to the release callback, to be compared with the one from
    // registration.
    ScExtension* releasedAs = nullptr;
};

// The memory must point to a Probe, as it is cast without a check. Tests that register this
// function with other memory, or with none, therefore never run the state.
int Record(void* memory, ScState*)
{
    Probe* p = static_cast<Probe*>(memory);
    p->log->push_back(p->name);
    return 0;
}

// Only counts: the probes live on the test's stack, so there is nothing to free, and a second
// release shows up as a count of 2.
void CountRelease(void* memory, ScExtension* extension)
{
    Probe* p = static_cast<Probe*>(memory);
    ++p->released;
    p->releasedAs = extension;
}

// Takes a plain function pointer, to which the tests' captureless lambdas convert. The flush moves
// buffered text out before the capture is read.
std::string Captured(void (*dump)(ScRegistry*), ScRegistry* r)
{
    testing::internal::CaptureStdout();
    dump(r);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(ScRegistry, StatesRunTheirExtensionsByPriority)
{
    Registry r(ScRegistry_Create());
    ASSERT_NE(r, nullptr);
    // Through the operation table, as the codec's callers reach it.
    const ScRegistryOperations* ops = ScRegistry_GetOperations(r.get());
    ASSERT_NE(ops, nullptr);
    std::vector<std::string> log;
    Probe first{&log, "first 150"}, high{&log, "200"}, second{&log, "second 150"};
    // The state and extensions made through the table are later passed to the direct functions as
    // well, so both routes must work on the same objects.
    ScState* state = ops->RegisterState(r.get(), "post encode");
    ASSERT_NE(state, nullptr);
    ScExtension* a = ops->RegisterExtension(r.get(), "a", Record, nullptr, &first);
    ScExtension* b = ops->RegisterExtension(r.get(), "b", Record, nullptr, &high);
    ScExtension* c = ops->RegisterExtension(r.get(), "c", Record, nullptr, &second);
    ASSERT_TRUE(a && b && c);
    // Higher priorities run first, and equal ones in the order of attachment. Attached as 150,
    // 200, 150, the probes must run as second, first, third.
    EXPECT_EQ(ops->Attach(state, a, 150), 0);
    EXPECT_EQ(ops->Attach(state, b, 200), 0);
    EXPECT_EQ(ops->Attach(state, c, 150), 0);

    EXPECT_EQ(ops->RunState(state), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"200", "first 150", "second 150"}));

    log.clear();
    // A disabled extension is skipped but keeps its link, so enabling it again needs no new
    // attachment.
    EXPECT_EQ(ScRegistry_DisableExtension(a), 0);
    EXPECT_EQ(ScRegistry_RunState(state), 0);
    EXPECT_EQ(log, (std::vector<std::string>{"200", "second 150"}));
    EXPECT_EQ(ScRegistry_EnableExtension(a), 0);

    log.clear();
    EXPECT_EQ(ScRegistry_DisableState(state), 0);
    // A disabled state reports 1 and calls nothing, which differs from an enabled state that
    // merely has nothing to run.
    EXPECT_EQ(ScRegistry_RunState(state), 1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(ScRegistry_EnableState(state), 0);
    EXPECT_EQ(ScRegistry_RunState(state), 0);
    EXPECT_EQ(log.size(), 3u);
    EXPECT_EQ(ScRegistry_RunState(nullptr), 1);

    // Detaching removes exactly that link; a second detach finds none.
    log.clear();
    EXPECT_EQ(ScRegistry_Detach(state, b), 0);
    EXPECT_EQ(ScRegistry_Detach(state, b), 1);
    ScRegistry_RunState(state);
    EXPECT_EQ(log, (std::vector<std::string>{"first 150", "second 150"}));
    // Functions and memory can be read and replaced.
    EXPECT_EQ(ScRegistry_GetExtensionFunction(a), &Record);
    EXPECT_EQ(ScRegistry_GetExtensionMemory(a), &first);
    // From here extension a writes through the other probe and logs "200". With b detached and the
    // function of c set to null, which is skipped, that is the one entry left.
    EXPECT_EQ(ScRegistry_SetExtensionMemory(a, &high), 0);
    EXPECT_EQ(ScRegistry_SetExtensionFunction(c, nullptr), 0);
    log.clear();
    ScRegistry_RunState(state);
    EXPECT_EQ(log, (std::vector<std::string>{"200"}));
}

TEST(ScRegistry, FindComparesNamesExactlyAndTakesTheFirst)
{
    Registry r(ScRegistry_Create());
    ScState* s1 = ScRegistry_RegisterState(r.get(), "post encode");
    // A name may be registered twice. The result is a second, separate state that stays hidden
    // from the search until the first is destroyed at the end of this test.
    ScState* s2 = ScRegistry_RegisterState(r.get(), "post encode");
    ScExtension* e = ScRegistry_RegisterExtension(r.get(), "vad agc", Record, nullptr, nullptr);
    ScParameter* p = ScRegistry_RegisterConstShort(r.get(), 8000, "rate");
    ASSERT_TRUE(s1 && s2 && e && p);
    EXPECT_EQ(ScRegistry_FindState(r.get(), "post encode"), s1);
    // Case, a trailing space and a mere prefix each make a different name.
    EXPECT_EQ(ScRegistry_FindState(r.get(), "Post encode"), nullptr);
    EXPECT_EQ(ScRegistry_FindState(r.get(), "post encode "), nullptr);
    EXPECT_EQ(ScRegistry_FindState(r.get(), "post"), nullptr);
    EXPECT_EQ(ScRegistry_FindExtension(r.get(), "vad agc"), e);
    EXPECT_EQ(ScRegistry_FindExtension(r.get(), "VAD AGC"), nullptr);
    EXPECT_EQ(ScRegistry_FindParameter(r.get(), "rate"), p);
    EXPECT_EQ(ScRegistry_FindParameter(r.get(), "Rate"), nullptr);
    EXPECT_EQ(ScRegistry_FindParameter(r.get(), nullptr), nullptr);
    // The registry keeps its own copy of each name.
    char name[] = "pre decode";
    ScState* s3 = ScRegistry_RegisterState(r.get(), name);
    // The new text with its terminator needs 8 of the array's 11 bytes. Had the registry kept the
    // pointer, the search for the old name would now fail.
    std::strcpy(name, "changed");
    EXPECT_EQ(ScRegistry_FindState(r.get(), "pre decode"), s3);
    EXPECT_EQ(ScRegistry_DestroyState(r.get(), s1), 0);
    EXPECT_EQ(ScRegistry_FindState(r.get(), "post encode"), s2);
}

TEST(ScRegistry, ParametersCopyTheirElementsByKindAndType)
{
    Registry r(ScRegistry_Create());
    // The bytes run 0x11, 0x22 and so on, all different, so a copy from the wrong offset or of the
    // wrong length is noticed. The last product, 0x110, is cut to 0x10.
    uint8_t source[16];
    for (int i = 0; i < 16; ++i)
        source[i] = uint8_t(0x11 * (i + 1));

    // Variables: exactly the element's size, the two "long" types 4 bytes.
    struct Row { int32_t type; size_t size; };
    const Row rows[] = {{1, 1}, {2, 1}, {3, 2}, {4, 2}, {5, 4}, {6, 4}, {7, 4}, {8, 4}, {9, 4}, {10, 8}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        uint8_t value[16];
        // Each row needs a fresh copy, because the set further down overwrites the variable
        // through the registry.
        std::memcpy(value, source, sizeof value);
        ScParameter* p = ScRegistry_RegisterVariable(r.get(), value, row.type, "v");
        ASSERT_NE(p, nullptr);
        uint8_t out[16];
        // The byte just behind the element must still be 0xEE after the get. The source byte at
        // that place is never 0xEE for these sizes, so one byte too many cannot go unseen.
        std::memset(out, 0xEE, sizeof out);
        ASSERT_EQ(ScRegistry_GetParameter(p, out), 0);
        EXPECT_EQ(std::memcmp(out, source, row.size), 0);
        EXPECT_EQ(out[row.size], 0xEE);
        const uint8_t ones[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        ASSERT_EQ(ScRegistry_SetParameter(p, ones), 0);
        // No source byte equals 1, so a 1 in the element's last byte proves that the set reached
        // it, and the unchanged byte after it proves that the set stopped there.
        EXPECT_EQ(value[row.size - 1], 1);
        EXPECT_EQ(value[row.size], source[row.size]);
        // The parameter refers to value, which ends with this pass of the loop, so it must be
        // removed first.
        ScRegistry_DestroyParameter(r.get(), p);
    }

    // Constants copy the value and refuse a set.
    ScParameter* frameLength = ScRegistry_RegisterConstShort(r.get(), 160, "frame length");
    ScParameter* gain = ScRegistry_RegisterConstFloat(r.get(), 2.5f, "gain");
    int16_t length = 0;
    float g = 0.0f;
    EXPECT_EQ(ScRegistry_GetParameter(frameLength, &length), 0);
    EXPECT_EQ(length, 160);
    EXPECT_EQ(ScRegistry_GetParameter(gain, &g), 0);
    EXPECT_EQ(g, 2.5f);
    const int16_t other = 80;
    // A refused set returns 1 and must leave the constant as it was, which the second get
    // confirms.
    EXPECT_EQ(ScRegistry_SetParameter(frameLength, &other), 1);
    EXPECT_EQ(ScRegistry_SetParameter(gain, &g), 1);
    EXPECT_EQ(ScRegistry_GetParameter(frameLength, &length), 0);
    EXPECT_EQ(length, 160);

    // Arrays: count x size; blocks: their bytes.
    int16_t values[3] = {1, -2, 3};
    ScParameter* array = ScRegistry_RegisterArray(r.get(), values, scTypeShort, 3, "array");
    // Both parameters view the same three values, this one just the first two and read-only. Being
    // constant belongs to the parameter, not to the storage.
    ScParameter* constArray = ScRegistry_RegisterConstArray(r.get(), values, scTypeShort, 2, "const array");
    uint8_t block[5] = {9, 8, 7, 6, 5};
    ScParameter* blockParameter = ScRegistry_RegisterBlock(r.get(), block, 5, "block");
    // The 77 lies past the three elements and guards against a copy that runs over.
    int16_t outValues[4] = {0, 0, 0, 77};
    EXPECT_EQ(ScRegistry_GetParameter(array, outValues), 0);
    EXPECT_EQ(outValues[2], 3);
    EXPECT_EQ(outValues[3], 77);
    // Overwriting the third element shows that the constant array copies two: the 55 must survive.
    outValues[2] = 55;
    EXPECT_EQ(ScRegistry_GetParameter(constArray, outValues), 0);
    EXPECT_EQ(outValues[1], -2);
    EXPECT_EQ(outValues[2], 55);
    const int16_t replacement[3] = {4, 5, 6};
    EXPECT_EQ(ScRegistry_SetParameter(array, replacement), 0);
    // The set writes through to the caller's array, so the registry refers to that memory and the
    // memory has to outlive the parameter's use.
    EXPECT_EQ(values[2], 6);
    EXPECT_EQ(ScRegistry_SetParameter(constArray, replacement), 1);
    // The sixth byte is the guard for a block of five.
    uint8_t outBlock[6] = {0, 0, 0, 0, 0, 42};
    EXPECT_EQ(ScRegistry_GetParameter(blockParameter, outBlock), 0);
    EXPECT_EQ(outBlock[4], 5);
    EXPECT_EQ(outBlock[5], 42);
    const uint8_t zeros[5] = {};
    EXPECT_EQ(ScRegistry_SetParameter(blockParameter, zeros), 0);
    EXPECT_EQ(block[0], 0);

    // Unknown element types fail both ways.
    int32_t unknown = 5;
    // The codes in the table above run from 1 to 10, so 0 and 11 are the nearest ones outside and
    // -1 covers negatives.
    for (int32_t type : {0, 11, -1}) {
        ScParameter* bad = ScRegistry_RegisterVariable(r.get(), &unknown, type, "bad");
        ScParameter* badArray = ScRegistry_RegisterArray(r.get(), &unknown, type, 1, "bad array");
        EXPECT_EQ(ScRegistry_GetParameter(bad, outBlock), 1) << type;
        EXPECT_EQ(ScRegistry_SetParameter(bad, zeros), 1) << type;
        EXPECT_EQ(ScRegistry_GetParameter(badArray, outBlock), 1) << type;
    }
    EXPECT_EQ(ScRegistry_GetParameter(nullptr, outBlock), 1);
    // A missing destination is refused even when the parameter itself is good.
    EXPECT_EQ(ScRegistry_GetParameter(array, nullptr), 1);
}

TEST(ScRegistry, DestroyingAnExtensionReleasesItOnceAndDetachesItEverywhere)
{
    // The registry is declared before the probes, so at the end of the scope it would outlive
    // them. The explicit reset below runs the release callbacks while the probes still exist.
    Registry r(ScRegistry_Create());
    std::vector<std::string> log;
    Probe probe{&log, "vad agc"};
    Probe other{&log, "other"};
    ScState* encode = ScRegistry_RegisterState(r.get(), "post encode");
    ScState* pack = ScRegistry_RegisterState(r.get(), "post pack");
    ScExtension* e = ScRegistry_RegisterExtension(r.get(), "vad agc", Record, CountRelease, &probe);
    ScExtension* kept = ScRegistry_RegisterExtension(r.get(), "other", Record, CountRelease, &other);
    ScRegistry_Attach(encode, e, 150);
    // A second link to the same extension, so that destroying it has to clean up two states and
    // yet release once.
    ScRegistry_Attach(pack, e, 10);
    ScRegistry_Attach(pack, kept, 10);

    EXPECT_EQ(ScRegistry_DestroyExtension(r.get(), e), 0);
    EXPECT_EQ(probe.released, 1);
    EXPECT_EQ(probe.releasedAs, e);
    EXPECT_EQ(ScRegistry_FindExtension(r.get(), "vad agc"), nullptr);
    ScRegistry_RunState(encode);
    ScRegistry_RunState(pack);
    // The run of the first state adds nothing and the second adds only the extension that was
    // kept.
    EXPECT_EQ(log, (std::vector<std::string>{"other"}));

    // Destroying a state leaves its extensions registered and runnable elsewhere.
    EXPECT_EQ(ScRegistry_DestroyState(r.get(), pack), 0);
    EXPECT_EQ(ScRegistry_FindExtension(r.get(), "other"), kept);
    EXPECT_EQ(other.released, 0);
    // Attaching again leaves a live link in place, so that the registry is torn down with a state
    // and an extension still joined.
    EXPECT_EQ(ScRegistry_Attach(encode, kept, 1), 0);

    // The registry's end releases the rest (LeakSanitizer checks the lists).
    ScRegistry_RegisterConstShort(r.get(), 160, "frame length");
    r.reset();
    EXPECT_EQ(other.released, 1);
    // The extension destroyed earlier must not be released a second time with the registry.
    EXPECT_EQ(probe.released, 1);
}

TEST(ScRegistryDump, AnEmptyRegistryPrintsTheThreeNothingLines)
{
    Registry r(ScRegistry_Create());
    // The whole output is compared: the newline comes first, and the line ends in a space with no
    // newline after it.
    EXPECT_EQ(Captured([](ScRegistry* x) { ScRegistry_DumpStates(x); }, r.get()), "\nNo states registered ");
    EXPECT_EQ(Captured([](ScRegistry* x) { ScRegistry_DumpExtensions(x); }, r.get()), "\nNo extensions registered ");
    EXPECT_EQ(Captured([](ScRegistry* x) { ScRegistry_DumpParameters(x); }, r.get()), "\nNo parameters registered ");
}

TEST(ScRegistryDump, StatesExtensionsAndParametersPrintExactly)
{
    Registry r(ScRegistry_Create());
    int memory = 0;
    float pv = 0.0f;
    ScState* encode = ScRegistry_RegisterState(r.get(), "post encode");
    // The memory here is a plain int, which Record would misread as a Probe. The dump prints the
    // two addresses without calling the function.
    ScExtension* vad = ScRegistry_RegisterExtension(r.get(), "vad agc", Record, nullptr, &memory);
    ScRegistry_Attach(encode, vad, 150);
    ScRegistry_RegisterConstShort(r.get(), 8000, "rate");
    ScRegistry_RegisterConstShort(r.get(), 160, "frame length");
    ScRegistry_RegisterVariable(r.get(), &pv, scTypeFloat, "pv");

    EXPECT_EQ(Captured([](ScRegistry* x) { ScRegistry_DumpStates(x); }, r.get()),
              "\n\nStates registered: \n   \"post encode\"\n      Status: enabled\n      Attached Extensions: "
              "\n         \"vad agc\"");
    // Names are right-aligned to ten characters: "rate" gets six spaces, while "frame length" has
    // twelve characters and is printed in full.
    EXPECT_EQ(Captured([](ScRegistry* x) { ScRegistry_DumpParameters(x); }, r.get()),
              "\n\nParameters registered: \n   \"      rate\" : const short\n   \"frame length\" : const short"
              "\n   \"        pv\" : float");

    // Addresses differ between runs, so this text is checked piece by piece: fixed head, function
    // address, fixed line, memory address, fixed tail.
    const std::string ext = Captured([](ScRegistry* x) { ScRegistry_DumpExtensions(x); }, r.get());
    const std::string head = "\n\nExtensions registered: \n   \"vad agc\"\n      Status:          enabled"
                             "\n      Function:        0x";
    // This must stop the test on a mismatch, because the offsets below count from the end of the
    // head.
    ASSERT_EQ(ext.compare(0, head.size(), head), 0) << ext;
    // Two hex digits for each byte of a pointer, with leading zeros: 16 digits where pointers have
    // 8 bytes.
    const size_t width = sizeof(void*) * 2;
    const std::string function = ext.substr(head.size(), width);
    const std::string memoryLine = "\n      Function memory: 0x";
    ASSERT_EQ(ext.compare(head.size() + width, memoryLine.size(), memoryLine), 0) << ext;
    const std::string address = ext.substr(head.size() + width + memoryLine.size(), width);
    EXPECT_EQ(ext.substr(head.size() + 2 * width + memoryLine.size()),
              "\n      Attached states: \n         \"post encode\"");
    for (const std::string& hex : {function, address}) {
        EXPECT_EQ(hex.size(), width);
        // Only upper-case digits are accepted.
        EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos) << hex;
    }
    // Reading the digits back and comparing them with the real addresses shows that neither was
    // shortened on the way.
    EXPECT_EQ(std::strtoull(function.c_str(), nullptr, 16), reinterpret_cast<uintptr_t>(&Record));
    EXPECT_EQ(std::strtoull(address.c_str(), nullptr, 16), reinterpret_cast<uintptr_t>(&memory));
}

TEST(ScRegistryDump, LinksListInPriorityOrderOnBothSides)
{
    Registry r(ScRegistry_Create());
    ScState* low = ScRegistry_RegisterState(r.get(), "low");
    ScState* high = ScRegistry_RegisterState(r.get(), "high");
    ScExtension* a = ScRegistry_RegisterExtension(r.get(), "a", nullptr, nullptr, nullptr);
    ScExtension* b = ScRegistry_RegisterExtension(r.get(), "b", nullptr, nullptr, nullptr);
    // The links are made in ascending priority but must be listed in descending order, from either
    // side: state "low" shows b (7) before a (5), and extension a shows "high" (300) before "low"
    // (5).
    ScRegistry_Attach(low, a, 5);
    ScRegistry_Attach(high, a, 300);
    ScRegistry_Attach(low, b, 7);
    // Disabling changes the status line, while the state's links are still listed.
    ScRegistry_DisableState(high);
    int16_t table[3] = {};
    float curve[2] = {};
    uint8_t bytes[4] = {};
    ScRegistry_RegisterArray(r.get(), table, scTypeShort, 3, "table");
    ScRegistry_RegisterConstArray(r.get(), curve, scTypeFloat, 2, "curve");
    ScRegistry_RegisterBlock(r.get(), bytes, 4, "bytes");
    ScRegistry_RegisterConstFloat(r.get(), 1.0f, "a long parameter name");

    // The states themselves appear in the order of registration, which priorities do not affect.
    EXPECT_EQ(Captured([](ScRegistry* x) { ScRegistry_DumpStates(x); }, r.get()),
              "\n\nStates registered: "
              "\n   \"low\"\n      Status: enabled\n      Attached Extensions: \n         \"b\"\n         \"a\""
              "\n   \"high\"\n      Status: disabled\n      Attached Extensions: \n         \"a\"");
    const std::string ext = Captured([](ScRegistry* x) { ScRegistry_DumpExtensions(x); }, r.get());
    const std::string aStates = "\n      Attached states: \n         \"high\"\n         \"low\"";
    // The start of extension b directly after the list proves that a has no further states. The
    // rest of this text holds addresses, so it is searched and not compared whole.
    EXPECT_NE(ext.find(aStates + "\n   \"b\""), std::string::npos) << ext;
    // An array shows its count and element type, while a block has nothing after the colon and its
    // space. The last name is longer than ten characters and is not cut.
    EXPECT_EQ(Captured([](ScRegistry* x) { ScRegistry_DumpParameters(x); }, r.get()),
              "\n\nParameters registered: \n   \"     table\" : array[3] of short"
              "\n   \"     curve\" : const array[2] of float\n   \"     bytes\" : "
              "\n   \"a long parameter name\" : const float");
}

}   // namespace
