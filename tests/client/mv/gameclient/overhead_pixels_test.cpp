// What the overhead manager puts on the screen: the engine shell on a
// 640 x 480 software device with the bundled UI (scale 0.5, the front end
// hidden, nothing else drawn over the black), a person standing 10 ahead of
// a view at the origin looking along +z with a field of view of pi/2 across
// the 640 pixels (a point (x, y, z) lands at (320 + 320 x / z,
// 240 - 320 y / z)), its name and health bar placed over it and drawn. The
// box (-0.5, 0, -0.5)..(0.5, 2, 0.5) about (0, -1, 10) spans pixels x
// 303..337 and y 206..274, its centre (320, 240); the head bone 1.6 up,
// (0, 0.6, 10), lands at (320, 221): the head rectangle (303, 187, 337, 255)
// is in UI units (606, 374, 674, 510), its top middle (640, 374) the anchor.
// The bar, 64 x 6 hung from its bottom middle, covers UI (608, 368)-(672,
// 374), pixels (304, 184)-(336, 187). Tinted opaque red, the filler's art
// (red 168, 96 and 50 in its three bands) keeps its red and loses its green
// and blue.
#include "client/mv/gameclient/entitybody.h"
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameclient.h"
#include "client/mv/gameclient/overheadmanager.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/drawables/coloredrect.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/widgets/sceneview.h"
#include "compat/win32/winuser.h"
#include "lumarc/framework/LumarcApp.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "ostrel2/thread/thrThreading.h"

#include "script_fixture.h"
#include "support/device_effect_fixture.h"
#include "support/engine_effect_build.h"
#include "support/python_test_support.h"
#include "support/scratch.h"
#include "support/ui_data_assets.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace overhead_pixels_test {

std::string ReadWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class BoxBody : public gfxBody {
public:
    const phyBoundingBox& GetBounds() override { return box; }
    phyBoundingBox box;
};

