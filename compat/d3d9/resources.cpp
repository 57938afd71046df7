// Resource objects of the reference device: surfaces, textures, volumes,
// buffers, declarations, shaders, queries and state blocks.
#include "compat/d3d9/device_impl.h"
#include "compat/d3d9/raster.h"

#include <algorithm>

// Identifiers of our interfaces; only QueryInterface compares them.
#define MV_IID(name, n) const IID name = {0x6d760000u + (n), 0x3d39, 0x4d33, {'m', 'v', 'd', '3', 'd', '9', 0, BYTE(n)}}
// Implements the reference device's objects on top of CPU memory: pixels live in images, buffer
// data in plain byte stores. Resources and smaller child objects hold an internal reference on the
// device, and resources also register with it so that a lost device can reach them. Level surfaces
// and volumes have no lifetime of their own and pass their reference counts to the texture that
// holds them. Draws are queued, so code that touches pixels or destroys something a queued draw
// may use flushes first. Unlocks and other content changes raise an image's version.
MV_IID(IID_IDirect3D9, 1);
MV_IID(IID_IDirect3DDevice9, 2);
MV_IID(IID_IDirect3DResource9, 3);
MV_IID(IID_IDirect3DBaseTexture9, 4);
MV_IID(IID_IDirect3DTexture9, 5);
MV_IID(IID_IDirect3DCubeTexture9, 6);
MV_IID(IID_IDirect3DVolumeTexture9, 7);
MV_IID(IID_IDirect3DVertexBuffer9, 8);
MV_IID(IID_IDirect3DIndexBuffer9, 9);
MV_IID(IID_IDirect3DSurface9, 10);
MV_IID(IID_IDirect3DVolume9, 11);
MV_IID(IID_IDirect3DVertexDeclaration9, 12);
MV_IID(IID_IDirect3DVertexShader9, 13);
MV_IID(IID_IDirect3DPixelShader9, 14);
MV_IID(IID_IDirect3DQuery9, 15);
MV_IID(IID_IDirect3DStateBlock9, 16);

