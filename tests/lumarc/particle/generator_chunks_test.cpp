// Generator chunks: round trips in both forms, hand-built goldens, refusals
// and damaged input.
#include "particle_test_support.h"

#include "lumarc/particle/pfxAddGenerator.h"
#include "lumarc/particle/pfxBoxPointGenerator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxGaussianGenerator.h"
#include "lumarc/particle/pfxRangeColorGenerator.h"
#include "lumarc/particle/pfxRangePointGenerator.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxSineGenerator.h"
#include "lumarc/particle/pfxSpherePointGenerator.h"
#include "lumarc/particle/pfxUniformGenerator.h"
#include "lumarc/particle/pfxUniformUnaryGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

using namespace pfxtest;

namespace {

// Captures the source, line and text of the reports raised while it is in scope, since the
// constructor installs it and the destructor takes it out again. The three vectors grow together,
// so index i in each of them describes the same report.
struct Where : corErrorHandler {
    Where() { Install(); }
    ~Where() override { Uninstall(); }
    int Handle(const char* file, int line, int, const char*, const char* message) override
    {
        // Storing into std::string copies the text, so the records stay valid after the reporting
        // call has returned and its pointers are gone.
        sources.push_back(file);
        lines.push_back(line);
        messages.push_back(message);
        return corAnswerContinue;
    }
    std::vector<std::string> sources;
    std::vector<int> lines;
    std::vector<std::string> messages;
};

// Writes the object, reads the bytes back through the kind's factory into a
// fresh object and writes that again.
template <class Base>
void ExpectRoundTrip(Base& object, const char* name)
{
    // Base is the generator kind, not the object's own class, and the callers spell it out: it
    // selects the factory table. Deducing it from a pfxConstFloatGenerator argument would ask for
    // a factory of that class instead of the float kind.
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(std::string(name) + (mode == stoChunkText ? " text" : " binary"));
        // Starting at -1 makes a write that stores no result fail the check below. The ASSERT
        // lines leave just this helper, so the calling test still goes on to its next class.
        int result = -1;
        const Bytes first = WriteObject(mode, object, &result);
        ASSERT_EQ(result, 0);
        Base* read = nullptr;
        // The factory has nothing but the bytes to go by: it picks the class from the tag and lets
        // the new object read the rest. What it puts in the slot belongs to this function, which
        // deletes it below.
        EXPECT_EQ(Read(first, [&](stoChunkReader& reader) { return pfxTaggedFactory<Base>::Create(reader, read); }), 0);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetTag(), object.GetTag());
        const Bytes second = WriteObject(mode, *read, &result);
        EXPECT_EQ(result, 0);
        // Comparing the two writes stands in for comparing fields: a field lost or altered while
        // reading changes the second output. It also works for generators whose values are random,
        // because Generate is not called.
        EXPECT_EQ(second, first);
        delete read;
        // Seeds for the generator fuzz targets, on request.
        if (const char* folder = getenv("MV_PARTICLE_SEED_DIR")) {
            // Base alone decides the folder, so a constant float in text form goes to
            // <folder>/particle_float_generator_chunk/CONF_text. fopen does not create
            // directories; when the folder is absent the seed is skipped without failing the test.
            const char* kind = std::is_same_v<Base, pfxFloatGenerator>   ? "float"
                               : std::is_same_v<Base, pfxPointGenerator> ? "point"
                                                                          : "color";
            const std::string path = std::string(folder) + "/particle_" + kind + "_generator_chunk/" + name +
                                     (mode == stoChunkText ? "_text" : "_binary");
            if (FILE* f = fopen(path.c_str(), "wb")) {
                // The first byte chooses the form, the chunk follows
                // without the file header, as the targets read it.
                const uint8_t form = mode == stoChunkText ? 1 : 0;
                fwrite(&form, 1, 1, f);
                // The file header takes 8 bytes. Skipping them puts the chunk directly after the
                // form byte, so a 28-byte CONF file becomes a 21-byte seed: 1 form byte, 16 of
                // chunk header and 4 of float.
                fwrite(first.data() + 8, 1, first.size() - 8, f);
                fclose(f);
            }
        }
    }
}

