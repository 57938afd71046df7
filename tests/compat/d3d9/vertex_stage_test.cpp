// The fixed vertex stage: a draw's vertices run together (where the common
// case goes four at a time) give, bit for bit, what they give one by one.
#include "compat/d3d9/device_impl.h"
#include "compat/d3d9/vertex_stage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace {

// Runs the fixed-function vertex stage on the same vertices in one call and in one call per id,
// and requires the outputs to agree byte for byte. StageVertices makes the input; StageRun gathers
// device state, declaration, setup and streams, which a test must fill before Run prepares the
// stage and runs it. The first test sweeps a table of render states but only compares the two
// paths with each other. The last two compare against values worked by hand, and so catch an error
// that both paths share.
struct StageVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// Copies the list row by row, so elements 12 to 14 are the translation under Direct3D's row
// vectors. The list must hold exactly 16 floats: fewer leave the rest of the matrix unset, and
// more would be copied past its end.
D3DMATRIX StageMatrix(std::initializer_list<float> rows) {
    D3DMATRIX m;
    std::copy(rows.begin(), rows.end(), &m.m[0][0]);
    return m;
}

D3DLIGHT9 Light(D3DLIGHTTYPE type, D3DCOLORVALUE diffuse, D3DVECTOR dir) {
    D3DLIGHT9 l = {};
    l.Type = type;
    l.Diffuse = diffuse;
    l.Ambient = {0.05f, 0.1f, 0.15f, 1};
    l.Specular = {1, 1, 1, 1};
    l.Direction = dir;
    l.Position = {0.2f, 0.1f, -2};
    l.Range = 100;
    l.Attenuation0 = 1;
    return l;
}

struct StageRun {
    std::unique_ptr<mvd3d9::DeviceState> st = std::make_unique<mvd3d9::DeviceState>();
    mvd3d9::DeclInfo decl;
    mvd3d9::FixedVertexSetup setup;
    mvd3d9::StreamSource src[16];

    // Preparing on each call makes the setup follow the state as it stands now. The result has one
    // output per id, in the order of the ids, repeats included.
    std::vector<mvd3d9::VertexOutput> Run(const std::vector<uint32_t>& ids, bool oneByOne) {
        mvd3d9::PrepareFixedVertexStage(*st, decl, setup);
        std::vector<mvd3d9::VertexOutput> out(ids.size());
        // Outputs are compared as raw bytes, so whatever the stage leaves unwritten, such as a
        // varying that is not live, must hold the same value in both runs.
        std::memset(out.data(), 0, out.size() * sizeof out[0]);
        if (oneByOne)
            for (size_t k = 0; k < ids.size(); ++k) mvd3d9::RunFixedVertexStage(*st, setup, src, &ids[k], 1, &out[k]);
        else
            mvd3d9::RunFixedVertexStage(*st, setup, src, ids.data(), uint32_t(ids.size()), out.data());
        return out;
    }
};

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Positions and normals of many kinds: unit and not, zero, negative zero,
// facing from the light, NaN; 21 of them, so a draw ends inside a group.
std::vector<StageVertex> StageVertices() {
    // Eight rows are chosen by hand. The normal (3, -4, 12) has length 13; the one with components
    // of 1e-30 has squares near 1e-60, which underflow to zero in float, so its length comes out
    // zero though the normal is not.
    std::vector<StageVertex> v = {
        {0.5f, -0.25f, 0.75f, 0, 0, -1, 2, 3},     {-0.0f, 0.0f, -0.0f, 0, 0, 0, -0.0f, 0},
        {1e-20f, -3, 7, -0.0f, -0.0f, -0.0f, 1, 1}, {0.1f, 0.2f, 0.3f, 0, 0, 1, 0.5f, 0.5f},
        {2, -1, 0.5f, 3, -4, 12, 1e6f, -1e6f},      {0.3f, 0.3f, 0.3f, kNaN, 0, -1, kNaN, 1},
        {kNaN, 0, 0, 0, 1, 0, 0, 0},                {-5, 5, 0.9f, 1e-30f, 1e-30f, -1e-30f, 0.25f, 4},
    };
    uint32_t seed = 77;
    // Unsigned overflow wraps, so the fixed seed gives the same sequence everywhere. Bits 8 to 23
    // are scaled onto lo to hi, both ends included: the first draw has 42439 there, so next(-2, 2)
    // gives about 0.59.
    auto next = [&](float lo, float hi) {
        seed = seed * 1103515245u + 12345u;
        return lo + (hi - lo) * float((seed >> 8) & 0xFFFF) / 65535.0f;
    };
    // Braces fix the order of the calls from left to right, so each number lands in the same field
    // whatever the compiler; plain function arguments would not promise that.
    while (v.size() < 21)
        v.push_back({next(-2, 2), next(-2, 2), next(0, 1), next(-1, 1), next(-1, 1), next(-1, 1), next(-3, 3),
                     next(-3, 3)});
    return v;
}

