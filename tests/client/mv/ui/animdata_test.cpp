// UI animation elements: what each kind reads, its failure reports, the
// written form read back, lengths, time scaling and evaluation into the
// frame-data records; and the animation time of a player's two times.
#include "client/mv/ui/anim/animdata.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>

namespace {

// The returned document owns every element under it, so each test keeps it alive until Load has
// read its root. The error check is an EXPECT because gtest's ASSERT macros return without a value
// and can't be used in a function that returns one.
std::unique_ptr<TiXmlDocument> Parse(const std::string& text)
{
    auto doc = std::make_unique<TiXmlDocument>();
    doc->Parse(text.c_str());
    EXPECT_FALSE(doc->Error()) << text;
    return doc;
}

// The body goes after a fixed id and type, so a body that brings its own id element gives the
// animation two of them. The first failure row uses this: an empty id after "A" must still make
// the load fail.
std::string Widget(const std::string& body)
{
    return "<Animation><id>A</id><animType>Widget</animType>" + body + "</Animation>";
}

std::string Bitmap(const std::string& body)
{
    return "<Animation><id>B</id><animType>Bitmap</animType>" + body + "</Animation>";
}

// Gives the times in the order the track stores them, so comparing the result with a literal list
// checks the sorting as well as the values.
template <class T>
std::vector<uint32_t> Times(const AnimTrack<T>& track)
{
    std::vector<uint32_t> out;
    for (const auto& f : track.m_Frames)
        out.push_back(f.m_Time);
    return out;
}

}  // namespace

TEST(AnimDataTest, ANameAndTypeAloneIsLengthZeroAndSetsNoBit)
{
    auto doc = Parse(Widget(""));
    // The same object is loaded twice here. The second load gets a text node and returns success,
    // yet the name "A" is gone, so even a load that reads nothing drops what was there before.
    WidgetAnimData w;
    ASSERT_EQ(w.Load(doc->RootElement()), 0);
    EXPECT_EQ(w.GetName(), "A");
    EXPECT_EQ(w.GetLength(), 0u);
    WidgetAnimFrameData d;
    w.GetTrackData(&d, 100);
    EXPECT_EQ(d.m_Flags, 0);
    // A node that is not an element loads nothing and succeeds.
    TiXmlText text("x");
    EXPECT_EQ(w.Load(&text), 0);
    EXPECT_EQ(w.GetName(), "");
}

TEST(AnimDataTest, PlaybackWordsAreExact)
{
    // Only the exact lower-case "repeat" and "pingpong" select those modes. Every other row,
    // including "Repeat", "STALL" and the empty word, ends as stall, so an unknown word is not a
    // load failure.
    const struct {
        const char* word;
        int32_t type;
    } rows[] = {{"stall", eAnimPlayStall}, {"STALL", eAnimPlayStall}, {"Repeat", eAnimPlayStall},
                {"repeat", eAnimPlayRepeat}, {"pingpong", eAnimPlayPingPong}, {"", eAnimPlayStall}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        auto doc = Parse(Widget(std::string("<playbackType>") + row.word + "</playbackType>"));
        // A fresh object for each row keeps one row's type from reaching the next, since clearing
        // an animation leaves its playback type in place.
        WidgetAnimData w;
        ASSERT_EQ(w.Load(doc->RootElement()), 0);
        EXPECT_EQ(w.GetPlaybackType(), row.type);
    }
}

