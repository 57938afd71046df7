// Damaged chunks of the shaping operators, sequences, trails and keyframes:
// each refused or cut short with its report, the negative result carried up
// through the composite that holds it, nothing allocated for counts the
// chunk cannot hold, and whatever was read safe to run, clone and write.
#include "shaping_test_support.h"

#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxDrag.h"
#include "lumarc/particle/pfxEmitFromParticle.h"
#include "lumarc/particle/pfxGravity.h"
#include "lumarc/particle/pfxKeyframeColorOperator.h"
#include "lumarc/particle/pfxKeyframeGenerator.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxRestore.h"
#include "lumarc/particle/pfxSequence.h"
#include "lumarc/particle/pfxSequenceStage.h"
#include "lumarc/particle/pfxSetAttribute.h"
#include "lumarc/particle/pfxTargetAlpha.h"
#include "lumarc/particle/pfxTargetColor.h"
#include "lumarc/particle/pfxVortex.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace pfxtest;

namespace {

// The chunk inside a composite of one operator.
Bytes InComposite(const Bytes& chunk)
{
    // The composite's own length covers the damaged child, so the tests can see both that the
    // failure travels upwards and that the outer chunk still closes at its proper end.
    return BinaryFile(Chunk(pfxTag("COMP"), 2, Concat({Byte(1), Word(1), chunk})));
}

Bytes Conf(float v)
{
    return Chunk(pfxTag("CONF"), 1, FloatBody({v}));
}

// Text of a keyframe colour generator of three keyframes, cut just after
// the third keyframe's time.
Bytes CutKeyc()
{
    // The times are exact in binary and the colour components differ from 0.875, so the search
    // below can only hit the third keyframe's time.
    pfxKeyframeColorGenerator g;
    for (float t : {0.125f, 0.5625f, 0.875f})
        g.AddKeyframe(new pfxKeyframeColor(nullptr, t, matColor(0.125f, 0.25f, 0.375f, 0.625f)));
    const Bytes file = WriteObject(stoChunkText, g);
    const std::string text(file.begin(), file.end());
    const size_t third = text.find("0.875");
    // A function that returns a value cannot use ASSERT, so this records the failure and prints
    // the text that was searched.
    EXPECT_NE(third, std::string::npos) << text;
    // Adding 5 keeps the characters of 0.875 and drops what follows, so the third keyframe has a
    // time but no colour.
    return Bytes(file.begin(), file.begin() + std::ptrdiff_t(third + 5));
}

} // namespace

class ShapingBadInputTest : public ParticleTest {};

