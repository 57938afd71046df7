// Creation from chunks through the registry's tables.
#include "particle_test_support.h"

#include "lumarc/particle/pfxAddGenerator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxSequenceGenerator.h"

using namespace pfxtest;

namespace {

// Unknown tags and the Create contract, over the three generator factories
// and the operator factory (whose table holds no rows yet).
template <class T>
struct Kind;
// The general Kind is declared without a body, so adding a type to GeneratorKinds without a
// specialisation stops the build. Each specialisation pairs the tag of the constant class with a
// chunk that class can read: 20 bytes for float, 28 for point and 32 for colour, of which 16 are
// the header.
template <>
struct Kind<pfxFloatGenerator> {
    static constexpr uint32_t kTag = pfxTag("CONF");
    static Bytes Valid() { return Chunk(pfxTag("CONF"), 1, FloatBody({2.5f})); }
};
template <>
struct Kind<pfxPointGenerator> {
    static constexpr uint32_t kTag = pfxTag("CONP");
    static Bytes Valid() { return Chunk(pfxTag("CONP"), 1, FloatBody({1, 2, 3})); }
};
template <>
struct Kind<pfxColorGenerator> {
    static constexpr uint32_t kTag = pfxTag("CONC");
    static Bytes Valid() { return Chunk(pfxTag("CONC"), 1, FloatBody({1, 2, 3, 4})); }
};

// The typed tests derive from a base that depends on the type parameter, so members such as
// reports and registry have to be reached through this->.
template <class T>
class TaggedFactoryTest : public ParticleTest {};
// The list needs a name of its own because the commas between the types would split it into
// several macro arguments. The operator type is left to a test of its own further down, as no
// valid chunk exists for an empty table.
typedef ::testing::Types<pfxFloatGenerator, pfxPointGenerator, pfxColorGenerator> GeneratorKinds;
TYPED_TEST_SUITE(TaggedFactoryTest, GeneratorKinds);

TYPED_TEST(TaggedFactoryTest, ValidChunkLeavesTheReaderAfterItAndTheObjectInTheSlot)
{
    // The UUNI chunk behind the valid one gives the reader something to stop at; without it, a
    // Create that read too far could not be told from one that stopped correctly.
    const Bytes file = BinaryFile(Concat({Kind<TypeParam>::Valid(), Chunk(pfxTag("UUNI"), 1, {})}));
    TypeParam* out = nullptr;
    int64_t end = 0;
    const int result = Read(
        file,
        [&](stoChunkReader& reader) {
            const int r = pfxTaggedFactory<TypeParam>::Create(reader, out);
            // Peeking does not consume the next chunk: the end position checked below still lies
            // right after the first one, at 8 + 20 = 28 in the float case.
            EXPECT_EQ(reader.PeekChunkTag(), pfxTag("UUNI"));
            return r;
        },
        &end);
    EXPECT_EQ(result, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->GetTag(), Kind<TypeParam>::kTag);
    EXPECT_EQ(end, int64_t(8 + Kind<TypeParam>::Valid().size()));
    delete out;
    EXPECT_TRUE(this->reports.messages.empty());
}

TYPED_TEST(TaggedFactoryTest, UnknownTagIsReportedAndLeavesTheChunkUnread)
{
    const Bytes file = BinaryFile(Chunk(pfxTag("XXXX"), 1, FloatBody({1})));
    // An address that is not null shows that Create writes the slot even when it fails. It must
    // not be followed or deleted, so the test stops at comparing it.
    TypeParam* out = reinterpret_cast<TypeParam*>(uintptr_t(1));  // overwritten with null
    int64_t end = 0;
    EXPECT_EQ(Read(file, [&](stoChunkReader& reader) { return pfxTaggedFactory<TypeParam>::Create(reader, out); },
                   &end),
              -1);
    EXPECT_EQ(out, nullptr);
    // Just the file header has been passed. The caller still stands in front of the unknown chunk
    // and can decide what to do with it.
    EXPECT_EQ(end, 8);
    ASSERT_EQ(this->reports.messages.size(), 1u);
    // The letter X is 0x58, so the tag prints as four equal bytes.
    EXPECT_EQ(this->reports.messages[0], "failed to create op for tag 0x58585858");
    EXPECT_EQ(this->reports.levels[0], corLevelError);
}

TYPED_TEST(TaggedFactoryTest, NoPublishedTableAnswersTheSameReport)
{
    // Destroying the registry withdraws its tables, although the chunk itself is valid.
    this->registry.reset();
    const Bytes file = BinaryFile(Kind<TypeParam>::Valid());
    TypeParam* out = nullptr;
    int64_t end = 0;
    EXPECT_EQ(Read(file, [&](stoChunkReader& reader) { return pfxTaggedFactory<TypeParam>::Create(reader, out); },
                   &end),
              -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(end, 8);
    ASSERT_EQ(this->reports.messages.size(), 1u);
    // The report carries 0, not the tag of the chunk that was waiting. A zero in this message can
    // therefore mean that no table was published, as well as that there was no chunk to read.
    EXPECT_EQ(this->reports.messages[0], "failed to create op for tag 0x00000000");
}

} // namespace

class GeneratorFactoryTest : public ParticleTest {};

TEST_F(GeneratorFactoryTest, ReportSourceAndLine)
{
    // Keeps the last report only, which is enough because a single refusal is triggered. It has to
    // be alive before the read and goes out of scope with the test.
    struct Where : corErrorHandler {
        Where() { Install(); }
        ~Where() override { Uninstall(); }
        int Handle(const char* file, int line, int, const char*, const char*) override
        {
            source = file;
            at = line;
            return corAnswerContinue;
        }
        std::string source;
        int at = 0;
    } where;
    pfxFloatGenerator* out = nullptr;
    Read(BinaryFile(Chunk(pfxTag("XXXX"), 1, {})),
         [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxFloatGenerator>::Create(reader, out); });
    EXPECT_EQ(where.source, "particle/pfxTaggedFactory");
    EXPECT_EQ(where.at, 39);
}

TEST_F(GeneratorFactoryTest, TagOfAnotherTableAndTagZeroAreUnknown)
{
    // Each kind has its own table, so CONC is unknown to the float factory even though the colour
    // factory knows it. The tag prints with its first letter in the high byte: 43 4f 4e 43 for C,
    // O, N, C. The second file is a bare header, and with no chunk to look at the tag is 0.
    struct Case {
        Bytes file;
        const char* report;
    } cases[] = {
        {BinaryFile(Chunk(pfxTag("CONC"), 1, FloatBody({1, 2, 3, 4}))), "failed to create op for tag 0x434f4e43"},
        {BinaryFile({}), "failed to create op for tag 0x00000000"},
    };
    for (const Case& c : cases) {
        reports.messages.clear();
        pfxFloatGenerator* out = nullptr;
        EXPECT_EQ(Read(c.file, [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxFloatGenerator>::Create(reader, out); }),
                  -1);
        EXPECT_EQ(out, nullptr);
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.messages[0], c.report);
    }
}

