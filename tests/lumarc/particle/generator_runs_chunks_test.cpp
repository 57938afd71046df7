// Chunks of the hold, blend, curve, cylinder and point-colour generators:
// round trips, hand-built stored forms of both versions, the registry's rows,
// and bad input (refused with its report, nothing leaked, no undefined count).
#include "particle_test_support.h"

#include "lumarc/particle/pfxCatmullRomBlendGenerator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxCylinderPointGenerator.h"
#include "lumarc/particle/pfxGeoGenerator.h"
#include "lumarc/particle/pfxHoldGenerator.h"
#include "lumarc/particle/pfxLinearBlendGenerator.h"
#include "lumarc/particle/pfxPointColorGenerator.h"
#include "lumarc/particle/pfxSequenceGenerator.h"
#include "lumarc/particle/pfxUniformGenerator.h"

#include <cmath>
#include <functional>
#include <limits>

using namespace pfxtest;

namespace {

// Catches error reports for as long as it is in scope: the constructor installs it and the
// destructor uninstalls it. The three vectors grow together, so one index names the source, line
// and message of a single report. Answering corAnswerContinue lets the reading code carry on to
// its own failing return, which the tests check separately.
struct Where : corErrorHandler {
    Where() { Install(); }
    ~Where() override { Uninstall(); }
    int Handle(const char* file, int line, int, const char*, const char* message) override
    {
        // The texts are copied into std::string, so they can be compared after the reporting call
        // has returned, whatever happens to the caller's buffers.
        sources.push_back(file);
        lines.push_back(line);
        messages.push_back(message);
        return corAnswerContinue;
    }
    std::vector<std::string> sources;
    std::vector<int> lines;
    std::vector<std::string> messages;
};

template <class Base>
const char* KindName()
{
    // Chosen at compile time from the base class; whatever is neither the float nor the point base
    // is called color. The word only ends up in the name under which seeds are saved.
    return std::is_same_v<Base, pfxFloatGenerator> ? "float" : std::is_same_v<Base, pfxPointGenerator> ? "point" : "color";
}

// Written, read back through the kind's factory, written again: the same
// bytes. Kept as fuzz seeds on request.
template <class Base>
void ExpectRoundTrip(Base& object, const char* name)
{
    // An ASSERT that fails in here leaves only this helper, so the calling test still goes on to
    // its next class.
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(std::string(name) + (mode == stoChunkText ? " text" : " binary"));
        // Starts at -1 so that the check for 0 can pass only if the write really reported success.
        int result = -1;
        const Bytes first = WriteObject(mode, object, &result);
        ASSERT_EQ(result, 0);
        Base* read = nullptr;
        EXPECT_EQ(Read(first, [&](stoChunkReader& reader) { return pfxTaggedFactory<Base>::Create(reader, read); }), 0);
        // Ownership is taken before the null check, so an object made by a factory that then
        // returned an error is still deleted.
        std::unique_ptr<Base> owned(read);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->GetTag(), object.GetTag());
        // Comparing bytes covers the whole stored state, nested inputs included, without needing
        // an accessor or an equality operator for each class.
        EXPECT_EQ(WriteObject(mode, *read, &result), first);
        EXPECT_EQ(result, 0);
        SaveSeed((std::string("particle_") + KindName<Base>() + "_generator_chunk").c_str(), name, mode, first);
    }
}

// The cast keeps the two's complement bits, so a negative count such as -1 goes into the file as
// 0xffffffff.
Bytes Int32(int32_t v)
{
    Bytes b;
    Put32(b, uint32_t(v));
    return b;
}

// Stored form of a constant float generator: one float in a version 1 chunk. It serves as the
// smallest valid float input inside the other chunks.
Bytes Conf(float v)
{
    return Chunk(pfxTag("CONF"), 1, FloatBody({v}));
}

// The point counterpart of Conf: three floats in a version 1 chunk, accepted where an input must
// be a point generator.
Bytes Conp(float x, float y, float z)
{
    return Chunk(pfxTag("CONP"), 1, FloatBody({x, y, z}));
}

