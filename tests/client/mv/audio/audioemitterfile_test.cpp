// The emitter file: the exact document written for a manager's emitters,
// what reading gives back (set defaults, duplicates and their warning, the
// unsigned values), and damaged or hostile files refused safely.
#include "audio_fixture.h"

#include "client/mv/audio/audioemitter.h"
#include "client/mv/audio/audioemittermanager.h"
#include "client/mv/audio/audioemitterserialization.h"
#include "ostrel2/properties/proClass.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <cmath>
#include <fstream>
#include <sstream>

namespace audiotest {
namespace {

using Morvane::AudioEmitter;
using Morvane::AudioEmitterManager;

// Opens in binary mode so the comparison covers the line endings as they were written. A file that
// cannot be opened comes back as an empty string, which then fails the comparison with the
// expected text.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One stored emitter: the eleven properties in class order.
std::string Emitter(const char* name, const char* uid, const char* set, const char* position, const char* minD,
                    const char* maxD, const char* volume, const char* fadeIn, const char* fadeOut,
                    const char* minDelay, const char* maxDelay)
{
    // Sixteen spaces: a property sits one step of four deeper than the PropertyObject tag. Each
    // piece below ends one property line and starts the next, so the order of the pieces is the
    // order the writer must keep.
    const std::string p = "                <property name=\"";
    return std::string("        <AudioEmitter>\n"
                       "            <PropertyObject class=\"AudioEmitterProperties\" version=\"0\" newObj=\"1\">\n") +
           p + "Name\" value=\"" + name + "\" type=\"string\" />\n" + p + "UID\" value=\"" + uid +
           "\" type=\"string\" />\n" + p + "AudioSetID\" value=\"" + set + "\" type=\"uint\" />\n" + p +
           "Position\" value=\"" + position + "\" type=\"string\" />\n" + p + "MinDistance\" value=\"" + minD +
           "\" type=\"float\" />\n" + p + "MaxDistance\" value=\"" + maxD + "\" type=\"float\" />\n" + p +
           "Volume\" value=\"" + volume + "\" type=\"float\" />\n" + p + "FadeInTime\" value=\"" + fadeIn +
           "\" type=\"float\" />\n" + p + "FadeOutTime\" value=\"" + fadeOut + "\" type=\"float\" />\n" + p +
           "MinDelay\" value=\"" + minDelay + "\" type=\"float\" />\n" + p + "MaxDelay\" value=\"" + maxDelay +
           "\" type=\"float\" />\n"
           "            </PropertyObject>\n"
           "        </AudioEmitter>\n";
}

// Wraps emitters without an XML declaration or any white space, so tests that use it also show
// that the reader does not depend on the writer's layout.
std::string Document(const std::string& emitters)
{
    return "<AudioEmitterRoot><AudioEmitters>" + emitters + "</AudioEmitters></AudioEmitterRoot>";
}

// Unlike Emitter, this leaves out the version and newObj attributes and holds just the properties
// given, so a test can leave a setting out and see which default it gets.
std::string Stored(const std::string& properties)
{
    return "<AudioEmitter><PropertyObject class=\"AudioEmitterProperties\">" + properties +
           "</PropertyObject></AudioEmitter>";
}

// Writes no type attribute, and puts the value in as it stands. A caller must pass text that needs
// no XML escaping.
std::string Property(const char* name, const std::string& value)
{
    return "<property name=\"" + std::string(name) + "\" value=\"" + value + "\" />";
}

// The save and parse functions are called without a manager, so the tests fill and inspect the
// emitter manager held here to see their effect. Category 1 and set 40 are there for the test of
// set defaults.
class AudioEmitterFileTest : public AudioFixture {
protected:
    // Runs once before the first test of the suite, while SetUp below runs again for each test.
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
    void SetUp() override
    {
        AudioFixture::SetUp();
        Start();
        AudioCategory c;
        c.id = 1;
        c.name = "placed";
        c.is3D = true;
        // Chosen to show the change of unit: the 500 stored here is expected back as a fade of 0.5
        // on an emitter that uses set 40.
        c.fadeInTime = 500.0f;
        // The category has to come before the set, because a set that names an unknown category is
        // refused.
        ASSERT_TRUE(manager->AddAudioCategory(c));
        // The distances 3 and 30 differ from an emitter's own 0.25 and 8, so a test can tell which
        // of the two sources a value came from.
        ASSERT_TRUE(manager->AddAudioSet(40, "brook", 1, true, 0, 3.0f, 30.0f, 0.0f));
    }
    void TearDown() override
    {
        // Members are destroyed only after TearDown returns, so without this reset the emitter
        // manager would outlive the base fixture's cleanup.
        emitters.reset();
        AudioFixture::TearDown();
    }
    // Counts the records whose message matches exactly. Nothing here clears the records, so the
    // count runs on through a test: a second warning with the same text gives 2, not 1.
    int Warnings(const std::string& text)
    {
        int n = 0;
        for (const auto& r : events.Records())
            n += std::string(r.message) == text;
        return n;
    }
    std::unique_ptr<AudioEmitterManager> emitters = std::make_unique<AudioEmitterManager>();
};

TEST_F(AudioEmitterFileTest, WrittenDocumentIsExactAndReadsBack)
{
    AudioEmitter* brook = emitters->CreateAudioEmitter(12345);
    brook->SetName("Brook");
    brook->SetAudioSetID(7);
    brook->SetPosition(matVector3(1.5f, -2.0f, 3.25f));
    brook->SetFadeOutTime(1.5f);
    brook->SetMinDelay(2.0f);
    brook->SetMaxDelay(4.0f);
    AudioEmitter* off = emitters->CreateAudioEmitter(3);
    off->SetName("Off");
    // A disabled emitter is left out of the document: three are created, two are expected in the
    // text, and looking up UID 3 after reading finds nothing.
    off->SetEnabled(false);
    AudioEmitter* wind = emitters->CreateAudioEmitter(UINT64_MAX);
    wind->SetName("Wind & <Reeds>");
    // The set ID is written as a signed 32-bit number: 4000000000 - 4294967296 = -294967296. The
    // 64-bit UID keeps its unsigned form, and both must read back unchanged.
    wind->SetAudioSetID(4000000000u);
    wind->SetVolume(0.5f);
    wind->SetMaxDistance(20.0f);

    ASSERT_TRUE(Morvane::SaveAudioEmittersToDirectory("audio_assets/"));
    const std::string expected =
        "<?xml version=\"1.0\" standalone=\"yes\" ?>\n"
        "<AudioEmitterRoot>\n"
        "    <AudioEmitters>\n" +
        Emitter("Brook", "12345", "7", "1.5000000, -2.0000000, 3.2500000", "0.2500000", "8.0000000", "1.0000000",
                "0.0000000", "1.5000000", "2.0000000", "4.0000000") +
        Emitter("Wind &amp; &lt;Reeds&gt;", "18446744073709551615", "-294967296",
                "0.0000000, 0.0000000, 0.0000000", "0.2500000", "20.0000000", "0.5000000", "0.0000000",
                "0.0000000", "0.0000000", "0.0000000") +
        "    </AudioEmitters>\n"
        "</AudioEmitterRoot>\n";
    EXPECT_EQ(ReadText("audio_assets/audioemitters.xml"), expected);

    // Without this the stored emitters would be skipped as duplicates, and the checks below would
    // look at the objects created above instead of the ones read.
    emitters->Clear();
    ASSERT_TRUE(Morvane::LoadAudioEmittersFromDirectory("audio_assets/"));
    ASSERT_EQ(emitters->GetAudioEmitters().size(), 2u);
    EXPECT_EQ(emitters->GetAudioEmitter(3), nullptr);
    const AudioEmitter* b = emitters->GetAudioEmitter(12345);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetName(), "Brook");
    EXPECT_EQ(b->GetAudioSetID(), 7u);
    EXPECT_EQ(b->GetPosition().z, 3.25f);
    EXPECT_EQ(b->GetFadeOutTime(), 1.5f);
    EXPECT_EQ(b->GetMaxDelay(), 4.0f);
    const AudioEmitter* w = emitters->GetAudioEmitter(UINT64_MAX);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->GetName(), "Wind & <Reeds>");
    EXPECT_EQ(w->GetAudioSetID(), 4000000000u);
    EXPECT_EQ(w->GetVolume(), 0.5f);
    EXPECT_EQ(w->GetMaxDistance(), 20.0f);