TEST(AnimDataTest, FramesInAnyOrderAndTheirDefaults)
{
    // The later scale frame is listed first, and the earlier one has an unrelated element name.
    // The colour frame gives only red 16 (0x10); alpha, green and blue fall back to 255, which
    // packs to 0xFF10FFFF.
    auto doc = Parse(Widget("<scaleTrack>"
                            "<scaleFrame><time>300</time><scaleVector><x>3</x></scaleVector></scaleFrame>"
                            "<foo><time>100</time><scaleVector><x>1</x><y>2</y></scaleVector></foo>"
                            "</scaleTrack>"
                            "<colorTrack><colorFrame><time>5</time><colorValue><red>16</red></colorValue>"
                            "</colorFrame></colorTrack>"));
    WidgetAnimData w;
    ASSERT_EQ(w.Load(doc->RootElement()), 0);
    // A frame of any name counts; frames end up sorted.
    EXPECT_EQ(Times(w.m_ScaleTrack), (std::vector<uint32_t>{100, 300}));
    // The last frame is the one at 300 after sorting; it gave x only, so y falls back to 0.
    EXPECT_FLOAT_EQ(w.m_ScaleTrack.m_Frames.back().m_Value.y, 0.0f);
    // A missing colour component is 255.
    EXPECT_EQ(w.m_ColorTrack.m_Frames.front().m_Value.value, 0xFF10FFFFu);
    // The length is the latest frame time over all tracks: 300 from the scale track against 5 from
    // the colour track.
    EXPECT_EQ(w.GetLength(), 300u);

    // Unlike the widget tracks above, a bitmap track picks its frames by element name, so the
    // "junk" element adds no frame at 1 ms.
    auto bdoc = Parse(Bitmap("<uvTrack><discrete>true</discrete><uvFrame><time>500</time><uvs><x>0.5</x></uvs>"
                             "</uvFrame><junk><time>1</time></junk></uvTrack>"
                             "<textureTrack><textureFrame><time>800</time></textureFrame></textureTrack>"));
    BitmapAnimData b;
    ASSERT_EQ(b.Load(bdoc->RootElement()), 0);
    ASSERT_EQ(b.m_UVTrack.GetFrameCount(), 1u);  // other names inside a bitmap track are skipped
    const matVector4 uv = b.m_UVTrack.m_Frames.front().m_Value;
    // Only x was given. The missing y and z read as 0 but the missing w reads as 1.
    EXPECT_EQ((std::vector<float>{uv.x, uv.y, uv.z, uv.w}), (std::vector<float>{0.5f, 0, 0, 1}));
    EXPECT_TRUE(b.m_UVTrack.IsDiscrete());
    // The texture frame at 800 outlasts the UV frame at 500, so it sets the length even though it
    // names no texture.
    EXPECT_EQ(b.GetLength(), 800u);
    EXPECT_EQ(b.m_TextureTrack.m_Frames.front().m_Value, "");
}

