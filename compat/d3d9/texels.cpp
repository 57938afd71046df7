// Texel conversion for callers outside the device: the same decoding the
// samplers use, so block formats are read one way everywhere.
#include "compat/d3d9/device_impl.h"

namespace mvd3d9 {

// Converts between stored texels and packed RGBA floats, four to a texel, both for plain memory
// and for whole surfaces and volumes. The memory functions look the format up first and turn away
// unknown and depth formats; the two readers flush the device before they copy an image's decoded
// texels.
bool DecodeTexels(D3DFORMAT f, const void* bits, unsigned pitch, unsigned w, unsigned h, float* rgba) {
    const FormatInfo* info = FindFormat(f);
    if (!info || info->depth || !bits || !rgba) return false;
    DecodeSlice(f, static_cast<const uint8_t*>(bits), pitch, w, h, rgba);
    return true;
}

// Block-compressed formats are refused because texels are written one by one, each at x *
// info->bytes. Bytes between a row's last texel and the pitch stay as they were.
bool EncodeTexels(D3DFORMAT f, const float* rgba, unsigned w, unsigned h, void* bits, unsigned pitch) {
    const FormatInfo* info = FindFormat(f);
    if (!info || info->depth || info->compressed || !bits || !rgba) return false;
    for (unsigned y = 0; y < h; ++y) {
        uint8_t* row = static_cast<uint8_t*>(bits) + size_t(y) * pitch;
        for (unsigned x = 0; x < w; ++x) EncodePixel(f, rgba + (size_t(y) * w + x) * 4, row + size_t(x) * info->bytes);
    }
    return true;
}

// Returns 0 for an unknown or depth format.
unsigned TexelPitch(D3DFORMAT f, unsigned w) {
    const FormatInfo* info = FindFormat(f);
    return info && !info->depth ? RowPitch(f, w) : 0;
}

HRESULT ReadSurfaceTexels(IDirect3DSurface9* surface, float* rgba) {
    if (!surface || !rgba) return D3DERR_INVALIDCALL;
    Surface* s = ToSurface(surface);
    s->device->Flush();
    Image& img = *s->image;
    if (img.IsDepth()) return D3DERR_INVALIDCALL;
    std::memcpy(rgba, img.Decoded(), size_t(img.width) * img.height * 16);
    return D3D_OK;
}

HRESULT ReadVolumeTexels(IDirect3DVolume9* volume, float* rgba) {
    if (!volume || !rgba) return D3DERR_INVALIDCALL;
    Volume* v = static_cast<Volume*>(volume);
    v->owner->device->Flush();
    Image& img = *v->image;
    // Slices follow one another without gaps: 4x4x2 texels fill 512 bytes.
    std::memcpy(rgba, img.Decoded(), size_t(img.width) * img.height * img.depth * 16);
    return D3D_OK;
}

} // namespace mvd3d9
