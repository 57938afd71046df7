#pragma once
// Internals of the reference device shared by its source files.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "compat/d3d9/shader_machine.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <new>
#include <mutex>
#include <vector>

namespace mvd3d9 {

class Device;
class Direct3D;

// ---- formats -----------------------------------------------------------------
struct FormatInfo {
    D3DFORMAT format;
    unsigned bytes;      // per pixel, or per 4x4 block when compressed
    bool compressed;     // DXT blocks
    bool depth;          // depth-stencil format
    unsigned depthBits;
    unsigned stencilBits;
    bool renderTarget;   // usable as a colour render target
    bool texture;        // usable as a texture
    bool floatFormat;
    unsigned colorBits;  // total colour bits (display formats)
};
const FormatInfo* FindFormat(D3DFORMAT f);
unsigned RowPitch(D3DFORMAT f, unsigned width);
unsigned RowCount(D3DFORMAT f, unsigned height); // rows of pitch bytes (blocks for DXT)
// Native pixel <-> RGBA floats (red, green, blue, alpha in that order).
void DecodePixel(D3DFORMAT f, const uint8_t* p, float out[4]);
void EncodePixel(D3DFORMAT f, const float in[4], uint8_t* p);
// Decodes a whole 2D slice into RGBA floats (w*h*4).
void DecodeSlice(D3DFORMAT f, const uint8_t* bits, unsigned pitch, unsigned w, unsigned h, float* out);
float HalfToFloat(uint16_t h);
uint16_t FloatToHalf(float f);

// ---- images: the memory behind surfaces and volumes ---------------------------
// Pixel stores start on a cache line: a tile's rows (64 pixels of 4 bytes,
// or of 1 byte of stencil) then share no line with the neighbouring tiles that
// other raster threads draw at the same time.
template <class T>
struct LineAllocator {
    using value_type = T;
    static constexpr std::align_val_t kLine{64};
    LineAllocator() = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) noexcept {}
    T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
    void deallocate(T* p, size_t) noexcept { ::operator delete(p, kLine); }
    template <class U>
    bool operator==(const LineAllocator<U>&) const noexcept { return true; }
};
template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

struct Image {
    D3DFORMAT format = D3DFMT_UNKNOWN;
    unsigned width = 0, height = 0, depth = 1;
    unsigned pitch = 0, slicePitch = 0;
    LineVector<uint8_t> bits;     // colour formats: native memory
    LineVector<float> z;          // depth formats: depth values
    LineVector<uint8_t> stencil;  // depth formats: stencil values
    uint64_t version = 1;          // bumped on every change of contents
    bool pending = false;          // written by queued raster work
    // Sampling copy, RGBA floats, rebuilt when stale.
    std::vector<float> decoded;
    uint64_t decodedVersion = 0;
    int lockCount = 0;
    // A clear of the whole image held as its value instead of stored: while
    // a part is held, that value is every pixel's, whatever memory says. Most
    // frames' clears are drawn over or presented straight from the value, so
    // the stores of the ones nothing reads are never made. Draws and partial
    // clears have the rasterizer store a held part first; everything else
    // that reads or writes the memory settles it.
    struct HeldClear {
        bool color = false, z = false, stencil = false;
        float rgba[4] = {};
        float depth = 1;
        uint8_t stencilValue = 0;
        bool Any() const { return color || z || stencil; }
    } held;

    void Allocate(D3DFORMAT f, unsigned w, unsigned h, unsigned d);
    bool IsDepth() const { return !z.empty(); }
    uint8_t* Row(unsigned y, unsigned slice = 0) { return bits.data() + size_t(slice) * slicePitch + size_t(y) * pitch; }
    // Settles first: only while no queued raster work uses the image. With
    // `bands`, the decode's rows (of blocks, for block formats) are handed
    // to it in [first, end) pieces to run on any threads.
    using RowBands = std::function<void(size_t rows, const std::function<void(size_t, size_t)>& band)>;
    const float* Decoded(const RowBands& bands = nullptr);
    // Stores what is held. Only while no queued raster work uses the image.
    void Settle() {
        if (held.Any()) StoreHeld();
    }

private:
    void StoreHeld();
};

// n copies of a 32-bit value (a colour or a depth's bits).
void Fill32(void* to, size_t n, uint32_t v);
// Pixels [x0, x1) of rows [y0, y1) of a colour image set to one encoded pixel.
void FillPixels(Image& img, int x0, int y0, int x1, int y1, const uint8_t* px);

