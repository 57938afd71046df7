/*
 * Checks how three widgets that hold an integer within a range, a slider, a scroll bar and a
 * spinner, turn input into values, ValueChanged messages and part positions. The fixture loads a
 * small texture set, builds a widget from XML at (100, 100) and clears what its creation left
 * behind, so expected lists hold just what a test caused. Input arrives as mouse events, as
 * SetDown on a part, or as direct handler calls, while ui->Update moves time forward. Worked cases
 * come first; seeded random ones then recompute the drag formulas independently. Range and page
 * limit the value, and the value places the thumb, so tests settle the limits before they set a
 * value.
 */
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/widgets/scrollbar.h"
#include "client/mv/ui/widgets/slider.h"
#include "client/mv/ui/widgets/spinner.h"
#include "widget_fixture.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

using namespace uitest;

namespace {

using Strings = std::vector<std::string>;

// Parts 20 x 20 texels of the front-end art, so the scroll bar's thumb
// (sized from its picture) is 20 x 20 as well.
const char kParts[] =
    "<Textures>"
    "<Texture><ID>Part</ID><textureName>ui_frontend_art.dds</textureName>"
    "<textureRegion><left>0</left><top>0</top><right>20</right><bottom>20</bottom></textureRegion></Texture>"
    "<Texture><ID>Rail</ID><textureName>ui_frontend_art.dds</textureName></Texture>"
    "</Textures>";

// Builds the XML of one child part. The texture must be an ID declared in kParts. A size of 0 is
// for parts whose size comes from elsewhere, such as a track laid out by its owner.
std::string Part(const char* name, int w, int h, const char* texture = "Part")
{
    return std::string("<") + name + "><Bitmap><textureDef>" + texture + "</textureDef></Bitmap><size><width>" +
           std::to_string(w) + "</width><height>" + std::to_string(h) + "</height></size><enabled>true</enabled><pickable>true</pickable></" + name + ">";
}

// The closing elements shared by the three widgets. The fixed offset of 100 means a part's screen
// position is its offset within the widget plus 100, which the expected rectangles below rely on.
std::string Placed(int w, int h)
{
    return "<anchorOffset><x>100</x><y>100</y></anchorOffset><size><width>" + std::to_string(w) +
           "</width><height>" + std::to_string(h) + "</height></size><enabled>true</enabled><pickable>true</pickable>";
}

// A 200 x 20 slider at (100, 100) with a 20 x 20 thumb.
std::string SliderXml(const std::string& attributes)
{
    return "<Slider " + attributes + ">" + Part("Track", 0, 0, "Rail") + Part("Thumb", 20, 20) + Placed(200, 20) +
           "</Slider>";
}

// A 220 x 20 bar at (100, 100): 20-wide step buttons, a 180-wide track, a 20 x 20 thumb.
std::string BarXml(const std::string& attributes)
{
    return "<ScrollBar " + attributes + ">" + Part("Track", 0, 0, "Rail") + Part("LesserButton", 20, 20) +
           Part("GreaterButton", 20, 20) + Part("Thumb", 0, 0) + Placed(220, 20) + "</ScrollBar>";
}

// A 40 x 20 spinner at (100, 100).
std::string SpinnerXml(const std::string& attributes)
{
    return "<Spinner " + attributes + ">" + Part("LesserButton", 0, 0) + Part("GreaterButton", 0, 0) +
           Placed(40, 20) + "</Spinner>";
}

class RangeTest : public WidgetTest {
protected:
    void SetUp() override
    {
        // The base has to run first, because the texture loading below already uses ui.
        WidgetTest::SetUp();
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, kParts));
        ASSERT_EQ(ui->LoadTextures(doc.RootElement()), 0);
        // Drops whatever loading reported, since tests compare the whole message list and not just
        // its tail.
        reports.messages.clear();
    }
    // Listening starts after the widget is built and the lists are emptied last, so a currentValue
    // given in the attributes leaves no ValueChanged entry for the test to account for.
    Slider* MakeSlider(const std::string& attributes)
    {
        auto* s = Make<Slider>(SliderXml(attributes));
        Listen(s);
        messages.clear();
        ClearReports();
        return s;
    }
    ScrollBar* MakeBar(const std::string& attributes)
    {
        auto* b = Make<ScrollBar>(BarXml(attributes));
        // Every texel of the art counts as a hit, whatever its alpha.
        for (PushButton* p : {b->GetLesser(), b->GetGreater(), b->GetTrack(), b->GetThumb()})
            p->GetBitmap()->SetOpaqueClick(true);
        Listen(b);
        messages.clear();
        ClearReports();
        return b;
    }
    Spinner* MakeSpinner(const std::string& attributes)
    {
        auto* s = Make<Spinner>(SpinnerXml(attributes));
        for (PushButton* p : {s->GetLesser(), s->GetGreater()})
            p->GetBitmap()->SetOpaqueClick(true);
        Listen(s);
        messages.clear();
        ClearReports();
        return s;
    }
    // A press and a release as a button reports them.
    static void Click(PushButton* b)
    {
        // SetDown drives the button without a pointer position, so hit testing plays no part. The
        // release matters as much as the press: a button left down would go on repeating at the
        // next ui->Update.
        b->SetDown(true);
        b->SetDown(false);
    }
    void ClearReports()
    {
        reports.messages.clear();
        reports.levels.clear();
        reports.reports.clear();
    }
    // The sign of count picks the event code and also stays in ScrollCount, so -3 is sent as a
    // wheel-down event carrying -3.
    void Wheel(int x, int y, int count)
    {
        auto* m = Mouse(count < 0 ? MouseEvent::eMouseWheelDown : MouseEvent::eMouseWheelUp, x, y);
        m->ScrollCount = count;
        Send(m);
    }
    // Presses at `from`, moves by `dx` and releases there.
    void Drag(int fromX, int y, int dx)
    {
        // This first move gives the position from which the drag's distance is measured, and the
        // press then takes hold of the part under it. The later move therefore counts as exactly
        // dx.
        Move(fromX, y);
        Press(fromX, y);
        Move(fromX + dx, y);
        Release(fromX + dx, y);
    }
};