class OverheadPixels : public ::testing::Test, protected mvtest::ScriptScope {
protected:
    // Threading on before the fixture makes the client, whose asset manager
    // starts its background loader: enabled after, the loader could wait
    // on a lock that was not yet one (run first in a process, the first
    // case hung in its effects' build).
    static void SetUpTestSuite()
    {
        thrEnableThreading();
        mvtest::StartInterpreter();
    }
    void SetUp() override
    {
        ASSERT_TRUE(mvtest::EnterFreshFolder());
        // The game client is the shell: there is one application, whose
        // player the manager asks for. Its own start-up is not run.
        app = client.get();
        app->GetLumarc().GetAssetManager().AddResolver(&resolver);
        ASSERT_EQ(efftest::BuildEngineEffects(resolver), "");
        for (const char* name : {"ui_mouse_mask.dds", "Morvane_UI_EXPORT.xml", "DefaultNoTexture.dds",
                                 "ui_frontend_art.dds", "ui_login_art.dds"})
            resolver.files[name] = ReadWhole(mvtest::DataFolder() + "/" + name);
        gfxDeviceSettings& s = app->GetSettings();
        s.windowedWidth = 640;
        s.windowedHeight = 480;
        s.fullScreen = 0;
        s.optionFlag5 = 1;
        s.optionFlag6 = 1;
        ASSERT_EQ(app->CreateEngineWindow(nullptr, nullptr, nullptr, "Overhead", SW_SHOW), 0);
        ASSERT_EQ(app->LumarcApp::Initialize(), 0);
        ui = std::make_unique<UIManager>();
        ASSERT_EQ(ui->Init(nullptr, app->GetWindow(), &app->GetLumarc(), utlPoint(1280, 960), utlPoint(1706, 960),
                           nullptr, nullptr),
                  0);
        ASSERT_FLOAT_EQ(ui->GetScaleX(), 0.5f);
        ASSERT_EQ(ui->LoadDefinitions("Morvane_UI_EXPORT.xml", nullptr), 0);
        Widget::FindByID("FrontEnd")->SetVisible(false);

        NewGlobals();
        StandInEntityManager();
        ASSERT_TRUE(Morvane::EntityManager::Create());
        scene = std::make_unique<Morvane::WorldSceneManager>();
        view = std::make_unique<SceneView>(utlPoint(1280, 960), true);
        TiXmlElement element("SceneView");
        ASSERT_EQ(view->Load(&element), 0);
        view->GetView()->SetSize(640, 480);
        view->GetView()->SetFieldOfView(1.5707964f);
        view->GetView()->SetEnvironment(scene.get());
        manager = std::make_unique<Morvane::OverheadManager>(view.get());
    }
    void TearDown() override
    {
        manager.reset();
        for (Morvane::EntityBody* body : bodies) {
            body->GetSceneBody()->SetInWorld(nullptr);
            if (Morvane::EntityManager::Get())
                Morvane::EntityManager::Get()->UnregisterEntityBody(body->GetEntityId());
            delete body;
        }
        view.reset();
        scene.reset();
        Morvane::EntityManager::Destroy();
        if (globals)
            RemoveStandInEntityManager();
        DropGlobals();
        if (ui)
            ui->UnInit();
        ui.reset();
        if (app)
            app->LumarcApp::Shutdown();
    }
    Morvane::EntityBody& Person(uint64_t id, const matVector3& at)
    {
        auto* render = new BoxBody;
        render->box.SetMinMax(matVector3(-0.5f, 0.0f, -0.5f), matVector3(0.5f, 2.0f, 0.5f));
        phySkeleton& skeleton = render->GetSkeleton();
        skeleton.SetNumBones(1);
        skeleton.GetBone(0).Init(0, -1);
        skeleton.GetBone(0).SetName("Bip01");
        skeleton.GetBone(0).m_position = matVector3(0.0f, 1.6f, 0.0f);
        skeleton.RebuildLinks();
        skeleton.MarkChanged();
        auto* body = new Morvane::EntityBody(id, render, 0);
        bodies.push_back(body);
        body->SetPosition(at);
        EXPECT_TRUE(Morvane::EntityManager::Get()->RegisterEntityBody(id, body));
        body->GetSceneBody()->SetInWorld(scene.get());
        body->GetSceneBody()->SetVisibilityStamp(scene->GetFrameCounter());
        return *body;
    }
    // The frame the UI draws; 0xRRGGBB, rows top first.
    std::vector<uint32_t> Frame()
    {
        manager->Update(16);
        ui->Update(16);
        ui->Render();
        EXPECT_EQ(app->GetLumarc().Render(), 1);
        std::vector<uint32_t> pixels = efftest::ReadBackBuffer(app->GetLumarc().GetDevice()->GetD3DDevice());
        for (uint32_t& p : pixels)
            p &= 0xFFFFFFu;
        return pixels;
    }
    static bool BarRed(uint32_t p)
    {
        const uint32_t r = p >> 16 & 0xFF, g = p >> 8 & 0xFF, b = p & 0xFF;
        return g == 0 && b == 0 && r >= 50 && r <= 168;
    }

    std::unique_ptr<Morvane::GameClient> client = std::make_unique<Morvane::GameClient>(nullptr);
    asstest::Journal journal;
    efftest::SizedResolver resolver{&journal};
    LumarcApp* app = nullptr;
    std::unique_ptr<UIManager> ui;
    std::unique_ptr<Morvane::WorldSceneManager> scene;
    std::unique_ptr<SceneView> view;
    std::unique_ptr<Morvane::OverheadManager> manager;
    std::vector<Morvane::EntityBody*> bodies;
};