TEST_F(GeneratorFactoryTest, OperatorTableRefusesUnknownTags)
{
    pfxParticleOperator* out = nullptr;
    // The version and the one-byte body play no part, since the lookup by tag fails before an
    // object exists to read them.
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("ZZZZ"), 2, {1})),
                   [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxParticleOperator>::Create(reader, out); }),
              -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(reports.Saw("failed to create op for tag 0x5a5a5a5a"));
}

TEST_F(GeneratorFactoryTest, ObjectThatFailsItsReadStaysInTheSlot)
{
    // A sum whose second input is unknown: the sum is made and fails.
    const Bytes file = BinaryFile(Chunk(pfxTag("ADDF"), 1,
                                        Concat({Chunk(pfxTag("CONF"), 1, FloatBody({3})), Chunk(pfxTag("XXXX"), 1, {})})));
    pfxFloatGenerator* out = nullptr;
    EXPECT_EQ(Read(file, [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxFloatGenerator>::Create(reader, out); }),
              -1);
    // Unlike an unknown tag at the top level, which leaves null, a failure inside the object's own
    // read returns -1 with the object still in the slot. Callers have to delete it in that case
    // too.
    ASSERT_NE(out, nullptr);
    auto* sum = dynamic_cast<pfxAddFloatGenerator*>(out);
    ASSERT_NE(sum, nullptr);
    ASSERT_NE(sum->GetGenerator1(), nullptr);
    EXPECT_EQ(sum->GetGenerator1()->Generate(0.0f), 3.0f);
    EXPECT_EQ(sum->GetGenerator2(), nullptr);
    delete out;
}