namespace mvd3d9 {

// ---- resource base --------------------------------------------------------------
ResourceBase::ResourceBase(Device* dev, D3DPOOL pool, DWORD usage, bool implicit)
    : device(dev), pool(pool), usage(usage), implicit(implicit) {
    // The internal reference keeps the device alive for as long as the resource exists, even after
    // the application has released its own device pointer.
    device->AddInternal();
    device->Register(this);
}

ResourceBase::~ResourceBase() {
    // Unregistering comes first because the release after it may drop the last reference on the
    // device.
    device->Unregister(this);
    device->ReleaseInternal();
}

// Copies the caller's bytes, so the buffer may go away after the call. An existing entry with the
// same identifier is removed first, which keeps identifiers unique in the list. A null pointer is
// accepted only with a size of zero, which stores an empty entry.
HRESULT ResourceBase::SetPrivate(REFGUID g, const void* p, DWORD n, DWORD flags) {
    if (!p && n) return D3DERR_INVALIDCALL;
    FreePrivate(g);
    PrivateEntry e{g, {}};
    e.data.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
    privateData.push_back(std::move(e));
    return D3D_OK;
}

// Works as a size query and as a read. With 16 bytes stored, a null buffer gives D3D_OK and 16 in
// the count, a count of 8 gives D3DERR_MOREDATA and 16, and a count of 16 or more copies the data
// and sets the count to 16.
HRESULT ResourceBase::GetPrivate(REFGUID g, void* p, DWORD* n) {
    if (!n) return D3DERR_INVALIDCALL;
    for (auto& e : privateData)
        if (e.id == g) {
            if (!p || *n < e.data.size()) {
                *n = DWORD(e.data.size());
                return p ? D3DERR_MOREDATA : D3D_OK;
            }
            std::memcpy(p, e.data.data(), e.data.size());
            *n = DWORD(e.data.size());
            return D3D_OK;
        }
    return D3DERR_NOTFOUND;
}

// Stopping at the first match is enough, since SetPrivate never leaves two entries with one
// identifier. SetPrivate ignores the NOTFOUND answer given when there was nothing to replace.
HRESULT ResourceBase::FreePrivate(REFGUID g) {
    for (size_t i = 0; i < privateData.size(); ++i)
        if (privateData[i].id == g) {
            privateData.erase(privateData.begin() + long(i));
            return D3D_OK;
        }
    return D3DERR_NOTFOUND;
}

// Children such as queries hold the device alive like resources do, but are not registered with
// it.
ChildBase::ChildBase(Device* dev) : device(dev) { device->AddInternal(); }
ChildBase::~ChildBase() { device->ReleaseInternal(); }

namespace {
template <class T>
HRESULT GiveDevice(Device* d, IDirect3DDevice9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    // The caller receives a public reference on the device and has to release it.
    d->AddRef();
    *pp = d;
    return D3D_OK;
}

// A null rectangle means the whole image. Empty and inverted rectangles are refused, and because
// left and top are checked to be non-negative and smaller than right and bottom, the casts to
// unsigned cannot wrap.
bool ValidRect(const RECT* r, const Image& img) {
    if (!r) return true;
    return r->left >= 0 && r->top >= 0 && r->left < r->right && r->top < r->bottom &&
           unsigned(r->right) <= img.width && unsigned(r->bottom) <= img.height;
}

// Shared lock path for colour images. All checks come before the flush and the count, so a refused
// lock leaves the image as it was. The returned pointer goes straight into the image's bits, with
// no copy in between.
HRESULT LockImage(Device* dev, Image& img, D3DLOCKED_RECT* out, const RECT* r, DWORD flags) {
    if (!out) return D3DERR_INVALIDCALL;
    if (!ValidRect(r, img)) return D3DERR_INVALIDCALL;
    const FormatInfo* info = FindFormat(img.format);
    if (!info) return D3DERR_INVALIDCALL;
    // Compressed formats are addressed in blocks of 4x4 texels, so a rectangle has to start on a
    // block corner. The OR tests the low two bits of both coordinates at once: (8, 4) passes, (8,
    // 6) does not.
    if (info->compressed && r && ((r->left | r->top) & 3)) return D3DERR_INVALIDCALL;
    // An image takes one lock at a time; a second one fails until UnlockImage brings the count
    // back to zero.
    if (img.lockCount) return D3DERR_INVALIDCALL;
    // Queued work that uses this image must finish before the caller sees or changes its bits,
    // otherwise it would be drawn with, or over, the caller's data.
    dev->FlushIfUses(&img);
    img.Settle();
    ++img.lockCount;
    size_t x = r ? size_t(r->left) : 0, y = r ? size_t(r->top) : 0;
    if (info->compressed) {
        // Here the pitch spans a row of blocks and info->bytes is the size of one block. With
        // 8-byte blocks, a rectangle at (8, 4) starts at 1 * pitch + 2 * 8 bytes.
        out->pBits = img.bits.data() + (y / 4) * img.pitch + (x / 4) * info->bytes;
    } else {
        out->pBits = img.bits.data() + y * img.pitch + x * info->bytes;
    }
    out->Pitch = INT(img.pitch);
    return D3D_OK;
}

// The version rises only when the lock could have written, so a read-only lock does not make the
// image look changed.
HRESULT UnlockImage(Image& img, bool changed) {
    if (!img.lockCount) return D3DERR_INVALIDCALL;
    --img.lockCount;
    if (changed) ++img.version;
    return D3D_OK;
}

// Counts the levels down to 1x1x1 by halving the largest side, rounding down. 256x64 gives 9
// levels, and a largest side of 5 gives 3 (5, 2, 1).
unsigned FullChain(unsigned w, unsigned h, unsigned d) {
    unsigned n = 1, m = std::max({w, h, d});
    while (m > 1) {
        m >>= 1;
        ++n;
    }
    return n;
}

// Default-pool resources can be locked only when they were created as dynamic; the other pools
// always can.
bool LockablePool(D3DPOOL pool, DWORD usage) {
    return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
}
} // namespace

// ---- surfaces ---------------------------------------------------------------------
Surface::Surface(Device* dev, D3DPOOL pool, DWORD usage, bool implicit, BaseTextureImpl* container, Image* image,
                 bool lockable)
    : ResourceBase(dev, pool, usage, implicit), container(container), image(image), lockable(lockable) {
    if (container) {
        // Level surfaces live inside their container and count with it.
        pub_ = 0;
    }
}

// A reference on a level surface becomes one on its texture, so whatever holds the surface keeps
// the whole texture, and with it the image, alive.
void Surface::AddInternal() {
    if (container)
        container->AddInternal();
    else
        RefCounted::AddInternal();
}
void Surface::ReleaseInternal() {
    if (container)
        container->ReleaseInternal();
    else
        RefCounted::ReleaseInternal();
}

Surface::~Surface() {
    // Queued work may still point at this surface's image, so it has to finish before the memory
    // goes.
    if (device->HasPending()) device->Flush();
}

// The public count is forwarded in the same way as the internal one, so AddRef on a level and on
// its texture move the same number.
ULONG Surface::AddRefPublic() {
    if (container) return container->AddPublic();
    return AddPublic();
}
ULONG Surface::ReleasePublicRef() {
    if (container) return container->ReleasePublic();
    return ReleasePublic();
}

HRESULT Surface::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DSurface9) {
        AddRef();
        *ppv = static_cast<IDirect3DSurface9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT Surface::GetDevice(IDirect3DDevice9** pp) { return GiveDevice<Surface>(device, pp); }

HRESULT Surface::GetContainer(REFIID riid, void** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    // A level surface answers with its texture, a standalone surface with the device.
    // QueryInterface adds the reference that the caller must release.
    if (container) {
        IUnknown* u = container->AsBase();
        return u->QueryInterface(riid, pp);
    }
    return device->QueryInterface(riid, pp);
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* d) {
    if (!d) return D3DERR_INVALIDCALL;
    d->Format = image->format;
    d->Type = D3DRTYPE_SURFACE;
    d->Usage = usage;
    d->Pool = pool;
    d->MultiSampleType = multisample;
    d->MultiSampleQuality = multisampleQuality;
    d->Width = image->width;
    d->Height = image->height;
    return D3D_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* out, const RECT* r, DWORD flags) {
    // Depth is kept as floats in z, not in bits. A lock therefore builds a temporary native copy
    // in bits, and UnlockRect converts it back and frees it. The copy covers the whole surface
    // even when a rectangle is given, because the way back also covers all of it.
    if (image->IsDepth()) {
        // Lockable depth formats show their depth values in native form.
        D3DFORMAT f = image->format;
        if ((f != D3DFMT_D16_LOCKABLE && f != D3DFMT_D32F_LOCKABLE) || !out || locked || !ValidRect(r, *image))
            return D3DERR_INVALIDCALL;
        // The queue must be finished before z is read, or the copy would miss depth that is still
        // to be drawn.
        device->FlushIfUses(image);
        Image& img = *image;
        img.Settle();
        img.bits.assign(size_t(img.pitch) * img.height, 0);
        for (size_t i = 0; i < img.z.size(); ++i) {
            // Texels are placed one after another without regard to rows, which relies on the
            // pitch being exactly the width times the texel size.
            uint8_t* p = img.bits.data() + i * (f == D3DFMT_D16_LOCKABLE ? 2 : 4);
            if (f == D3DFMT_D16_LOCKABLE) {
                // Clamping keeps the conversion within 16 bits and the added half rounds to
                // nearest: 0.5 becomes 32767.5 + 0.5 = 32768. UnlockRect divides by 65535 and gets
                // about 0.500008 back.
                uint16_t v = uint16_t(std::clamp(img.z[i], 0.0f, 1.0f) * 65535.0f + 0.5f);
                std::memcpy(p, &v, 2);
            } else {
                std::memcpy(p, &img.z[i], 4);
            }
        }
        size_t x = r ? size_t(r->left) : 0, y = r ? size_t(r->top) : 0;
        out->pBits = img.bits.data() + y * img.pitch + x * (f == D3DFMT_D16_LOCKABLE ? 2 : 4);
        out->Pitch = INT(img.pitch);
        locked = true;
        // Remembered because UnlockRect is not given the flags and must know whether to take the
        // data back.
        lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
        return D3D_OK;
    }
    if (!lockable) return D3DERR_INVALIDCALL;
    HRESULT hr = LockImage(device, *image, out, r, flags);
    if (SUCCEEDED(hr)) {
        locked = true;
        lockReadOnly = (flags & D3DLOCK_READONLY) != 0;
    }
    return hr;
}

HRESULT Surface::UnlockRect() {
    // The surface's own flag is checked first, so an unlock is refused here unless this surface
    // made the lock.
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    if (image->IsDepth()) {
        Image& img = *image;
        bool d16 = img.format == D3DFMT_D16_LOCKABLE;
        // After a read-only lock z stays untouched. For D16 this also spares it the rounding of a
        // trip through 16 bits.
        if (!lockReadOnly)
            for (size_t i = 0; i < img.z.size(); ++i) {
                const uint8_t* p = img.bits.data() + i * (d16 ? 2 : 4);
                if (d16) {
                    uint16_t v;
                    std::memcpy(&v, p, 2);
                    img.z[i] = v / 65535.0f;
                } else {
                    std::memcpy(&img.z[i], p, 4);
                }
            }
        // Outside a lock, depth images keep no native copy. clear alone would hold on to the
        // capacity, so shrink_to_fit is asked to give the memory back.
        img.bits.clear();
        img.bits.shrink_to_fit();
        ++img.version;
        return D3D_OK;
    }
    return UnlockImage(*image, !lockReadOnly);
}

void Surface::OnLost() {
    // Only a surface that owns its image clears it here; the images of texture levels are cleared
    // by the texture's own OnLost. Depth images have empty bits outside a lock and are skipped.
    if (owned && pool == D3DPOOL_DEFAULT && !owned->bits.empty()) {
        owned->held.color = false;
        std::fill(owned->bits.begin(), owned->bits.end(), 0);
        ++owned->version;
    }
}

// The cast is unchecked, so the pointer must come from this implementation. Null stays null, and
// SurfaceImage relies on callers passing null for no surface.
Surface* ToSurface(IDirect3DSurface9* s) { return static_cast<Surface*>(s); }
Image* SurfaceImage(IDirect3DSurface9* s) { return s ? ToSurface(s)->image : nullptr; }

// ---- textures ---------------------------------------------------------------------
void BaseTextureImpl::GenerateMips() {
    // Each texel is averaged as floats and encoded by itself, which block formats do not allow, so
    // their levels are left as they are.
    const FormatInfo* info = FindFormat(format);
    if (!info || info->compressed) return;
    for (unsigned f = 0; f < Faces(); ++f)
        for (unsigned l = 1;; ++l) {
            // Each level is made from the one just above it, so levels must be built in rising
            // order. The loop has no bound of its own and ends when LevelImage finds no further
            // level.
            Image* src = LevelImage(f, l - 1);
            Image* dst = LevelImage(f, l);
            if (!src || !dst) break;
            // The source must hold its final pixels before it is averaged, and draws that still
            // use the old destination must run before it is overwritten.
            device->FlushIfUses(src);
            device->FlushIfUses(dst);
            dst->Settle();
            const float* s = src->Decoded();
            for (unsigned z = 0; z < dst->depth; ++z)
                for (unsigned y = 0; y < dst->height; ++y)
                    for (unsigned x = 0; x < dst->width; ++x) {
                        float acc[4] = {0, 0, 0, 0};
                        int n = 0;
                        for (unsigned dz = 0; dz < 2; ++dz)
                            for (unsigned dy = 0; dy < 2; ++dy)
                                for (unsigned dx = 0; dx < 2; ++dx) {
                                    // Clamping handles sides that have already shrunk to one
                                    // texel: the same texel is then read twice, and the average
                                    // does not change. A flat texture thus counts each sample
                                    // twice in z. With a source 5 wide, the two destination texels
                                    // average columns 0 and 1, then 2 and 3.
                                    unsigned sx = std::min(2 * x + dx, src->width - 1);
                                    unsigned sy = std::min(2 * y + dy, src->height - 1);
                                    unsigned sz = std::min(2 * z + dz, src->depth - 1);
                                    const float* t = s + ((size_t(sz) * src->height + sy) * src->width + sx) * 4;
                                    for (int k = 0; k < 4; ++k) acc[k] += t[k];
                                    ++n;
                                }
                        for (float& a : acc) a /= float(n);
                        EncodePixel(format, acc, dst->Row(y, z) + size_t(x) * info->bytes);
                    }
            ++dst->version;
        }
}

BaseTextureImpl* ToImpl(IDirect3DBaseTexture9* t) {
    if (!t) return nullptr;
    // The casts go in two steps, first to the concrete interface and then to the class, so that
    // the compiler adjusts the pointer for classes with several bases. GetType decides which pair
    // is valid.
    switch (t->GetType()) {
    case D3DRTYPE_TEXTURE: return static_cast<Texture*>(static_cast<IDirect3DTexture9*>(t));
    case D3DRTYPE_CUBETEXTURE: return static_cast<CubeTexture*>(static_cast<IDirect3DCubeTexture9*>(t));
    case D3DRTYPE_VOLUMETEXTURE: return static_cast<VolumeTexture*>(static_cast<IDirect3DVolumeTexture9*>(t));
    default: return nullptr;
    }
}

Texture::Texture(Device* dev, unsigned w, unsigned h, unsigned levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool)
    : BaseTextureImpl(dev, pool, usage, fmt, 0) {
    unsigned full = FullChain(w, h, 1);
    // Zero levels asks for the full chain, and larger requests are cut to it. For 64x16 the full
    // chain is 7, so 0 and 10 both give 7 and 3 gives 3. Automatic mipmaps give a single level.
    levelCount = (usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : (levels == 0 ? full : std::min(levels, full));
    // Sized once before any surface is made: surfaces keep pointers into this vector, and a later
    // resize would leave them dangling.
    images.resize(levelCount);
    for (unsigned l = 0; l < levelCount; ++l) {
        // Sides stop at one texel: level 5 of 64x16 is 2x1, where 16 >> 5 alone would give 0.
        images[l].Allocate(fmt, std::max(1u, w >> l), std::max(1u, h >> l), 1);
        bool lockable = LockablePool(pool, usage) && !(usage & D3DUSAGE_DEPTHSTENCIL);
        surfaces.emplace_back(new Surface(dev, pool, usage, false, this, &images[l], lockable));
    }
}

Texture::~Texture() {
    // Queued draws may still sample or write these images, so they finish first. The surfaces are
    // then destroyed while the images they point into still exist.
    if (device->HasPending()) device->Flush();
    surfaces.clear();
}

HRESULT Texture::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
        riid == IID_IDirect3DTexture9) {
        AddRef();
        *ppv = static_cast<IDirect3DTexture9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT Texture::GetDevice(IDirect3DDevice9** pp) { return GiveDevice<Texture>(device, pp); }
HRESULT Texture::GetLevelDesc(UINT l, D3DSURFACE_DESC* d) {
    if (l >= levelCount) return D3DERR_INVALIDCALL;
    return surfaces[l]->GetDesc(d);
}
HRESULT Texture::GetSurfaceLevel(UINT l, IDirect3DSurface9** pp) {
    if (l >= levelCount || !pp) return D3DERR_INVALIDCALL;
    // The reference goes to the texture, as the surface shares its count. The caller's Release on
    // the surface gives it back.
    AddRef();
    *pp = surfaces[l].get();
    return D3D_OK;
}
HRESULT Texture::LockRect(UINT l, D3DLOCKED_RECT* out, const RECT* r, DWORD flags) {
    if (l >= levelCount) return D3DERR_INVALIDCALL;
    return surfaces[l]->LockRect(out, r, flags);
}
HRESULT Texture::UnlockRect(UINT l) {
    if (l >= levelCount) return D3DERR_INVALIDCALL;
    return surfaces[l]->UnlockRect();
}
void Texture::OnLost() {
    // Only default-pool contents are lost with the device; textures in the other pools keep their
    // texels.
    if (pool != D3DPOOL_DEFAULT) return;
    for (Image& i : images) {
        i.held.color = false;
        std::fill(i.bits.begin(), i.bits.end(), 0);
        ++i.version;
    }
}

CubeTexture::CubeTexture(Device* dev, unsigned edge, unsigned levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool)
    : BaseTextureImpl(dev, pool, usage, fmt, 0) {
    unsigned full = FullChain(edge, edge, 1);
    levelCount = (usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : (levels == 0 ? full : std::min(levels, full));
    // All levels of one face lie together, at index face * levelCount + level. With 4 levels, face
    // 2 level 1 is entry 9. The surfaces are added in the same order, so one index serves both
    // lists.
    images.resize(size_t(6) * levelCount);
    for (unsigned f = 0; f < 6; ++f)
        for (unsigned l = 0; l < levelCount; ++l) {
            Image& img = images[f * levelCount + l];
            img.Allocate(fmt, std::max(1u, edge >> l), std::max(1u, edge >> l), 1);
            surfaces.emplace_back(new Surface(dev, pool, usage, false, this, &img, LockablePool(pool, usage)));
        }
}
CubeTexture::~CubeTexture() {
    if (device->HasPending()) device->Flush();
    surfaces.clear();
}
HRESULT CubeTexture::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
        riid == IID_IDirect3DCubeTexture9) {
        AddRef();
        *ppv = static_cast<IDirect3DCubeTexture9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT CubeTexture::GetDevice(IDirect3DDevice9** pp) { return GiveDevice<CubeTexture>(device, pp); }
HRESULT CubeTexture::GetLevelDesc(UINT l, D3DSURFACE_DESC* d) {
    if (l >= levelCount) return D3DERR_INVALIDCALL;
    return surfaces[l]->GetDesc(d);
}
HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES f, UINT l, IDirect3DSurface9** pp) {
    // The cast to unsigned turns a negative face into a large number, so one comparison rejects
    // both ends.
    if (unsigned(f) >= 6 || l >= levelCount || !pp) return D3DERR_INVALIDCALL;
    AddRef();
    *pp = surfaces[size_t(f) * levelCount + l].get();
    return D3D_OK;
}
HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES f, UINT l, D3DLOCKED_RECT* out, const RECT* r, DWORD flags) {
    if (unsigned(f) >= 6 || l >= levelCount) return D3DERR_INVALIDCALL;
    return surfaces[size_t(f) * levelCount + l]->LockRect(out, r, flags);
}
HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES f, UINT l) {
    if (unsigned(f) >= 6 || l >= levelCount) return D3DERR_INVALIDCALL;
    return surfaces[size_t(f) * levelCount + l]->UnlockRect();
}
void CubeTexture::OnLost() {
    if (pool != D3DPOOL_DEFAULT) return;
    for (Image& i : images) {
        i.held.color = false;
        std::fill(i.bits.begin(), i.bits.end(), 0);
        ++i.version;
    }
}

