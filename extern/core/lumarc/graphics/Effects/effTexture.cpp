/*
 * Creates, loads, converts, locks and measures 2D, cube and volume textures of Direct3D 9. An
 * effTexture handle asks the factory for an effTextureImpl and holds it; the effTextureImpl owns
 * the device texture and, for render targets, a colour and a depth surface. Device objects come
 * either from Create, with a given size and format, or from Read, which has D3DX decode an asset's
 * bytes; the flags record which, and ReCreate picks its way to rebuild from them. Pixel access
 * goes through Lock and Unlock, which keep track of one locked level and face at a time.
 */
#include "lumarc/graphics/Effects/effTexture.h"

#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/dxerr.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/assets/assBlock.h"
#include "lumarc/graphics/Effects/effDeviceServices.h"
#include "lumarc/graphics/Effects/effSurfaceFormat.h"
#include "lumarc/graphics/Effects/effTextureFactory.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Reports carry one of two source names, so a message shows whether the shared texture object or
// the handle in front of it raised it.
const char* const kSource = "effTextureImpl";
const char* const kHandleSource = "effTexture";

// Textures above this many bytes at level 0 are reported unless marked "#BIG".
constexpr uint32_t kBigTextureBytes = 0x3FFFFF;

// Asked for anew at each use and not stored, so no texture keeps a stale device pointer. It can be
// null, and the callers here test for that before using it.
IDirect3DDevice9* Device() { return effDeviceServices::Get().GetDevice(); }

// Puts the Direct3D name and description of the result code in front of the caller's text.
void ReportResult(HRESULT hr, const char* text)
{
    COR_REPORT(kSource, corLevelError, "%s - %s\r\n%s", DXGetErrorStringA(hr), DXGetErrorDescriptionA(hr), text);
}

// Drops one COM reference and clears the pointer, so a second call on the same member does nothing
// and a later null test tells whether the object exists.
template <class T>
void ReleaseInto(T*& object)
{
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// A static inside a function is built on the first call, so the mutex is ready even if a texture
// is allocated while other statics are still being initialised.
std::mutex& PoolMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The file-name part of a path, without folders and extension.
std::string FileStem(const char* path)
{
    std::string name(path);
    // The folders go first, so a dot in a folder name cannot cut the path: "v1.2/wall" gives
    // "wall". Only the last extension is dropped, so "wall.v2.dds" gives "wall.v2".
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string::npos)
        name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos)
        name.erase(dot);
    return name;
}

// Must list the same formats that PackColor and UnpackColor handle. The pixel methods test it
// before they lock, because PackColor writes nothing for other formats.
bool PackableFormat(D3DFORMAT format)
{
    return format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 ||
           format == D3DFMT_A1R5G5B5 || format == D3DFMT_A4R4G4B4;
}

// Called by D3DXFillCubeTexture with the direction from the cube's centre to a texel. It scales
// the direction to length 1 and maps each component from -1..1 to 0..1, the range a colour can
// hold: (0, 0, 2) becomes (0.5, 0.5, 1). A zero direction gives 0.5 in all three instead of
// dividing by zero.
void NormalizingFill(D3DXVECTOR4* out, const D3DXVECTOR3* direction, const D3DXVECTOR3*, void*)
{
    const float length =
        std::sqrt(direction->x * direction->x + direction->y * direction->y + direction->z * direction->z);
    const float scale = length > 0 ? 1.0f / length : 0.0f;
    out->x = (direction->x * scale + 1.0f) * 0.5f;
    out->y = (direction->y * scale + 1.0f) * 0.5f;
    out->z = (direction->z * scale + 1.0f) * 0.5f;
    out->w = 1.0f;
}

} // namespace

// The cast is unchecked, so the caller must pass another effTextureContext. A new context field
// that changes the resulting texture has to be compared here too, or two different requests would
// count as equal.
bool effTextureContext::Equals(const assContextBase& other) const
{
    const auto& o = static_cast<const effTextureContext&>(other);
    return Format == o.Format && Width == o.Width && Height == o.Height && Flags == o.Flags && Pool == o.Pool &&
           Callback == o.Callback && NormalMapAmplitude == o.NormalMapAmplitude && NormalMapFlags == o.NormalMapFlags &&
           NormalMapChannel == o.NormalMapChannel;
}

// ---- instances --------------------------------------------------------------------

void* effTextureImpl::operator new(size_t size) noexcept
{
    // Guards the block pool that instances share. The lock covers the allocation alone, since the
    // constructor runs after this returns. Because the operator is noexcept, a new expression
    // yields null when it returns null and skips the constructor.
    std::lock_guard<std::mutex> guard(PoolMutex());
    return corBlockAllocator<effTextureImpl, 512, 16>::operator new(size);
}

void effTextureImpl::operator delete(void* pointer, size_t size) noexcept
{
    // The destructor has already finished here, so its calls into the factory run without this
    // lock held.
    std::lock_guard<std::mutex> guard(PoolMutex());
    corBlockAllocator<effTextureImpl, 512, 16>::operator delete(pointer, size);
}

// Starts as an empty, managed, mipmapped 2D texture. A locked level of -1 means nothing is locked,
// and Unlock relies on that value.
effTextureImpl::effTextureImpl()
    : assBase(false), m_callback(nullptr), m_deviceTexture(nullptr), m_surface(nullptr), m_depthSurface(nullptr),
      m_width(0), m_height(0), m_textureFormat(D3DFMT_UNKNOWN), m_depthFormat(D3DFMT_UNKNOWN),
      m_flags(effTextureFlags::Texture2D | effTextureFlags::Mipmapped), m_pool(D3DPOOL_MANAGED), m_depth(1),
      m_lockedLevel(-1), m_lockedFace(-1), m_pitch(0), m_slicePitch(0), m_levelCount(1), m_createdInCode(false)
{
}

