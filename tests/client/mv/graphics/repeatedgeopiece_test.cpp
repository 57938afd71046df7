// Repeated geometry pieces: batches of instance matrices per draw and what
// the pass loop is told, instance culling, the fallback to one draw per
// instance, the copy numbers in the instanced vertices, copies, and the
// same pixels batched as drawn one by one.
#include "scene_fixture.h"
#include "support/body_fixture.h"
#include "support/engine_effect_files.h"
#include "client/mv/graphics/repeatedgeopiece.h"
#include "lumarc/graphics/Effects/effDeviceEffect.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxLightTriageBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Morvane::RepeatedGeoPiece;

// What one turn of the pass loop gave: the callback's flags and the size of the batch it prepared.
struct Step {
    uint32_t answer;
    int drawn; // instances in the draw, 0 when nothing was drawn
};

// Holds the pieces and a stand-alone pass loop, so that a case can compare the callback's answers
// and batch sizes with or without real drawing.
class RepeatedPieceTest : public bodytest::BodyFixture {
protected:
    void SetUp() override
    {
        BodyFixture::SetUp();
        // Declarations reach the device through the factory.
        if (!effVertexDeclFactory::GetInstance())
            declarations = std::make_unique<effVertexDeclFactory>();
        // The two effects differ in the type given here for the copy number. The single float
        // allows batching; the pair forces one draw per instance.
        AddEffect("repeat.fx", scenetest::RepeatEffect("float1"));
        AddEffect("repeat2.fx", scenetest::RepeatEffect("float2"));
        // This bounds the batch size and is shared by all pieces, so a case wanting another value
        // sets it before making its piece.
        effDeviceServices::Get().settings.MatrixArraySize = 25;
        MakeList();
    }
    void TearDown() override
    {
        // The pieces hold device buffers, so they go before the fixture is taken down.
        pieces.clear();
        BodyFixture::TearDown();
        declarations.reset();
    }
    // The fixture keeps ownership; the pointer stays good until TearDown, even when later pieces
    // make the vector grow.
    RepeatedGeoPiece* MakePiece(const char* effect = "repeat.fx")
    {
        auto piece = std::make_unique<RepeatedGeoPiece>();
        Box(matVector3(0, 0, 0), 2.0f, piece.get());
        EXPECT_GE(piece->GetEffect().Load(assId(effect)), 0);
        piece->GetEffect().SetPhaseId(gfxPhaseManager::MakeId(0, 0));
        // Leaves distance as the only ground on which a case here can lose instances.
        piece->SetFrustumCulling(false);
        pieces.push_back(std::move(piece));
        return pieces.back().get();
    }
    // Instances on a 6 x 10 grid in clip space, each a tenth of the box.
    static void Fill(RepeatedGeoPiece& piece, int count)
    {
        piece.m_xforms.resize(size_t(count));
        for (int i = 0; i < count; ++i) {
            piece.m_xforms[size_t(i)].SetScale(0.05f, 0.05f, 0.05f);
            // The column is i % 10 and the row i / 10 in whole numbers: instance 59 is column 9,
            // row 5, at (0.72, 0.7).
            piece.m_xforms[size_t(i)].SetPosition(matVector3(-0.9f + 0.18f * float(i % 10), -0.8f + 0.3f * float(i / 10), 0.5f));
        }
    }
    // The pass loop of a display-list group over the piece's one entry,
    // drawing on the device when `draw`.
    std::vector<Step> Run(RepeatedGeoPiece& piece, bool draw = true)
    {
        list->Reset();
        EXPECT_EQ(piece.Submit(list.get()), 0);
        std::vector<Step> steps;
        // No entry means the piece submitted nothing, which the caller sees as an empty list of
        // steps.
        if (!mapper->last || mapper->last->entries.empty())
            return steps;
        gfxDisplayListEntry* e = mapper->last->entries.back();
        effTechnique* technique = e->effect->GetCurrentTechnique();
        e->technique = technique;
        effDeviceEffect* device = e->effect->GetDeviceEffect();
        if (draw) {
            // Opaque black, so that what an earlier run drew cannot count in this one's pixels.
            dev->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0);
            EXPECT_EQ(gfx->BeginScene(), 0);
            device->SetTechnique(technique);
            device->Begin(0);
            e->effect->Bind();
        }
        EXPECT_EQ(e->piece->Render(e), 0);
        if (draw)
            device->BeginPass(0);
        // The bound keeps a callback that goes on asking for more from hanging the test.
        for (int k = 0; k < 1000; ++k) {
            // The answer is a set of bits: 3 is draw and come again, 1 is draw and stop, 0 is
            // neither. An entry without a callback is drawn once.
            const uint32_t f = e->callback ? e->callback(e, 0, k, gfxLightTriageBase::kDraw) : 1u;
            Step s{f, 0};
            if (f & gfxLightTriageBase::kDraw) {
                // Read straight after the callback, since each call sets up the next batch and its
                // count.
                s.drawn = piece.GetBatchCount();
                if (draw) {
                    // The callback changes parameters while the pass is already open, so they have
                    // to be committed before the draw or it would use the earlier batch's
                    // matrices.
                    effDeviceEffect::CommitActiveChanges();
                    EXPECT_EQ(e->piece->DrawPrimitives(gfx), 0);
                }
            }
            steps.push_back(s);
            if (!(f & gfxLightTriageBase::kMoreLights))
                break;
        }
        if (draw) {
            device->EndPass();
            device->End();
            gfx->EndScene();
        }
        return steps;
    }
    // Step has no comparison of its own; pairs do, and they can be written out as plain expected
    // lists.
    static std::vector<std::pair<uint32_t, int>> Pairs(const std::vector<Step>& steps)
    {
        std::vector<std::pair<uint32_t, int>> out;
        for (const Step& s : steps)
            out.emplace_back(s.answer, s.drawn);
        return out;
    }
    using P = std::vector<std::pair<uint32_t, int>>;

    std::vector<std::unique_ptr<RepeatedGeoPiece>> pieces;
    // Empty when a factory already existed, so that teardown drops only one made here.
    std::unique_ptr<effVertexDeclFactory> declarations;
};