// ---- volumes ------------------------------------------------------------------------
VolumeTexture::VolumeTexture(Device* dev, unsigned w, unsigned h, unsigned d, unsigned levels, DWORD usage,
                             D3DFORMAT fmt, D3DPOOL pool)
    : BaseTextureImpl(dev, pool, usage, fmt, 0) {
    // Depth counts towards the chain too: 16x16x32 has 6 levels, and the sides that reach 1 first
    // stay there.
    unsigned full = FullChain(w, h, d);
    levelCount = levels == 0 ? full : std::min(levels, full);
    images.resize(levelCount);
    for (unsigned l = 0; l < levelCount; ++l) {
        images[l].Allocate(fmt, std::max(1u, w >> l), std::max(1u, h >> l), std::max(1u, d >> l));
        volumes.emplace_back(new Volume(this, &images[l]));
    }
}
VolumeTexture::~VolumeTexture() {
    if (device->HasPending()) device->Flush();
}
HRESULT VolumeTexture::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DBaseTexture9 ||
        riid == IID_IDirect3DVolumeTexture9) {
        AddRef();
        *ppv = static_cast<IDirect3DVolumeTexture9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT VolumeTexture::GetDevice(IDirect3DDevice9** pp) { return GiveDevice<VolumeTexture>(device, pp); }
HRESULT VolumeTexture::GetLevelDesc(UINT l, D3DVOLUME_DESC* d) {
    if (l >= levelCount) return D3DERR_INVALIDCALL;
    return volumes[l]->GetDesc(d);
}
HRESULT VolumeTexture::GetVolumeLevel(UINT l, IDirect3DVolume9** pp) {
    if (l >= levelCount || !pp) return D3DERR_INVALIDCALL;
    AddRef();
    *pp = volumes[l].get();
    return D3D_OK;
}
HRESULT VolumeTexture::LockBox(UINT l, D3DLOCKED_BOX* out, const D3DBOX* b, DWORD flags) {
    if (l >= levelCount) return D3DERR_INVALIDCALL;
    return volumes[l]->LockBox(out, b, flags);
}
HRESULT VolumeTexture::UnlockBox(UINT l) {
    if (l >= levelCount) return D3DERR_INVALIDCALL;
    return volumes[l]->UnlockBox();
}

HRESULT Volume::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DVolume9) {
        AddRef();
        *ppv = static_cast<IDirect3DVolume9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
// A volume has no count of its own; holding one holds the whole volume texture.
ULONG Volume::AddRef() { return owner->AddPublic(); }
ULONG Volume::Release() { return owner->ReleasePublic(); }
HRESULT Volume::GetDevice(IDirect3DDevice9** pp) { return GiveDevice<Volume>(owner->device, pp); }
HRESULT Volume::GetContainer(REFIID riid, void** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    return owner->QueryInterface(riid, pp);
}
HRESULT Volume::GetDesc(D3DVOLUME_DESC* d) {
    if (!d) return D3DERR_INVALIDCALL;
    d->Format = image->format;
    d->Type = D3DRTYPE_VOLUME;
    d->Usage = owner->usage;
    d->Pool = owner->pool;
    d->Width = image->width;
    d->Height = image->height;
    d->Depth = image->depth;
    return D3D_OK;
}
HRESULT Volume::LockBox(D3DLOCKED_BOX* out, const D3DBOX* b, DWORD flags) {
    // Pool and usage are tested on each call, because a volume has no lockable flag as surfaces
    // do.
    if (!out || locked || !LockablePool(owner->pool, owner->usage)) return D3DERR_INVALIDCALL;
    // The box fields are unsigned, so only emptiness and the far edges need checking. A null box
    // means the whole level.
    if (b && (b->Left >= b->Right || b->Top >= b->Bottom || b->Front >= b->Back || b->Right > image->width ||
              b->Bottom > image->height || b->Back > image->depth))
        return D3DERR_INVALIDCALL;
    const FormatInfo* info = FindFormat(image->format);
    if (!info || info->compressed) return D3DERR_INVALIDCALL;
    owner->device->FlushIfUses(image);
    image->Settle();
    locked = true;
    size_t x = b ? b->Left : 0, y = b ? b->Top : 0, z = b ? b->Front : 0;
    out->RowPitch = INT(image->pitch);
    out->SlicePitch = INT(image->slicePitch);
    // The offset adds whole slices, rows and texels. With a slice pitch of 256, a row pitch of 32
    // and 4-byte texels, a box at left 2, top 1, front 3 starts at 768 + 32 + 8 = 808.
    out->pBits = image->bits.data() + z * image->slicePitch + y * image->pitch + x * info->bytes;
    return D3D_OK;
}
HRESULT Volume::UnlockBox() {
    if (!locked) return D3DERR_INVALIDCALL;
    locked = false;
    // The lock flags are not kept, so the version rises after every unlock, read-only ones
    // included.
    ++image->version;
    return D3D_OK;
}

// ---- buffers --------------------------------------------------------------------------
BufferBase::BufferBase(Device* dev, UINT size, DWORD usage, D3DPOOL pool)
    : ResourceBase(dev, pool, usage, false), size(size) {
    // A buffer starts with one zeroed store; DoLock adds more only when discards ask for them.
    stores.emplace_back(size, 0);
}

HRESULT BufferBase::DoLock(UINT offset, UINT len, void** pp, DWORD flags) {
    if (!pp) return D3DERR_INVALIDCALL;
    // Subtracting after offset is known to fit avoids the overflow that offset + len could have.
    // For size 100 and offset 60, a length of 50 fails against the 40 bytes left. A length of zero
    // skips the length test.
    if (offset > size || (len && len > size - offset)) return D3DERR_INVALIDCALL;
    // Discard and no-overwrite are for dynamic buffers only.
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(usage & D3DUSAGE_DYNAMIC)) return D3DERR_INVALIDCALL;
    // A discard inside another lock keeps the current store, so both pointers refer to the same
    // memory.
    if ((flags & D3DLOCK_DISCARD) && locks == 0) {
        // A fresh store: memory handed out before keeps its contents.
        constexpr size_t kRing = 3;
        if (stores.size() < kRing) stores.emplace_back(size, 0);
        // The first discards grow the ring and move from store 0 to 1, then to 2; the next goes
        // back to 0. A reused store still holds its old bytes and is not cleared.
        current = unsigned((current + 1) % stores.size());
    }
    ++locks;
    *pp = stores[current].data() + offset;
    return D3D_OK;
}

