// The vertex stage: fetching vertex elements from the streams, the fixed
// transform and lighting pipeline, and running vertex programs.
#include "compat/d3d9/device_impl.h"
#include "compat/d3d9/simd4.h"
#include "compat/d3d9/vertex_stage.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mvd3d9 {
namespace {

// Turns vertices named by index into VertexOutput records: position, point size and varyings. For
// the fixed pipeline, PrepareFixedVertexStage condenses states and declaration into a
// FixedVertexSetup, and RunFixedVertexStage then needs that setup together with the same states.
// With SSE2 and a simple enough setup, RunFixedBatches works in groups of four and returns the
// index from which the one-vertex loop carries on, so a change to the arithmetic of one must be
// made in the other. RunProgramVertexStage instead gathers input registers in blocks and hands
// them to a VertexProgram.
struct V4 {
    float x, y, z, w;
};
// The vector is a row on the left, so translation sits in the fourth row and matrices apply from
// left to right. The sums run in a fixed order that MulColumn repeats; another grouping could
// round differently.
inline V4 Mul(const float p[4], const D3DMATRIX& m) {
    return {p[0] * m._11 + p[1] * m._21 + p[2] * m._31 + p[3] * m._41,
            p[0] * m._12 + p[1] * m._22 + p[2] * m._32 + p[3] * m._42,
            p[0] * m._13 + p[1] * m._23 + p[2] * m._33 + p[3] * m._43,
            p[0] * m._14 + p[1] * m._24 + p[2] * m._34 + p[3] * m._44};
}
// A zero vector stays zero instead of becoming NaN, and a NaN length fails the test too.
inline void Normalize3(float v[3]) {
    float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (l > 0) {
        v[0] /= l;
        v[1] /= l;
        v[2] /= l;
    }
}
inline float Dot3(const float a[3], const float b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
inline void ToFloats(const D3DCOLORVALUE& c, float o[4]) {
    o[0] = c.r;
    o[1] = c.g;
    o[2] = c.b;
    o[3] = c.a;
}
// The value is 0xAARRGGBB, the output RGBA: 0x80FF0000 gives 1, 0, 0 and 128/255.
inline void ColorFromDword(DWORD c, float o[4]) {
    o[0] = ((c >> 16) & 255) / 255.0f;
    o[1] = ((c >> 8) & 255) / 255.0f;
    o[2] = (c & 255) / 255.0f;
    o[3] = (c >> 24) / 255.0f;
}

// Element lookup: which element of the declaration feeds (usage, index).
const D3DVERTEXELEMENT9* FindElement(const DeclInfo& d, BYTE usage, BYTE index) {
    // The first match in declaration order wins. Null is a normal answer, which Fetch reports as
    // an absent element.
    for (const D3DVERTEXELEMENT9& e : d.elements)
        if (e.Usage == usage && e.UsageIndex == index) return &e;
    return nullptr;
}

// The result tells whether the declaration has the element, not whether the stream holds it. False
// leaves `out` as the caller preset it; true with a missing or too short stream gives 0, 0, 0, 1.
// An absent diffuse colour therefore stays the caller's white, while one past the end of its
// stream reads as opaque black.
bool Fetch(const StreamSource* src, const D3DVERTEXELEMENT9* e, uint32_t vertex, float out[4]) {
    if (!e || e->Stream >= 16) return false;
    const StreamSource& s = src[e->Stream];
    size_t at = size_t(s.offset) + size_t(s.stride) * vertex + e->Offset;
    if (!s.data || at + DeclTypeSize(e->Type) > s.size) {
        out[0] = out[1] = out[2] = 0;
        out[3] = 1;
        return true;
    }
    ReadElement(e->Type, s.data + at, out);
    return true;
}

// The factor is 1 for no fog and 0 for full fog. Linear fog from 10 to 20 gives (20 - 12) / 10 =
// 0.8 at distance 12. Equal start and end would divide by zero, so they give 1, as an unknown mode
// does.
float FogFactor(DWORD mode, float d, float start, float end, float density) {
    switch (mode) {
    case D3DFOG_LINEAR:
        return end == start ? 1.0f : std::clamp((end - d) / (end - start), 0.0f, 1.0f);
    case D3DFOG_EXP:
        return std::clamp(std::exp(-density * d), 0.0f, 1.0f);
    case D3DFOG_EXP2:
        return std::clamp(std::exp(-(density * d) * (density * d)), 0.0f, 1.0f);
    default:
        return 1.0f;
    }
}

// With row vectors, the product applies a first and b second.
D3DMATRIX Multiply(const D3DMATRIX& a, const D3DMATRIX& b) {
    D3DMATRIX r;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
    return r;
}

// Normals go through the inverse transpose of the upper 3x3 (cofactors over the
// determinant), so non-uniform scales keep them perpendicular to the surface.
D3DMATRIX NormalMatrix(const D3DMATRIX& m) {
    // Scaling x by 2 gives the cofactors 1, 2, 2 and the determinant 2, hence the diagonal 0.5, 1,
    // 1. The fourth row stays zero but for _44, so translation never reaches a normal.
    D3DMATRIX r = {};
    r._11 = m._22 * m._33 - m._23 * m._32;
    r._12 = m._23 * m._31 - m._21 * m._33;
    r._13 = m._21 * m._32 - m._22 * m._31;
    r._21 = m._32 * m._13 - m._33 * m._12;
    r._22 = m._33 * m._11 - m._31 * m._13;
    r._23 = m._31 * m._12 - m._32 * m._11;
    r._31 = m._12 * m._23 - m._13 * m._22;
    r._32 = m._13 * m._21 - m._11 * m._23;
    r._33 = m._11 * m._22 - m._12 * m._21;
    // Expansion along the first row reuses the cofactors just computed.
    float det = m._11 * r._11 + m._12 * r._12 + m._13 * r._13;
    if (det == 0 || !std::isfinite(det)) {
        // Singular: the matrix itself is the best that can be done.
        r = m;
        r._41 = r._42 = r._43 = 0;
        return r;
    }
    float inv = 1.0f / det;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) r.m[i][j] *= inv;
    r._44 = 1;
    return r;
}

using EyeLight = FixedVertexSetup::EyeLight;

#if defined(__SSE2__)
// The common case four vertices at a time: float positions, normals and
// two-float coordinates read as they are, no blending, directional and point
// lights, no specular, fog from the depth or none, no generated or
// transformed coordinates. Each lane does the float operations of the
// one-vertex loop in its order, so the outputs are the same.
bool BatchableFixed(const DeviceState& st, const FixedVertexSetup& f) {
    // The stream numbers are tested here because ElementAt indexes the streams without a check of
    // its own. The type must be FLOAT3 because the batch copies 12 raw bytes.
    if (f.ePosT || f.blend || !f.ePos || f.ePos->Type != D3DDECLTYPE_FLOAT3 || f.ePos->Stream >= 16) return false;
    // A second vertex colour and a point size per vertex are read by the one-vertex loop alone.
    if (f.eSpecular || f.ePSize) return false;
    // A vertex's diffuse colour is taken as its unlit colour, or lit as the
    // material's diffuse colour alone.
    if (f.eDiffuse && f.eDiffuse->Stream >= 16) return false;
    // The batch takes ambient, emissive and specular colours from the material. D3DMCS_COLOR2
    // needs no test: without a specular element the one-vertex loop falls back to the material as
    // well.
    if (f.eDiffuse && f.lighting && f.colorVertex &&
        (st.rs[D3DRS_AMBIENTMATERIALSOURCE] == D3DMCS_COLOR1 || st.rs[D3DRS_EMISSIVEMATERIALSOURCE] == D3DMCS_COLOR1 ||
         st.rs[D3DRS_SPECULARMATERIALSOURCE] == D3DMCS_COLOR1))
        return false;
    if (f.lighting) {
        // Lit vertices without a normal follow another formula in the one-vertex loop, and spot
        // lights need its cone terms, so both are left to it.
        if (!f.eNormal || f.eNormal->Type != D3DDECLTYPE_FLOAT3 || f.eNormal->Stream >= 16) return false;
        for (const EyeLight& l : f.lights)
            if (l.type != D3DLIGHT_DIRECTIONAL && l.type != D3DLIGHT_POINT) return false;
    }
    for (int s = 0; s < 8; ++s) {
        // A stage that is not set up, or whose varying is not live, puts no condition on the
        // batch.
        if (!(f.texStages & (1u << s)) || !(f.live & (1u << (kVaryingTex0 + s)))) continue;
        // The low 16 bits name the coordinate set, the high ones a generation mode; anything but
        // zero there needs the one-vertex loop.
        const DWORD tci = st.tss[s][D3DTSS_TEXCOORDINDEX], index = tci & 0xFFFF;
        if ((tci & 0xFFFF0000) != 0 || index >= 8 || !f.eTex[index]) return false;
        if (f.eTex[index]->Type != D3DDECLTYPE_FLOAT2 || f.eTex[index]->Stream >= 16) return false;
        if ((st.tss[s][D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF) != D3DTTFF_DISABLE) return false;
    }
    return true;
}

// The element's bytes of vertex `vi`, or null where the stream does not hold them.
inline const uint8_t* ElementAt(const StreamSource* src, const D3DVERTEXELEMENT9* e, uint32_t vi, size_t bytes) {
    // Unlike Fetch, this puts no defaults in place of missing data: null makes the batch stop, and
    // the one-vertex loop then gets the defaults through Fetch. The element must not be null and
    // its stream must be below 16, which BatchableFixed has checked.
    const StreamSource& s = src[e->Stream];
    const size_t at = size_t(s.offset) + size_t(s.stride) * vi + e->Offset;
    return s.data && at + bytes <= s.size ? s.data + at : nullptr;
}

// Row-vector times column j of m for four vectors (x, y, z, w lanes), in Mul's order.
inline __m128 MulColumn(__m128 x, __m128 y, __m128 z, __m128 w, const D3DMATRIX& m, int j) {
    const __m128 xy = _mm_add_ps(_mm_mul_ps(x, _mm_set1_ps(m.m[0][j])), _mm_mul_ps(y, _mm_set1_ps(m.m[1][j])));
    return _mm_add_ps(_mm_add_ps(xy, _mm_mul_ps(z, _mm_set1_ps(m.m[2][j]))), _mm_mul_ps(w, _mm_set1_ps(m.m[3][j])));
}

// Normalize3 of four vectors: left as they are where the length is not above zero.
inline void Normalize3x4(__m128 v[3]) {
    const __m128 l = _mm_sqrt_ps(
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(v[0], v[0]), _mm_mul_ps(v[1], v[1])), _mm_mul_ps(v[2], v[2])));
    // The comparison is false for zero and for NaN lengths; those lanes keep their input and drop
    // the quotient.
    const __m128 some = _mm_cmpgt_ps(l, _mm_setzero_ps());
    for (int c = 0; c < 3; ++c) v[c] = Select(some, _mm_div_ps(v[c], l), v[c]);
}

