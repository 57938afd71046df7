// The skeleton display: the tool factory's switch of bit 0x80 and what the
// bone piece then shows - one body's skeleton, one bone of it highlighted by
// name - looked up at every draw so a body that dies or a skeleton that
// grows leaves nothing stale behind.
#include "support/body_fixture.h"
#include "support/piece_draw.h"
#include "support/report_capture.h"

#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxToolFactory.h"
#include "lumarc/graphics/gfxToolSkeletonPieces.h"
#include "lumarc/physics/phySkeleton.h"

#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace {

// The bone stand-in shows the diffuse colour alone.
const char* const kDiffuseOnlyFx = R"(
float4x4 gWorld : World;
float4 MatDiffuse; float4 MatAmbient; float4 MatSpecular; float4 MatEmissive;
int UseVertexColor; float DepthBias; float GhostAlpha;
float4 VS(float3 p : POSITION) : POSITION { return mul(float4(p, 1), gWorld); }
float4 PS() : COLOR { return MatDiffuse; }
technique T < string VertexDecl = "position0 float3 normal0 float3 diffuse d3dcolor"; >
{ pass P0 { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }
)";

constexpr uint32_t kBlack = 0xFF000000u;
constexpr uint32_t kRoot = 0xFFFA3200u;  // (250, 50, 0)
constexpr uint32_t kLeaf = 0xFF32C832u;  // (50, 200, 50)
constexpr uint32_t kWhite = 0xFFFFFFFFu; // the bone piece's diffuse as built

class SkeletonDisplay : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        AddEffect("LumToolMaterialNoMap.fx", kDiffuseOnlyFx);
        declarations = std::make_unique<effVertexDeclFactory>();
        MakeList();
    }
    void TearDown() override
    {
        factory.reset();
        declarations.reset();
        BodyFixture::TearDown();
    }
    void MakeFactory()
    {
        factory = std::make_unique<gfxToolFactory>();
        ASSERT_EQ(factory->Initialize(), 0);
        ASSERT_NE(factory->GetBonePiece(), nullptr);
        factory->GetBonePiece()->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    }
    // A root "root" and its leaf "hand", scaled 10 so each joint has radius
    // 0.3. The stand-in draws in clip space: on the 64 x 64 target pixel
    // x = 32 (x + 1), y = 32 (1 - y).
    static void Pose(gfxBody& body, float y)
    {
        phySkeleton& skeleton = body.GetSkeleton();
        if (skeleton.GetNumBones() < 2) {
            skeleton.SetNumBones(2);
            skeleton.GetBone(0).Init(0, -1);
            skeleton.GetBone(0).m_childCount = 1;
            skeleton.GetBone(1).Init(1, 0);
            skeleton.GetBone(0).SetName("root");
            skeleton.GetBone(1).SetName("hand");
        }
        // Worked out once here; nothing recomputes them while undisturbed.
        skeleton.UpdateBoneTransforms();
        const float x[2] = {-0.5f, 0.5f};
        for (int i = 0; i < 2; ++i) {
            skeleton.GetBone(i).m_world.SetUniformScale(10.0f);
            skeleton.GetBone(i).m_world.SetPosition(matVector3(x[i], y, 0.5f));
        }
    }
    // One frame: the bodies submitted, every queued bone-piece entry drawn
    // in list order over one black picture.
    std::map<std::pair<int, int>, uint32_t> Frame(std::initializer_list<gfxBody*> bodies, int* bonesQueued = nullptr)
    {
        list->Reset();
        for (gfxBody* b : bodies)
            b->SubmitGeometry(*list);
        // Depth is cleared once a frame, as the engine does; each draw below
        // clears the colour only.
        dev->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        std::vector<uint32_t> frame(64 * 64, kBlack);
        int queued = 0;
        gfxVisBonePiece* bones = factory->GetBonePiece();
        for (const gfxDisplayListEntry* e : list->GetEntries()) {
            if (e->piece != bones)
                continue;
            ++queued;
            const std::vector<uint32_t> pixels = mvtest::DrawPiece(*bones, bones->GetEffect(), gfx, dev, e->userValue);
            for (size_t i = 0; i < frame.size() && i < pixels.size(); ++i)
                if (pixels[i] != kBlack)
                    frame[i] = pixels[i];
        }
        list->Reset();
        if (bonesQueued)
            *bonesQueued = queued;
        std::map<std::pair<int, int>, uint32_t> out;
        for (int py = 0; py < 64; ++py)
            for (int px = 0; px < 64; ++px)
                out[{px, py}] = frame[size_t(py) * 64 + size_t(px)];
        return out;
    }
    // Four points 3 pixels off the centre diagonally: inside a joint of
    // radius 9.6 pixels, off the row of a link through the centre.
    static void ExpectJoint(const std::map<std::pair<int, int>, uint32_t>& frame, int x, int y, uint32_t colour)
    {
        for (const auto& d : {std::pair<int, int>{-3, -3}, {3, -3}, {-3, 3}, {3, 3}})
            EXPECT_EQ(frame.at({x + d.first, y + d.second}), colour) << "joint at " << x << "," << y;
    }

    std::unique_ptr<effVertexDeclFactory> declarations;
    std::unique_ptr<gfxToolFactory> factory;
};

