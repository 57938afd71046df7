// Moving texels into and out of textures of any pool, and whole files in and
// out under Windows-style names.
#include "compat/crt/path.h"
#include "compat/d3d9/refdevice.h"
#include "compat/d3dx9/texture_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace mvtex {
namespace {

// Upper bound that ReadWholeFile checks before it sizes its buffer: 512 << 20 is 536,870,912
// bytes, and a file of exactly that size still passes.
constexpr size_t kMaxFileBytes = size_t(512) << 20;

// Common shape of one mip level for the three texture kinds, so that the copy loops need no case
// per kind. Depth is 1 for flat and cube textures.
struct LevelDesc {
    D3DFORMAT format;
    D3DPOOL pool;
    DWORD usage;
    unsigned w, h, d;
};

// Asks through the interface that matches the resource type, since the base texture interface has
// no level description. A cube needs no face argument because its faces share one size per level.
// The result holds only when this returns true.
bool Describe(IDirect3DBaseTexture9* t, unsigned level, LevelDesc* out) {
    HRESULT hr;
    switch (t->GetType()) {
    case D3DRTYPE_TEXTURE: {
        D3DSURFACE_DESC s;
        hr = static_cast<IDirect3DTexture9*>(t)->GetLevelDesc(level, &s);
        *out = {s.Format, s.Pool, s.Usage, s.Width, s.Height, 1};
        break;
    }
    case D3DRTYPE_CUBETEXTURE: {
        D3DSURFACE_DESC s;
        hr = static_cast<IDirect3DCubeTexture9*>(t)->GetLevelDesc(level, &s);
        *out = {s.Format, s.Pool, s.Usage, s.Width, s.Height, 1};
        break;
    }
    case D3DRTYPE_VOLUMETEXTURE: {
        D3DVOLUME_DESC v;
        hr = static_cast<IDirect3DVolumeTexture9*>(t)->GetLevelDesc(level, &v);
        *out = {v.Format, v.Pool, v.Usage, v.Width, v.Height, v.Depth};
        break;
    }
    default:
        return false;
    }
    return SUCCEEDED(hr);
}

// Locks one level: the base pointer, row pitch and slice pitch.
HRESULT Lock(IDirect3DBaseTexture9* t, unsigned face, unsigned level, DWORD flags, uint8_t** bits, size_t* pitch,
             size_t* slice) {
    if (t->GetType() == D3DRTYPE_VOLUMETEXTURE) {
        D3DLOCKED_BOX b;
        HRESULT hr = static_cast<IDirect3DVolumeTexture9*>(t)->LockBox(level, &b, nullptr, flags);
        if (FAILED(hr)) return hr;
        *bits = static_cast<uint8_t*>(b.pBits);
        *pitch = size_t(b.RowPitch);
        *slice = size_t(b.SlicePitch);
        return D3D_OK;
    }
    D3DLOCKED_RECT r;
    HRESULT hr = t->GetType() == D3DRTYPE_CUBETEXTURE
                     ? static_cast<IDirect3DCubeTexture9*>(t)->LockRect(D3DCUBEMAP_FACES(face), level, &r, nullptr, flags)
                     : static_cast<IDirect3DTexture9*>(t)->LockRect(level, &r, nullptr, flags);
    if (FAILED(hr)) return hr;
    *bits = static_cast<uint8_t*>(r.pBits);
    *pitch = size_t(r.Pitch);
    *slice = 0;
    // The slice pitch is 0 here because flat and cube levels have depth 1, so the callers' z *
    // slice term adds nothing.
    return D3D_OK;
}

void Unlock(IDirect3DBaseTexture9* t, unsigned face, unsigned level) {
    if (t->GetType() == D3DRTYPE_VOLUMETEXTURE) static_cast<IDirect3DVolumeTexture9*>(t)->UnlockBox(level);
    else if (t->GetType() == D3DRTYPE_CUBETEXTURE)
        static_cast<IDirect3DCubeTexture9*>(t)->UnlockRect(D3DCUBEMAP_FACES(face), level);
    else static_cast<IDirect3DTexture9*>(t)->UnlockRect(level);
}

unsigned Faces(IDirect3DBaseTexture9* t) { return t->GetType() == D3DRTYPE_CUBETEXTURE ? 6 : 1; }

} // namespace