TEST(FixedVertexStageTest, ADrawsVerticesTogetherGiveWhatTheyGiveOneByOne) {
    const std::vector<StageVertex> vertices = StageVertices();
    // Out of order, repeated, and two past the end of the stream (read as zeros).
    std::vector<uint32_t> ids;
    for (uint32_t k = 0; k < 21; ++k) ids.push_back((k * 5) % 21);
    // That makes 36 ids, nine full groups of four. Counted from the first id, 25 shares a group
    // with 20, 1 and 2, and 40 with 9, 10 and 11, so ids past the end mix with ids inside the
    // stream.
    ids.insert(ids.end(), {3, 3, 0, 20, 25, 1, 2, 4, 6, 7, 8, 9, 10, 40, 11});
    // The first 25 ids stop just before id 25, so this list stays inside the stream and leaves one
    // vertex over after six groups.
    const std::vector<uint32_t> inStream(ids.begin(), ids.begin() + 25);

    // A point light's range and attenuation: the default reaches every
    // vertex undimmed; a near one leaves some out (their ambient light too)
    // and dims the others; with no attenuation at all the light is undimmed.
    struct Point {
        float range, att0, att1, att2;
    };
    // The light is divided by att0 + att1 * d + att2 * d * d. For kNear that is 1 at distance 1,
    // and 0.5 + 1.05 + 2.45 = 4 at its range of 3.5, where a quarter is left.
    const Point kFar = {100, 1, 0, 0}, kNear = {3.5f, 0.5f, 0.3f, 0.2f}, kNone = {100, 0, 0, 0};
    struct Case {
        const char* name;
        bool lighting, normalize, pointLight, specular, twoStages;
        unsigned live;
        Point point;
        DWORD fog = D3DFOG_NONE; // the vertex fog's mode
        bool rangeFog = false;
        bool localViewer = true; // highlights toward the eye from each vertex, or along the view
        bool colored = false;    // the vertices have diffuse colours of their own
        DWORD ambientSource = D3DMCS_MATERIAL;
    } cases[] = {
        {"two directional lights", true, false, false, false, false, ~0u, kFar},
        {"normalized normals, two stages", true, true, false, false, true, ~0u, kFar},
        {"unlit", false, false, false, false, true, ~0u, kFar},
        {"specular unread", true, false, false, true, false,
         1u << mvd3d9::kVaryingColor0 | 1u << mvd3d9::kVaryingTex0, kFar},
        {"specular read", true, false, false, true, false, ~0u, kFar},
        {"point light", true, true, true, false, false, ~0u, kFar},
        {"point light, near and dimmed", true, true, true, false, false, ~0u, kNear},
        {"point light, not normalized, dimmed", true, false, true, false, true, ~0u, kNear},
        {"point light, no attenuation", true, true, true, false, false, ~0u, kNone},
        {"linear fog", true, false, true, false, false, ~0u, kNear, D3DFOG_LINEAR},
        {"linear fog by range, unlit", false, false, false, false, true, ~0u, kFar, D3DFOG_LINEAR, true},
        {"exponential fog", true, true, false, false, false, ~0u, kFar, D3DFOG_EXP},
        {"squared exponential fog by range", true, false, true, false, false, ~0u, kFar, D3DFOG_EXP2, true},
        {"fog unread", true, false, false, false, false, ~0u & ~(1u << mvd3d9::kVaryingFog), kFar, D3DFOG_LINEAR},
        {"specular read, point light near and dimmed", true, true, true, true, true, ~0u, kNear},
        {"specular read along the view, fog", true, false, true, true, false, ~0u, kFar, D3DFOG_LINEAR, false,
         false},
        {"vertex colours, lit, specular", true, true, true, true, false, ~0u, kNear, D3DFOG_NONE, false, true, true},
        {"vertex colours, unlit", false, false, false, false, true, ~0u, kFar, D3DFOG_NONE, false, true, true},
        {"vertex colours as the ambient material too", true, false, false, false, false, ~0u, kFar, D3DFOG_NONE,
         false, true, true, D3DMCS_COLOR1},
    };
    // The same vertices with colours of their own, of every alpha.
    struct ColorVertex {
        float x, y, z, nx, ny, nz;
        DWORD color;
        float u, v;
    };
    std::vector<ColorVertex> colored;
    // size() is the row's index, as it is read before the row is added. The product is cut to 32
    // bits and the OR sets alpha's lowest bit, so no alpha is zero: row 0 becomes 0x01000000, row
    // 1 0x0B3D6F1D.
    for (const StageVertex& v : vertices)
        colored.push_back({v.x, v.y, v.z, v.nx, v.ny, v.nz, DWORD(colored.size() * 0x0B3D6F1Du) | 0x01000000u, v.u, v.v});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StageRun run;
        if (c.colored) {
            ASSERT_TRUE(mvd3d9::BuildDeclFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, run.decl));
            run.src[0] = {reinterpret_cast<const uint8_t*>(colored.data()), colored.size() * sizeof(ColorVertex), 0,
                          sizeof(ColorVertex)};
        } else {
            ASSERT_TRUE(mvd3d9::BuildDeclFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, run.decl));
            // The size in bytes decides which ids are past the end: 21 vertices of 32 bytes make
            // 672, while id 25 would start at 800.
            run.src[0] = {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(StageVertex), 0,
                          sizeof(StageVertex)};
        }
        mvd3d9::DeviceState& st = *run.st;
        st.rs[D3DRS_AMBIENTMATERIALSOURCE] = c.ambientSource;
        for (int k = 0; k < 256; ++k) st.world[k] = StageMatrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        st.world[0] = StageMatrix({0.8f, 0.6f, 0, 0, -0.6f, 0.8f, 0, 0, 0, 0, 2, 0, 0.25f, -0.5f, 1, 1});
        st.view = StageMatrix({1, 0, 0, 0, 0, 0.9f, 0.1f, 0, 0, -0.1f, 0.9f, 0, 0, 0, 3, 1});
        st.proj = StageMatrix({1.3f, 0, 0, 0, 0, 1.7f, 0, 0, 0, 0, 1.01f, 1, 0, 0, -0.1f, 0});
        st.rs[D3DRS_LIGHTING] = c.lighting;
        st.rs[D3DRS_NORMALIZENORMALS] = c.normalize;
        st.rs[D3DRS_SPECULARENABLE] = c.specular;
        st.rs[D3DRS_COLORVERTEX] = TRUE;
        st.rs[D3DRS_LOCALVIEWER] = c.localViewer;
        st.rs[D3DRS_AMBIENT] = 0xFF204060;
        st.rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
        st.rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
        // With these matrices the vertex at the origin has eye depth 3.85, so linear fog keeps
        // (4.5 - 3.85) / 2 = 0.325 of its colour; vertex 0, at depth 5.21, is past the end and
        // gets a factor of zero. The floats go in as bits, since a cast to DWORD would turn 2.5
        // into 2.
        const float one = 1.0f, fogStart = 2.5f, fogEnd = 4.5f, fogDensity = 0.3f;
        std::memcpy(&st.rs[D3DRS_POINTSIZE], &one, 4);
        st.rs[D3DRS_FOGENABLE] = c.fog != D3DFOG_NONE;
        st.rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
        st.rs[D3DRS_FOGVERTEXMODE] = c.fog;
        st.rs[D3DRS_RANGEFOGENABLE] = c.rangeFog;
        std::memcpy(&st.rs[D3DRS_FOGSTART], &fogStart, 4);
        std::memcpy(&st.rs[D3DRS_FOGEND], &fogEnd, 4);
        std::memcpy(&st.rs[D3DRS_FOGDENSITY], &fogDensity, 4);
        // Index 0 lets stage 1 read the vertices' only set of coordinates; index 1 names a set
        // they do not have.
        st.tss[1][D3DTSS_TEXCOORDINDEX] = c.twoStages ? 0 : 1;
        st.material.Diffuse = {0.9f, 0.7f, 0.5f, 0.8f};
        st.material.Ambient = {0.5f, 0.5f, 1, 1};
        st.material.Specular = {0.3f, 0.3f, 0.3f, 0.6f};
        st.material.Emissive = {0.02f, 0, 0.01f, 0};
        st.material.Power = 8;
        st.lights[0] = {Light(D3DLIGHT_DIRECTIONAL, {0.7f, 0.6f, 0.5f, 1}, {0.3f, -0.4f, 1}), true};
        D3DLIGHT9 second = Light(c.pointLight ? D3DLIGHT_POINT : D3DLIGHT_DIRECTIONAL, {0.4f, 0.5f, 1.2f, 1},
                                 {-0.5f, 0.2f, -1});
        second.Range = c.point.range;
        second.Attenuation0 = c.point.att0;
        second.Attenuation1 = c.point.att1;
        second.Attenuation2 = c.point.att2;
        st.lights[3] = {second, true};
        // Switched off but very bright: if just one of the two paths counted it, the outputs would
        // differ clearly.
        st.lights[5] = {Light(D3DLIGHT_DIRECTIONAL, {9, 9, 9, 1}, {0, 0, 1}), false};
        // Run hands the setup to the preparing step, so the mask must be in place before it.
        run.setup.live = c.live;
        for (const std::vector<uint32_t>* list : std::initializer_list<const std::vector<uint32_t>*>{&ids, &inStream}) {
            const std::vector<mvd3d9::VertexOutput> together = run.Run(*list, false), alone = run.Run(*list, true);
            // Comparing bytes lets equal NaNs match and tells -0 from 0; == would do neither.
            for (size_t k = 0; k < list->size(); ++k)
                EXPECT_EQ(std::memcmp(&together[k], &alone[k], sizeof together[k]), 0)
                    << "vertex " << k << " (id " << (*list)[k] << ") of " << list->size();
        }
    }
}