HRESULT VertexBuffer::Lock(UINT o, UINT s, void** pp, DWORD f) {
    HRESULT hr;
    // An injected failure is taken before the arguments are checked, so even an invalid call uses
    // one up. The output pointer is cleared so that the caller cannot go on with a stale address.
    if (device && device->d3d && device->d3d->TakeFailure(Failure::LockVertexBuffer, &hr)) {
        if (pp) *pp = nullptr;
        return hr;
    }
    return DoLock(o, s, pp, f);
}

HRESULT IndexBuffer::Lock(UINT o, UINT s, void** pp, DWORD f) {
    HRESULT hr;
    if (device && device->d3d && device->d3d->TakeFailure(Failure::LockIndexBuffer, &hr)) {
        if (pp) *pp = nullptr;
        return hr;
    }
    return DoLock(o, s, pp, f);
}

HRESULT BufferBase::DoUnlock() {
    // Locks nest, and each needs its own unlock; one too many is refused rather than wrapping the
    // count.
    if (locks == 0) return D3DERR_INVALIDCALL;
    --locks;
    return D3D_OK;
}

HRESULT VertexBuffer::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DVertexBuffer9) {
        AddRef();
        *ppv = static_cast<IDirect3DVertexBuffer9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT VertexBuffer::GetDevice(IDirect3DDevice9** pp) { return GiveDevice<VertexBuffer>(device, pp); }
HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* d) {
    if (!d) return D3DERR_INVALIDCALL;
    *d = {D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, usage, pool, size, fvf};
    return D3D_OK;
}
HRESULT IndexBuffer::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DResource9 || riid == IID_IDirect3DIndexBuffer9) {
        AddRef();
        *ppv = static_cast<IDirect3DIndexBuffer9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}
