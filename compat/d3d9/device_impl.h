/*
 * Software rendering of Direct3D 9: an adapter object hands out devices, and a device creates the
 * resources, shaders, queries and state blocks, which all lead back to it. Setter calls change one
 * DeviceState; a draw gathers its vertices in reusable scratch buffers, turns the current state
 * into a RasterState and works through the Rasterizer's queue. Because queued work can outlive the
 * call that made it, memory it uses must be settled by a flush before it is changed or freed.
 * Public references are counted apart from internal ones, so an object may stay alive for the
 * device after the application has let it go.
 */
#pragma once
// The reference device and its resource objects.
#include "compat/d3d9/internal.h"
#include "compat/d3d9/raster.h"
#include "compat/d3d9/vertex_stage.h"
#include "compat/d3d9/window_present.h"

#include <map>
#include <thread>

namespace mvd3d9 {

// Expands to the IDirect3DResource9 part of a class. The class has to supply AddRefPublic and
// ReleasePublicRef, which lets a surface route its counts differently from a texture or buffer,
// and must define QueryInterface and GetDevice out of line. SetPriority returns the previous
// value: starting from 0, SetPriority(5) returns 0 and a following SetPriority(2) returns 5. The
// priority is stored and reported, and PreLoad does nothing.
#define MV_RESOURCE_COMMON(TYPE)                                                                              \
    HRESULT QueryInterface(REFIID riid, void** ppv) override;                                                  \
    ULONG AddRef() override { return AddRefPublic(); }                                                         \
    ULONG Release() override { return ReleasePublicRef(); }                                                    \
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;                                                   \
    HRESULT SetPrivateData(REFGUID g, const void* p, DWORD n, DWORD f) override { return SetPrivate(g, p, n, f); } \
    HRESULT GetPrivateData(REFGUID g, void* p, DWORD* n) override { return GetPrivate(g, p, n); }              \
    HRESULT FreePrivateData(REFGUID g) override { return FreePrivate(g); }                                     \
    DWORD SetPriority(DWORD p) override {                                                                      \
        DWORD o = priority;                                                                                    \
        priority = p;                                                                                          \
        return o;                                                                                              \
    }                                                                                                          \
    DWORD GetPriority() override { return priority; }                                                          \
    void PreLoad() override {}                                                                                 \
    D3DRESOURCETYPE GetType() override { return TYPE; }

// What every texture kind answers alike: references, resource calls, the
// base texture's level-of-detail and mip calls, and its kind.
#define MV_BASETEXTURE_COMMON(TYPE)                                                                           \
    ULONG AddRefPublic() { return AddPublic(); }                                                               \
    ULONG ReleasePublicRef() { return ReleasePublic(); }                                                       \
    MV_RESOURCE_COMMON(TYPE)                                                                                   \
    DWORD SetLOD(DWORD n) override {                                                                           \
        DWORD o = lod;                                                                                         \
        lod = n;                                                                                               \
        return o;                                                                                              \
    }                                                                                                          \
    DWORD GetLOD() override { return lod; }                                                                    \
    DWORD GetLevelCount() override { return levelCount; }                                                      \
    HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE f) override {                                            \
        autoGenFilter = f;                                                                                     \
        return D3D_OK;                                                                                         \
    }                                                                                                          \
    D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return autoGenFilter; }                             \
    void GenerateMipSubLevels() override { GenerateMips(); }                                                   \
    IDirect3DBaseTexture9* AsBase() override { return this; }                                                  \
    D3DRESOURCETYPE Kind() const override { return TYPE; }

// A surface: standalone (render target, depth-stencil, plain, back buffer)
// or one level of a texture, whose references go to its container.
class Surface final : public IDirect3DSurface9, public ResourceBase {
public:
    // A surface with its own pixels keeps them through owned, while a texture level gets the
    // address of an Image that its container holds; image is the pointer to use in both cases.
    Surface(Device* dev, D3DPOOL pool, DWORD usage, bool implicit, BaseTextureImpl* container, Image* image,
            bool lockable);
    ~Surface() override;
    // Declared without a body here, unlike the textures' versions that go straight to AddPublic,
    // because a texture level has to pass the count to its container. AddRef and Release from the
    // common macro end up in this pair.
    ULONG AddRefPublic();
    ULONG ReleasePublicRef();
    // The internal pair is overridden too, so that a reference the device holds on a texture
    // level, for instance as a render target, also keeps the whole texture alive. Public and
    // internal counts must each be given back through their own function.
    void AddInternal() override;
    void ReleaseInternal() override;
    MV_RESOURCE_COMMON(D3DRTYPE_SURFACE)
    HRESULT GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect() override;
    // Both calls refuse and leave phdc unwritten, so a caller must check the result before using
    // the handle. Pixels are reached through LockRect instead.
    HRESULT GetDC(HDC* phdc) override { return D3DERR_INVALIDCALL; }
    HRESULT ReleaseDC(HDC hdc) override { return D3DERR_INVALIDCALL; }
    void OnLost() override;