// Device objects go first, then the asset handle, and last the factory is told to forget the
// pointer. The factory is tested for null because it may not exist when a texture dies.
effTextureImpl::~effTextureImpl()
{
    ReleaseDeviceObjects();
    m_asset.reset();
    if (effTextureFactory* factory = effTextureFactory::GetInstance())
        factory->ForgetTexture(this);
}

// Clears the three device pointers but leaves size, format, flags and pool as they are, since
// ReCreate and Resize build the next texture from those fields.
void effTextureImpl::ReleaseDeviceObjects()
{
    ReleaseInto(m_deviceTexture);
    ReleaseInto(m_surface);
    ReleaseInto(m_depthSurface);
}

// Replaces any device objects with a new texture and returns 0, or -1 on failure. Size, format,
// flags and pool are stored only once the texture exists, so a failed creation leaves the earlier
// values in place.
int effTextureImpl::Create(D3DFORMAT format, int width, int height, int depth, uint32_t flags, D3DPOOL pool,
                           effTextureCallback* callback)
{
    ReleaseDeviceObjects();
    // Without KeepSize a side that is not a power of two grows to the next one, 300 to 512, and a
    // side of zero or less becomes 1. Render targets are adjusted in the same way but without a
    // warning.
    if (!(flags & effTextureFlags::KeepSize)) {
        const bool quiet = (flags & effTextureFlags::Renderable) != 0;
        if (width <= 0 || !effSurfaceFormat::IsPowerOfTwo(uint32_t(width))) {
            width = width <= 0 ? 1 : int(effSurfaceFormat::NextPowerOfTwo(uint32_t(width)));
            if (!quiet)
                COR_REPORT(kSource, corLevelWarning,
                           "Texture Width must be power of 2, setting width to the next Pow2 value");
        }
        if (height <= 0 || !effSurfaceFormat::IsPowerOfTwo(uint32_t(height))) {
            height = height <= 0 ? 1 : int(effSurfaceFormat::NextPowerOfTwo(uint32_t(height)));
            if (!quiet)
                COR_REPORT(kSource, corLevelWarning,
                           "Texture Height must be power of 2, setting Height to the next Pow2 value");
        }
    }
    // A texture built here has no file content to read back. Clearing these bits makes ReCreate
    // call Create again instead of ReadAgain.
    flags &= ~uint32_t(effTextureFlags::FromAsset | effTextureFlags::FromAssetNormalMap);
    // Direct3D takes 0 levels as a request for the full mipmap chain down to 1 x 1.
    const UINT levels = (flags & effTextureFlags::Mipmapped) ? 0 : 1;
    DWORD usage = 0;
    if (flags & effTextureFlags::Dynamic)
        usage |= D3DUSAGE_DYNAMIC;
    if (flags & effTextureFlags::Renderable)
        usage |= D3DUSAGE_RENDERTARGET;
    const uint32_t kind = flags & effTextureFlags::KindMask;
    // Direct3D gives cube maps a single edge length. The height is the one used, so the width must
    // follow it or the stored size would be wrong.
    if (kind == effTextureFlags::CubeTexture && width != height) {
        COR_REPORT(kSource, corLevelWarning, "Cube textures must be square, using size.cy only");
        width = height;
    }

    IDirect3DDevice9* device = Device();
    // This value stands if there is no device or the kind is none of the three below, so both
    // cases end in the failure branch.
    HRESULT hr = D3DERR_INVALIDCALL;
    // At most two tries. Only a non-dynamic texture in the default pool gets the second one, after
    // managed resources have been evicted from video memory to make room; in other cases the loop
    // ends after the first try.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!device)
            break;
        if (kind == effTextureFlags::Texture2D) {
            IDirect3DTexture9* texture = nullptr;
            hr = device->CreateTexture(UINT(width), UINT(height), levels, usage, format, pool, &texture, nullptr);
            m_deviceTexture = texture;
            m_depth = 1;
        } else if (kind == effTextureFlags::CubeTexture) {
            IDirect3DCubeTexture9* texture = nullptr;
            hr = device->CreateCubeTexture(UINT(height), levels, usage, format, pool, &texture, nullptr);
            m_deviceTexture = texture;
            // For a cube map the depth field holds the number of faces. MemorySize multiplies by
            // it, and Resize compares against it.
            m_depth = 6;
        } else if (kind == effTextureFlags::VolumeTexture) {
            IDirect3DVolumeTexture9* texture = nullptr;
            hr = device->CreateVolumeTexture(UINT(width), UINT(height), UINT(depth), levels, usage, format, pool,
                                             &texture, nullptr);
            m_deviceTexture = texture;
            m_depth = depth;
        }
        if (SUCCEEDED(hr) || attempt > 0 || pool != D3DPOOL_DEFAULT || (flags & effTextureFlags::Dynamic))
            break;
        COR_REPORT(kSource, corLevelInfo,
                   "Non-dynamic texture failed creation, evicting managed resources and trying again.");
        device->EvictManagedResources();
    }
    if (FAILED(hr) || !m_deviceTexture) {
        ReportResult(hr, "Failed CreateTexture.");
        // With a depth of 0, a later Resize to a real depth cannot take the old size fields for a
        // fit, so it tries to create the texture again.
        m_depth = 0;
        ReleaseDeviceObjects();
        return -1;
    }

    int result = 0;
    if (flags & effTextureFlags::Renderable) {
        if (kind == effTextureFlags::VolumeTexture) {
            COR_REPORT(kSource, corLevelError, "Rendering to Volume Textures not supported at this time.");
        } else {
            // Level 0 serves as the render target, for a cube map that of the positive Z face at
            // first; SetCubeFace swaps in another face later. The surface comes with its own
            // reference, which ReleaseDeviceObjects drops.
            hr = kind == effTextureFlags::CubeTexture
                     ? static_cast<IDirect3DCubeTexture9*>(m_deviceTexture)
                           ->GetCubeMapSurface(D3DCUBEMAP_FACE_POSITIVE_Z, 0, &m_surface)
                     : static_cast<IDirect3DTexture9*>(m_deviceTexture)->GetSurfaceLevel(0, &m_surface);
            if (FAILED(hr))
                ReportResult(hr, "Failed to create a render target surface for a rendable texture.");
        }
        if (flags & effTextureFlags::ZBuffer) {
            // The stencil bit follows the device's own depth buffer and not the caller's wish, so
            // the stored flags may differ from those passed in.
            const bool stencil = effDeviceServices::Get().DepthBufferHasStencil();
            if (stencil)
                flags |= effTextureFlags::StencilBuffer;
            else
                flags &= ~uint32_t(effTextureFlags::StencilBuffer);
            // The depth format is matched to the colour width: the two 32-bit formats get 24 depth
            // bits, others get 15 or 16. R5G6B5 without stencil gives D16, A8R8G8B8 with stencil
            // gives D24S8.
            const bool wide = format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8;
            const D3DFORMAT depthFormat = wide ? (stencil ? D3DFMT_D24S8 : D3DFMT_D24X8)
                                               : (stencil ? D3DFMT_D15S1 : D3DFMT_D16);
            hr = device->CreateDepthStencilSurface(UINT(width), UINT(height), depthFormat, D3DMULTISAMPLE_NONE, 0,
                                                   TRUE, &m_depthSurface, nullptr);
            if (FAILED(hr)) {
                ReportResult(hr, "Failed to create a DepthStencil surface for a renderable texture.");
                // The result turns to -1, yet the colour texture stays, the fields below are still
                // filled in and the callback still runs.
                result = -1;
            } else {
                m_depthFormat = depthFormat;
            }
        }
    }
    m_width = width;
    m_height = height;
    m_textureFormat = format;
    m_flags = flags;
    m_pool = pool;
    // Asked from the texture because a request for 0 levels leaves the count to Direct3D.
    m_levelCount = int(m_deviceTexture->GetLevelCount());
    m_callback = callback;
    // The callback comes last so that it sees a complete texture and may lock or fill it. Any
    // value other than 0 makes Create return -1.
    if (callback && callback->Call(this) != 0)
        result = -1;
    return result;
}

