// The reference device: life cycle, state, resource creation, copies, draws
// and presentation.
#include "compat/d3d9/device_impl.h"
#include "compat/d3d9/copy.h"
#include "compat/d3d9/raster.h"
#include "compat/d3d9/vertex_stage.h"
#include "compat/d3d9/window_present.h"
#include "compat/win32/winuser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace mvd3d9 {
namespace {
// Runs the Direct3D 9 device in software. Setters validate and store into state_; draws, clears
// and copies turn that state into work queued in the Rasterizer, which is finished when something
// needs its pixels or is about to change memory it reads. MarkDirty makes the next draw build a
// fresh RasterState, so a setter whose value lands in that snapshot has to call it. Draws, clears,
// copies and presents hold rasterMutex_, which is recursive because they call one another's
// flushes. A lost device accepts draws and clears without doing them, until Reset rebuilds its
// surfaces.
uint64_t NanosecondsSince(std::chrono::steady_clock::time_point t0) {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
}
// DrawCommon refuses larger draws, so a triangle list has at most 3 << 20 vertices and its local
// numbers fit easily in 32 bits.
constexpr UINT kMaxPrimitives = 1u << 20;
// Render states are DWORDs even where they mean a float. The bits are carried over, not the value
// converted: 1.0f is stored as 0x3F800000.
inline DWORD F2D(float f) {
    DWORD d;
    std::memcpy(&d, &f, 4);
    return d;
}
// The inverse of F2D, for reading fog, bias and point size states back as floats.
inline float D2F(DWORD d) {
    float f;
    std::memcpy(&f, &d, 4);
    return f;
}
D3DMATRIX Identity() {
    D3DMATRIX m = {};
    m._11 = m._22 = m._33 = m._44 = 1;
    return m;
}
// The packed colour is alpha, red, green, blue from the top byte down, while the floats come out
// red first: 0x80FF0000 gives 1, 0, 0 and about 0.502.
void ColorToFloats(DWORD c, float o[4]) {
    o[0] = ((c >> 16) & 255) / 255.0f;
    o[1] = ((c >> 8) & 255) / 255.0f;
    o[2] = (c & 255) / 255.0f;
    o[3] = (c >> 24) / 255.0f;
}
} // namespace

Device* ToDevice(IDirect3DDevice9* d) { return static_cast<Device*>(d); }

namespace {
// A plain function, since the observer list takes a callback and a user pointer. Release has to
// remove it with the same pair that Init added.
void DeactivationObserver(const mvcompat::RawInputEvent& e, void* user) {
    if (e.kind == mvcompat::RawInputEvent::Deactivated) static_cast<Device*>(user)->OnDeactivated(e.hwnd);
}
} // namespace

// fullScreenWindow records which window was made full screen, so at most one is held: going to
// another window gives the former back first, and changing to windowed mode gives it back without
// taking a new one.
void Device::ApplyWindowState() {
    HWND window = DeviceWindow();
    if (!params.Windowed && window) {
        if (fullScreenWindow && fullScreenWindow != window) mvcompat::SetWindowFullScreen(fullScreenWindow, false, 0, 0, 0);
        mvcompat::SetWindowFullScreen(window, true, int(params.BackBufferWidth), int(params.BackBufferHeight),
                                      int(params.FullScreen_RefreshRateInHz));
        fullScreenWindow = window;
    } else if (fullScreenWindow) {
        mvcompat::SetWindowFullScreen(fullScreenWindow, false, 0, 0, 0);
        fullScreenWindow = nullptr;
    }
}

void Device::OnDeactivated(HWND window) {
    // A windowed device holds no full-screen window, so it returns here and is not lost when focus
    // moves away.
    if (!fullScreenWindow || window != fullScreenWindow) return;
    // A full-screen device gives the display back and is lost until its
    // window is active again.
    mvcompat::SetWindowFullScreen(fullScreenWindow, false, 0, 0, 0);
    // Cleared because the display has been given back already; Release and a later Reset would
    // otherwise give it back a second time.
    fullScreenWindow = nullptr;
    ForceLost(false);
    // Tells this loss from one forced through ForceDeviceLost: TestCooperativeLevel lets the
    // device become resettable by itself, when the window has focus again, only after a
    // deactivation.
    lostByDeactivation = true;
}