    // A plain pointer that holds no count. The texture owns its surfaces through unique_ptr, so a
    // counted pointer back to it would form a cycle that never ends.
    BaseTextureImpl* container;
    // Does not own what it points to; for a texture level the Image lives in the container's
    // images vector.
    Image* image;
    // Frees the pixels together with the surface. It stays null when the image belongs to a
    // container.
    std::unique_ptr<Image> owned;
    bool lockable;
    D3DMULTISAMPLE_TYPE multisample = D3DMULTISAMPLE_NONE;
    DWORD multisampleQuality = 0;
    bool locked = false;
    // UnlockRect receives no flags, so what it needs to know about the lock has to be remembered
    // here from LockRect.
    bool lockReadOnly = false;
};

// A 2D texture as a chain of Images, one per mip level, with a Surface object standing for each
// level towards the application. The device reaches the pixels through LevelImage, which hides
// whether a texture is flat, cube or volume.
class Texture final : public IDirect3DTexture9, public BaseTextureImpl {
public:
    Texture(Device* dev, unsigned w, unsigned h, unsigned levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool);
    ~Texture() override;
    MV_BASETEXTURE_COMMON(D3DRTYPE_TEXTURE)
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT UnlockRect(UINT Level) override;
    // Accepted and dropped: no dirty region is recorded, so nothing may count on the rectangle to
    // limit a later copy.
    HRESULT AddDirtyRect(const RECT*) override { return D3D_OK; }
    // The face is ignored, as a flat texture has one. The check is against levelCount and not the
    // vector's size, so images must hold at least levelCount entries. With levelCount 3, levels 0
    // to 2 give an address and 3 gives null.
    Image* LevelImage(unsigned face, unsigned level) override { return level < levelCount ? &images[level] : nullptr; }
    void OnLost() override;

    // LevelImage hands out addresses into this vector, so it must not be resized while a surface
    // or queued draw may hold one of them.
    std::vector<Image> images;
    // Declared after images on purpose of order: members are destroyed in reverse, so the surfaces
    // go before the Images they point to.
    std::vector<std::unique_ptr<Surface>> surfaces;
};

// Six faces with a mip chain each, kept in one flat vector. Apart from the face argument it works
// as Texture does.
class CubeTexture final : public IDirect3DCubeTexture9, public BaseTextureImpl {
public:
    CubeTexture(Device* dev, unsigned edge, unsigned levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool);
    ~CubeTexture() override;
    MV_BASETEXTURE_COMMON(D3DRTYPE_CUBETEXTURE)
    HRESULT GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppSurface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                     DWORD Flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
    HRESULT AddDirtyRect(D3DCUBEMAP_FACES, const RECT*) override { return D3D_OK; }
    // Each face's whole chain comes before the next face's. With levelCount 4, face 2 and level 1
    // give index 2 * 4 + 1 = 9, and the vector needs 6 * 4 = 24 entries. Both arguments are
    // checked, since a level that is too large would otherwise land in the next face: face 0,
    // level 4 is the index of face 1, level 0.
    Image* LevelImage(unsigned face, unsigned level) override {
        return (face < 6 && level < levelCount) ? &images[face * levelCount + level] : nullptr;
    }
    void OnLost() override;

    std::vector<Image> images; // face-major
    std::vector<std::unique_ptr<Surface>> surfaces;
};

// One level of a volume texture. It is neither a ResourceBase nor a RefCounted and has no counter,
// and VolumeTexture::volumes owns it, so its AddRef and Release have to work on the owner and must
// not delete the object itself.
class Volume final : public IDirect3DVolume9 {
public:
    // Written as class VolumeTexture because that type is defined further down; for the same
    // reason the methods that use the owner can't have their bodies here.
    Volume(class VolumeTexture* owner, Image* image) : owner(owner), image(image) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetContainer(REFIID riid, void** ppContainer) override;
    HRESULT GetDesc(D3DVOLUME_DESC* pDesc) override;
    HRESULT LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT UnlockBox() override;
    class VolumeTexture* owner;
    Image* image;
    bool locked = false;
};

// A 3D texture. A level is a single Image covering all its depth slices, which is why a Volume
// carries one Image pointer and locking takes a box instead of a rectangle.
class VolumeTexture final : public IDirect3DVolumeTexture9, public BaseTextureImpl {
public:
    VolumeTexture(Device* dev, unsigned w, unsigned h, unsigned d, unsigned levels, DWORD usage, D3DFORMAT fmt,
                  D3DPOOL pool);
    ~VolumeTexture() override;
    MV_BASETEXTURE_COMMON(D3DRTYPE_VOLUMETEXTURE)
    HRESULT GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) override;
    HRESULT GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) override;
    HRESULT LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT UnlockBox(UINT Level) override;
    HRESULT AddDirtyBox(const D3DBOX*) override { return D3D_OK; }
    // As for Texture, the face plays no part and a level past the chain gives null, so callers
    // have to test the result.
    Image* LevelImage(unsigned face, unsigned level) override { return level < levelCount ? &images[level] : nullptr; }

    std::vector<Image> images;
    // Placed after images so that the volumes are destroyed first, while their image pointers are
    // still good.
    std::vector<std::unique_ptr<Volume>> volumes;
};