TEST_F(RangeTest, SliderClampsAndSendsOnlyChanges)
{
    // The value starts at 0, so 15 is cut to 10 and the message carries the cut value, not the
    // requested one.
    Slider* s = MakeSlider("maxRange=\"10\"");
    s->SetValue(15);
    EXPECT_EQ(s->GetValue(), 10);
    EXPECT_EQ(messages, Strings{"ValueChanged=10"});
    messages.clear();
    s->SetValue(10);
    EXPECT_EQ(messages, Strings{});
    s->SetValue(-4);
    EXPECT_EQ(messages, Strings{"ValueChanged=0"});

    messages.clear();
    // A reversed range is repaired by raising the maximum to the minimum: 5..1 becomes 5..5. The
    // value 0 then lies outside, moves to 5 and sends its own message.
    s->SetRange(5, 1);
    EXPECT_EQ(reports.messages, Strings{"Bad range specified"});
    EXPECT_EQ(reports.levels, std::vector<int>{corLevelWarning});
    EXPECT_EQ(s->GetMinimum(), 5);
    EXPECT_EQ(s->GetMaximum(), 5);
    EXPECT_EQ(messages, Strings{"ValueChanged=5"});
}

// The highest value is maximum - page + 1, the last position at which a whole page still fits: 99
// - 10 + 1 = 90. Page 99 leaves 1 and page 100 leaves 0. Page 200 would give -100, which is below
// the minimum, so the minimum wins.
TEST_F(RangeTest, ScrollBarClampsBelowThePageEnd)
{
    ScrollBar* b = MakeBar("style=\"horizontal\" maxRange=\"99\" pageSize=\"10\"");
    struct Row {
        int32_t page;
        int32_t set;
        int32_t expected;
    };
    const Row rows[] = {
        {10, 95, 90}, {10, 90, 90}, {10, -5, 0}, {10, 50, 50}, {200, 50, 0}, {200, 99, 0}, {100, 5, 0}, {99, 5, 1},
    };
    for (const Row& row : rows) {
        // The page goes first because it decides the limit that the next line's value is held to.
        b->SetPageSize(row.page);
        b->SetValue(row.set);
        EXPECT_EQ(b->GetValue(), row.expected) << row.page << " " << row.set;
    }
    // A page covering the range puts the thumb at the track's start.
    b->SetPageSize(200);
    b->SetValue(60);
    EXPECT_EQ(b->GetThumb()->GetAnchorOffset(), utlPoint(20, 0));
    EXPECT_EQ(b->GetThumb()->GetSize(), utlPoint(20, 20));  // from its picture's region

    messages.clear();
    b->SetRange(5, 1);
    EXPECT_EQ(reports.messages, Strings{"Bad range specified"});
    EXPECT_EQ(b->GetMinimum(), 5);
    EXPECT_EQ(b->GetMaximum(), 5);
    EXPECT_EQ(messages, Strings{"ValueChanged=5"});
}

TEST_F(RangeTest, DraggingTheThumbRoundsOnTheSliderAndTruncatesOnTheBar)
{
    // Slider: value = trunc(offset / 180 x 100 + 0.5).
    Slider* s = MakeSlider("maxRange=\"100\"");
    struct Row {
        int dx;
        int32_t value;
        int32_t thumbX;  // trunc(value / 100 x 180)
    };
    // For dx 89 the value is trunc(49.44 + 0.5) = 49, and the thumb is then placed again from that
    // value: trunc(0.49 x 180) = 88, one texel short of the mouse. The rows with 400 and -30 run
    // past the ends, where the offset is held to 0..180.
    const Row sliderRows[] = {{90, 50, 90}, {91, 51, 91}, {89, 49, 88}, {400, 100, 180}, {-30, 0, 0}};
    for (const Row& row : sliderRows) {
        s->SetValue(0);
        // The thumb lies at 100..120 when the value is 0, so 110 grabs it in the middle.
        Drag(110, 110, row.dx);
        EXPECT_EQ(s->GetValue(), row.value) << row.dx;
        EXPECT_EQ(s->GetThumb()->GetAnchorOffset(), utlPoint(row.thumbX, 0)) << row.dx;
        EXPECT_FALSE(s->IsDragging());
    }
    // The bar over 0..99 with page 10: value = trunc(offset / 160 x 90).
    ScrollBar* b = MakeBar("style=\"horizontal\" maxRange=\"99\" pageSize=\"10\"");
    // Moves the bar down, because the slider still occupies the same spot at (100, 100) and the
    // drags below are meant for the bar.
    b->SetAnchorOffset(utlPoint(100, 200));
    // For dx 81 the value is trunc(45.56) = 45, where rounding would have given 46. For dx 79 it
    // is 44, which puts the thumb at trunc(44 / 90 x 160) + 20 = 98.
    const Row barRows[] = {{80, 45, 100}, {81, 45, 100}, {79, 44, 98}, {160, 90, 180}, {500, 90, 180}};
    for (const Row& row : barRows) {
        b->SetValue(0);
        // The drag starts at x 130, which grabs the thumb only if it covers 120..140, so a wrong
        // start stops the test here.
        ASSERT_EQ(b->GetThumb()->GetAnchorOffset(), utlPoint(20, 0));
        Drag(130, 210, row.dx);
        EXPECT_EQ(b->GetValue(), row.value) << row.dx;
        EXPECT_EQ(b->GetThumb()->GetAnchorOffset(), utlPoint(row.thumbX, 0)) << row.dx;
    }
    // Value 45 puts the thumb at 100: trunc(45 / 90 x 160) + the lesser button's 20.
    b->SetValue(45);
    EXPECT_EQ(b->GetThumb()->GetAnchorOffset(), utlPoint(100, 0));
}