namespace {

// 'ADDF' nested depth times around a pair of constants.
Bytes NestedSums(int depth)
{
    // The innermost sum has two constants, and each further level adds one more, so a chain of
    // depth n generates n + 1: depth 2 gives 3.
    Bytes inner = Concat({Chunk(pfxTag("CONF"), 1, FloatBody({1})), Chunk(pfxTag("CONF"), 1, FloatBody({1}))});
    Bytes chunk = Chunk(pfxTag("ADDF"), 1, inner);
    // Starts at 1 because the innermost sum is already built. The chain so far becomes the first
    // input, so the nesting runs down one side.
    for (int i = 1; i < depth; ++i)
        chunk = Chunk(pfxTag("ADDF"), 1, Concat({chunk, Chunk(pfxTag("CONF"), 1, FloatBody({1}))}));
    return BinaryFile(chunk);
}

} // namespace

TEST_F(GeneratorFactoryTest, NestingIsBounded)
{
    // 63 sums and their constants are 64 Create calls deep: read.
    pfxFloatGenerator* out = nullptr;
    // The sums take levels 1 to 63 and the innermost constants level 64. The value 64 confirms
    // that no input was lost on the way.
    EXPECT_EQ(Read(NestedSums(63), [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxFloatGenerator>::Create(reader, out); }),
              0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->Generate(0.0f), 64.0f);
    delete out;
    EXPECT_TRUE(reports.messages.empty());

    out = nullptr;
    // With 65 sums the refused chunk is itself a sum, as the tag 0x41444446 (ADDF) in the report
    // shows. Together with the successful read of 64 levels this places the limit at exactly 64
    // nested Create calls.
    EXPECT_LT(Read(NestedSums(65), [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxFloatGenerator>::Create(reader, out); }),
              0);
    delete out;
    // The enclosing sums fail as well but add no reports of their own, so one refusal gives one
    // message however deep it happened.
    ASSERT_EQ(reports.messages.size(), 1u);
    EXPECT_EQ(reports.levels[0], corLevelError);
    EXPECT_TRUE(reports.Saw("failed to create op for tag 0x41444446"));

    // The depth is back to 0 after a refusal: a shallow read works again.
    out = nullptr;
    EXPECT_EQ(Read(NestedSums(2), [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxFloatGenerator>::Create(reader, out); }),
              0);
    delete out;
}

TEST_F(GeneratorFactoryTest, RegistryKeepsTheFirstCreatorAndPublishesWhileItLives)
{
    pfxFactoryTable<pfxFloatGenerator>& floats = registry->FloatGenerators();
    auto other = []() -> pfxFloatGenerator* { return new pfxSequenceFloatGenerator; };
    // A second registration under a taken tag is ignored without a report. If it replaced the
    // first, the object made below would be a sequence instead of a constant.
    floats.Register(pfxTag("CONF"), other);
    pfxFloatGenerator* made = floats.Find(pfxTag("CONF"))();
    EXPECT_NE(dynamic_cast<pfxConstFloatGenerator*>(made), nullptr);
    delete made;
    EXPECT_TRUE(reports.messages.empty());

    // The addresses are compared to show that the factories use the registry's own tables, not
    // copies. The nine types lead to nine accessors, and the three keyframe tables differ only in
    // the value type of the template.
    EXPECT_EQ(pfxTaggedFactory<pfxFloatGenerator>::GetTable(), &registry->FloatGenerators());
    EXPECT_EQ(pfxTaggedFactory<pfxPointGenerator>::GetTable(), &registry->PointGenerators());
    EXPECT_EQ(pfxTaggedFactory<pfxColorGenerator>::GetTable(), &registry->ColorGenerators());
    EXPECT_EQ(pfxTaggedFactory<pfxParticleOperator>::GetTable(), &registry->Operators());
    EXPECT_EQ(pfxTaggedFactory<pfxSpace>::GetTable(), &registry->Spaces());
    EXPECT_EQ(pfxTaggedFactory<pfxSequenceStage>::GetTable(), &registry->SequenceStages());
    EXPECT_EQ(pfxTaggedFactory<pfxKeyframe<matColor>>::GetTable(), &registry->ColorKeyframes());
    EXPECT_EQ(pfxTaggedFactory<pfxKeyframe<matVector3>>::GetTable(), &registry->PointKeyframes());
    EXPECT_EQ(pfxTaggedFactory<pfxKeyframe<float>>::GetTable(), &registry->FloatKeyframes());
    // The published pointers have to go back to null along with the registry, or the factories
    // would keep addresses of destroyed tables. The reference taken at the top of the test is not
    // used past this point.
    registry.reset();
    EXPECT_EQ(pfxTaggedFactory<pfxFloatGenerator>::GetTable(), nullptr);
    EXPECT_EQ(pfxTaggedFactory<pfxParticleOperator>::GetTable(), nullptr);
    EXPECT_EQ(pfxTaggedFactory<pfxKeyframe<float>>::GetTable(), nullptr);

    pfxFloatGenerator* out = nullptr;
    EXPECT_EQ(Read(BinaryFile(Chunk(pfxTag("CONF"), 1, FloatBody({1}))),
                   [&](stoChunkReader& reader) { return pfxTaggedFactory<pfxFloatGenerator>::Create(reader, out); }),
              -1);
    EXPECT_EQ(out, nullptr);
}