    // An empty manager writes an empty list, which reads as nothing.
    emitters->Clear();
    ASSERT_TRUE(Morvane::SaveAudioEmitterFile("audio_assets/empty.xml"));
    EXPECT_EQ(ReadText("audio_assets/empty.xml"),
              "<?xml version=\"1.0\" standalone=\"yes\" ?>\n<AudioEmitterRoot>\n    <AudioEmitters />\n"
              "</AudioEmitterRoot>\n");
    ASSERT_TRUE(Morvane::LoadAudioEmitterFile("audio_assets/empty.xml"));
    EXPECT_TRUE(emitters->GetAudioEmitters().empty());
    // Saving does not create missing folders; it answers false.
    EXPECT_FALSE(Morvane::SaveAudioEmitterFile("no/such/folder/x.xml"));
}

// Everything after the last slash is dropped before the file name is added, so "maps/a" gives the
// folder "maps/", while a path ending in a slash is kept whole.
TEST_F(AudioEmitterFileTest, FileNameTakesTheDirectoryPart)
{
    struct Case {
        const char* path;
        const char* file;
    } cases[] = {{"maps/zone1/", "maps/zone1/audioemitters.xml"},
                 {"maps/a", "maps/audioemitters.xml"},
                 {"", "audioemitters.xml"}};
    for (const Case& c : cases)
        EXPECT_EQ(Morvane::GetAudioEmitterFileName(c.path), c.file) << c.path;
}