TEST_F(SkeletonDisplay, SwitchesBitSevenAndPointsTheBonePieceAtOneBody)
{
    gfxBody a, b;
    Pose(a, -0.5f);
    Pose(b, 0.5f);
    // b names its leaf otherwise: "hand" is a's alone.
    b.GetSkeleton().GetBone(1).SetName("claw");
    MakeFactory();
    gfxVisBonePiece* bones = factory->GetBonePiece();
    EXPECT_EQ(bones->GetSkeletonFilter(), nullptr); // every bone until told

    const struct {
        gfxBody* body; // null: hide
        const char* bone;
        uint32_t flagsBefore, flagsAfter;
        gfxBody* filter;
        const phyBone* highlighted;
    } rows[] = {
        {&a, nullptr, 0x0, 0x80, &a, nullptr},
        {&a, "hand", 0x41, 0xC1, &a, &a.GetSkeleton().GetBone(1)},
        {&a, "root", 0x80, 0x80, &a, &a.GetSkeleton().GetBone(0)},
        {&a, "nobody", 0x0, 0x80, &a, nullptr},           // unknown bone: none marked
        {&b, "hand", 0x0, 0x80, &b, nullptr},             // a's bone name, not in b
        {&b, "claw", 0x4000, 0x4080, &b, &b.GetSkeleton().GetBone(1)},
        {&a, "", 0x0, 0x80, &a, nullptr},
        {nullptr, nullptr, 0xC1, 0x41, &b, nullptr},      // hidden: the other bits stay
        {nullptr, nullptr, 0x0, 0x0, &b, nullptr},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << (r.body == &a ? "a" : r.body == &b ? "b" : "none") << " "
                                        << (r.bone ? r.bone : "(no bone)"));
        // Each row starts from b shown with its "claw" marked.
        factory->DisplaySkeleton(&b, "claw");
        factory->SetFlags(r.flagsBefore);
        if (r.body)
            factory->DisplaySkeleton(r.body, r.bone);
        else
            factory->HideSkeleton();
        EXPECT_EQ(factory->GetFlags(), r.flagsAfter);
        EXPECT_EQ(bones->GetSkeletonFilterBody(), r.filter);
        EXPECT_EQ(bones->GetSkeletonFilter(), &r.filter->GetSkeleton());
        if (r.body) {
            EXPECT_EQ(bones->GetHighlightedBone(), r.highlighted);
        }
    }

    // Before the pieces are built only the bit can change.
    factory->Release();
    factory->SetFlags(0);
    factory->DisplaySkeleton(&a, "hand");
    EXPECT_EQ(factory->GetFlags(), 0x80u);
    factory->HideSkeleton();
    EXPECT_EQ(factory->GetFlags(), 0x0u);
}