TEST(AnimDataTest, EveryFailureHasItsReport)
{
    // Despite its short name this is a time element, not a widget. Rows that use it twice in one
    // track build a duplicate time, which must fail the load.
    const std::string w = "<time>1</time>";
    // Reports are compared word for word, and their wording differs from track to track, so
    // changing a message means changing its row. A null report marks a row that must load. An
    // empty time element counts as no time. There is no row for a texture frame lacking a texture,
    // because that is accepted.
    const struct {
        bool bitmap;
        std::string body;
        const char* report;
    } rows[] = {
        {false, "<id></id>", "AnimData loaded but doesn't have a valid name!"},
        {false, "<scaleTrack><f><scaleVector/></f></scaleTrack>", "Tried to load a frame of a m_ScaleTrack without a time"},
        {false, "<scaleTrack><f><time/><scaleVector/></f></scaleTrack>", "Tried to load a frame of a m_ScaleTrack without a time"},
        {false, "<scaleTrack><f>" + w + "</f></scaleTrack>", "Tried to load a frame of a m_ScaleTrack without a scaleVector"},
        {false, "<scaleTrack><f>" + w + "<scaleVector>2</scaleVector></f></scaleTrack>", nullptr},
        {false, "<scaleTrack><f>" + w + "<scaleVector/></f><f>" + w + "<scaleVector/></f></scaleTrack>", "Failed to add frame to m_ScaleTrack"},
        {false, "<transTrack><f/></transTrack>", "Tried to load a frame of a m_TransTrack without a time"},
        {false, "<transTrack><f>" + w + "</f></transTrack>", "Tried to load a frame of a m_TransTrack without a transVector"},
        {false, "<transTrack><f>" + w + "<transVector/></f><f>" + w + "<transVector/></f></transTrack>", "Failed to add frame to m_TransTrack"},
        {false, "<colorTrack><f/></colorTrack>", "Tried to load a frame of a colorTrack without a time"},
        {false, "<colorTrack><f>" + w + "</f></colorTrack>", "Tried to load a frame of a colorTrack without a colorVector"},
        {false, "<colorTrack><f>" + w + "<colorValue/></f><f>" + w + "<colorValue/></f></colorTrack>", "Failed to add frame to m_ColorTrack"},
        {true, "<uvTrack><uvFrame/></uvTrack>", "Tried to load a frame of a uvTrack without a time"},
        {true, "<uvTrack><uvFrame>" + w + "</uvFrame></uvTrack>", "Tried to load a frame of a uvTrack without uvs"},
        {true, "<uvTrack><uvFrame>" + w + "<uvs/></uvFrame><uvFrame>" + w + "<uvs/></uvFrame></uvTrack>", "Failed to add frame to m_UVTrack"},
        {true, "<rotTrack><rotFrame/></rotTrack>", "Tried to load a frame of a rotTrack without a time"},
        {true, "<rotTrack><rotFrame>" + w + "<rot/></rotFrame></rotTrack>", "Tried to load a frame of a rotTrack without a rotation"},
        {true, "<rotTrack><rotFrame>" + w + "<rot>1</rot></rotFrame><rotFrame>" + w + "<rot>2</rot></rotFrame></rotTrack>", "Failed to add frame to m_RotTrack"},
        {true, "<textureTrack><textureFrame/></textureTrack>", "Tried to load a frame of a textureTrack without a time"},
        {true, "<textureTrack><textureFrame>" + w + "</textureFrame><textureFrame>" + w + "</textureFrame></textureTrack>", "Failed to add frame to m_TextureTrack"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.body);
        // Created anew for each row and before the load, so the count below covers this row's
        // messages alone.
        mvtest::ReportCapture reports;
        auto doc = Parse(row.bitmap ? Bitmap(row.body) : Widget(row.body));
        // Held by the base type so that one loop can drive both kinds through the same Load call.
        std::unique_ptr<AnimData> anim;
        if (row.bitmap)
            anim = std::make_unique<BitmapAnimData>();
        else
            anim = std::make_unique<WidgetAnimData>();
        if (!row.report) {
            // A vector element whose components are absent reads as zeros.
            EXPECT_EQ(anim->Load(doc->RootElement()), 0);
            continue;
        }
        EXPECT_EQ(anim->Load(doc->RootElement()), -1);
        // Exactly one report is expected for each failure. This has to be an ASSERT because the
        // next line indexes the first message, which would be out of range if nothing had been
        // captured.
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.messages[0], row.report);
    }
}