TEST_F(AudioEmitterFileTest, DuplicatesAreSkippedWithOneWarningEach)
{
    const std::string brook = Stored(Property("Name", "Brook") + Property("UID", "12345"));
    // Shares its UID with the first emitter but has its own name and volume, so the checks can
    // tell which one was kept: volume 1 means the first, 0.5 would mean this one.
    const std::string other = Stored(Property("Name", "Brook two") + Property("UID", "12345") +
                                     Property("Volume", "0.5"));
    const std::string file = Document(brook + other + Stored(Property("UID", "7")));
    const std::string warning = "Skipping duplicate audio emitter 'Brook two' [UID: 12345].";
    ASSERT_TRUE(Morvane::ParseAudioEmitters(file));
    EXPECT_EQ(emitters->GetAudioEmitters().size(), 2u);
    EXPECT_EQ(emitters->GetAudioEmitter(12345)->GetVolume(), 1.0f) << "the first read stays";
    ASSERT_EQ(Warnings(warning), 1);
    for (const auto& r : events.Records()) {
        if (std::string(r.message) != warning)
            continue;
        // The record also carries the place of the logging call, so moving that call within the
        // serializer means updating the values expected here.
        EXPECT_EQ(r.level, Morvane::LEVEL_WARNING);
        EXPECT_STREQ(r.file, "src/client/mv/audio/audioemitterserialization");
        EXPECT_EQ(r.line, 127u);
        EXPECT_STREQ(r.function, "Morvane::UnserializeAudioEmitters");
    }
    // Again: nothing new, one warning per emitter.
    ASSERT_TRUE(Morvane::ParseAudioEmitters(file));
    // On the second pass all three stored emitters are already present. 'Brook' and the unnamed
    // one are reported for the first time, and 'Brook two' for the second, which brings its count
    // to 2.
    EXPECT_EQ(emitters->GetAudioEmitters().size(), 2u);
    EXPECT_EQ(Warnings("Skipping duplicate audio emitter 'Brook' [UID: 12345]."), 1);
    EXPECT_EQ(Warnings(warning), 2);
    EXPECT_EQ(Warnings("Skipping duplicate audio emitter '' [UID: 7]."), 1);

    // With the file channel off nothing is written.
    Morvane::SetLogChannels(0xFFFFFFFFu, 0xFFFFFFFFu & ~0x10u);
    // Turning the channel off silences just the warning. The duplicates are still skipped, so the
    // count of emitters stays at 2.
    ASSERT_TRUE(Morvane::ParseAudioEmitters(file));
    EXPECT_EQ(Warnings(warning), 2);
    EXPECT_EQ(emitters->GetAudioEmitters().size(), 2u);
}

// The third case stores FadeInTime ahead of AudioSetID and still expects 2.0, so the set's
// defaults must not overwrite a stored value, whatever the order of the properties.
TEST_F(AudioEmitterFileTest, SetDefaultsApplyBeforeTheStoredValues)
{
    struct Case {
        std::string properties;
        float minDistance, maxDistance, fadeIn;
    } cases[] = {
        {Property("AudioSetID", "40"), 3.0f, 30.0f, 0.5f},
        {Property("AudioSetID", "40") + Property("MaxDistance", "12.5"), 3.0f, 12.5f, 0.5f},
        {Property("FadeInTime", "2.0") + Property("AudioSetID", "40"), 3.0f, 30.0f, 2.0f},
        {Property("AudioSetID", "41"), 0.25f, 8.0f, 0.0f},  // no such set
        {Property("Unknown", "5") + Property("Volume", "0.5"), 0.25f, 8.0f, 0.0f},
    };
    // Raised before use, so the cases get 101, 102 and so on. The emitters are not cleared between
    // cases, and a repeated UID would be skipped as a duplicate.
    uint64_t uid = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.properties);
        ASSERT_TRUE(Morvane::ParseAudioEmitters(
            Document(Stored(Property("UID", std::to_string(++uid)) + c.properties))));
        const AudioEmitter* e = emitters->GetAudioEmitter(uid);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->GetMinDistance(), c.minDistance);
        EXPECT_EQ(e->GetMaxDistance(), c.maxDistance);
        EXPECT_FLOAT_EQ(e->GetFadeInTime(), c.fadeIn);
    }
}