// Groups of four vertices whose elements all lie in their streams; returns
// where the one-vertex loop takes over (the rest, and a group it must read).
uint32_t RunFixedBatches(const DeviceState& st, const FixedVertexSetup& f, const StreamSource* src,
                         const uint32_t* ids, uint32_t count, VertexOutput* out) {
    const unsigned live = f.live;
    const bool normalize = st.rs[D3DRS_NORMALIZENORMALS] != 0;
    // The stages whose coordinates are read, and the live varyings nothing below writes in full.
    const D3DVERTEXELEMENT9* tex[8];
    unsigned texVarying[8], nTex = 0;
    // The two colours are left out because they are written for each vertex, live or not. Fog
    // stays in, since only its first component is assigned later and the other three must be zero.
    unsigned zeroed = live & ((1u << kVaryingCount) - 1) & ~(1u << kVaryingColor0 | 1u << kVaryingColor1);
    for (int s = 0; s < 8; ++s)
        if ((f.texStages & (1u << s)) && (live & (1u << (kVaryingTex0 + s)))) {
            // BatchableFixed has made sure that the index is below 8 and the element present.
            tex[nTex] = f.eTex[st.tss[s][D3DTSS_TEXCOORDINDEX] & 0xFFFF];
            texVarying[nTex++] = kVaryingTex0 + unsigned(s);
            zeroed &= ~(1u << (kVaryingTex0 + s));
        }
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    // What the lights give every vertex alike: all of it where every light is
    // directional; point lights reach each vertex by its distance.
    bool points = false;
    for (const EyeLight& l : f.lights) points = points || l.type == D3DLIGHT_POINT;
    // These sums serve setups without point lights, where ambient light is the same at all
    // vertices. Multiplying by 1.0f stands for the attenuation of a directional light in the
    // one-vertex loop.
    float amb[3] = {f.ambientRS[0], f.ambientRS[1], f.ambientRS[2]}, base[3], color1[4];
    for (const EyeLight& l : f.lights)
        for (int c = 0; c < 3; ++c) amb[c] += l.ambient[c] * 1.0f;
    for (int c = 0; c < 3; ++c) {
        base[c] = f.matEmissive[c] + f.matAmbient[c] * amb[c];
        // This is the colour of a vertex without a highlight. The product with zero is kept
        // because an infinite or NaN material value gives NaN there, as it does in the one-vertex
        // loop.
        color1[c] = std::clamp(f.matSpecular[c] * 0.0f, 0.0f, 1.0f);
    }
    color1[3] = std::clamp(f.matSpecular[3], 0.0f, 1.0f);
    const float alpha0 = std::clamp(f.matDiffuse[3], 0.0f, 1.0f);
    // Specular highlights: toward the eye from each vertex with a local
    // viewer, else along the view.
    const bool specular = f.lighting && f.specularOn && (live & (1u << kVaryingColor1));
    const bool localViewer = st.rs[D3DRS_LOCALVIEWER] != 0;
    const float power = st.material.Power;
    // The vertices' diffuse colours, and whether the lighting takes them as the material's.
    const bool vertexDiffuse = f.eDiffuse != nullptr;
    // When this is false, a lit vertex ignores its own colour, and both diffuse light and alpha
    // come from the material.
    const bool litDiffuse =
        f.lighting && f.colorVertex && vertexDiffuse && st.rs[D3DRS_DIFFUSEMATERIALSOURCE] == D3DMCS_COLOR1;
    // Fog by each vertex's eye depth, or its distance with range fog.
    const bool fog = f.fogVertex && (live & (1u << kVaryingFog)), rangeFog = st.rs[D3DRS_RANGEFOGENABLE] != 0;
    const DWORD fogMode = st.rs[D3DRS_FOGVERTEXMODE];
    uint32_t k = 0;
    // Whole groups only: for 10 vertices the batch does 0 to 7, returns 8, and the one-vertex loop
    // does the last two.
    for (; k + 4 <= count; k += 4) {
        const uint8_t *pos[4], *nor[4], *tc[8][4];
        bool inside = true;
        for (int j = 0; j < 4 && inside; ++j) {
            pos[j] = ElementAt(src, f.ePos, ids[k + j], 12);
            inside = pos[j] != nullptr;
            if (inside && f.lighting) inside = (nor[j] = ElementAt(src, f.eNormal, ids[k + j], 12)) != nullptr;
            for (unsigned s = 0; s < nTex && inside; ++s)
                inside = (tc[s][j] = ElementAt(src, tex[s], ids[k + j], 8)) != nullptr;
        }
        // Nothing of this group has been written yet, so the one-vertex loop can start at its
        // first vertex. It then keeps going to the end; the batch is not resumed.
        if (!inside) return k;
        alignas(16) float p[3][4], n[3][4];
        // Turns vertices into lanes: p[c][j] is component c of vertex j. memcpy is used because a
        // stream's offset and stride need not align floats.
        for (int j = 0; j < 4; ++j)
            for (int c = 0; c < 3; ++c) {
                std::memcpy(&p[c][j], pos[j] + 4 * c, 4);
                if (f.lighting) std::memcpy(&n[c][j], nor[j] + 4 * c, 4);
            }
        const __m128 px = _mm_load_ps(p[0]), py = _mm_load_ps(p[1]), pz = _mm_load_ps(p[2]);
        alignas(16) float clip[4][4];
        // Here j is a component and the four lanes are vertices. Adding to zero and multiplying by
        // one repeat the blend sum of the one-vertex loop with a single weight of 1, which also
        // turns a negative zero into a positive one.
        for (int j = 0; j < 4; ++j)
            _mm_store_ps(clip[j], _mm_add_ps(zero, _mm_mul_ps(one, MulColumn(px, py, pz, one, f.wvp[0], j))));
        alignas(16) float color0[3][4], fogDepth[4], spec[3][4];
        alignas(16) float diffuse[4][4] = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
        // The inside test above does not cover diffuse colours: Fetch copes with a short stream
        // itself, so the group need not be given up.
        if (vertexDiffuse)
            for (int j = 0; j < 4; ++j) Fetch(src, f.eDiffuse, ids[k + j], diffuse[j]);
        // Eye positions, for point lights, fog and a local viewer's highlights.
        __m128 eye[3] = {zero, zero, zero};
        // Eye positions cost three more matrix columns, so they are computed just where something
        // below reads them.
        if ((f.lighting && points) || fog || (specular && localViewer))
            for (int c = 0; c < 3; ++c)
                eye[c] = _mm_add_ps(zero, _mm_mul_ps(one, MulColumn(px, py, pz, one, f.worldView[0], c)));
        if (fog)
            _mm_store_ps(fogDepth, rangeFog ? _mm_sqrt_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(eye[0], eye[0]),
                                                                                _mm_mul_ps(eye[1], eye[1])),
                                                                     _mm_mul_ps(eye[2], eye[2])))
                                            : eye[2]);
        if (f.lighting) {
            const __m128 nx = _mm_load_ps(n[0]), ny = _mm_load_ps(n[1]), nz = _mm_load_ps(n[2]);
            __m128 e[3];
            // The normal's fourth component is zero, as in the one-vertex loop.
            for (int c = 0; c < 3; ++c)
                e[c] = _mm_add_ps(zero, _mm_mul_ps(one, MulColumn(nx, ny, nz, zero, f.normalMat[0], c)));
            if (normalize) Normalize3x4(e);
            __m128 dif[3] = {zero, zero, zero}, spe[3] = {zero, zero, zero};
            __m128 toViewer[3] = {zero, zero, _mm_set1_ps(-1.0f)};
            if (specular && localViewer) {
                // Flipping the sign bit equals the unary minus of the one-vertex loop; subtracting
                // from zero would turn 0 into +0 instead of -0.
                for (int c = 0; c < 3; ++c) toViewer[c] = _mm_xor_ps(eye[c], _mm_set1_ps(-0.0f)); // -eye
                Normalize3x4(toViewer);
            }
            // With point lights the ambient light is summed per vertex, in the lights' order.
            __m128 ambient[3] = {_mm_set1_ps(f.ambientRS[0]), _mm_set1_ps(f.ambientRS[1]), _mm_set1_ps(f.ambientRS[2])};
            for (const EyeLight& l : f.lights) {
                // All lanes start as reached with attenuation 1, which is what a directional light
                // keeps.
                __m128 L[3], atten = one, reached = _mm_castsi128_ps(_mm_set1_epi32(-1));
                if (l.type == D3DLIGHT_DIRECTIONAL) {
                    for (int c = 0; c < 3; ++c) L[c] = _mm_set1_ps(-l.dir[c]);
                } else {
                    for (int c = 0; c < 3; ++c) L[c] = _mm_sub_ps(_mm_set1_ps(l.pos[c]), eye[c]);
                    const __m128 d = _mm_sqrt_ps(
                        _mm_add_ps(_mm_add_ps(_mm_mul_ps(L[0], L[0]), _mm_mul_ps(L[1], L[1])), _mm_mul_ps(L[2], L[2])));
                    // "Not greater than" mirrors the loop's `if (d > l.range) continue`: a NaN
                    // distance counts as reached in both. "Less or equal" would treat it
                    // differently.
                    reached = _mm_cmpngt_ps(d, _mm_set1_ps(l.range));
                    Normalize3x4(L);
                    const __m128 den =
                        _mm_add_ps(_mm_add_ps(_mm_set1_ps(l.att0), _mm_mul_ps(_mm_set1_ps(l.att1), d)),
                                   _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(l.att2), d), d));
                    // A denominator that is not above zero gives attenuation 1. The quotient is
                    // computed in all lanes, but Select drops it there.
                    atten = Select(_mm_cmpgt_ps(den, zero), _mm_div_ps(one, den), one);
                    // Ambient light is added before the facing test, because a surface turned away
                    // from the light still receives it. Lanes out of range keep their sum.
                    for (int c = 0; c < 3; ++c)
                        ambient[c] = Select(reached, _mm_add_ps(ambient[c], _mm_mul_ps(_mm_set1_ps(l.ambient[c]), atten)),
                                            ambient[c]);
                }
                const __m128 nl =
                    _mm_add_ps(_mm_add_ps(_mm_mul_ps(e[0], L[0]), _mm_mul_ps(e[1], L[1])), _mm_mul_ps(e[2], L[2]));
                // "Not less or equal" is the opposite of the loop's `nl <= 0`, so NaN passes here
                // as it does there.
                const __m128 lit = _mm_and_ps(reached, _mm_cmpnle_ps(nl, zero));
                for (int c = 0; c < 3; ++c)
                    dif[c] = Select(lit, _mm_add_ps(dif[c], _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(l.diffuse[c]), nl), atten)),
                                    dif[c]);
                // If no lane is lit, the half vector and the costly powers are skipped for the
                // group.
                if (specular && _mm_movemask_ps(lit)) {
                    __m128 h[3];
                    for (int c = 0; c < 3; ++c) h[c] = _mm_add_ps(L[c], toViewer[c]);
                    Normalize3x4(h);
                    const __m128 nh =
                        _mm_add_ps(_mm_add_ps(_mm_mul_ps(e[0], h[0]), _mm_mul_ps(e[1], h[1])), _mm_mul_ps(e[2], h[2]));
                    const __m128 shines = _mm_and_ps(lit, _mm_cmpgt_ps(nh, zero));
                    // The power lane by lane, where the highlight shows.
                    alignas(16) float dots[4], powers[4] = {0, 0, 0, 0};
                    _mm_store_ps(dots, nh);
                    const unsigned where = unsigned(_mm_movemask_ps(shines));
                    // Lanes without a highlight keep power 0, and the Select below leaves their
                    // sums unchanged.
                    for (int j = 0; j < 4; ++j)
                        if (where & (1u << j)) powers[j] = std::pow(dots[j], power);
                    const __m128 sh = _mm_mul_ps(_mm_load_ps(powers), atten);
                    for (int c = 0; c < 3; ++c)
                        spe[c] = Select(shines, _mm_add_ps(spe[c], _mm_mul_ps(_mm_set1_ps(l.specular[c]), sh)), spe[c]);
                }
                // Point lights have already added their ambient part above, so each light adds it
                // once, and the running sum keeps the lights' order.
                if (l.type == D3DLIGHT_DIRECTIONAL)
                    for (int c = 0; c < 3; ++c)
                        ambient[c] = _mm_add_ps(ambient[c], _mm_mul_ps(_mm_set1_ps(l.ambient[c]), one));
            }
            for (int c = 0; c < 3; ++c) {
                const __m128 b =
                    points ? _mm_add_ps(_mm_set1_ps(f.matEmissive[c]), _mm_mul_ps(_mm_set1_ps(f.matAmbient[c]), ambient[c]))
                           : _mm_set1_ps(base[c]);
                // Vertex 0 goes into the lowest lane, matching the order in which positions and
                // normals were loaded.
                const __m128 d = litDiffuse ? _mm_setr_ps(diffuse[0][c], diffuse[1][c], diffuse[2][c], diffuse[3][c])
                                            : _mm_set1_ps(f.matDiffuse[c]);
                const __m128 v = _mm_add_ps(b, _mm_mul_ps(d, dif[c]));
                // min and max return their second operand when either is NaN. With the constant
                // first, NaN survives as it does through std::clamp; swapping the operands would
                // change that.
                _mm_store_ps(color0[c], _mm_min_ps(one, _mm_max_ps(zero, v)));
                _mm_store_ps(spec[c], _mm_min_ps(one, _mm_max_ps(zero, _mm_mul_ps(_mm_set1_ps(f.matSpecular[c]), spe[c]))));
            }
        }
        // Back from lanes to records: each vertex collects its own lane of the arrays above.
        for (int j = 0; j < 4; ++j) {
            VertexOutput& o = out[k + j];
            // z & (z - 1) drops the lowest set bit, so the loop visits just the set ones: with
            // bits 5 and 10 set, it clears varying 5, then varying 10.
            for (unsigned z = zeroed; z; z &= z - 1) std::memset(o.v[__builtin_ctz(z)], 0, sizeof o.v[0]);
            o.pointSize = f.pointSize;
            for (int c = 0; c < 4; ++c) o.pos[c] = clip[c][j];
            if (f.lighting) {
                for (int c = 0; c < 3; ++c) o.v[kVaryingColor0][c] = color0[c][j];
                o.v[kVaryingColor0][3] = litDiffuse ? std::clamp(diffuse[j][3], 0.0f, 1.0f) : alpha0;
                // Supplies the specular alpha as well, which the highlight colours written next
                // leave alone.
                std::memcpy(o.v[kVaryingColor1], color1, sizeof color1);
                if (specular)
                    for (int c = 0; c < 3; ++c) o.v[kVaryingColor1][c] = spec[c][j];
            } else {
                // BatchableFixed allows no specular element, so an unlit vertex has the zero
                // specular colour that the one-vertex loop starts with.
                const float specular[4] = {0, 0, 0, 0};
                std::memcpy(o.v[kVaryingColor0], diffuse[j], sizeof diffuse[j]);
                std::memcpy(o.v[kVaryingColor1], specular, sizeof specular);
            }
            if (live & (1u << kVaryingFog))
                o.v[kVaryingFog][0] =
                    fog ? FogFactor(fogMode, fogDepth[j], f.fogStart, f.fogEnd, f.fogDensity) : 1.0f;
            for (unsigned s = 0; s < nTex; ++s) {
                float t[4] = {0, 0, 0, 1}; // the defaults of the missing components
                std::memcpy(t, tc[s][j], 8);
                std::memcpy(o.v[texVarying[s]], t, sizeof t);
            }
        }
    }
    return k;
}
#endif

} // namespace