Device::Device(Direct3D* d3d, D3DDEVTYPE type, HWND focus, DWORD flags, const D3DPRESENT_PARAMETERS& pp)
    : d3d(d3d), devType(type), focus(focus), behavior(flags), params(pp) {
    // The device keeps its parent object alive with an internal hold, given back as the last act
    // of the destructor.
    d3d->AddInternal();
    // Multiplying by 257 repeats the byte in both halves of the word, so the ramp runs from 0 to
    // 65535 and its high byte equals the index: 128 becomes 0x8080. Presentation reads that high
    // byte.
    for (int i = 0; i < 256; ++i) gamma.red[i] = gamma.green[i] = gamma.blue[i] = WORD(i * 257);
    raster = std::make_unique<Rasterizer>();
    state_.softwareVP = (flags & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
}

Device::~Device() {
    // Queued work refers to images that the state and the implicit surfaces hold, so it is
    // finished before any of them is let go.
    raster->Flush();
    upload.Return();
    // Copying an empty state over the current one drops each binding through Bind, which is how
    // every owner of a DeviceState here lets go of its resources.
    DeviceState empty;
    CopyState(state_, empty);
    ReleaseImplicitSurfaces();
    raster.reset();
    d3d->ReleaseInternal();
}

// The public count reaching zero does not mean the object ends: resources the caller still holds
// may refer to it. This tears down what the device itself holds, and the internal count decides
// when the memory goes.
ULONG Device::Release() {
    long n = --pub_;
    if (n > 0) return ULONG(n);
    // A release too many puts the count back to zero and leaves; the teardown below has run once
    // already.
    if (n < 0) {
        pub_ = 0;
        return 0;
    }
    // Removed before the window leaves full screen, so that a deactivation arising from that
    // change finds no observer for this device.
    mvcompat::RemoveRawInputObserver(DeactivationObserver, this);
    if (fullScreenWindow) mvcompat::SetWindowFullScreen(fullScreenWindow, false, 0, 0, 0);
    fullScreenWindow = nullptr;
    // The device's own bindings and surfaces refer back to it: drop them so
    // that it goes once the caller's resources have gone too.
    AddInternal();
    Flush();
    DeviceState empty;
    CopyState(state_, empty);
    if (recording_) {
        recording_->Release();
        recording_ = nullptr;
    }
    ReleaseImplicitSurfaces();
    // SetFVF holds one declaration per vertex format for the device's life; this gives those holds
    // back.
    for (auto& kv : fvfDecls_) kv.second->ReleaseInternal();
    fvfDecls_.clear();
    // Gives back the hold taken before the flush, which kept the object in being while its own
    // bindings were dropped. The object may be gone after this line, so no member can be used
    // below it.
    ReleaseInternal();
    return 0;
}

// The order matters: SetDefaults binds the back buffer and takes its size for the viewport, so the
// surfaces come first. The observer is added last, so a device that fails to start has none to
// remove.
HRESULT Device::Init() {
    HRESULT hr = CreateImplicitSurfaces();
    if (FAILED(hr)) return hr;
    SetDefaults();
    ApplyWindowState();
    mvcompat::AddRawInputObserver(DeactivationObserver, this);
    return D3D_OK;
}

// Checks params and fills in its blanks, then allocates. All refusals come before the first
// allocation, so a failure leaves no surface behind, though params may have been partly completed.
// Reset hands the completed values back to its caller.
HRESULT Device::CreateImplicitSurfaces() {
    D3DPRESENT_PARAMETERS& p = params;
    if (p.Windowed && (p.BackBufferWidth == 0 || p.BackBufferHeight == 0)) {
        // Zero sizes take the client area of the device window.
        RECT r = {};
        HWND w = p.hDeviceWindow ? p.hDeviceWindow : focus;
        if (w && GetClientRect(w, &r)) {
            if (p.BackBufferWidth == 0) p.BackBufferWidth = UINT(std::max<LONG>(0, r.right - r.left));
            if (p.BackBufferHeight == 0) p.BackBufferHeight = UINT(std::max<LONG>(0, r.bottom - r.top));
        }
    }
    if (p.BackBufferWidth == 0 || p.BackBufferHeight == 0) return D3DERR_INVALIDCALL;
    if (p.BackBufferWidth > 8192 || p.BackBufferHeight > 8192) return D3DERR_INVALIDCALL;
    // Only a windowed device may leave the format open; it then takes the desktop's.
    if (p.BackBufferFormat == D3DFMT_UNKNOWN && p.Windowed) p.BackBufferFormat = d3d->desktop.Format;
    if (!IsBackBufferFormat(p.BackBufferFormat)) return D3DERR_INVALIDCALL;
    if (!p.Windowed && !d3d->HasMode(p.BackBufferWidth, p.BackBufferHeight, p.BackBufferFormat))
        return D3DERR_INVALIDCALL;
    // Up to three back buffers are accepted, but one surface stands for them all: GetBackBuffer
    // gives the same one for each valid index.
    if (p.BackBufferCount == 0) p.BackBufferCount = 1;
    if (p.BackBufferCount > 3) return D3DERR_INVALIDCALL;
    if (p.SwapEffect < D3DSWAPEFFECT_DISCARD || p.SwapEffect > D3DSWAPEFFECT_COPY) return D3DERR_INVALIDCALL;
    // A multisampled back buffer needs the discard swap effect and cannot be lockable.
    if (p.MultiSampleType != D3DMULTISAMPLE_NONE) {
        if (!d3d->MultisampleAvailable(p.MultiSampleType, p.MultiSampleQuality) ||
            p.SwapEffect != D3DSWAPEFFECT_DISCARD || (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER))
            return D3DERR_INVALIDCALL;
    }
    if (p.EnableAutoDepthStencil && !d3d->DepthFormatAvailable(p.AutoDepthStencilFormat)) return D3DERR_INVALIDCALL;
    auto* bb = new Surface(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, true, nullptr, nullptr,
                           (p.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0);
    bb->owned = std::make_unique<Image>();
    bb->owned->Allocate(p.BackBufferFormat, p.BackBufferWidth, p.BackBufferHeight, 1);
    bb->image = bb->owned.get();
    bb->multisample = p.MultiSampleType;
    // The internal hold is taken before the public one is dropped, so the surface has a holder
    // throughout. With no public count left, LiveDefaultPool does not take it for something the
    // caller forgot to release.
    bb->AddInternal();
    bb->ReleasePublic(); // held by the device only
    backBuffer_ = bb;
    // The depth surface always gets the back buffer's size and sample type, as the two are bound
    // together by SetDefaults.
    if (p.EnableAutoDepthStencil) {
        auto* ds = new Surface(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, true, nullptr, nullptr, false);
        ds->owned = std::make_unique<Image>();
        ds->owned->Allocate(p.AutoDepthStencilFormat, p.BackBufferWidth, p.BackBufferHeight, 1);
        ds->image = ds->owned.get();
        ds->multisample = p.MultiSampleType;
        ds->AddInternal();
        ds->ReleasePublic();
        autoDepth_ = ds;
    }
    return D3D_OK;
}

// Clearing the pointers makes a second call harmless, which is needed because both Release and the
// destructor come through here.
void Device::ReleaseImplicitSurfaces() {
    if (backBuffer_) backBuffer_->ReleaseInternal();
    if (autoDepth_) autoDepth_->ReleaseInternal();
    backBuffer_ = nullptr;
    autoDepth_ = nullptr;
}

// Bound objects go through Bind so that their holds follow the pointers; plain values are copied.
// Resets, state blocks and teardown all depend on this one function, so a field added to
// DeviceState has to be added here too or it will keep its old value across them.
void Device::CopyState(DeviceState& to, const DeviceState& from) {
    // The five beyond the pixel samplers are the displacement sampler and the four vertex
    // samplers, in the order SamplerSlot numbers them.
    for (unsigned i = 0; i < kMaxSamplers + 5; ++i) Bind(to.textures[i], from.textures[i]);
    for (unsigned i = 0; i < 16; ++i) {
        Bind(to.streams[i].vb, from.streams[i].vb);
        to.streams[i].offset = from.streams[i].offset;
        to.streams[i].stride = from.streams[i].stride;
        to.streams[i].freq = from.streams[i].freq;
    }
    Bind(to.indices, from.indices);
    Bind(to.decl, from.decl);
    Bind(to.vs, from.vs);
    Bind(to.ps, from.ps);
    for (unsigned i = 0; i < kMaxRenderTargets; ++i) Bind(to.targets[i], from.targets[i]);
    Bind(to.depth, from.depth);
    std::memcpy(to.rs, from.rs, sizeof to.rs);
    std::memcpy(to.tss, from.tss, sizeof to.tss);
    std::memcpy(to.samp, from.samp, sizeof to.samp);
    std::copy(std::begin(from.world), std::end(from.world), std::begin(to.world));
    to.view = from.view;
    to.proj = from.proj;
    std::copy(std::begin(from.tex), std::end(from.tex), std::begin(to.tex));
    to.viewport = from.viewport;
    to.scissor = from.scissor;
    to.material = from.material;
    to.lights = from.lights;
    std::memcpy(to.clipPlanes, from.clipPlanes, sizeof to.clipPlanes);
    to.vsConstF = from.vsConstF;
    to.psConstF = from.psConstF;
    std::memcpy(to.vsConstI, from.vsConstI, sizeof to.vsConstI);
    std::memcpy(to.psConstI, from.psConstI, sizeof to.psConstI);
    std::memcpy(to.vsConstB, from.vsConstB, sizeof to.vsConstB);
    std::memcpy(to.psConstB, from.psConstB, sizeof to.psConstB);
    to.fvf = from.fvf;
    to.nPatch = from.nPatch;
    to.softwareVP = from.softwareVP;
}

// Fills a fresh state and copies it over the current one, so that bindings, lights and constants
// left from before go as well, not just the values set below.
void Device::SetDefaults() {
    DeviceState d;
    DWORD* rs = d.rs;
    // Depth testing starts on only when the device made a depth surface of its own.
    rs[D3DRS_ZENABLE] = params.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    rs[D3DRS_FILLMODE] = D3DFILL_SOLID;
    rs[D3DRS_SHADEMODE] = D3DSHADE_GOURAUD;
    rs[D3DRS_ZWRITEENABLE] = TRUE;
    rs[D3DRS_LASTPIXEL] = TRUE;
    rs[D3DRS_SRCBLEND] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLEND] = D3DBLEND_ZERO;
    rs[D3DRS_CULLMODE] = D3DCULL_CCW;
    rs[D3DRS_ZFUNC] = D3DCMP_LESSEQUAL;
    rs[D3DRS_ALPHAFUNC] = D3DCMP_ALWAYS;
    // Float states are stored as bit patterns; a plain 1 here would be read back by D2F as a tiny
    // denormal.
    rs[D3DRS_FOGSTART] = F2D(0);
    rs[D3DRS_FOGEND] = F2D(1);
    rs[D3DRS_FOGDENSITY] = F2D(1);
    rs[D3DRS_STENCILFAIL] = rs[D3DRS_STENCILZFAIL] = rs[D3DRS_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_STENCILMASK] = rs[D3DRS_STENCILWRITEMASK] = 0xFFFFFFFF;
    rs[D3DRS_TEXTUREFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_CLIPPING] = TRUE;
    rs[D3DRS_LIGHTING] = TRUE;
    rs[D3DRS_COLORVERTEX] = TRUE;
    rs[D3DRS_LOCALVIEWER] = TRUE;
    rs[D3DRS_DIFFUSEMATERIALSOURCE] = D3DMCS_COLOR1;
    rs[D3DRS_SPECULARMATERIALSOURCE] = D3DMCS_COLOR2;
    rs[D3DRS_POINTSIZE] = F2D(1);
    rs[D3DRS_POINTSIZE_MIN] = F2D(1);
    rs[D3DRS_POINTSCALE_A] = F2D(1);
    rs[D3DRS_MULTISAMPLEANTIALIAS] = TRUE;
    rs[D3DRS_MULTISAMPLEMASK] = 0xFFFFFFFF;
    rs[D3DRS_DEBUGMONITORTOKEN] = 0; // D3DDMT_ENABLE
    rs[D3DRS_POINTSIZE_MAX] = F2D(256);
    rs[D3DRS_COLORWRITEENABLE] = rs[D3DRS_COLORWRITEENABLE1] = rs[D3DRS_COLORWRITEENABLE2] =
        rs[D3DRS_COLORWRITEENABLE3] = 0xF;
    rs[D3DRS_BLENDOP] = rs[D3DRS_BLENDOPALPHA] = D3DBLENDOP_ADD;
    rs[D3DRS_POSITIONDEGREE] = 3;
    rs[D3DRS_NORMALDEGREE] = 1;
    rs[D3DRS_MINTESSELLATIONLEVEL] = rs[D3DRS_MAXTESSELLATIONLEVEL] = F2D(1);
    rs[D3DRS_CCW_STENCILFAIL] = rs[D3DRS_CCW_STENCILZFAIL] = rs[D3DRS_CCW_STENCILPASS] = D3DSTENCILOP_KEEP;
    rs[D3DRS_CCW_STENCILFUNC] = D3DCMP_ALWAYS;
    rs[D3DRS_BLENDFACTOR] = 0xFFFFFFFF;
    rs[D3DRS_SRCBLENDALPHA] = D3DBLEND_ONE;
    rs[D3DRS_DESTBLENDALPHA] = D3DBLEND_ZERO;
    for (DWORD s = 0; s < 8; ++s) {
        DWORD* t = d.tss[s];
        // Stage 0 multiplies texture and current colour, and the rest are disabled.
        // BuildRasterState stops at the first disabled stage, so by default just stage 0 is read.
        t[D3DTSS_COLOROP] = s == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = s == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // Each stage starts with the texture coordinates of its own number.
        t[D3DTSS_TEXCOORDINDEX] = s;
        t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    for (auto& s : d.samp) {
        s[D3DSAMP_ADDRESSU] = s[D3DSAMP_ADDRESSV] = s[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        s[D3DSAMP_MAGFILTER] = s[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        s[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        s[D3DSAMP_MAXANISOTROPY] = 1;
    }
    for (auto& m : d.world) m = Identity();
    d.view = d.proj = Identity();
    for (auto& m : d.tex) m = Identity();
    d.viewport = {0, 0, params.BackBufferWidth, params.BackBufferHeight, 0, 1};
    d.scissor = {0, 0, LONG(params.BackBufferWidth), LONG(params.BackBufferHeight)};
    d.material.Diffuse = {1, 1, 1, 1};
    d.targets[0] = nullptr;
    d.softwareVP = (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) ? TRUE : FALSE;
    CopyState(state_, d);
    // The implicit surfaces are bound after the copy, since the local state holds none and the
    // copy would unbind them again.
    Bind(state_.targets[0], backBuffer_);
    Bind(state_.depth, autoDepth_);
    MarkDirty();
}

void Device::Register(ResourceBase* r) {
    std::lock_guard<std::mutex> l(resMutex_);
    // The resource remembers its place in the list, so Unregister can erase it without a search.
    // That place has to stay valid, which a linked list gives whatever else is added or removed.
    r->listed = resources_.insert(resources_.end(), r);
}

void Device::Unregister(ResourceBase* r) {
    std::lock_guard<std::mutex> l(resMutex_);
    resources_.erase(r->listed);
}

// Finishes all queued work, so on return the images hold their final pixels. It also puts a queued
// frame in its window, but only on the thread that presented it; a flush from another thread
// leaves the frame waiting.
void Device::Flush() {
    std::lock_guard<std::recursive_mutex> l(rasterMutex_);
    if (raster) raster->Flush();
    if (presentQueued && std::this_thread::get_id() == presentThread) ShowQueuedPresent();
}
void Device::ShowQueuedPresent() {
    if (!presentQueued) return;
    // The frame's picture is made by a command in the queue, so the front buffer is not complete
    // until that has run.
    if (raster->Pending()) raster->Flush();
    // Cleared before the window is touched, so a call that comes back here meanwhile does not show
    // the frame again.
    presentQueued = false;
    const auto t0 = std::chrono::steady_clock::now();
    // Where the upload cannot show the frame itself, the front buffer is sent to the window
    // instead.
    if (!upload.Show()) PresentToWindow(presentWindow, frontBuffer.data(), frontWidth, frontHeight);
    passNanoseconds += NanosecondsSince(t0);
}
void Device::FinishUpload(void* device) {
    // Stores run only in a flush, which holds the raster lock.
    Device* d = static_cast<Device*>(device);
    std::lock_guard<std::recursive_mutex> l(d->rasterMutex_);
    d->upload.Forget();
}
bool Device::HasPending() const { return raster && raster->Pending(); }
// A cheaper choice than Flush before touching one image: unrelated queued work stays queued.
void Device::FlushIfUses(const Image* image) {
    std::lock_guard<std::recursive_mutex> l(rasterMutex_);
    if (raster && raster->Uses(image)) raster->Flush();
}
// True means the image's present memory has to stay unchanged until the queue is done. Clear and
// BuildRasterState flush on it before writing; CopySurface may give the image other memory
// instead.
bool Device::ReadInPlaceByQueue(const Image* image) const {
    // An image queued work writes is never also read in its own memory: a
    // draw that samples it flushes first.
    return raster && raster->Uses(image) && !raster->Writes(image);
}
uint64_t Device::CompletedBatch() const { return raster->Completed(); }
uint64_t Device::CurrentBatch() const { return raster->Batch(); }

// With resettable the caller may reset at once; without it Reset keeps refusing until
// MakeResettable is called. The queue is finished first because default-pool resources are told of
// the loss, and queued draws may still use them.
void Device::ForceLost(bool resettable) {
    Flush();
    lost_ = resettable ? kNotReset : kLost;
    std::lock_guard<std::mutex> l(resMutex_);
    for (ResourceBase* r : resources_)
        if (r->pool == D3DPOOL_DEFAULT) r->OnLost();
}
void Device::MakeResettable() {
    // Only a fully lost device moves on; a working one is not put into the reset state by this.
    if (lost_ == kLost) lost_ = kNotReset;
}

// ---- IUnknown and simple queries ---------------------------------------------------------
HRESULT Device::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDirect3DDevice9) {
        AddRef();
        *ppv = static_cast<IDirect3DDevice9*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT Device::TestCooperativeLevel() {
    // Scripted answers are used up one per call, ahead of the real state and without changing it.
    // Once they run out the device answers for itself.
    if (!cooperativeScript.empty()) {
        HRESULT hr = cooperativeScript.front();
        cooperativeScript.erase(cooperativeScript.begin());
        return hr;
    }
    // After a deactivation the focus coming back to the device window is what ends the lost state.
    // The change is made here, when the caller polls, so a caller that does not poll finds Reset
    // still refused.
    if (lost_ == kLost && lostByDeactivation) {
        HWND window = DeviceWindow();
        if (window && GetFocus() == window) MakeResettable();
    }
    if (lost_ == kLost) return D3DERR_DEVICELOST;
    if (lost_ == kNotReset) return D3DERR_DEVICENOTRESET;
    return D3D_OK;
}

// A fixed 512 MB, whatever has been created.
UINT Device::GetAvailableTextureMem() { return 512u << 20; }
HRESULT Device::EvictManagedResources() { return D3D_OK; }
HRESULT Device::GetDirect3D(IDirect3D9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    d3d->AddRef();
    *pp = d3d;
    return D3D_OK;
}
HRESULT Device::GetDeviceCaps(D3DCAPS9* caps) {
    if (!caps) return D3DERR_INVALIDCALL;
    d3d->FillCaps(*caps, devType, adapter);
    // A mixed device switched to software processing reports a shader version by whether a shader
    // machine is installed: 3.0 with one, none without.
    if (state_.softwareVP && (behavior & D3DCREATE_MIXED_VERTEXPROCESSING)) {
        caps->VertexShaderVersion = GetShaderMachine() ? D3DVS_VERSION(3, 0) : D3DVS_VERSION(0, 0);
    }
    if (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) caps->DevCaps &= ~DWORD(D3DDEVCAPS_PUREDEVICE);
    return D3D_OK;
}
// A full-screen device describes its mode from its own parameters. The alpha format is reported as
// its opaque twin, since a display mode has no alpha.
HRESULT Device::GetDisplayMode(UINT chain, D3DDISPLAYMODE* m) {
    if (chain != 0 || !m) return D3DERR_INVALIDCALL;
    if (params.Windowed) {
        *m = d3d->desktop;
    } else {
        *m = {params.BackBufferWidth, params.BackBufferHeight, params.FullScreen_RefreshRateInHz,
              params.BackBufferFormat == D3DFMT_A8R8G8B8 ? D3DFMT_X8R8G8B8 : params.BackBufferFormat};
    }
    return D3D_OK;
}
HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* p) {
    if (!p) return D3DERR_INVALIDCALL;
    *p = {adapter, devType, focus, behavior};
    return D3D_OK;
}
BOOL Device::ShowCursor(BOOL show) {
    BOOL old = cursorShown_;
    cursorShown_ = show;
    return old;
}
HRESULT Device::GetRasterStatus(UINT, D3DRASTER_STATUS* s) {
    if (!s) return D3DERR_INVALIDCALL;
    *s = {TRUE, 0};
    return D3D_OK;
}

// ---- life cycle -------------------------------------------------------------------------
HRESULT Device::Reset(D3DPRESENT_PARAMETERS* pp) {
    ++calls[size_t(Call::Reset)];
    if (!pp) return D3DERR_INVALIDCALL;
    // While the device is fully lost a reset is refused without side effects; the caller polls
    // TestCooperativeLevel until it answers that the device is not reset.
    if (lost_ == kLost) return D3DERR_DEVICELOST;
    HRESULT hr;
    if (d3d->TakeFailure(Failure::Reset, &hr)) {
        // Each failure from here on leaves the device not reset, so that draws do nothing and the
        // caller has to try again, even if the device worked before the call.
        lost_ = kNotReset;
        return hr;
    }
    // Finishes queued work before the surfaces it writes are taken away below.
    Flush();
    // Queries are counted apart from the resource list, so they need a check of their own.
    if (liveQueries > 0) {
        lost_ = kNotReset;
        return D3DERR_INVALIDCALL;
    }
    // Default-pool resources (and references to the back buffer) must go first.
    resetBlockers = LiveDefaultPool();
    // The list stays in resetBlockers after a refusal, for LastResetBlockers to report which kinds
    // of resource stood in the way.
    if (!resetBlockers.empty()) {
        lost_ = kNotReset;
        return D3DERR_INVALIDCALL;
    }
    DeviceState empty;
    // The bindings go before the implicit surfaces, so the state holds no reference to the old
    // back buffer when the device gives up its own.
    CopyState(state_, empty);
    activeOcclusion = nullptr;
    ReleaseImplicitSurfaces();
    D3DPRESENT_PARAMETERS old = params;
    params = *pp;
    hr = CreateImplicitSurfaces();
    if (FAILED(hr)) {
        // Goes back to the former parameters and builds surfaces from them, so that a device whose
        // reset failed still has a back buffer and a default state while it waits for another
        // attempt.
        params = old;
        CreateImplicitSurfaces();
        SetDefaults();
        lost_ = kNotReset;
        return hr;
    }
    SetDefaults();
    sceneDepth_ = 0;
    lost_ = kOk;
    lostByDeactivation = false;
    *pp = params;
    // The window changes last, after the new surfaces are known to exist; a failed reset leaves it
    // as it was.
    ApplyWindowState();
    return D3D_OK;
}

// Only resources with a public reference count, that is, those the caller still holds. Surfaces
// the device holds internally, such as its back buffer, do not.
std::vector<D3DRESOURCETYPE> Device::LiveDefaultPool() {
    std::vector<D3DRESOURCETYPE> live;
    std::lock_guard<std::mutex> l(resMutex_);
    for (ResourceBase* r : resources_)
        if (r->pool == D3DPOOL_DEFAULT && r->PublicCount() > 0) {
            IDirect3DResource9* res = nullptr;
            // The list holds a base type that is not itself a Direct3D interface, so each concrete
            // type is tried until one can answer GetType; anything else is reported as a surface.
            if (auto* s = dynamic_cast<Surface*>(r)) res = s;
            else if (auto* t = dynamic_cast<Texture*>(r)) res = t;
            else if (auto* c = dynamic_cast<CubeTexture*>(r)) res = c;
            else if (auto* v = dynamic_cast<VolumeTexture*>(r)) res = v;
            else if (auto* vb = dynamic_cast<VertexBuffer*>(r)) res = vb;
            else if (auto* ib = dynamic_cast<IndexBuffer*>(r)) res = ib;
            live.push_back(res ? res->GetType() : D3DRTYPE_SURFACE);
        }
    return live;
}

namespace {
// The presented picture of a back buffer: each pixel through the gamma ramp,
// made opaque, as A8R8G8B8 rows of the back buffer's width. Any rectangles
// on any threads.
class PresentedPixels {
public:
    // Keeps references to the back buffer and a bare pointer to the output, so both have to
    // outlast the object; in the queued case that means until the queue is finished.
    PresentedPixels(const Image& bb, const D3DGAMMARAMP& gamma, uint32_t* out)
        : bb_(bb), gamma_(gamma), out_(out), width_(bb.width), info_(FindFormat(bb.format)) {
        eight_ = bb.format == D3DFMT_X8R8G8B8 || bb.format == D3DFMT_A8R8G8B8;
        if (!eight_) return;
        // 8-bit channels: the ramp looked up once per channel value, as the float path would.
        for (unsigned v = 0; v < 256; ++v) {
            float c = float(v) / 255.0f;
            // Each entry is shifted into its channel's place already, so a pixel is three lookups
            // joined with its alpha.
            lut_[0][v] = Ramp(gamma.red, c) << 16;
            lut_[1][v] = Ramp(gamma.green, c) << 8;
            lut_[2][v] = Ramp(gamma.blue, c);
        }
        // The default ramp maps every value to itself: the pixels are copied
        // with their alpha set, not looked up channel by channel.
        for (unsigned v = 0; v < 256 && identity_; ++v)
            identity_ = lut_[0][v] == v << 16 && lut_[1][v] == v << 8 && lut_[2][v] == v;
    }
    // Rounds to the nearest of 256 entries and keeps the high byte of the 16-bit one. With the
    // default ramp, 0.5 gives entry 128, which holds 0x8080, and so 0x80.
    static uint32_t Ramp(const WORD* ramp, float v) {
        int i = std::clamp(int(v * 255.0f + 0.5f), 0, 255);
        return uint32_t(ramp[i] >> 8);
    }
    // The held colour of a back buffer held cleared, as presented.
    static uint32_t Held(const Image& bb, const D3DGAMMARAMP& gamma) {
        // The colour goes into the back buffer's format and out again, so it is rounded as a
        // stored pixel would be. Without this a held clear could differ slightly from the same
        // clear written to memory.
        uint8_t px[16];
        EncodePixel(bb.format, bb.held.rgba, px);
        float c[4];
        if (bb.format == D3DFMT_X8R8G8B8 || bb.format == D3DFMT_A8R8G8B8) {
            // The channels' bytes, as the copy looks them up.
            for (int k = 0; k < 3; ++k) c[k] = float(px[2 - k]) / 255.0f;
        } else {
            DecodePixel(bb.format, px, c);
        }
        return 0xFF000000u | (Ramp(gamma.red, c[0]) << 16) | (Ramp(gamma.green, c[1]) << 8) | Ramp(gamma.blue, c[2]);
    }
    // Pixels [x0, x1) of rows [y0, y1).
    void Run(size_t x0, size_t y0, size_t x1, size_t y1) const {
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* row = bb_.bits.data() + y * bb_.pitch;
            // Output rows are packed at the picture's width, while the source rows step by the
            // image's own pitch.
            uint32_t* out = out_ + y * width_;
            if (identity_) {
                // One pass: each pixel read, made opaque and stored.
                size_t x = x0;
#if defined(__SSE2__)
                const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
                // A piece may start at any column, hence the unaligned loads and stores; the plain
                // loop after it takes the last 0 to 3 pixels.
                for (; x + 4 <= x1; x += 4)
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                                     _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + x * 4)), opaque));
#endif
                for (; x < x1; ++x) {
                    uint32_t v;
                    std::memcpy(&v, row + x * 4, 4);
                    out[x] = v | 0xFF000000u;
                }
            } else if (eight_) {
                for (size_t x = x0; x < x1; ++x) {
                    const uint8_t* p = row + x * 4;
                    out[x] = 0xFF000000u | lut_[0][p[2]] | lut_[1][p[1]] | lut_[2][p[0]];
                }
            } else {
                for (size_t x = x0; x < x1; ++x) {
                    float c[4];
                    DecodePixel(bb_.format, row + x * info_->bytes, c);
                    out[x] = 0xFF000000u | (Ramp(gamma_.red, c[0]) << 16) | (Ramp(gamma_.green, c[1]) << 8) |
                             Ramp(gamma_.blue, c[2]);
                }
            }
        }
    }

private:
    const Image& bb_;
    // A copy, not a reference: SetGammaRamp may change the device's ramp while the picture is
    // still queued, and the frame keeps the ramp it was presented with.
    const D3DGAMMARAMP gamma_;
    uint32_t* out_;
    size_t width_;
    const FormatInfo* info_;
    bool eight_ = false, identity_ = true;
    uint32_t lut_[3][256] = {};
};
} // namespace