std::vector<pfxFloatGenerator*> Floats(std::initializer_list<float> values)
{
    // The children are raw pointers from new. The tests hand the list to a sequence or random
    // generator together with true and do not delete the children themselves.
    std::vector<pfxFloatGenerator*> list;
    for (float v : values)
        list.push_back(new pfxConstFloatGenerator(v));
    return list;
}

} // namespace

// Adds nothing to ParticleTest but a suite name. The test framework builds a fresh fixture for
// each test, so reports collected in one test do not show up in another.
class GeneratorChunksTest : public ParticleTest {};

// The objects use values that differ from one another where a class has several fields, so fields
// swapped between writing and reading would show up in the bytes.
TEST_F(GeneratorChunksTest, EveryClassRoundTripsInBothForms)
{
    {
        pfxConstFloatGenerator g(-3.75f);
        ExpectRoundTrip<pfxFloatGenerator>(g, "CONF");
        // UNIF and SINE have no call of their own; they make the round trip here as the two inputs
        // of the sum, which also exercises a parent that creates its inputs from nested chunks.
        pfxAddFloatGenerator add(new pfxUniformGenerator(-1, 2), new pfxSineGenerator(2, 1, 0.25f));
        ExpectRoundTrip<pfxFloatGenerator>(add, "ADDF");
        pfxGaussianGenerator gauss(0.5f, 1.25f);
        ExpectRoundTrip<pfxFloatGenerator>(gauss, "GAUS");
        pfxUniformUnaryGenerator unary;
        ExpectRoundTrip<pfxFloatGenerator>(unary, "UUNI");
        pfxSequenceFloatGenerator seq(Floats({1, 2, 3}), true);
        ExpectRoundTrip<pfxFloatGenerator>(seq, "SEQF");
        pfxDiscreteRandomFloatGenerator rnd(Floats({4, 5}), true);
        ExpectRoundTrip<pfxFloatGenerator>(rnd, "RNDF");
    }
    {
        pfxConstPointGenerator g(matVector3(0.25f, 0, -1));
        ExpectRoundTrip<pfxPointGenerator>(g, "CONP");
        // Three levels deep: the sum holds a point and a box, and the box holds three float
        // generators. Reading it back goes from the point factory into the float factory and
        // returns to the sum.
        pfxAddPointGenerator add(new pfxConstPointGenerator(matVector3(1, 2, 3)),
                                 new pfxBoxPointGenerator(new pfxUniformUnaryGenerator, new pfxConstFloatGenerator(2),
                                                          new pfxGaussianGenerator(0, 1)));
        ExpectRoundTrip<pfxPointGenerator>(add, "ADDP");
        pfxRangePointGenerator range(matVector3(1, 2, 3), matVector3(-1, 0.5f, 7), new pfxUniformUnaryGenerator);
        ExpectRoundTrip<pfxPointGenerator>(range, "RNGP");
        pfxSpherePointGenerator sphere(matVector3(1, -2, 0.5f), new pfxConstFloatGenerator(2),
                                       new pfxUniformUnaryGenerator, new pfxSineGenerator(1, 2, 3));
        ExpectRoundTrip<pfxPointGenerator>(sphere, "SPEP");
        pfxBoxPointGenerator box;
        ExpectRoundTrip<pfxPointGenerator>(box, "BOXP");
        // The second child is a sequence without children, so a count of 0 is read and written
        // inside another sequence.
        std::vector<pfxPointGenerator*> children = {new pfxConstPointGenerator(matVector3(1, 0, 0)),
                                                    new pfxSequencePointGenerator};
        pfxSequencePointGenerator seq(children, true);
        ExpectRoundTrip<pfxPointGenerator>(seq, "SEQP");
        pfxDiscreteRandomPointGenerator rnd({new pfxConstPointGenerator(matVector3(0, 0, 1))}, true);
        ExpectRoundTrip<pfxPointGenerator>(rnd, "RNDP");
    }
    {
        // These decimals have no exact binary form. In text mode the comparison is between two
        // printed forms: reading a printed number and printing it again must give the same
        // characters.
        pfxConstColorGenerator g(matColor(0.1f, 0.2f, 0.3f, 0.4f));
        ExpectRoundTrip<pfxColorGenerator>(g, "CONC");
        pfxAddColorGenerator add;
        ExpectRoundTrip<pfxColorGenerator>(add, "ADDC");
        pfxRangeColorGenerator range(matColor(0, 0, 0, 1), matColor(1, 0.5f, 0.25f, 0), new pfxUniformGenerator(0, 2));
        ExpectRoundTrip<pfxColorGenerator>(range, "RNGC");
        pfxSequenceColorGenerator seq({new pfxConstColorGenerator(matColor(1, 0, 0, 1)), new pfxAddColorGenerator}, true);
        ExpectRoundTrip<pfxColorGenerator>(seq, "SEQC");
        pfxDiscreteRandomColorGenerator rnd({new pfxRangeColorGenerator}, true);
        ExpectRoundTrip<pfxColorGenerator>(rnd, "RNDC");
    }
    // A read can return 0 and still have reported something, so silence over all the round trips
    // is checked separately.
    EXPECT_TRUE(reports.messages.empty());
}