TEST_F(OverheadPixels, TheNameStandsOnTheHealthBarOverThePersonUntilItWalksAway)
{
    client->SetCurrentManifestationId(1);
    Person(1, matVector3(0.0f, -1.0f, 0.0f));
    Morvane::EntityBody& pilgrim = Person(2, matVector3(0.0f, -1.0f, 10.0f));
    manager->DisplayHealth(2, 1.0f);
    manager->DisplayName(2, u"Pilgrim", 0xFFECE4CCu);
    std::vector<uint32_t> p = Frame();
    ASSERT_EQ(p.size(), size_t(640 * 480));
    const auto at = [&](int x, int y) { return p[size_t(y * 640 + x)]; };
    // The bar's pixels (the rasteriser leaves out the row and the column
    // whose centres lie on its top and left edges), and the black round it.
    for (int y = 185; y < 187; ++y)
        for (int x = 305; x < 336; ++x)
            EXPECT_PRED1(BarRed, at(x, y)) << x << ", " << y << ": " << std::hex << at(x, y);
    for (const auto& [x, y] : {std::pair{303, 185}, std::pair{337, 185}, std::pair{320, 188}})
        EXPECT_EQ(at(x, y), 0u) << x << ", " << y;
    // The name on top of it: lit pixels between the bar's top and the
    // name's height above it, within the name's 160 units (80 pixels)
    // about the anchor, and nothing of it below the bar.
    const int height = manager->FindEntry(2)->name->GetSize().y;
    size_t lit = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            if (at(x, y) == 0 || BarRed(at(x, y)))
                continue;
            ++lit;
            EXPECT_GE(x, 280) << y;
            EXPECT_LT(x, 360) << y;
            EXPECT_GE(y, (368 - height) / 2) << x;
            EXPECT_LT(y, 184) << x;
        }
    EXPECT_GT(lit, 0u) << "the name is drawn";

    // 101 away from the player: neither is drawn.
    pilgrim.SetPosition(matVector3(0.0f, -1.0f, 101.0f));
    p = Frame();
    size_t shown = 0;
    for (uint32_t pixel : p)
        shown += pixel != 0;
    EXPECT_EQ(shown, 0u);
}

// Plates of people standing close never overlap: each plate (the name's
// text as the font measures it, over the bar) that would overlap one lower
// on the screen stands on it instead, and one that overlaps nothing stays
// on its anchor. Two people 0.6 m apart at 10 m (their anchors 19 pixels,
// 38 units, apart: the names' texts run together), three side by side 0.5
// m apart, and two 4 m apart, whose plates are clear of each other.
TEST_F(OverheadPixels, PlatesOfPeopleStandingCloseNeverOverlap)
{
    const struct {
        const char* what;
        std::vector<float> xs;
        std::vector<float> ys;
        bool apart;
    } table[] = {
        {"two close", {0.0f, 0.6f}, {-1.0f, -1.0f}, false},
        {"three side by side", {-0.5f, 0.0f, 0.5f}, {-1.0f, -1.1f, -1.0f}, false},
        {"two apart", {-2.0f, 2.0f}, {-1.0f, -1.0f}, true},
    };
    const char16_t* names[] = {u"Pilgrim", u"Warden", u"Courier"};
    uint64_t next = 100;
    for (const auto& row : table) {
        SCOPED_TRACE(row.what);
        std::vector<uint64_t> ids;
        for (size_t i = 0; i < row.xs.size(); ++i) {
            const uint64_t id = next++;
            Person(id, matVector3(row.xs[i], row.ys[i], 10.0f));
            manager->DisplayHealth(id, 1.0f);
            manager->DisplayName(id, names[i], 0xFFFFFFFFu);
            ids.push_back(id);
        }
        manager->Update(0);
        std::vector<utlRect> plates;
        for (uint64_t id : ids) {
            const Morvane::OverheadManager::OverheadEntry* entry = manager->FindEntry(id);
            ASSERT_NE(entry, nullptr);
            auto* label = dynamic_cast<UIText*>(entry->name.Get());
            ASSERT_NE(label, nullptr);
            const int32_t width = std::max(label->GetTextWidth(), entry->health->GetSize().x);
            ASSERT_GT(label->GetTextWidth(), 0) << "the font measures the name";
            ASSERT_LT(label->GetTextWidth(), label->GetSize().x) << "narrower than its box";
            // The name's bottom middle stands on the bar's top middle.
            const utlPoint n = entry->name->GetAnchorOffset(), h = entry->health->GetAnchorOffset();
            EXPECT_EQ(n, utlPoint(h.x, h.y - entry->health->GetSize().y));
            EXPECT_EQ(h.x, entry->anchor.x);
            EXPECT_LE(h.y, entry->anchor.y) << "a plate moves only up";
            if (row.apart)
                EXPECT_EQ(h, entry->anchor) << "clear of the others, a plate stays on its anchor";
            plates.emplace_back(h.x - width / 2, n.y - entry->name->GetSize().y, h.x + (width + 1) / 2, h.y);
        }
        for (size_t i = 0; i < plates.size(); ++i)
            for (size_t j = i + 1; j < plates.size(); ++j)
                EXPECT_FALSE(plates[i].left < plates[j].right && plates[j].left < plates[i].right &&
                             plates[i].top < plates[j].bottom && plates[j].top < plates[i].bottom)
                    << i << " and " << j;
        if (!row.apart) {
            size_t lifted = 0;
            for (uint64_t id : ids)
                lifted += manager->FindEntry(id)->health->GetAnchorOffset() != manager->FindEntry(id)->anchor;
            EXPECT_EQ(lifted, ids.size() - 1) << "the lowest stays, the others stand on it";
        }
        for (uint64_t id : ids)
            manager->DismissEntity(id);
    }
}