TEST_F(RangeTest, TheGrabPointStaysUnderTheMouseThroughADrag)
{
    // The chosen stops map back exactly, 50 to offset 90 and 60 to offset 108, so placing the
    // thumb from its value loses nothing between moves. Returning the mouse to 200 must therefore
    // give 50 again, without drift.
    Slider* s = MakeSlider("maxRange=\"100\"");
    Move(110, 110);
    Press(110, 110);
    EXPECT_TRUE(s->IsDragging());
    Move(200, 110);  // +90: 50, thumb at 90
    Move(218, 110);  // +18 more: 108 -> trunc(60.5) = 60, thumb at 108
    EXPECT_EQ(s->GetValue(), 60);
    EXPECT_EQ(s->GetThumb()->GetAnchorOffset().x, 108);
    Move(200, 110);  // back to 90
    EXPECT_EQ(s->GetValue(), 50);
    Release(200, 110);
    EXPECT_EQ(messages, (Strings{"ValueChanged=50", "ValueChanged=60", "ValueChanged=50"}));
}

TEST_F(RangeTest, ASliderTrackPressJumpsAndStartsADrag)
{
    Slider* s = MakeSlider("maxRange=\"100\"");
    Move(250, 110);  // three quarters of 200, clear of the thumb at 0
    Press(250, 110);
    // The jump divides by the slider's full 200, giving 150 / 200, while the drag that follows
    // divides by the 180 that the thumb leaves free. That is why 10 texels further is 81 and not
    // 80.
    EXPECT_EQ(s->GetValue(), 75);
    EXPECT_TRUE(s->IsDragging());
    EXPECT_TRUE(s->GetThumb()->IsDown());
    // The thumb is out of picking while the drag lasts, and the release has to restore that, or
    // the next press could not take hold of it.
    EXPECT_FALSE(s->GetThumb()->IsPickable());
    Move(260, 110);  // the thumb at trunc(0.75 x 180) = 135 moves 10: trunc(145 / 180 x 100 + 0.5) = 81
    EXPECT_EQ(s->GetValue(), 81);
    Release(260, 110);
    EXPECT_FALSE(s->IsDragging());
    EXPECT_FALSE(s->GetThumb()->IsDown());
    EXPECT_TRUE(s->GetThumb()->IsPickable());
}

TEST_F(RangeTest, ScrollBarButtonsAndTrackStepByOne)
{
    ScrollBar* b = MakeBar("style=\"horizontal\" maxRange=\"99\" pageSize=\"10\" currentValue=\"45\"");
    // From the formula: 45 / 90 x 160 = 80, plus 20 for the lesser button and 100 for the bar's
    // own place, gives 200.
    ASSERT_EQ(b->GetValue(), 45);  // thumb over 200..220 on screen
    struct Row {
        const char* what;
        int x;
        int32_t expected;
    };
    // The rows depend on their order, since the value is not reset between them: 45 goes to 46,
    // 45, 44 and back to 45. A row added or moved changes the numbers expected after it.
    const Row rows[] = {
        {"lesser button (left) raises", 110, 46},
        {"greater button (right) lowers", 310, 45},
        {"track before the thumb", 150, 44},
        {"track after the thumb", 290, 45},
    };
    for (const Row& row : rows) {
        Move(row.x, 110);
        Press(row.x, 110);
        EXPECT_EQ(b->GetValue(), row.expected) << row.what;
        Release(row.x, 110);
        EXPECT_EQ(b->GetHeld(), nullptr) << row.what;
        EXPECT_FALSE(b->GetThumb()->IsDown()) << row.what;
    }
    // On the thumb (not pickable while the track repeats) nothing changes.
    ASSERT_EQ(b->GetThumb()->GetScreenRect(), utlRect(200, 100, 220, 120));
    // With the thumb out of picking, the press passes it and reaches the track. The point 205 lies
    // within the thumb's 200..220, neither before nor after it, so there is no direction to step
    // in.
    b->GetThumb()->SetPickable(false);
    Move(205, 110);
    Press(205, 110);
    EXPECT_EQ(b->GetValue(), 45);
    Release(205, 110);
    // The wheel steps by its count, clamped.
    Wheel(290, 110, -3);
    EXPECT_EQ(b->GetValue(), 42);
    Wheel(290, 110, 100);
    EXPECT_EQ(b->GetValue(), 90);
}

TEST_F(RangeTest, HeldStepsRepeatAfter600MsThenEvery100Ms)
{
    ScrollBar* b = MakeBar("style=\"horizontal\" maxRange=\"99\" pageSize=\"10\"");
    Move(110, 110);
    Press(110, 110);
    EXPECT_EQ(b->GetHeld(), b->GetLesser());
    std::vector<int32_t> values;
    // The press itself has already stepped to 1. At 599 ms nothing is due; 1 ms more reaches 600
    // and gives 2; 99 + 1 gives 3 and a further 100 gives 4. The 1000 ms frame would cover ten
    // intervals but adds a single step.
    for (uint32_t ms : {599u, 1u, 99u, 1u, 100u, 1000u}) {
        ui->Update(ms);
        values.push_back(b->GetValue());
    }
    EXPECT_EQ(values, (std::vector<int32_t>{1, 2, 2, 3, 4, 5}));  // one step a frame at most
    Release(110, 110);
    ui->Update(1000);
    EXPECT_EQ(b->GetValue(), 5);
    EXPECT_EQ(b->GetHeld(), nullptr);
    // Disabling drops the hold.
    Press(110, 110);
    b->Enable(false);
    EXPECT_EQ(b->GetHeld(), nullptr);
    EXPECT_FALSE(b->GetLesser()->IsEnabled());
    ui->Update(1000);
    // The second press made the step from 5 to 6 at once; the dropped hold adds nothing in the
    // 1000 ms after it.
    EXPECT_EQ(b->GetValue(), 6);
}