TEST_F(ShapingBadInputTest, DamagedChunks)
{
    // After the four-byte count only 26 bytes remain, far too few for 4294967295 keyframes. The
    // reader has to reject the count against the chunk's size before it allocates anything.
    Bytes keyfBody = Word(0xFFFFFFFFu);
    keyfBody.resize(30, 0);
    // Here a leading byte precedes the count, which leaves 25 bytes for the keyframes.
    Bytes kclrBody = Concat({Byte(1), Word(0xFFFFFFFFu)});
    kclrBody.resize(30, 0);
    // The nine bytes after the count make up one complete stage. The sequence does not refuse the
    // count up front; it reads that stage and then runs out of data, hence a short read instead of
    // a count report.
    const Bytes seqBody = Concat({Byte(1), Word(0xFFFFFFFFu), FloatBody({0}), Byte(0), FloatBody({1})});
    // Five complete generators in the order the emitter reads them: float, point, colour, float,
    // float. The sixth read finds no chunk, so the factory is asked for tag 0 and reports that,
    // not the emitter.
    const Bytes pemtBody = Concat({Conf(1), Chunk(pfxTag("CONP"), 1, FloatBody({0, 0, 0})),
                                   Chunk(pfxTag("CONC"), 1, FloatBody({0, 0, 0, 1})), Conf(1), Conf(1)});
    struct Case {
        const char* what;
        Bytes file;
        const char* text;    // the report's text
        const char* source;  // and its source
        // What was read, seen through the composite.
        std::function<void(pfxCompositeParticleOperator&)> check;
    } cases[] = {
        {"a KEYF count of 2^32 - 1 in a 30-byte chunk",
         InComposite(Chunk(pfxTag("SETS"), 2, Concat({Byte(1), Chunk(pfxTag("KEYF"), 1, keyfBody)}))),
         "Keyframe count 4294967295 exceeds the chunk unserializing pfxKeyframeGenerator",
         "particle/pfxKeyframeGenerator", nullptr},
        {"a KCLR count of 2^32 - 1 in a 30-byte chunk", InComposite(Chunk(pfxTag("KCLR"), 2, kclrBody)),
         "Keyframe count 4294967295 exceeds the chunk unserializing pfxKeyframeColorOperator",
         "particle/pfxKeyframeColorOperator", nullptr},
        {"a SEQ count of 2^32 - 1 over a short stream", InComposite(Chunk(pfxTag("SEQ "), 2, seqBody)),
         "Short read unserializing pfxSequence", "particle/pfxSequence", nullptr},
        {"a PEMT cut after its fifth generator", InComposite(Chunk(pfxTag("PEMT"), 1, pemtBody)),
         "failed to create op for tag 0x00000000", "particle/pfxTaggedFactory", nullptr},
        {"a VORT version 1 without its trailing float",
         InComposite(Chunk(pfxTag("VORT"), 1, FloatBody({0, 0, 0, 0, 1, 0, 1}))), "Short read unserializing pfxVortex",
         "particle/pfxVortex", nullptr},
        {"a GRAV whose Coefficient cannot be read",
         InComposite(Chunk(pfxTag("GRAV"), 2, Concat({Byte(1), FloatBody({1, 2, 3})}))),
         "Short read unserializing pfxGravity", "particle/pfxGravity", nullptr},
        {"a TALP without its Time", InComposite(Chunk(pfxTag("TALP"), 2, Concat({Byte(1), FloatBody({1})}))),
         "Short read unserializing pfxTargetAlpha", "particle/pfxTargetAlpha", nullptr},
        {"a DRAG without its Enabled byte", InComposite(Chunk(pfxTag("DRAG"), 2, {})),
         "Short read unserializing pfxDrag", "particle/pfxDrag", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to exist before the read, since the test looks for the child's report among the
        // messages it collects.
        Reported reported;
        pfxCompositeParticleOperator composite;
        int64_t end = 0;
        const int result = Read(c.file, [&](stoChunkReader& r) { return composite.Unserialize(r); }, &end);
        // The child's failure must come out of the composite's own Unserialize; a zero here would
        // let a caller accept a half-read effect.
        EXPECT_LT(result, 0);
        // Even after a failure the reader must stand at the end of the composite, so that whatever
        // follows in a stream would be read from the right place.
        EXPECT_EQ(end, int64_t(c.file.size())) << "the composite's chunk closed";
        // Searches the whole list because other reports may accompany the expected one. Text,
        // source and level must agree in the same entry; matches spread over different entries do
        // not count.
        bool seen = false;
        for (size_t i = 0; i < reported.messages.size(); ++i)
            seen = seen || (reported.messages[i] == c.text && reported.sources[i] == c.source &&
                            reported.levels[i] == corLevelError);
        EXPECT_TRUE(seen) << (reported.messages.empty() ? std::string("no report") : reported.messages.back());
        // The count stored in the file is 1, yet the composite must end up empty, with no
        // half-read operator left to run.
        EXPECT_EQ(composite.GetOperatorCount(), 0) << "a child that failed its read is not kept";
    }
}

TEST_F(ShapingBadInputTest, WhatACutReadLeavesIsSafe)
{
    // Three colour keyframes in text, cut in the third: two kept.
    {
        Reported reported;
        const Bytes file = CutKeyc();
        // The factory hands back the object even when its read fails, so the result and the
        // pointer have to be examined separately.
        pfxColorGenerator* made = nullptr;
        const int result =
            Read(file, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxColorGenerator>::Create(r, made); });
        // Takes ownership at once, so the object is freed even if the assertion below leaves the
        // test early.
        std::unique_ptr<pfxColorGenerator> owned(made);
        EXPECT_LT(result, 0);
        auto* g = dynamic_cast<pfxKeyframeColorGenerator*>(made);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->GetKeyframeCount(), 2);
        // The property count matches the keyframe count, so the half-read third keyframe has left
        // no entry behind.
        EXPECT_EQ(g->GetPropertyCount(), 2);
        EXPECT_FALSE(reported.messages.empty());
    }
    // A sequence keeps the stages read before the failure.
    {
        pfxSequence sequence;
        const Bytes file = BinaryFile(Chunk(pfxTag("SEQ "), 2,
                                            Concat({Byte(1), Word(0xFFFFFFFFu), FloatBody({0}), Byte(0), FloatBody({1})})));
        EXPECT_LT(Read(file, [&](stoChunkReader& r) { return sequence.Unserialize(r); }), 0);
        // Only the stage whose nine bytes were present counts; the huge stored count must not show
        // up in the sequence.
        EXPECT_EQ(sequence.GetStageCount(), 1);
    }
    // An emitter cut after its fifth generator neither emits, resets,
    // clones nor writes.
    {
        pfxEmitFromParticle emitter;
        const Bytes file = BinaryFile(Chunk(pfxTag("PEMT"), 1,
                                            Concat({Conf(1), Chunk(pfxTag("CONP"), 1, FloatBody({0, 0, 0})),
                                                    Chunk(pfxTag("CONC"), 1, FloatBody({0, 0, 0, 1})), Conf(1),
                                                    Conf(1)})));
        EXPECT_LT(Read(file, [&](stoChunkReader& r) { return emitter.Unserialize(r); }), 0);
        // Growth was among the five generators read, while Rotation and Lifetime lie beyond the
        // cut and stay null. Code that uses the emitter has to cope with this mixture.
        EXPECT_NE(emitter.GetFloat(pfxEmitFromParticle::kGrowth), nullptr);
        EXPECT_EQ(emitter.GetFloat(pfxEmitFromParticle::kRotation), nullptr);
        EXPECT_EQ(emitter.GetFloat(pfxEmitFromParticle::kLifetime), nullptr);
        pfxParticleSystem system;
        auto* source = new pfxParticleGroup;
        Pool(*source, 4);
        // One live particle in the source group gives the emitter something to trail, so an empty
        // trail afterwards comes from the missing generators and not from a lack of sources.
        Place(*source, {1, 0, 0});
        auto* trail = new pfxParticleGroup;
        Pool(*trail, 4);
        system.AddGroup(source);
        system.AddGroup(trail);
        emitter.Apply(trail, 1);
        emitter.Reset();
        EXPECT_EQ(trail->GetParticleCount(), 0);
        // Wrapping the result means an unexpected clone would be freed as well as fail the
        // comparison.
        EXPECT_EQ(std::unique_ptr<pfxParticleOperator>(emitter.Clone()), nullptr);
        // Starts at 0 so that the -1 below can only come from the write.
        int written = 0;
        WriteObject(stoChunkBinary, emitter, &written);
        EXPECT_EQ(written, -1);
    }
}