// Vertex and index buffers. DISCARD moves to a fresh store of a small ring,
// so memory handed out before stays as it was; NOOVERWRITE keeps the store.
class BufferBase : public ResourceBase {
public:
    BufferBase(Device* dev, UINT size, DWORD usage, D3DPOOL pool);
    // Does the work of both buffer kinds' Lock calls. Which store pp points into depends on the
    // flags, so a caller has to write through the pointer from the latest lock and not one it kept
    // from before a DISCARD.
    HRESULT DoLock(UINT offset, UINT size, void** pp, DWORD flags);
    HRESULT DoUnlock();
    // Gives the store that is current at the time of the call. After a DISCARD lock has moved
    // current on, a pointer fetched earlier still shows the old contents, which suits a draw
    // already under way but not a new one. There is no bounds check: stores must not be empty and
    // current must stay below its size.
    const uint8_t* Data() const { return stores[current].data(); }
    UINT size;
    std::vector<std::vector<uint8_t>> stores;
    unsigned current = 0;
    // A count and not a flag, because Direct3D 9 lets a buffer be locked again before the first
    // lock is undone, with one Unlock for each Lock.
    int locks = 0;
};

// Adds the vertex format code and the COM face to BufferBase. The bytes, the ring and the lock
// count all live in the base, so Lock and Unlock have little to do here.
class VertexBuffer final : public IDirect3DVertexBuffer9, public BufferBase {
public:
    VertexBuffer(Device* dev, UINT size, DWORD usage, DWORD fvf, D3DPOOL pool)
        : BufferBase(dev, size, usage, pool), fvf(fvf) {}
    ULONG AddRefPublic() { return AddPublic(); }
    ULONG ReleasePublicRef() { return ReleasePublic(); }
    MV_RESOURCE_COMMON(D3DRTYPE_VERTEXBUFFER)
    HRESULT Lock(UINT o, UINT s, void** pp, DWORD f) override;
    HRESULT Unlock() override { return DoUnlock(); }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* pDesc) override;
    DWORD fvf;
};

// The index buffer counterpart of VertexBuffer. The base knows only bytes, so the index width has
// to be taken from format: 2 bytes per index for D3DFMT_INDEX16, 4 for D3DFMT_INDEX32. Offsets
// into Data() depend on it; index 10 starts at byte 20 or 40.
class IndexBuffer final : public IDirect3DIndexBuffer9, public BufferBase {
public:
    IndexBuffer(Device* dev, UINT size, DWORD usage, D3DFORMAT fmt, D3DPOOL pool)
        : BufferBase(dev, size, usage, pool), format(fmt) {}
    ULONG AddRefPublic() { return AddPublic(); }
    ULONG ReleasePublicRef() { return ReleasePublic(); }
    MV_RESOURCE_COMMON(D3DRTYPE_INDEXBUFFER)
    HRESULT Lock(UINT o, UINT s, void** pp, DWORD f) override;
    HRESULT Unlock() override { return DoUnlock(); }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* pDesc) override;
    D3DFORMAT format;
};

// Device children that are not resources.
class ChildBase : public RefCounted {
public:
    // Constructor and destructor are defined elsewhere because Device is not a complete type at
    // this point and its members can't be used yet.
    explicit ChildBase(Device* dev);
    ~ChildBase() override;
    Device* device;
};

// An immutable vertex layout. Draws read the DeclInfo prepared at creation, so the element array
// does not have to be parsed again for each draw.
class VertexDecl final : public IDirect3DVertexDeclaration9, public ChildBase {
public:
    // Inside the parentheses info means the parameter, which is moved from, and in front of them
    // the member.
    VertexDecl(Device* dev, DeclInfo info) : ChildBase(dev), info(std::move(info)) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;
    DeclInfo info;
};

class VertexShader final : public IDirect3DVertexShader9, public ChildBase {
public:
    // Takes ownership of program: the pointer goes into a unique_ptr, so it must come from new and
    // the caller must not delete it afterwards.
    VertexShader(Device* dev, std::vector<DWORD> tokens, VertexProgram* program)
        : ChildBase(dev), tokens(std::move(tokens)), program(program) {}
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;
    // The bytecode is kept beside the translated program because GetFunction has to return the
    // tokens the application passed in.
    std::vector<DWORD> tokens;
    std::unique_ptr<VertexProgram> program;
};

class PixelShader final : public IDirect3DPixelShader9, public ChildBase {
public:
    PixelShader(Device* dev, std::vector<DWORD> tokens, PixelProgram* program)
        : ChildBase(dev), tokens(std::move(tokens)), program(program) {}
    // Queued pixels may still run the program.
    ~PixelShader() override;
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT GetFunction(void* pData, UINT* pSizeOfData) override;
    std::vector<DWORD> tokens;
    // A member is freed after the destructor's body has run, so the body is the last place to wait
    // for queued pixels; any wait placed later would come after the program is gone.
    std::unique_ptr<PixelProgram> program;
};