TEST_F(RangeTest, SliderWheelAndOrientation)
{
    Slider* s = MakeSlider("maxRange=\"100\" currentValue=\"2\"");
    // 2 - 3 = -1 is held to the minimum 0, so the next 7 steps count from 0 and end at 7, not at
    // 6.
    Wheel(250, 110, -3);
    EXPECT_EQ(s->GetValue(), 0);
    Wheel(250, 110, 7);
    EXPECT_EQ(s->GetValue(), 7);

    struct Row {
        const char* type;
        const char* style;  // null: no attribute
        bool vertical;
    };
    // The two types differ when the attribute is missing: the slider lies flat and the bar stands
    // upright. When it is given, the match with "horizontal" is exact, so a capital letter or an
    // empty text yields a vertical widget.
    const Row rows[] = {
        {"Slider", nullptr, false},     {"Slider", "horizontal", false}, {"Slider", "vertical", true},
        {"Slider", "Horizontal", true}, {"ScrollBar", nullptr, true},   {"ScrollBar", "horizontal", false},
        {"ScrollBar", "", true},
    };
    for (const Row& row : rows) {
        std::string xml = std::string("<") + row.type + (row.style ? std::string(" style=\"") + row.style + "\"" : "") +
                          "/>";
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, xml));
        // These widgets are not put under the root, so the pointer frees each one at the end of
        // its pass.
        std::unique_ptr<Widget> w(ui->CreateWidgetFromXML(doc.RootElement()));
        ASSERT_NE(w, nullptr) << xml;
        const bool vertical = std::string(row.type) == "Slider" ? static_cast<Slider*>(w.get())->IsVertical()
                                                                : static_cast<ScrollBar*>(w.get())->IsVertical();
        EXPECT_EQ(vertical, row.vertical) << xml;
    }
}

TEST_F(RangeTest, VerticalLayoutsPlaceTheThumbDownTheTrack)
{
    // A 20 x 200 slider with a 20 x 20 thumb at 25 of 0..100: y = trunc(0.25 x 180) = 45.
    auto* s = Make<Slider>("<Slider style=\"vertical\" maxRange=\"100\" currentValue=\"25\">" + Part("Track", 0, 0) +
                           Part("Thumb", 20, 20) + Placed(20, 200) + "</Slider>");
    EXPECT_EQ(s->GetThumb()->GetAnchorOffset(), utlPoint(0, 45));
    // A 20 x 220 bar: greater at the top, lesser at the bottom, the track between.
    auto* b = Make<ScrollBar>("<ScrollBar maxRange=\"99\" pageSize=\"10\" currentValue=\"45\">" + Part("Track", 0, 0) +
                              Part("LesserButton", 20, 20) + Part("GreaterButton", 20, 20) + Part("Thumb", 0, 0) +
                              Placed(20, 220) + "</ScrollBar>");
    // The two buttons take 40 of the 220, leaving 180 for the track and 160 for the thumb's
    // travel. Value 45 of 0..90 is half of that, 80, and the 20 of the button at the top brings
    // the thumb to 100.
    EXPECT_EQ(b->GetTrack()->GetSize(), utlPoint(20, 180));
    EXPECT_EQ(b->GetThumb()->GetAnchorOffset(), utlPoint(0, 100));
    EXPECT_EQ(b->GetGreater()->GetScreenRect(), utlRect(100, 100, 120, 120));
    EXPECT_EQ(b->GetLesser()->GetScreenRect(), utlRect(100, 300, 120, 320));
    EXPECT_EQ(b->GetTrack()->GetScreenRect(), utlRect(100, 120, 120, 300));
    EXPECT_EQ(b->GetThumb()->GetScreenRect(), utlRect(100, 200, 120, 220));
}

TEST_F(RangeTest, SlideMovesTheTrackPictureWithTheThumb)
{
    ScrollBar* b = MakeBar("style=\"horizontal\" slide=\"1\" maxRange=\"99\" pageSize=\"10\" currentValue=\"45\"");
    EXPECT_TRUE(b->IsSlide());
    UIBitmap* picture = b->GetTrack()->GetBitmap();
    EXPECT_EQ(picture->GetSize(), utlPoint(360, 20));  // twice the track
    // Laid from the track's start; the track's offset below shifts it when drawn.
    EXPECT_EQ(picture->GetScreenRect(), utlRect(120, 100, 480, 120));
    EXPECT_EQ(b->GetTrack()->GetOffset(), utlPoint(90, 0));  // the thumb's centre: 80 + 10
    // At the top value the thumb has travelled its full 160, and half its width puts the centre at
    // 170.
    b->SetValue(90);
    EXPECT_EQ(b->GetTrack()->GetOffset(), utlPoint(170, 0));
    // Without slide the picture covers the track exactly and the track's offset stays at zero,
    // whatever the value.
    ScrollBar* plain = MakeBar("style=\"horizontal\" maxRange=\"99\" currentValue=\"45\"");
    EXPECT_EQ(plain->GetTrack()->GetOffset(), utlPoint(0, 0));
    EXPECT_EQ(plain->GetTrack()->GetBitmap()->GetScreenRect(), plain->GetTrack()->GetScreenRect());
}

TEST_F(RangeTest, ChildrenCannotBeInsertedOrRemoved)
{
    Slider* s = MakeSlider("");
    ScrollBar* b = MakeBar("");
    // The calls go through the base type, so code that knows just a WidgetComposite is refused as
    // well.
    for (WidgetComposite* w : {static_cast<WidgetComposite*>(s), static_cast<WidgetComposite*>(b)}) {
        ClearReports();
        auto* extra = new ColoredRect(utlPoint(1, 1), true, 0xFF000000u);
        EXPECT_EQ(w->InsertChild(extra), -1);
        EXPECT_EQ(w->InsertChild(extra, nullptr), -1);
        EXPECT_EQ(w->RemoveChild(w->GetChildren().front()), -1);
        // A refused insert leaves the widget with the caller, which must delete it.
        delete extra;
        EXPECT_EQ(reports.messages, (Strings{"InsertChild disallowed", "InsertChild disallowed", "RemoveChild disallowed"}));
        ASSERT_EQ(reports.reports.size(), 3u);
        EXPECT_EQ(reports.reports[0].level, corLevelError);
    }
    // The lists were cleared at the start of the second pass, so entry 0 belongs to the scroll
    // bar.
    EXPECT_NE(reports.reports[0].file.find("scrollbar"), std::string::npos);
}