// The rectangles and the dirty region are ignored: the whole back buffer is presented. Usually the
// picture is queued and shown at the next flush on this thread or at the next Present; with a
// hook, or a back buffer held cleared, it is finished and delivered before returning.
HRESULT Device::Present(const RECT*, const RECT*, HWND override, const RGNDATA*) {
    ++calls[size_t(Call::Present)];
    if (lost_ != kOk) return D3DERR_DEVICELOST;
    std::lock_guard<std::recursive_mutex> lock(rasterMutex_);
    // The last frame's picture is shown first (its draws and this frame's
    // are done with it).
    ShowQueuedPresent();
    const auto t0 = std::chrono::steady_clock::now();
    Image& bb = *backBuffer_->image;
    frontWidth = bb.width;
    frontHeight = bb.height;
    // May move the buffer, so it has to come after the last frame was shown: until then a queued
    // picture may still be writing through a pointer into it.
    frontBuffer.resize(size_t(bb.width) * bb.height);
    ++frames;
    HWND window = override ? override : (params.hDeviceWindow ? params.hDeviceWindow : focus);
    // A hook expects finished pixels during this call, so it takes the direct route below.
    if (!presentHook && !bb.held.color) {
        // For the window the picture is made in the queue, each tile's part
        // after this frame's draws there and before the next frame's, and
        // shown when the queue is next finished.
        auto picture = std::make_shared<const PresentedPixels>(bb, gamma, frontBuffer.data());
        // Each piece goes on into the window's memory while it is in the cache.
        const bool lent = upload.Begin(window, bb.width, bb.height, &Device::FinishUpload, this);
        CopyCmd c;
        c.src = &bb;
        // Stored twice (the front buffer's and the window's), a frame alone
        // in the queue is done sooner with a helper for each wake's cost of it.
        if (lent) c.helperShareUs = ThreadPool::kBandShareUs;
        c.x1 = int(bb.width);
        c.y1 = int(bb.height);
        // The command shares ownership of the picture, which therefore lives until the queue drops
        // the command. Each piece is converted into the front buffer and then stored on from
        // there, so the order of the two calls matters.
        c.run = [picture, up = &upload, frame = frontBuffer.data(), w = size_t(bb.width)](int x0, int y0, int x1,
                                                                                           int y1) {
            picture->Run(size_t(x0), size_t(y0), size_t(x1), size_t(y1));
            up->Store(frame, w, size_t(x0), size_t(y0), size_t(x1), size_t(y1));
        };
        // Queueing sets up the small draws held back before it: the pool's work.
        passNanoseconds += NanosecondsSince(t0);
        raster->AddCopy(std::move(c));
        presentQueued = true;
        presentWindow = window;
        // Flush compares against this, so that the window is updated from the thread that
        // presented to it.
        presentThread = std::this_thread::get_id();
        return D3D_OK;
    }
    raster->Flush();
    const auto t1 = std::chrono::steady_clock::now(); // after the draws, the raster threads' work
    if (bb.held.color) {
        // A back buffer held cleared is presented from its value: one pixel
        // through the ramp, stored over the frame, the buffer left held.
        const uint32_t v = PresentedPixels::Held(bb, gamma);
        // Each band covers whole rows of its own, so threads do not overlap. A band of rows is
        // contiguous in the front buffer and can be filled in one go.
        raster->Parallel(bb.height, 32, [&](size_t y0, size_t y1) {
            Fill32(&frontBuffer[y0 * bb.width], (y1 - y0) * bb.width, v);
        });
    } else {
        const PresentedPixels picture(bb, gamma, frontBuffer.data());
        raster->Parallel(bb.height, 32, [&](size_t y0, size_t y1) { picture.Run(0, y0, bb.width, y1); });
    }
    if (presentHook)
        presentHook(presentUser, window, frontBuffer.data(), frontWidth, frontHeight, frontWidth * 4);
    else
        PresentToWindow(window, frontBuffer.data(), frontWidth, frontHeight);
    passNanoseconds += NanosecondsSince(t1);
    return D3D_OK;
}

HRESULT Device::GetBackBuffer(UINT chain, UINT index, D3DBACKBUFFER_TYPE, IDirect3DSurface9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    if (chain != 0 || index >= params.BackBufferCount) return D3DERR_INVALIDCALL;
    backBuffer_->AddRef();
    *pp = backBuffer_;
    return D3D_OK;
}

// Takes effect at the next Present. A frame already queued has its own copy of the ramp.
void Device::SetGammaRamp(UINT, DWORD, const D3DGAMMARAMP* ramp) {
    ++calls[size_t(Call::SetGammaRamp)];
    if (ramp) gamma = *ramp;
}
void Device::GetGammaRamp(UINT, D3DGAMMARAMP* ramp) {
    if (ramp) *ramp = gamma;
}

// ---- resource creation ----------------------------------------------------------------
namespace {
bool ValidPool(D3DPOOL p) { return p == D3DPOOL_DEFAULT || p == D3DPOOL_MANAGED || p == D3DPOOL_SYSTEMMEM || p == D3DPOOL_SCRATCH; }
} // namespace

HRESULT Device::CreateTexture(UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                              IDirect3DTexture9** pp, HANDLE* shared) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    const FormatInfo* info = FindFormat(fmt);
    if (!info || w == 0 || h == 0 || w > 4096 || h > 4096 || !ValidPool(pool) || shared) return D3DERR_INVALIDCALL;
    // Images the device renders to live in the default pool, so they are among the resources a
    // loss reaches and a reset waits for.
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && !info->renderTarget) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DEPTHSTENCIL) != 0 && !info->depth) return D3DERR_INVALIDCALL;
    // Together with the line before, depth formats and depth usage come only as a pair.
    if (info->depth && !(usage & D3DUSAGE_DEPTHSTENCIL)) return D3DERR_INVALIDCALL;
    // Dynamic usage and the managed pool exclude each other, here as for vertex and index buffers.
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    HRESULT hr;
    if (d3d->RefusesTextureFormat(fmt)) return D3DERR_NOTAVAILABLE;
    // Asked after the parameter checks, so a call that is invalid anyway does not reach
    // TakeFailure and fails with its own error.
    if (d3d->TakeFailure(pool == D3DPOOL_DEFAULT ? Failure::CreateDefaultPoolTexture : Failure::CreateOtherPoolTexture, &hr))
        return hr;
    *pp = new Texture(this, w, h, levels, usage, fmt, pool);
    return D3D_OK;
}

HRESULT Device::CreateVolumeTexture(UINT w, UINT h, UINT d, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                    IDirect3DVolumeTexture9** pp, HANDLE* shared) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    const FormatInfo* info = FindFormat(fmt);
    // Volumes are narrower than 2D textures: no depth or compressed formats, no rendering to them,
    // and at most 512 along each side.
    if (!info || info->depth || info->compressed || w == 0 || h == 0 || d == 0 || w > 512 || h > 512 || d > 512 ||
        !ValidPool(pool) || shared || (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)))
        return D3DERR_INVALIDCALL;
    HRESULT hr;
    if (d3d->RefusesTextureFormat(fmt)) return D3DERR_NOTAVAILABLE;
    if (d3d->TakeFailure(pool == D3DPOOL_DEFAULT ? Failure::CreateDefaultPoolTexture : Failure::CreateOtherPoolTexture, &hr))
        return hr;
    *pp = new VolumeTexture(this, w, h, d, levels, usage, fmt, pool);
    return D3D_OK;
}

HRESULT Device::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT fmt, D3DPOOL pool,
                                  IDirect3DCubeTexture9** pp, HANDLE* shared) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    const FormatInfo* info = FindFormat(fmt);
    if (!info || info->depth || edge == 0 || edge > 4096 || !ValidPool(pool) || shared) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_RENDERTARGET) && (pool != D3DPOOL_DEFAULT || !info->renderTarget)) return D3DERR_INVALIDCALL;
    HRESULT hr;
    if (d3d->RefusesTextureFormat(fmt)) return D3DERR_NOTAVAILABLE;
    if (d3d->TakeFailure(pool == D3DPOOL_DEFAULT ? Failure::CreateDefaultPoolTexture : Failure::CreateOtherPoolTexture, &hr))
        return hr;
    *pp = new CubeTexture(this, edge, levels, usage, fmt, pool);
    return D3D_OK;
}

HRESULT Device::CreateVertexBuffer(UINT len, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** pp,
                                   HANDLE* shared) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    if (len == 0 || len > (256u << 20) || !ValidPool(pool) || shared) return D3DERR_INVALIDCALL;
    // A nonzero vertex format must describe a real vertex. FVFStride gives 0 for one that
    // BuildDeclFromFVF refuses as well as for one without elements, so both fail here.
    if (fvf && FVFStride(fvf) == 0 && fvf != 0) return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    HRESULT hr;
    if (d3d->TakeFailure(pool == D3DPOOL_DEFAULT ? Failure::CreateDefaultPoolBuffer : Failure::CreateOtherPoolBuffer, &hr))
        return hr;
    *pp = new VertexBuffer(this, len, usage, fvf, pool);
    return D3D_OK;
}

HRESULT Device::CreateIndexBuffer(UINT len, DWORD usage, D3DFORMAT fmt, D3DPOOL pool, IDirect3DIndexBuffer9** pp,
                                  HANDLE* shared) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    if (len == 0 || len > (256u << 20) || !ValidPool(pool) || shared ||
        (fmt != D3DFMT_INDEX16 && fmt != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    if ((usage & D3DUSAGE_DYNAMIC) && pool == D3DPOOL_MANAGED) return D3DERR_INVALIDCALL;
    HRESULT hr;
    if (d3d->TakeFailure(pool == D3DPOOL_DEFAULT ? Failure::CreateDefaultPoolBuffer : Failure::CreateOtherPoolBuffer, &hr))
        return hr;
    *pp = new IndexBuffer(this, len, usage, fmt, pool);
    return D3D_OK;
}

HRESULT Device::CreateRenderTarget(UINT w, UINT h, D3DFORMAT fmt, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                   BOOL lockable, IDirect3DSurface9** pp, HANDLE* shared) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    const FormatInfo* info = FindFormat(fmt);
    if (!info || !info->renderTarget || w == 0 || h == 0 || w > 8192 || h > 8192 || shared) return D3DERR_INVALIDCALL;
    // Multisampled targets cannot be lockable, the same rule the back buffer follows.
    if (!d3d->MultisampleAvailable(ms, quality) || (ms != D3DMULTISAMPLE_NONE && lockable)) return D3DERR_INVALIDCALL;
    auto* s = new Surface(this, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET, false, nullptr, nullptr, lockable != 0);
    s->owned = std::make_unique<Image>();
    // A surface made on its own owns its pixels, and image points at what owned holds. Code that
    // works on surfaces goes through image.
    s->owned->Allocate(fmt, w, h, 1);
    s->image = s->owned.get();
    s->multisample = ms;
    s->multisampleQuality = quality;
    *pp = s;
    return D3D_OK;
}

HRESULT Device::CreateDepthStencilSurface(UINT w, UINT h, D3DFORMAT fmt, D3DMULTISAMPLE_TYPE ms, DWORD quality,
                                          BOOL, IDirect3DSurface9** pp, HANDLE* shared) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    const FormatInfo* info = FindFormat(fmt);
    if (!info || !d3d->DepthFormatAvailable(fmt) || w == 0 || h == 0 || w > 8192 || h > 8192 || shared)
        return D3DERR_INVALIDCALL;
    if (!d3d->MultisampleAvailable(ms, quality)) return D3DERR_INVALIDCALL;
    // Created as not lockable whatever the caller passes; the unnamed flag before the result
    // pointer is ignored.
    auto* s = new Surface(this, D3DPOOL_DEFAULT, D3DUSAGE_DEPTHSTENCIL, false, nullptr, nullptr, false);
    s->owned = std::make_unique<Image>();
    s->owned->Allocate(fmt, w, h, 1);
    s->image = s->owned.get();
    s->multisample = ms;
    *pp = s;
    return D3D_OK;
}

HRESULT Device::CreateOffscreenPlainSurface(UINT w, UINT h, D3DFORMAT fmt, D3DPOOL pool, IDirect3DSurface9** pp,
                                            HANDLE* shared) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    const FormatInfo* info = FindFormat(fmt);
    // The managed pool is the one pool refused here.
    if (!info || info->depth || w == 0 || h == 0 || w > 8192 || h > 8192 || pool == D3DPOOL_MANAGED || !ValidPool(pool) ||
        shared)
        return D3DERR_INVALIDCALL;
    // Has no usage and no container, and is lockable. StretchRect relies on the missing container
    // to accept it as a destination although it is no render target.
    auto* s = new Surface(this, pool, 0, false, nullptr, nullptr, true);
    s->owned = std::make_unique<Image>();
    s->owned->Allocate(fmt, w, h, 1);
    s->image = s->owned.get();
    *pp = s;
    return D3D_OK;
}

// ---- copies ---------------------------------------------------------------------------------
namespace {
RECT Whole(const Image& i) { return {0, 0, LONG(i.width), LONG(i.height)}; }
// Empty and reversed rectangles fail too. The signs are checked first: with left and top not
// negative and right and bottom beyond them, the casts to unsigned cannot turn a negative edge
// into a large one.
bool Inside(const RECT& r, const Image& i) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && unsigned(r.right) <= i.width &&
           unsigned(r.bottom) <= i.height;
}
// Rows [y0, y1) of columns [x0, x1) of an image's old memory into its new
// memory, but for the rectangle r: what a copy into r leaves as it was.
void KeepOutside(Image& img, const uint8_t* old, size_t bytes, const RECT& r, int x0, int y0, int x1, int y1) {
    // Copies columns a to b of one row between the two memories, which share a pitch; an empty or
    // reversed span is skipped, which the clipping below counts on.
    auto keep = [&](int y, int a, int b) {
        if (a < b)
            std::memcpy(img.Row(unsigned(y)) + size_t(a) * bytes, old + size_t(y) * img.pitch + size_t(a) * bytes,
                        size_t(b - a) * bytes);
    };
    for (int y = y0; y < y1; ++y) {
        if (y < r.top || y >= r.bottom) {
            keep(y, x0, x1);
        } else {
            // The two sides of the rectangle. For a piece of columns 0 to 64 and a rectangle from
            // 10 to 30 this keeps 0 to 10 and 30 to 64; for a piece of columns 0 to 8 the first
            // call keeps all 8 and the second has an empty span.
            keep(y, x0, std::min<int>(x1, r.left));
            keep(y, std::max<int>(x0, r.right), x1);
        }
    }
}
} // namespace