// Builds the texture from an encoded image in the stream, using the context's settings if it has
// the right type and the current fields otherwise. A failed decode leaves no device texture, but
// size and format keep their earlier values.
int effTextureImpl::Read(stoFile* stream, const assId& loadId, assContextBase* baseContext)
{
    ReleaseDeviceObjects();
    // The type is compared before the cast, so a context of some other kind is ignored and not
    // misread.
    auto* context = baseContext && baseContext->GetType() == effTextureContext::kType
                        ? static_cast<effTextureContext*>(baseContext)
                        : nullptr;
    // Marks the texture as rebuildable from its asset, which is what ReCreate tests. The bit is
    // added again below because the context's flags replace the whole value.
    m_flags |= effTextureFlags::FromAsset;
    D3DFORMAT format = D3DFMT_FROM_FILE;
    // A size of 0 lets D3DX take it from the file; the size limit further down applies only in
    // that case.
    UINT width = 0, height = 0;
    if (context) {
        if (context->Format != D3DFMT_UNKNOWN)
            format = context->Format;
        m_flags = context->Flags | effTextureFlags::FromAsset;
        m_pool = context->Pool;
        m_callback = context->Callback;
        width = context->Width;
        height = context->Height;
    }

    bool big = false;
    // Only ids that carry a name can hold the "#BIG" mark. Upper-casing makes the test ignore
    // case, so "sky#big.dds" counts, while a mark in a folder name does not, as FileStem removes
    // folders.
    if (loadId.GetPolicy() == assPolicyString && loadId.GetNameText()[0]) {
        std::string stem = FileStem(loadId.GetNameText());
        // toupper is undefined for negative values, which a plain char above 127 may have, hence
        // the cast.
        for (char& c : stem)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        big = stem.find("#BIG") != std::string::npos;
    }

    // The bytes: the stream's own memory when it has one, else a copy.
    std::vector<uint8_t> copy;
    int length = 0;
    const void* bytes = stream ? stream->AcquireMemoryBuffer(&length) : nullptr;
    // Remembers that the pointer belongs to the stream, since only then must ReleaseMemoryBuffer
    // be called, and not before D3DX is done with the bytes.
    const bool borrowed = bytes != nullptr;
    if (!bytes && stream) {
        length = stream->GetLength();
        if (length > 0) {
            copy.resize(size_t(length));
            stream->Rewind();
            // A failed read empties the copy, so the length becomes 0 and the load ends as invalid
            // data instead of decoding a half-filled buffer.
            if (stream->Read(copy.data(), uint32_t(length)) < 0)
                copy.clear();
        }
        bytes = copy.data();
        length = int(copy.size());
    }

    const UINT levels = (m_flags & effTextureFlags::Mipmapped) ? D3DX_FROM_FILE : 1;
    D3DXIMAGE_INFO info = {};
    HRESULT hr = D3DXERR_INVALIDDATA;
    IDirect3DDevice9* device = Device();
    const uint32_t kind = m_flags & effTextureFlags::KindMask;
    if (!device || length <= 0) {
        hr = D3DXERR_INVALIDDATA;
    } else if (kind == effTextureFlags::Texture2D || kind == effTextureFlags::CubeTexture) {
        // Shared by the first load and the reduced one. It writes hr, info and m_deviceTexture of
        // the enclosing method, so the code after it sees the result of the last call. A cube map
        // uses only the first size.
        auto load = [&](UINT w, UINT h) {
            if (kind == effTextureFlags::Texture2D) {
                IDirect3DTexture9* texture = nullptr;
                hr = D3DXCreateTextureFromFileInMemoryEx(device, bytes, UINT(length), w, h, levels, 0, format, m_pool,
                                                         D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &texture);
                m_deviceTexture = texture;
                m_depth = 1;
            } else {
                IDirect3DCubeTexture9* texture = nullptr;
                hr = D3DXCreateCubeTextureFromFileInMemoryEx(device, bytes, UINT(length), w, levels, 0, format, m_pool,
                                                             D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr, &texture);
                m_deviceTexture = texture;
                m_depth = 6;
            }
        };
        load(width, height);
        // The factory's size limit scales a larger file down, keeping its aspect.
        const effTextureFactory* factory = effTextureFactory::GetInstance();
        // A limit of 0, also used when there is no factory, switches the reduction off.
        const UINT limit = factory ? UINT(factory->GetMaxTextureSize()) : 0u;
        const UINT largest = std::max(info.Width, info.Height);
        // The file's size is known only after a first load, so an oversized texture is decoded
        // twice. The first result must be released before the second call overwrites the pointer.
        if (SUCCEEDED(hr) && m_deviceTexture && limit > 0 && width == 0 && height == 0 && largest > limit) {
            ReleaseInto(m_deviceTexture);
            // With a limit of 1024, a 4096 x 1024 file loads as 1024 x 256. The 64-bit product
            // cannot overflow, and the lower bound of 1 keeps a thin image such as 4096 x 2 from
            // getting a height of 0, which would mean the file's own size.
            load(std::max(1u, UINT(uint64_t(info.Width) * limit / largest)),
                 std::max(1u, UINT(uint64_t(info.Height) * limit / largest)));
        }
    } else if (kind == effTextureFlags::VolumeTexture) {
        IDirect3DVolumeTexture9* texture = nullptr;
        hr = D3DXCreateVolumeTextureFromFileInMemoryEx(device, bytes, UINT(length), width, height, 0, levels, 0,
                                                       format, m_pool, D3DX_DEFAULT, D3DX_DEFAULT, 0, &info, nullptr,
                                                       &texture);
        m_deviceTexture = texture;
        // The number of slices is read back from level 0, since the depth passed to D3DX was 0 and
        // left the choice to the file.
        if (texture) {
            D3DVOLUME_DESC desc = {};
            texture->GetLevelDesc(0, &desc);
            m_depth = int(desc.Depth);
        }
    }

    int result = 0;
    // Format and size are read back from the created texture, because D3DX may have rounded or
    // converted what was asked for.
    if (SUCCEEDED(hr) && m_deviceTexture) {
        m_levelCount = int(m_deviceTexture->GetLevelCount());
        if (kind == effTextureFlags::VolumeTexture) {
            D3DVOLUME_DESC desc = {};
            static_cast<IDirect3DVolumeTexture9*>(m_deviceTexture)->GetLevelDesc(0, &desc);
            m_textureFormat = desc.Format;
            m_width = int(desc.Width);
            m_height = int(desc.Height);
        } else {
            D3DSURFACE_DESC desc = {};
            if (kind == effTextureFlags::CubeTexture)
                static_cast<IDirect3DCubeTexture9*>(m_deviceTexture)->GetLevelDesc(0, &desc);
            else
                static_cast<IDirect3DTexture9*>(m_deviceTexture)->GetLevelDesc(0, &desc);
            m_textureFormat = desc.Format;
            m_width = int(desc.Width);
            m_height = int(desc.Height);
        }
        const std::string name = loadId.ToString();
        // info still describes the image in the file, even after a reduced second load, so these
        // comparisons show what the loader had to change.
        if (info.Format != m_textureFormat)
            COR_REPORT(kSource, corLevelWarning,
                       "Performance warning: format of texture %s converted at load (file format: %i, mem format: %i)",
                       name.c_str(), int(info.Format), int(m_textureFormat));
        if (int(info.MipLevels) < m_levelCount)
            COR_REPORT(kSource, corLevelWarning, "Performance warning: mipmaps generated for texture %s at load",
                       name.c_str());
        if (int(info.Width) != m_width || int(info.Height) != m_height)
            COR_REPORT(kSource, corLevelWarning, "Performance warning: texture %s resized at load from %ix%i to %ix%i",
                       name.c_str(), int(info.Width), int(info.Height), m_width, m_height);

        // What was loaded so far holds heights. A second texture of the same size and format
        // receives the normals, and its device texture then takes the place of this one.
        if (context && (context->Flags & effTextureFlags::NormalMap)) {
            auto* converted = new effTextureImpl;
            // Failure is assumed until the whole conversion has succeeded; if it fails, this
            // object keeps the unconverted texture and returns -1.
            result = -1;
            if (converted && converted->Create(m_textureFormat, m_width, m_height, 0, m_flags, m_pool, m_callback) >= 0 &&
                converted->ComputeNormalMap(this, context->NormalMapAmplitude, context->NormalMapFlags,
                                            context->NormalMapChannel) >= 0) {
                ReleaseInto(m_deviceTexture);
                m_deviceTexture = converted->m_deviceTexture;
                // Both objects now point to the same device texture. Without the extra reference,
                // deleting the temporary below would destroy it.
                m_deviceTexture->AddRef();
                m_textureFormat = converted->m_textureFormat;
                m_width = converted->m_width;
                m_height = converted->m_height;
                m_pool = converted->m_pool;
                m_callback = converted->m_callback;
                m_levelCount = converted->m_levelCount;
                // Create stripped the asset bits from the temporary's flags, so one is set again
                // here to make ReCreate go back to the asset's bytes.
                m_flags = converted->m_flags | effTextureFlags::FromAssetNormalMap;
                result = 0;
            }
            delete converted;
        }
    } else {
        ReportResult(hr, "Error loading texture");
        result = -1;
    }

    // Runs after any conversion, so the callback sees the final texture. Unlike in Create, only -1
    // counts as failure here.
    if (result >= 0 && m_callback && m_callback->Call(this) == -1) {
        COR_REPORT(kSource, corLevelError, "Texture Callback Failed");
        result = -1;
    }
    if (borrowed)
        stream->ReleaseMemoryBuffer();
    if (result >= 0 && !big) {
        // A 1024 x 1024 texture at 32 bits a texel takes 4194304 bytes, one more than the limit,
        // and is reported.
        const uint32_t size = effSurfaceFormat::GetSurfaceSize(uint32_t(m_width), m_textureFormat, uint32_t(m_height));
        if (size > kBigTextureBytes)
            COR_REPORT(kSource, corLevelWarning, "Texture %s is REALLY big (%i bytes at mip 0)",
                       loadId.ToString().c_str(), int(size));
    }
    return result;
}