// ---- reference counting ----------------------------------------------------------
// Public references (AddRef/Release) and internal ones (device bindings,
// containers) are kept apart, so that bindings never show in the counts the
// caller sees; the object goes when both reach zero.
class RefCounted {
public:
    virtual ~RefCounted() = default;
    ULONG AddPublic() { return ULONG(++pub_); }
    ULONG ReleasePublic() {
        long n = --pub_;
        if (n == 0 && internal_ == 0) Destroy();
        return ULONG(n < 0 ? 0 : n);
    }
    virtual void AddInternal() { ++internal_; }
    virtual void ReleaseInternal() {
        if (--internal_ == 0 && pub_ == 0) Destroy();
    }
    long PublicCount() const { return pub_; }

protected:
    virtual void Destroy() { delete this; }
    std::atomic<long> pub_{1};
    std::atomic<long> internal_{0};
};

template <class T>
inline void Bind(T*& slot, T* value) {
    if (slot == value) return;
    if (value) value->AddInternal();
    T* old = slot;
    slot = value;
    if (old) old->ReleaseInternal();
}

// Base for resources: device link, pool, usage, priority and private data.
class ResourceBase : public RefCounted {
public:
    ResourceBase(Device* dev, D3DPOOL pool, DWORD usage, bool implicit);
    ~ResourceBase() override;
    Device* device;
    D3DPOOL pool;
    DWORD usage;
    bool implicit; // back buffer or automatic depth-stencil: owned by the device
    DWORD priority = 0;
    // Its place in the device's list, so that leaving it costs O(1).
    std::list<ResourceBase*>::iterator listed;
    struct PrivateEntry {
        GUID id;
        std::vector<uint8_t> data;
    };
    std::vector<PrivateEntry> privateData;
    HRESULT SetPrivate(REFGUID g, const void* p, DWORD n, DWORD flags);
    HRESULT GetPrivate(REFGUID g, void* p, DWORD* n);
    HRESULT FreePrivate(REFGUID g);
    // Default-pool resources lose their contents when the device is reset.
    virtual void OnLost() {}
};

class Surface;
class Texture;
class CubeTexture;
class VolumeTexture;
class Volume;

class BaseTextureImpl : public ResourceBase {
public:
    BaseTextureImpl(Device* dev, D3DPOOL pool, DWORD usage, D3DFORMAT fmt, unsigned levels)
        : ResourceBase(dev, pool, usage, false), format(fmt), levelCount(levels) {}
    virtual IDirect3DBaseTexture9* AsBase() = 0;
    virtual D3DRESOURCETYPE Kind() const = 0;
    virtual Image* LevelImage(unsigned face, unsigned level) = 0;
    unsigned Faces() const { return Kind() == D3DRTYPE_CUBETEXTURE ? 6 : 1; }
    void GenerateMips();
    D3DFORMAT format;
    unsigned levelCount;
    DWORD lod = 0;
    D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;
};
BaseTextureImpl* ToImpl(IDirect3DBaseTexture9* t);

Surface* ToSurface(IDirect3DSurface9* s);
Image* SurfaceImage(IDirect3DSurface9* s);

// ---- vertex declarations ---------------------------------------------------------
struct DeclInfo {
    std::vector<D3DVERTEXELEMENT9> elements; // without the end marker
    DWORD fvf = 0;
    bool pretransformed = false;
};
unsigned DeclTypeSize(BYTE type);
bool BuildDeclFromFVF(DWORD fvf, DeclInfo& out);
unsigned FVFStride(DWORD fvf);
// Reads one element into four floats, with the defaults of missing components.
void ReadElement(BYTE type, const uint8_t* p, float out[4]);

// ---- pipeline state --------------------------------------------------------------
// How a sampler reads a level's texels: RGBA floats (the float copy, or
// A32B32G32R32F's own memory) or a format's own memory, decoded to the values
// the float copy holds.
enum class TexelLayout : uint8_t {
    kRgba32F, kArgb8, kXrgb8, kR32F, kG32R32F, kRgba16F, kA8, kL8, kA8L8,
    kArgb10, // A2R10G10B10
    kAbgr10, // A2B10G10R10
};
struct SamplerUnit;
// Four texels of a level filtered at four coordinates (u and v, one pixel a
// lane), as four registers of RGBA channels, stored in `out` by channel.
using SampleLanesFn = void (*)(const SamplerUnit& unit, unsigned level, const float u[4], const float v[4],
                               float out[4][4]);
