#pragma once
// Controls of the software reference device that no Direct3D interface has:
// test hooks (forced loss, failure injection, call counters), the present
// hook, display modes and raster threads.
#include "compat/d3d9/d3d9.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mvd3d9 {

// Operations whose next calls can be made to fail.
enum class Failure {
    CreateDevice,            // any CreateDevice
    CreateDeviceMultisample, // CreateDevice with a multisample type other than none
    CreateDefaultPoolTexture,
    CreateDefaultPoolBuffer, // vertex and index buffers
    CreateOtherPoolTexture,  // textures (plain, cube, volume) in the managed, system-memory and scratch pools
    CreateOtherPoolBuffer,   // vertex and index buffers in those pools
    CreateQuery,
    Reset,
    QueryGetData, // answers `hr` (S_FALSE: never ready) even when flushed
    LockVertexBuffer,
    LockIndexBuffer,
    Count
};
// The next `count` calls of the operation fail with `hr`.
void InjectFailure(IDirect3D9* d3d, Failure what, int count, HRESULT hr = D3DERR_NOTAVAILABLE);
void ClearFailures(IDirect3D9* d3d);

// Puts the device into the lost state: Present, GetData and
// TestCooperativeLevel answer DEVICELOST; default-pool contents are lost.
// With `resettable` TestCooperativeLevel answers DEVICENOTRESET at once and
// Reset may recover the device; otherwise that waits for MakeDeviceResettable.
void ForceDeviceLost(IDirect3DDevice9* device, bool resettable = true);
void MakeDeviceResettable(IDirect3DDevice9* device);

// Device methods whose calls are counted.
enum class Call {
    SetRenderState, SetSamplerState, SetTextureStageState, SetTexture, SetTransform, SetStreamSource,
    SetIndices, SetVertexDeclaration, SetFVF, SetVertexShader, SetPixelShader, SetVertexShaderConstantF,
    SetPixelShaderConstantF, SetRenderTarget, SetDepthStencilSurface, SetViewport, SetScissorRect,
    SetMaterial, SetLight, LightEnable, Clear, DrawPrimitive, DrawIndexedPrimitive, DrawPrimitiveUP,
    DrawIndexedPrimitiveUP, BeginScene, EndScene, Present, Reset, StretchRect, SetGammaRamp,
    Count
};
uint64_t CallCount(IDirect3DDevice9* device, Call which);
void ResetCallCounts(IDirect3DDevice9* device);

// What kept a surface copy out of the raster queue, so that the queued work
// was finished before it: a compressed image (blocks off a block's corner,
// or a source to decode that queued work writes), a stretch or a rectangle
// moved to another place whose source queued work writes, a held source
// that queued draws sample, a destination that queued draws sample and
// queued copies read.
enum class CopyFlush { Compressed, Stretch, Offset, HeldSource, SampledDestination, Count };

// Pixels written, triangles rasterized, draws skipped because a shader had
// no program, and pairs of triangles rasterized as the one screen-aligned
// rectangle they make, since the device was created; the calling
// thread's time in the frame-size passes (surface copies, read-back and
// Present's conversion and upload, the flushes of queued draws before them
// not counted) in nanoseconds; and the copies that finished queued work
// first, by cause.
struct RasterStats {
    uint64_t pixelsWritten;
    uint64_t trianglesDrawn;
    uint64_t drawsSkipped;
    uint64_t rectanglesJoined;
    uint64_t passNanoseconds;
    uint64_t copyFlushes[size_t(CopyFlush::Count)];
};
RasterStats GetRasterStats(IDirect3DDevice9* device);

// Threads that rasterize (0: one per core). Tiles are shared out among them.
void SetRasterThreads(IDirect3DDevice9* device, unsigned threads);

// Eight-pixel lanes for the common fixed-function draws where the processor
// has them (the default); false keeps four-pixel lanes, for every device.
// Both give the same pictures.
void SetWidePixelLanes(bool allowed);
// The widest lanes those draws may take, for every device: 4, 8 or 16
// (sixteen where the processor has AVX-512), capped by what the processor
// runs; all give the same pictures. At start-up it is the widest the
// processor runs, or what the environment's MV_D3D9_PIXEL_LANES (4, 8 or 16)
// asks, and SetWidePixelLanes(true) goes back to that.
void SetPixelLanes(unsigned widest);
// The lanes those draws take now: 4, 8 or 16.
unsigned PixelLanes();

// The presented frame: called by Present with the back buffer as 32-bit
// A8R8G8B8 rows after the gamma ramp, for the window the frame goes to.
// Without a hook the frame goes into that window when there is video.
using PresentHook = void (*)(void* user, HWND window, const uint32_t* pixels, unsigned width, unsigned height,
                             unsigned pitchBytes);
void SetPresentHook(IDirect3DDevice9* device, PresentHook hook, void* user);
// Frames presented since creation.
uint64_t PresentedFrames(IDirect3DDevice9* device);

