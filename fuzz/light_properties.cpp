// Property texts from the input (names, numbers, enumeration texts, identifier
// texts of any length, NaN and infinities) set by name on every shared
// property of a light's bound property set, copies between two sets of one
// class and of two classes, then a submission. Every light's render mode stays
// one its kind allows and the set reads back without failing.
#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpldirectional.h"
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "lumarc/graphics/gfxDisplayList.h"
#include "lumarc/graphics/gfxView.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

class Quiet : public corErrorHandler {
public:
    Quiet() { Install(); }
    int Handle(const char*, int, int, const char*, const char*) override { return corAnswerContinue; }
};

const char* const kNames[] = {"Name",         "ID",           "ImplTag",       "LightType",
                              "RenderMode",   "Priority",     "Enabled",       "CastsShadows",
                              "ShadowQuality", "ShadowOpacity", "ShadowSoftness", "IsStatic"};
const char* const kTexts[] = {"nan", "-nan", "inf", "-inf", "99", "Choose Default For Me", "Legacy Only (Shader 2.0)",
                              "Ultra (Use rarely)", "true", "TRUE", "-9223372036854775809", "4294967295", ""};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Quiet quiet;
    static const bool initialised = (proClassRegistry::Initialize(), true);
    (void)initialised;

    Morvane::Light light, other;
    light.SetImpl(new Morvane::LightImplPoint);
    other.SetImpl(new Morvane::LightImplPoint);
    Morvane::Light sun;
    sun.SetImpl(new Morvane::LightImplDirectional);
    Morvane::LightImplPropsPoint props, second;
    Morvane::LightImplPropsDirectional sunProps;
    props.SetBoundImpl(light.GetImpl());
    second.SetBoundImpl(other.GetImpl());
    sunProps.SetBoundImpl(sun.GetImpl());

    size_t at = 0;
    while (at + 2 <= size) {
        const uint8_t op = data[at++];
        const size_t length = data[at++];
        std::string text;
        if (length >= 0xF0) {
            text = kTexts[(length - 0xF0) % (sizeof kTexts / sizeof kTexts[0])];
        } else {
            const size_t n = length < size - at ? length : size - at;
            text.assign(reinterpret_cast<const char*>(data + at), n);
            at += n;
        }
        const char* name = kNames[(op & 0x7F) % 12];
        switch (op >> 7) {
        case 0:
            proObject::SetValue(text.c_str(), name, &props);
            break;
        default:
            proObject::SetValue(text.c_str(), name, (op & 1) ? &second : static_cast<proObject*>(&sunProps));
            break;
        }
        if ((op & 0x70) == 0x70)
            props.CopyFrom((op & 1) ? static_cast<Morvane::LightImplProps&>(second) : sunProps);
    }
    second.CopyFrom(props);

    // Only modes the kind allows are ever stored.
    for (Morvane::Light* l : {&light, &other, &sun}) {
        if (!l->GetImpl()->IsRenderModeAllowed(l->GetRenderMode()))
            std::abort();
    }
    for (const char* name : kNames)
        (void)proObject::GetValue(name, &props);

    gfxView view;
    view.SetRenderMode(5);
    (void)light.SubmitGeometry(view.GetDisplayList());
    props.SetBoundImpl(nullptr);
    second.SetBoundImpl(nullptr);
    sunProps.SetBoundImpl(nullptr);
    return 0;
}