// Ties an answer to the raster queue. An occlusion query collects pixels while its draws are
// rasterized, which may be long after the draw calls returned, so its end is noted as a batch
// number and GetData has to compare that with the queue's progress.
class QueryImpl final : public IDirect3DQuery9, public ChildBase {
public:
    QueryImpl(Device* dev, D3DQUERYTYPE type);
    ~QueryImpl() override;
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    D3DQUERYTYPE GetType() override { return type; }
    DWORD GetDataSize() override;
    HRESULT Issue(DWORD dwIssueFlags) override;
    HRESULT GetData(void* pData, DWORD dwSize, DWORD dwGetDataFlags) override;
    D3DQUERYTYPE type;
    // Listed in the order a query passes through them: not used yet, begun, ended but waiting for
    // the queue, and answer ready.
    enum State { kIdle, kBuilding, kIssued, kSignaled } state = kIdle;
    // Atomic so that raster threads can add their counts at the same time without a lock. The sum
    // is final only once batch endBatch has finished, so it must not be taken for the result
    // earlier.
    std::atomic<uint64_t> pixels{0};
    uint64_t result = 0;
    uint64_t endBatch = 0; // raster batch that must finish before the result is ready
    // Works with Device::queryPolls: with 2 there, the first two GetData calls after the end
    // answer S_FALSE and the third may give the result, provided the queue has got that far.
    unsigned pollsLeft = 0;  // not-ready answers still to give
};

// ---- device state ------------------------------------------------------------------
struct StreamBinding {
    // A plain pointer, so whoever binds or unbinds a buffer has to handle its reference. freq
    // starts at 1, the Direct3D 9 setting for a stream without instancing, and not at 0.
    VertexBuffer* vb = nullptr;
    UINT offset = 0, stride = 0, freq = 1;
};

// The light and its switch are separate because SetLight and LightEnable are separate calls. light
// has no initializer, so a plain LightSlot variable starts with indeterminate values, while the
// map's operator[] zeroes a new slot first.
struct LightSlot {
    D3DLIGHT9 light;
    bool enabled = false;
};

// Everything the setters change, in one struct, so that a state block can hold the same type as
// the device. The bindings are plain pointers: assigning one DeviceState to another copies them
// without taking references, so use Device::CopyState. Destroying a DeviceState releases none of
// them either.
struct DeviceState {
    // Zero is not the Direct3D 9 starting value for many states; D3DRS_CULLMODE, for example,
    // starts at D3DCULL_CCW. The zeros only make the arrays determinate until the real defaults
    // are written.
    DWORD rs[MV_D3DRS_COUNT] = {};
    DWORD tss[8][MV_D3DTSS_COUNT] = {};
    // Must stay the same length as textures, since one slot number selects both a texture and its
    // sampler settings.
    DWORD samp[kMaxSamplers + 5][MV_D3DSAMP_COUNT] = {};
    BaseTextureImpl* textures[kMaxSamplers + 5] = {};
    // The matrices have no initializers and are indeterminate until written. Direct3D numbers
    // world matrices from 256 up, D3DTS_WORLDMATRIX(n) being 256 + n, so the 256 entries cover
    // states 256 to 511 and state 259 belongs to world[3].
    D3DMATRIX world[256], view, proj, tex[8];
    D3DVIEWPORT9 viewport = {};
    RECT scissor = {};
    D3DMATERIAL9 material = {};
    // A map because the application may choose light numbers freely and with gaps; an array would
    // need a slot for each number up to the largest. Iteration goes through the lights in rising
    // order of their numbers.
    std::map<DWORD, LightSlot> lights;
    float clipPlanes[6][4] = {};
    VertexShader* vs = nullptr;
    PixelShader* ps = nullptr;
    // Four floats per register in a flat array: the y component of register 10 is at 10 * 4 + 1 =
    // 41. The initializer names the vector type because braces alone would read the count and 0.0f
    // as a list of two elements.
    std::vector<float> vsConstF = std::vector<float>(kVertexConstantsF * 4, 0.0f);
    std::vector<float> psConstF = std::vector<float>(kPixelConstantsF * 4, 0.0f);
    int vsConstI[kConstantsI][4] = {}, psConstI[kConstantsI][4] = {};
    // One BOOL per register, against four values for the integer and float constants, so a
    // register count must not be multiplied by four here.
    BOOL vsConstB[kConstantsB] = {}, psConstB[kConstantsB] = {};
    StreamBinding streams[16];
    IndexBuffer* indices = nullptr;
    VertexDecl* decl = nullptr;
    DWORD fvf = 0;
    Surface* targets[kMaxRenderTargets] = {};
    Surface* depth = nullptr;
    float nPatch = 0;
    BOOL softwareVP = FALSE;
};

// Carries a DeviceState of its own and exchanges it with the device's through Capture and Apply;
// being a friend of Device gives it access to state_.
class StateBlock final : public IDirect3DStateBlock9, public ChildBase {
public:
    StateBlock(Device* dev, D3DSTATEBLOCKTYPE type) : ChildBase(dev), type(type) {}
    // The saved bindings hold references but are stored as plain pointers, so they have to be
    // given back by hand before the state is freed.
    ~StateBlock() override;
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    HRESULT GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT Capture() override;
    HRESULT Apply() override;
    D3DSTATEBLOCKTYPE type;
    // Kept on the heap: the world matrices alone take 256 * 64 bytes, which is 16 KB.
    std::unique_ptr<DeviceState> state;
};

