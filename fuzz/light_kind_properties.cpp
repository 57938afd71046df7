// Property texts from the input (any property of the set, numbers, NaN,
// infinities, paths and file names of any bytes) set by name on the bound
// property sets of all five light kinds, each followed by a submission in a
// deferred-lighting and in a plain view. Afterwards no volume transform, no
// bounds radius and no property that reads back holds NaN or infinity, a
// bounded light stays bounded, every render mode is one the kind allows, and
// a globe-map name that reads back is a bare asset name.
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplhemispheric.h"
#include "client/mv/graphics/lightimplplane.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightimplspot.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proProperty.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

const char* const kTexts[] = {"nan", "-nan", "inf", "-inf", "1e39, -1e39, nan", "0", "-1", "180", "1000000.0",
                              "0.0005", "1.5", "0, 0, 0, 0", "nan, 1, 2, 3", "30, 45, 60", "../globe.dds",
                              "/etc/passwd", "C:\\globe.dds", "maps/../../globe.dds", "globe.dds", "",
                              "Choose Default For Me", "99"};

bool Finite(const matVector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A text that reads back holds no NaN or infinity.
bool NumbersFinite(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text.find("nan") == std::string::npos && text.find("inf") == std::string::npos;
}

struct Kind {
    std::unique_ptr<Morvane::Light> light;
    std::unique_ptr<Morvane::LightImplProps> props;
};

template <class Impl, class Props>
Kind Make()
{
    Kind k;
    k.light = std::make_unique<Morvane::Light>();
    auto* impl = new Impl;
    k.light->SetImpl(impl);
    k.props = std::make_unique<Props>();
    k.props->SetBoundImpl(impl);
    return k;
}

void Check(Kind& k)
{
    Morvane::LightImpl* impl = k.light->GetImpl();
    if (!impl->IsRenderModeAllowed(k.light->GetRenderMode()))
        std::abort();
    matTransform& volume = impl->GetLightVolume().GetTransform();
    if (!Finite(volume.GetScale()) || !Finite(volume.GetPosition()))
        std::abort();
    const matQuaternion& q = volume.GetOrientation();
    if (!std::isfinite(q.x) || !std::isfinite(q.y) || !std::isfinite(q.z) || !std::isfinite(q.w))
        std::abort();
    const float radius = impl->GetLocalBSphereRadius();
    if (!std::isfinite(radius))
        std::abort();
    // Only the global kinds are unbounded.
    if (!impl->IsGlobalLight() && k.light->IsGlobal())
        std::abort();
    for (int i = 0; i < k.props->GetPropertyCount(); ++i) {
        const std::string name = k.props->GetPropertyAt(i)->GetName();
        const std::string text = proObject::GetValue(name.c_str(), k.props.get());
        if (name == "Name" || name == "ID")
            continue;
        if (!NumbersFinite(text))
            std::abort();
        if (name == "GlobeMapFile" && (text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
                                       text.find("..") != std::string::npos || text.find(':') != std::string::npos))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    static const bool initialised = (proClassRegistry::Initialize(), true);
    (void)initialised;

    Kind kinds[5] = {
        Make<Morvane::LightImplDirectional, Morvane::LightImplPropsDirectional>(),
        Make<Morvane::LightImplPlane, Morvane::LightImplPropsPlane>(),
        Make<Morvane::LightImplPoint, Morvane::LightImplPropsPoint>(),
        Make<Morvane::LightImplSpot, Morvane::LightImplPropsSpot>(),
        Make<Morvane::LightImplHemispheric, Morvane::LightImplPropsHemispheric>(),
    };
    gfxView deferred, plain;
    deferred.SetRenderMode(5);
    plain.SetRenderMode(0);

    size_t at = 0;
    while (at + 3 <= size) {
        Kind& k = kinds[data[at++] % 5];
        const int count = k.props->GetPropertyCount();
        const uint8_t which = data[at++];
        const size_t length = data[at++];
        std::string text;
        if (length >= 0xE0) {
            text = kTexts[(length - 0xE0) % (sizeof kTexts / sizeof kTexts[0])];
        } else {
            const size_t n = length < size - at ? length : size - at;
            text.assign(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
        if (count > 0) {
            const std::string name = k.props->GetPropertyAt(which % count)->GetName();
            proObject::SetValue(text.c_str(), name.c_str(), k.props.get());
        }
        for (gfxView* view : {&deferred, &plain}) {
            view->GetDisplayList().Reset();
            (void)k.light->SubmitGeometry(view->GetDisplayList());
            view->GetDisplayList().Reset();
        }
        Check(k);
    }
    for (Kind& k : kinds) {
        Check(k);
        k.props->SetBoundImpl(nullptr);
    }
    return 0;
}