// 1, 2, 3 in turn, as stored.
Bytes CountingFloats()
{
    // The child count comes first as an int32 and must match the number of chunks that follow it,
    // here 3.
    return Chunk(pfxTag("SEQF"), 1, Concat({Int32(3), Conf(1), Conf(2), Conf(3)}));
}

// Gives an input whose answer changes from call to call, unlike a constant. The new object is
// returned raw, and the tests hand it straight to the constructor of another generator.
pfxSequenceFloatGenerator* Sequence(std::initializer_list<float> values)
{
    std::vector<pfxFloatGenerator*> list;
    for (float v : values)
        list.push_back(new pfxConstFloatGenerator(v));
    return new pfxSequenceFloatGenerator(list, true);
}

// Goes through the factory, so the tag in the chunk decides which class is made. The pointer is
// empty when nothing was made, so callers assert on result before they use it. The position where
// the reading stopped is stored only if end is given.
template <class Base>
std::unique_ptr<Base> Made(const Bytes& file, int* result, int64_t* end = nullptr)
{
    // The read has to finish before out is wrapped, since the factory fills it by reference.
    Base* out = nullptr;
    *result = Read(file, [&](stoChunkReader& reader) { return pfxTaggedFactory<Base>::Create(reader, out); }, end);
    return std::unique_ptr<Base>(out);
}

// A fresh object of the class reads the chunk and is destroyed.
template <class G>
int ReadInto(stoChunkReader& reader)
{
    // Calling Unserialize directly skips the factory's choice by tag. That is how a class can be
    // handed a chunk with another class's tag, which the factory would have passed to that other
    // class. The object dies on return, so destroying a half-read one is exercised too.
    G object;
    return object.Unserialize(reader);
}

} // namespace

class GeneratorRunsChunksTest : public ParticleTest {};

TEST_F(GeneratorRunsChunksTest, EveryClassRoundTripsInBothForms)
{
    // Both inputs are themselves generators with state or parameters, so the chunk nests two
    // levels deep: the hold, then the sequence, then its constants.
    pfxHoldFloatGenerator holdF(new pfxUniformGenerator(1, 4), Sequence({1, 2}));
    ExpectRoundTrip<pfxFloatGenerator>(holdF, "HLDF");
    pfxLinearBlendFloatGenerator blendF(new pfxConstFloatGenerator(3), new pfxUniformGenerator(-1, 1));
    ExpectRoundTrip<pfxFloatGenerator>(blendF, "LBDF");

    pfxHoldPointGenerator holdP(new pfxConstFloatGenerator(2), new pfxConstPointGenerator(matVector3(1, 2, 3)));
    ExpectRoundTrip<pfxPointGenerator>(holdP, "HLDP");
    // Built without arguments: the inputs that the default constructor supplies must be storable
    // as well.
    pfxLinearBlendPointGenerator blendP;
    ExpectRoundTrip<pfxPointGenerator>(blendP, "LBDP");
    pfxCatmullRomBlendGenerator curve(new pfxConstPointGenerator(matVector3(0, 1, 0)), new pfxConstFloatGenerator(5));
    ExpectRoundTrip<pfxPointGenerator>(curve, "CMRB");
    pfxCylinderPointGenerator cylinder(matVector3(1, 2, 3), matVector3(1, 2, 7), new pfxUniformGenerator(0, 1),
                                       Sequence({0, 0.5f}), new pfxConstFloatGenerator(0.25f));
    ExpectRoundTrip<pfxPointGenerator>(cylinder, "CYLP");

    pfxHoldColorGenerator holdC;
    ExpectRoundTrip<pfxColorGenerator>(holdC, "HLDC");
    pfxLinearBlendColorGenerator blendC(new pfxConstFloatGenerator(4),
                                        new pfxConstColorGenerator(matColor(0.5f, 0.25f, 1, 0)));
    ExpectRoundTrip<pfxColorGenerator>(blendC, "LBDC");
    pfxPointColorGenerator pointColor(new pfxConstPointGenerator(matVector3(2, -1, 0.5f)),
                                      new pfxConstFloatGenerator(0.25f));
    ExpectRoundTrip<pfxColorGenerator>(pointColor, "PTCL");
    // A round trip of valid objects must be silent; a report here means that some reader
    // complained and yet returned success.
    EXPECT_TRUE(reports.messages.empty());
}