TEST_F(RangeTest, DegenerateLengthsAndExtremeRangesAreSafe)
{
    // A thumb as long as the slider: drags map to the minimum.
    auto* s = Make<Slider>("<Slider minRange=\"-5\" maxRange=\"100\" currentValue=\"30\">" + Part("Track", 0, 0) +
                           Part("Thumb", 200, 20) + Placed(200, 20) + "</Slider>");
    // The free length is 200 - 200 = 0, so there is no fraction to compute; the value goes to the
    // minimum instead of being divided by zero.
    Drag(150, 110, 40);
    EXPECT_EQ(s->GetValue(), -5);
    // A track of no width: a press maps to the minimum.
    auto* flat = Make<Slider>("<Slider minRange=\"3\" maxRange=\"100\" currentValue=\"30\">" + Part("Track", 0, 0) +
                              Part("Thumb", 0, 0) + Placed(0, 20) + "</Slider>");
    // A track without width cannot be hit by the pointer, so the message is built by hand and
    // given to the handler, with Source naming the pressed part.
    MessageEvent down(MessageEvent::eMessageButtonDown);
    down.Source = flat->GetTrack();
    flat->OnPartButtonDown(&down);
    EXPECT_EQ(flat->GetValue(), 3);
    // A bar whose thumb fills the track.
    ScrollBar* b = MakeBar("style=\"horizontal\" maxRange=\"99\" currentValue=\"30\"");
    // Two 20-wide buttons leave a 20-wide track, as long as the thumb, so the bar too has no free
    // length.
    b->SetSize(utlPoint(60, 20));
    ASSERT_EQ(b->GetTrack()->GetSize(), utlPoint(20, 20));
    Drag(130, 110, 10);
    EXPECT_EQ(b->GetValue(), 0);

    // Ranges at the 32-bit limits.
    s->SetRange(INT_MIN, INT_MAX);
    s->SetValue(INT_MAX);
    EXPECT_EQ(s->GetValue(), INT_MAX);
    b->SetSize(utlPoint(220, 20));
    b->SetRange(INT_MIN, INT_MAX);
    // With page 0 the limit maximum - page + 1 comes to INT_MAX + 1 and has to be capped at
    // INT_MAX.
    b->SetPageSize(0);
    b->SetValue(INT_MAX);
    EXPECT_EQ(b->GetValue(), INT_MAX);
    // (2^32 - 1) / 2^32 of the 160 free: 159, after the lesser button's 20.
    EXPECT_EQ(b->GetThumb()->GetAnchorOffset(), utlPoint(179, 0));
    Wheel(290, 110, 5);
    EXPECT_EQ(b->GetValue(), INT_MAX);
    Move(110, 110);
    Press(110, 110);  // lesser: + 1 past the limit
    Release(110, 110);
    EXPECT_EQ(b->GetValue(), INT_MAX);
    // A negative page pushes the computed limit far beyond 32 bits, to 2^32 here. The minimum must
    // still be reachable.
    b->SetPageSize(INT_MIN);
    b->SetValue(INT_MIN);
    EXPECT_EQ(b->GetValue(), INT_MIN);
    b->SetPageSize(INT_MAX);
    b->SetValue(5);
    EXPECT_EQ(b->GetValue(), 1);  // the page end INT_MAX - INT_MAX + 1 = 1

    // Attributes that do not parse keep the current values.
    ScrollBar* kept = MakeBar("style=\"horizontal\" minRange=\"x\" maxRange=\"40\" pageSize=\"1e3\" currentValue=\"4294967303\"");
    EXPECT_EQ(kept->GetMinimum(), 0);
    EXPECT_EQ(kept->GetMaximum(), 40);
    EXPECT_EQ(kept->GetPageSize(), 0);
    EXPECT_EQ(kept->GetValue(), 0);
}