// Worked by hand: identity matrices, one light straight on to the surface;
// two coordinates read take 0 and 1 for the missing ones.
TEST(FixedVertexStageTest, ALitVertexOfTheCommonCase) {
    const std::vector<StageVertex> vertices = StageVertices();
    StageRun run;
    ASSERT_TRUE(mvd3d9::BuildDeclFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, run.decl));
    run.src[0] = {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(StageVertex), 0,
                  sizeof(StageVertex)};
    mvd3d9::DeviceState& st = *run.st;
    const D3DMATRIX identity = StageMatrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    st.world[0] = st.view = st.proj = identity;
    st.rs[D3DRS_LIGHTING] = TRUE;
    st.material.Diffuse = {1, 1, 1, 0.5f};
    D3DLIGHT9 l = Light(D3DLIGHT_DIRECTIONAL, {0.5f, 0.25f, 1, 1}, {0, 0, 1});
    l.Ambient = {0, 0, 0, 0};
    st.lights[0] = {l, true};
    const std::vector<uint32_t> ids = {0, 0, 0, 0, 0};
    for (const mvd3d9::VertexOutput& o : run.Run(ids, false)) {
        // The normal (0, 0, -1) meets the light head on, so the dot product is 1 and the colour is
        // the light's diffuse times the material's, with the material's alpha. These numbers are
        // exact in binary, so bytes can be compared.
        const float pos[4] = {0.5f, -0.25f, 0.75f, 1}, color[4] = {0.5f, 0.25f, 1, 0.5f}, tex[4] = {2, 3, 0, 1};
        EXPECT_EQ(std::memcmp(o.pos, pos, sizeof pos), 0);
        EXPECT_EQ(std::memcmp(o.v[mvd3d9::kVaryingColor0], color, sizeof color), 0);
        EXPECT_EQ(std::memcmp(o.v[mvd3d9::kVaryingTex0], tex, sizeof tex), 0);
    }
}

