/*
 * Holds the layers of a terrain piece and sets up the effect that draws them, three layers to a
 * pass. SetLayersAndBuild checks and stores the layers, turns their alpha maps into final weights
 * and packs those into one texture per pass. ApplyLayerParameters then loads a pass's textures,
 * matrices and layer count into the effect and returns flags telling whether and how to draw it.
 * Counted pieces start from a shared effect, which the first loads and the last deletes; the count
 * has no locking.
 */
#include "client/mv/graphics/terraingeopiece.h"

#include "client/mv/graphics/graphicsutil.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "ostrel2/math/matD3DX.h"
#include "shared/mv/util/contract.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace Morvane {

namespace {

constexpr int ER_Success = 0;
// Base piece flags: refresh the parameters, no pick tree, not pickable.
constexpr uint32_t kPieceFlags = gfxPieceRefreshPending | gfxPiecePickTreeDisabled | gfxPieceNotPickable;

} // namespace

effEffect* TerrainGeoPiece::s_sharedEffect = nullptr;
// Counts only pieces built with an alpha width; reaching zero deletes the shared effect, and a
// later piece loads it afresh.
int TerrainGeoPiece::m_terrainGeoPieceCount = 0;

// Neither loads the shared effect nor raises the count.
TerrainGeoPiece::TerrainGeoPiece() = default;