TEST(AnimDataTest, NonNumericTextsReuseTheValueReadBefore)
{
    // Left open: an unreadable time or angle takes the one read before it in
    // the element (0 at first); an unknown "discrete" word leaves the flag.
    auto doc = Parse(Bitmap("<rotTrack><discrete>yes</discrete>"
                            "<rotFrame><time>40</time><rot>0.5</rot></rotFrame>"
                            "<rotFrame><time>x</time><rot>y</rot></rotFrame></rotTrack>"));
    mvtest::ReportCapture reports;
    BitmapAnimData b;
    // The second frame's time repeats 40: a duplicate, reported as such.
    EXPECT_EQ(b.Load(doc->RootElement()), -1);
    EXPECT_TRUE(reports.Saw("Failed to add frame to m_RotTrack"));
    // Here the first frame itself is unreadable, so no earlier value exists and both time and
    // angle stay 0. The object is the one whose load just failed, so this also checks that its
    // leftovers don't reach the next load.
    auto doc2 = Parse(Bitmap("<rotTrack><discrete>yes</discrete><rotFrame><time>x</time><rot>y</rot></rotFrame>"
                             "</rotTrack><textureTrack><discrete>nope</discrete></textureTrack>"));
    ASSERT_EQ(b.Load(doc2->RootElement()), 0);
    // A single frame at 0 shows that the frame at 40 from the failed load is gone.
    EXPECT_EQ(Times(b.m_RotTrack), std::vector<uint32_t>{0});
    EXPECT_FLOAT_EQ(b.m_RotTrack.m_Frames.front().m_Value, 0.0f);
    // No readable "discrete" word was ever given, so these are the starting values: off for the
    // rotation track, on for the texture track.
    EXPECT_FALSE(b.m_RotTrack.IsDiscrete());
    EXPECT_TRUE(b.m_TextureTrack.IsDiscrete());
}

TEST(AnimDataTest, ScaleTimeTruncatesEachFrameTime)
{
    auto doc = Parse(Widget("<colorTrack>"
                            "<c><time>0</time><colorValue/></c><c><time>3</time><colorValue/></c>"
                            "<c><time>1001</time><colorValue/></c></colorTrack>"));
    WidgetAnimData w;
    ASSERT_EQ(w.Load(doc->RootElement()), 0);
    // Halving gives 0, 1.5 and 500.5, and the fractions are dropped rather than rounded: 0, 1 and
    // 500. The chosen times remain distinct after scaling, so no two frames land on the same time.
    w.ScaleTime(0.5f);
    EXPECT_EQ(Times(w.m_ColorTrack), (std::vector<uint32_t>{0, 1, 500}));
}

TEST(AnimDataTest, ANamelessAnimationSavesWithoutAnIdAndLoadsBack)
{
    // Leaving the id out altogether is allowed and gives an empty name, whereas an id element that
    // is present but empty fails the load.
    auto doc = Parse("<Animation><playbackType>repeat</playbackType><animType>Widget</animType>"
                     "<scaleTrack><s><time>5</time><scaleVector><x>1</x><y>1</y></scaleVector></s></scaleTrack>"
                     "</Animation>");
    WidgetAnimData w;
    ASSERT_EQ(w.Load(doc->RootElement()), 0);
    EXPECT_EQ(w.GetName(), "");
    TiXmlElement out("Animation");
    ASSERT_EQ(w.Save(&out), 0);
    // Save has to leave the element out for an empty name. Writing an empty one would produce a
    // file that Load refuses with the "valid name" report.
    EXPECT_EQ(out.FirstChildElement("id"), nullptr);
    WidgetAnimData back;
    ASSERT_EQ(back.Load(&out), 0);
    EXPECT_EQ(back.GetName(), "");
    EXPECT_EQ(back.GetPlaybackType(), eAnimPlayRepeat);
    EXPECT_EQ(Times(back.m_ScaleTrack), std::vector<uint32_t>{5u});
}