TEST_F(RepeatedPieceTest, SixtyInstancesGoInBatchesOfTwentyFive)
{
    RepeatedGeoPiece* piece = MakePiece();
    Fill(*piece, 60);
    // 60 instances at 25 a batch are 25, 25 and 10, and only the last draw ends the loop.
    EXPECT_EQ(Pairs(Run(*piece, false)), (P{{3, 25}, {3, 25}, {1, 10}}));
    EXPECT_EQ(piece->GetBatchSize(), 25);
    EXPECT_EQ(mapper->last->entries.back()->callback, &RepeatedGeoPiece::PassCallback);
    // The last ten beyond the cull distance from the centre.
    for (int i = 50; i < 60; ++i)
        piece->m_xforms[size_t(i)].SetPosition(matVector3(100.0f, 0.0f, 0.0f));
    piece->SetCullCenter(matVector3(0, 0, 0));
    // The limit is given squared: the moved instances are at 100 x 100 = 10000 against 2500.
    piece->SetCullDistance(50.0f * 50.0f);
    // The second batch still asks for another turn; only that turn finds the remaining ten culled,
    // so it answers 0 and draws nothing.
    EXPECT_EQ(Pairs(Run(*piece, false)), (P{{3, 25}, {3, 25}, {0, 0}}));
    // -1 and 0 both mean no distance culling.
    for (float off : {-1.0f, 0.0f}) {
        // The last ten are still at x = 100, so their return shows that the distance test is off.
        piece->SetCullDistance(off);
        EXPECT_EQ(Pairs(Run(*piece, false)), (P{{3, 25}, {3, 25}, {1, 10}})) << off;
    }
}