// The adapter side: it answers what formats, modes and capabilities exist, mostly out of features
// and the mode list, and creates devices. Its answers and what the device's Create calls accept
// should change together, because applications ask first and rely on the reply.
class Direct3D final : public IDirect3D9, public RefCounted {
public:
    Direct3D();
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddPublic(); }
    ULONG Release() override { return ReleasePublic(); }
    // Reports success without loading anything, as the rasterizer here is built in.
    HRESULT RegisterSoftwareDevice(void*) override { return D3D_OK; }
    UINT GetAdapterCount() override { return features.adapters; }
    HRESULT GetAdapterIdentifier(UINT Adapter, DWORD Flags, D3DADAPTER_IDENTIFIER9* pIdentifier) override;
    UINT GetAdapterModeCount(UINT Adapter, D3DFORMAT Format) override;
    HRESULT EnumAdapterModes(UINT Adapter, D3DFORMAT Format, UINT Mode, D3DDISPLAYMODE* pMode) override;
    HRESULT GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT CheckDeviceType(UINT Adapter, D3DDEVTYPE DevType, D3DFORMAT AdapterFormat, D3DFORMAT BackBufferFormat,
                            BOOL bWindowed) override;
    HRESULT CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                              D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SurfaceFormat, BOOL Windowed,
                                       D3DMULTISAMPLE_TYPE MultiSampleType, DWORD* pQualityLevels) override;
    HRESULT CheckDepthStencilMatch(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                   D3DFORMAT RenderTargetFormat, D3DFORMAT DepthStencilFormat) override;
    HRESULT CheckDeviceFormatConversion(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT SourceFormat,
                                        D3DFORMAT TargetFormat) override;
    HRESULT GetDeviceCaps(UINT Adapter, D3DDEVTYPE DeviceType, D3DCAPS9* pCaps) override;
    HMONITOR GetAdapterMonitor(UINT Adapter) override;
    HRESULT CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                         D3DPRESENT_PARAMETERS* pPresentationParameters,
                         IDirect3DDevice9** ppReturnedDeviceInterface) override;

    bool TakeFailure(Failure f, HRESULT* hr);
    void FillCaps(D3DCAPS9& caps, D3DDEVTYPE type, UINT adapter) const;
    bool HasMode(UINT w, UINT h, D3DFORMAT f) const;
    // Valid numbers run from 0 to adapters - 1. The argument is unsigned, so a -1 passed by a
    // caller arrives as a huge number and is refused by the same test.
    bool BadAdapter(UINT adapter) const { return adapter >= features.adapters; }
    bool RefusesTextureFormat(D3DFORMAT f) const;
    bool PostBlendFormat(D3DFORMAT f) const;
    // Depth-stencil formats and multisampling the adapters offer.
    bool DepthFormatAvailable(D3DFORMAT f) const;
    bool MultisampleAvailable(D3DMULTISAMPLE_TYPE type, DWORD quality) const;
    AdapterFeatures features;

    std::mutex mutex;
    // Runs parallel to failureHr, one slot per Failure value, so both slots of a kind have to be
    // changed together.
    int failures[size_t(Failure::Count)] = {};
    HRESULT failureHr[size_t(Failure::Count)] = {};
    // Applications enumerate by position, first asking for the count and then for each mode, so
    // the order has to stay the same between calls.
    std::vector<D3DDISPLAYMODE> modes;
    D3DDISPLAYMODE desktop;
};

bool IsDisplayFormat(D3DFORMAT f);
bool IsBackBufferFormat(D3DFORMAT f);

// The device itself, serving the public interface and the other classes here. Setters write state_
// and mark the raster state as outdated where needed; draws meet in DrawCommon. Drawing is queued,
// so anything that reads or writes pixels directly has to go through Flush or FlushIfUses first.
// Resources may be locked from other threads during drawing, which is what rasterMutex_ is for.
class Device final : public IDirect3DDevice9, public RefCounted {
public:
    Device(Direct3D* d3d, D3DDEVTYPE type, HWND focus, DWORD flags, const D3DPRESENT_PARAMETERS& pp);
    ~Device() override;
    // A constructor can't return an HRESULT, so the steps that may fail belong here. Call it once
    // after construction, and don't hand the device to the application if it fails.
    HRESULT Init();