// Expects one tightly packed plane per face and level, with all levels of a face together before
// the next face. In a cube texture with 3 levels, face 2 level 1 is therefore planes[2 * 3 + 1],
// the eighth plane. Any other number of planes is refused before a texel is written.
HRESULT WriteTexture(IDirect3DBaseTexture9* t, const std::vector<Plane>& planes) {
    LevelDesc top;
    if (!t || !Describe(t, 0, &top)) return D3DERR_INVALIDCALL;
    unsigned levels = t->GetLevelCount(), faces = Faces(t);
    if (planes.size() != size_t(levels) * faces) return D3DERR_INVALIDCALL;
    if (top.pool == D3DPOOL_DEFAULT && !(top.usage & D3DUSAGE_DYNAMIC)) {
        // Default-pool memory cannot be locked: fill a system-memory twin and update from it.
        IDirect3DDevice9* dev = nullptr;
        // GetDevice hands out a reference of its own, which the Release at the end of this branch
        // gives back.
        HRESULT hr = t->GetDevice(&dev);
        if (FAILED(hr)) return hr;
        IDirect3DBaseTexture9* twin = nullptr;
        if (t->GetType() == D3DRTYPE_CUBETEXTURE) {
            IDirect3DCubeTexture9* c = nullptr;
            hr = dev->CreateCubeTexture(top.w, levels, 0, top.format, D3DPOOL_SYSTEMMEM, &c, nullptr);
            twin = c;
        } else if (t->GetType() == D3DRTYPE_VOLUMETEXTURE) {
            IDirect3DVolumeTexture9* v = nullptr;
            hr = dev->CreateVolumeTexture(top.w, top.h, top.d, levels, 0, top.format, D3DPOOL_SYSTEMMEM, &v, nullptr);
            twin = v;
        } else {
            IDirect3DTexture9* p = nullptr;
            hr = dev->CreateTexture(top.w, top.h, levels, 0, top.format, D3DPOOL_SYSTEMMEM, &p, nullptr);
            twin = p;
        }
        // The twin lies in system memory, so this call takes the locking path below and recurses
        // only once. Its size and format checks run against the twin, and a mismatch skips
        // UpdateTexture, leaving the target as it was.
        if (SUCCEEDED(hr)) hr = WriteTexture(twin, planes);
        if (SUCCEEDED(hr)) hr = dev->UpdateTexture(twin, t);
        if (twin) twin->Release();
        dev->Release();
        return hr;
    }
    for (unsigned f = 0; f < faces; ++f)
        for (unsigned m = 0; m < levels; ++m) {
            LevelDesc d;
            if (!Describe(t, m, &d)) return D3DERR_INVALIDCALL;
            // The plane must match the level in size and in exact byte count. The copy below
            // relies on this, as it does no bounds checks of its own.
            const Plane& p = planes[size_t(f) * levels + m];
            if (p.w != d.w || p.h != d.h || p.d != d.d || p.bits.size() != PlaneBytes(d.format, d.w, d.h, d.d))
                return D3DERR_INVALIDCALL;
            uint8_t* bits;
            size_t pitch, slice;
            HRESULT hr = Lock(t, f, m, 0, &bits, &pitch, &slice);
            if (FAILED(hr)) return hr;
            // DXT formats store 4x4 blocks, so a row here is a row of blocks and the count rounds
            // up: a height of 10 gives (10 + 3) / 4 = 3 rows, and a height of 1 still gives 1.
            size_t row = mvd3d9::TexelPitch(d.format, d.w), rows = IsDXT(d.format) ? (d.h + 3) / 4 : d.h;
            // Copies row by row because the locked memory may pad its rows and slices, while the
            // plane has none: its row y of slice z starts at (z * rows + y) * row.
            for (unsigned z = 0; z < d.d; ++z)
                for (size_t y = 0; y < rows; ++y)
                    std::memcpy(bits + z * slice + y * pitch, p.bits.data() + (z * rows + y) * row, row);
            Unlock(t, f, m);
        }
    return D3D_OK;
}