TEST_F(AudioEmitterFileTest, DamagedAndHostileFilesAreRefusedSafely)
{
    std::string deep;
    for (int i = 0; i < 400; ++i)
        deep += "<AudioEmitterRoot>";
    // The parses field tells whether the text could be read as a document, not whether it held
    // emitters. A well-formed file with the wrong structure still answers true and adds nothing.
    struct Case {
        const char* label;
        std::string text;
        bool parses;
    } cases[] = {
        {"not well-formed", "<AudioEmitterRoot><AudioEmitters>", false},
        {"no root", "<Other><AudioEmitters>" + Stored(Property("UID", "1")) + "</AudioEmitters></Other>", true},
        {"no list", "<AudioEmitterRoot>" + Stored(Property("UID", "1")) + "</AudioEmitterRoot>", true},
        {"no property object", Document("<AudioEmitter><property name=\"UID\" value=\"1\" /></AudioEmitter>"), true},
        {"nested past the guard", deep, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Morvane::ParseAudioEmitters(c.text), c.parses);
        EXPECT_TRUE(emitters->GetAudioEmitters().empty());
    }
    EXPECT_FALSE(Morvane::LoadAudioEmitterFile("missing/audioemitters.xml"));
    EXPECT_TRUE(emitters->GetAudioEmitters().empty());

    // Unsigned values in their whole range, written either way.
    ASSERT_TRUE(Morvane::ParseAudioEmitters(
        Document(Stored(Property("UID", "18446744073709551615") + Property("AudioSetID", "4000000000")) +
                 Stored(Property("UID", "9") + Property("AudioSetID", "-294967296")))));
    // Both spellings give the same 32 bits: -294967296 + 4294967296 = 4000000000.
    ASSERT_NE(emitters->GetAudioEmitter(UINT64_MAX), nullptr);
    EXPECT_EQ(emitters->GetAudioEmitter(UINT64_MAX)->GetAudioSetID(), 4000000000u);
    EXPECT_EQ(emitters->GetAudioEmitter(9)->GetAudioSetID(), 4000000000u);

    // Values that are not finite or out of range leave finite values within
    // each setting's range.
    const std::string huge = "1" + std::string(60, '0');
    for (const std::string& bad : {std::string("nan"), std::string("inf"), std::string("-5"), huge,
                                   std::string("-") + huge}) {
        SCOPED_TRACE(bad);
        // Each round uses UID 1 again. Without clearing, the new emitter would be dropped as a
        // duplicate and the first round's values checked over and over.
        emitters->Clear();
        std::string properties = Property("UID", "1");
        for (const char* name :
             {"MinDistance", "MaxDistance", "Volume", "FadeInTime", "FadeOutTime", "MinDelay", "MaxDelay"})
            properties += Property(name, bad);
        properties += Property("Position", bad + ", " + bad + ", " + bad);
        ASSERT_TRUE(Morvane::ParseAudioEmitters(Document(Stored(properties))));
        const AudioEmitter* e = emitters->GetAudioEmitter(1);
        ASSERT_NE(e, nullptr);
        // The countdown is not a stored property, but it is checked along with the settings so
        // that a bad delay cannot reach it unnoticed.
        for (float v : {e->GetMinDistance(), e->GetMaxDistance(), e->GetFadeInTime(), e->GetFadeOutTime(),
                        e->GetMinDelay(), e->GetMaxDelay(), e->GetCountdown()}) {
            EXPECT_TRUE(std::isfinite(v));
            EXPECT_GE(v, 0.0f);
        }
        EXPECT_GE(e->GetVolume(), 0.0f);
        EXPECT_LE(e->GetVolume(), 1.0f);
        EXPECT_TRUE(std::isfinite(e->GetPosition().x));
    }
}

}  // namespace
}  // namespace audiotest