TEST_F(GeneratorRunsChunksTest, StoredFormsOfBothVersions)
{
    // Written: version 2, the count's chunk, then the base's.
    pfxHoldPointGenerator hold(new pfxConstFloatGenerator(4), new pfxConstPointGenerator(matVector3(1, 2, 3)));
    // Conf(4) is the count and Conp(1, 2, 3) the base, in the order of the constructor's
    // arguments.
    EXPECT_EQ(WriteObject(stoChunkBinary, hold), BinaryFile(Chunk(pfxTag("HLDP"), 2, Concat({Conf(4), Conp(1, 2, 3)}))));
    pfxCatmullRomBlendGenerator curve;
    // The curve's constructor takes the base first, but the count is still stored first. The
    // default object shows its default inputs: a count of 1 and the origin.
    EXPECT_EQ(WriteObject(stoChunkBinary, curve), BinaryFile(Chunk(pfxTag("CMRB"), 2, Concat({Conf(1), Conp(0, 0, 0)}))));
    pfxPointColorGenerator pointColor;
    // Here the order is the point and then the alpha, and the current version is 1, so there is no
    // older form to read.
    EXPECT_EQ(WriteObject(stoChunkBinary, pointColor),
              BinaryFile(Chunk(pfxTag("PTCL"), 1, Concat({Conp(0, 0, 0), Conf(1)}))));

    // Version 1 holds an int32 count that becomes a constant generator.
    int result = -1;
    auto held = Made<pfxPointGenerator>(BinaryFile(Chunk(pfxTag("HLDP"), 1, Concat({Int32(4), Conp(1, 2, 3)}))), &result);
    ASSERT_EQ(result, 0);
    // The factory returns the base type; the cast proves that the tag led to the hold class and
    // gives access to its count.
    auto* h = dynamic_cast<pfxHoldPointGenerator*>(held.get());
    ASSERT_NE(h, nullptr);
    auto* count = dynamic_cast<pfxConstFloatGenerator*>(h->GetCountGenerator());
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->GetValue(), 4.0f);
    // The int32 4 became a constant generator of 4.0, so writing it gives the same bytes as the
    // hold built by hand above. Reading an old file and saving it therefore upgrades it.
    EXPECT_EQ(WriteObject(stoChunkBinary, *held), WriteObject(stoChunkBinary, hold)) << "written back as version 2";

    auto blend = Made<pfxPointGenerator>(BinaryFile(Chunk(pfxTag("LBDP"), 1, Concat({Int32(3), Conp(1, 2, 3)}))), &result);
    ASSERT_EQ(result, 0);
    auto* b = dynamic_cast<pfxLinearBlendPointGenerator*>(blend.get());
    ASSERT_NE(b, nullptr);
    count = dynamic_cast<pfxConstFloatGenerator*>(b->GetCountGenerator());
    ASSERT_NE(count, nullptr);
    EXPECT_EQ(count->GetValue(), 3.0f);
    // No value has been generated yet, so the period of 3 must have been set while reading.
    EXPECT_EQ(b->GetPeriod(), 3);

    auto oldCurve = Made<pfxPointGenerator>(BinaryFile(Chunk(pfxTag("CMRB"), 1, Concat({Int32(3), Conp(1, 2, 3)}))), &result);
    ASSERT_EQ(result, 0);
    auto* c = dynamic_cast<pfxCatmullRomBlendGenerator*>(oldCurve.get());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetPeriod(), 3);

    // A cylinder of version 1 carries two floats more, read and dropped.
    const Bytes frame = FloatBody({1, 2, 3, 0, 0, 2, 1, 0, 0, 0, 1, 0});
    const Bytes inputs = Concat({Conf(0.5f), Conf(0.25f), Conf(3)});
    const Bytes v2 = BinaryFile(Chunk(pfxTag("CYLP"), 2, Concat({frame, inputs})));
    // The 7 and 8 sit between the frame and the inputs. A reader that did not step over them would
    // take them for the start of the first input's chunk.
    const Bytes v1 = BinaryFile(Chunk(pfxTag("CYLP"), 1, Concat({frame, FloatBody({7, 8}), inputs})));
    for (const Bytes* file : {&v1, &v2}) {
        auto g = Made<pfxPointGenerator>(*file, &result);
        ASSERT_EQ(result, 0);
        // Both files end up as the same version 2 bytes, so the two extra floats leave no trace in
        // the object.
        EXPECT_EQ(WriteObject(stoChunkBinary, *g), v2);
        // Distance 0.5 goes half way along the axis, z = 3 + 0.5 * 2 = 4. Angle 0.25 is a quarter
        // turn, which points along the second side direction, so radius 3 gives y = 2 + 3 = 5 and
        // x stays 1.
        const matVector3 p = g->Generate(0.0f);
        EXPECT_NEAR(p.x, 1, 1e-5);
        EXPECT_NEAR(p.y, 5, 1e-5);
        EXPECT_NEAR(p.z, 4, 1e-5);
    }
    EXPECT_TRUE(reports.messages.empty());
}