TerrainGeoPiece::TerrainGeoPiece(uint32_t alphaWidth) : m_alphaWidth(alphaWidth)
{
    // A power of two shares no bits with the number below it: 64 & 63 is 0, while 48 & 47 is 32. A
    // width of 0 passes as well.
    MV_REQUIRE((m_alphaWidth & (m_alphaWidth-1)) == 0);
    if (!s_sharedEffect) {
        s_sharedEffect = new (std::nothrow) effEffect;
        if (s_sharedEffect) {
            const int res = s_sharedEffect->Load(assId(kEffectName));
            MV_REQUIRE(res == ER_Success);
        }
    }
    // Counted even if the effect could not be allocated, so that the destructor's decrement always
    // has its match.
    ++m_terrainGeoPieceCount;
    m_counted = true;
    if (s_sharedEffect)
        m_effect = *s_sharedEffect;
    const float one[4] = {1.0f, 1.0f, 1.0f, 1.0f}, emissive[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    m_effect.SetVector("MatDiffuse", one);
    m_effect.SetVector("MatAmbient", one);
    m_effect.SetVector("MatSpecular", one);
    m_effect.SetVector("MatEmissive", emissive);
    // Has to follow the effect assignment above, since the parameter is looked up in this piece's
    // effect.
    SetAlphaMatrix(matMatrix4x4::Identity);
    m_terrainFlags.reset(kFlagFading);
    SelectTechnique(false);
    SetFlags(kPieceFlags);
}

TerrainGeoPiece::~TerrainGeoPiece()
{
    if (!m_counted)
        return;
    MV_REQUIRE(m_terrainGeoPieceCount);
    m_layers.clear();
    m_alphaTextures.clear();
    // The piece lets go of its own effect before the shared one may be deleted below.
    m_effect.Release();
    if (m_terrainGeoPieceCount > 0 && --m_terrainGeoPieceCount == 0) {
        delete s_sharedEffect;
        s_sharedEffect = nullptr;
    }
}

void TerrainGeoPiece::SelectTechnique(bool fading)
{
    // Comes first because technique and phase belong to this piece alone, while the effect began
    // as a copy of the shared one.
    m_effect.MakeUnique();
    m_effect.SetTechniqueMode(fading ? TEM_ONE : TEM_TWO);
    GraphicsUtil::SetPiecePhase(m_effect, fading ? "TerrainFading" : "Terrain");
}

void TerrainGeoPiece::SetAlphaMatrix(const matMatrix4x4& matrix)
{
    m_alphaMatrix = matrix;
    SetFlags(gfxPieceRefreshPending);
    // An effect without this parameter is left alone; the matrix stays stored for
    // ApplyLayerParameters.
    if (m_effect.GetParameterIndex("gAlphaMat") >= 0)
        m_effect.SetMatrixParameter("gAlphaMat", *matD3DX(&m_alphaMatrix));
}

void TerrainGeoPiece::SetFade(float start, float rate)
{
    m_fadeStart = start;
    m_fadeRate = rate;
    SetFlags(gfxPieceRefreshPending);
    m_effect.SetNamedValue("gStartFadeDist", start);
    m_effect.SetNamedValue("gFadeRate", rate);
}

void TerrainGeoPiece::SetFlag(size_t bit, bool value)
{
    m_terrainFlags.set(bit, value); // a bit above 2 raises the bitset's range error
    // The fading bit also decides technique and phase, so it cannot be changed as a mere flag.
    if (bit == kFlagFading)
        SetFading(value);
}

void TerrainGeoPiece::SetFading(bool on)
{
    SetFlags(gfxPieceRefreshPending);
    m_terrainFlags.set(kFlagFading, on);
    SelectTechnique(on);
}

// A negative number lifts the limit. Others are capped by the present texture count: with 4
// textures, 9 becomes 4, and with none, any limit becomes 0, which draws nothing.
void TerrainGeoPiece::SetMaxPasses(int n) { m_maxPasses = n < 0 ? -1 : std::min(n, m_alphaTextureCount); }

int TerrainGeoPiece::GetNumPasses() const
{
    return m_maxPasses < 0 ? m_alphaTextureCount : std::min(m_maxPasses, m_alphaTextureCount);
}

// Each map must hold exactly width * width texels, 4096 for a width of 64. The old layers go
// first, and on false those ahead of the rejected one remain. Only matrix and texture are kept,
// not the alpha map.
bool TerrainGeoPiece::SetLayers(const std::vector<LayerInput>& inputs)
{
    m_layers.clear();
    const size_t texels = size_t(m_alphaWidth) * m_alphaWidth;
    for (const LayerInput& in : inputs) {
        if (!in.texture.IsValid() || in.alpha.size() != texels)
            return false;
        m_layers.push_back(Layer{in.matrix, in.texture});
    }
    return true;
}

// Turns each layer's own coverage, the low byte, into its visible share by multiplying it with
// what every later layer lets through. Coverages 255 and 128 become 127 and 128; a later 255 hides
// all before it. It works in place, so a second run on the same maps would weight them again.
void TerrainGeoPiece::NormalizeAlpha(std::vector<LayerInput>& inputs)
{
    // Every texel of every layer: the maps are walked through plain
    // pointers and sizes taken once.
    const size_t count = inputs.size();
    std::vector<uint16_t*> maps(count);
    std::vector<size_t> sizes(count);
    size_t texels = 0;
    for (size_t j = 0; j < count; ++j) {
        maps[j] = inputs[j].alpha.data();
        sizes[j] = inputs[j].alpha.size();
        texels = std::max(texels, sizes[j]);
    }
    // Maps all of one size (as SetLayers leaves them) need no test of a
    // texel against each map's size.
    bool sameSizes = true;
    for (size_t j = 0; j < count; ++j)
        sameSizes = sameSizes && sizes[j] == texels;
    if (sameSizes) {
        for (size_t t = 0; t < texels; ++t)
            for (size_t j = 0; j < count; ++j) {
                float x = float(maps[j][t] & 0xFF) / 255.0f;
                // Stops once nothing shows through, as further factors cannot change a zero.
                for (size_t k = j + 1; k < count && x > 0.0f; ++k)
                    x *= 1.0f - float(maps[k][t] & 0xFF) / 255.0f;
                const int rounded = int(x * 255.0f + 0.5f);
                const int byte = rounded < 0 ? 0 : rounded > 255 ? 255 : rounded;
                uint16_t& e = maps[j][t];
                // The high byte is preserved, since BuildAlphaTextures reads visibility from it.
                e = uint16_t((e & 0xFF00) | byte);
            }
        return;
    }
    for (size_t t = 0; t < texels; ++t)
        for (size_t j = 0; j < count; ++j) {
            if (t >= sizes[j])
                continue;
            float x = float(maps[j][t] & 0xFF) / 255.0f;
            // A later map too short for this texel counts as 0 there and hides nothing.
            for (size_t k = j + 1; k < count && x > 0.0f; ++k)
                x *= 1.0f - (t < sizes[k] ? float(maps[k][t] & 0xFF) / 255.0f : 0.0f);
            const int rounded = int(x * 255.0f + 0.5f);
            const int byte = rounded < 0 ? 0 : rounded > 255 ? 255 : rounded;
            uint16_t& e = maps[j][t];
            e = uint16_t((e & 0xFF00) | byte);
        }
}

bool TerrainGeoPiece::BuildAlphaTextures(std::vector<LayerInput>& inputs)
{
    // Rounds up to whole groups of three: 7 layers need 3 textures, none need 0.
    const int n = int((inputs.size() + 2) / 3);
    m_alphaTextureCount = n;
    if (m_maxPasses >= 0)
        m_maxPasses = std::min(m_maxPasses, n);
    // Textures are only ever added. Surplus ones from a larger build stay for reuse, and the
    // texture count keeps them from being drawn.
    while (int(m_alphaTextures.size()) < n) {
        effTexture texture;
        const int e = texture.Create(int(m_alphaWidth), int(m_alphaWidth), D3DFMT_A8R8G8B8, 1,
                                     effTextureFlags::Texture2D, D3DPOOL_MANAGED);
        MV_REQUIRE(e == ER_Success);
        if (e != ER_Success || !texture.IsValid())
            return false;
        m_alphaTextures.push_back(texture);
    }
    // Changes the caller's maps, and must run before they are packed below.
    NormalizeAlpha(inputs);
    const size_t w = m_alphaWidth;
    for (int i = 0; i < n; ++i) {
        effTextureImpl* texture = m_alphaTextures[size_t(i)].Get();
        auto* bits = static_cast<uint8_t*>(texture->Lock(0, 0));
        if (!bits)
            return false;
        // A locked row may be longer than width * 4 bytes, so rows are stepped by the pitch.
        const size_t pitch = size_t(texture->GetPitch());
        const size_t first = size_t(i) * 3;
        // The texture's three layers (a missing one reads as 0), each map
        // through a plain pointer and size.
        const uint16_t* maps[3] = {};
        size_t sizes[3] = {};
        for (size_t j = 0; j < 3 && first + j < inputs.size(); ++j) {
            maps[j] = inputs[first + j].alpha.data();
            sizes[j] = inputs[first + j].alpha.size();
        }
        const bool hasFirst = first < inputs.size();
        for (size_t y = 0; y < w; ++y)
            for (size_t x = 0; x < w; ++x) {
                const size_t t = y * w + x;
                uint8_t* texel = bits + y * pitch + x * 4; // blue, green, red, alpha
                // A missing layer has size 0, so this test also keeps its null map from being
                // read.
                const uint16_t a = t < sizes[0] ? maps[0][t] : 0;
                const bool visible = !hasFirst || (a >> 8) != 0;
                texel[0] = uint8_t((t < sizes[1] ? maps[1][t] : 0) & 0xFF);
                texel[1] = uint8_t((t < sizes[2] ? maps[2][t] : 0) & 0xFF);
                // The top bit marks a texel whose first layer has a zero high byte; the other
                // seven bits hold half that layer's weight. Weight 200 is stored as 100 when
                // visible and as 228 when not.
                texel[3] = uint8_t((visible ? 0 : 128) + ((a & 0xFF) >> 1));
            }
        texture->Unlock();
    }
    return true;
}

bool TerrainGeoPiece::SetLayersAndBuild(std::vector<LayerInput>& inputs)
{
    // The order matters: rejected layers stop the build before any texture or input map is
    // touched.
    return SetLayers(inputs) && BuildAlphaTextures(inputs);
}

// Handles belong to the effect they were looked up in, so it is remembered and a different one
// triggers a new lookup.
void TerrainGeoPiece::CacheParameterHandles(effEffectImpl* impl)
{
    m_handles[kNumLayers] = impl->FindParameter("gNumLayers");
    m_handles[kLayerMat] = impl->FindParameter("gLayerMat");
    m_handles[kLay1Tex] = impl->FindParameter("gLay1Tex");
    m_handles[kLay2Tex] = impl->FindParameter("gLay2Tex");
    m_handles[kLay3Tex] = impl->FindParameter("gLay3Tex");
    m_handles[kLay4Tex] = impl->FindParameter("gLay4Tex");
    m_handles[kAlphaTex] = impl->FindParameter("gAlphaTex");
    m_handles[kAlphaMat] = impl->FindParameter("gAlphaMat");
    m_cachedEffect = impl;
}

// Returns 0 when the pass has nothing to draw. The layer branch needs alpha textures; without
// them, or for baseOnly, just pass 0 is drawn, with no layers.
uint32_t TerrainGeoPiece::ApplyLayerParameters(int pass, effEffect& effect, bool setAlphaMatrix, bool baseOnly)
{
    effEffectImpl* impl = effect.GetImpl();
    if (!impl)
        return 0;
    if (impl != m_cachedEffect)
        CacheParameterHandles(impl);
    if (setAlphaMatrix && m_handles[kAlphaMat] >= 0)
        impl->SetMatrixParameter(m_handles[kAlphaMat], *matD3DX(&m_alphaMatrix));
    if (m_alphaTextureCount > 0 && !baseOnly) {
        const int limit = m_maxPasses >= 0 ? m_maxPasses : m_alphaTextureCount;
        if (pass < 0 || pass >= limit)
            return 0;
        const int firstLayer = 3 * pass;
        // With 7 layers, pass 2 starts at layer 6 and has 1 left.
        const int c = std::clamp(int(m_layers.size()) - firstLayer, 0, 3);
        D3DXMATRIX matrices[3];
        for (int i = 0; i < 3; ++i) {
            // Relies on the first three layer texture handles being consecutive.
            const int slot = m_handles[kLay1Tex + i];
            if (i < c) {
                const Layer& layer = m_layers[size_t(firstLayer + i)];
                impl->SetTexture(slot, layer.texture.Get());
                D3DXMatrixTranspose(&matrices[i], matD3DX(&layer.matrix)); // as SetMatrixParameter stores them
            } else {
                // Clears unused slots so that a texture from an earlier pass does not stay bound.
                impl->SetTexture(slot, nullptr);
            }
        }
        impl->SetValue(m_handles[kNumLayers], sizeof c, &c);
        if (c > 0)
            impl->SetValue(m_handles[kLayerMat], size_t(c) * sizeof(D3DXMATRIX), matrices);
        if (size_t(pass) < m_alphaTextures.size())
            impl->SetTexture(m_handles[kAlphaTex], m_alphaTextures[size_t(pass)].Get());
        // Only passes strictly between the first and the last are middle ones: with a limit of 4,
        // passes 1 and 2.
        return pass > 0 && pass + 1 < limit ? kDrawPass | kMiddlePass | kCommitPass : kDrawPass | kCommitPass;
    }
    // A pass limit of 0 suppresses the base pass too.
    if (pass == 0 && m_maxPasses != 0) {
        const int none = 0;
        impl->SetValue(m_handles[kNumLayers], sizeof none, &none);
        return kDrawPass | kCommitPass;
    }
    return 0;
}

} // namespace Morvane