// Takes one of two routes. If the source will not change under the copy and the destination's
// memory is free or can be replaced, the copy joins the queue and returns at once. Otherwise the
// queue is finished and the copy runs here in bands. A caller that needs the pixels straight away
// has to flush afterwards, as GetRenderTargetData does.
void Device::CopySurface(Image& dst, const RECT& dr, Image& src, const RECT& sr, bool linear) {
    const auto t0 = std::chrono::steady_clock::now();
    std::lock_guard<std::recursive_mutex> lock(rasterMutex_);
    const FormatInfo* di = FindFormat(dst.format);
    const FormatInfo* si = FindFormat(src.format);
    // A copy is queued like a draw, its part in each tile of the destination
    // after what queued work drew there and before the work that follows.
    // A copy whose pixels read the source elsewhere (a stretch, a rectangle
    // moved) reads it across tiles: it is queued only when no queued work
    // writes the source, and work queued later that writes the source
    // finishes the queue first, as for any colour image queued work reads
    // (a depth buffer's later clears do not).
    const bool samePlace = dr.left == sr.left && dr.top == sr.top && dr.right == sr.right && dr.bottom == sr.bottom;
    const bool stretch = dr.right - dr.left != sr.right - sr.left || dr.bottom - dr.top != sr.bottom - sr.top;
    // A compressed source of another format or size is decoded whole when
    // the copy is set up: it reads the source as the queue leaves it, too.
    const bool decodes = si && si->compressed && (src.format != dst.format || stretch);
    const bool sourceSteady =
        (samePlace && !decodes) || (!src.IsDepth() && !raster->Writes(&src) && !src.held.Any());
    // Queued draws that sample the destination in its memory keep that
    // memory: the destination gets other memory, which the copy fills with
    // its rectangle and the old memory's pixels around it (the engine's copy
    // a frame into a texture the frame samples writes all of it), unless a
    // queued copy reads the destination too.
    const bool whole = dr.left == 0 && dr.top == 0 && unsigned(dr.right) == dst.width &&
                       unsigned(dr.bottom) == dst.height && dst.depth == 1;
    const bool sampled = ReadInPlaceByQueue(&dst);
    // A locked destination keeps its memory, since the caller holds a pointer into it. A part copy
    // also needs a destination that is neither held cleared nor compressed, because the
    // surrounding pixels are carried over from the old memory one by one.
    const bool renew = sampled && !dst.IsDepth() && !dst.lockCount && !raster->CopyReads(&dst) && dst.depth == 1 &&
                       (whole || (!dst.held.Any() && di && !di->compressed));
    // Writing a held colour out into the source would change memory that queued draws are reading,
    // so this case goes through the flush.
    const bool heldSourceSampled = src.held.Any() && ReadInPlaceByQueue(&src);
    // A compressed source is decoded in bands of rows of blocks on the raster threads.
    const Image::RowBands bands = [this](size_t rows, const std::function<void(size_t, size_t)>& band) {
        raster->Parallel(rows, 16, band);
    };
    if (di && si && sourceSteady && (renew || !sampled) && !heldSourceSampled) {
        // Set up on this thread before queueing, and shared with the command, which keeps it until
        // the queue has run it.
        auto copy = std::make_shared<const SurfaceCopy>(dst, dr, src, sr, linear, bands);
        if (copy->InPieces()) {
            CopyCmd c;
            c.dst = &dst;
            c.src = &src;
            c.x0 = int(dr.left);
            c.y0 = int(dr.top);
            c.x1 = int(dr.right);
            c.y1 = int(dr.bottom);
            c.run = [copy](int x0, int y0, int x1, int y1) { copy->RunRect(x0, y0, x1, y1); };
            if (renew && !whole) {
                // The old memory lives until the queue is finished.
                const uint8_t* old = dst.bits.data();
                // The old address was read on the line before; after this call dst.bits is the new
                // memory and the old can no longer be reached through the image.
                raster->Renew(dst.bits);
                // The command now covers the whole image and not just the rectangle, as every tile
                // has to bring its old pixels across into the new memory.
                c.x0 = c.y0 = 0;
                c.x1 = int(dst.width);
                c.y1 = int(dst.height);
                c.run = [copy, old, img = &dst, bytes = size_t(di->bytes), dr](int x0, int y0, int x1, int y1) {
                    // The two calls write separate pixels: the first everything outside the
                    // rectangle, the second the rectangle's part in this piece.
                    KeepOutside(*img, old, bytes, dr, x0, y0, x1, y1);
                    copy->RunRect(x0, y0, x1, y1);
                };
            } else if (renew) {
                // A copy over the whole image replaces every pixel, so nothing needs to be carried
                // over from the old memory.
                raster->Renew(dst.bits);
            }
            // Converting or stretching copies are done sooner with a helper
            // for each wake's cost of them; plain ones, like the stores of a
            // clear, by fewer.
            c.helperShareUs =
                src.format != dst.format || stretch ? ThreadPool::kBandShareUs : ThreadPool::kHelperShareUs;
            // Queueing sets up the small draws held back before it: the pool's work.
            passNanoseconds += NanosecondsSince(t0);
            raster->AddCopy(std::move(c));
            return;
        }
    }
    if (raster->Pending()) {
        // Only for the statistics: names the first reason that applied for finishing the queue. It
        // is skipped when nothing was pending, as the flush then costs nothing.
        const CopyFlush cause = (!di || !si)                     ? CopyFlush::Compressed
                                : (!sourceSteady && samePlace)   ? CopyFlush::Compressed
                                : (!sourceSteady && stretch)     ? CopyFlush::Stretch
                                : !sourceSteady                  ? CopyFlush::Offset
                                : heldSourceSampled              ? CopyFlush::HeldSource
                                : (sampled && !renew)            ? CopyFlush::SampledDestination
                                                                 : CopyFlush::Compressed;
        ++stats.copyFlushes[size_t(cause)];
    }
    raster->Flush();
    // The draws flushed are the raster threads' work, not the copy's.
    const auto t1 = std::chrono::steady_clock::now();
    // Held clear colours become real pixels in both images. The source needs this to be read, and
    // the destination because a copy into part of it leaves the rest to show the cleared colour.
    src.Settle();
    dst.Settle();
    // Built after the flush and the settling, because the constructor may decode a compressed
    // source and has to see its final contents.
    const SurfaceCopy copy(dst, dr, src, sr, linear, bands);
    // Bands of rows over the raster threads; a band of 1024 pixels of 4
    // bytes is 64 KB, so that a thread's band stays in its second cache. A
    // copy that converts or stretches is done sooner with a helper for each
    // wake's cost of it; a plain one, like the stores of a clear, sooner by
    // fewer (the surface copy benchmark, one thread against eight).
    const bool plain = src.format == dst.format && dr.right - dr.left == sr.right - sr.left &&
                       dr.bottom - dr.top == sr.bottom - sr.top;
    raster->Parallel(
        copy.Rows(), 16, [&copy](size_t y0, size_t y1) { copy.Run(unsigned(y0), unsigned(y1)); },
        plain ? ThreadPool::kHelperShareUs : ThreadPool::kBandShareUs);
    // Tells anything that keeps a decoded copy, and the draw state that recorded the old version,
    // that the pixels have changed.
    ++dst.version;
    passNanoseconds += NanosecondsSince(t1);
}

HRESULT Device::StretchRect(IDirect3DSurface9* src, const RECT* sr, IDirect3DSurface9* dst, const RECT* dr,
                            D3DTEXTUREFILTERTYPE filter) {
    ++calls[size_t(Call::StretchRect)];
    if (!src || !dst || src == dst) return D3DERR_INVALIDCALL;
    Surface* s = ToSurface(src);
    Surface* d = ToSurface(dst);
    if (s->pool != D3DPOOL_DEFAULT || d->pool != D3DPOOL_DEFAULT) return D3DERR_INVALIDCALL;
    // A surface that belongs to a texture can be a destination only if it is a render target; one
    // that stands alone needs no such usage.
    if (!(d->usage & D3DUSAGE_RENDERTARGET) && !d->image->IsDepth() && d->container) return D3DERR_INVALIDCALL;
    // Depth copies only to depth and colour only to colour.
    if (s->image->IsDepth() != d->image->IsDepth()) return D3DERR_INVALIDCALL;
    RECT a = sr ? *sr : Whole(*s->image), b = dr ? *dr : Whole(*d->image);
    if (!Inside(a, *s->image) || !Inside(b, *d->image)) return D3DERR_INVALIDCALL;
    // Depth surfaces are copied whole: giving either rectangle is an error, even one that covers
    // everything.
    if (s->image->IsDepth() && (sr || dr)) return D3DERR_INVALIDCALL;
    // Any filter other than linear is treated as point sampling.
    CopySurface(*d->image, b, *s->image, a, filter == D3DTEXF_LINEAR);
    return D3D_OK;
}

HRESULT Device::UpdateSurface(IDirect3DSurface9* src, const RECT* sr, IDirect3DSurface9* dst, const POINT* pt) {
    if (!src || !dst) return D3DERR_INVALIDCALL;
    Surface* s = ToSurface(src);
    Surface* d = ToSurface(dst);
    if (s->pool != D3DPOOL_SYSTEMMEM || d->pool != D3DPOOL_DEFAULT || s->image->format != d->image->format)
        return D3DERR_INVALIDCALL;
    RECT a = sr ? *sr : Whole(*s->image);
    LONG px = pt ? pt->x : 0, py = pt ? pt->y : 0;
    // The destination takes the source rectangle's size, so this copy does not stretch. A 16 by 8
    // source at point 4, 4 covers 4, 4 to 20, 12, which the next check compares with the image.
    RECT b = {px, py, px + (a.right - a.left), py + (a.bottom - a.top)};
    if (!Inside(a, *s->image) || !Inside(b, *d->image)) return D3DERR_INVALIDCALL;
    CopySurface(*d->image, b, *s->image, a, false);
    return D3D_OK;
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* src, IDirect3DBaseTexture9* dst) {
    BaseTextureImpl* s = ToImpl(src);
    BaseTextureImpl* d = ToImpl(dst);
    if (!s || !d || s->Kind() != d->Kind() || s->pool != D3DPOOL_SYSTEMMEM || d->pool != D3DPOOL_DEFAULT ||
        s->format != d->format)
        return D3DERR_INVALIDCALL;
    // The levels' memory is replaced directly below, outside the queue, so no queued draw may
    // still be reading it.
    Flush();
    for (unsigned f = 0; f < s->Faces(); ++f) {
        // Matching levels by size: the source may hold more levels than the destination.
        unsigned skip = 0;
        Image* s0 = s->LevelImage(f, 0);
        Image* d0 = d->LevelImage(f, 0);
        while (s0 && d0 && s0->width > d0->width) s0 = s->LevelImage(f, ++skip);
        // A source 256 wide and a destination 64 wide skip two source levels; then both sizes have
        // to agree exactly, or the chains do not belong together.
        if (!s0 || s0->width != d0->width || s0->height != d0->height) return D3DERR_INVALIDCALL;
        for (unsigned l = 0; l < d->levelCount; ++l) {
            Image* a = s->LevelImage(f, l + skip);
            Image* b = d->LevelImage(f, l);
            if (!a || !b) break;
            // The whole level is about to be replaced, so a clear still held for it no longer
            // counts; left set, it would win over the new pixels.
            b->held.color = false;
            // The memory is copied as it is, which works because the format and the size of the
            // two levels are the same.
            b->bits = a->bits;
            ++b->version;
        }
    }
    return D3D_OK;
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* rt, IDirect3DSurface9* dst) {
    if (!rt || !dst) return D3DERR_INVALIDCALL;
    Surface* s = ToSurface(rt);
    Surface* d = ToSurface(dst);
    if (d->pool != D3DPOOL_SYSTEMMEM || s->image->format != d->image->format || s->image->width != d->image->width ||
        s->image->height != d->image->height || s->multisample != D3DMULTISAMPLE_NONE)
        return D3DERR_INVALIDCALL;
    if (lost_ != kOk) return D3DERR_DEVICELOST;
    // The caller reads the result at once.
    CopySurface(*d->image, Whole(*d->image), *s->image, Whole(*s->image), false);
    Flush();
    return D3D_OK;
}

HRESULT Device::GetFrontBufferData(UINT chain, IDirect3DSurface9* dst) {
    if (chain != 0 || !dst) return D3DERR_INVALIDCALL;
    Surface* d = ToSurface(dst);
    if (d->pool != D3DPOOL_SYSTEMMEM || d->image->format != D3DFMT_A8R8G8B8) return D3DERR_INVALIDCALL;
    if (lost_ != kOk) return D3DERR_DEVICELOST;
    // The last frame may still be only queued; its pixels reach frontBuffer when the queue is
    // finished.
    Flush();
    Image& img = *d->image;
    // Walks the destination, not the front buffer, so sizes may differ: pixels beyond the
    // presented picture become opaque black.
    for (unsigned y = 0; y < img.height; ++y)
        for (unsigned x = 0; x < img.width; ++x) {
            uint32_t v = (x < frontWidth && y < frontHeight) ? frontBuffer[size_t(y) * frontWidth + x] : 0xFF000000u;
            std::memcpy(img.Row(y) + size_t(x) * 4, &v, 4);
        }
    ++img.version;
    return D3D_OK;
}

HRESULT Device::ColorFill(IDirect3DSurface9* surface, const RECT* r, D3DCOLOR color) {
    if (!surface) return D3DERR_INVALIDCALL;
    Surface* s = ToSurface(surface);
    if (s->pool != D3DPOOL_DEFAULT || s->image->IsDepth()) return D3DERR_INVALIDCALL;
    RECT a = r ? *r : Whole(*s->image);
    if (!Inside(a, *s->image)) return D3DERR_INVALIDCALL;
    const FormatInfo* info = FindFormat(s->image->format);
    if (info->compressed) return D3DERR_INVALIDCALL;
    Flush();
    // The fill may cover only part of the surface, so a held clear is written out first to give
    // the other pixels their colour.
    s->image->Settle();
    float c[4];
    ColorToFloats(color, c);
    // Room for the widest pixel, four 32-bit floats. The colour is encoded once and its bytes
    // repeated, whatever the format.
    uint8_t px[16];
    EncodePixel(s->image->format, c, px);
    for (LONG y = a.top; y < a.bottom; ++y)
        for (LONG x = a.left; x < a.right; ++x) std::memcpy(s->image->Row(unsigned(y)) + size_t(x) * info->bytes, px, info->bytes);
    ++s->image->version;
    return D3D_OK;
}

// ---- targets ---------------------------------------------------------------------------------
HRESULT Device::SetRenderTarget(DWORD i, IDirect3DSurface9* s) {
    ++calls[size_t(Call::SetRenderTarget)];
    // Target 0 cannot be unbound; the others accept null.
    if (i >= kMaxRenderTargets || (i == 0 && !s)) return D3DERR_INVALIDCALL;
    Surface* surf = ToSurface(s);
    if (surf && !(surf->usage & D3DUSAGE_RENDERTARGET)) return D3DERR_INVALIDCALL;
    Bind(state_.targets[i], surf);
    if (i == 0) {
        // Binding target 0 resets viewport and scissor to the whole target.
        state_.viewport = {0, 0, surf->image->width, surf->image->height, 0, 1};
        state_.scissor = {0, 0, LONG(surf->image->width), LONG(surf->image->height)};
    }
    MarkDirty();
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD i, IDirect3DSurface9** pp) {
    if (i >= kMaxRenderTargets || !pp) return D3DERR_INVALIDCALL;
    *pp = state_.targets[i];
    // An empty slot is reported as not found, with null already stored for the caller.
    if (!*pp) return D3DERR_NOTFOUND;
    (*pp)->AddRef();
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* s) {
    ++calls[size_t(Call::SetDepthStencilSurface)];
    Surface* surf = ToSurface(s);
    // Null is allowed and unbinds the depth surface. The check goes by the image's format, not by
    // the usage it was created with.
    if (surf && !surf->image->IsDepth()) return D3DERR_INVALIDCALL;
    Bind(state_.depth, surf);
    MarkDirty();
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = state_.depth;
    if (!*pp) return D3DERR_NOTFOUND;
    (*pp)->AddRef();
    return D3D_OK;
}