// Runs Read once more on this same object, with the load id and context held by the asset's block,
// so the texture is rebuilt with the settings of the first load. Returns -1 without an asset or
// when its memory cannot be had.
int effTextureImpl::ReadAgain()
{
    if (!HasAsset())
        return -1;
    assBlock* block = m_asset->Base().GetBlock();
    assContextBase* context = m_asset->Base().GetContext();
    thrMutexLock guard(block->GetMutex());
    // Must be paired with ReleaseMemory under the same context, also when Read fails, so the
    // result is kept and returned only afterwards.
    stoFileMemory* memory = block->AcquireMemory(context);
    if (!memory)
        return -1;
    const int result = Read(memory, block->GetLoadId(), context);
    block->ReleaseMemory(context, memory);
    return result < 0 ? -1 : 0;
}

int effTextureImpl::ReCreate()
{
    // Loaded textures read their asset's bytes again: the asset itself stays loaded.
    if (m_flags & (effTextureFlags::FromAsset | effTextureFlags::FromAssetNormalMap))
        return ReadAgain();
    // The arguments are passed by value, so Create can overwrite the members while it works from
    // them.
    return Create(m_textureFormat, m_width, m_height, m_depth, m_flags, m_pool, m_callback);
}

// Creates a new texture only if the current one does not suit; existing contents are lost in that
// case.
int effTextureImpl::Resize(int depth, int width, int height)
{
    bool fits = depth == m_depth;
    if (fits && (m_flags & effTextureFlags::KeepSize))
        fits = m_width == width && m_height == height;
    else if (fits)
        fits = m_width >= width && m_width / 2 < width && m_height >= height && m_height / 2 < height;
    if (fits)
        return 0;
    return Create(m_textureFormat, width, height, depth, m_flags, m_pool, m_callback);
}

