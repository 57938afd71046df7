/*
 * Lets code read and write a light's properties by name, as text, through a property set that
 * matches the light's kind. A registry maps a type tag to two creators, one for the implementation
 * and one for the set. Bind obtains or checks the set and points it at the light's implementation,
 * and the typed accessors then convert values to and from strings and pass them to proObject. The
 * accessors need a bound binder: unbound, they report a contract failure and return null, zero or
 * false, or write nothing. The free helpers tie the lifetimes of light and binder together.
 */
#include "client/mv/graphics/lightproperties.h"

#include "client/mv/graphics/light.h"
#include "client/mv/graphics/lightimpl.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightmaster.h"
#include "ostrel2/math/matProperty.h"
#include "ostrel2/properties/proObject.h"
#include "shared/mv/util/contract.h"

#include <cstdio>
#include <cstdlib>

namespace Morvane {

// ---- the registry ------------------------------------------------------------------

std::map<uint32_t, LightTypeRegistry::Entry>& LightTypeRegistry::Entries()
{
    // Built on the first call, so a registration made from another file's static initialiser finds
    // a live map whatever the initialisation order.
    static std::map<uint32_t, Entry> entries;
    return entries;
}

int LightTypeRegistry::Register(ImplCreator impl, uint32_t tag, PropsCreator props)
{
    if (!impl || !props)
        return -1;
    // emplace never replaces: a second registration of a tag returns -1 and the first pair of
    // creators stays.
    return Entries().emplace(tag, Entry{impl, props}).second ? 0 : -1;
}

bool LightTypeRegistry::IsRegistered(uint32_t tag)
{
    return Entries().count(tag) != 0;
}

LightImpl* LightTypeRegistry::CreateImpl(uint32_t tag)
{
    auto it = Entries().find(tag);
    return it == Entries().end() ? nullptr : it->second.impl();
}

LightImplProps* LightTypeRegistry::CreateProps(uint32_t tag)
{
    auto it = Entries().find(tag);
    return it == Entries().end() ? nullptr : it->second.props();
}

size_t LightTypeRegistry::GetCount()
{
    return Entries().size();
}

// ---- the binder ---------------------------------------------------------------------

// The binder's report names the accessor that was asked, not the helper.
#define MV_LP_CHECK_BOUND(function) CheckBoundAt(__FILE__, __LINE__, function, IsBound())

namespace {

// Hands the flag back so that a caller can still bail out if the report returns.
bool CheckBoundAt(const char* file, unsigned line, const char* function, bool bound)
{
    if (!bound)
        detail::ContractFailed(file, line, function, "MV_INVARIANT", "IsBound()");
    return bound;
}

// Fixed notation with six decimals, so 0.0000001 is stored as "0.000000". The longest float, about
// 3.4e38 with a sign, takes 47 characters and fits.
std::string FloatText(float value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(value));
    return text;
}

} // namespace

LightProperties::LightProperties(Light* light)
{
    Bind(light);
}

// The supplied set stays the caller's: it is never deleted here, even when its kind does not match
// and the binder ends up unbound.
LightProperties::LightProperties(Light* light, LightImplProps* props)
    : m_light(light), m_props(props), m_ownsProps(false)
{
    const bool bound = Bind(light);
    MV_CHECK_TEXT("MV_ENSURE", bound,
                  "bound && \"Attempt to bind light that is incompatible with the props implementation\"");
}

LightProperties::~LightProperties()
{
    Unbind();
}

// Rebinding replaces an owned set, so pointers from an earlier GetProperties dangle afterwards. A
// supplied set is reused if its tag matches; once dropped it is not recreated, and later calls
// leave such a binder unbound.
bool LightProperties::Bind(Light* light)
{
    m_light = light;
    LightImpl* impl = light ? light->GetImpl() : nullptr;
    if (m_ownsProps) {
        delete m_props;
        m_props = nullptr;
        if (impl)
            m_props = LightTypeRegistry::CreateProps(impl->GetLightTypeTag());
    }
    if (m_props) {
        // Also fails for a null light or one without an implementation, so binding to null empties
        // the binder.
        if (impl && m_props->GetImplTag() == impl->GetLightTypeTag()) {
            m_props->SetBoundImpl(impl);
        } else {
            // A set of another kind is never used: the supplied pointer is
            // forgotten too, so nothing reaches a set that fits no light.
            if (m_ownsProps)
                delete m_props;
            m_props = nullptr;
            m_light = nullptr;
        }
    }
    // Covers the case where no set was made, such as an unregistered tag: light and set are either
    // both present or both null.
    if (!m_props)
        m_light = nullptr;
    return IsBound();
}

// Repeated calls do nothing, which lets the destructor run after an explicit Unbind.
void LightProperties::Unbind()
{
    if (!m_props)
        return;
    if (m_ownsProps)
        delete m_props;
    m_props = nullptr;
    m_light = nullptr;
}

Light* LightProperties::GetLight() const
{
    return MV_LP_CHECK_BOUND("Morvane::LightProperties::GetLight") ? m_light : nullptr;
}

LightImplProps* LightProperties::GetProperties() const
{
    return MV_LP_CHECK_BOUND("Morvane::LightProperties::GetProperties") ? m_props : nullptr;
}