TEST_F(GeneratorChunksTest, HandBuiltGoldens)
{
    // 'CONF' 1.0: tag "FNOC" little-endian, 4 bytes, version 1, reserved 0,
    // then 1.0f.
    pfxConstFloatGenerator one;
    // The size field holds 4 because it counts the body alone, not the 16 header bytes before it.
    // 1.0f is 0x3F800000, stored low byte first as 00 00 80 3F. The golden also fixes the value of
    // a default-built constant at 1.0.
    const Bytes conf = {0x46, 0x4E, 0x4F, 0x43, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F};
    EXPECT_EQ(WriteObject(stoChunkBinary, one), BinaryFile(conf));

    pfxConstPointGenerator point(matVector3(0.25f, 0, -1));
    const Bytes binary = WriteObject(stoChunkBinary, point);
    // Once the layout is pinned by literal bytes above, the Chunk helper can serve as the expected
    // value: version 1 and three floats in x, y, z order.
    EXPECT_EQ(binary, BinaryFile(Chunk(pfxTag("CONP"), 1, FloatBody({0.25f, 0.0f, -1.0f}))));
    const Bytes text = WriteObject(stoChunkText, point);
    const std::string written(text.begin(), text.end());
    // Text numbers carry a sign and eight significant digits, which is why 0.25 has eight decimals
    // while 0 and -1 have seven. The search also requires exactly one space between the numbers.
    const size_t at = written.find("+0.25000000 +0.0000000 -1.0000000");
    ASSERT_NE(at, std::string::npos) << written;
    // One line of its own: indentation before, the line end after.
    EXPECT_EQ(written[at - 1], ' ');
    // Either style of line ending is accepted. The character is printed as an integer on failure
    // because a control character would be unreadable in the log.
    const char after = written[at + strlen("+0.25000000 +0.0000000 -1.0000000")];
    EXPECT_TRUE(after == '\n' || after == '\r') << int(after);
}