// Gives the level as four floats per texel, whatever its stored format. It goes through the
// device's texel readers instead of Lock, so unlike ReadNative it has no pool check.
HRESULT ReadLevel(IDirect3DBaseTexture9* t, unsigned face, unsigned level, Rgba* out) {
    LevelDesc d;
    if (!t || level >= t->GetLevelCount() || face >= Faces(t) || !Describe(t, level, &d)) return D3DERR_INVALIDCALL;
    out->w = d.w;
    out->h = d.h;
    out->d = d.d;
    // Sized before the readers run, as they get only a bare pointer: a 4x2 level takes 4 * 2 * 1 *
    // 4 = 32 floats.
    out->px.assign(size_t(d.w) * d.h * d.d * 4, 0.0f);
    HRESULT hr;
    if (t->GetType() == D3DRTYPE_VOLUMETEXTURE) {
        IDirect3DVolume9* v = nullptr;
        if (FAILED(hr = static_cast<IDirect3DVolumeTexture9*>(t)->GetVolumeLevel(level, &v))) return hr;
        hr = mvd3d9::ReadVolumeTexels(v, out->px.data());
        // The level getter added a reference, so it is released whether or not the read succeeded.
        v->Release();
        return hr;
    }
    IDirect3DSurface9* s = nullptr;
    hr = t->GetType() == D3DRTYPE_CUBETEXTURE
             ? static_cast<IDirect3DCubeTexture9*>(t)->GetCubeMapSurface(D3DCUBEMAP_FACES(face), level, &s)
             : static_cast<IDirect3DTexture9*>(t)->GetSurfaceLevel(level, &s);
    if (FAILED(hr)) return hr;
    hr = mvd3d9::ReadSurfaceTexels(s, out->px.data());
    s->Release();
    return hr;
}

// The reverse of the copy in WriteTexture: texels keep their stored format and lose the row
// padding. Default-pool textures without dynamic usage are refused, as they cannot be locked. The
// output is left untouched on failure.
bool ReadNative(IDirect3DBaseTexture9* t, unsigned face, unsigned level, Plane* out) {
    LevelDesc d;
    if (!t || !Describe(t, level, &d) || (d.pool == D3DPOOL_DEFAULT && !(d.usage & D3DUSAGE_DYNAMIC))) return false;
    uint8_t* bits;
    size_t pitch, slice;
    if (FAILED(Lock(t, face, level, D3DLOCK_READONLY, &bits, &pitch, &slice))) return false;
    out->w = d.w;
    out->h = d.h;
    out->d = d.d;
    out->bits.resize(PlaneBytes(d.format, d.w, d.h, d.d));
    size_t row = mvd3d9::TexelPitch(d.format, d.w), rows = IsDXT(d.format) ? (d.h + 3) / 4 : d.h;
    for (unsigned z = 0; z < d.d; ++z)
        for (size_t y = 0; y < rows; ++y)
            std::memcpy(out->bits.data() + (z * rows + y) * row, bits + z * slice + y * pitch, row);
    Unlock(t, face, level);
    return true;
}

bool ReadWholeFile(const char* path, std::string* out) {
    int fd = crtOpen(path, O_RDONLY, 0);
    if (fd < 0) return false;
    struct stat st;
    // Directories, pipes and devices are refused because their reported size does not tell how
    // much can be read.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxFileBytes;
    if (ok) {
        out->resize(size_t(st.st_size));
        size_t got = 0;
        // One read may return less than was asked for, so the loop continues from the bytes
        // already held.
        while (got < out->size()) {
            ssize_t n = read(fd, &(*out)[got], out->size() - got);
            if (n <= 0) break;
            got += size_t(n);
        }
        out->resize(got);
    }
    close(fd);
    return ok;
}

// Creates the file or empties an existing one first. Empty input skips the loop and leaves an
// empty file, which counts as success.
HRESULT WriteWholeFile(const char* path, const std::string& bytes) {
    if (!path) return D3DERR_INVALIDCALL;
    int fd = crtOpen(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return E_FAIL;
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) break;
        done += size_t(n);
    }
    // The close comes first in the condition so that the descriptor is released even after a short
    // write. Its result counts too, since some file systems report write errors only then.
    bool ok = close(fd) == 0 && done == bytes.size();
    return ok ? D3D_OK : E_FAIL;
}

} // namespace mvtex