HRESULT IndexBuffer::GetDevice(IDirect3DDevice9** pp) { return GiveDevice<IndexBuffer>(device, pp); }
HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* d) {
    if (!d) return D3DERR_INVALIDCALL;
    *d = {format, D3DRTYPE_INDEXBUFFER, usage, pool, size};
    return D3D_OK;
}

// ---- declarations and shaders ------------------------------------------------------------
#define MV_SIMPLE_QI(CLASS, IFACE)                                      \
    HRESULT CLASS::QueryInterface(REFIID riid, void** ppv) {            \
        if (!ppv) return E_POINTER;                                     \
        if (riid == IID_IUnknown || riid == IID_##IFACE) {              \
            AddRef();                                                   \
            *ppv = static_cast<IFACE*>(this);                           \
            return S_OK;                                                \
        }                                                               \
        *ppv = nullptr;                                                 \
        return E_NOINTERFACE;                                           \
    }                                                                   \
    HRESULT CLASS::GetDevice(IDirect3DDevice9** pp) { return GiveDevice<CLASS>(device, pp); }

// Each line defines QueryInterface and GetDevice for one class. These objects are not resources,
// so they answer only to IUnknown and their own interface.
MV_SIMPLE_QI(VertexDecl, IDirect3DVertexDeclaration9)
MV_SIMPLE_QI(VertexShader, IDirect3DVertexShader9)
MV_SIMPLE_QI(PixelShader, IDirect3DPixelShader9)
MV_SIMPLE_QI(QueryImpl, IDirect3DQuery9)
MV_SIMPLE_QI(StateBlock, IDirect3DStateBlock9)