// Legible on any background: the names' font is outlined. The name's glyph
// pixels are those of the name drawn over the black with a channel at half
// or more; the ring round them, the pixels beside a glyph pixel (left,
// right, above, below) that are not one. Drawn again over a backdrop of the
// name's own colour, where a name without an outline would vanish, the ring
// is dark: the outline, black at three quarters opacity (its glyph art's
// 192 of 255) over the backdrop, leaves a quarter of it where it covers a
// pixel whole, and more than half of the ring (the pixels the outline's
// antialiased edge only grazes aside) is under half the backdrop's
// brightness. Without the outline none of it is.
TEST_F(OverheadPixels, TheNameIsRingedDarkOverABackdropOfItsOwnColour)
{
    constexpr uint32_t kColour = 0xFFECE4CCu;
    Person(2, matVector3(0.0f, -1.0f, 10.0f));
    manager->DisplayName(2, u"Pilgrim", kColour);
    const std::vector<uint32_t> black = Frame();
    ASSERT_EQ(black.size(), size_t(640 * 480));
    const auto brightest = [](uint32_t p) { return std::max({p >> 16 & 0xFF, p >> 8 & 0xFF, p & 0xFF}); };
    std::vector<bool> glyph(black.size(), false);
    size_t glyphs = 0;
    for (size_t i = 0; i < black.size(); ++i)
        if (brightest(black[i]) >= 128) {
            glyph[i] = true;
            ++glyphs;
        }
    ASSERT_GT(glyphs, 50u) << "the name is drawn";

    auto* backdrop = new ColoredRect(utlPoint(1280, 960), true, kColour);
    Morvane::OverheadManager::GetContainer()->InsertChild(backdrop, nullptr);
    const std::vector<uint32_t> over = Frame();
    // (The rasteriser leaves out the top row and the left column.)
    const uint32_t back = kColour & 0xFFFFFFu;
    EXPECT_EQ(over[size_t(20 * 640 + 20)], back) << "the backdrop fills the screen";
    const auto sum = [](uint32_t p) { return (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF); };
    size_t ring = 0, dark = 0;
    for (int y = 1; y < 479; ++y)
        for (int x = 1; x < 639; ++x) {
            const size_t i = size_t(y * 640 + x);
            if (glyph[i] || !(glyph[i - 1] || glyph[i + 1] || glyph[i - 640] || glyph[i + 640]))
                continue;
            ++ring;
            dark += 2 * sum(over[i]) < sum(back);
        }
    ASSERT_GT(ring, glyphs / 2);
    EXPECT_GT(dark * 2, ring) << dark << " of the " << ring << " pixels round the glyphs are dark";
}

}  // namespace overhead_pixels_test