// Returns the first byte of a level, or null on failure. The face matters only for cube maps.
// Pitch, level and face are stored for the pixel loops and for Unlock, so a second Lock before
// Unlock would overwrite what the first one needs.
void* effTextureImpl::Lock(int level, int face)
{
    m_slicePitch = 0;
    HRESULT hr = D3DERR_INVALIDCALL;
    void* bits = nullptr;
    int pitch = 0;
    const uint32_t kind = m_flags & effTextureFlags::KindMask;
    if (m_deviceTexture && kind == effTextureFlags::VolumeTexture) {
        D3DLOCKED_BOX box = {};
        hr = static_cast<IDirect3DVolumeTexture9*>(m_deviceTexture)->LockBox(UINT(level), &box, nullptr, 0);
        bits = box.pBits;
        pitch = box.RowPitch;
        // The slice pitch stays 0 except after a successful volume lock.
        if (SUCCEEDED(hr))
            m_slicePitch = box.SlicePitch;
    } else if (m_deviceTexture) {
        D3DLOCKED_RECT rect = {};
        hr = kind == effTextureFlags::CubeTexture
                 ? static_cast<IDirect3DCubeTexture9*>(m_deviceTexture)
                       ->LockRect(D3DCUBEMAP_FACES(face), UINT(level), &rect, nullptr, 0)
                 : static_cast<IDirect3DTexture9*>(m_deviceTexture)->LockRect(UINT(level), &rect, nullptr, 0);
        bits = rect.pBits;
        pitch = rect.Pitch;
    }
    if (FAILED(hr)) {
        ReportResult(hr, "Failed to lock texture surface.");
        return nullptr;
    }
    m_pitch = pitch;
    m_lockedLevel = level;
    m_lockedFace = face;
    return bits;
}