// Opens the file-local fog curve to other files, so that they get the same factors as the vertex
// stage.
float FogFactorFor(DWORD mode, float d, float start, float end, float density) {
    return FogFactor(mode, d, start, end, density);
}

D3DMATRIX MatrixMultiply(const D3DMATRIX& a, const D3DMATRIX& b) { return Multiply(a, b); }

// Refills all that the fixed stage derives from states and declaration, but not f.live, which both
// run paths read and which has to be set elsewhere. The element pointers point into decl.elements,
// so the declaration must stay alive and unchanged while the setup is in use.
void PrepareFixedVertexStage(const DeviceState& st, const DeclInfo& decl, FixedVertexSetup& f) {
    f.ePos = FindElement(decl, D3DDECLUSAGE_POSITION, 0);
    f.ePosT = FindElement(decl, D3DDECLUSAGE_POSITIONT, 0);
    f.eNormal = FindElement(decl, D3DDECLUSAGE_NORMAL, 0);
    f.eDiffuse = FindElement(decl, D3DDECLUSAGE_COLOR, 0);
    f.eSpecular = FindElement(decl, D3DDECLUSAGE_COLOR, 1);
    f.eWeights = FindElement(decl, D3DDECLUSAGE_BLENDWEIGHT, 0);
    f.ePSize = FindElement(decl, D3DDECLUSAGE_PSIZE, 0);
    for (int i = 0; i < 8; ++i) f.eTex[i] = FindElement(decl, D3DDECLUSAGE_TEXCOORD, BYTE(i));

    const DWORD* rs = st.rs;
    // Counts the weights read from the vertex; one more matrix than that takes part.
    // D3DVBF_3WEIGHTS gives 3 and uses matrices 0 to 3. Without a weight element, blending is off
    // and matrix 0 alone counts.
    f.blend = 0;
    if (rs[D3DRS_VERTEXBLEND] >= D3DVBF_1WEIGHTS && rs[D3DRS_VERTEXBLEND] <= D3DVBF_3WEIGHTS && f.eWeights)
        f.blend = int(rs[D3DRS_VERTEXBLEND]);
    // Transformed vertices skip the matrices.
    for (int i = 0; i <= f.blend && !f.ePosT; ++i) {
        // The world-view matrix is kept besides the full product because lighting, fog and
        // generated coordinates work in eye space, before projection.
        f.worldView[i] = Multiply(st.world[i], st.view);
        f.wvp[i] = Multiply(f.worldView[i], st.proj);
        f.normalMat[i] = NormalMatrix(f.worldView[i]);
    }
    f.lighting = rs[D3DRS_LIGHTING] && !f.ePosT;
    f.colorVertex = rs[D3DRS_COLORVERTEX] != 0;
    // The setup may be used again, and lights of an earlier call would otherwise add up with the
    // new ones.
    f.lights.clear();
    ColorFromDword(rs[D3DRS_AMBIENT], f.ambientRS);
    if (f.lighting) {
        for (const auto& kv : st.lights) {
            if (!kv.second.enabled) continue;
            const D3DLIGHT9& l = kv.second.light;
            EyeLight e{};
            e.type = l.Type;
            // A w of 1 lets the view's translation move the position; the direction below has 0,
            // so it is only turned. Both end in eye space, where the vertices are lit.
            float p[4] = {l.Position.x, l.Position.y, l.Position.z, 1};
            V4 ep = Mul(p, st.view);
            e.pos[0] = ep.x;
            e.pos[1] = ep.y;
            e.pos[2] = ep.z;
            float d[4] = {l.Direction.x, l.Direction.y, l.Direction.z, 0};
            V4 ed = Mul(d, st.view);
            e.dir[0] = ed.x;
            e.dir[1] = ed.y;
            e.dir[2] = ed.z;
            // The lighting uses dot products with this direction as cosines, so its length must be
            // 1.
            Normalize3(e.dir);
            ToFloats(l.Diffuse, e.diffuse);
            ToFloats(l.Specular, e.specular);
            ToFloats(l.Ambient, e.ambient);
            e.range = l.Range;
            e.falloff = l.Falloff;
            e.att0 = l.Attenuation0;
            e.att1 = l.Attenuation1;
            e.att2 = l.Attenuation2;
            // Theta and Phi are full cone angles, while the test compares the angle from the axis,
            // hence the half: a Phi of 90 degrees gives cos 45, about 0.707.
            e.cosTheta = std::cos(l.Theta * 0.5f);
            e.cosPhi = std::cos(l.Phi * 0.5f);
            f.lights.push_back(e);
        }
    }
    ToFloats(st.material.Diffuse, f.matDiffuse);
    ToFloats(st.material.Ambient, f.matAmbient);
    ToFloats(st.material.Specular, f.matSpecular);
    ToFloats(st.material.Emissive, f.matEmissive);
    f.specularOn = rs[D3DRS_SPECULARENABLE] != 0;
    // Vertex fog applies only while table fog is off. Otherwise vertices that are not
    // pretransformed get a factor of 1.
    f.fogVertex = rs[D3DRS_FOGENABLE] && rs[D3DRS_FOGTABLEMODE] == D3DFOG_NONE &&
                  rs[D3DRS_FOGVERTEXMODE] != D3DFOG_NONE;
    // These states hold the bits of a float in a DWORD, so they are copied and not converted: 1.0f
    // is stored as 0x3F800000, and a cast would yield 1065353216.
    std::memcpy(&f.fogStart, &rs[D3DRS_FOGSTART], 4);
    std::memcpy(&f.fogEnd, &rs[D3DRS_FOGEND], 4);
    std::memcpy(&f.fogDensity, &rs[D3DRS_FOGDENSITY], 4);
    std::memcpy(&f.pointSize, &rs[D3DRS_POINTSIZE], 4);
    // A stage with no coordinates to read, generate or transform leaves the
    // zeros its varying starts with.
    f.texStages = 0;
    for (int s = 0; s < 8; ++s) {
        DWORD tci = st.tss[s][D3DTSS_TEXCOORDINDEX];
        DWORD index = tci & 0xFFFF, gen = tci & 0xFFFF0000;
        bool generated = gen == D3DTSS_TCI_CAMERASPACENORMAL || gen == D3DTSS_TCI_CAMERASPACEPOSITION ||
                         gen == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR || gen == D3DTSS_TCI_SPHEREMAP;
        bool read = index < 8 && f.eTex[index];
        // A transform alone is reason enough to run a stage: with no coordinates to read, it still
        // gets the input 0, 0, 1, 0 and can put out a matrix row.
        bool transformed = (st.tss[s][D3DTSS_TEXTURETRANSFORMFLAGS] & 0xFF) != D3DTTFF_DISABLE && !f.ePosT;
        if (generated || read || transformed) f.texStages |= 1u << s;
    }
}