    // IUnknown
    HRESULT QueryInterface(REFIID riid, void** ppv) override;
    ULONG AddRef() override { return AddPublic(); }
    // Has its own body, where AddRef is a plain AddPublic, so special handling of the device's
    // last public reference belongs there.
    ULONG Release() override;
    // IDirect3DDevice9
    HRESULT TestCooperativeLevel() override;
    UINT GetAvailableTextureMem() override;
    HRESULT EvictManagedResources() override;
    HRESULT GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT GetDeviceCaps(D3DCAPS9* pCaps) override;
    HRESULT GetDisplayMode(UINT iSwapChain, D3DDISPLAYMODE* pMode) override;
    HRESULT GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    // Succeeds but ignores the bitmap, and SetCursorPosition likewise does nothing, so no cursor
    // is drawn from the surface.
    HRESULT SetCursorProperties(UINT, UINT, IDirect3DSurface9*) override { return D3D_OK; }
    void SetCursorPosition(int, int, DWORD) override {}
    BOOL ShowCursor(BOOL bShow) override;
    // There is just the implicit swap chain and no object for it: this call and GetSwapChain
    // refuse without writing the output pointer, while GetNumberOfSwapChains still answers 1. The
    // back buffer is reached through GetBackBuffer.
    HRESULT CreateAdditionalSwapChain(D3DPRESENT_PARAMETERS*, IDirect3DSwapChain9**) override {
        return D3DERR_NOTAVAILABLE;
    }
    HRESULT GetSwapChain(UINT, IDirect3DSwapChain9**) override { return D3DERR_NOTAVAILABLE; }
    UINT GetNumberOfSwapChains() override { return 1; }
    // Default-pool resources and queries that are still alive block a reset. LiveDefaultPool
    // collects the resource types, and liveQueries covers the queries, which are not ResourceBase
    // objects and so are missing from resources_.
    HRESULT Reset(D3DPRESENT_PARAMETERS* pPresentationParameters) override;
    HRESULT Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                    const RGNDATA* pDirtyRegion) override;
    HRESULT GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                          IDirect3DSurface9** ppBackBuffer) override;
    HRESULT GetRasterStatus(UINT iSwapChain, D3DRASTER_STATUS* pRasterStatus) override;
    HRESULT SetDialogBoxMode(BOOL) override { return D3D_OK; }
    void SetGammaRamp(UINT iSwapChain, DWORD Flags, const D3DGAMMARAMP* pRamp) override;
    void GetGammaRamp(UINT iSwapChain, D3DGAMMARAMP* pRamp) override;
    HRESULT CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                          IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture,
                                HANDLE* pSharedHandle) override;
    HRESULT CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) override;
    HRESULT CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                               IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                               DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                               HANDLE* pSharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                      DWORD MultisampleQuality, BOOL Discard, IDirect3DSurface9** ppSurface,
                                      HANDLE* pSharedHandle) override;
    HRESULT UpdateSurface(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect,
                          IDirect3DSurface9* pDestinationSurface, const POINT* pDestPoint) override;
    HRESULT UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) override;
    HRESULT GetFrontBufferData(UINT iSwapChain, IDirect3DSurface9* pDestSurface) override;
    HRESULT StretchRect(IDirect3DSurface9* pSourceSurface, const RECT* pSourceRect, IDirect3DSurface9* pDestSurface,
                        const RECT* pDestRect, D3DTEXTUREFILTERTYPE Filter) override;
    HRESULT ColorFill(IDirect3DSurface9* pSurface, const RECT* pRect, D3DCOLOR color) override;
    HRESULT CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                        IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) override;
    HRESULT SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD Stencil) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT GetTransform(D3DTRANSFORMSTATETYPE State, D3DMATRIX* pMatrix) override;
    HRESULT MultiplyTransform(D3DTRANSFORMSTATETYPE State, const D3DMATRIX* pMatrix) override;
    HRESULT SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT SetMaterial(const D3DMATERIAL9* pMaterial) override;
    HRESULT GetMaterial(D3DMATERIAL9* pMaterial) override;
    HRESULT SetLight(DWORD Index, const D3DLIGHT9* pLight) override;
    HRESULT GetLight(DWORD Index, D3DLIGHT9* pLight) override;
    HRESULT LightEnable(DWORD Index, BOOL Enable) override;
    HRESULT GetLightEnable(DWORD Index, BOOL* pEnable) override;
    HRESULT SetClipPlane(DWORD Index, const float* pPlane) override;
    HRESULT GetClipPlane(DWORD Index, float* pPlane) override;
    HRESULT SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT CreateStateBlock(D3DSTATEBLOCKTYPE Type, IDirect3DStateBlock9** ppSB) override;
    HRESULT BeginStateBlock() override;
    HRESULT EndStateBlock(IDirect3DStateBlock9** ppSB) override;
    HRESULT SetClipStatus(const D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT GetClipStatus(D3DCLIPSTATUS9* pClipStatus) override;
    HRESULT GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT GetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD* pValue) override;
    HRESULT SetTextureStageState(DWORD Stage, D3DTEXTURESTAGESTATETYPE Type, DWORD Value) override;
    HRESULT GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;
    HRESULT SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT ValidateDevice(DWORD* pNumPasses) override;
    HRESULT SetPaletteEntries(UINT, const PALETTEENTRY_D3D*) override { return D3D_OK; }
    // Nothing set by SetPaletteEntries is stored, so there are no entries to return.
    HRESULT GetPaletteEntries(UINT, PALETTEENTRY_D3D*) override { return D3DERR_INVALIDCALL; }
    HRESULT SetCurrentTexturePalette(UINT) override { return D3D_OK; }
    // Answers 0 whatever was set: after SetCurrentTexturePalette(3) it still gives 0. A null
    // pointer is tolerated.
    HRESULT GetCurrentTexturePalette(UINT* p) override {
        if (p) *p = 0;
        return D3D_OK;
    }
    HRESULT SetScissorRect(const RECT* pRect) override;
    HRESULT GetScissorRect(RECT* pRect) override;
    HRESULT SetSoftwareVertexProcessing(BOOL bSoftware) override;
    BOOL GetSoftwareVertexProcessing() override { return state_.softwareVP; }
    HRESULT SetNPatchMode(float nSegments) override;
    float GetNPatchMode() override { return state_.nPatch; }
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) override;
    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT MinVertexIndex,
                                 UINT NumVertices, UINT startIndex, UINT primCount) override;
    HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT PrimitiveCount, const void* pVertexStreamZeroData,
                            UINT VertexStreamZeroStride) override;
    HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE PrimitiveType, UINT MinVertexIndex, UINT NumVertices,
                                   UINT PrimitiveCount, const void* pIndexData, D3DFORMAT IndexDataFormat,
                                   const void* pVertexStreamZeroData, UINT VertexStreamZeroStride) override;
    // Vertex results can't be written back to a buffer; the call refuses and leaves the
    // destination as it was.
    HRESULT ProcessVertices(UINT, UINT, UINT, IDirect3DVertexBuffer9*, IDirect3DVertexDeclaration9*, DWORD) override {
        return D3DERR_INVALIDCALL;
    }
    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                    IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT SetFVF(DWORD FVF) override;
    HRESULT GetFVF(DWORD* pFVF) override;
    HRESULT CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    HRESULT SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                            UINT Stride) override;
    HRESULT GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                            UINT* pStride) override;
    HRESULT SetStreamSourceFreq(UINT StreamNumber, UINT Setting) override;
    HRESULT GetStreamSourceFreq(UINT StreamNumber, UINT* pSetting) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;
    HRESULT CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) override;
    HRESULT GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) override;
    HRESULT SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) override;
    HRESULT GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) override;
    HRESULT SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) override;
    HRESULT GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;
    HRESULT CreateQuery(D3DQUERYTYPE Type, IDirect3DQuery9** ppQuery) override;

    // ---- internal ----
    void Register(ResourceBase* r);
    // Must pair with Register, because resources_ holds plain pointers and a resource destroyed
    // without leaving the list would be touched by the next walk over it.
    void Unregister(ResourceBase* r);
    void Flush();            // finish all queued raster work
    bool HasPending() const;
    // The cheaper choice when one image is concerned: queued work that doesn't use the image can
    // go on. Use Flush when all the work has to be finished.
    void FlushIfUses(const Image* image);
    // Whether queued draws may read the image's memory as a texture (and do not write it).
    bool ReadInPlaceByQueue(const Image* image) const;
    // Read together with CurrentBatch to tell whether work queued at a given moment is done, which
    // is how a query can wait for its own draws without emptying the queue.
    uint64_t CompletedBatch() const;
    uint64_t CurrentBatch() const;
    // True for kNotReset as well as kLost: a device that is ready to be reset still counts as lost
    // until the reset has succeeded.
    bool IsLost() const { return lost_ != kOk; }
    void ForceLost(bool resettable);
    void MakeResettable();
    void SetDefaults();
    // Use this and not plain assignment. Where both states bind the same object, the new reference
    // has to be taken before the old one is dropped, or the count could reach zero in between.
    void CopyState(DeviceState& to, const DeviceState& from); // with binding references

    Direct3D* d3d;
    UINT adapter = 0;
    D3DDEVTYPE devType;
    HWND focus;
    DWORD behavior;
    D3DPRESENT_PARAMETERS params;
    uint64_t calls[size_t(Call::Count)] = {};
    RasterStats stats = {};
    uint64_t passNanoseconds = 0; // RasterStats::passNanoseconds
    PresentHook presentHook = nullptr;
    void* presentUser = nullptr;
    uint64_t frames = 0;
    std::vector<uint32_t> frontBuffer;
    unsigned frontWidth = 0, frontHeight = 0;
    // A presented frame whose picture is made in the raster queue's tiles,
    // ahead of the next frame's draws there, and shown in the window once
    // it is done.
    bool presentQueued = false;
    HWND presentWindow = nullptr;
    std::thread::id presentThread; // the window is shown from the thread that presents
    // Puts the queued frame in the window. That has to happen on presentThread, so raster threads
    // finishing the picture can't do it themselves, and the frame's tiles must be done first.
    void ShowQueuedPresent();
    // The queued frame's pieces go straight into the window's memory when it lends it.
    WindowUpload upload;
    // Static because it is called through a plain function pointer with the device as a void
    // pointer. Pass exactly a Device pointer: the class has two bases, and a pointer to one of
    // them may hold another address than the cast back expects.
    static void FinishUpload(void* device);
    D3DGAMMARAMP gamma;
    // Members declared after it, such as draw_ and state_, are destroyed before it, so the queue
    // has to be idle by the end of the destructor's body.
    std::unique_ptr<Rasterizer> raster;
    // Does not own the query. A query destroyed while it is active has to be removed from here
    // first.
    QueryImpl* activeOcclusion = nullptr;
    std::atomic<int> liveQueries{0}; // queries block a reset, as default-pool resources do
    unsigned queryPolls = 0;         // GetData calls a query answers S_FALSE after its end
    std::vector<HRESULT> cooperativeScript;
    std::vector<D3DRESOURCETYPE> resetBlockers;
    std::vector<D3DRESOURCETYPE> LiveDefaultPool();
    // Full screen: the device window takes the display mode; deactivation
    // gives it back and loses the device.
    HWND DeviceWindow() const { return params.hDeviceWindow ? params.hDeviceWindow : focus; }
    void ApplyWindowState();
    void OnDeactivated(HWND window);
    HWND fullScreenWindow = nullptr;
    // Tells a loss that came from the window's deactivation from one brought about by ForceLost,
    // as lost_ alone doesn't record the cause.
    bool lostByDeactivation = false;