uint32_t LightProperties::GetLightTypeTag() const
{
    return MV_LP_CHECK_BOUND("Morvane::LightProperties::GetLightTypeTag") ? m_light->GetLightTypeTag() : 0;
}

bool LightProperties::HasProperty(const char* name) const
{
    if (!MV_LP_CHECK_BOUND("Morvane::LightProperties::HasProperty"))
        return false;
    return name && m_props->FindProperty(name) != nullptr;
}

void LightProperties::SetText(const char* function, const char* name, const std::string& text)
{
    if (!CheckBoundAt(__FILE__, __LINE__, function, IsBound()) || !name)
        return;
    proObject::SetValue(text.c_str(), name, m_props);
}

// An empty result counts as failure, so a property whose text is empty reads the same as one that
// gave no value.
bool LightProperties::GetText(const char* function, const char* name, std::string& out) const
{
    if (!CheckBoundAt(__FILE__, __LINE__, function, IsBound()) || !name)
        return false;
    out = proObject::GetValue(name, m_props);
    return !out.empty();
}

static const char* const kSet = "Morvane::LightProperties::SetProperty";
static const char* const kGet = "Morvane::LightProperties::GetProperty";

void LightProperties::SetProperty(const char* name, const matColor& value)
{
    SetText(kSet, name, matColorToString(value));
}

void LightProperties::SetProperty(const char* name, const matVector3& value)
{
    SetText(kSet, name, matVector3ToString(value));
}

void LightProperties::SetProperty(const char* name, const matQuaternion& value)
{
    SetText(kSet, name, matQuaternionToString(value));
}

void LightProperties::SetProperty(const char* name, int value)
{
    SetText(kSet, name, std::to_string(value));
}

void LightProperties::SetProperty(const char* name, unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    SetText(kSet, name, text);
}

void LightProperties::SetProperty(const char* name, float value)
{
    SetText(kSet, name, FloatText(value));
}

void LightProperties::SetProperty(const char* name, bool value)
{
    SetText(kSet, name, value ? "true" : "false");
}

// Needed beside the std::string overload: a string literal converts to bool in preference to a
// class type, so "red" would otherwise be stored as "true". Null is written as empty text.
void LightProperties::SetProperty(const char* name, const char* value)
{
    SetText(kSet, name, value ? value : "");
}

void LightProperties::SetProperty(const char* name, const std::string& value)
{
    SetText(kSet, name, value);
}

bool LightProperties::GetProperty(const char* name, matColor& out) const
{
    // Read into a local so that the caller's value stays untouched on failure; the other getters
    // do the same.
    std::string text;
    if (!GetText(kGet, name, text))
        return false;
    out = matStringToColor(text.c_str());
    return true;
}

bool LightProperties::GetProperty(const char* name, int& out) const
{
    std::string text;
    if (!GetText(kGet, name, text))
        return false;
    // Parsing stops at the first character that does not fit: "2.750000" gives 2, and text without
    // a leading number gives 0, still with a true result.
    out = std::atoi(text.c_str());
    return true;
}

bool LightProperties::GetProperty(const char* name, float& out) const
{
    std::string text;
    if (!GetText(kGet, name, text))
        return false;
    out = float(std::atof(text.c_str()));
    return true;
}

bool LightProperties::GetProperty(const char* name, std::string& out) const
{
    std::string text;
    if (!GetText(kGet, name, text))
        return false;
    out = text;
    return true;
}

// ---- the free helpers ----------------------------------------------------------------

LightProperties* CreateLightProperties(Light* light)
{
    auto* binder = new LightProperties(light);
    // The delete takes the pointer by reference and nulls it, so a failed bind returns null.
    if (!binder->IsBound())
        DeleteLightProperties(binder);
    return binder;
}

LightProperties* CreateLightWithProperties(uint32_t tag, LightMaster* master)
{
    if (!master)
        return nullptr;
    Light* light = master->CreateLight(tag);
    if (!light)
        return nullptr;
    auto* binder = new LightProperties(light);
    if (!binder->IsBound()) {
        // A light that cannot be bound is destroyed again, so the caller gets both or neither.
        master->DestroyLight(light);
        DeleteLightProperties(binder);
    }
    return binder;
}

LightProperties* CreateLightProperties(uint32_t tag, LightMaster* master)
{
    return CreateLightWithProperties(tag, master);
}

void DeleteLightProperties(LightProperties*& binder)
{
    if (!binder)
        return;
    binder->Unbind();
    delete binder;
    binder = nullptr;
}

// Once both arguments are non-null the binder is deleted whatever the result, and the caller's own
// pointer must not be used again. With a null master the binder is left alone.
bool DestroyLightWithProperties(LightMaster* master, LightProperties* binder)
{
    if (!master || !binder)
        return false;
    bool result = false;
    if (binder->IsBound()) {
        // Fetched first because Unbind clears it; unbinding then comes before the destruction, so
        // no owned set still refers to the implementation when the light goes.
        Light* light = binder->GetLight();
        binder->Unbind();
        result = master->DestroyLight(light);
    }
    DeleteLightProperties(binder);
    return result;
}

} // namespace Morvane