TEST_F(GeneratorChunksTest, WrongTagsAndVersionsAreRefusedWithTheirReports)
{
    // A row fills one of the three functions and leaves the others empty; the loop tests them to
    // learn which kind of object to build. The functions build the object afresh, so no state
    // passes from one row to the next.
    struct Case {
        const char* what;
        std::function<pfxGenerator<float>*()> floatObject;
        std::function<pfxGenerator<matVector3>*()> pointObject;
        std::function<pfxGenerator<matColor>*()> colorObject;
        Bytes chunk;
        const char* source;
        int line;
        const char* message;
    };
    // The 9s differ from the values given to the constructors in the table. If a reader took over
    // the body in spite of refusing the chunk, the later comparison of generated values could see
    // it.
    const Bytes four = FloatBody({9, 9, 9, 9});
    // In each row either the tag or the version is wrong, not both, so one particular report is
    // expected. RNGC v0 shows that a version below 1 is refused like one above it. The sequence
    // and random classes report from the same source and line, yet each refuses the other's tag.
    const Case cases[] = {
        {"CONC v2", {}, {}, [] { return new pfxConstColorGenerator(matColor(1, 2, 3, 4)); },
         Chunk(pfxTag("CONC"), 2, four), "particle/pfxConstGenerator", 79,
         "Invalid chunk version unserializing pfxConstGenerator"},
        {"CONF tag", [] { return new pfxConstFloatGenerator(5); }, {}, {}, Chunk(pfxTag("CONP"), 1, four),
         "particle/pfxConstGenerator", 67, "Invalid TAG unserializing pfxConstGenerator"},
        {"SINE v2", [] { return new pfxSineGenerator(1, 2, 3); }, {}, {}, Chunk(pfxTag("SINE"), 2, four),
         "particle/pfxSineGenerator", 123, "Invalid chunk version unserializing pfxSineGenerator"},
        {"GAUS tag", [] { return new pfxGaussianGenerator(1, 2); }, {}, {}, Chunk(pfxTag("SINE"), 1, four),
         "particle/pfxGaussianGenerator", 88, "Invalid TAG unserializing pfxGaussianGenerator"},
        {"RNDF to SEQF", [] { return new pfxSequenceFloatGenerator; }, {}, {}, Chunk(pfxTag("RNDF"), 1, {0, 0, 0, 0}),
         "particle/pfxSequenceGenerator", 150, "Invalid TAG unserializing pfxSequenceGenerator"},
        {"SEQF to RNDF", [] { return new pfxDiscreteRandomFloatGenerator; }, {}, {}, Chunk(pfxTag("SEQF"), 1, {0, 0, 0, 0}),
         "particle/pfxSequenceGenerator", 150, "Invalid TAG unserializing pfxSequenceGenerator"},
        {"SEQP to RNDP", {}, [] { return new pfxDiscreteRandomPointGenerator; }, {}, Chunk(pfxTag("SEQP"), 1, {0, 0, 0, 0}),
         "particle/pfxSequenceGenerator", 150, "Invalid TAG unserializing pfxSequenceGenerator"},
        {"SEQC v2", {}, {}, [] { return new pfxSequenceColorGenerator; }, Chunk(pfxTag("SEQC"), 2, {0, 0, 0, 0}),
         "particle/pfxSequenceGenerator", 177, "Invalid chunk version unserializing pfxSequenceGenerator"},
        {"UUNI v2", [] { return new pfxUniformUnaryGenerator; }, {}, {}, Chunk(pfxTag("UUNI"), 2, {}),
         "particle/pfxUniformUnaryGenerator", 59, "Invalid chunk version unserializing pfxUniformUnaryGenerator"},
        {"UNIF tag", [] { return new pfxUniformGenerator(3, 4); }, {}, {}, Chunk(pfxTag("UUNI"), 1, four),
         "particle/pfxUniformGenerator", 75, "Invalid TAG unserializing pfxUniformGenerator"},
        {"UNIF v2", [] { return new pfxUniformGenerator(3, 4); }, {}, {}, Chunk(pfxTag("UNIF"), 2, four),
         "particle/pfxUniformGenerator", 94, "Invalid chunk version unserializing pfxUniformGenerator"},
        {"ADDF v2", [] { return new pfxAddFloatGenerator; }, {}, {}, Chunk(pfxTag("ADDF"), 2, {}),
         "particle/pfxAddGenerator", 140, "Invalid chunk version unserializing pfxAddGenerator"},
        {"ADDP tag", {}, [] { return new pfxAddPointGenerator; }, {}, Chunk(pfxTag("ADDF"), 1, {}),
         "particle/pfxAddGenerator", 136, "Invalid TAG unserializing pfxAddGenerator"},
        {"RNGP v2", {}, [] { return new pfxRangePointGenerator; }, {}, Chunk(pfxTag("RNGP"), 2, {}),
         "particle/pfxRangePointGenerator", 137, "Invalid chunk version unserializing pfxRangePointGenerator"},
        {"RNGC tag", {}, {}, [] { return new pfxRangeColorGenerator; }, Chunk(pfxTag("RNGP"), 1, {}),
         "particle/pfxRangeColorGenerator", 120, "Invalid TAG unserializing pfxRangeColorGenerator"},
        {"RNGC v0", {}, {}, [] { return new pfxRangeColorGenerator; }, Chunk(pfxTag("RNGC"), 0, {}),
         "particle/pfxRangeColorGenerator", 138, "Invalid chunk version unserializing pfxRangeColorGenerator"},
        {"BOXP tag", {}, [] { return new pfxBoxPointGenerator; }, {}, Chunk(pfxTag("SPEP"), 1, {}),
         "particle/pfxBoxPointGenerator", 148, "Invalid TAG unserializing pfxBoxPointGenerator"},
        {"BOXP v2", {}, [] { return new pfxBoxPointGenerator; }, {}, Chunk(pfxTag("BOXP"), 2, {}),
         "particle/pfxBoxPointGenerator", 171, "Invalid chunk version unserializing pfxBoxPointGenerator"},
        {"SPEP tag", {}, [] { return new pfxSpherePointGenerator; }, {}, Chunk(pfxTag("BOXP"), 1, {}),
         "particle/pfxSpherePointGenerator", 155, "Invalid TAG unserializing pfxSpherePointGenerator"},
        {"SPEP v2", {}, [] { return new pfxSpherePointGenerator; }, {}, Chunk(pfxTag("SPEP"), 2, {}),
         "particle/pfxSpherePointGenerator", 180, "Invalid chunk version unserializing pfxSpherePointGenerator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built inside the loop so that its lists start empty for each row; the count of exactly
        // one report below depends on that.
        Where where;
        // The bytes each object writes before and after the refused read:
        // settings kept (inputs of the readers that own them dropped).
        auto check = [&](auto* object) {
            // Holds the object while the checks run; release() at the end passes it back to the
            // caller's unique_ptr, so it has one owner at a time. Taking the type from the
            // argument lets one lambda serve all three kinds.
            std::unique_ptr<std::remove_pointer_t<decltype(object)>> owned(object);
            int64_t end = 0;
            EXPECT_EQ(Read(BinaryFile(Concat({c.chunk, Chunk(pfxTag("NEXT"), 1, {})})),
                           [&](stoChunkReader& reader) { return object->Unserialize(reader); }, &end),
                      -1);
            // A second chunk follows, so the end of the refused chunk is not the end of the file.
            // For CONC v2 the position is 8 bytes of file header plus 16 of chunk header plus 16
            // of body, or 40. Stopping at 8 or 24 would leave a caller inside the refused chunk.
            EXPECT_EQ(end, int64_t(8 + c.chunk.size())) << "the refused chunk is closed";
            EXPECT_EQ(where.messages.size(), 1u);
            // EXPECT does not stop on failure, so this guard keeps index 0 from being read in an
            // empty vector. ASSERT cannot be used here, because it needs a function returning void
            // and the lambda returns the object.
            if (!where.messages.empty()) {
                EXPECT_EQ(where.messages[0], c.message);
                EXPECT_EQ(where.sources[0], c.source);
                EXPECT_EQ(where.lines[0], c.line);
            }
            return owned.release();
        };
        if (c.floatObject) {
            pfxFloatGenerator* object = c.floatObject();
            // Only the constant and the sine give a value that can be compared across the read.
            // The other float generators are judged by their report and by the closed chunk.
            const bool fixed = dynamic_cast<pfxConstFloatGenerator*>(object) || dynamic_cast<pfxSineGenerator*>(object);
            // Sampled before check() runs the refused read. The same argument is used afterwards,
            // and unchanged fields repeat the same computation, so exact float equality is a fair
            // test.
            const float before = fixed ? object->Generate(0.7f) : 0.0f;
            std::unique_ptr<pfxFloatGenerator> kept(check(object));
            if (fixed) {
                EXPECT_EQ(kept->Generate(0.7f), before) << "fields kept";
            }
        } else if (c.pointObject) {
            std::unique_ptr<pfxPointGenerator> kept(check(c.pointObject()));
        } else {
            pfxColorGenerator* object = c.colorObject();
            // Taken for any colour object, but compared further down just for the constant, whose
            // result comes straight from its stored fields.
            const matColor before = object->Generate(0.0f);
            std::unique_ptr<pfxColorGenerator> kept(check(object));
            if (dynamic_cast<pfxConstColorGenerator*>(kept.get())) {
                EXPECT_EQ(kept->Generate(0.0f), before) << "colour unchanged";
            }
        }
    }
}

TEST_F(GeneratorChunksTest, ReadersThatOwnInputsDropThemFirst)
{
    // A refused read leaves the sum, box and sphere without inputs.
    pfxAddFloatGenerator sum;
    // The body is empty and the version alone is wrong, so the inputs have to be gone before the
    // version is judged. A caller cannot count on the earlier inputs after a failed read. The
    // result is ignored because the table above already covers the refusal.
    Read(BinaryFile(Chunk(pfxTag("ADDF"), 2, {})), [&](stoChunkReader& reader) { return sum.Unserialize(reader); });
    EXPECT_EQ(sum.GetGenerator1(), nullptr);
    EXPECT_EQ(sum.GetGenerator2(), nullptr);
    pfxSpherePointGenerator sphere;
    Read(BinaryFile(Chunk(pfxTag("SPEP"), 2, {})), [&](stoChunkReader& reader) { return sphere.Unserialize(reader); });
    EXPECT_EQ(sphere.GetRadiusGenerator(), nullptr);
    EXPECT_EQ(sphere.GetThetaGenerator(), nullptr);
    EXPECT_EQ(sphere.GetPhiGenerator(), nullptr);
}

TEST_F(GeneratorChunksTest, ConstantFloatWhoseFloatCannotBeReadAnswersZero)
{
    pfxConstFloatGenerator g(4.0f);
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("CONF"), 1, {0x00, 0x00})),
                   [&](stoChunkReader& reader) { return g.Unserialize(reader); }),
              0);
    EXPECT_EQ(g.GetValue(), 4.0f);
}