// SampleQuadMasked of an unprojected quad.
using SampleQuadFn = void (*)(const SamplerUnit& unit, const float (*coord)[4], float (*out)[4], float lodBias,
                              unsigned mask);

struct SamplerUnit {
    enum Kind : uint8_t { k2D, kCube, kVolume } kind = k2D;
    unsigned levels = 0;
    struct Level {
        const float* texels[6]; // the float copy; null where the level is read in its own format
        int w, h, d;
        // 2D A8R8G8B8 and X8R8G8B8 levels: the native texels, read without the float copy.
        const uint8_t* bits = nullptr;
        unsigned pitch = 0;
        bool opaque = false;
        // What the specialised 2D sampling reads: the first texel and the
        // bytes between rows, in the unit's layout.
        const uint8_t* data = nullptr;
        size_t rowPitch = 0;
    } level[16];
    DWORD addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP, addressW = D3DTADDRESS_WRAP;
    float border[4] = {0, 0, 0, 0};
    DWORD magFilter = D3DTEXF_POINT, minFilter = D3DTEXF_POINT, mipFilter = D3DTEXF_NONE;
    float lodBias = 0;
    unsigned maxMipLevel = 0;
    // Chosen once per draw by PrepareSampler from the states above: the
    // filters of a 2D unit for its layout and address modes (point, linear),
    // its quad routine (with the level of detail's choice of level and
    // filter, or without where lodFree: the level of detail cannot change
    // what is read). Null: the general path, which reads the float copy.
    TexelLayout layout = TexelLayout::kRgba32F;
    SampleLanesFn filter[2] = {nullptr, nullptr};
    SampleQuadFn quad = nullptr;
    bool lodFree = false;
};

// The layout in which a 2D level of format `f` is sampled in place, or false
// where it is sampled from the float copy.
bool InPlaceLayout(D3DFORMAT f, TexelLayout& layout);
// Chooses the unit's sampling routines from its kind, states and layout;
// every level's `data` and `rowPitch` must be set (for kRgba32F, the float
// copy when the format is another). Units left unprepared take the general path.
void PrepareSampler(SamplerUnit& unit);

struct TextureStage {
    DWORD colorOp, colorArg1, colorArg2, colorArg0;
    DWORD alphaOp, alphaArg1, alphaArg2, alphaArg0;
    DWORD resultArg;
    float constant[4];
    unsigned texcoord; // varying slot that holds the coordinate
    bool projected;
};

// Whether a stage samples its texture, and whether it reads the specular colour.
inline bool StageReadsTexture(const TextureStage& st) {
    auto tex = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_TEXTURE; };
    return tex(st.colorArg1) || tex(st.colorArg2) || tex(st.colorArg0) || tex(st.alphaArg1) || tex(st.alphaArg2) ||
           tex(st.alphaArg0) || st.colorOp == D3DTOP_BLENDTEXTUREALPHA || st.colorOp == D3DTOP_BLENDTEXTUREALPHAPM;
}
inline bool StageReadsSpecular(const TextureStage& st) {
    auto spec = [](DWORD a) { return (a & D3DTA_SELECTMASK) == D3DTA_SPECULAR; };
    return spec(st.colorArg1) || spec(st.colorArg2) || spec(st.colorArg0) || spec(st.alphaArg1) ||
           spec(st.alphaArg2) || spec(st.alphaArg0);
}

// The common fixed-function draws (up to two stages selecting or modulating
// texture, diffuse, current and factor from 2D textures, the product once,
// twice or four times; the specular colour added or not; fog from the
// vertices or none; no alpha test; opaque or source-alpha blending into one
// 32-bit target) take a shorter path that reads only what the stages use.
// It gives the same pixels as the general path.
struct FastStage {
    uint8_t colorOp = 0, alphaOp = 0;                 // 1 arg1, 2 arg2, 3 modulate, 4 twice, 5 four times;
                                                      // alpha 0 keeps current
    uint8_t colorArg1 = 0, colorArg2 = 0, alphaArg1 = 0, alphaArg2 = 0; // FastArg
    bool sample = false;                              // reads the texture
    const SamplerUnit* unit = nullptr;                // null: opaque white
    unsigned level = 0;
    bool linear = false;
    bool lod = false;                                 // the quad's level of detail picks level and filter
    unsigned texPlane = 0;                            // first float of u's plane
};
enum FastArg : uint8_t { kFastTexture, kFastDiffuse, kFastCurrent, kFastFactor };
struct FastPlan {
    bool on = false;
    unsigned stages = 0;
    FastStage stage[2];
    bool color0 = false;   // interpolates the diffuse colour
    unsigned colorPlane = 0;
    bool write = false;    // colour writes enabled
    bool blend = false;    // source alpha, inverse source alpha
    bool opaqueTarget = false; // X8R8G8B8
    bool lod = false;      // some stage samples by the quad's level of detail
    bool lodLanes = false; // the eight-pixel code shades those stages (LodLanesApply)
    bool fog = false;      // blends toward the fog colour by the vertices' factor
    unsigned fogPlane = 0;
    bool specular = false; // adds the specular colour after the stages
    unsigned specularPlane = 0;
    // Some stage scales its product or the specular colour is added: not
    // in the sixteen-pixel code.
    bool beyond16 = false;
};