TEST_F(RepeatedPieceTest, EachCopyOfTheMeshCarriesItsNumber)
{
    RepeatedGeoPiece* piece = MakePiece();
    Fill(*piece, 3);
    // The instanced buffers are there after a run without drawing.
    Run(*piece, false);
    const gfxVertexBuffer& vb = piece->GetInstancedVertices();
    ASSERT_TRUE(vb.IsValid());
    const uint32_t n = uint32_t(piece->GetStream(0).GetCount());
    // Room for a full batch of 25 copies, though the piece has only three instances.
    ASSERT_EQ(vb.GetCount(), n * 25);
    const D3DVERTEXELEMENT9* number = vb->GetDeclaration().FindElement(1, D3DDECLUSAGE_TEXCOORD);
    const D3DVERTEXELEMENT9* position = vb->GetDeclaration().FindElement(0, D3DDECLUSAGE_POSITION);
    ASSERT_TRUE(number && position);
    const uint8_t* data = vb->Lock(0, vb.GetCount(), D3DLOCK_READONLY);
    const uint8_t* source = piece->GetStream(0)->Lock(0, n, D3DLOCK_READONLY);
    ASSERT_TRUE(data && source);
    const uint32_t stride = vb->GetStride();
    const D3DVERTEXELEMENT9* sourcePosition = piece->GetStream(0)->GetDeclaration().FindElement(0, D3DDECLUSAGE_POSITION);
    for (uint32_t k = 0; k < 25; ++k) {
        for (uint32_t v = 0; v < n; ++v) {
            // No copy has the number -1, so a value that was not read cannot pass for one.
            float f = -1.0f;
            std::memcpy(&f, data + size_t(k * n + v) * stride + number->Offset, 4);
            ASSERT_EQ(f, float(k)) << k << " " << v;
            // Compares the three position floats. The two buffers each use their own stride and
            // offset, because the instanced vertex also carries the number.
            ASSERT_EQ(std::memcmp(data + size_t(k * n + v) * stride + position->Offset,
                                  source + size_t(v) * piece->GetStream(0)->GetStride() + sourcePosition->Offset, 12),
                      0);
        }
    }
    piece->GetStream(0)->Unlock();
    vb->Unlock();
    const gfxIndexBuffer& ib = piece->GetInstancedIndices();
    ASSERT_EQ(ib.GetCount(), piece->GetIndexBuffer().GetCount() * 25);
    const uint32_t ni = piece->GetIndexBuffer().GetCount();
    const uint16_t* own = piece->GetIndexBuffer()->Lock(0, ni, D3DLOCK_READONLY);
    // Copied out so that the piece's own indices can be unlocked before the instanced ones are
    // locked.
    std::vector<uint16_t> first(own, own + ni);
    piece->GetIndexBuffer()->Unlock();
    const uint16_t* all = ib->Lock(0, ib.GetCount(), D3DLOCK_READONLY);
    for (uint32_t k = 0; k < 25; ++k)
        for (uint32_t i = 0; i < ni; ++i)
            ASSERT_EQ(all[k * ni + i], uint16_t(first[i] + k * n));
    // Each copy's indices are moved on by the vertices before it: with a mesh of 24 vertices,
    // index 5 in copy 2 would be 53. They are 16 bits wide, so all 25 copies together must fit
    // that range.
    ib->Unlock();

    // A copy shares the buffers and starts with no instances.
    std::unique_ptr<gfxGeometryPiece> copy(piece->Clone());
    // Clone returns the base type and leaves ownership with the caller; the cast is good because
    // the source is a RepeatedGeoPiece.
    auto* repeated = static_cast<RepeatedGeoPiece*>(copy.get());
    EXPECT_TRUE(repeated->m_xforms.empty());
    EXPECT_EQ(repeated->GetBatchSize(), 25);
    EXPECT_EQ(repeated->GetInstancedVertices().Get(), vb.Get());
    Fill(*repeated, 30);
    // The copy batches its own 30 instances, as 25 and 5, without regard to the three of its
    // source.
    EXPECT_EQ(Pairs(Run(*repeated, false)), (P{{3, 25}, {1, 5}}));
}

TEST_F(RepeatedPieceTest, WithoutASingleFloatNumberEachInstanceIsItsOwnDraw)
{
    RepeatedGeoPiece* piece = MakePiece("repeat2.fx");
    Fill(*piece, 3);
    // The same answers as for batches, but with one instance to each step.
    EXPECT_EQ(Pairs(Run(*piece, false)), (P{{3, 1}, {3, 1}, {1, 1}}));
    EXPECT_EQ(piece->GetBatchSize(), 1);
    EXPECT_FALSE(piece->GetInstancedVertices().IsValid());
    EXPECT_EQ(mapper->last->entries.back()->callback, &RepeatedGeoPiece::SingleInstanceCallback);
    // Without room for matrices nothing is drawn at all.
    effDeviceServices::Get().settings.MatrixArraySize = 0;
    RepeatedGeoPiece* none = MakePiece();
    Fill(*none, 3);
    list->Reset();
    // Having no room is not an error to the caller: the submit still returns 0.
    EXPECT_EQ(none->Submit(list.get()), 0);
    EXPECT_EQ(none->GetBatchSize(), 0);
}

TEST_F(RepeatedPieceTest, BatchedDrawsGiveThePixelsOfSingleDraws)
{
    RepeatedGeoPiece* batched = MakePiece();
    Fill(*batched, 60);
    Run(*batched);
    // Read before the second run, which clears and redraws the same target.
    const std::vector<uint32_t> a = efftest::ReadBackBuffer(dev);
    // The same instances through the rigid technique, one draw each.
    effDeviceServices::Get().settings.MatrixArraySize = 1;
    RepeatedGeoPiece* single = MakePiece("repeat2.fx");
    Fill(*single, 60);
    const std::vector<Step> steps = Run(*single);
    // Confirms that the second picture really took one draw per instance, so the two ways are
    // being compared.
    EXPECT_EQ(steps.size(), 60u);
    const std::vector<uint32_t> b = efftest::ReadBackBuffer(dev);
    int lit = 0;
    for (uint32_t p : a)
        lit += p == 0xFFFFFFFFu;
    // More than one white pixel per instance on average; without this, two black pictures would
    // pass as equal.
    EXPECT_GT(lit, 60);
    EXPECT_EQ(a, b);
}

}  // namespace