HRESULT Device::BeginScene() {
    ++calls[size_t(Call::BeginScene)];
    // The flag only polices the pairing of BeginScene and EndScene; draws and clears do not look
    // at it.
    if (sceneDepth_) return D3DERR_INVALIDCALL;
    sceneDepth_ = 1;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    ++calls[size_t(Call::EndScene)];
    if (!sceneDepth_) return D3DERR_INVALIDCALL;
    sceneDepth_ = 0;
    return D3D_OK;
}

HRESULT Device::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    ++calls[size_t(Call::Clear)];
    if ((count && !rects) || !(flags & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL))) return D3DERR_INVALIDCALL;
    Image* depth = state_.depth ? state_.depth->image : nullptr;
    const FormatInfo* di = depth ? FindFormat(depth->format) : nullptr;
    if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !depth) return D3DERR_INVALIDCALL;
    if ((flags & D3DCLEAR_STENCIL) && di && di->stencilBits == 0) return D3DERR_INVALIDCALL;
    // On a lost device a valid clear succeeds and does nothing, while an invalid one has failed
    // already above.
    if (lost_ != kOk) return D3D_OK;
    std::lock_guard<std::recursive_mutex> lock(rasterMutex_);
    ClearCmd c;
    c.flags = flags;
    // A queued draw may be sampling a target's own memory, and the clear would change it under
    // that draw.
    for (unsigned i = 0; i < kMaxRenderTargets; ++i)
        if ((flags & D3DCLEAR_TARGET) && state_.targets[i] && ReadInPlaceByQueue(state_.targets[i]->image)) raster->Flush();
    ColorToFloats(color, c.color);
    // Depth outside the range is brought to its nearest end instead of being refused.
    c.z = std::clamp(z, 0.0f, 1.0f);
    c.stencil = stencil;
    c.depth = depth;
    // The bound targets are packed without gaps: with slots 0 and 2 bound, the command holds two.
    for (unsigned i = 0; i < kMaxRenderTargets; ++i)
        if (state_.targets[i]) c.targets[c.targetCount++] = state_.targets[i]->image;
    const D3DVIEWPORT9& vp = state_.viewport;
    // What may be cleared is the viewport, cut by the scissor rectangle where that is on. Without
    // rectangles the whole of it is cleared.
    RECT area = {LONG(vp.X), LONG(vp.Y), LONG(vp.X + vp.Width), LONG(vp.Y + vp.Height)};
    if (state_.rs[D3DRS_SCISSORTESTENABLE]) {
        area.left = std::max(area.left, state_.scissor.left);
        area.top = std::max(area.top, state_.scissor.top);
        area.right = std::min(area.right, state_.scissor.right);
        area.bottom = std::min(area.bottom, state_.scissor.bottom);
    }
    // Each rectangle becomes a command of its own, copied from the common one and cut to the area.
    auto add = [&](LONG x0, LONG y0, LONG x1, LONG y1) {
        ClearCmd r = c;
        r.x0 = std::max<LONG>(x0, area.left);
        r.y0 = std::max<LONG>(y0, area.top);
        r.x1 = std::min<LONG>(x1, area.right);
        r.y1 = std::min<LONG>(y1, area.bottom);
        raster->AddClear(r);
    };
    if (!count) {
        add(area.left, area.top, area.right, area.bottom);
    } else {
        for (DWORD i = 0; i < count; ++i) add(rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2);
    }
    return D3D_OK;
}

// ---- transforms, viewport, material, lights ------------------------------------------------
HRESULT Device::SetTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) {
    ++calls[size_t(Call::SetTransform)];
    if (!m) return D3DERR_INVALIDCALL;
    // World matrices are states 256 to 511, so state 256 is the first, index 0. MarkDirty is not
    // needed for any of these: the raster state holds no transform, and the vertex stage reads
    // state_ at each draw.
    if (t == D3DTS_VIEW) state_.view = *m;
    else if (t == D3DTS_PROJECTION) state_.proj = *m;
    else if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) state_.tex[t - D3DTS_TEXTURE0] = *m;
    else if (unsigned(t) >= 256 && unsigned(t) < 512) state_.world[t - 256] = *m;
    else return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT Device::GetTransform(D3DTRANSFORMSTATETYPE t, D3DMATRIX* m) {
    if (!m) return D3DERR_INVALIDCALL;
    if (t == D3DTS_VIEW) *m = state_.view;
    else if (t == D3DTS_PROJECTION) *m = state_.proj;
    else if (t >= D3DTS_TEXTURE0 && t <= D3DTS_TEXTURE7) *m = state_.tex[t - D3DTS_TEXTURE0];
    else if (unsigned(t) >= 256 && unsigned(t) < 512) *m = state_.world[t - 256];
    else return D3DERR_INVALIDCALL;
    return D3D_OK;
}

HRESULT Device::MultiplyTransform(D3DTRANSFORMSTATETYPE t, const D3DMATRIX* m) {
    D3DMATRIX cur;
    HRESULT hr = GetTransform(t, &cur);
    if (FAILED(hr) || !m) return D3DERR_INVALIDCALL;
    // The new matrix stands on the left. With Direct3D's row vectors it therefore acts before the
    // current one.
    D3DMATRIX r = MatrixMultiply(*m, cur);
    // Stored through SetTransform, so this call shows up in that call's count.
    return SetTransform(t, &r);
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* vp) {
    ++calls[size_t(Call::SetViewport)];
    if (!vp || vp->Width == 0 || vp->Height == 0 || vp->MinZ < 0 || vp->MaxZ > 1 || vp->MinZ > vp->MaxZ)
        return D3DERR_INVALIDCALL;
    Image* t = state_.targets[0] ? state_.targets[0]->image : nullptr;
    // Added in 64 bits, as X + Width could wrap in 32: 0xFFFFFFF0 + 32 would come out as 16 and
    // pass.
    if (t && (uint64_t(vp->X) + vp->Width > t->width || uint64_t(vp->Y) + vp->Height > t->height))
        return D3DERR_INVALIDCALL;
    state_.viewport = *vp;
    MarkDirty();
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* vp) {
    if (!vp) return D3DERR_INVALIDCALL;
    *vp = state_.viewport;
    return D3D_OK;
}

HRESULT Device::SetMaterial(const D3DMATERIAL9* m) {
    ++calls[size_t(Call::SetMaterial)];
    if (!m) return D3DERR_INVALIDCALL;
    state_.material = *m;
    return D3D_OK;
}
HRESULT Device::GetMaterial(D3DMATERIAL9* m) {
    if (!m) return D3DERR_INVALIDCALL;
    *m = state_.material;
    return D3D_OK;
}

HRESULT Device::SetLight(DWORD i, const D3DLIGHT9* l) {
    ++calls[size_t(Call::SetLight)];
    if (!l || l->Type < D3DLIGHT_POINT || l->Type > D3DLIGHT_DIRECTIONAL) return D3DERR_INVALIDCALL;
    // The range matters only to lights with a position, so a directional light may carry any value
    // there.
    if (l->Type != D3DLIGHT_DIRECTIONAL && l->Range < 0) return D3DERR_INVALIDCALL;
    // Makes the slot on first use. An existing light keeps its enabled flag, which is held apart
    // from the description.
    state_.lights[i].light = *l;
    return D3D_OK;
}
HRESULT Device::GetLight(DWORD i, D3DLIGHT9* l) {
    auto it = state_.lights.find(i);
    if (!l || it == state_.lights.end()) return D3DERR_INVALIDCALL;
    *l = it->second.light;
    return D3D_OK;
}
HRESULT Device::LightEnable(DWORD i, BOOL on) {
    ++calls[size_t(Call::LightEnable)];
    auto it = state_.lights.find(i);
    if (it == state_.lights.end()) {
        // Enabling an unset light gives it the default: white, directional, down +z.
        D3DLIGHT9 l = {};
        l.Type = D3DLIGHT_DIRECTIONAL;
        l.Diffuse = {1, 1, 1, 0};
        l.Direction = {0, 0, 1};
        it = state_.lights.emplace(i, LightSlot{l, false}).first;
    }
    it->second.enabled = on != 0;
    return D3D_OK;
}
HRESULT Device::GetLightEnable(DWORD i, BOOL* on) {
    auto it = state_.lights.find(i);
    // An enabled light reads back as 128 and not as 1, so callers have to test for nonzero.
    if (!on || it == state_.lights.end()) return D3DERR_INVALIDCALL;
    *on = it->second.enabled ? 128 : 0;
    return D3D_OK;
}
HRESULT Device::SetClipPlane(DWORD i, const float* p) {
    // Six planes of four floats each, hence the 16 bytes copied.
    if (i >= 6 || !p) return D3DERR_INVALIDCALL;
    std::memcpy(state_.clipPlanes[i], p, 16);
    return D3D_OK;
}
HRESULT Device::GetClipPlane(DWORD i, float* p) {
    if (i >= 6 || !p) return D3DERR_INVALIDCALL;
    std::memcpy(p, state_.clipPlanes[i], 16);
    return D3D_OK;
}