TEST_F(SkeletonDisplay, FrameShowsTheBonesOfThatBodyOnly)
{
    // a's joints around pixels (16, 48) and (48, 48), b's around (16, 16)
    // and (48, 16).
    gfxBody a, b;
    Pose(a, -0.5f);
    Pose(b, 0.5f);
    MakeFactory();
    factory->SetFlags(0x80); // set by hand: every bone of every body
    auto frame = Frame({&a, &b});
    ExpectJoint(frame, 16, 48, kRoot);
    ExpectJoint(frame, 48, 48, kLeaf);
    ExpectJoint(frame, 16, 16, kRoot);
    ExpectJoint(frame, 48, 16, kLeaf);

    factory->DisplaySkeleton(&a);
    int queued = 0;
    frame = Frame({&a, &b}, &queued);
    EXPECT_EQ(queued, 4); // every body still queues its bones; b's draw nothing
    ExpectJoint(frame, 16, 48, kRoot);
    ExpectJoint(frame, 48, 48, kLeaf);
    ExpectJoint(frame, 16, 16, kBlack);
    ExpectJoint(frame, 48, 16, kBlack);
    // Away from both joints of a nothing was drawn (the links are 0.32
    // pixels thin and pass between pixel centres' rows here).
    for (const auto& p : {std::pair<int, int>{32, 32}, {16, 30}, {48, 63}, {0, 0}})
        EXPECT_EQ(frame.at(p), kBlack) << p.first << "," << p.second;

    factory->HideSkeleton();
    frame = Frame({&a, &b}, &queued);
    EXPECT_EQ(queued, 0);
    ExpectJoint(frame, 16, 48, kBlack);
}

// A device restart (Release, then Initialize) builds a new bone piece while
// bit 0x80 stays set: it shows the body chosen before, with its bone still
// marked, also when the choice was made while the pieces were released;
// a body that went meanwhile shows nothing, not every body's bones.
TEST_F(SkeletonDisplay, TheChoiceOutlivesADeviceRestart)
{
    gfxBody a, b;
    Pose(a, -0.5f);
    Pose(b, 0.5f);
    MakeFactory();
    auto restart = [&](const std::function<void()>& whileReleased) {
        factory->Release();
        if (whileReleased)
            whileReleased();
        ASSERT_EQ(factory->Initialize(), 0);
        ASSERT_NE(factory->GetBonePiece(), nullptr);
        factory->GetBonePiece()->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
    };

    factory->DisplaySkeleton(&a, "hand");
    restart(nullptr);
    EXPECT_EQ(factory->GetFlags(), 0x80u);
    EXPECT_EQ(factory->GetBonePiece()->GetSkeletonFilterBody(), &a);
    EXPECT_EQ(factory->GetBonePiece()->GetHighlightedBone(), &a.GetSkeleton().GetBone(1));
    // (a's marked leaf is drawn as axes, whose +y shaft crosses b's leaf.)
    auto frame = Frame({&a, &b});
    ExpectJoint(frame, 16, 48, kRoot);
    ExpectJoint(frame, 16, 16, kBlack);

    restart([&] { factory->DisplaySkeleton(&b); });
    EXPECT_EQ(factory->GetBonePiece()->GetSkeletonFilterBody(), &b);
    EXPECT_EQ(factory->GetBonePiece()->GetHighlightedBone(), nullptr);
    frame = Frame({&a, &b});
    ExpectJoint(frame, 16, 48, kBlack);
    ExpectJoint(frame, 48, 48, kBlack);
    ExpectJoint(frame, 16, 16, kRoot);
    ExpectJoint(frame, 48, 16, kLeaf);

    auto gone = std::make_unique<gfxBody>();
    Pose(*gone, 0.0f);
    factory->DisplaySkeleton(gone.get(), "root");
    restart([&] { gone.reset(); });
    EXPECT_EQ(factory->GetFlags(), 0x80u);
    EXPECT_EQ(factory->GetBonePiece()->GetSkeletonFilter(), nullptr);
    frame = Frame({&a, &b});
    for (const auto& p : frame)
        if (p.second != kBlack) {
            ADD_FAILURE() << "pixel " << p.first.first << "," << p.first.second << " drawn";
            break;
        }
}