// Unlocks the level and face stored by Lock, as Direct3D wants the same pair again. With nothing
// locked it only resets the fields, and it returns 0 either way.
int effTextureImpl::Unlock()
{
    if (m_deviceTexture && m_lockedLevel >= 0) {
        const uint32_t kind = m_flags & effTextureFlags::KindMask;
        if (kind == effTextureFlags::VolumeTexture)
            static_cast<IDirect3DVolumeTexture9*>(m_deviceTexture)->UnlockBox(UINT(m_lockedLevel));
        else if (kind == effTextureFlags::CubeTexture)
            static_cast<IDirect3DCubeTexture9*>(m_deviceTexture)
                ->UnlockRect(D3DCUBEMAP_FACES(m_lockedFace), UINT(m_lockedLevel));
        else
            static_cast<IDirect3DTexture9*>(m_deviceTexture)->UnlockRect(UINT(m_lockedLevel));
    }
    m_lockedLevel = -1;
    m_lockedFace = -1;
    m_pitch = 0;
    m_slicePitch = 0;
    return 0;
}

// Packs the colour once and copies its bytes into the texels of level 0. Other mipmap levels,
// other cube faces and further slices of a volume keep their contents.
int effTextureImpl::FillPixelColor(uint32_t argb)
{
    const uint32_t bits = effSurfaceFormat::GetBitsPerPixel(m_textureFormat);
    // Only the formats a colour packs into: other widths would copy bytes the packing never wrote.
    if (bits == 0 || !PackableFormat(m_textureFormat)) {
        COR_REPORT(kSource, corLevelError, "FillPixelColor() called with unsupported surface format");
        return -1;
    }
    // Four bytes suffice, as the widest packable format has 32 bits.
    uint8_t texel[4];
    effSurfaceFormat::PackColor(m_textureFormat, texel, argb);
    auto* rows = static_cast<uint8_t*>(Lock(0, 0));
    if (!rows) {
        COR_REPORT(kSource, corLevelError, "Unable to lock texture!");
        return -1;
    }
    const size_t bytes = bits / 8;
    for (int y = 0; y < m_height; ++y) {
        // Rows are stepped by the pitch, which the driver may make larger than width times texel
        // size.
        uint8_t* row = rows + ptrdiff_t(y) * m_pitch;
        for (int x = 0; x < m_width; ++x)
            std::memcpy(row + size_t(x) * bytes, texel, bytes);
    }
    Unlock();
    return 0;
}

// Reads one texel of level 0, for a cube map from its first face. The coordinates are checked
// before the lock, and argb is written only on success; it may be null if the caller only wants
// the return value.
bool effTextureImpl::GetPixelColor(int x, int y, uint32_t* argb)
{
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) {
        COR_REPORT(kSource, corLevelWarning, "Requesting color of pixel outside of texture!");
        return false;
    }
    const uint32_t bits = effSurfaceFormat::GetBitsPerPixel(m_textureFormat);
    const bool compressed = effSurfaceFormat::IsCompressed(m_textureFormat);
    // A texel is read only in the formats it can be unpacked from, and never past its own bytes.
    if (!compressed && (bits == 0 || !PackableFormat(m_textureFormat)))
        return false;
    auto* rows = static_cast<const uint8_t*>(Lock(0, 0));
    if (!rows) {
        COR_REPORT(kSource, corLevelError, "Unable to lock texture!");
        return false;
    }
    uint32_t color = 0;
    if (compressed) {
        // Block formats have no byte address for a single texel, so the decoder gets the whole
        // surface and finds the 4 x 4 block itself.
        effSurfaceFormat::DecodeBlockTexel(x, y, rows, m_pitch, &color, m_textureFormat);
    } else {
        uint8_t texel[4] = {};
        // With R5G6B5 and a pitch of 512, texel (3, 2) lies at 2 * 512 + 3 * 2 = 1030.
        std::memcpy(texel, rows + ptrdiff_t(y) * m_pitch + ptrdiff_t(x) * (bits / 8), bits / 8);
        effSurfaceFormat::UnpackColor(m_textureFormat, texel, &color);
    }
    Unlock();
    if (argb)
        *argb = color;
    return true;
}

// This texture receives the normals and source supplies the heights. Both must be 2D, because the
// casts below depend on it.
int effTextureImpl::ComputeNormalMap(effTextureImpl* source, float amplitude, uint32_t flags, uint32_t channel)
{
    if ((m_flags & effTextureFlags::KindMask) != effTextureFlags::Texture2D || !source ||
        (source->m_flags & effTextureFlags::KindMask) != effTextureFlags::Texture2D) {
        COR_REPORT(kSource, corLevelError, "Complex Normal Map textures not supported");
        return -1;
    }
    const HRESULT hr = D3DXComputeNormalMap(static_cast<IDirect3DTexture9*>(m_deviceTexture),
                                            static_cast<IDirect3DTexture9*>(source->m_deviceTexture), nullptr, flags,
                                            channel, amplitude);
    if (FAILED(hr)) {
        ReportResult(hr, "Cannot compute normal map from texture");
        return -1;
    }
    // Set only after success, so the flag tells that the texels really hold normals.
    m_flags |= effTextureFlags::NormalMap;
    return 0;
}

// Stores in each texel the unit vector of its direction, coded as a colour, so a shader can
// normalise a vector by a lookup.
int effTextureImpl::FillNormalizingCubeMap()
{
    if ((m_flags & effTextureFlags::KindMask) != effTextureFlags::CubeTexture || !m_deviceTexture) {
        COR_REPORT(kSource, corLevelError, "Texture must be a Cube Map");
        return -1;
    }
    const HRESULT hr =
        D3DXFillCubeTexture(static_cast<IDirect3DCubeTexture9*>(m_deviceTexture), NormalizingFill, nullptr);
    if (FAILED(hr)) {
        ReportResult(hr, "Cannot fill normalizing cube map texture");
        return -1;
    }
    return 0;
}