// Worked by hand: linear fog from eye depth 0.5 to 1.5 at the vertex's depth
// 0.75 leaves three quarters of its colour, four vertices together and a
// fifth alone.
TEST(FixedVertexStageTest, AFoggedVertexOfTheCommonCase) {
    const std::vector<StageVertex> vertices = StageVertices();
    StageRun run;
    ASSERT_TRUE(mvd3d9::BuildDeclFromFVF(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, run.decl));
    run.src[0] = {reinterpret_cast<const uint8_t*>(vertices.data()), vertices.size() * sizeof(StageVertex), 0,
                  sizeof(StageVertex)};
    mvd3d9::DeviceState& st = *run.st;
    const D3DMATRIX identity = StageMatrix({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
    st.world[0] = st.view = st.proj = identity;
    // (1.5 - 0.75) / (1.5 - 0.5) = 0.75, exact in float; with identity matrices the eye depth is
    // the vertex's own z.
    const float start = 0.5f, end = 1.5f;
    st.rs[D3DRS_FOGENABLE] = TRUE;
    st.rs[D3DRS_FOGTABLEMODE] = D3DFOG_NONE;
    st.rs[D3DRS_FOGVERTEXMODE] = D3DFOG_LINEAR;
    std::memcpy(&st.rs[D3DRS_FOGSTART], &start, 4);
    std::memcpy(&st.rs[D3DRS_FOGEND], &end, 4);
    run.setup.live = ~0u;
    const std::vector<uint32_t> ids = {0, 0, 0, 0, 0};
    for (const mvd3d9::VertexOutput& o : run.Run(ids, false)) {
        const float fog[4] = {0.75f, 0, 0, 0};
        EXPECT_EQ(std::memcmp(o.v[mvd3d9::kVaryingFog], fog, sizeof fog), 0) << o.v[mvd3d9::kVaryingFog][0];
    }
}

} // namespace