TEST_F(SkeletonDisplay, HighlightedBoneIsDrawnAsAxesInsteadOfAJoint)
{
    // The first draw of a fresh bone piece: the axes (three shafts of
    // radius 0.3 from the joint's centre, the +z one cut at the far plane
    // to its first part) take the diffuse colour the piece was built with,
    // white; the leaf's joint is drawn after them.
    gfxBody a;
    Pose(a, -0.5f);
    MakeFactory();
    factory->DisplaySkeleton(&a, "root");
    auto frame = Frame({&a});
    EXPECT_EQ(frame.at({13, 45}), kWhite);
    ExpectJoint(frame, 48, 48, kLeaf);
    // Marking the leaf instead: the root is a joint again, and the leaf's
    // axes keep the last colour set, the root joint's.
    factory->DisplaySkeleton(&a, "hand");
    frame = Frame({&a});
    ExpectJoint(frame, 16, 48, kRoot);
    EXPECT_EQ(frame.at({45, 45}), kRoot);
    EXPECT_EQ(frame.at({51, 45}), kRoot);
}

TEST_F(SkeletonDisplay, BodyThatGoesOrGrowsLeavesNothingStale)
{
    auto a = std::make_unique<gfxBody>();
    gfxBody b;
    Pose(*a, -0.5f);
    Pose(b, 0.5f);
    MakeFactory();
    gfxVisBonePiece* bones = factory->GetBonePiece();
    factory->DisplaySkeleton(a.get(), "hand");

    // The skeleton grows: its bones move to a new array. The highlight and
    // the filter follow it.
    const phyBone* before = &a->GetSkeleton().GetBone(1);
    a->GetSkeleton().SetNumBones(40);
    Pose(*a, -0.5f);
    ASSERT_NE(&a->GetSkeleton().GetBone(1), before); // really moved
    EXPECT_EQ(bones->GetHighlightedBone(), &a->GetSkeleton().GetBone(1));
    int queued = 0;
    auto frame = Frame({a.get(), &b}, &queued);
    EXPECT_EQ(queued, 42);
    ExpectJoint(frame, 16, 48, kRoot);
    ExpectJoint(frame, 16, 16, kBlack);

    // A body still loading has no bones: its bone is marked once it has.
    gfxBody loading;
    factory->DisplaySkeleton(&loading, "hand");
    EXPECT_EQ(bones->GetHighlightedBone(), nullptr);
    Pose(loading, 0.0f);
    EXPECT_EQ(bones->GetHighlightedBone(), &loading.GetSkeleton().GetBone(1));
    factory->DisplaySkeleton(a.get(), "hand");

    // The body goes while the bit stays set: nothing is shown, not even the
    // other body's bones.
    a.reset();
    EXPECT_EQ(factory->GetFlags(), 0x80u);
    EXPECT_EQ(bones->GetSkeletonFilterBody(), nullptr);
    EXPECT_EQ(bones->GetSkeletonFilter(), nullptr);
    EXPECT_EQ(bones->GetHighlightedBone(), nullptr);
    frame = Frame({&b}, &queued);
    EXPECT_EQ(queued, 2);
    for (const auto& p : frame)
        if (p.second != kBlack) {
            ADD_FAILURE() << "pixel " << p.first.first << "," << p.first.second << " drawn";
            break;
        }

    // A null body shows nothing either; clearing the filter shows every body.
    factory->DisplaySkeleton(nullptr, "hand");
    EXPECT_EQ(factory->GetFlags(), 0x80u);
    frame = Frame({&b});
    ExpectJoint(frame, 16, 16, kBlack);
    bones->ClearSkeletonFilter();
    frame = Frame({&b});
    ExpectJoint(frame, 16, 16, kRoot);
}

} // namespace