int effTextureImpl::Save(D3DXIMAGE_FILEFORMAT format, const char* name)
{
    // The extension is always appended, so the name should come without one: "shot" with
    // D3DXIFF_BMP is written to "shot.bmp".
    std::string path = name ? name : "";
    path += format != D3DXIFF_BMP ? ".dds" : ".bmp";
    if ((m_flags & effTextureFlags::KindMask) != effTextureFlags::Texture2D || !m_deviceTexture) {
        COR_REPORT(kSource, corLevelError, "Unimplemented code reached");
        return -1;
    }
    return FAILED(D3DXSaveTextureToFileA(path.c_str(), format, m_deviceTexture, nullptr)) ? -1 : 0;
}

// Gives out the pointer without adding a reference, so the caller must not release it.
IDirect3DCubeTexture9* effTextureImpl::GetCubeTexture()
{
    if (m_flags & effTextureFlags::CubeTexture)
        return static_cast<IDirect3DCubeTexture9*>(m_deviceTexture);
    COR_REPORT(kSource, corLevelWarning, "Attempt to get cube surface on non-cube texture: %s",
               GetAssetId().ToString().c_str());
    return nullptr;
}

// Makes one cube face the current surface and binds it as render target number index. It returns
// true only if it went on to bind the face; a face that is already bound gives false without a
// device call.
bool effTextureImpl::SetCubeFace(int face, int index, bool withDepth)
{
    IDirect3DCubeTexture9* cube = GetCubeTexture();
    IDirect3DSurface9* surface = nullptr;
    if (!cube || FAILED(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(face), 0, &surface)) || !surface) {
        COR_REPORT(kSource, corLevelError, "GetCubeMapSurface Failed");
        return false;
    }
    // GetCubeMapSurface returned a counted reference, which m_surface now takes over. That is why
    // the old surface is released but no AddRef follows.
    ReleaseInto(m_surface);
    m_surface = surface;
    IDirect3DDevice9* device = Device();
    gfxRenderTargetCache& cache = effDeviceServices::Get().GetTargetCache();
    // Direct3D 9 has at most four render targets, which bounds the index into the cache. The cache
    // mirrors what is bound, so code that changes targets must keep it up to date.
    if (index < 0 || index >= 4 || !device || cache.targets[index] == surface)
        return false;
    const HRESULT hr = device->SetRenderTarget(DWORD(index), surface);
    if (!withDepth) {
        if (FAILED(hr))
            return false;
        cache.targets[index] = surface;
        return true;
    }
    cache.targets[index] = surface;
    // The device has a single depth surface for its render targets together, so it is switched
    // along with target 0 only.
    if (index == 0) {
        device->SetDepthStencilSurface(m_depthSurface);
        cache.depthSurface = m_depthSurface;
        cache.depthFormat = m_depthFormat;
    }
    return true;
}

bool effTextureImpl::SetCubeFaceRenderTarget(int face, int index) { return SetCubeFace(face, index, false); }

bool effTextureImpl::SetCubeFaceRenderTargetWithDepth(int face, int index) { return SetCubeFace(face, index, true); }

// Ties this texture to the asset it belongs to. The handle may refer to this object or to nothing
// loaded yet; if it leads to a different object, the error is reported and the old handle stays.
void effTextureImpl::SetAssetHandle(effTextureAssetHandle& handle)
{
    assBase* object = handle.Base().Lock();
    if (object && object != static_cast<assBase*>(this)) {
        COR_REPORT(kSource, corLevelFatal, "Setting asset handle for <%p> to an unrelated asset <%p>.",
                   static_cast<void*>(this), static_cast<void*>(object));
    } else {
        m_asset.reset();
        m_asset.emplace(handle);
    }
    // Unlock balances a Lock that returned an object, and is left out when Lock gave null.
    if (object)
        handle.Base().Unlock();
}

// Adds up the mipmap levels. A 4 x 4 texture of 32 bits with three levels takes 64 + 16 + 4 = 84
// bytes, and a cube map six times that, 504, since its depth is 6.
uint32_t effTextureImpl::MemorySize() const
{
    if (!m_deviceTexture)
        return 0;
    const bool volume = (m_flags & effTextureFlags::KindMask) == effTextureFlags::VolumeTexture;
    uint32_t width = uint32_t(m_width), height = uint32_t(m_height), depth = uint32_t(m_depth);
    uint32_t total = 0;
    for (int level = 0; level < m_levelCount; ++level) {
        total += effSurfaceFormat::GetSurfaceSize(width, m_textureFormat, height) * depth;
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        // Only a volume loses slices from level to level; the six faces of a cube map exist at
        // each one.
        if (volume)
            depth = depth > 1 ? depth / 2 : 1;
    }
    return total;
}

// Managed textures count here and in the system figure too, because Direct3D keeps a system memory
// copy of them. The two sums therefore must not be added to get a number of distinct texels.
uint32_t effTextureImpl::GetVideoMemorySize() const
{
    return m_pool == D3DPOOL_DEFAULT || m_pool == D3DPOOL_MANAGED ? MemorySize() : 0;
}

uint32_t effTextureImpl::GetSystemMemorySize() const
{
    return m_pool == D3DPOOL_MANAGED || m_pool == D3DPOOL_SYSTEMMEM ? MemorySize() : 0;
}

uint32_t effTextureImpl::GetDepthMemorySize() const
{
    if (!m_depthSurface)
        return 0;
    // The depth surface has one level and the size of the texture. At 16 bits, 256 x 128 gives 2 *
    // 256 * 128 = 65536 bytes.
    return effSurfaceFormat::GetDepthBits(m_depthFormat) / 8 * uint32_t(m_width) * uint32_t(m_height);
}