TEST_F(GeneratorRunsChunksTest, WritersWithAnInputMissing)
{
    // Each writer must return -1 when an input is null. What stays in the file differs: some
    // classes open their chunk before they find the gap and leave a header with size 0, while the
    // two blends and the point colour write nothing after the file header.
    struct Case {
        const char* what;
        std::function<int(stoChunkWriter&)> write;
        Bytes expected;   // the hold, curve and cylinder leave their empty chunk
    } cases[] = {
        {"HLDF", [](stoChunkWriter& w) { return pfxHoldFloatGenerator(nullptr, new pfxConstFloatGenerator).Serialize(w); },
         BinaryFile(Header(pfxTag("HLDF"), 0, 2))},
        {"HLDC", [](stoChunkWriter& w) { return pfxHoldColorGenerator(new pfxConstFloatGenerator, nullptr).Serialize(w); },
         BinaryFile(Header(pfxTag("HLDC"), 0, 2))},
        {"CMRB", [](stoChunkWriter& w) { return pfxCatmullRomBlendGenerator(nullptr, new pfxConstFloatGenerator).Serialize(w); },
         BinaryFile(Header(pfxTag("CMRB"), 0, 2))},
        {"CYLP",
         [](stoChunkWriter& w) {
             // The default cylinder has all its inputs, so clearing the radius leaves exactly one
             // gap.
             pfxCylinderPointGenerator g;
             g.SetRadiusGenerator(nullptr);
             return g.Serialize(w);
         },
         BinaryFile(Header(pfxTag("CYLP"), 0, 2))},
        {"LBDF", [](stoChunkWriter& w) { return pfxLinearBlendFloatGenerator(nullptr, new pfxConstFloatGenerator).Serialize(w); },
         BinaryFile({})},
        {"LBDP", [](stoChunkWriter& w) { return pfxLinearBlendPointGenerator(new pfxConstFloatGenerator, nullptr).Serialize(w); },
         BinaryFile({})},
        {"PTCL", [](stoChunkWriter& w) { return pfxPointColorGenerator(nullptr, new pfxConstFloatGenerator).Serialize(w); },
         BinaryFile({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at 0, the success value, so that the -1 expected below must come from the writer.
        int result = 0;
        EXPECT_EQ(Write(stoChunkBinary, c.write, &result), c.expected);
        EXPECT_EQ(result, -1);
    }
}

TEST_F(GeneratorRunsChunksTest, RegistryRowsMakeTheDefaultObjectOfTheirClass)
{
    // One row for each tag. The kind selects the registry table to search and also indexes the
    // parent names below, so the numbering must agree in both places.
    struct Row {
        int kind;   // 0 float, 1 point, 2 colour
        const char* tag;
        const char* className;
    } rows[] = {
        {0, "HLDF", "pfxHoldFloatGenerator"},       {0, "LBDF", "pfxLinearBlendFloatGenerator"},
        {1, "HLDP", "pfxHoldPointGenerator"},       {1, "LBDP", "pfxLinearBlendPointGenerator"},
        {1, "CMRB", "pfxCatmullRomBlendGenerator"}, {1, "CYLP", "pfxCylinderPointGenerator"},
        {1, "GEOG", "pfxGeoGenerator"},             {2, "HLDC", "pfxHoldColorGenerator"},
        {2, "LBDC", "pfxLinearBlendColorGenerator"}, {2, "PTCL", "pfxPointColorGenerator"},
    };
    const char* parents[] = {"pfxFloatGenerator", "pfxPointGenerator", "pfxColorGenerator"};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tag);
        // pfxTag takes a reference to an array of five chars, four letters and the terminator, but
        // the table holds plain pointers. The cast restores the array type and is valid only while
        // every tag in the rows has exactly four letters.
        const uint32_t tag = pfxTag(*reinterpret_cast<const char(*)[5]>(row.tag));
        proObject* made = nullptr;
        uint32_t madeTag = 0;
        // The three tables return creators of different types, so each branch reads the tag
        // through its own base class before the object is kept as a plain proObject.
        if (row.kind == 0) {
            auto creator = registry->FloatGenerators().Find(tag);
            ASSERT_NE(creator, nullptr);
            pfxFloatGenerator* g = creator();
            madeTag = g->GetTag();
            made = g;
        } else if (row.kind == 1) {
            auto creator = registry->PointGenerators().Find(tag);
            ASSERT_NE(creator, nullptr);
            pfxPointGenerator* g = creator();
            madeTag = g->GetTag();
            made = g;
        } else {
            auto creator = registry->ColorGenerators().Find(tag);
            ASSERT_NE(creator, nullptr);
            pfxColorGenerator* g = creator();
            madeTag = g->GetTag();
            made = g;
        }
        // Owned before the assertions, which may leave the test early.
        std::unique_ptr<proObject> owned(made);
        EXPECT_EQ(madeTag, tag);
        ASSERT_NE(made->GetClass(), nullptr);
        // The std::string on the right makes this a comparison of characters rather than of two
        // pointers.
        EXPECT_EQ(made->GetClass()->GetName(), std::string(row.className));
        ASSERT_NE(made->GetClass()->GetParent(), nullptr);
        EXPECT_EQ(made->GetClass()->GetParent()->GetName(), std::string(parents[row.kind]));
        // The class record makes one as well.
        std::unique_ptr<proObject> byName(proClassRegistry::CreateInstance(row.className));
        EXPECT_NE(byName, nullptr);
    }
}

TEST_F(GeneratorRunsChunksTest, BadChunksAreRefusedWithTheirReports)
{
    typedef std::function<int(stoChunkReader&)> Reading;
    // A case names the reading to run, the chunk to feed it and the first report expected. The
    // source and line must equal what the error handler receives, so moving a report inside its
    // source file means changing the number here; 0 skips that check.
    struct Case {
        const char* what;
        Reading read;
        Bytes chunk;
        const char* source;
        int line;   // 0: not fixed
        const char* message;
    };
    // Reads through the factory instead of into a fixed class, which the nested case needs.
    // Whatever was made is deleted even if the result is an error, and deleting a null pointer
    // does nothing.
    const Reading colorFactory = [](stoChunkReader& reader) {
        pfxColorGenerator* out = nullptr;
        const int result = pfxTaggedFactory<pfxColorGenerator>::Create(reader, out);
        delete out;
        return result;
    };
    // Most rows give a wrong tag or a version just outside the accepted range, such as 0 and 3
    // where 1 and 2 are known. In the nested one the inner hold reads its count, then looks up its
    // base among the colour generators and finds none for CONF, whose letters are the bytes 43 4f
    // 4e 46 in the message. That failure must travel out through the blend.
    const Case cases[] = {
        {"HLDF given HLDP", &ReadInto<pfxHoldFloatGenerator>, Chunk(pfxTag("HLDP"), 2, {}), "particle/pfxHoldGenerator",
         135, "Invalid TAG unserializing pfxHoldGenerator"},
        {"HLDC v3", &ReadInto<pfxHoldColorGenerator>, Chunk(pfxTag("HLDC"), 3, Concat({Conf(1), Conf(1)})),
         "particle/pfxHoldGenerator", 139, "Invalid chunk version unserializing pfxHoldGenerator"},
        {"HLDP v0", &ReadInto<pfxHoldPointGenerator>, Chunk(pfxTag("HLDP"), 0, {}), "particle/pfxHoldGenerator", 139,
         "Invalid chunk version unserializing pfxHoldGenerator"},
        {"LBDF given LBDC", &ReadInto<pfxLinearBlendFloatGenerator>, Chunk(pfxTag("LBDC"), 2, {}),
         "particle/pfxLinearBlendGenerator", 109, "Invalid TAG unserializing pfxLinearBlendGenerator"},
        {"LBDP v3", &ReadInto<pfxLinearBlendPointGenerator>, Chunk(pfxTag("LBDP"), 3, {}),
         "particle/pfxLinearBlendGenerator", 113, "Invalid chunk version unserializing pfxLinearBlendGenerator"},
        {"LBDC v0", &ReadInto<pfxLinearBlendColorGenerator>, Chunk(pfxTag("LBDC"), 0, {}),
         "particle/pfxLinearBlendGenerator", 113, "Invalid chunk version unserializing pfxLinearBlendGenerator"},
        {"CMRB given CYLP", &ReadInto<pfxCatmullRomBlendGenerator>, Chunk(pfxTag("CYLP"), 2, {}),
         "particle/pfxCatmullRomBlendGenerator", 158, "Invalid TAG unserializing pfxCatmullRomBlendGenerator"},
        {"CMRB v3", &ReadInto<pfxCatmullRomBlendGenerator>, Chunk(pfxTag("CMRB"), 3, {}),
         "particle/pfxCatmullRomBlendGenerator", 162, "Invalid chunk version unserializing pfxCatmullRomBlendGenerator"},
        {"CYLP given CMRB", &ReadInto<pfxCylinderPointGenerator>, Chunk(pfxTag("CMRB"), 2, {}),
         "particle/pfxCylinderPointGenerator", 0, "Invalid TAG unserializing pfxCylinderPointGenerator"},
        {"CYLP v3", &ReadInto<pfxCylinderPointGenerator>, Chunk(pfxTag("CYLP"), 3, {}),
         "particle/pfxCylinderPointGenerator", 0, "Invalid chunk version unserializing pfxCylinderPointGenerator"},
        {"PTCL given LBDC", &ReadInto<pfxPointColorGenerator>, Chunk(pfxTag("LBDC"), 1, {}),
         "particle/pfxPointColorGenerator", 0, "Invalid TAG unserializing pfxPointColorGenerator"},
        {"PTCL v2", &ReadInto<pfxPointColorGenerator>, Chunk(pfxTag("PTCL"), 2, Concat({Conp(1, 1, 1), Conf(1)})),
         "particle/pfxPointColorGenerator", 0, "Invalid chunk version unserializing pfxPointColorGenerator"},
        {"GEOG given CYLP", &ReadInto<pfxGeoGenerator>, Chunk(pfxTag("CYLP"), 1, {}), "particle/pfxGeoGenerator", 184,
         "Invalid TAG unserializing pfxGeoGenerator"},
        {"GEOG v2", &ReadInto<pfxGeoGenerator>, Chunk(pfxTag("GEOG"), 2, Chunk(pfxTag("INON"), 1, {})),
         "particle/pfxGeoGenerator", 201, "Invalid chunk version unserializing pfxGeoGenerator"},
        {"GEOG holding a chunk of another tag", &ReadInto<pfxGeoGenerator>, Chunk(pfxTag("GEOG"), 1, Conf(1)),
         "assets/assId", 0, "Invalid tag unserializing assId"},
        {"HLDC whose base has a float tag, inside a blend", colorFactory,
         Chunk(pfxTag("LBDC"), 2, Concat({Conf(2), Chunk(pfxTag("HLDC"), 2, Concat({Conf(1), Conf(2)}))})),
         "particle/pfxTaggedFactory", 39, "failed to create op for tag 0x434f4e46"},
        {"CYLP cut in its frame", &ReadInto<pfxCylinderPointGenerator>, Chunk(pfxTag("CYLP"), 2, FloatBody({1, 2, 3, 4})),
         "", 0, ""},
        {"CMRB v1 cut in its count", &ReadInto<pfxCatmullRomBlendGenerator>, Chunk(pfxTag("CMRB"), 1, {1, 0}), "", 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each case, so entry 0 is the first report of this case and not one left
        // from the case before.
        Where where;
        // Followed by a chunk of its own: the reader stops after the refused
        // one, which is closed.
        int64_t end = 0;
        EXPECT_LT(Read(BinaryFile(Concat({c.chunk, Chunk(pfxTag("NEXT"), 1, {})})), c.read, &end), 0);
        // The file header takes 8 bytes. Even a reader that gives up at the tag must leave the
        // position just behind the whole refused chunk, so that NEXT could be read from there.
        EXPECT_EQ(end, int64_t(8 + c.chunk.size()));
        // A case with an empty message is finished here; only its failing result and its end
        // position are checked.
        if (std::string(c.message).empty())
            continue;
        // Has to be an ASSERT: indexing entry 0 of an empty vector below would be undefined.
        ASSERT_FALSE(where.messages.empty());
        EXPECT_EQ(where.messages[0], c.message);
        EXPECT_EQ(where.sources[0], c.source);
        if (c.line) {
            EXPECT_EQ(where.lines[0], c.line);
        }
    }
}

TEST_F(GeneratorRunsChunksTest, AReaderThatFailsKeepsWhatItRead)
{
    // A point colour whose alpha chunk has an unregistered tag.
    pfxPointColorGenerator g;
    // The point is stored before the alpha, so it has already been read when the unknown tag makes
    // the reading fail.
    const Bytes file = BinaryFile(Chunk(pfxTag("PTCL"), 1, Concat({Conp(2, -1, 0.5f), Chunk(pfxTag("ZZZZ"), 1, {})})));
    EXPECT_LT(Read(file, [&](stoChunkReader& reader) { return g.Unserialize(reader); }), 0);
    // The object is neither rolled back nor given its defaults again: the point just read stays
    // and the alpha is null.
    ASSERT_NE(g.GetPointGenerator(), nullptr);
    EXPECT_EQ(g.GetAlphaGenerator(), nullptr);
    // The coordinates become red, green and blue without clamping, so 2 and -1 pass through, and a
    // missing alpha generator counts as 1.
    EXPECT_EQ(g.Generate(0.0f), matColor(2, -1, 0.5f, 1));
    EXPECT_TRUE(reports.Saw("failed to create op for tag 0x5a5a5a5a"));

    // A refused hold, blend and curve are left without inputs.
    pfxHoldFloatGenerator hold;
    Read(BinaryFile(Chunk(pfxTag("HLDF"), 9, {})), [&](stoChunkReader& reader) { return hold.Unserialize(reader); });
    EXPECT_EQ(hold.GetCountGenerator(), nullptr);
    EXPECT_EQ(hold.GetBaseGenerator(), nullptr);
    // With both inputs gone the hold still answers, with the float default 1.
    EXPECT_EQ(hold.Generate(0.0f), 1.0f);
    pfxLinearBlendColorGenerator blend;
    Read(BinaryFile(Chunk(pfxTag("LBDC"), 9, {})), [&](stoChunkReader& reader) { return blend.Unserialize(reader); });
    EXPECT_EQ(blend.GetCountGenerator(), nullptr);
    EXPECT_EQ(blend.GetBaseGenerator(), nullptr);
    pfxCylinderPointGenerator cylinder;
    Read(BinaryFile(Chunk(pfxTag("CYLP"), 9, {})), [&](stoChunkReader& reader) { return cylinder.Unserialize(reader); });
    EXPECT_EQ(cylinder.GetDistanceGenerator(), nullptr);
    EXPECT_EQ(cylinder.GetAngleGenerator(), nullptr);
    EXPECT_EQ(cylinder.GetRadiusGenerator(), nullptr);
    // A clone needs all the inputs, so a cylinder without them returns null instead of a partial
    // copy.
    EXPECT_EQ(cylinder.Clone(), nullptr);
}

TEST_F(GeneratorRunsChunksTest, StoredCountsOfEveryRangeFollowTheCountRules)
{
    // With a count below 1 the hold takes a new base value at every call, and the blend moves on a
    // full step at once: its first answer is already 2, then 3, then 1 as the sequence wraps
    // round. With the largest count both stay on the first value for all three calls.
    struct Case {
        int32_t count;
        std::vector<float> hold;    // over 1, 2, 3
        std::vector<float> blend;   // over 1, 2, 3: the first value skipped below 1
    } cases[] = {
        {-1, {1, 2, 3}, {2, 3, 1}},
        {0, {1, 2, 3}, {2, 3, 1}},
        {std::numeric_limits<int32_t>::max(), {1, 1, 1}, {1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        int result = -1;
        // Version 1 is used because it stores the count as an int32, so the extremes reach the
        // reader exactly as written.
        auto hold = Made<pfxFloatGenerator>(BinaryFile(Chunk(pfxTag("HLDF"), 1, Concat({Int32(c.count), CountingFloats()}))), &result);
        ASSERT_EQ(result, 0);
        auto blend = Made<pfxFloatGenerator>(BinaryFile(Chunk(pfxTag("LBDF"), 1, Concat({Int32(c.count), CountingFloats()}))), &result);
        ASSERT_EQ(result, 0);
        // Each generator has read its own sequence, so calling the two in turn does not make one
        // use up values of the other.
        std::vector<float> held, blended;
        for (int i = 0; i < 3; ++i) {
            held.push_back(hold->Generate(0.0f));
            blended.push_back(blend->Generate(0.0f));
        }
        // Held values are copies of base values and must match exactly; blended ones are computed
        // and get a tolerance below.
        EXPECT_EQ(held, c.hold);
        // INT32_MAX steps from 1 to 2: within rounding of 1.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(blended[i], c.blend[i], 1e-6) << i;
        // All the control points of this curve are the same, so it must stay on that point
        // wherever it stands between them. What is tested is that an extreme count does not spoil
        // the arithmetic.
        auto curve = Made<pfxPointGenerator>(BinaryFile(Chunk(pfxTag("CMRB"), 1, Concat({Int32(c.count), Conp(1, 2, 3)}))), &result);
        ASSERT_EQ(result, 0);
        for (int i = 0; i < 3; ++i) {
            const matVector3 p = curve->Generate(0.0f);
            EXPECT_NEAR(p.x, 1, 1e-6);
            EXPECT_NEAR(p.z, 3, 1e-6);
        }
    }
}

TEST_F(GeneratorRunsChunksTest, CountsBeyondTheIntegersGiveFiniteValues)
{
    const float inf = std::numeric_limits<float>::infinity();
    // None of these values fits an int, and in C++ converting such a float to an int is undefined.
    // The generators have to settle the count before any such conversion.
    for (float count : {std::nanf(""), inf, -inf, 1e30f, -1e30f}) {
        SCOPED_TRACE(count);
        // The base values lie between 0 and 1, so an infinite or NaN answer could come only from
        // the handling of the count.
        pfxHoldFloatGenerator hold(new pfxConstFloatGenerator(count), new pfxUniformGenerator(0, 1));
        pfxLinearBlendFloatGenerator blendF(new pfxConstFloatGenerator(count), new pfxUniformGenerator(0, 1));
        pfxLinearBlendColorGenerator blendC(new pfxConstFloatGenerator(count),
                                            new pfxConstColorGenerator(matColor(0.5f, 1, 0, 2)));
        pfxCatmullRomBlendGenerator curve(new pfxConstPointGenerator(matVector3(1, 2, 3)),
                                          new pfxConstFloatGenerator(count));
        // Several calls are made because these generators carry state from one to the next, and a
        // bad step could show up only after the first answer.
        for (int i = 0; i < 20; ++i) {
            EXPECT_TRUE(std::isfinite(hold.Generate(float(i))));
            EXPECT_TRUE(std::isfinite(blendF.Generate(float(i))));
            const matColor c = blendC.Generate(float(i));
            EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a));
            const matVector3 p = curve.Generate(float(i));
            EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        }
    }
}
