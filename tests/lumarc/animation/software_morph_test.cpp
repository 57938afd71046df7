// The fast processor morphs against hand-worked vertices: targets in buffers
// of their own and targets packed into the base, into the three registered
// destination layouts, reached through the tables by the destination's
// registered index.
#include "lumarc/animation/anmSoftwareMorph.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "support/engine_device.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using Floats = std::vector<float>;

const uint32_t kKindFVF[4] = {0, D3DFVF_XYZ, D3DFVF_XYZ | D3DFVF_NORMAL, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1};

gfxVertexBuffer Slice(const effVertexDecl& declaration, const void* data, uint32_t count, uint32_t flags = 0)
{
    gfxVertexBuffer slice;
    EXPECT_EQ(slice.Create(declaration, count, flags, nullptr), 0);
    if (data) {
        EXPECT_EQ(slice.SetData(data, count, 0), 0);
    }
    return slice;
}

gfxVertexBuffer FloatSlice(uint32_t fvf, const Floats& data)
{
    effVertexDecl declaration(fvf);
    return Slice(declaration, data.data(), uint32_t(data.size() * 4 / declaration.GetVertexSize()));
}

Floats ReadFloats(gfxVertexBuffer& slice, uint32_t count)
{
    Floats out(count * slice->GetStride() / 4);
    const uint8_t* p = slice->Lock(0, count, D3DLOCK_READONLY);
    EXPECT_NE(p, nullptr);
    if (p)
        std::memcpy(out.data(), p, out.size() * 4);
    slice->Unlock();
    return out;
}

void ExpectNear(const Floats& got, const Floats& want)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 2e-6f) << "float " << i;
}

utlRefHandle<gfxMorphWeightArrayImpl> Weights(const Floats& values)
{
    utlRefHandle<gfxMorphWeightArrayImpl> array(new gfxMorphWeightArrayImpl);
    array->Init(int(values.size()), utlStringId());
    std::copy(values.begin(), values.end(), array->GetWeights());
    return array;
}

// A destination of the kind, its registered index checked.
gfxVertexBuffer Destination(int kind, uint32_t count, uint32_t flags = 0)
{
    effVertexDecl declaration(kKindFVF[kind]);
    gfxVertexBuffer d = Slice(declaration, nullptr, count, flags);
    effVertexDecl& own = const_cast<effVertexDecl&>(d->GetDeclaration());
    EXPECT_NE(own.GetDeviceDeclaration(), nullptr);
    EXPECT_EQ(own.GetRegisteredIndex(), kind);
    return d;
}

// Each kind's share of a full (position, normal, uv) vertex.
Floats Cut(const Floats& full, int kind, int vertices)
{
    const int keep = kind == 1 ? 3 : kind == 2 ? 6 : 8;
    Floats out;
    for (int v = 0; v < vertices; ++v)
        out.insert(out.end(), full.begin() + v * 8, full.begin() + v * 8 + keep);
    return out;
}

class SoftwareMorph : public ::testing::Test {
protected:
    mvtest::ReportCapture reports;
    mvtest::EngineDevice engine;
};

// Base vertices (position, normal, uv); the second normal is not of unit length.
const Floats kBase = {1, 2, 3, 0, 0, 1, 0.25f, 0.75f, -1, 0, 4, 0, 2, 0, 1, 0};