private:
    HRESULT CreateImplicitSurfaces();
    // Counterpart of CreateImplicitSurfaces. The back buffer and automatic depth surface are plain
    // pointers, so the old ones must be released before new ones replace them.
    void ReleaseImplicitSurfaces();
    // The common body of the four draw calls. Indexed draws pass indexData with its format; the UP
    // variants pass vertices through upData and upStride instead of bound streams. baseVertex is
    // signed since it is added to each index, while startVertex is where a draw without indices
    // begins.
    HRESULT DrawCommon(D3DPRIMITIVETYPE type, UINT primCount, const uint8_t* indexData, D3DFORMAT indexFormat,
                       UINT startIndex, INT baseVertex, UINT startVertex, const uint8_t* upData, UINT upStride,
                       UINT upVertices);
    // A setter must call this when it changes something BuildRasterState reads; otherwise the
    // following draws would go on with the previous raster state.
    void MarkDirty() { rasterDirty_ = true; }
    // A copy between settled images after the flush, in bands on the raster threads.
    void CopySurface(Image& dst, const RECT& dr, Image& src, const RECT& sr, bool linear);
    // Buffers of the draw calls, kept between draws so that a draw allocates nothing.
    struct DrawScratch {
        // Example for two triangles with ids 7, 8, 9, 9, 8, 10: uniq becomes 7, 8, 9, 10 and local
        // 0, 1, 2, 2, 1, 3. The vertex stage then runs four times and not six, and the primitives
        // refer to the results by place.
        std::vector<uint32_t> ids;   // vertex number per index position
        std::vector<uint32_t> uniq;  // vertices the draw uses, each once
        std::vector<uint32_t> local; // per index position: its vertex's place in uniq
        std::vector<uint32_t> table; // numbering table or hash table
        std::vector<uint32_t> list;  // primitives in places of uniq
        std::vector<uint32_t> iota;  // 0, 1, 2, ...
        // Parallel to uniq: output slot 2 belongs to vertex uniq[2], so neither may be reordered
        // without the other.
        VertexStore out;             // outputs of the vertices in uniq
        VertexStore pieceOut;        // outputs of one piece of a list
        std::vector<SetupPiece> pieces;
        FixedVertexSetup fixed;
        // The values don't depend on n, so a table left from a longer request serves a shorter
        // one: Iota(4) needs 0 to 3, the start of any longer table. A later, larger request may
        // move the storage, so don't keep the pointer across calls.
        const uint32_t* Iota(size_t n);
        // The buffers live as long as the device; without trimming, one huge draw would keep its
        // memory for good.
        void Trim();
    };
    // One set per device, so two draws must not prepare their vertices at the same time.
    DrawScratch draw_;
    friend class Rasterizer;
    friend class StateBlock;
    // Returns a separate object and not a view of state_, because queued draws still need their
    // settings after the application has changed the device's state.
    std::unique_ptr<RasterState> BuildRasterState(bool pretransformed, unsigned vsOutputs);

    // The two lost states match what Direct3D 9 reports: D3DERR_DEVICELOST, when a reset has to
    // wait, and D3DERR_DEVICENOTRESET, when it may be tried.
    enum LostState { kOk, kLost, kNotReset } lost_ = kOk;
    DeviceState state_;
    // Null while no state block is being recorded between BeginStateBlock and EndStateBlock.
    StateBlock* recording_ = nullptr;
    Surface* backBuffer_ = nullptr;
    Surface* autoDepth_ = nullptr;
    std::mutex resMutex_;
    // Guards the raster queue: resources may be locked from loader threads
    // while the render thread draws.
    std::recursive_mutex rasterMutex_;
    std::map<DWORD, VertexDecl*> fvfDecls_; // one declaration per vertex format set
    // A std::list, so a resource's stored place stays valid when others come and go, and it can be
    // removed without a search.
    std::list<ResourceBase*> resources_; // each knows its place (ResourceBase::listed)
    int sceneDepth_ = 0;
    // Starts true so that the first draw builds a raster state even if no setter was called.
    bool rasterDirty_ = true;
    uint32_t currentState_ = 0;
    // Kept because ShowCursor has to return the previous setting.
    BOOL cursorShown_ = FALSE;
};

// Goes back from the public interface to the class, which makes sense only for a device created by
// this implementation.
Device* ToDevice(IDirect3DDevice9* d);

} // namespace mvd3d9