// ---- states -------------------------------------------------------------------------------
HRESULT Device::SetRenderState(D3DRENDERSTATETYPE s, DWORD v) {
    ++calls[size_t(Call::SetRenderState)];
    // Only the number of the state is checked, because it indexes the array; the value is stored
    // as given and interpreted when the next draw builds its raster state.
    if (unsigned(s) >= MV_D3DRS_COUNT) return D3DERR_INVALIDCALL;
    state_.rs[s] = v;
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::GetRenderState(D3DRENDERSTATETYPE s, DWORD* v) {
    if (unsigned(s) >= MV_D3DRS_COUNT || !v) return D3DERR_INVALIDCALL;
    *v = state_.rs[s];
    return D3D_OK;
}

HRESULT Device::CreateStateBlock(D3DSTATEBLOCKTYPE type, IDirect3DStateBlock9** pp) {
    if (!pp || type < D3DSBT_ALL || type > D3DSBT_VERTEXSTATE) return D3DERR_INVALIDCALL;
    auto* sb = new StateBlock(this, type);
    // Captured on creation, so the block can be applied without a Capture call first.
    sb->Capture();
    *pp = sb;
    return D3D_OK;
}
HRESULT Device::BeginStateBlock() {
    if (recording_) return D3DERR_INVALIDCALL;
    recording_ = new StateBlock(this, D3DSBT_ALL);
    return D3D_OK;
}
HRESULT Device::EndStateBlock(IDirect3DStateBlock9** pp) {
    if (!recording_ || !pp) return D3DERR_INVALIDCALL;
    recording_->Capture();
    *pp = recording_;
    // The caller takes over the block; clearing the pointer lets the next recording start and
    // keeps Release from letting go of it as well.
    recording_ = nullptr;
    return D3D_OK;
}

HRESULT StateBlock::Capture() {
    // The state is allocated on first capture; later captures overwrite it, and the holds on what
    // it was bound to are exchanged by CopyState.
    if (!state) state = std::make_unique<DeviceState>();
    device->CopyState(*state, device->state_);
    return D3D_OK;
}
HRESULT StateBlock::Apply() {
    if (!state) return D3DERR_INVALIDCALL;
    device->Flush();
    device->CopyState(device->state_, *state);
    // The whole state was replaced without going through the setters, so none of them has marked
    // it.
    device->MarkDirty();
    return D3D_OK;
}
StateBlock::~StateBlock() {
    if (state) {
        // Copying an empty state in drops the holds the block has on textures, buffers, shaders
        // and surfaces.
        DeviceState empty;
        device->CopyState(*state, empty);
    }
}

HRESULT Device::SetClipStatus(const D3DCLIPSTATUS9* s) { return s ? D3D_OK : D3DERR_INVALIDCALL; }
HRESULT Device::GetClipStatus(D3DCLIPSTATUS9* s) {
    if (!s) return D3DERR_INVALIDCALL;
    *s = {0, 0};
    return D3D_OK;
}

namespace {
// Sampler numbers: 0..15, then the displacement and vertex samplers at 256+.
int SamplerSlot(DWORD s) {
    // Maps a caller's sampler number to an index into the textures and samp arrays, or -1. Number
    // 257, the first vertex sampler, gives 16 + 1 = 17, after the displacement sampler at 16.
    if (s < kMaxSamplers) return int(s);
    if (s >= D3DDMAPSAMPLER && s <= D3DVERTEXTEXTURESAMPLER3) return int(kMaxSamplers + (s - D3DDMAPSAMPLER));
    return -1;
}
} // namespace

HRESULT Device::GetTexture(DWORD stage, IDirect3DBaseTexture9** pp) {
    int slot = SamplerSlot(stage);
    if (slot < 0 || !pp) return D3DERR_INVALIDCALL;
    BaseTextureImpl* t = state_.textures[slot];
    *pp = t ? t->AsBase() : nullptr;
    if (*pp) (*pp)->AddRef();
    return D3D_OK;
}
HRESULT Device::SetTexture(DWORD stage, IDirect3DBaseTexture9* tex) {
    ++calls[size_t(Call::SetTexture)];
    int slot = SamplerSlot(stage);
    if (slot < 0) return D3DERR_INVALIDCALL;
    // Setting null unbinds, and the stage then reads as having no texture.
    Bind(state_.textures[slot], ToImpl(tex));
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD* v) {
    if (stage >= 8 || unsigned(t) >= MV_D3DTSS_COUNT || !v) return D3DERR_INVALIDCALL;
    *v = state_.tss[stage][t];
    return D3D_OK;
}
HRESULT Device::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE t, DWORD v) {
    ++calls[size_t(Call::SetTextureStageState)];
    if (stage >= 8 || unsigned(t) >= MV_D3DTSS_COUNT) return D3DERR_INVALIDCALL;
    state_.tss[stage][t] = v;
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::GetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD* v) {
    int slot = SamplerSlot(s);
    if (slot < 0 || unsigned(t) >= MV_D3DSAMP_COUNT || !v) return D3DERR_INVALIDCALL;
    *v = state_.samp[slot][t];
    return D3D_OK;
}
HRESULT Device::SetSamplerState(DWORD s, D3DSAMPLERSTATETYPE t, DWORD v) {
    ++calls[size_t(Call::SetSamplerState)];
    int slot = SamplerSlot(s);
    if (slot < 0 || unsigned(t) >= MV_D3DSAMP_COUNT) return D3DERR_INVALIDCALL;
    state_.samp[slot][t] = v;
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::ValidateDevice(DWORD* passes) {
    if (passes) *passes = 1;
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* r) {
    ++calls[size_t(Call::SetScissorRect)];
    // Reversed edges are refused, but an empty rectangle is allowed. It is not checked against the
    // target, since draws and clears cut it to size.
    if (!r || r->left > r->right || r->top > r->bottom) return D3DERR_INVALIDCALL;
    state_.scissor = *r;
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::GetScissorRect(RECT* r) {
    if (!r) return D3DERR_INVALIDCALL;
    *r = state_.scissor;
    return D3D_OK;
}
HRESULT Device::SetSoftwareVertexProcessing(BOOL sw) {
    if (!(behavior & D3DCREATE_MIXED_VERTEXPROCESSING)) {
        // Only mixed devices switch; software devices stay software.
        return ((behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING) != 0) == (sw != 0) ? D3D_OK : D3DERR_INVALIDCALL;
    }
    state_.softwareVP = sw ? TRUE : FALSE;
    return D3D_OK;
}
HRESULT Device::SetNPatchMode(float n) {
    state_.nPatch = n;
    return D3D_OK;
}

// ---- declarations, shaders, streams ---------------------------------------------------------
HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* el, IDirect3DVertexDeclaration9** pp) {
    if (!el || !pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    DeclInfo info;
    for (unsigned i = 0;; ++i) {
        // The array ends with an element of stream 0xFF and carries no length; the bound keeps an
        // unterminated one from being read on and on.
        if (i >= MAXD3DDECLLENGTH) return D3DERR_INVALIDCALL;
        const D3DVERTEXELEMENT9& e = el[i];
        if (e.Stream == 0xFF) break;
        // Stream and type later index arrays, so they are kept in range here. Offsets have to be
        // multiples of 4.
        if (e.Stream >= 16 || e.Type >= D3DDECLTYPE_UNUSED || e.Usage > MAXD3DDECLUSAGE ||
            e.UsageIndex > MAXD3DDECLUSAGEINDEX || e.Method > D3DDECLMETHOD_LOOKUPPRESAMPLED || (e.Offset & 3))
            return D3DERR_INVALIDCALL;
        // A usage with its index may appear once, or a shader input would have two sources.
        for (const D3DVERTEXELEMENT9& o : info.elements)
            if (o.Usage == e.Usage && o.UsageIndex == e.UsageIndex) return D3DERR_INVALIDCALL;
        // One transformed position marks the whole declaration; draws without a vertex shader then
        // skip the transform.
        if (e.Usage == D3DDECLUSAGE_POSITIONT) info.pretransformed = true;
        info.elements.push_back(e);
    }
    *pp = new VertexDecl(this, std::move(info));
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* d) {
    ++calls[size_t(Call::SetVertexDeclaration)];
    Bind(state_.decl, static_cast<VertexDecl*>(d));
    // A declaration set directly replaces the vertex format; GetFVF then answers from the
    // declaration itself.
    state_.fvf = 0;
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = state_.decl;
    if (*pp) (*pp)->AddRef();
    return D3D_OK;
}
HRESULT Device::SetFVF(DWORD fvf) {
    ++calls[size_t(Call::SetFVF)];
    DeclInfo info;
    if (fvf && !BuildDeclFromFVF(fvf, info)) return D3DERR_INVALIDCALL;
    if (fvf) {
        // A reference into the map, so the assignment below fills the entry. Each vertex format
        // gets one declaration, which is reused whenever the format is set again.
        VertexDecl*& d = fvfDecls_[fvf];
        if (!d) {
            d = new VertexDecl(this, std::move(info));
            // The cache keeps an internal hold in place of the creator's public one; Release gives
            // it back.
            d->AddInternal();
            d->Release();
        }
        Bind(state_.decl, d);
    } else {
        // Format 0 leaves no declaration bound, and draws are refused until one is set.
        Bind<VertexDecl>(state_.decl, nullptr);
    }
    state_.fvf = fvf;
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::GetFVF(DWORD* fvf) {
    if (!fvf) return D3DERR_INVALIDCALL;
    *fvf = state_.fvf ? state_.fvf : (state_.decl ? state_.decl->info.fvf : 0);
    return D3D_OK;
}

namespace {
// Tokens up to and including the end token; 0 when there is none within the limit.
size_t TokenCount(const DWORD* t, DWORD versionMask) {
    // The high word tells the kind of shader: 0xFFFE for vertex, 0xFFFF for pixel. A token stream
    // of the other kind is refused here.
    if ((t[0] & 0xFFFF0000u) != versionMask) return 0;
    for (size_t i = 1; i < (1u << 20); ++i) {
        if (t[i] == 0x0000FFFFu) return i + 1;
        DWORD op = t[i] & 0xFFFF;
        // A comment's length in tokens is in its upper half, and the whole of it is stepped over;
        // otherwise a 0x0000FFFF inside would look like the end. 0x0003FFFE skips three tokens.
        if (op == 0xFFFE) i += (t[i] >> 16) & 0x7FFF; // comment block
    }
    return 0;
}
// A shader object from its tokens (up to the end token); with a machine
// installed, only tokens it can run make one.
template <class Shader, class Program, class Interface>
HRESULT NewShader(Device* dev, const DWORD* fn, DWORD version, Program* (ShaderMachine::*make)(const DWORD*, size_t),
                  Interface** pp) {
    if (!fn || !pp) return D3DERR_INVALIDCALL;
    *pp = nullptr;
    size_t n = TokenCount(fn, version);
    if (!n) return D3DERR_INVALIDCALL;
    Program* prog = nullptr;
    // With no machine installed the shader is still made, without a program; DrawCommon then skips
    // draws that use it and counts them.
    if (ShaderMachine* m = GetShaderMachine()) {
        prog = (m->*make)(fn, n);
        if (!prog) return D3DERR_INVALIDCALL;
    }
    *pp = new Shader(dev, std::vector<DWORD>(fn, fn + n), prog);
    return D3D_OK;
}
} // namespace

HRESULT Device::CreateVertexShader(const DWORD* fn, IDirect3DVertexShader9** pp) {
    return NewShader<VertexShader>(this, fn, 0xFFFE0000u, &ShaderMachine::CreateVertexProgram, pp);
}
HRESULT Device::SetVertexShader(IDirect3DVertexShader9* s) {
    ++calls[size_t(Call::SetVertexShader)];
    Bind(state_.vs, static_cast<VertexShader*>(s));
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::GetVertexShader(IDirect3DVertexShader9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = state_.vs;
    if (*pp) (*pp)->AddRef();
    return D3D_OK;
}
HRESULT Device::CreatePixelShader(const DWORD* fn, IDirect3DPixelShader9** pp) {
    return NewShader<PixelShader>(this, fn, 0xFFFF0000u, &ShaderMachine::CreatePixelProgram, pp);
}
HRESULT Device::SetPixelShader(IDirect3DPixelShader9* s) {
    ++calls[size_t(Call::SetPixelShader)];
    Bind(state_.ps, static_cast<PixelShader*>(s));
    MarkDirty();
    return D3D_OK;
}
HRESULT Device::GetPixelShader(IDirect3DPixelShader9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = state_.ps;
    if (*pp) (*pp)->AddRef();
    return D3D_OK;
}

// Makes a setter and getter pair over one register array. LIMIT counts registers and WIDTH the
// components in each: start 2 and count 3 at width 4 copy 12 values from the ninth on. The sum is
// taken in 64 bits so that a huge start cannot wrap round the limit.
#define MV_CONSTANTS(NAME, FIELD, TYPE, LIMIT, WIDTH, COUNTER, DIRTY)                                      \
    HRESULT Device::Set##NAME(UINT start, const TYPE* data, UINT count) {                                 \
        COUNTER;                                                                                          \
        if (!data || uint64_t(start) + count > (LIMIT)) return D3DERR_INVALIDCALL;                        \
        std::memcpy(reinterpret_cast<TYPE*>(&state_.FIELD[0]) + size_t(start) * (WIDTH), data,            \
                    size_t(count) * (WIDTH) * sizeof(TYPE));                                              \
        DIRTY;                                                                                            \
        return D3D_OK;                                                                                    \
    }                                                                                                     \
    HRESULT Device::Get##NAME(UINT start, TYPE* data, UINT count) {                                       \
        if (!data || uint64_t(start) + count > (LIMIT)) return D3DERR_INVALIDCALL;                        \
        std::memcpy(data, reinterpret_cast<const TYPE*>(&state_.FIELD[0]) + size_t(start) * (WIDTH),      \
                    size_t(count) * (WIDTH) * sizeof(TYPE));                                              \
        return D3D_OK;                                                                                    \
    }
// Pixel constants are copied into the raster state, so their setters mark it dirty. Vertex
// constants are read from state_ at each draw and need no mark. Here (void)0 stands for no counter
// or no mark.
MV_CONSTANTS(VertexShaderConstantF, vsConstF, float, kVertexConstantsF, 4, ++calls[size_t(Call::SetVertexShaderConstantF)], (void)0)
MV_CONSTANTS(VertexShaderConstantI, vsConstI, int, kConstantsI, 4, (void)0, (void)0)
MV_CONSTANTS(VertexShaderConstantB, vsConstB, BOOL, kConstantsB, 1, (void)0, (void)0)
MV_CONSTANTS(PixelShaderConstantF, psConstF, float, kPixelConstantsF, 4, ++calls[size_t(Call::SetPixelShaderConstantF)], MarkDirty())
MV_CONSTANTS(PixelShaderConstantI, psConstI, int, kConstantsI, 4, (void)0, MarkDirty())
MV_CONSTANTS(PixelShaderConstantB, psConstB, BOOL, kConstantsB, 1, (void)0, MarkDirty())

HRESULT Device::SetStreamSource(UINT n, IDirect3DVertexBuffer9* vb, UINT offset, UINT stride) {
    ++calls[size_t(Call::SetStreamSource)];
    // Streams are not part of the raster state, so this setter only checks and stores; DrawCommon
    // looks the buffer up at each draw.
    if (n >= 16 || stride > 508 || (offset & 3)) return D3DERR_INVALIDCALL;
    Bind(state_.streams[n].vb, static_cast<VertexBuffer*>(vb));
    state_.streams[n].offset = offset;
    state_.streams[n].stride = stride;
    return D3D_OK;
}
HRESULT Device::GetStreamSource(UINT n, IDirect3DVertexBuffer9** pp, UINT* offset, UINT* stride) {
    if (n >= 16 || !pp || !offset || !stride) return D3DERR_INVALIDCALL;
    *pp = state_.streams[n].vb;
    if (*pp) (*pp)->AddRef();
    *offset = state_.streams[n].offset;
    *stride = state_.streams[n].stride;
    return D3D_OK;
}
HRESULT Device::SetStreamSourceFreq(UINT n, UINT setting) {
    if (n >= 16) return D3DERR_INVALIDCALL;
    state_.streams[n].freq = setting;
    return D3D_OK;
}
HRESULT Device::GetStreamSourceFreq(UINT n, UINT* setting) {
    if (n >= 16 || !setting) return D3DERR_INVALIDCALL;
    *setting = state_.streams[n].freq;
    return D3D_OK;
}
HRESULT Device::SetIndices(IDirect3DIndexBuffer9* ib) {
    ++calls[size_t(Call::SetIndices)];
    Bind(state_.indices, static_cast<IndexBuffer*>(ib));
    return D3D_OK;
}
HRESULT Device::GetIndices(IDirect3DIndexBuffer9** pp) {
    if (!pp) return D3DERR_INVALIDCALL;
    *pp = state_.indices;
    if (*pp) (*pp)->AddRef();
    return D3D_OK;
}

HRESULT Device::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** pp) {
    if (type != D3DQUERYTYPE_OCCLUSION && type != D3DQUERYTYPE_EVENT) return D3DERR_NOTAVAILABLE;
    HRESULT hr;
    if (d3d->TakeFailure(Failure::CreateQuery, &hr)) return hr;
    if (!pp) return D3D_OK; // support check
    *pp = new QueryImpl(this, type);
    return D3D_OK;
}

// ---- draws ------------------------------------------------------------------------------------
std::unique_ptr<RasterState> Device::BuildRasterState(bool pretransformed, unsigned vsOutputs) {
    // Takes a snapshot of all that the raster threads need, since queued draws run after state_
    // has moved on. Building it may itself flush the queue, where this draw would write or settle
    // an image that queued work reads.
    auto r = std::make_unique<RasterState>();
    const DWORD* rs = state_.rs;
    // The clip rectangle starts as the viewport and is cut by the scissor, each target and the
    // depth image in turn, so any pixel inside it exists in all of them, whatever their sizes.
    int cx0 = int(state_.viewport.X), cy0 = int(state_.viewport.Y);
    int cx1 = int(state_.viewport.X + state_.viewport.Width), cy1 = int(state_.viewport.Y + state_.viewport.Height);
    if (rs[D3DRS_SCISSORTESTENABLE]) {
        cx0 = std::max<int>(cx0, state_.scissor.left);
        cy0 = std::max<int>(cy0, state_.scissor.top);
        cx1 = std::min<int>(cx1, state_.scissor.right);
        cy1 = std::min<int>(cy1, state_.scissor.bottom);
    }
    // The numbers of these states do not follow on from one another, hence the table.
    static const DWORD kWriteStates[4] = {D3DRS_COLORWRITEENABLE, D3DRS_COLORWRITEENABLE1, D3DRS_COLORWRITEENABLE2,
                                          D3DRS_COLORWRITEENABLE3};
    for (unsigned i = 0; i < kMaxRenderTargets; ++i) {
        Surface* s = state_.targets[i];
        if (!s) continue;
        // Queued draws may read this image's memory as a texture: they finish first.
        if (ReadInPlaceByQueue(s->image)) raster->Flush();
        r->targets[i] = s->image;
        r->targetInfo[i] = FindFormat(s->image->format);
        // One past the highest bound slot, so slots in between may be null and have to be checked
        // by whoever walks them.
        r->targetCount = i + 1;
        r->writeMask[i] = rs[kWriteStates[i]] & 0xF;
        cx1 = std::min<int>(cx1, int(s->image->width));
        cy1 = std::min<int>(cy1, int(s->image->height));
    }
    if (state_.depth) {
        Image* d = state_.depth->image;
        const FormatInfo* di = FindFormat(d->format);
        r->depth = d;
        r->depthBits = di->depthBits;
        r->stencilBits = di->stencilBits;
        cx1 = std::min<int>(cx1, int(d->width));
        cy1 = std::min<int>(cy1, int(d->height));
    }
    r->clipX0 = std::max(0, cx0);
    r->clipY0 = std::max(0, cy0);
    r->clipX1 = cx1;
    r->clipY1 = cy1;
    // Testing needs a depth image as well as the state; with none bound, depth and stencil are
    // both off.
    r->zEnable = rs[D3DRS_ZENABLE] != D3DZB_FALSE && r->depth;
    r->zWrite = rs[D3DRS_ZWRITEENABLE] != 0;
    r->zFunc = rs[D3DRS_ZFUNC];
    r->stencilEnable = rs[D3DRS_STENCILENABLE] != 0 && r->depth;
    r->twoSided = rs[D3DRS_TWOSIDEDSTENCILMODE] != 0;
    // Index 0 holds the ordinary stencil operations and index 1 those for counterclockwise faces;
    // twoSided says whether the second set applies.
    r->sFail[0] = rs[D3DRS_STENCILFAIL];
    r->sZFail[0] = rs[D3DRS_STENCILZFAIL];
    r->sPass[0] = rs[D3DRS_STENCILPASS];
    r->sFunc[0] = rs[D3DRS_STENCILFUNC];
    r->sFail[1] = rs[D3DRS_CCW_STENCILFAIL];
    r->sZFail[1] = rs[D3DRS_CCW_STENCILZFAIL];
    r->sPass[1] = rs[D3DRS_CCW_STENCILPASS];
    r->sFunc[1] = rs[D3DRS_CCW_STENCILFUNC];
    r->sRef = rs[D3DRS_STENCILREF];
    r->sMask = rs[D3DRS_STENCILMASK];
    r->sWriteMask = rs[D3DRS_STENCILWRITEMASK];
    r->alphaTest = rs[D3DRS_ALPHATESTENABLE] != 0;
    r->alphaFunc = rs[D3DRS_ALPHAFUNC];
    // Only the low 8 bits count, and the reference stays on a scale of 0 to 255.
    r->alphaRef = float(rs[D3DRS_ALPHAREF] & 0xFF);
    r->blend = rs[D3DRS_ALPHABLENDENABLE] != 0;
    r->separateAlpha = rs[D3DRS_SEPARATEALPHABLENDENABLE] != 0;
    r->srcBlend = rs[D3DRS_SRCBLEND];
    r->dstBlend = rs[D3DRS_DESTBLEND];
    r->blendOp = rs[D3DRS_BLENDOP];
    r->srcBlendA = rs[D3DRS_SRCBLENDALPHA];
    r->dstBlendA = rs[D3DRS_DESTBLENDALPHA];
    r->blendOpA = rs[D3DRS_BLENDOPALPHA];
    ColorToFloats(rs[D3DRS_BLENDFACTOR], r->blendFactor);
    PixelProgram* prog = state_.ps ? state_.ps->program.get() : nullptr;
    // Fog and the adding of specular colour belong to the fixed stages; a pixel program turns both
    // off.
    r->fog = rs[D3DRS_FOGENABLE] != 0 && !prog;
    r->fogTable = rs[D3DRS_FOGTABLEMODE];
    ColorToFloats(rs[D3DRS_FOGCOLOR], r->fogColor);
    r->fogStart = D2F(rs[D3DRS_FOGSTART]);
    r->fogEnd = D2F(rs[D3DRS_FOGEND]);
    r->fogDensity = D2F(rs[D3DRS_FOGDENSITY]);
    r->depthBias = D2F(rs[D3DRS_DEPTHBIAS]);
    r->slopeBias = D2F(rs[D3DRS_SLOPESCALEDEPTHBIAS]);
    r->flat = rs[D3DRS_SHADEMODE] == D3DSHADE_FLAT;
    r->cullMode = rs[D3DRS_CULLMODE];
    r->fillMode = rs[D3DRS_FILLMODE];
    r->pointSize = D2F(rs[D3DRS_POINTSIZE]);
    r->pointSprite = rs[D3DRS_POINTSPRITEENABLE] != 0;
    r->query = activeOcclusion;
    ColorToFloats(rs[D3DRS_TEXTUREFACTOR], r->textureFactor);
    r->specularAdd = rs[D3DRS_SPECULARENABLE] != 0 && !prog;

    unsigned samplersUsed = 0;
    if (prog) {
        r->program = prog;
        r->psConstF = state_.psConstF;
        std::memcpy(r->psConstI, state_.psConstI, sizeof r->psConstI);
        std::memcpy(r->psConstB, state_.psConstB, sizeof r->psConstB);
        // The program says which interpolated values it reads, so the others need not be set up.
        r->varyingMask = prog->InputMask();
        // The program is not asked which samplers it reads, so every one with a texture bound
        // counts as used and is prepared.
        for (unsigned s = 0; s < kMaxSamplers; ++s)
            if (state_.textures[s]) samplersUsed |= 1u << s;
    } else {
        // Only what the stages read is interpolated.
        r->varyingMask = (1u << kVaryingColor0) | (r->specularAdd ? 1u << kVaryingColor1 : 0) |
                         (r->fog ? 1u << kVaryingFog : 0);
        for (unsigned s = 0; s < 8; ++s) {
            const DWORD* t = state_.tss[s];
            // The first disabled stage ends the chain, even if later ones are set.
            if (t[D3DTSS_COLOROP] == D3DTOP_DISABLE) break;
            TextureStage& st = r->stages[s];
            st.colorOp = t[D3DTSS_COLOROP];
            st.colorArg1 = t[D3DTSS_COLORARG1];
            st.colorArg2 = t[D3DTSS_COLORARG2];
            st.colorArg0 = t[D3DTSS_COLORARG0];
            st.alphaOp = t[D3DTSS_ALPHAOP];
            st.alphaArg1 = t[D3DTSS_ALPHAARG1];
            st.alphaArg2 = t[D3DTSS_ALPHAARG2];
            st.alphaArg0 = t[D3DTSS_ALPHAARG0];
            st.resultArg = t[D3DTSS_RESULTARG];
            ColorToFloats(t[D3DTSS_CONSTANT], st.constant);
            st.texcoord = kVaryingTex0 + s;
            st.projected = (t[D3DTSS_TEXTURETRANSFORMFLAGS] & D3DTTFF_PROJECTED) != 0;
            // A stage without a texture reads it as opaque white.
            if (state_.textures[s]) samplersUsed |= 1u << s;
            // Coordinates are interpolated only if the stage has a texture and its operations read
            // it, so a stage that only combines colours costs no extra varying.
            if (state_.textures[s] && StageReadsTexture(st)) r->varyingMask |= 1u << (kVaryingTex0 + s);
            if (StageReadsSpecular(st)) r->varyingMask |= 1u << kVaryingColor1;
            r->stageCount = s + 1;
        }
    }
    (void)pretransformed;
    (void)vsOutputs;
    // Room for all samplers is made first because samplerPtr points into this vector: if it grew
    // later, the units would move and the earlier pointers would be left behind.
    r->samplers.reserve(size_t(__builtin_popcount(samplersUsed)));
    for (unsigned s = 0; s < kMaxSamplers; ++s) {
        if (!(samplersUsed & (1u << s))) continue;
        BaseTextureImpl* tex = state_.textures[s];
        r->samplers.emplace_back();
        SamplerUnit& u = r->samplers.back();
        const DWORD* ss = state_.samp[s];
        u.kind = tex->Kind() == D3DRTYPE_CUBETEXTURE     ? SamplerUnit::kCube
                 : tex->Kind() == D3DRTYPE_VOLUMETEXTURE ? SamplerUnit::kVolume
                                                         : SamplerUnit::k2D;
        u.levels = std::min(tex->levelCount, 16u);
        // Shader draws read 2D textures of the common formats in their own
        // memory; the float copy is made for the rest, for the fixed-function
        // stages' paths and for a texture the draw also renders to.
        TexelLayout layout = TexelLayout::kRgba32F;
        bool inPlace = prog && u.kind == SamplerUnit::k2D && InPlaceLayout(tex->format, layout);
        for (unsigned l = 0; l < u.levels && inPlace; ++l) {
            const Image* img = tex->LevelImage(0, l);
            // Reading in place is ruled out if any level is also a target or the depth image of
            // this draw, as its memory would change during the draw.
            for (unsigned i = 0; i < r->targetCount; ++i) inPlace = inPlace && r->targets[i] != img;
            inPlace = inPlace && r->depth != img;
        }
        u.layout = inPlace ? layout : TexelLayout::kRgba32F;
        for (unsigned l = 0; l < u.levels; ++l)
            for (unsigned f = 0; f < tex->Faces(); ++f) {
                Image* img = tex->LevelImage(f, l);
                SamplerUnit::Level& lv = u.level[l];
                // Queued draws may still read the old copy of a changed image,
                // or its memory where a held clear is about to be settled.
                if (raster->Writes(img) || (img->held.Any() && raster->Pending()) ||
                    (!inPlace && img->decodedVersion != img->version && raster->Pending()))
                    raster->Flush();
                // The version is noted so that the next draw can tell whether a texture changed
                // since this state was built, and build a new one if so.
                r->sampled.push_back({img, img->version});
                if (inPlace) {
                    // The sampler reads the image's own memory, so a held clear colour has to be
                    // in it first.
                    img->Settle();
                    lv.texels[f] = nullptr;
                    lv.data = img->bits.data();
                    lv.rowPitch = img->pitch;
                } else {
                    // A stale copy is decoded in bands of rows on the raster threads.
                    lv.texels[f] = img->Decoded([&](size_t rows, const std::function<void(size_t, size_t)>& band) {
                        raster->Parallel(rows, 16, band);
                    });
                    lv.data = reinterpret_cast<const uint8_t*>(lv.texels[0]);
                    // The decoded copy has four floats, 16 bytes, for each pixel.
                    lv.rowPitch = size_t(img->width) * 16;
                }
                lv.w = int(img->width);
                lv.h = int(img->height);
                lv.d = int(img->depth);
                // These two formats also expose their bytes beside the main layout. For the one
                // without alpha, opaque is set because its fourth byte is not an alpha value.
                if (u.kind == SamplerUnit::k2D && (img->format == D3DFMT_A8R8G8B8 || img->format == D3DFMT_X8R8G8B8)) {
                    lv.bits = img->bits.data();
                    lv.pitch = img->pitch;
                    lv.opaque = img->format == D3DFMT_X8R8G8B8;
                }
            }
        u.addressU = ss[D3DSAMP_ADDRESSU];
        u.addressV = ss[D3DSAMP_ADDRESSV];
        u.addressW = ss[D3DSAMP_ADDRESSW];
        ColorToFloats(ss[D3DSAMP_BORDERCOLOR], u.border);
        u.magFilter = ss[D3DSAMP_MAGFILTER];
        u.minFilter = ss[D3DSAMP_MINFILTER];
        u.mipFilter = ss[D3DSAMP_MIPFILTER];
        u.lodBias = D2F(ss[D3DSAMP_MIPMAPLODBIAS]);
        // The sampler and the texture can each rule out the finest levels; the stricter of the two
        // applies.
        u.maxMipLevel = std::max<unsigned>(ss[D3DSAMP_MAXMIPLEVEL], tex->lod);
        PrepareSampler(u);
        r->samplerPtr[s] = &u;
    }
    return r;
}

namespace {
// Buffers kept between draws up to these sizes; larger draws give theirs back.
constexpr size_t kKeptVertexOutputs = size_t(1) << 16, kKeptIndices = size_t(1) << 20, kKeptPieces = 256;
// Triangles of a non-indexed list that go through the vertex stage and set-up
// together: their vertices stay in the cache between the two. Draws of a few
// thousand triangles are cut finer, so that every raster thread has pieces.
constexpr size_t kPieceTriangles = 512, kLeastPieceTriangles = 64;
// Set-up of this many triangles takes a raster thread a few hundred
// microseconds: a pool job of less than that is mostly left to the caller.
constexpr size_t kDeferredDrawTriangles = 4096;
size_t PieceTriangles(size_t triangles, unsigned threads) {
    if (threads <= 1) return kPieceTriangles;
    // Aims at about four pieces a thread, within limits. With 8 threads, 4000 triangles give
    // pieces of 125, 1000 give the least size of 64, and 100000 the largest of 512.
    return std::clamp<size_t>(triangles / (size_t(threads) * 4), kLeastPieceTriangles, kPieceTriangles);
}
} // namespace

void Device::DrawScratch::Trim() {
    // A rare huge draw gives its buffers back rather than keep them for good.
    for (std::vector<uint32_t>* v : {&ids, &uniq, &local, &table, &list})
        if (v->capacity() > kKeptIndices) std::vector<uint32_t>().swap(*v);
    // Swapped with an empty store because clearing would keep the capacity.
    if (out.capacity() > kKeptVertexOutputs) VertexStore().swap(out);
    if (pieces.size() > kKeptPieces) pieces.resize(kKeptPieces);
}

// Returns 0, 1, 2 and so on, at least n of them. The table only grows, and growing may move it, so
// it has to be called before raster threads are given the pointer.
const uint32_t* Device::DrawScratch::Iota(size_t n) {
    while (iota.size() < n) iota.push_back(uint32_t(iota.size()));
    return iota.data();
}

// The one path behind all four draw calls. It works out the vertex numbers, checks the streams,
// brings the raster state up to date, runs the vertex stage and hands triangles, lines or points
// to the rasterizer. With indexData null the vertices run on from startVertex; with upData set,
// stream 0 is the caller's memory.
HRESULT Device::DrawCommon(D3DPRIMITIVETYPE type, UINT prims, const uint8_t* indexData, D3DFORMAT indexFormat,
                           UINT startIndex, INT baseVertex, UINT startVertex, const uint8_t* upData, UINT upStride,
                           UINT upVertices) {
    if (type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return D3DERR_INVALIDCALL;
    if (prims == 0) return D3D_OK;
    std::lock_guard<std::recursive_mutex> lock(rasterMutex_);
    if (prims > kMaxPrimitives) return D3DERR_INVALIDCALL;
    VertexDecl* decl = state_.decl;
    if (!decl) return D3DERR_INVALIDCALL;
    // A lost device reports success without drawing, after the arguments have been checked as far
    // as this.
    if (lost_ != kOk) return D3D_OK;
    size_t count;
    switch (type) {
    case D3DPT_POINTLIST: count = prims; break;
    case D3DPT_LINELIST: count = size_t(prims) * 2; break;
    case D3DPT_LINESTRIP: count = size_t(prims) + 1; break;
    case D3DPT_TRIANGLELIST: count = size_t(prims) * 3; break;
    // Strips and fans of triangles share vertices: 10 triangles take 12.
    default: count = size_t(prims) + 2; break;
    }
    DrawScratch& d = draw_;
    // Vertex numbers of the draw, in order; a draw without indices numbers them from startVertex.
    uint32_t lo = 0, hi = 0;
    if (indexData) {
        d.ids.resize(count);
        uint32_t* ids = d.ids.data();
        const uint8_t* at = indexData + size_t(startIndex) * (indexFormat == D3DFMT_INDEX32 ? 4 : 2);
        lo = UINT32_MAX;
        for (size_t i = 0; i < count; ++i) {
            uint32_t v;
            if (indexFormat == D3DFMT_INDEX32) {
                std::memcpy(&v, at + i * 4, 4);
            } else {
                uint16_t h;
                std::memcpy(&h, at + i * 2, 2);
                v = h;
            }
            // Added in 64 bits and cut to 32, so a negative result becomes a very large vertex
            // number: index 2 with base -5 gives 4294967293, which lies beyond any buffer.
            ids[i] = uint32_t(int64_t(v) + baseVertex);
            lo = std::min(lo, ids[i]);
            hi = std::max(hi, ids[i]);
        }
    } else {
        uint64_t end = uint64_t(startVertex) + count;
        // The last vertex number, held at the largest 32-bit value when the sum goes past it, so
        // that the check against the buffers still fails.
        hi = end > uint64_t(UINT32_MAX) + 1 ? UINT32_MAX : uint32_t(end - 1);
    }
    // Streams; vertices beyond a buffer read as zero.
    StreamSource src[16];
    uint64_t available = UINT64_MAX;
    for (unsigned s = 0; s < 16; ++s) {
        if (upData && s == 0) {
            src[0] = {upData, size_t(upStride) * upVertices, 0, upStride};
        } else if (state_.streams[s].vb) {
            const StreamBinding& b = state_.streams[s];
            src[s] = {b.vb->Data(), b.vb->size, b.offset, b.stride};
        }
    }
    for (const D3DVERTEXELEMENT9& e : decl->info.elements) {
        const StreamSource& s = src[e.Stream];
        if (!s.data) return D3DERR_INVALIDCALL;
        // A stride of 0 gives every vertex the same data, so such a stream sets no limit.
        if (s.stride) {
            uint64_t n = s.size > s.offset + e.Offset ? (s.size - s.offset - e.Offset) / s.stride + 1 : 0;
            available = std::min(available, n);
        }
    }
    // Only draws without indices are refused for running past a buffer. An indexed draw goes
    // ahead, and its stray vertices read as zero.
    if (!indexData && uint64_t(hi) >= available) return D3DERR_INVALIDCALL;
    VertexProgram* vprog = state_.vs ? state_.vs->program.get() : nullptr;
    // A shader made while no machine was installed has no program to run. The draw counts as done
    // for the caller and is noted in the statistics.
    if ((state_.vs && !vprog) || (state_.ps && !state_.ps->program)) {
        ++stats.drawsSkipped;
        return D3D_OK;
    }
    // The pixel shader's further inputs take the vertex shader's outputs of their semantics.
    int extraFrom[kVaryingExtraCount];
    bool relink = false;
    if (vprog && state_.ps && (state_.ps->program->InputMask() >> kVaryingExtra0)) {
        for (unsigned k = 0; k < kVaryingExtraCount; ++k) {
            unsigned want = state_.ps->program->ExtraSemantic(k);
            // Stays -1 if no output has the wanted semantic; that input is then filled with zeros.
            // For example, if output 2 carries what input 0 wants, extraFrom[0] is 2.
            extraFrom[k] = -1;
            for (unsigned j = 0; j < kVaryingExtraCount && want != kNoSemantic && extraFrom[k] < 0; ++j)
                if (vprog->ExtraSemantic(j) == want) extraFrom[k] = int(j);
            // Outputs that already stand where the pixel shader wants them need no rearranging,
            // and the loop over the vertices is then skipped.
            relink = relink || extraFrom[k] != int(k);
        }
    }
    if (!vprog) PrepareFixedVertexStage(state_, decl->info, d.fixed);
    auto vertexStage = [&](const uint32_t* ids, uint32_t n, VertexOutput* out) {
        if (!vprog) {
            RunFixedVertexStage(state_, d.fixed, src, ids, n, out);
            return;
        }
        ShaderConstants c{reinterpret_cast<const float(*)[4]>(state_.vsConstF.data()), state_.vsConstI,
                          state_.vsConstB};
        RunProgramVertexStage(*vprog, c, decl->info, src, ids, n, out);
        for (uint32_t i = 0; i < n && relink; ++i) {
            float from[kVaryingExtraCount][4];
            // Copied aside first, because the outputs are rearranged in place and a slot may be
            // overwritten before another has read it.
            std::memcpy(from, out[i].v[kVaryingExtra0], sizeof from);
            for (unsigned k = 0; k < kVaryingExtraCount; ++k) {
                if (extraFrom[k] >= 0) std::memcpy(out[i].v[kVaryingExtra0 + k], from[extraFrom[k]], 16);
                else std::memset(out[i].v[kVaryingExtra0 + k], 0, 16);
            }
        }
    };

    // Setters do not see a change to a texture's pixels, so the versions recorded by the last
    // state are compared with the present ones.
    bool stale = false;
    if (const RasterState* last = raster->LastState())
        for (const auto& s : last->sampled) stale = stale || s.first->version != s.second;
    // A state is shared by consecutive draws as long as nothing has changed. The query is compared
    // too because it is part of the state but set from outside the setters.
    if (stale || rasterDirty_ || !raster->LastState() || activeOcclusion != raster->LastState()->query) {
        currentState_ = raster->AddState(BuildRasterState(decl->info.pretransformed, 0));
        rasterDirty_ = false;
    }
    // The fixed stage writes only what the draw's set-up and pixels read.
    if (!vprog) d.fixed.live = raster->LiveVaryings(currentState_);
    // A vertex program decides its own output, so a transformed position in the declaration counts
    // only for the fixed stage.
    const bool pretransformed = decl->info.pretransformed && !vprog;
    const unsigned threads = raster->Threads();

    if (!indexData && type == D3DPT_TRIANGLELIST) {
        // Each vertex is used once: pieces of the list run the vertex stage and
        // set-up back to back, on all raster threads when there are several.
        const size_t size = PieceTriangles(prims, threads), pieces = (size_t(prims) + size - 1) / size;
        const uint32_t* iota = d.Iota(size * 3);
        // With a piece to fill, the set-up result is kept there for appending later; without one
        // the triangles go straight to the rasterizer, held back if it accepts that. The vertex
        // and index buffers come from the caller so that each thread can use its own.
        auto piece = [&](size_t p, VertexStore& out, std::vector<uint32_t>& ids, SetupPiece* into) {
            size_t t0 = p * size, t1 = std::min<size_t>(prims, t0 + size);
            size_t n = (t1 - t0) * 3;
            out.resize(n);
            ids.resize(n);
            for (size_t i = 0; i < n; ++i) ids[i] = uint32_t(startVertex + t0 * 3 + i);
            vertexStage(ids.data(), uint32_t(n), out.data());
            if (into)
                raster->SetUp(*into, currentState_, out.data(), iota, n, type, pretransformed, state_.viewport);
            else if (!raster->DeferTriangles(currentState_, out.data(), iota, n, pretransformed, state_.viewport))
                raster->Submit(currentState_, out.data(), iota, n, type, pretransformed, state_.viewport);
        };
        if (threads <= 1 || pieces <= 1) {
            for (size_t p = 0; p < pieces; ++p) piece(p, d.pieceOut, d.uniq, nullptr);
        } else {
            // Enlarged before the threads start, as they take references into the vector.
            if (d.pieces.size() < pieces) d.pieces.resize(pieces);
            raster->Parallel(pieces, 1, [&](size_t b, size_t e) {
                // Each thread keeps its buffers from draw to draw, which saves allocating for
                // every piece.
                thread_local VertexStore out;
                thread_local std::vector<uint32_t> ids;
                for (size_t p = b; p < e; ++p) {
                    d.pieces[p].Clear();
                    piece(p, out, ids, &d.pieces[p]);
                }
            });
            // The pieces are finished in any order but appended by number, which keeps the
            // triangles in the order of the draw, as blending and depth ties require.
            raster->Append(d.pieces.data(), pieces);
        }
        d.Trim();
        return D3D_OK;
    }

    // Each vertex the draw uses is processed once; `local` gives each index
    // position its vertex's place among them.
    const uint32_t* local = nullptr;
    size_t verts;
    if (indexData) {
        d.uniq.clear();
        d.local.resize(count);
        const uint32_t* ids = d.ids.data();
        uint64_t range = uint64_t(hi) - lo + 1;
        // The table has an entry for each number in the range, so its size is held in proportion
        // to the draw: 300 indices allow a range of up to 2224.
        if (range <= 4 * uint64_t(count) + 1024) {
            // Indices close together: a table over their range numbers them in order.
            d.table.assign(size_t(range), UINT32_MAX);
            for (size_t i = 0; i < count; ++i) d.table[ids[i] - lo] = 0;
            // The pass before marked the numbers in use; this one gives them places in ascending
            // order. Indices 7, 5, 7 make the vertices 5, 7 and the local numbers 1, 0, 1.
            for (size_t r = 0; r < d.table.size(); ++r)
                if (d.table[r] != UINT32_MAX) {
                    d.table[r] = uint32_t(d.uniq.size());
                    d.uniq.push_back(lo + uint32_t(r));
                }
            for (size_t i = 0; i < count; ++i) d.local[i] = d.table[ids[i] - lo];
        } else {
            // Scattered: a hash table numbers them as first seen.
            size_t cap = 16;
            while (cap < 2 * count) cap *= 2;
            d.table.assign(cap * 2, UINT32_MAX); // pairs of vertex number and place
            // The capacity is a power of two and at least twice the index count, so the table is
            // at most half full and a probe always meets an empty slot. The shift keeps the top
            // bits of the product: 28 for a capacity of 16, which leaves 4 bits.
            const unsigned shift = 32 - unsigned(__builtin_ctzll(cap));
            for (size_t i = 0; i < count; ++i) {
                size_t h = size_t(uint32_t(ids[i] * 0x9E3779B1u) >> shift);
                for (;; h = (h + 1) & (cap - 1)) {
                    uint32_t* e = &d.table[h * 2];
                    // Emptiness is judged by the place and not by the vertex number, because a
                    // wrapped vertex number may itself be the largest 32-bit value.
                    if (e[1] == UINT32_MAX) {
                        e[0] = ids[i];
                        e[1] = uint32_t(d.uniq.size());
                        d.uniq.push_back(ids[i]);
                    } else if (e[0] != ids[i]) {
                        // Taken by another vertex: the loop's step goes to the next slot, wrapping
                        // at the end of the table.
                        continue;
                    }
                    d.local[i] = e[1];
                    break;
                }
            }
        }
        local = d.local.data();
        verts = d.uniq.size();
    } else {
        d.uniq.resize(count);
        // Without indices each vertex is its own, so the local numbers are simply 0, 1, 2.
        for (size_t i = 0; i < count; ++i) d.uniq[i] = uint32_t(startVertex + i);
        local = d.Iota(count);
        verts = count;
    }
    d.out.resize(verts);
    VertexOutput* out = d.out.data();
    // Vertices are independent: large draws share them out among the raster threads.
    raster->Parallel(verts, 2048, [&](size_t b, size_t e) { vertexStage(d.uniq.data() + b, uint32_t(e - b), out + b); });
    // Primitive lists of local vertex numbers.
    const uint32_t* list = local;
    size_t listSize = count;
    if (type == D3DPT_TRIANGLESTRIP || type == D3DPT_TRIANGLEFAN || type == D3DPT_LINESTRIP) {
        d.list.clear();
        switch (type) {
        case D3DPT_TRIANGLESTRIP:
            // Every second triangle swaps its first two corners, which keeps the winding the same
            // along the strip so that culling treats all alike: vertices 0 to 3 give 0, 1, 2 and
            // then 2, 1, 3.
            for (size_t i = 0; i + 2 < count; ++i) {
                if (i & 1) d.list.insert(d.list.end(), {local[i + 1], local[i], local[i + 2]});
                else d.list.insert(d.list.end(), {local[i], local[i + 1], local[i + 2]});
            }
            break;
        case D3DPT_TRIANGLEFAN:
            // All triangles share the first vertex: four vertices give 0, 1, 2 and 0, 2, 3.
            for (size_t i = 1; i + 1 < count; ++i) d.list.insert(d.list.end(), {local[0], local[i], local[i + 1]});
            break;
        default:
            for (size_t i = 0; i + 1 < count; ++i) d.list.insert(d.list.end(), {local[i], local[i + 1]});
            break;
        }
        list = d.list.data();
        listSize = d.list.size();
    }
    const bool triangles = type == D3DPT_TRIANGLELIST || type == D3DPT_TRIANGLESTRIP || type == D3DPT_TRIANGLEFAN;
    const size_t size = PieceTriangles(listSize / 3, threads);
    // Only triangles are cut into pieces for the threads; lines and points are submitted as one.
    const size_t listPieces = triangles ? (listSize / 3 + size - 1) / size : 1;
    // Draws too small to wake the raster threads for are held back and set
    // up together with the draws around them.
    const bool held = threads > 1 && triangles && listSize / 3 <= kDeferredDrawTriangles &&
                      raster->DeferTriangles(currentState_, out, list, listSize, pretransformed, state_.viewport);
    if (held) {
        // Trim may free the vertex store and the next draw overwrites it, so DeferTriangles must
        // have taken its own copy of what it needs by now.
        d.Trim();
        return D3D_OK;
    }
    if (threads <= 1 || listPieces <= 1) {
        raster->Submit(currentState_, out, list, listSize, type, pretransformed, state_.viewport);
    } else {
        // Set-up of large triangle draws on all raster threads, appended in order.
        if (d.pieces.size() < listPieces) d.pieces.resize(listPieces);
        raster->Parallel(listPieces, 1, [&](size_t b, size_t e) {
            for (size_t p = b; p < e; ++p) {
                // Pieces are cut at whole triangles, three list entries each: at 64 triangles,
                // piece 1 covers entries 192 to 384.
                size_t i0 = p * size * 3, i1 = std::min(listSize, i0 + size * 3);
                d.pieces[p].Clear();
                raster->SetUp(d.pieces[p], currentState_, out, list + i0, i1 - i0, type, pretransformed,
                              state_.viewport);
            }
        });
        raster->Append(d.pieces.data(), listPieces);
    }
    d.Trim();
    return D3D_OK;
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT prims) {
    ++calls[size_t(Call::DrawPrimitive)];
    return DrawCommon(type, prims, nullptr, D3DFMT_UNKNOWN, 0, 0, start, nullptr, 0, 0);
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minIndex, UINT numVertices, UINT start,
                                     UINT prims) {
    ++calls[size_t(Call::DrawIndexedPrimitive)];
    IndexBuffer* ib = state_.indices;
    if (!ib) return D3DERR_INVALIDCALL;
    // The smallest index and the vertex count the caller passes are not used: DrawCommon finds the
    // range from the indices themselves.
    unsigned isz = ib->format == D3DFMT_INDEX32 ? 4 : 2;
    size_t count;
    switch (type) {
    case D3DPT_POINTLIST: count = prims; break;
    case D3DPT_LINELIST: count = size_t(prims) * 2; break;
    case D3DPT_LINESTRIP: count = size_t(prims) + 1; break;
    case D3DPT_TRIANGLELIST: count = size_t(prims) * 3; break;
    default: count = size_t(prims) + 2; break;
    }
    // Checked in 64 bits before the indices are read, since DrawCommon has no size for them and
    // relies on this check.
    if ((uint64_t(start) + count) * isz > ib->size) return D3DERR_INVALIDCALL;
    return DrawCommon(type, prims, ib->Data(), ib->format, start, base, 0, nullptr, 0, 0);
}

HRESULT Device::DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT prims, const void* data, UINT stride) {
    ++calls[size_t(Call::DrawPrimitiveUP)];
    if (!data || stride == 0) return D3DERR_INVALIDCALL;
    size_t count;
    switch (type) {
    case D3DPT_POINTLIST: count = prims; break;
    case D3DPT_LINELIST: count = size_t(prims) * 2; break;
    case D3DPT_LINESTRIP: count = size_t(prims) + 1; break;
    case D3DPT_TRIANGLELIST: count = size_t(prims) * 3; break;
    default: count = size_t(prims) + 2; break;
    }
    StreamBinding saved = state_.streams[0];
    HRESULT hr = DrawCommon(type, prims, nullptr, D3DFMT_UNKNOWN, 0, 0, 0, static_cast<const uint8_t*>(data), stride,
                            UINT(count));
    // Drawing from caller memory unbinds stream 0 and the indices.
    (void)saved;
    Bind<VertexBuffer>(state_.streams[0].vb, nullptr);
    state_.streams[0].offset = state_.streams[0].stride = 0;
    return hr;
}

HRESULT Device::DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minIndex, UINT numVertices, UINT prims,
                                       const void* indices, D3DFORMAT fmt, const void* data, UINT stride) {
    ++calls[size_t(Call::DrawIndexedPrimitiveUP)];
    if (!data || !indices || stride == 0 || (fmt != D3DFMT_INDEX16 && fmt != D3DFMT_INDEX32))
        return D3DERR_INVALIDCALL;
    // The caller's array is taken to hold minIndex + numVertices vertices: with 4 and 10 that is
    // 14, and an index beyond it reads zeros.
    HRESULT hr = DrawCommon(type, prims, static_cast<const uint8_t*>(indices), fmt, 0, 0, 0,
                            static_cast<const uint8_t*>(data), stride, minIndex + numVertices);
    // The same unbinding as in DrawPrimitiveUP, here with the index buffer too. It happens even if
    // the draw was refused.
    Bind<VertexBuffer>(state_.streams[0].vb, nullptr);
    state_.streams[0].offset = state_.streams[0].stride = 0;
    Bind<IndexBuffer>(state_.indices, nullptr);
    return hr;
}

