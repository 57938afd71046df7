// Engine light parameters from the input (any float: NaN, infinities,
// negative ranges and attenuations, huge intensities) through the typed
// setters of all three kinds, then range, influence on boxes from the input,
// fixed-function programming on a software device and one triage offered
// every light. The device's light records stay finite, influences kept by
// the triage are numbers, and no list grows past 64.
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxDeviceLightSet.h"
#include "lumarc/graphics/gfxLightImplDirectional.h"
#include "lumarc/graphics/gfxLightImplHemispheric.h"
#include "lumarc/graphics/gfxLightImplPoint.h"
#include "lumarc/graphics/gfxLightManagerBase.h"
#include "lumarc/graphics/gfxLightTriage.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/core/corErrorHandler.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Builds up to 80 lights from input bytes, sets them up with arbitrary floats and sends them
// through range, influence, upload and fixed-function calls. The device's light records are then
// read back and checked for finite values. After that the lights go through one triage, whose
// lists are checked for length and NaN. The engine device is shared by all inputs, while the
// manager, triage and lights belong to one.
class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

// Builds the device on the first call and keeps it. The empty component maker has to be in place
// while gfxDevice is constructed and is cleared straight after. The capabilities are copied in by
// hand from the Direct3D device.
gfxDevice* Device()
{
    static gfxDevice* device = [] {
        // Static, so the installed handler stays alive for later inputs, and made first so that it
        // also covers the device's construction. Its answer is to continue.
        static Quiet quiet;
        IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS pp = {};
        pp.BackBufferWidth = 8;
        pp.BackBufferHeight = 8;
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferCount = 1;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.Windowed = TRUE;
        IDirect3DDevice9* dev = nullptr;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &dev);
        gfxDevice::SetComponentMaker([](gfxDeviceComponents&) {});
        auto* made = new gfxDevice(dev, d3d);
        gfxDevice::SetComponentMaker(nullptr);
        dev->GetDeviceCaps(&made->GetCaps());
        return made;
    }();
    return device;
}

// Reads the input round and round, so short inputs still drive many lights.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Wraps at the end of the input, so the loops below end by their own counts and not by running
    // out of bytes.
    uint8_t Byte() { return m_size ? m_data[m_at++ % m_size] : 0; }
    float Float()
    {
        // A braced list is evaluated left to right, so the four bytes keep their input order. Any
        // bit pattern is allowed, NaN and infinities included.
        uint8_t b[4] = {Byte(), Byte(), Byte(), Byte()};
        float f;
        std::memcpy(&f, b, sizeof f);
        return f;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at = 0;
};

void CheckFinite(const D3DLIGHT9& l)
{
    const float values[] = {l.Diffuse.r,  l.Diffuse.g,  l.Diffuse.b,  l.Diffuse.a,  l.Specular.r,  l.Specular.g,
                            l.Specular.b, l.Specular.a, l.Ambient.r,  l.Ambient.g,  l.Ambient.b,   l.Ambient.a,
                            l.Position.x, l.Position.y, l.Position.z, l.Direction.x, l.Direction.y, l.Direction.z,
                            l.Range,      l.Attenuation0, l.Attenuation1, l.Attenuation2};
    for (float v : values)
        if (!std::isfinite(v))
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    gfxDevice* device = Device();
    IDirect3DDevice9* d3d = device->GetD3DDevice();
    if (size == 0)
        return 0;
    Input in(data, size);
    // Between 1 and 80 lights, so the count can exceed the length limit the triage lists are held
    // to.
    const int count = 1 + in.Byte() % 80;
    gfxLightManager manager;
    std::vector<gfxLightImpl*> lights;
    for (int i = 0; i < count; ++i) {
        gfxLightImpl* light = nullptr;
        switch (in.Byte() % 3) {
        case 0: light = new gfxLightImplDirectional(0); break;
        case 1: light = new gfxLightImplHemispheric(1); break;
        default: light = new gfxLightImplPoint(2); break;
        }
        // This reference is the run's own, given back by the Release loop at the end, so the
        // pointers in lights stay good after the manager shuts down.
        light->Acquire();
        const int sets = in.Byte() % 12;
        for (int s = 0; s < sets; ++s) {
            // Runs from -1 to 8, so the setters are also offered a negative index: byte 10 gives
            // -1 and byte 19 gives 8.
            const int index = int(in.Byte() % 10) - 1;
            switch (in.Byte() % 4) {
            case 0: light->SetValue(index, in.Float()); break;
            case 1: light->SetValue(index, matColor(in.Float(), in.Float(), in.Float(), in.Float())); break;
            case 2: light->SetValue(index, matVector3(in.Float(), in.Float(), in.Float())); break;
            default: light->SetIntensity(in.Float()); break;
            }
        }
        light->SetInfluenceWeight(in.Float());
        if (in.Byte() & 1)
            light->SetSeparatePass(true);
        // The cast is null for the other two kinds, and the byte is then not read, so only point
        // lights use up this choice.
        if (auto* point = dynamic_cast<gfxLightImplPoint*>(light); point && (in.Byte() & 1))
            point->SetAutoRange(true);
        manager.AddLight(light);
        lights.push_back(light);
    }

    matTransform owner;
    owner.SetPosition(matVector3(in.Float(), in.Float(), in.Float()));
    phyBoundingBox bounds;
    if (in.Byte() & 1)
        bounds.SetSphere(matVector3(in.Float(), in.Float(), in.Float()), in.Float());
    // Range and influence are called for their effect on stability alone, and their results are
    // dropped. The upload and fixed-function calls come before Apply, so the records read back
    // afterwards reflect these lights.
    for (gfxLightImpl* light : lights) {
        (void)light->GetRange();
        (void)light->GetInfluence(owner, bounds);
        light->UploadToElement(in.Byte() % 10);
        light->ApplyFixedFunction();
    }
    device->GetDeviceLightSet()->Apply(d3d);
    // Indices for which GetLight fails hold no record to check and are passed over.
    for (uint32_t index = 0; index < 256; ++index) {
        D3DLIGHT9 l;
        if (SUCCEEDED(d3d->GetLight(index, &l)))
            CheckFinite(l);
    }

    gfxLightTriage triage;
    // Takes the addresses of owner and bounds, which are declared before the triage and so outlive
    // it.
    triage.SetOwner(&owner, &bounds);
    // The manager is made current before Update so that the triage runs with this input's lights.
    gfxLightManagerBase::MakeCurrent(&manager);
    triage.Update();
    if (const gfxLightTriageRecord* record = triage.GetCurrentRecord())
        for (const auto& list : record->lists) {
            if (list.size() > size_t(gfxLightTriageRecord::kMaxEntries))
                std::abort();
            // Only NaN is rejected here; an infinite influence passes.
            for (const gfxLightTriageEntry* e : list)
                if (std::isnan(e->influence))
                    std::abort();
        }
    // The manager is a local, so it stops being current before it is shut down and destroyed.
    gfxLightManagerBase::MakeCurrent(nullptr);
    manager.Shutdown();
    for (gfxLightImpl* light : lights)
        light->Release();
    // The light set stays with the shared device, so it is applied once more with this input's
    // lights already released, within the run that made them.
    device->GetDeviceLightSet()->Apply(d3d);
    return 0;
}