TEST_F(RangeTest, SpinnerStepsWrapsAndDisablesItsEnds)
{
    // With wrapping on, the greater button stays enabled at the maximum, since a step from 3 leads
    // on to 1.
    Spinner* wrapped = MakeSpinner("minRange=\"1\" maxRange=\"3\" wrapRange=\"1\" currentValue=\"3\"");
    ASSERT_EQ(wrapped->GetValue(), 3);
    EXPECT_TRUE(wrapped->GetGreater()->IsEnabled());
    Click(wrapped->GetGreater());
    EXPECT_EQ(wrapped->GetValue(), 1);
    Click(wrapped->GetLesser());
    EXPECT_EQ(wrapped->GetValue(), 3);
    EXPECT_EQ(messages, (Strings{"ValueChanged=1", "ValueChanged=3"}));
    // The wheel clamps, wrap or not.
    wrapped->SetValue(2);
    messages.clear();
    // 2 + 2 is held to 3, and 3 - 7 to 1; a wrapped wheel would have ended elsewhere.
    Wheel(110, 105, 2);
    EXPECT_EQ(wrapped->GetValue(), 3);
    Wheel(110, 105, -7);
    EXPECT_EQ(wrapped->GetValue(), 1);
    EXPECT_EQ(messages, (Strings{"ValueChanged=3", "ValueChanged=1"}));
    // The spinner is taken out of the tree before it is deleted, so the root keeps no pointer to
    // it, and the next spinner has the same spot to itself.
    Root()->RemoveChild(wrapped);
    delete wrapped;

    Spinner* s = MakeSpinner("minRange=\"1\" maxRange=\"3\" currentValue=\"1\"");
    EXPECT_FALSE(s->GetLesser()->IsEnabled());
    EXPECT_TRUE(s->GetGreater()->IsEnabled());
    // Held: one step at the press, then at 600 ms; at 3 the greater button
    // is released and disabled, which ends the repeat.
    s->GetGreater()->SetDown(true);
    EXPECT_EQ(s->GetValue(), 2);
    EXPECT_EQ(s->GetHeld(), s->GetGreater());
    EXPECT_TRUE(s->GetLesser()->IsEnabled());
    ui->Update(599);
    EXPECT_EQ(s->GetValue(), 2);
    ui->Update(1);
    EXPECT_EQ(s->GetValue(), 3);
    EXPECT_FALSE(s->GetGreater()->IsEnabled());
    EXPECT_FALSE(s->GetGreater()->IsDown());
    EXPECT_EQ(s->GetHeld(), nullptr);
    ui->Update(1000);
    EXPECT_EQ(s->GetValue(), 3);
    EXPECT_EQ(messages, (Strings{"ValueChanged=2", "ValueChanged=3"}));

    // The current value again: no message, the buttons as they were.
    messages.clear();
    // Disabling the button by hand leaves a mark. SetValue(3) changes nothing and returns without
    // touching the buttons, so the mark stays; SetValue(2) is a real change, sets both buttons
    // again and removes it.
    s->GetLesser()->Enable(false);
    s->SetValue(3);
    EXPECT_EQ(messages, Strings{});
    EXPECT_FALSE(s->GetLesser()->IsEnabled());
    s->SetValue(2);
    EXPECT_TRUE(s->GetLesser()->IsEnabled());
    EXPECT_TRUE(s->GetGreater()->IsEnabled());

    // A range of one value disables both; a reversed one is repaired.
    s->SetRange(4, 4);
    EXPECT_EQ(s->GetValue(), 4);
    EXPECT_FALSE(s->GetLesser()->IsEnabled());
    EXPECT_FALSE(s->GetGreater()->IsEnabled());
    s->SetWrap(true);
    // 9..2 is repaired to 9..9. Even with wrapping on, the greater button stays disabled, because
    // a single value leaves nowhere to step to.
    s->SetRange(9, 2);
    EXPECT_EQ(reports.messages, Strings{"Bad range specified"});
    EXPECT_EQ(s->GetMaximum(), 9);
    EXPECT_FALSE(s->GetGreater()->IsEnabled());
}

TEST_F(RangeTest, SpinnerHeldLesserRepeatsEvery100MsAfter600)
{
    Spinner* s = MakeSpinner("minRange=\"-100\" maxRange=\"100\"");
    s->GetLesser()->SetDown(true);
    std::vector<int32_t> values;
    // The first three frames add up to 600 ms, so the first repeat falls on the third, after the
    // press has already given -1. 99 + 1 then makes -3 and 100 makes -4, while the 5000 ms frame
    // still counts as one step.
    for (uint32_t ms : {100u, 499u, 1u, 99u, 1u, 100u, 5000u}) {
        ui->Update(ms);
        values.push_back(s->GetValue());
    }
    EXPECT_EQ(values, (std::vector<int32_t>{-1, -1, -2, -2, -3, -4, -5}));
    s->GetLesser()->SetDown(false);
    ui->Update(5000);
    EXPECT_EQ(s->GetValue(), -5);
    // Disabling drops the hold.
    s->GetLesser()->SetDown(true);
    s->Enable(false);
    EXPECT_EQ(s->GetHeld(), nullptr);
    ui->Update(5000);
    EXPECT_EQ(s->GetValue(), -6);
}

TEST_F(RangeTest, SpinnerLayoutAndPointer)
{
    struct Row {
        const char* style;
        utlRect greater;
        utlRect lesser;
    };
    // An absent style and "vertical" stack the buttons with the greater one on top; "horizontal"
    // puts the greater one on the right. The unknown text "side" gives the horizontal layout,
    // whereas the slider and the bar turn vertical on unknown text.
    const Row rows[] = {
        {"style=\"vertical\"", {100, 100, 140, 110}, {100, 110, 140, 120}},
        {"", {100, 100, 140, 110}, {100, 110, 140, 120}},
        {"style=\"horizontal\"", {120, 100, 140, 120}, {100, 100, 120, 120}},
        {"style=\"side\"", {120, 100, 140, 120}, {100, 100, 120, 120}},
    };
    for (const Row& row : rows) {
        Spinner* s = MakeSpinner(std::string(row.style) + " maxRange=\"10\" currentValue=\"5\"");
        EXPECT_EQ(s->GetGreater()->GetScreenRect(), row.greater) << row.style;
        EXPECT_EQ(s->GetLesser()->GetScreenRect(), row.lesser) << row.style;
        // Pointer events over either button reach the spinner.
        EXPECT_EQ(Root()->GetWidgetAtPoint(utlPoint(row.greater.left + 2, row.greater.top + 2)), s) << row.style;
        EXPECT_EQ(Root()->GetWidgetAtPoint(utlPoint(row.lesser.left + 2, row.lesser.top + 2)), s) << row.style;
        Root()->RemoveChild(s);
        delete s;
    }
    Spinner* s = MakeSpinner("maxRange=\"10\" currentValue=\"5\"");
    s->SetSize(utlPoint(41, 21));
    // Half of the odd height is cut to a whole number: 21 / 2 = 10. The lesser button starts right
    // below, at 10.
    EXPECT_EQ(s->GetGreater()->GetSize(), utlPoint(41, 10));
    EXPECT_EQ(s->GetLesser()->GetAnchorOffset(), utlPoint(0, 10));
    // It can live on the stack because the refused insert leaves it with the test.
    ColoredRect extra(utlPoint(1, 1), true, 0xFF000000u);
    EXPECT_EQ(s->InsertChild(&extra), -1);
    EXPECT_EQ(reports.messages, Strings{"InsertChild disallowed"});
    EXPECT_NE(reports.reports[0].file.find("spinner"), std::string::npos);
}