TEST_F(GeneratorFactoryTest, EveryRowMakesTheDefaultObjectOfItsClass)
{
    struct Row {
        const char* tag;
        const char* className;
    };
    const Row floats[] = {{"ADDF", "pfxAddFloatGenerator"},   {"CONF", "pfxConstFloatGenerator"},
                          {"GAUS", "pfxGaussianGenerator"},   {"SEQF", "pfxSequenceFloatGenerator"},
                          {"SINE", "pfxSineGenerator"},       {"UNIF", "pfxUniformGenerator"},
                          {"UUNI", "pfxUniformUnaryGenerator"}, {"RNDF", "pfxDiscreteRandomFloatGenerator"}};
    const Row points[] = {{"ADDP", "pfxAddPointGenerator"},      {"BOXP", "pfxBoxPointGenerator"},
                          {"CONP", "pfxConstPointGenerator"},    {"RNGP", "pfxRangePointGenerator"},
                          {"SEQP", "pfxSequencePointGenerator"}, {"SPEP", "pfxSpherePointGenerator"},
                          {"RNDP", "pfxDiscreteRandomPointGenerator"}};
    const Row colors[] = {{"ADDC", "pfxAddColorGenerator"},
                          {"CONC", "pfxConstColorGenerator"},
                          {"RNGC", "pfxRangeColorGenerator"},
                          {"SEQC", "pfxSequenceColorGenerator"},
                          {"RNDC", "pfxDiscreteRandomColorGenerator"}};
    // Taking rows by reference keeps the array type, which the range loop needs; by value it would
    // decay to a pointer. A failed ASSERT leaves the lambda alone, so the other tables are still
    // checked.
    auto check = [](auto& table, const auto& rows, const char* parent) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.tag);
            // pfxTag wants a reference to an array of five characters, but the row stores a plain
            // pointer. The cast gives the length back, which holds as long as a row's tag is a
            // literal of exactly four letters plus its terminator.
            const uint32_t tag = pfxTag(*reinterpret_cast<const char(*)[5]>(row.tag));
            auto creator = table.Find(tag);
            ASSERT_NE(creator, nullptr);
            auto* made = creator();
            ASSERT_NE(made, nullptr);
            // The tag the object reports has to match the one it was registered under; otherwise a
            // chunk it writes would be read back as another class or refused.
            EXPECT_EQ(made->GetTag(), tag);
            proClass* cls = made->GetClass();
            ASSERT_NE(cls, nullptr);
            EXPECT_EQ(cls->GetName(), std::string(row.className));
            ASSERT_NE(cls->GetParent(), nullptr);
            EXPECT_EQ(cls->GetParent()->GetName(), std::string(parent));
            delete made;
        }
    };
    check(registry->FloatGenerators(), floats, "pfxFloatGenerator");
    check(registry->PointGenerators(), points, "pfxPointGenerator");
    check(registry->ColorGenerators(), colors, "pfxColorGenerator");
    // The bases answer tag 0 and are abstract: no factory in their records.
    pfxConstFloatGenerator constant;
    // The qualified name bypasses virtual dispatch to reach the base version; a plain call would
    // answer the tag of CONF.
    EXPECT_EQ(constant.pfxFloatGenerator::GetTag(), 0u);
    for (const char* base : {"pfxFloatGenerator", "pfxPointGenerator", "pfxColorGenerator", "pfxParticleOperator"}) {
        proClass* cls = proClassRegistry::FindClass(base);
        ASSERT_NE(cls, nullptr) << base;
        // The class was found by name just before, so null here means the record has no factory,
        // not that the name is unknown.
        EXPECT_EQ(proClassRegistry::CreateInstance(base), nullptr) << base;
    }
}