// Display modes the adapters offer, desktop first. By default they come from
// the window system's displays (with their refresh rates), or a fixed list
// when there is no video.
void SetDisplayModes(IDirect3D9* d3d, const D3DDISPLAYMODE* modes, unsigned count, const D3DDISPLAYMODE& desktop);

// Shader versions an adapter reports; the extended 2.0 pixel profiles differ
// in the 2.0 caps (2_a: 22 temporaries and gradient instructions, 2_b: 32
// temporaries and 512 slots).
enum class ShaderProfile { Default, None, v1_1, v2_0, v2_a, v2_b, v3_0 };

// What the adapters support, so that every fallback of device selection can
// be reached. The defaults are what the device can do.
struct AdapterFeatures {
    unsigned adapters = 1;          // identical adapters
    bool stencil = true;            // depth formats with stencil bits
    bool multisample = true;        // 2 and 4 samples and non-maskable (drawn with one sample)
    bool onlyD16 = false;           // D16 the only depth format
    bool hardwareVertexProcessing = true; // false: devices process vertices in software only
    ShaderProfile vertexShaders = ShaderProfile::Default; // Default: 3.0 with a shader machine, else none
    ShaderProfile pixelShaders = ShaderProfile::Default;
    unsigned simultaneousRenderTargets = 0; // 0: all the device has
    bool mrtPostPixelShaderBlending = true; // D3DPMISCCAPS_MRTPOSTPIXELSHADERBLENDING
    bool pow2TexturesOnly = false;          // D3DPTEXTURECAPS_POW2
    bool nonPow2Conditional = false;        // D3DPTEXTURECAPS_NONPOW2CONDITIONAL (with the above)
    unsigned maxActiveLights = 8;           // fixed-function lights enabled at once (MaxActiveLights)
    // Render-target formats whose CheckDeviceFormat with
    // D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING succeeds.
    bool blendA8R8G8B8 = true;
    bool blendA2R10G10B10 = true;
    bool blendA16B16G16R16 = true;
    bool blendA16B16G16R16F = true;
    // The adapter identifier; an empty description keeps the device's own.
    std::string description;
    uint64_t driverVersion = (uint64_t(9) << 48) | (uint64_t(1) << 16); // 9.0.1.0
    DWORD whqlLevel = 0;
    // Formats in which no texture can be made: CheckDeviceFormat answers
    // NOTAVAILABLE for texture resources and creation fails the same way.
    std::vector<D3DFORMAT> refusedTextureFormats;
};
void SetAdapterFeatures(IDirect3D9* d3d, const AdapterFeatures& features);

// TestCooperativeLevel answers these, one a call, before the device's own
// (D3DERR_DEVICELOST, D3DERR_DEVICENOTRESET, D3D_OK ...).
void ScriptCooperativeLevel(IDirect3DDevice9* device, const HRESULT* answers, unsigned count);

// Default-pool resources the caller still holds (Reset refuses while there
// are any), and those that made the last Reset fail, as resource types.
std::vector<D3DRESOURCETYPE> LiveDefaultPoolResources(IDirect3DDevice9* device);
std::vector<D3DRESOURCETYPE> LastResetBlockers(IDirect3DDevice9* device);

// Occlusion and event queries answer S_FALSE to the first `polls` GetData
// calls after their end is issued, flushed or not (0: ready once drawn).
void SetQueryPollsUntilReady(IDirect3DDevice9* device, unsigned polls);

// IEEE half floats: rounding to nearest even, infinities and NaN kept.
uint16_t FloatToHalf(float f);
float HalfToFloat(uint16_t h);

// Writes a surface as a 32-bit BMP file; reads one back as A8R8G8B8 rows.
HRESULT SaveSurfaceBMP(IDirect3DSurface9* surface, const char* path);
bool LoadBMP(const char* path, uint32_t** pixels, unsigned* width, unsigned* height);
void FreeBMP(uint32_t* pixels);
// The bytes of a 32-bit bottom-up BMP file of RGBA float texels (w*h*4),
// clamped to 0..1: BMPFileBytes(w, h) of them into `out`.
constexpr size_t BMPFileBytes(unsigned width, unsigned height) { return 54 + size_t(width) * height * 4; }
void EncodeBMP(const float* rgba, unsigned width, unsigned height, uint8_t* out);

// Texels of the formats the device knows, as RGBA floats (w*h*4): decoding
// (DXT blocks included) from native rows of `pitch` bytes, and encoding into
// them (not for block formats). False for formats the device cannot convert.
bool DecodeTexels(D3DFORMAT format, const void* bits, unsigned pitch, unsigned width, unsigned height, float* rgba);
bool EncodeTexels(D3DFORMAT format, const float* rgba, unsigned width, unsigned height, void* bits, unsigned pitch);
// Native row pitch of a format (a row of blocks for DXT), 0 when unknown.
unsigned TexelPitch(D3DFORMAT format, unsigned width);
// Reads a whole surface or volume of any pool as RGBA floats (w*h[*d]*4).
HRESULT ReadSurfaceTexels(IDirect3DSurface9* surface, float* rgba);
HRESULT ReadVolumeTexels(IDirect3DVolume9* volume, float* rgba);

} // namespace mvd3d9