// ---- controls ----------------------------------------------------------------------------------
void ForceDeviceLost(IDirect3DDevice9* d, bool resettable) { ToDevice(d)->ForceLost(resettable); }
void MakeDeviceResettable(IDirect3DDevice9* d) { ToDevice(d)->MakeResettable(); }
uint64_t CallCount(IDirect3DDevice9* d, Call c) { return ToDevice(d)->calls[size_t(c)]; }
void ResetCallCounts(IDirect3DDevice9* d) {
    for (auto& c : ToDevice(d)->calls) c = 0;
}
RasterStats GetRasterStats(IDirect3DDevice9* d) {
    Device* dev = ToDevice(d);
    // Flushed first, because the counters below are advanced as the queued work runs.
    dev->Flush();
    RasterStats s = dev->stats;
    s.pixelsWritten = dev->raster->pixelsWritten;
    // Small draws may be set up only at the flush.
    s.trianglesDrawn = dev->raster->trianglesDrawn;
    s.rectanglesJoined = dev->raster->rectanglesJoined;
    s.passNanoseconds = dev->passNanoseconds;
    return s;
}
void SetRasterThreads(IDirect3DDevice9* d, unsigned n) { ToDevice(d)->raster->SetThreads(n); }
// While a hook is set, Present finishes each frame itself and calls the hook before it returns.
void SetPresentHook(IDirect3DDevice9* d, PresentHook hook, void* user) {
    ToDevice(d)->presentHook = hook;
    ToDevice(d)->presentUser = user;
}
uint64_t PresentedFrames(IDirect3DDevice9* d) { return ToDevice(d)->frames; }
// Replaces any answers still left over from an earlier script; a count of 0 clears it.
void ScriptCooperativeLevel(IDirect3DDevice9* d, const HRESULT* answers, unsigned count) {
    ToDevice(d)->cooperativeScript.assign(answers, answers + count);
}
std::vector<D3DRESOURCETYPE> LiveDefaultPoolResources(IDirect3DDevice9* d) { return ToDevice(d)->LiveDefaultPool(); }
std::vector<D3DRESOURCETYPE> LastResetBlockers(IDirect3DDevice9* d) { return ToDevice(d)->resetBlockers; }
void SetQueryPollsUntilReady(IDirect3DDevice9* d, unsigned polls) { ToDevice(d)->queryPolls = polls; }

} // namespace mvd3d9