// Everything the pixel stage needs for one draw, frozen when the draw is queued.
struct RasterState {
    Image* targets[kMaxRenderTargets] = {};
    const FormatInfo* targetInfo[kMaxRenderTargets] = {};
    unsigned targetCount = 0;
    DWORD writeMask[kMaxRenderTargets] = {};
    Image* depth = nullptr;
    unsigned depthBits = 0, stencilBits = 0;
    int clipX0 = 0, clipY0 = 0, clipX1 = 0, clipY1 = 0; // viewport ∩ scissor ∩ targets
    bool zEnable = false, zWrite = false;
    DWORD zFunc = D3DCMP_LESSEQUAL;
    bool stencilEnable = false, twoSided = false;
    DWORD sFail[2], sZFail[2], sPass[2], sFunc[2]; // [0] clockwise/front, [1] counter-clockwise
    DWORD sRef = 0, sMask = 0xFFFFFFFF, sWriteMask = 0xFFFFFFFF;
    bool alphaTest = false;
    DWORD alphaFunc = D3DCMP_ALWAYS;
    float alphaRef = 0;
    bool blend = false, separateAlpha = false;
    DWORD srcBlend = D3DBLEND_ONE, dstBlend = D3DBLEND_ZERO, blendOp = D3DBLENDOP_ADD;
    DWORD srcBlendA = D3DBLEND_ONE, dstBlendA = D3DBLEND_ZERO, blendOpA = D3DBLENDOP_ADD;
    float blendFactor[4] = {1, 1, 1, 1};
    bool fog = false;        // apply fog in the pixel stage
    DWORD fogTable = D3DFOG_NONE; // per-pixel fog mode; NONE uses the vertex fog value
    float fogColor[4] = {0, 0, 0, 0};
    float fogStart = 0, fogEnd = 1, fogDensity = 1;
    float depthBias = 0, slopeBias = 0;
    bool flat = false;
    bool lastPixel = true;
    // Pixel stage: a program or the texture stages.
    const PixelProgram* program = nullptr;
    std::vector<float> psConstF; // 4 floats each
    int psConstI[kConstantsI][4] = {};
    BOOL psConstB[kConstantsB] = {};
    TextureStage stages[8];
    unsigned stageCount = 0;
    float textureFactor[4] = {1, 1, 1, 1};
    bool specularAdd = false;
    std::vector<SamplerUnit> samplers; // only those in use; samplerPtr points into it
    const SamplerUnit* samplerPtr[kMaxSamplers] = {};
    unsigned varyingMask = 0; // varyings the pixel stage reads
    class QueryImpl* query = nullptr;
    DWORD cullMode = D3DCULL_CCW;
    DWORD fillMode = D3DFILL_SOLID;
    float pointSize = 1;
    bool pointSprite = false;
    std::vector<std::pair<Image*, uint64_t>> sampled; // images read, with their versions
    FastPlan fast;
};

// A screen-space vertex: window position, depth, 1/w and varyings divided by w.
struct ScreenVertex {
    float x, y, z, rhw;
    float v[kVaryingCount][4];
    float pointSize;
};

class Rasterizer;

// One bilinear or point sample of a 2D level, without level of detail.
void SampleLevel2D(const SamplerUnit& unit, unsigned level, bool linear, float u, float v, float out[4]);

// SampleQuad for the pixels in `mask` only (the others still give the level of detail).
void SampleQuadMasked(const SamplerUnit* unit, const float (*coord)[4], float (*out)[4], float lodBias,
                      bool projected, unsigned mask);

// The sampler's choice at level of detail `lod`: the filter, one level or two
// and the second's weight.
struct LevelChoice {
    bool linear;
    unsigned count;
    unsigned level[2];
    float weight;
};
LevelChoice ChooseLevels(const SamplerUnit& u, float lod);

} // namespace mvd3d9