HRESULT VertexDecl::GetDeclaration(D3DVERTEXELEMENT9* p, UINT* n) {
    if (!n) return D3DERR_INVALIDCALL;
    // The count includes the end marker: three elements report 4. A count of 3 with a buffer is
    // then refused, while a count of 0 skips the size check, and the caller must have room for all
    // 4.
    UINT count = UINT(info.elements.size() + 1);
    if (p) {
        if (*n < count && *n != 0) return D3DERR_INVALIDCALL;
        std::copy(info.elements.begin(), info.elements.end(), p);
        p[count - 1] = D3DDECL_END();
    }
    *n = count;
    return D3D_OK;
}

namespace {
// Sizes are in bytes, so 10 tokens report 40. A null buffer only asks for the size; with a buffer,
// a count that is too small, zero included, is refused and nothing is copied.
HRESULT GetTokens(const std::vector<DWORD>& tokens, void* p, UINT* n) {
    if (!n) return D3DERR_INVALIDCALL;
    UINT bytes = UINT(tokens.size() * sizeof(DWORD));
    if (p) {
        if (*n < bytes) return D3DERR_INVALIDCALL;
        std::memcpy(p, tokens.data(), bytes);
    }
    *n = bytes;
    return D3D_OK;
}
} // namespace

HRESULT VertexShader::GetFunction(void* p, UINT* n) { return GetTokens(tokens, p, n); }
HRESULT PixelShader::GetFunction(void* p, UINT* n) { return GetTokens(tokens, p, n); }
PixelShader::~PixelShader() {
    // Queued draws may still run this shader, so they finish before it is destroyed.
    if (device->HasPending()) device->Flush();
}