TEST(AnimDataTest, SaveThenLoadGivesTheSameAnimation)
{
    // Each widget track carries one frame. The translation time of 3000000000 lies above
    // 2147483647, the signed 32-bit limit, so it would not survive being written or read as a
    // signed int.
    auto wdoc = Parse("<Animation><id>Fade</id><playbackType>pingpong</playbackType><animType>Widget</animType>"
                      "<scaleTrack><s><time>0</time><scaleVector><x>0.25</x><y>2</y></scaleVector></s></scaleTrack>"
                      "<transTrack><t><time>3000000000</time><transVector><x>-4</x></transVector></t></transTrack>"
                      "<colorTrack><c><time>7</time><colorValue><red>1</red><green>2</green><blue>3</blue>"
                      "<alpha>4</alpha></colorValue></c></colorTrack></Animation>");
    WidgetAnimData w;
    ASSERT_EQ(w.Load(wdoc->RootElement()), 0);
    TiXmlElement out("Animation");
    ASSERT_EQ(w.Save(&out), 0);
    TiXmlPrinter printer;
    out.Accept(&printer);
    // Floats are written with six decimals, so 0.25 becomes 0.250000. The written text is checked
    // directly because the load below would accept other spellings of the same number.
    EXPECT_NE(printer.Str().find("<x>0.250000</x>"), std::string::npos) << printer.Str();
    WidgetAnimData back;
    ASSERT_EQ(back.Load(&out), 0) << printer.Str();
    EXPECT_EQ(back.GetName(), "Fade");
    EXPECT_EQ(back.GetPlaybackType(), eAnimPlayPingPong);
    EXPECT_EQ(Times(back.m_TransTrack), std::vector<uint32_t>{3000000000u});  // beyond 2^31 reads back
    EXPECT_FLOAT_EQ(back.m_TransTrack.m_Frames.front().m_Value.x, -4.0f);
    EXPECT_FLOAT_EQ(back.m_ScaleTrack.m_Frames.front().m_Value.y, 2.0f);
    // All four components differ, so a swap of any two between saving and loading would show up
    // here.
    EXPECT_EQ(back.m_ColorTrack.m_Frames.front().m_Value, matColorInt(1, 2, 3, 4));

    auto bdoc = Parse(Bitmap("<playbackType>repeat</playbackType>"
                             "<rotTrack><discrete>true</discrete><rotAnchor><x>0.1</x><y>0.9</y></rotAnchor>"
                             "<rotFrame><time>10</time><rot>1.5</rot></rotFrame></rotTrack>"
                             "<textureTrack><textureFrame><time>2</time><texture>a.dds</texture></textureFrame>"
                             "</textureTrack>"));
    BitmapAnimData b;
    ASSERT_EQ(b.Load(bdoc->RootElement()), 0);
    TiXmlElement bout("Animation");
    ASSERT_EQ(b.Save(&bout), 0);
    // The empty UV track is written without "discrete".
    const TiXmlElement* uv = bout.FirstChildElement("uvTrack");
    // The element itself must still be written for an empty track; the ASSERT guards the pointer
    // used on the next line.
    ASSERT_NE(uv, nullptr);
    EXPECT_EQ(uv->FirstChild(), nullptr);
    BitmapAnimData bback;
    ASSERT_EQ(bback.Load(&bout), 0);
    EXPECT_EQ(bback.GetPlaybackType(), eAnimPlayRepeat);
    // The rotation track starts with this flag off, so finding it on proves that it was written
    // and read back.
    EXPECT_TRUE(bback.m_RotTrack.IsDiscrete());
    EXPECT_FALSE(bback.m_UVTrack.IsDiscrete());
    EXPECT_FLOAT_EQ(bback.m_RotAnchor.x, 0.1f);
    EXPECT_FLOAT_EQ(bback.m_RotAnchor.y, 0.9f);
    EXPECT_FLOAT_EQ(bback.m_RotTrack.m_Frames.front().m_Value, 1.5f);
    EXPECT_EQ(bback.m_TextureTrack.m_Frames.front().m_Value, "a.dds");
    // Clear empties the name and tracks and puts the anchor back.
    bback.Clear();
    EXPECT_EQ(bback.GetName(), "");
    EXPECT_EQ(bback.GetLength(), 0u);
    EXPECT_FLOAT_EQ(bback.m_RotAnchor.x, 0.5f);
    // Clear leaves the playback type alone: the animation is now empty but still set to repeat.
    EXPECT_EQ(bback.GetPlaybackType(), eAnimPlayRepeat);
}