TEST_F(ShapingBadInputTest, WrongTagsAndVersions)
{
    // Each row supplies its own maker and reader because the classes are handled through
    // proObject, and the reader casts back to the type the maker built. The two functions of a row
    // must therefore agree.
    struct Case {
        const char* name;
        std::function<proObject*()> make;
        std::function<int(proObject&, stoChunkReader&)> read;
        uint32_t tag;
        // A version the class does not read: mostly one past the newest, such as 4 for the vortex,
        // which reads 1 to 3, but 0 for the colour keyframes.
        uint32_t badVersion;
        int tagLine, versionLine;  // 0: not fixed
    };
    auto op = [](proObject& o, stoChunkReader& r) { return static_cast<pfxParticleOperator&>(o).Unserialize(r); };
    const Case cases[] = {
        {"pfxTargetAlpha", [] { return new pfxTargetAlpha; }, op, pfxTag("TALP"), 3, 0, 0},
        {"pfxRestore", [] { return new pfxRestore; }, op, pfxTag("REST"), 3, 0, 0},
        {"pfxGravity", [] { return new pfxGravity; }, op, pfxTag("GRAV"), 3, 0, 0},
        {"pfxVortex", [] { return new pfxVortex; }, op, pfxTag("VORT"), 4, 0, 0},
        {"pfxSequence", [] { return new pfxSequence; }, op, pfxTag("SEQ "), 3, 0, 0},
        {"pfxEmitFromParticle", [] { return new pfxEmitFromParticle; }, op, pfxTag("PEMT"), 2, 0, 0},
        {"pfxDrag", [] { return new pfxDrag; }, op, pfxTag("DRAG"), 3, 0, 0},
        {"pfxTargetColor", [] { return new pfxTargetColor; }, op, pfxTag("TCOL"), 3, 0, 0},
        {"pfxKeyframeColorOperator", [] { return new pfxKeyframeColorOperator; }, op, pfxTag("KCLR"), 3, 149, 182},
        {"pfxSequenceStage", [] { return new pfxSequenceStage; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxSequenceStage&>(o).Unserialize(r); },
         pfxTag("PSQS"), 2, 0, 0},
        {"pfxKeyframeGenerator", [] { return new pfxKeyframeFloatGenerator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxKeyframeFloatGenerator&>(o).Unserialize(r); }, pfxTag("KEYF"), 2, 168, 192},
        {"pfxKeyframeGenerator", [] { return new pfxKeyframePointGenerator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxKeyframePointGenerator&>(o).Unserialize(r); }, pfxTag("KEYP"), 2, 168, 192},
        {"pfxKeyframeGenerator", [] { return new pfxKeyframeColorGenerator; },
         [](proObject& o, stoChunkReader& r) { return static_cast<pfxKeyframeColorGenerator&>(o).Unserialize(r); }, pfxTag("KEYC"), 0, 168, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both passes use the bad version, so the first chunk is wrong twice. Expecting the tag
        // message alone shows that the tag is checked before the version.
        for (bool wrongTag : {true, false}) {
            Reported reported;
            std::unique_ptr<proObject> object(c.make());
            // Forty zero bytes give the reader a body to work on, so the refusal comes from the
            // header and not from a lack of data.
            const Bytes file = BinaryFile(Chunk(wrongTag ? pfxTag("XXXX") : c.tag, c.badVersion, Bytes(40, 0)));
            int64_t end = 0;
            EXPECT_EQ(Read(file, [&](stoChunkReader& r) { return c.read(*object, r); }, &end), -1);
            // The unread body must be skipped, leaving the reader after the chunk although nothing
            // in it was used.
            EXPECT_EQ(end, int64_t(file.size()));
            // Exactly one report is expected, and an assertion is needed because the checks below
            // index the first entry.
            ASSERT_EQ(reported.messages.size(), 1u);
            EXPECT_EQ(reported.messages[0], std::string(wrongTag ? "Invalid TAG unserializing " :
                                                                   "Invalid chunk version unserializing ") + c.name);
            EXPECT_EQ(reported.levels[0], corLevelError);
            const std::string source = c.tag == pfxTag("KEYF") || c.tag == pfxTag("KEYP") || c.tag == pfxTag("KEYC")
                                           ? "particle/pfxKeyframeGenerator"
                                           : std::string("particle/") + c.name;
            EXPECT_EQ(reported.sources[0], source);
            const int line = wrongTag ? c.tagLine : c.versionLine;
            // Zero means the row does not pin where the report was raised, so that check is
            // skipped.
            if (line) {
                EXPECT_EQ(reported.lines[0], line);
            }
        }
    }
}