// Picked as the spinner, a press over a button is handed to that button
// through the router: it steps, holds and repeats as when it presses
// itself, and its release ends the hold; the wheel steps as before. A
// scrolled list holding the spinner shifts the point as picking does.
TEST_F(RangeTest, SpinnerButtonsPressUnderThePointer)
{
    auto* list = new WidgetComposite(utlPoint(400, 400), true);
    list->Enable(true);
    list->SetPickable(true);
    Root()->InsertChild(list);
    struct Row {
        utlPoint offset;
    } rows[] = {{{0, 0}}, {{30, -40}}};
    for (const Row& row : rows) {
        list->SetOffset(row.offset);
        Spinner* s = MakeSpinner("minRange=\"0\" maxRange=\"3\" currentValue=\"1\"");
        // MakeSpinner has put the spinner under the root; this moves it into the list, which is
        // why the list has to give it up again at the end of the pass.
        ASSERT_EQ(list->InsertChild(s), 0);
        // Stacked, 40 x 20 at (100, 100): greater above y 110, lesser below.
        const int x = 110 + row.offset.x, up = 104 + row.offset.y, down = 114 + row.offset.y;
        EXPECT_EQ(Root()->GetWidgetAtPoint(utlPoint(x, up)), s);
        Move(x, up);
        Press(x, up);
        EXPECT_EQ(s->GetValue(), 2);
        EXPECT_TRUE(s->GetGreater()->IsDown());
        EXPECT_EQ(s->GetHeld(), s->GetGreater());
        // The capture belongs to the button and not to the spinner that was picked, so the release
        // reaches the button and ends its hold.
        EXPECT_EQ(Router()->GetMouseCapture(), s->GetGreater());
        ui->Update(600);
        EXPECT_EQ(s->GetValue(), 3);  // the repeat, which disables the top end
        Release(x, up);
        EXPECT_EQ(s->GetHeld(), nullptr);
        EXPECT_EQ(Router()->GetMouseCapture(), nullptr);
        // The disabled end takes no press; the other button does.
        Press(x, up);
        Release(x, up);
        EXPECT_EQ(s->GetValue(), 3);
        Move(x, down);
        Press(x, down);
        Release(x, down);
        EXPECT_EQ(s->GetValue(), 2);
        EXPECT_FALSE(s->GetLesser()->IsDown());
        Wheel(x, down, -1);
        EXPECT_EQ(s->GetValue(), 1);
        // One message each for the press, the repeat, the lesser button's press and the wheel. The
        // press on the disabled end must add none.
        EXPECT_EQ(messages, (Strings{"ValueChanged=2", "ValueChanged=3", "ValueChanged=2", "ValueChanged=1"}))
            << row.offset.x;
        // Outside the buttons nothing is pressed.
        Press(x + 100, up);
        Release(x + 100, up);
        EXPECT_EQ(s->GetValue(), 1);
        list->RemoveChild(s);
        delete s;
    }
}

// Random ranges, pages, sizes and drags against the thumb and value
// formulas worked in double precision, with their truncations.
struct RangeModel {
    // Cuts toward zero, so -4.5 becomes -4 and not -5. The 64-bit result can pass the 32-bit
    // limits before a test clamps it.
    static int64_t Trunc(double v) { return static_cast<int64_t>(std::trunc(v)); }
    // The thumb's travel along a free length for a value.
    static int64_t Travel(double fraction, int64_t free) { return Trunc(fraction * double(free)); }
};

// The seed is fixed and each test gets a new fixture, so a failing index i can be reached again.
// Adding, removing or moving a draw changes the cases that follow it.
class RangeDifferentialTest : public RangeTest {
protected:
    std::mt19937 random{20261220u};
    int64_t Int(int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(random); }
    // A range: small, or reaching the 32-bit limits.
    std::pair<int32_t, int32_t> Range()
    {
        // About one draw in four lands within 5 of a 32-bit limit, for each end on its own.
        // Otherwise the upper end is built on the lower one, so lo <= hi holds, and a range of one
        // value can occur.
        const int64_t lo = Int(0, 3) == 0 ? INT_MIN + Int(0, 5) : Int(-1000, 1000);
        const int64_t hi = Int(0, 3) == 0 ? INT_MAX - Int(0, 5) : lo + Int(0, 3000);
        return {int32_t(lo), int32_t(std::min<int64_t>(hi, INT_MAX))};
    }
    // A horizontal drag is measured along x, so y is fixed. The event goes straight to the handler
    // without hit testing, so x may lie outside the widget.
    static MouseEvent MoveTo(int32_t x)
    {
        MouseEvent m;
        m.EventCode = MouseEvent::eMouseMove;
        m.LocX = x;
        m.LocY = 0;
        return m;
    }
};