// ---- queries ----------------------------------------------------------------------------------
QueryImpl::QueryImpl(Device* dev, D3DQUERYTYPE type) : ChildBase(dev), type(type) { ++device->liveQueries; }

QueryImpl::~QueryImpl() {
    --device->liveQueries;
    // The device must not keep counting into a query that is gone. The flush below then finishes
    // queued draws that may still report their pixels here.
    if (device->activeOcclusion == this) device->activeOcclusion = nullptr;
    if (device->HasPending()) device->Flush();
}

DWORD QueryImpl::GetDataSize() {
    return type == D3DQUERYTYPE_OCCLUSION ? sizeof(DWORD) : sizeof(BOOL);
}

HRESULT QueryImpl::Issue(DWORD flags) {
    // Begin is tested first, so flags with both bits set act as a begin.
    if (flags & D3DISSUE_BEGIN) {
        if (type != D3DQUERYTYPE_OCCLUSION) return D3DERR_INVALIDCALL;
        // The device counts for one occlusion query at a time. Beginning the active query again is
        // allowed and restarts its count.
        if (device->activeOcclusion && device->activeOcclusion != this) return D3DERR_INVALIDCALL;
        // Draws still queued from an earlier issue count there, not here.
        if (state == kIssued && device->HasPending()) device->Flush();
        // This must follow the flush, which could otherwise add the earlier issue's pixels to the
        // new count.
        pixels = 0;
        state = kBuilding;
        device->activeOcclusion = this;
        return D3D_OK;
    }
    if (flags & D3DISSUE_END) {
        if (type == D3DQUERYTYPE_OCCLUSION && state != kBuilding) {
            pixels = 0; // an end without a begin counts nothing
        }
        if (device->activeOcclusion == this) device->activeOcclusion = nullptr;
        // Marks how far the queue has to get: GetData treats the result as final once the
        // completed batch reaches this number.
        endBatch = device->CurrentBatch();
        state = kIssued;
        // Copied at each issue, so a changed poll setting takes effect from the next end, not for
        // a query already waiting.
        pollsLeft = device->queryPolls;
        return D3D_OK;
    }
    return D3DERR_INVALIDCALL;
}