TEST(AnimDataTest, TrackDataFillsTheRecordWithItsBits)
{
    auto doc = Parse(Bitmap("<uvTrack><uvFrame><time>0</time><uvs><x>0</x><z>1</z></uvs></uvFrame>"
                            "<uvFrame><time>100</time><uvs><x>0.5</x><z>1</z></uvs></uvFrame></uvTrack>"
                            "<rotTrack><rotAnchor><x>0.25</x><y>0.75</y></rotAnchor>"
                            "<rotFrame><time>0</time><rot>2</rot></rotFrame></rotTrack>"
                            "<textureTrack><textureFrame><time>0</time></textureFrame></textureTrack>"));
    BitmapAnimData b;
    ASSERT_EQ(b.Load(doc->RootElement()), 0);
    BitmapAnimFrameData d;
    // 50 ms is halfway between the UV frames at 0 and 100, so x goes from 0 to 0.5 and reads 0.25.
    // The rotation has a single frame at 0 and holds its value of 2 afterwards.
    b.GetTrackData(&d, 50);
    // The texture track has a frame too, but with an empty name, so its bit stays out of the
    // flags.
    EXPECT_EQ(d.m_Flags, BitmapAnimFrameData::eUV | BitmapAnimFrameData::eRotation);
    EXPECT_FLOAT_EQ(d.m_UV.x, 0.25f);
    EXPECT_FLOAT_EQ(d.m_Rotation, 2.0f);
    EXPECT_FLOAT_EQ(d.m_RotAnchor.x, 0.25f);
    EXPECT_FLOAT_EQ(d.m_RotAnchor.y, 0.75f);
    // A texture frame without a name releases the texture and clears bit 4.
    d.m_Flags = BitmapAnimFrameData::eTexture;
    d.SetTexture("");
    EXPECT_EQ(d.m_Flags, 0);
    EXPECT_EQ(d.GetTexture(), nullptr);
}

TEST(AnimDataTest, RecordsCompareWithinTheirTolerance)
{
    // The tolerance lies between 0.00009, which counts as equal, and 0.0002, which does not. Owner
    // id and flags take no part: they differ here and the records still compare equal.
    WidgetAnimFrameData a, b;
    b.m_Scale.x = 0.00009f;
    b.m_OwnerId = 7;
    b.m_Flags = 3;
    EXPECT_TRUE(a == b);
    b.m_Scale.x = 0.0002f;
    EXPECT_FALSE(a == b);
    BitmapAnimFrameData c, d;
    // The anchor starts at 0.5, so this is a difference of about 0.00009 and stays within the
    // tolerance.
    d.m_RotAnchor.y = 0.50009f;
    EXPECT_TRUE(c == d);
    // Texture names are compared as well, so this one difference is enough to make the records
    // unequal.
    d.m_TextureName = "x";
    EXPECT_FALSE(c == d);
}

namespace {

// A widget animation of length L whose scale x is the time itself.
std::unique_ptr<WidgetAnimData> Ramp(uint32_t length, int32_t playback)
{
    auto w = std::make_unique<WidgetAnimData>();
    w->SetPlaybackType(playback);
    // With value 0 at time 0 and value L at time L, interpolating between them returns the time
    // itself, so a test can read the computed animation time from the scale. For length 0 the
    // second frame is skipped, since it would repeat time 0.
    w->m_ScaleTrack.AddFrame(0, matVector2(0, 0));
    if (length)
        w->m_ScaleTrack.AddFrame(length, matVector2(float(length), 0));
    return w;
}

}  // namespace