TEST_F(RangeDifferentialTest, SliderDragsAgreeWithTheFormulas)
{
    Slider* s = MakeSlider("");
    for (int i = 0; i < 3000; ++i) {
        const int32_t width = int32_t(Int(1, 2000));
        // About one case in five takes a thumb from 1 shorter to 5 longer than the slider, so that
        // free lengths of 1, 0 and below occur often.
        const int32_t thumbWidth = int32_t(Int(0, 4) == 0 ? width + Int(-1, 5) : Int(0, width));
        const std::pair<int32_t, int32_t> range = Range();
        const int32_t lo = range.first, hi = range.second;
        s->SetRange(lo, hi);
        s->GetThumb()->SetSize(utlPoint(thumbWidth, 20));
        s->SetSize(utlPoint(width, 20));
        const int32_t start = int32_t(Int(lo, hi));
        s->SetValue(start);
        s->SetSize(utlPoint(width, 20));  // placed whether the value changed or not
        const int64_t free = int64_t(width) - thumbWidth;
        const double span = double(int64_t(hi) - lo);
        // For a range of one value the division would be 0 / 0, so the fraction is set to 0 and
        // the thumb expected at the start.
        auto fraction = [&](int64_t v) { return hi == lo ? 0.0 : double(v - lo) / span; };
        const int64_t from = RangeModel::Travel(fraction(s->GetValue()), free);
        ASSERT_EQ(s->GetThumb()->GetAnchorOffset().x, from) << i;

        const int32_t x0 = int32_t(Int(-100, 3000));
        const int32_t dx = int32_t(Int(-3000, 3000));
        MouseEvent m = MoveTo(x0);
        // No part is down yet, so this move just records x0. Pressing the thumb then starts the
        // drag, and the second move counts as dx from there.
        s->OnPartMouseMove(&m);
        s->GetThumb()->SetDown(true);
        m = MoveTo(x0 + dx);
        s->OnPartMouseMove(&m);
        int64_t expected = lo;
        if (free > 0) {
            const int64_t candidate = std::clamp<int64_t>(from + dx, 0, free);
            // The minimum is added before the cut, and that order matters below zero. With a free
            // length of 100, offset 33 and range -10..0: 3.3 - 10 + 0.5 = -6.2 gives -6, although
            // -6.7 is nearer to -7.
            expected = RangeModel::Trunc(double(candidate) / double(free) * span + double(lo) + 0.5);
            // The added 0.5 can pass a negative maximum: at full travel over -10..-3, -3 + 0.5 =
            // -2.5 is cut to -2, and the clamp brings it back to -3.
            expected = std::clamp<int64_t>(expected, lo, hi);
        }
        ASSERT_EQ(s->GetValue(), expected) << i << ": " << lo << ".." << hi << " w " << width << " t " << thumbWidth
                                           << " from " << from << " dx " << dx;
        // After the move the thumb stands where the new value puts it, which can be short of the
        // mouse, and not at the raw candidate offset.
        ASSERT_EQ(s->GetThumb()->GetAnchorOffset().x, RangeModel::Travel(fraction(expected), free)) << i;
        // The drag has to end before the next round changes range and sizes, or the new round
        // would start in the middle of it.
        s->GetThumb()->SetDown(false);
        ASSERT_FALSE(s->IsDragging());
    }
}

TEST_F(RangeDifferentialTest, ScrollBarDragsAgreeWithTheFormulas)
{
    ScrollBar* b = MakeBar("style=\"horizontal\"");
    const int32_t thumbWidth = 20;  // its picture's region
    for (int i = 0; i < 3000; ++i) {
        const int32_t button = int32_t(Int(0, 40));
        const int32_t width = int32_t(Int(0, 2000));
        const std::pair<int32_t, int32_t> range = Range();
        const int32_t lo = range.first, hi = range.second;
        // Pages are mostly small, including zero and negative ones; about one in six comes from
        // the full 32-bit range, so the page can exceed the range by far.
        const int32_t page = int32_t(Int(0, 5) == 0 ? Int(INT_MIN, INT_MAX) : Int(-5, 400));
        b->GetLesser()->SetSize(utlPoint(button, 20));
        b->GetGreater()->SetSize(utlPoint(button, 20));
        b->SetSize(utlPoint(width, 20));
        b->Layout();
        b->SetPageSize(page);
        b->SetRange(lo, hi);
        // Worked in 64 bits, because hi - page can leave the 32-bit range in both directions. A
        // page of 0 allows values up to hi + 1 and a negative page more: hi 100 with page -5 gives
        // 106.
        const int64_t top = std::min<int64_t>(int64_t(hi) - page + 1, INT_MAX);
        // std::clamp requires its lower bound not to exceed the upper one, so a page that covers
        // the range is handled apart and yields lo.
        auto clampValue = [&](int64_t v) { return lo < top ? std::clamp<int64_t>(v, lo, top) : int64_t(lo); };
        b->SetValue(Int(lo, hi));
        // Counts both ends, so 0..99 is 100 values. Less a page of 10, that leaves the divisor 90,
        // the same as the distance from lo to the highest value.
        const int64_t span = int64_t(hi) - lo + 1;
        auto fraction = [&](int64_t v) { return span > page ? double(v - lo) / double(span - page) : 0.0; };
        // Turns negative when the buttons are wider than the bar: width 10 with buttons of 40
        // gives -70, and the track is expected to report just that size.
        const int64_t track = int64_t(width) - 2 * button;
        const int64_t free = track - thumbWidth;
        const int64_t from = RangeModel::Travel(fraction(b->GetValue()), free);
        ASSERT_EQ(b->GetTrack()->GetSize().x, track) << i;
        ASSERT_EQ(b->GetThumb()->GetAnchorOffset().x, from + button) << i;

        const int32_t x0 = int32_t(Int(-100, 3000));
        const int32_t dx = int32_t(Int(-3000, 3000));
        MouseEvent m = MoveTo(x0);
        b->OnPartMouseMove(&m);
        b->GetThumb()->SetDown(true);
        m = MoveTo(x0 + dx);
        b->OnPartMouseMove(&m);
        int64_t expected = clampValue(lo);
        if (free > 0) {
            const int64_t candidate = std::clamp<int64_t>(from + dx, 0, free);
            // Unlike the slider's formula there is no 0.5, so the fraction is dropped. The cut
            // still goes toward zero after lo is added, so with lo -10 a travel of 3.3 gives -6.7
            // and then -6.
            expected = clampValue(
                RangeModel::Trunc(double(candidate) / double(free) * double(int64_t(hi) - page - lo + 1) + double(lo)));
        }
        ASSERT_EQ(b->GetValue(), expected) << i << ": " << lo << ".." << hi << " page " << page << " w " << width
                                           << " buttons " << button << " from " << from << " dx " << dx;
        // The thumb's offset counts from the bar's edge and not from the track's, hence the added
        // button width.
        ASSERT_EQ(b->GetThumb()->GetAnchorOffset().x, RangeModel::Travel(fraction(expected), free) + button) << i;
        b->GetThumb()->SetDown(false);
        ASSERT_FALSE(b->IsDragging());
    }
}

}  // namespace
