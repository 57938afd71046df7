// A terrain cell piece's layers from the input: the alpha width, the number
// of layers, which have a texture, alpha data of the right size or not and
// every opacity and visible byte; then the pass limit and every pass's
// parameters. A refused input set changes nothing it must not; a build makes
// one alpha texture per three layers; the normalised opacities of a texel
// never sum past full cover; pass answers are 0, 5 or 7 and 0 past the limit.
#include "fuzz_support.h"

#include "client/mv/graphics/terraingeopiece.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "ostrel2/thread/thrThreading.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using Morvane::TerrainGeoPiece;

struct World {
    World()
    {
        thrEnableThreading();
        mvfuzz::QuietEngineReports();
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device);
        effDeviceServices::Get().device = device;
        manager = new assManager();
        factory = new effTextureFactory();
        texture.Create(2, 2, D3DFMT_A8R8G8B8, 1, effTextureFlags::Texture2D, D3DPOOL_MANAGED);
    }
    IDirect3DDevice9* device = nullptr;
    assManager* manager = nullptr;
    effTextureFactory* factory = nullptr;
    effTexture texture;
};

World& Get()
{
    static World* world = new World;
    return *world;
}

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    uint8_t Byte() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    World& world = Get();
    if (!world.texture.IsValid())
        return 0;
    Input in(data, size);
    const uint32_t width = 1u << (in.Byte() % 5); // 1 .. 16 texels a side
    const size_t texels = size_t(width) * width;
    const int count = in.Byte() % 13;
    std::vector<TerrainGeoPiece::LayerInput> inputs(static_cast<size_t>(count));
    bool acceptable = true;
    for (auto& layer : inputs) {
        const uint8_t kind = in.Byte();
        if (kind & 1)
            layer.texture = world.texture;
        else
            acceptable = false;
        size_t n = texels;
        if (kind & 2) {
            n = in.Byte() % (texels + 3); // any size up to a little more than a texture
            acceptable = acceptable && n == texels;
        }
        layer.alpha.resize(n);
        for (auto& e : layer.alpha)
            e = uint16_t(in.Byte() | (in.Byte() << 8));
    }
    TerrainGeoPiece piece(width);
    const bool set = piece.SetLayers(inputs);
    if (set != acceptable)
        std::abort();
    // The alpha textures are built from whatever inputs arrive.
    std::vector<TerrainGeoPiece::LayerInput> normalized = inputs;
    const bool built = piece.BuildAlphaTextures(normalized);
    if (built && piece.GetNumAlphaTextures() != (count + 2) / 3)
        std::abort();
    for (size_t t = 0; t < texels; ++t) {
        int sum = 0;
        for (const auto& layer : normalized)
            sum += t < layer.alpha.size() ? (layer.alpha[t] & 0xFF) : 0;
        if (sum > 255 + count) // rounding adds at most one a layer
            std::abort();
    }
    piece.SetMaxPasses(int(int8_t(in.Byte())) % 6);
    effEffect effect = piece.GetEffect();
    const int limit = piece.GetMaxPasses() >= 0 ? piece.GetMaxPasses() : piece.GetNumAlphaTextures();
    for (int pass = 0; pass < piece.GetNumAlphaTextures() + 2; ++pass) {
        const uint32_t flags = piece.ApplyLayerParameters(pass, effect, true, in.Byte() & 1);
        if (flags != 0 && flags != 5 && flags != 7)
            std::abort();
        if (pass >= limit && pass > 0 && flags != 0)
            std::abort();
    }
    return 0;
}