TEST_F(GeneratorChunksTest, SequenceReadsAppendAndNameOnward)
{
    pfxSequenceFloatGenerator source(Floats({1, 2, 3}), true);
    const Bytes bytes = WriteObject(stoChunkBinary, source);
    pfxSequenceFloatGenerator target;
    // Unserialize adds to the children already present, so reading the same three twice gives six:
    // 1, 2, 3, 1, 2, 3. Code that wants a replacement has to start from an empty sequence.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(Read(bytes, [&](stoChunkReader& reader) { return target.Unserialize(reader); }), 0);
    ASSERT_EQ(target.GetChildCount(), 6u);
    for (int i = 0; i < 6; ++i) {
        // Names continue across reads rather than restarting at 0: the second read adds Generator
        // 3 to Generator 5, which leaves the counter at 6.
        char name[32];
        snprintf(name, sizeof name, "Generator %d", i);
        EXPECT_NE(target.FindProperty(name), nullptr) << name;
        // Each Generate call moves on to the next child, so the calls must be made once per index
        // and in order. For i = 4 the expected value is 1 + 4 % 3 = 2.
        EXPECT_EQ(target.Generate(0.0f), float(1 + i % 3));
    }
    // A count of 0 changes nothing.
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("SEQF"), 1, {0, 0, 0, 0})),
                   [&](stoChunkReader& reader) { return target.Unserialize(reader); }),
              0);
    EXPECT_EQ(target.GetChildCount(), 6u);
    EXPECT_EQ(target.GetNameCounter(), 6);
}