TEST_F(SoftwareMorph, SeparateTargetsAddWeightedOffsetsAndTakeTheBaseNormalWhole)
{
    // Targets: per vertex a position offset and a normal.
    const Floats targetData[3] = {
        {2, 0, 0, 1, 0, 0, 0, 4, 0, 1, 0, 0},
        {0, 0, 8, 0, 1, 0, 4, 4, 4, 0, 0, -1},
        {100, 100, 100, 0, 0, 1, 100, 100, 100, 0, 0, 1},
    };
    struct Case {
        const char* name;
        Floats weights;
        Floats want; // full vertices; each kind keeps its share
    } cases[] = {
        // Weight 0 is never read; weight 4 has no target and is passed over;
        // base weight 0.5 > 0, so the base normal is added unscaled.
        {"one target", {0.7f, 0.5f, 0, 0, 1.0f},
         {2, 2, 3, 0.4472136f, 0, 0.8944272f, 0.25f, 0.75f, -1, 2, 4, 0.2425356f, 0.9701425f, 0, 1, 0}},
        // 1 - 0.5 - 0.75 < 0: normals from the targets alone.
        {"base weight below zero", {0, 0.5f, 0.75f, 0},
         {2, 2, 9, 0.5547002f, 0.8320503f, 0, 0.25f, 0.75f, 2, 5, 7, 0.5547002f, 0, -0.8320503f, 1, 0}},
        // No target: the base, its normal normalised.
        {"no weight", {1, 0, 0, 0}, {1, 2, 3, 0, 0, 1, 0.25f, 0.75f, -1, 0, 4, 0, 1, 0, 1, 0}},
    };
    std::vector<gfxVertexBuffer> targets;
    for (const Floats& t : targetData)
        targets.push_back(FloatSlice(D3DFVF_XYZ | D3DFVF_NORMAL, t));
    // Kind 2 steps 24 bytes through its base whatever the stride, so it
    // morphs a base of (position, normal) vertices; kind 1 follows the
    // stride of the 32-byte base.
    gfxVertexBuffer wide = FloatSlice(kKindFVF[3], kBase);
    gfxVertexBuffer narrow = FloatSlice(kKindFVF[2], Cut(kBase, 2, 2));
    for (const Case& c : cases) {
        for (int kind = 1; kind <= 3; ++kind) {
            SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind);
            auto weights = Weights(c.weights);
            anmMorphSource source{kind == 2 ? narrow.Get() : wide.Get(), weights.Get(), &targets, 0};
            gfxVertexBuffer out = Destination(kind, 2);
            EXPECT_TRUE(anmSeparateMorphTable[out->GetDeclaration().GetRegisteredIndex()](source, out));
            ExpectNear(ReadFloats(out, 2), Cut(c.want, kind, 2));
        }
    }
}

TEST_F(SoftwareMorph, SeparatePositionsFollowTheBaseStrideAndTakeAtMostAHundredTargets)
{
    // A 12-byte base: kind 1 steps by the base's stride.
    gfxVertexBuffer base = FloatSlice(D3DFVF_XYZ, {1, 1, 1, 2, 2, 2});
    std::vector<gfxVertexBuffer> targets;
    Floats weights(102, 1.0f);
    for (int i = 0; i < 101; ++i)
        targets.push_back(FloatSlice(D3DFVF_XYZ | D3DFVF_NORMAL, {1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1}));
    auto array = Weights(weights);
    anmMorphSource source{base.Get(), array.Get(), &targets, 0};
    gfxVertexBuffer out = Destination(1, 2);
    EXPECT_TRUE(MorphSeparatePosition(source, out));
    ExpectNear(ReadFloats(out, 2), {101, 1, 1, 2, 102, 2});
}

