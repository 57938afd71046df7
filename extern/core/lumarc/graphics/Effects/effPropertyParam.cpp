/*
 * Carries typed values between a bound effect parameter and the property system. Getters read
 * through the current instance and fall back to a default when there is none. Setters go through
 * Writable, which makes the instance private before the bytes are stored, and then notify the
 * owner. The scalar and string text forms are built on the typed getters and setters, so parsing
 * text copies and notifies exactly like a direct set.
 */
#include "lumarc/graphics/Effects/effPropertyParam.h"

#include "ostrel2/properties/proClassMacros.h"
#include "ostrel2/properties/proStringUtils.h"

#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

namespace {
// GetName and each PropertyChanged call share this string, so the name a listener receives is the
// name the property reports.
const std::string kValue = "Value";
} // namespace

template <class Base>
const std::string& effPropertyParam<Base>::GetName() const
{
    return kValue;
}

PRO_IMPLEMENT_CLASS(effPropertyParamInt, "proPropertyInt", proCreate<effPropertyParamInt>)
PRO_IMPLEMENT_CLASS(effPropertyParamBool, "proPropertyBool", proCreate<effPropertyParamBool>)
PRO_IMPLEMENT_CLASS(effPropertyParamFloat, "proPropertyFloat", proCreate<effPropertyParamFloat>)
PRO_IMPLEMENT_CLASS(effPropertyParamString, "proPropertyString", proCreate<effPropertyParamString>)
PRO_IMPLEMENT_CLASS(effPropertyParamColor, "matPropertyColor", proCreate<effPropertyParamColor>)

// ---- scalars: the parameter's bytes, at most the value's own size ----

namespace {
// The result of the instance's GetValue is not looked at: the value starts as zero, so a missing
// instance reads as 0.
template <class T>
T ReadScalar(effEffectImpl* impl, int index)
{
    T value{};
    if (impl)
        impl->GetValue(index, sizeof value, &value);
    return value;
}
template <class T>
void WriteScalar(effEffectImpl* impl, int index, T value)
{
    // The smaller of the two sizes is used, so a 4-byte value never runs over a smaller parameter;
    // for a 16-byte parameter only the first 4 bytes are passed.
    if (impl)
        impl->SetValue(index, std::min<size_t>(sizeof value, size_t(impl->GetParameterSize(index))), &value);
}
} // namespace

int effPropertyParamInt::GetValue(proObject*) { return ReadScalar<int32_t>(Readable(), m_index); }
void effPropertyParamInt::SetValue(proObject* owner, int value)
{
    // The owner is notified below even when there was no instance to write to or the value did not
    // change.
    WriteScalar<int32_t>(Writable(), m_index, value);
    if (owner)
        owner->PropertyChanged(kValue.c_str());
}
std::string effPropertyParamInt::ToString(proObject* owner) { return proStringFromInt(GetValue(owner)); }
// Null text is parsed as an empty string, and text without a leading number gives 0.
void effPropertyParamInt::FromString(proObject* owner, const char* text) { SetValue(owner, std::atoi(text ? text : "")); }
int effPropertyParamInt::GetDataType() const { return DT_int; }

bool effPropertyParamBool::GetValue(proObject*) { return ReadScalar<int32_t>(Readable(), m_index) != 0; }
void effPropertyParamBool::SetValue(proObject* owner, bool value)
{
    // A boolean occupies a 32-bit integer in the block, written as 0 or 1; on reading, any
    // non-zero integer counts as true.
    WriteScalar<int32_t>(Writable(), m_index, value ? 1 : 0);
    if (owner)
        owner->PropertyChanged(kValue.c_str());
}
std::string effPropertyParamBool::ToString(proObject* owner) { return GetValue(owner) ? "true" : "false"; }
void effPropertyParamBool::FromString(proObject* owner, const char* text)
{
    // Only the first four characters are compared, without regard to case: "TRUE" and "trueish"
    // are true, while "1", "yes" and null are false.
    SetValue(owner, text && strncasecmp(text, "true", 4) == 0);
}
int effPropertyParamBool::GetDataType() const { return DT_bool; }

float effPropertyParamFloat::GetValue(proObject*) { return ReadScalar<float>(Readable(), m_index); }
void effPropertyParamFloat::SetValue(proObject* owner, float value)
{
    WriteScalar<float>(Writable(), m_index, value);
    if (owner)
        owner->PropertyChanged(kValue.c_str());
}
std::string effPropertyParamFloat::ToString(proObject* owner) { return proStringFromFloat(GetValue(owner)); }
void effPropertyParamFloat::FromString(proObject* owner, const char* text)
{
    SetValue(owner, stoStringToFloat(text ? text : ""));
}
int effPropertyParamFloat::GetDataType() const { return DT_float; }

// ---- strings: stored inline, at most the parameter's size, always terminated ----

std::string effPropertyParamString::GetValue(proObject*)
{
    effEffectImpl* impl = Readable();
    if (!impl)
        return {};
    std::vector<char> bytes(size_t(impl->GetParameterSize(m_index)));
    // A parameter of size 0 leaves no buffer to read into, so it returns an empty string before
    // the instance is asked.
    if (bytes.empty() || impl->GetValue(m_index, bytes.size(), bytes.data()) < 0)
        return {};
    // The length search stops at the parameter's size, so text that fills the whole parameter
    // without a terminator is still read within bounds.
    return std::string(bytes.data(), strnlen(bytes.data(), bytes.size()));
}
void effPropertyParamString::SetValue(proObject* owner, const std::string& value)
{
    if (effEffectImpl* impl = Writable()) {
        const size_t size = size_t(impl->GetParameterSize(m_index));
        // Size 0 must be skipped, because size - 1 would wrap round to a huge count.
        if (size) {
            // Cut to size - 1 characters so the terminator always fits.
            std::vector<char> bytes(size, 0);
            std::memcpy(bytes.data(), value.data(), std::min(value.size(), size - 1));
            // The whole zero-filled buffer is stored, so a shorter string leaves no tail of the
            // previous one. With size 8, "abcdefghij" is stored as "abcdefg" and one zero.
            impl->SetValue(m_index, size, bytes.data());
        }
    }
    if (owner)
        owner->PropertyChanged(kValue.c_str());
}
std::string effPropertyParamString::ToString(proObject* owner) { return GetValue(owner); }
void effPropertyParamString::FromString(proObject* owner, const char* text) { SetValue(owner, text ? text : ""); }
int effPropertyParamString::GetDataType() const { return DT_string; }

// ---- colours: through the instance's vector access, with the colour scale ----

matColor effPropertyParamColor::GetValue(proObject*)
{
    // Opaque black is the colour reported when no effect or instance is bound.
    float v[4] = {0, 0, 0, 1};
    if (m_effect && m_effect->GetImpl())
        m_effect->GetImpl()->GetVector(m_index, v);
    return matColor(v[0], v[1], v[2], v[3]);
}
void effPropertyParamColor::SetValue(proObject* owner, const matColor& value)
{
    if (effEffectImpl* impl = Writable()) {
        const float v[4] = {value.r, value.g, value.b, value.a};
        impl->SetVector(m_index, v);
    }
    if (owner)
        owner->PropertyChanged(kValue.c_str());
}