// Writes out[k] for the vertex ids[k]. Varyings that are not live keep whatever the record held
// before, except the two colours, which may be written regardless. The setup must come from these
// same states, since states are read here again.
void RunFixedVertexStage(const DeviceState& st, const FixedVertexSetup& f, const StreamSource* src,
                         const uint32_t* ids, uint32_t count, VertexOutput* out) {
    const D3DVERTEXELEMENT9 *ePos = f.ePos, *ePosT = f.ePosT, *eNormal = f.eNormal, *eDiffuse = f.eDiffuse,
                            *eSpecular = f.eSpecular, *eWeights = f.eWeights, *ePSize = f.ePSize;
    const D3DVERTEXELEMENT9* const* eTex = f.eTex;
    const DWORD* rs = st.rs;
    const D3DMATRIX *worldView = f.worldView, *wvp = f.wvp, *normalMat = f.normalMat;
    const int blend = f.blend;
    const bool lighting = f.lighting, colorVertex = f.colorVertex, specularOn = f.specularOn,
               fogVertex = f.fogVertex;
    const std::vector<EyeLight>& lights = f.lights;
    const float *ambientRS = f.ambientRS, *matDiffuse = f.matDiffuse, *matAmbient = f.matAmbient,
                *matSpecular = f.matSpecular, *matEmissive = f.matEmissive;
    const float fogStart = f.fogStart, fogEnd = f.fogEnd, fogDensity = f.fogDensity, pointSize = f.pointSize;
    const unsigned live = f.live;

    uint32_t k = 0;
#if defined(__SSE2__)
    // The batch reports how many leading vertices it finished, and the loop below goes on from
    // there.
    if (count >= 4 && BatchableFixed(st, f)) k = RunFixedBatches(st, f, src, ids, count, out);
#endif
    for (; k < count; ++k) {
        uint32_t vi = ids[k];
        VertexOutput& o = out[k];
        // Only the varyings later stages read are written; they start at zero.
        for (unsigned i = 0; i < kVaryingCount; ++i)
            if (live & (1u << i)) std::memset(o.v[i], 0, sizeof o.v[i]);
        // These presets are what an element absent from the declaration leaves in place: white
        // diffuse and black specular with zero alpha.
        float pos[4] = {0, 0, 0, 1}, normal[4] = {0, 0, 0, 0}, diffuse[4] = {1, 1, 1, 1},
              specular[4] = {0, 0, 0, 0};
        bool hasDiffuse = Fetch(src, eDiffuse, vi, diffuse);
        bool hasSpecular = Fetch(src, eSpecular, vi, specular);
        o.pointSize = pointSize;
        if (ePSize) {
            float ps[4];
            Fetch(src, ePSize, vi, ps);
            o.pointSize = ps[0];
        }
        // For pretransformed vertices both stay zero, and coordinates generated from them work on
        // zeros.
        float eye[3] = {0, 0, 0}, eyeNormal[3] = {0, 0, 0};
        if (ePosT) {
            // Window position with 1/w: handed on as is; the rasterizer knows.
            Fetch(src, ePosT, vi, pos);
            std::memcpy(o.pos, pos, sizeof pos);
        } else {
            Fetch(src, ePos, vi, pos);
            // Types shorter than FLOAT4 carry no w, and 1 is what makes the translation row count.
            // A FLOAT4 position keeps its own w.
            if (ePos && ePos->Type != D3DDECLTYPE_FLOAT4) pos[3] = 1;
            float weights[4] = {1, 0, 0, 0};
            if (blend) {
                Fetch(src, eWeights, vi, weights);
                float last = 1;
                // The last weight is not stored but makes the sum 1: stored weights 0.5 and 0.3
                // leave 0.2 for the third matrix.
                for (int i = 0; i < blend; ++i) last -= weights[i];
                weights[blend] = last;
            }
            V4 clip{0, 0, 0, 0}, e4{0, 0, 0, 0};
            bool hasNormal = Fetch(src, eNormal, vi, normal);
            // Whatever fourth component the element gave is cleared, so a normal is not
            // translated.
            normal[3] = 0;
            float n3[3] = {0, 0, 0};
            for (int i = 0; i <= blend; ++i) {
                // The position goes through each matrix in full and the results are blended,
                // rather than blending the matrices first.
                V4 c = Mul(pos, wvp[i]), e = Mul(pos, worldView[i]);
                clip = {clip.x + weights[i] * c.x, clip.y + weights[i] * c.y, clip.z + weights[i] * c.z,
                        clip.w + weights[i] * c.w};
                e4 = {e4.x + weights[i] * e.x, e4.y + weights[i] * e.y, e4.z + weights[i] * e.z, 0};
                if (hasNormal) {
                    V4 n = Mul(normal, normalMat[i]);
                    n3[0] += weights[i] * n.x;
                    n3[1] += weights[i] * n.y;
                    n3[2] += weights[i] * n.z;
                }
            }
            o.pos[0] = clip.x;
            o.pos[1] = clip.y;
            o.pos[2] = clip.z;
            o.pos[3] = clip.w;
            eye[0] = e4.x;
            eye[1] = e4.y;
            eye[2] = e4.z;
            std::memcpy(eyeNormal, n3, sizeof n3);
            if (rs[D3DRS_NORMALIZENORMALS]) Normalize3(eyeNormal);
            if (lighting && hasNormal) {
                // Picks a material colour or a vertex colour. A source that names a colour the
                // declaration lacks falls back to the material. The pointers lead to this vertex's
                // local arrays and hold for this pass only.
                auto source = [&](DWORD which, const float* mat) -> const float* {
                    if (!colorVertex) return mat;
                    if (which == D3DMCS_COLOR1 && hasDiffuse) return diffuse;
                    if (which == D3DMCS_COLOR2 && hasSpecular) return specular;
                    return mat;
                };
                const float* dS = source(rs[D3DRS_DIFFUSEMATERIALSOURCE], matDiffuse);
                const float* aS = source(rs[D3DRS_AMBIENTMATERIALSOURCE], matAmbient);
                const float* sS = source(rs[D3DRS_SPECULARMATERIALSOURCE], matSpecular);
                const float* eS = source(rs[D3DRS_EMISSIVEMATERIALSOURCE], matEmissive);
                float amb[3] = {ambientRS[0], ambientRS[1], ambientRS[2]}, dif[3] = {0, 0, 0}, spe[3] = {0, 0, 0};
                // Without a local viewer, all vertices see the eye in the same direction, back
                // along the view axis.
                float toViewer[3] = {0, 0, -1};
                if (rs[D3DRS_LOCALVIEWER]) {
                    toViewer[0] = -eye[0];
                    toViewer[1] = -eye[1];
                    toViewer[2] = -eye[2];
                    Normalize3(toViewer);
                }
                for (const EyeLight& l : lights) {
                    float L[3], atten = 1;
                    if (l.type == D3DLIGHT_DIRECTIONAL) {
                        L[0] = -l.dir[0];
                        L[1] = -l.dir[1];
                        L[2] = -l.dir[2];
                    } else {
                        L[0] = l.pos[0] - eye[0];
                        L[1] = l.pos[1] - eye[1];
                        L[2] = l.pos[2] - eye[2];
                        float d = std::sqrt(Dot3(L, L));
                        // Out of range, the light is dropped whole, its ambient part included.
                        if (d > l.range) continue;
                        Normalize3(L);
                        // With factors 1, 0 and 0.25 at distance 2, the sum is 2 and the
                        // attenuation 0.5.
                        float den = l.att0 + l.att1 * d + l.att2 * d * d;
                        atten = den > 0 ? 1.0f / den : 1.0f;
                        if (l.type == D3DLIGHT_SPOT) {
                            // L points to the light and the axis away from it, so the minus makes
                            // rho the cosine of the vertex's angle off the axis; a larger rho is
                            // nearer the centre.
                            float rho = -Dot3(L, l.dir);
                            if (rho <= l.cosPhi) {
                                // Outside the outer cone, zero attenuation also removes the
                                // ambient part added below.
                                atten = 0;
                            } else if (rho < l.cosTheta) {
                                // Between the cones the light fades: with cosPhi 0.5, cosTheta 0.9
                                // and rho 0.7, t is 0.5, and a falloff of 2 makes it 0.25. The
                                // lower bound keeps nearly equal cones from dividing by zero.
                                float t = (rho - l.cosPhi) / std::max(1e-6f, l.cosTheta - l.cosPhi);
                                atten *= l.falloff == 1.0f ? t : std::pow(t, l.falloff);
                            }
                        }
                    }
                    for (int c = 0; c < 3; ++c) amb[c] += l.ambient[c] * atten;
                    float nl = Dot3(eyeNormal, L);
                    // A surface turned away gets neither diffuse light nor a highlight; its
                    // ambient part is already added.
                    if (nl <= 0) continue;
                    for (int c = 0; c < 3; ++c) dif[c] += l.diffuse[c] * nl * atten;
                    if (specularOn && (live & (1u << kVaryingColor1))) {
                        // The half vector lies between the directions to the light and to the
                        // viewer. The highlight grows as the normal nears it.
                        float h[3] = {L[0] + toViewer[0], L[1] + toViewer[1], L[2] + toViewer[2]};
                        Normalize3(h);
                        float nh = Dot3(eyeNormal, h);
                        if (nh > 0) {
                            float s = std::pow(nh, st.material.Power) * atten;
                            for (int c = 0; c < 3; ++c) spe[c] += l.specular[c] * s;
                        }
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    o.v[kVaryingColor0][c] = std::clamp(eS[c] + aS[c] * amb[c] + dS[c] * dif[c], 0.0f, 1.0f);
                    o.v[kVaryingColor1][c] = std::clamp(sS[c] * spe[c], 0.0f, 1.0f);
                }
                // Lights do not change alpha: it comes from the diffuse and specular sources
                // alone.
                o.v[kVaryingColor0][3] = std::clamp(dS[3], 0.0f, 1.0f);
                o.v[kVaryingColor1][3] = std::clamp(sS[3], 0.0f, 1.0f);
            } else if (lighting) {
                // No normal: only ambient and emissive light reach the vertex.
                for (int c = 0; c < 3; ++c)
                    o.v[kVaryingColor0][c] =
                        std::clamp(matEmissive[c] + matAmbient[c] * ambientRS[c], 0.0f, 1.0f);
                o.v[kVaryingColor0][3] = matDiffuse[3];
            }
        }
        if (!lighting || ePosT) {
            std::memcpy(o.v[kVaryingColor0], diffuse, sizeof diffuse);
            std::memcpy(o.v[kVaryingColor1], specular, sizeof specular);
        }
        // Fog factor: from the vertex depth, or the specular alpha of transformed vertices.
        if (live & (1u << kVaryingFog)) {
            o.v[kVaryingFog][0] = 1;
            if (ePosT) {
                // Pretransformed vertices bring their own fog factor in the specular alpha;
                // without that element the factor stays 1.
                if (hasSpecular) o.v[kVaryingFog][0] = specular[3];
            } else if (fogVertex) {
                float d = rs[D3DRS_RANGEFOGENABLE] ? std::sqrt(Dot3(eye, eye)) : eye[2];
                o.v[kVaryingFog][0] = FogFactor(rs[D3DRS_FOGVERTEXMODE], d, fogStart, fogEnd, fogDensity);
            }
        }
        // Texture coordinates, one set per stage.
        for (int s = 0; s < 8; ++s) {
            if (!(f.texStages & (1u << s)) || !(live & (1u << (kVaryingTex0 + s)))) continue;
            DWORD tci = st.tss[s][D3DTSS_TEXCOORDINDEX];
            DWORD index = tci & 0xFFFF, gen = tci & 0xFFFF0000;
            float tc[4] = {0, 0, 0, 0};
            // Counts the components that carry data; the transform below puts a 1 right after
            // them.
            unsigned comps = 2;
            if (gen == D3DTSS_TCI_CAMERASPACENORMAL) {
                std::memcpy(tc, eyeNormal, sizeof eyeNormal);
                comps = 3;
            } else if (gen == D3DTSS_TCI_CAMERASPACEPOSITION) {
                std::memcpy(tc, eye, sizeof eye);
                comps = 3;
            } else if (gen == D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR) {
                float e[3] = {eye[0], eye[1], eye[2]};
                Normalize3(e);
                // Mirrors the eye-to-vertex direction at the normal: e = (0, 0, 1) and normal (0,
                // 0, -1) give d = -2 and the reflection (0, 0, -1), straight back to the eye.
                float d = 2 * Dot3(e, eyeNormal);
                for (int c = 0; c < 3; ++c) tc[c] = e[c] - d * eyeNormal[c];
                comps = 3;
            } else if (gen == D3DTSS_TCI_SPHEREMAP) {
                float e[3] = {eye[0], eye[1], eye[2]};
                Normalize3(e);
                float d = 2 * Dot3(e, eyeNormal);
                // The reflection's z is lowered by 1 before its length is taken. One pointing
                // straight back, (0, 0, -1), becomes (0, 0, -2), m is 4, and the result is the
                // map's centre, 0.5 and 0.5. A zero length gives the centre too.
                float r[3] = {e[0] - d * eyeNormal[0], e[1] - d * eyeNormal[1], e[2] - d * eyeNormal[2] - 1};
                float m = 2 * std::sqrt(Dot3(r, r));
                tc[0] = m > 0 ? r[0] / m + 0.5f : 0.5f;
                tc[1] = m > 0 ? -r[1] / m + 0.5f : 0.5f;
            } else if (index < 8 && eTex[index]) {
                Fetch(src, eTex[index], vi, tc);
                static const unsigned kComps[] = {1, 2, 3, 4, 4, 4, 2, 4, 4, 2, 4, 2, 4, 3, 3, 2, 4, 0};
                // The table is indexed by the element's declaration type: FLOAT2 is entry 1 and
                // gives 2. The minimum keeps larger type values inside the table.
                comps = kComps[std::min<unsigned>(eTex[index]->Type, D3DDECLTYPE_UNUSED)];
            }
            DWORD ttff = st.tss[s][D3DTSS_TEXTURETRANSFORMFLAGS];
            if ((ttff & 0xFF) != D3DTTFF_DISABLE && !ePosT) {
                float in[4] = {tc[0], tc[1], tc[2], tc[3]};
                // Two components become (u, v, 1, 0), so the third matrix row moves 2D
                // coordinates; three become (x, y, z, 1), moved by the fourth row.
                if (comps < 4) in[comps] = 1;
                for (unsigned c = comps + 1; c < 4; ++c) in[c] = 0;
                V4 t = Mul(in, st.tex[s]);
                tc[0] = t.x;
                tc[1] = t.y;
                tc[2] = t.z;
                tc[3] = t.w;
            }
            std::memcpy(o.v[kVaryingTex0 + s], tc, sizeof tc);
        }
    }
}

// Feeds the program at most 64 vertices at a time: 150 vertices run as 64, 64 and 22. The register
// block starts at its beginning for each run, while ids and outputs advance by `at`.
void RunProgramVertexStage(const VertexProgram& prog, const ShaderConstants& consts, const DeclInfo& decl,
                           const StreamSource* src, const uint32_t* ids, uint32_t count, VertexOutput* out) {
    constexpr uint32_t kBlock = 64;
    // Kept between draws (small draws are many): each block clears only the
    // vertices it runs, to a whole vector of the widest lanes.
    thread_local std::vector<float> in(size_t(kBlock) * kMaxVertexInputs * 4);
    auto* regs = reinterpret_cast<float(*)[kMaxVertexInputs][4]>(in.data());
    unsigned nIn = prog.InputCount();
    std::vector<std::pair<const D3DVERTEXELEMENT9*, BYTE>> feeds;
    for (unsigned i = 0; i < nIn; ++i) {
        InputBinding b = prog.Input(i);
        // A register number past the block would write outside it, so such an input is left out.
        // An input the declaration lacks is kept with a null element, and its register then reads
        // 0, 0, 0, 1.
        if (b.reg < kMaxVertexInputs) feeds.push_back({FindElement(decl, b.usage, b.usageIndex), b.reg});
    }
    for (uint32_t at = 0; at < count; at += kBlock) {
        uint32_t n = std::min(kBlock, count - at);
        // The count is rounded up to a multiple of 16 and capped at the block: 20 vertices clear
        // 32. Registers that no input feeds stay zero throughout, w included.
        std::fill_n(in.begin(), size_t(std::min(kBlock, (n + 15) & ~15u)) * kMaxVertexInputs * 4, 0.0f);
        for (uint32_t k = 0; k < n; ++k)
            for (auto& f : feeds) {
                float* r = regs[k][f.second];
                // Set before the fetch, because Fetch leaves the register alone when the element
                // is absent.
                r[3] = 1;
                Fetch(src, f.first, ids[at + k], r);
            }
        // Outputs start at zero, so whatever the program does not write reads as 0 and not as
        // remains of an earlier draw.
        for (uint32_t k = 0; k < n; ++k) std::memset(&out[at + k], 0, sizeof(VertexOutput));
        prog.Run(consts, regs, out + at, n);
    }
}

} // namespace mvd3d9