TEST_F(GeneratorChunksTest, DamagedInputIsRefusedAndNothingLeaks)
{
    const Bytes conf = Chunk(pfxTag("CONF"), 1, FloatBody({1}));
    Bytes hugeCount;
    // The count claims 4294967295 children while a single 20-byte CONF follows, so the read has to
    // fail when the data runs out, at the latest on the second child.
    Put32(hugeCount, 0xFFFFFFFFu);
    hugeCount.insert(hugeCount.end(), conf.begin(), conf.end());
    // The text form of a 'CONP' cut after two floats: its own text with the
    // last number taken out.
    pfxConstPointGenerator point(matVector3(0.25f, 0, -1));
    Bytes textFile = WriteObject(stoChunkText, point);
    std::string text(textFile.begin(), textFile.end());
    // The pattern starts with the space before the number, so erasing it leaves the second float
    // directly followed by the line end.
    const size_t last = text.find(" -1.0000000");
    ASSERT_NE(last, std::string::npos) << text;
    text.erase(last, strlen(" -1.0000000"));
    textFile.assign(text.begin(), text.end());
    struct Case {
        const char* what;
        Bytes file;
        int kind;   // 0 float, 1 point, 2 colour
    } cases[] = {
        {"sequence count past the data", BinaryFile(Chunk(pfxTag("SEQF"), 1, hugeCount)), 0},
        {"CONP cut after two floats", BinaryFile(Chunk(pfxTag("CONP"), 1, FloatBody({0.25f, 0}))), 1},
        {"CONP cut after two floats, text", textFile, 1},
        {"ADDC second input a point", BinaryFile(Chunk(pfxTag("ADDC"), 1,
                                                       Concat({Chunk(pfxTag("CONC"), 1, FloatBody({1, 1, 1, 1})),
                                                               Chunk(pfxTag("CONP"), 1, FloatBody({1, 1, 1}))}))),
         2},
        {"stated size past the stream", BinaryFile(Concat({Header(pfxTag("CONF"), 400, 1), FloatBody({1})})), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder keeps reports for the whole test. Without clearing it, a row that reported
        // nothing would pass the check below on the strength of an earlier row.
        reports.messages.clear();
        int result = 0;
        int64_t end = 0;
        // A common base pointer lets one delete after the branches serve all three kinds.
        proObject* made = nullptr;
        if (c.kind == 0) {
            pfxFloatGenerator* out = nullptr;
            result = Read(c.file, [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxFloatGenerator>::Create(reader, out); }, &end);
            made = out;
        } else if (c.kind == 1) {
            pfxPointGenerator* out = nullptr;
            result = Read(c.file, [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxPointGenerator>::Create(reader, out); }, &end);
            if (out) {
                const matVector3 p = out->Generate(0.0f);
                // The first float, 0.25, could be read, yet x is still 0: a point takes over its
                // three values together or not at all. Both the binary and the text row come
                // through here.
                EXPECT_TRUE(p.x == 0 && p.y == 0 && p.z == 0) << "defaults kept";
            }
            made = out;
        } else {
            pfxColorGenerator* out = nullptr;
            result = Read(c.file, [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxColorGenerator>::Create(reader, out); }, &end);
            // CONP is a valid tag, but not in the colour table, so the second input fails after
            // the first has been attached. The half-filled sum still reaches the slot.
            auto* sum = dynamic_cast<pfxAddColorGenerator*>(out);
            ASSERT_NE(sum, nullptr);
            EXPECT_NE(sum->GetGenerator1(), nullptr) << "the first input kept";
            EXPECT_EQ(sum->GetGenerator2(), nullptr);
            // A failing input must not leave the reader inside the parent. The sizes are 32 for
            // CONC, 28 for CONP and 16 for the ADDC header, so the reader ends at 8 + 76 = 84, the
            // file size.
            EXPECT_EQ(end, int64_t(c.file.size())) << "the parent's chunk closed";
            made = out;
        }
        // In the last row the float itself is complete, and the 400 bytes stated against 4 present
        // must still make the result negative.
        EXPECT_LT(result, 0);
        EXPECT_FALSE(reports.messages.empty());
        // Create can fail and leave an object in the slot, so the caller deletes it whatever the
        // result was; delete on null does nothing.
        delete made;
    }
}
