#pragma once
// Textures: one Direct3D 9 texture (2D, cube or volume) with the settings to
// build it again, created in code or loaded from a texture asset. Drawing
// code holds the counted handle effTexture; the shared instance is
// effTextureImpl; effTextureContext carries the load options of an asset.
#include "compat/d3d9/d3d9types.h"
#include "compat/d3dx9/d3dx9tex.h"
#include "lumarc/assets/assHandle.h"
#include "ostrel2/memory/corBlockAllocator.h"
#include "ostrel2/util/corRefHandle.h"

#include <cstdint>
#include <optional>

struct IDirect3DBaseTexture9;
struct IDirect3DCubeTexture9;
struct IDirect3DSurface9;
class effTextureImpl;

struct effTextureFlags {
    enum : uint32_t {
        Texture2D = 0x0001,
        CubeTexture = 0x0002,
        VolumeTexture = 0x0004,
        KindMask = 0x000F,
        Renderable = 0x0010,
        ZBuffer = 0x0020,
        StencilBuffer = 0x0040,
        Dynamic = 0x0080,
        Mipmapped = 0x0100,
        NormalMap = 0x0200,
        KeepSize = 0x0400,
        FromAsset = 0x1000,
        FromAssetNormalMap = 0x2000,
    };
};

// Called after every creation and successful load, so that code which fills
// a texture fills it again when it is rebuilt.
class effTextureCallback {
public:
    virtual ~effTextureCallback() = default;
    virtual int Call(effTextureImpl* texture) = 0;
};

class effTextureContext : public assContextBase {
public:
    static constexpr uint32_t kType = assFourCC('C', 'T', 'E', 'X');

    uint32_t GetType() const override { return kType; }
    assContextBase* Clone() const override { return new effTextureContext(*this); }
    // Every field but LoadNow.
    bool Equals(const assContextBase& other) const override;

    D3DFORMAT Format = D3DFMT_UNKNOWN;
    uint32_t Width = 0;
    uint32_t Height = 0;
    uint32_t Flags = effTextureFlags::Texture2D | effTextureFlags::Mipmapped;
    D3DPOOL Pool = D3DPOOL_MANAGED;
    effTextureCallback* Callback = nullptr;
    float NormalMapAmplitude = 5.0f;
    uint32_t NormalMapFlags = 0;
    uint32_t NormalMapChannel = D3DX_CHANNEL_RED;
    bool LoadNow = false;
};

using effTextureAssetHandle = assHandle<effTextureImpl, effTextureContext>;

template <>
struct assAssetTypeName<effTextureImpl> {
    static const char* Get() { return "Texture"; }
};

class effTextureImpl : public assBase, public utlRefCount, public corBlockAllocator<effTextureImpl, 512, 16> {
public:
    effTextureImpl();
    ~effTextureImpl() override;

    // The instance pool is shared with the loader thread, which makes the
    // empty instances of texture assets.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* pointer, size_t size) noexcept;

    int Create(D3DFORMAT format, int width, int height, int depth, uint32_t flags, D3DPOOL pool,
               effTextureCallback* callback);
    // The asset's bytes: called by the asset block on the thread that finishes the load.
    int Read(stoFile* stream, const assId& loadId, assContextBase* context) override;
    int ReCreate();
    int Resize(int depth, int width, int height);
    void* Lock(int level, int face);
    int Unlock();
    int FillPixelColor(uint32_t argb);
    bool GetPixelColor(int x, int y, uint32_t* argb);
    int ComputeNormalMap(effTextureImpl* source, float amplitude, uint32_t flags, uint32_t channel);
    int FillNormalizingCubeMap();
    int Save(D3DXIMAGE_FILEFORMAT format, const char* name);
    IDirect3DCubeTexture9* GetCubeTexture();
    bool SetCubeFaceRenderTarget(int face, int index);
    bool SetCubeFaceRenderTargetWithDepth(int face, int index);
    void SetAssetHandle(effTextureAssetHandle& handle);
    uint32_t GetVideoMemorySize() const;
    uint32_t GetSystemMemorySize() const;
    uint32_t GetDepthMemorySize() const;
    const assId& GetAssetId() const;
    bool HasAsset() const { return m_asset.has_value() && m_asset->Base().IsBound(); }
    bool IsLoaded();
    bool IsPending();
    int Reload();
    // Released before a device reset (default-pool textures).
    void ReleaseDeviceObjects();

    IDirect3DBaseTexture9* GetDeviceTexture() const { return m_deviceTexture; }
    IDirect3DSurface9* GetSurface() const { return m_surface; }
    IDirect3DSurface9* GetDepthSurface() const { return m_depthSurface; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetDepth() const { return m_depth; }
    D3DFORMAT GetFormat() const { return m_textureFormat; }
    D3DFORMAT GetDepthFormat() const { return m_depthFormat; }
    uint32_t GetFlags() const { return m_flags; }
    D3DPOOL GetPool() const { return m_pool; }
    int GetLevelCount() const { return m_levelCount; }
    int GetPitch() const { return m_pitch; }
    int GetSlicePitch() const { return m_slicePitch; }
    effTextureCallback* GetCallback() const { return m_callback; }
    // Made in code (deleted on its last release) or owned by an asset block.
    void SetCreatedInCode(bool inCode) { m_createdInCode = inCode; }
    bool IsCreatedInCode() const { return m_createdInCode; }

    effTextureImpl(const effTextureImpl&) = delete;
    effTextureImpl& operator=(const effTextureImpl&) = delete;

protected:
    void OnFirstReference() override;
    void OnLastRelease() override;

private:
    uint32_t MemorySize() const;
    int ReadAgain();
    bool SetCubeFace(int face, int index, bool withDepth);

    effTextureCallback* m_callback;
    IDirect3DBaseTexture9* m_deviceTexture;
    IDirect3DSurface9* m_surface;
    IDirect3DSurface9* m_depthSurface;
    int m_width;
    int m_height;
    D3DFORMAT m_textureFormat;
    D3DFORMAT m_depthFormat;
    uint32_t m_flags;
    D3DPOOL m_pool;
    int m_depth;
    int m_lockedLevel;
    int m_lockedFace;
    int m_pitch;
    int m_slicePitch;
    int m_levelCount;
    std::optional<effTextureAssetHandle> m_asset;
    bool m_createdInCode;
};

// One counted reference to a texture, or none.
class effTexture {
public:
    effTexture() = default;
    explicit effTexture(effTextureImpl* texture) : m_texture(texture) {}

    int Create(int width, int height, D3DFORMAT format, int depth, uint32_t flags, D3DPOOL pool,
               effTextureCallback* callback = nullptr);
    // The asset's texture, or the fallback: the binding result (negative on failure).
    int Load(effTextureContext* context, const assId& id);
    int MakeNormalMap(float amplitude, uint32_t flags, uint32_t channel);
    int Save(D3DXIMAGE_FILEFORMAT format, const char* name);

    effTextureImpl* Get() const { return m_texture.Get(); }
    effTextureImpl* operator->() const { return m_texture.Get(); }
    bool IsValid() const { return m_texture.IsValid(); }
    void Reset() { m_texture.Set(nullptr); }

private:
    corRefHandle<effTextureImpl> m_texture;
};