TEST_F(SoftwareMorph, PackedSlotsNameTheirWeightsAndScaleTheBaseNormalByTheRest)
{
    effVertexDecl packed(kKindFVF[3]);
    ASSERT_EQ(packed.AddMorphElements(2), 0);
    const uint32_t stride = packed.GetVertexSize();
    ASSERT_EQ(packed.FindElement(1, D3DDECLUSAGE_POSITION)->Offset, 12u);
    ASSERT_EQ(packed.FindElement(2, D3DDECLUSAGE_POSITION)->Offset, 24u);
    const uint32_t normal = packed.FindElement(0, D3DDECLUSAGE_NORMAL)->Offset;
    const uint32_t indices = packed.FindElement(0, D3DDECLUSAGE_BLENDINDICES)->Offset;
    const uint32_t uv = packed.FindElement(0, D3DDECLUSAGE_TEXCOORD)->Offset;
    struct Packed {
        Floats position, offset1, offset2, normal, normal1, normal2, uv;
        uint8_t index1, index2;
    } vertices[3] = {
        {{1, 2, 3}, {4, 0, 0}, {0, 8, 0}, {0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0.25f, 0.75f}, 1, 3},
        // Index 9 lies past the weights: no weight.
        {{0, 0, 0}, {2, 2, 2}, {-2, 0, 4}, {0, 2, 0}, {0, 0, 1}, {1, 0, 0}, {1, 0}, 2, 9},
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5f, 0.5f}, 2, 1},
    };
    std::vector<uint8_t> bytes(3 * stride);
    auto put = [&](int v, uint32_t at, const Floats& f) { std::memcpy(&bytes[v * stride + at], f.data(), f.size() * 4); };
    for (int v = 0; v < 3; ++v) {
        const Packed& p = vertices[v];
        put(v, 0, p.position);
        put(v, 12, p.offset1);
        put(v, 24, p.offset2);
        put(v, normal, p.normal);
        put(v, normal + 12, p.normal1);
        put(v, normal + 24, p.normal2);
        put(v, uv, p.uv);
        bytes[v * stride + indices] = p.index1;
        bytes[v * stride + indices + 1] = p.index2;
    }
    gfxVertexBuffer base = Slice(packed, bytes.data(), 3);
    struct Case {
        const char* name;
        Floats weights;
        Floats want;
    } cases[] = {
        // Vertex 0: 0.25 on slot 1, weight 3 is 0 (summed, b stays 0.75).
        {"rest positive", {0.9f, 0.25f, 0.5f, 0},
         {2, 2, 3, 0.3162278f, 0, 0.9486833f, 0.25f, 0.75f,
          1, 1, 1, 0, 0.8944272f, 0.4472136f, 1, 0,
          0.5f, 0.25f, 0, 0.4082483f, 0.8164966f, 0.4082483f, 0.5f, 0.5f}},
        // Vertex 2: 0.5 + 0.75 leaves no base normal.
        {"rest below zero", {0, 0.75f, 0.5f, 0},
         {4, 2, 3, 0.9486833f, 0, 0.3162278f, 0.25f, 0.75f,
          1, 1, 1, 0, 0.8944272f, 0.4472136f, 1, 0,
          0.5f, 0.75f, 0, 0, 0.5547002f, 0.8320503f, 0.5f, 0.5f}},
        // No active weight: the base copied, its normal as stored.
        {"no active weight", {0.5f, 0, 0, 0},
         {1, 2, 3, 0, 0, 1, 0.25f, 0.75f, 0, 0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        for (int kind = 1; kind <= 3; ++kind) {
            SCOPED_TRACE(testing::Message() << c.name << ", kind " << kind);
            auto weights = Weights(c.weights);
            anmMorphSource source{base.Get(), weights.Get(), nullptr, 2};
            gfxVertexBuffer out = Destination(kind, 3);
            anmPackedMorphTable[out->GetDeclaration().GetRegisteredIndex()](source, out);
            ExpectNear(ReadFloats(out, 3), Cut(c.want, kind, 3));
        }
    }
}

TEST_F(SoftwareMorph, DestinationsAreLockedForTheBaseVertices)
{
    gfxVertexBuffer base = FloatSlice(kKindFVF[3], kBase);
    std::vector<gfxVertexBuffer> targets{FloatSlice(D3DFVF_XYZ | D3DFVF_NORMAL, {1, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1})};
    auto weights = Weights({0, 1});
    anmMorphSource source{base.Get(), weights.Get(), &targets, 0};
    const Floats marker = {-7, -7, -7};
    struct Case {
        const char* name;
        uint32_t count, flags;
        Floats want;
    } cases[] = {
        // A longer slice: only the base's two vertices are written.
        {"longer", 3, 0, {2, 2, 3, 0, 0, 4, -7, -7, -7}},
        // A dynamic ring appends the base's vertices.
        {"dynamic", 4, gfxBufferDynamic, {2, 2, 3, 0, 0, 4}},
        // A shorter slice cannot take them: left as it was.
        {"shorter", 1, 0, {-7, -7, -7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Floats fill;
        for (uint32_t i = 0; i < c.count; ++i)
            fill.insert(fill.end(), marker.begin(), marker.end());
        gfxVertexBuffer out = Slice(effVertexDecl(D3DFVF_XYZ), fill.data(), c.count, c.flags);
        EXPECT_TRUE(MorphSeparatePosition(source, out));
        EXPECT_EQ(ReadFloats(out, uint32_t(c.want.size() / 3)), c.want);
    }
}

} // namespace