// Returns a reference into the asset's block, or to the shared empty id, so callers such as
// MakeNormalMap can compare against assId::Empty() without a null test.
const assId& effTextureImpl::GetAssetId() const
{
    if (HasAsset() && m_asset->Base().GetBlock())
        return m_asset->Base().GetBlock()->GetLoadId();
    return assId::Empty();
}

bool effTextureImpl::IsLoaded() { return HasAsset() && !m_asset->Base().IsPending() && m_asset->Base().IsLoaded(); }

// Without an asset this returns true while IsLoaded returns false.
bool effTextureImpl::IsPending() { return !HasAsset() || m_asset->Base().IsPending(); }

// Goes through the asset system and returns the status right after the request, whereas ReadAgain
// decodes the bytes on the spot.
int effTextureImpl::Reload()
{
    if (!HasAsset())
        return -1;
    m_asset->Base().Load();
    return m_asset->Base().Status();
}

void effTextureImpl::OnFirstReference()
{
    if (HasAsset()) {
        // Records the asset's use.
        if (m_asset->Base().Lock())
            m_asset->Base().Unlock();
    }
    if (effTextureFactory* factory = effTextureFactory::GetInstance())
        factory->RegisterTexture(this);
}

void effTextureImpl::OnLastRelease()
{
    // Unregistering comes before the deletion, so the factory is still handed a live object.
    if (effTextureFactory* factory = effTextureFactory::GetInstance())
        factory->UnregisterTexture(this);
    if (m_createdInCode) {
        // The destructor also clears the asset handle, and no member may be touched after this
        // line, hence the return.
        delete this;
        return;
    }
    // Owned by its asset block, which deletes it when the asset goes.
    m_asset.reset();
}

// ---- handles ----------------------------------------------------------------------

int effTexture::Create(int width, int height, D3DFORMAT format, int depth, uint32_t flags, D3DPOOL pool,
                       effTextureCallback* callback)
{
    effTextureFactory* factory = effTextureFactory::GetInstance();
    effTextureImpl* texture =
        factory ? factory->CreateTexture(width, height, format, depth, flags, pool, callback) : nullptr;
    if (!texture) {
        COR_REPORT(kHandleSource, corLevelError, "Failed to create instance of texture.");
        return -1;
    }
    // Reached only with a valid texture, so a failed call leaves the handle on what it held
    // before.
    m_texture.Set(texture);
    return 0;
}

int effTexture::Load(effTextureContext* context, const assId& id)
{
    effTextureFactory* factory = effTextureFactory::GetInstance();
    int result = -1;
    effTextureImpl* texture = factory ? factory->GetTexture(context, id, &result) : nullptr;
    if (!texture) {
        COR_REPORT(kHandleSource, corLevelError, "Failed to create instance of texture.");
        return -1;
    }
    m_texture.Set(texture);
    // The factory's result is passed on unchanged; the handle has already taken the texture,
    // whatever that value is.
    return result;
}

// Points the handle at a new texture with normals made from the current one. On failure the handle
// keeps the current texture.
int effTexture::MakeNormalMap(float amplitude, uint32_t flags, uint32_t channel)
{
    effTextureImpl* texture = m_texture.Get();
    if (!texture)
        return -1;
    if ((texture->GetFlags() & effTextureFlags::KindMask) != effTextureFlags::Texture2D) {
        COR_REPORT(kHandleSource, corLevelError, "Cannot create normal map from complex textures.");
        return -1;
    }
    effTextureFactory* factory = effTextureFactory::GetInstance();
    effTextureImpl* converted = nullptr;
    // A texture with an asset id is requested again under the same id. The NormalMap flag in the
    // context makes Read do the conversion, so the result can later be rebuilt from the asset.
    if (factory && texture->GetAssetId() != assId::Empty()) {
        effTextureContext context;
        context.Format = texture->GetFormat();
        context.Pool = texture->GetPool();
        // The asset bits describe how the old texture came about; Read sets them itself for the
        // new one.
        context.Flags = (texture->GetFlags() & ~uint32_t(effTextureFlags::FromAsset |
                                                          effTextureFlags::FromAssetNormalMap)) |
                        effTextureFlags::NormalMap;
        context.NormalMapAmplitude = amplitude;
        context.NormalMapFlags = flags;
        context.NormalMapChannel = channel;
        int result = 0;
        converted = factory->GetTexture(&context, texture->GetAssetId(), &result);
    } else if (factory) {
        // Without an asset there are no bytes to load again, so an empty texture of equal size is
        // created and filled straight from the current one.
        converted = factory->CreateTexture(texture->GetWidth(), texture->GetHeight(), D3DFMT_X8R8G8B8, 0,
                                           texture->GetFlags(), texture->GetPool(), texture->GetCallback());
        if (converted && converted->ComputeNormalMap(texture, amplitude, flags, channel) < 0) {
            // No handle refers to the new texture yet, so it has to be deleted by hand.
            delete converted;
            COR_REPORT(kHandleSource, corLevelError, "Failed to convert normal map");
            return -1;
        }
    }
    if (!converted) {
        COR_REPORT(kHandleSource, corLevelError, "Failed to create new instance of texture surface for normal map.");
        return -1;
    }
    // The handle changes only now, because until here it is what holds the source texture of the
    // conversion.
    m_texture.Set(converted);
    return 0;
}

// An empty handle gives -1, the same value as a failed save.
int effTexture::Save(D3DXIMAGE_FILEFORMAT format, const char* name)
{
    return m_texture.Get() ? m_texture->Save(format, name) : -1;
}