HRESULT QueryImpl::GetData(void* p, DWORD size, DWORD flags) {
    // The order of the tests matters: a lost device wins over everything, and an injected failure
    // is used up only by a query that has been issued and not yet answered.
    if (device->IsLost()) return D3DERR_DEVICELOST;
    HRESULT injected;
    if (state == kIssued && device->d3d->TakeFailure(Failure::QueryGetData, &injected)) return injected;
    if (state == kBuilding) return D3DERR_INVALIDCALL;
    // These polls fail even with D3DGETDATA_FLUSH. With 2 polls set, the first two calls answer
    // S_FALSE and the third goes on to the real test.
    if (state == kIssued && pollsLeft > 0) {
        --pollsLeft;
        return S_FALSE;
    }
    if (state == kIssued) {
        // An empty queue also counts as ready, whatever the batch numbers say. Otherwise only the
        // flush flag forces completion; without it the caller keeps polling.
        bool ready = device->CompletedBatch() >= endBatch || !device->HasPending();
        if (!ready && (flags & D3DGETDATA_FLUSH)) {
            device->Flush();
            ready = true;
        }
        if (!ready) return S_FALSE;
        // The count is latched once, and the signaled state lets later calls return it again
        // without polling or flushing.
        result = pixels;
        state = kSignaled;
    }
    // A query that was never issued succeeds without writing to the caller's buffer.
    if (state == kIdle) return S_OK;
    if (p && size) {
        if (type == D3DQUERYTYPE_OCCLUSION) {
            // The count is 64 bits wide but is reported in 32, so it saturates: 5,000,000,000
            // pixels read as 4,294,967,295 instead of wrapping to a small number.
            DWORD v = DWORD(std::min<uint64_t>(result, 0xFFFFFFFFu));
            // A smaller buffer receives just the leading bytes, and a larger one is not filled
            // past the value.
            std::memcpy(p, &v, std::min<DWORD>(size, sizeof v));
        } else {
            BOOL v = TRUE;
            std::memcpy(p, &v, std::min<DWORD>(size, sizeof v));
        }
    }
    return S_OK;
}

} // namespace mvd3d9
