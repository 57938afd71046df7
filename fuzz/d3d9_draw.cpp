// Draws whatever declaration, states, indices and vertex bytes the input
// holds: the device must refuse or draw, never read outside what it was given.
#include "compat/d3d9/d3d9.h"
#include "compat/d3d9/refdevice.h"
#include "d3d9_fuzz_device.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Turns the input into one small drawing setup: vertex elements or a format code, twelve render
// states, a primitive type, a stride and indices, with the remaining bytes as vertices. One
// software device, made on the first call, serves every input, so what one input sets stays until
// a later call replaces it.
IDirect3DDevice9* Device() {
    static IDirect3DDevice9* dev = mvfuzz::MakeSoftwareDevice(Direct3DCreate9(D3D_SDK_VERSION), 32, true);
    return dev;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    IDirect3DDevice9* dev = Device();
    size_t at = 0;
    // Past the end this yields zeros, so a short input still gives a full setup.
    auto take = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
    unsigned n = take() % 8;
    std::vector<D3DVERTEXELEMENT9> el;
    for (unsigned i = 0; i < n && at + 8 <= size; ++i) {
        D3DVERTEXELEMENT9 e;
        std::memcpy(&e, data + at, sizeof e);
        at += sizeof e;
        // The draws below pass vertices by pointer, which Direct3D binds to stream 0 only.
        e.Stream = 0;
        el.push_back(e);
    }
    el.push_back(D3DDECL_END());
    IDirect3DVertexDeclaration9* decl = nullptr;
    DWORD fvf = DWORD(take()) | DWORD(take()) << 8 | DWORD(take()) << 16;
    // The low bit picks the path and is then cleared: bytes 43 01 00 (hex) make 0x143, which sets
    // format 0x142.
    if (fvf & 1) {
        if (FAILED(dev->SetFVF(fvf & ~1u))) return 0;
    } else {
        if (FAILED(dev->CreateVertexDeclaration(el.data(), &decl))) return 0;
        dev->SetVertexDeclaration(decl);
    }
    static const D3DRENDERSTATETYPE kStates[] = {D3DRS_CULLMODE,  D3DRS_FILLMODE,         D3DRS_ZFUNC,
                                                 D3DRS_LIGHTING,  D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,
                                                 D3DRS_DESTBLEND, D3DRS_STENCILENABLE,    D3DRS_STENCILPASS,
                                                 D3DRS_FOGENABLE, D3DRS_SHADEMODE,        D3DRS_POINTSIZE};
    for (D3DRENDERSTATETYPE s : kStates) dev->SetRenderState(s, take() % 9);
    D3DPRIMITIVETYPE prim = D3DPRIMITIVETYPE(take() % 7);
    // From 1 to 96, so the division below never meets a zero stride.
    UINT stride = take() % 96 + 1;
    unsigned indexCount = take() % 64;
    std::vector<uint16_t> idx(indexCount);
    for (auto& i : idx) i = uint16_t(take() | take() << 8);
    const uint8_t* verts = data + at;
    UINT vcount = UINT((size - at) / stride);
    if (vcount == 0) {
        dev->SetVertexDeclaration(nullptr);
        if (decl) decl->Release();
        return 0;
    }
    // Comes from the first vertex byte: verts and vcount are already fixed, so that byte serves
    // twice.
    UINT prims = (take() % 16) + 1;
    dev->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1, 0);
    // Caller memory has no size the device could check: keep the draw inside it.
    UINT perPrim = prim <= D3DPT_POINTLIST ? 1 : prim == D3DPT_LINELIST ? 2 : prim == D3DPT_TRIANGLELIST ? 3 : 1;
    // Strips and fans share vertices: five triangles need 5 * 1 + 2 = 7 in a strip but 5 * 3 + 0 =
    // 15 in a list.
    UINT extra = prim == D3DPT_LINESTRIP ? 1 : (prim == D3DPT_TRIANGLESTRIP || prim == D3DPT_TRIANGLEFAN) ? 2 : 0;
    if (UINT64_C(1) * prims * perPrim + extra <= vcount) dev->DrawPrimitiveUP(prim, prims, verts, stride);
    // Index memory likewise; indices beyond the vertices given read as zero.
    if (UINT64_C(1) * prims * perPrim + extra <= indexCount)
        dev->DrawIndexedPrimitiveUP(prim, 0, vcount, prims, idx.data(), D3DFMT_INDEX16, verts, stride);
    dev->Present(nullptr, nullptr, nullptr, nullptr);
    // Unbound before the release, so the shared device does not go into the next input with this
    // declaration set.
    dev->SetVertexDeclaration(nullptr);
    if (decl) decl->Release();
    return 0;
}