TEST(ComputeFrameTest, TheTableOfPlaybackTimes)
{
    // All rows use a length of 1000. Repeat from 900 to 1100 passes 1000 and shows 100. A
    // ping-pong cycle is 2000 long, so 1500 shows 2000 - 1500 = 500, and turning back at 1000 does
    // not count as finished; passing 2000 does. Stall finishes only on the update that reaches the
    // end, so 1000 to 1200 is false. The unknown type 7 acts as stall.
    const struct {
        int32_t playback;
        uint32_t previous, current;
        float t;
        bool finished;
    } rows[] = {
        {eAnimPlayRepeat, 900, 1100, 100, true},   {eAnimPlayRepeat, 100, 900, 900, false},
        {eAnimPlayPingPong, 0, 1500, 500, false},  {eAnimPlayPingPong, 0, 1000, 1000, false},
        {eAnimPlayPingPong, 1900, 2100, 100, true}, {eAnimPlayStall, 900, 1000, 1000, true},
        {eAnimPlayStall, 1000, 1200, 1000, false},  {7, 900, 1000, 1000, true},
        // Across the 32-bit wrap: 4294967000 and then 200 (mod 1000: 0 and 200).
        {eAnimPlayRepeat, 4294967000u, 200, 200, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.playback << " " << row.previous << " -> " << row.current);
        auto anim = Ramp(1000, row.playback);
        WidgetAnimFrameData d;
        EXPECT_EQ(ComputeFrame(*anim, &d, row.previous, row.current), row.finished);
        EXPECT_TRUE(d.HasScale());
        // Past the last frame the track holds its last value (stall at 1200).
        EXPECT_FLOAT_EQ(d.m_Scale.x, row.t);
    }
}

TEST(ComputeFrameTest, LengthZeroIsFinishedAndNeverEvaluated)
{
    auto anim = Ramp(0, eAnimPlayRepeat);  // one frame at 0 ms
    WidgetAnimFrameData d;
    // The record is shared by all three times, and its flags stay 0 although the track has a frame
    // at 0. Finished is true even when no time has passed. A length of zero could not serve as the
    // divisor for wrapping the time.
    for (uint32_t t : {0u, 1u, 5000u}) {
        EXPECT_TRUE(ComputeFrame(*anim, &d, t, t));
        EXPECT_EQ(d.m_Flags, 0);
    }
}

TEST(ComputeFrameTest, FinishedMatchesAMillisecondClock)
{
    // Brute force: step the time one millisecond at a time and see whether
    // the end (stall) or the cycle's wrap (repeat, ping-pong) was passed, for
    // updates shorter than a cycle.
    std::mt19937 rng(11);
    // The fixed seed gives the same 400 cases on every run, so a failure can be repeated.
    for (int i = 0; i < 400; ++i) {
        const uint32_t length = 1 + rng() % 50;
        const int32_t playback = int32_t(rng() % 3);
        // Ping-pong runs forward and back before it starts over, so its cycle is twice the length.
        const uint32_t cycle = playback == eAnimPlayPingPong ? 2 * length : length;
        const uint32_t previous = rng() % 400;
        // The step is at most one less than a cycle and may be zero, so an update passes at most
        // one cycle boundary.
        const uint32_t current = previous + rng() % cycle;
        bool expected = false;
        // Each pass is one step from t to t + 1, and the time it lands on is tested. The start is
        // therefore excluded and the end included: with a repeat of length 10, going from 8 to 12
        // finishes on the step to 10, while 10 to 12 does not.
        for (uint32_t t = previous; t < current; ++t)
            expected = expected || (playback == eAnimPlayStall ? t + 1 == length : (t + 1) % cycle == 0);
        auto anim = Ramp(length, playback);
        WidgetAnimFrameData d;
        SCOPED_TRACE(testing::Message() << length << " " << playback << " " << previous << " " << current);
        EXPECT_EQ(ComputeFrame(*anim, &d, previous, current), expected);
        // The time shown: the ramp's value is the animation time (held past the end).
        uint32_t t = playback == eAnimPlayStall ? std::min(current, length) : current % cycle;
        // The second half of the cycle runs backwards. With length 10 and time 33, the remainder
        // is 33 % 20 = 13, which is past 10, so the time shown is 20 - 13 = 7.
        if (playback == eAnimPlayPingPong && t > length)
            t = cycle - t;
        EXPECT_FLOAT_EQ(d.m_Scale.x, float(t));
    }
}
