// The scalar properties: typed annotations, text forms and registrations.
#include "ostrel2/properties/proPropertyScalar.h"

#include "ostrel2/properties/proStringUtils.h"

#include <strings.h>

#include <cstdlib>

// The header declares these typed bases extern, so their code is emitted here once. A new value
// type needs a line in both places or its users will not link.
template class proPropertyTyped<int, int>;
template class proPropertyTyped<unsigned int, unsigned int>;
template class proPropertyTyped<float, float>;
template class proPropertyTyped<bool, bool>;
template class proPropertyTyped<std::string, const std::string&>;
template class proPropertyTyped<std::wstring, const std::wstring&>;
// The owner templates for the same six value types, each built on its typed base.
template class proPropertyOwner<int, int, proPropertyInt>;
template class proPropertyOwner<unsigned int, unsigned int, proPropertyUint>;
template class proPropertyOwner<float, float, proPropertyFloat>;
template class proPropertyOwner<bool, bool, proPropertyBool>;
template class proPropertyOwner<std::string, const std::string&, proPropertyString>;
template class proPropertyOwner<std::wstring, const std::wstring&, proPropertyWstring>;

// The bases and Native forms register no creator, whereas each Owner form passes a proCreate
// function. The Owner form's CopyValue depends on that, since it asks the class for a new
// instance.
PRO_IMPLEMENT_CLASS(proPropertyInt, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyUint, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyFloat, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyBool, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyString, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyWstring, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyIntNative, "proPropertyInt", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyUintNative, "proPropertyUint", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyFloatNative, "proPropertyFloat", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyBoolNative, "proPropertyBool", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyStringNative, "proPropertyString", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyWstringNative, "proPropertyWstring", nullptr)
PRO_IMPLEMENT_CLASS(proPropertyIntOwner, "proPropertyInt", proCreate<proPropertyIntOwner>)
PRO_IMPLEMENT_CLASS(proPropertyUintOwner, "proPropertyUint", proCreate<proPropertyUintOwner>)
PRO_IMPLEMENT_CLASS(proPropertyFloatOwner, "proPropertyFloat", proCreate<proPropertyFloatOwner>)
PRO_IMPLEMENT_CLASS(proPropertyBoolOwner, "proPropertyBool", proCreate<proPropertyBoolOwner>)
PRO_IMPLEMENT_CLASS(proPropertyStringOwner, "proPropertyString", proCreate<proPropertyStringOwner>)
PRO_IMPLEMENT_CLASS(proPropertyWstringOwner, "proPropertyWstring", proCreate<proPropertyWstringOwner>)

namespace
{

// What ToString of both wide-string forms returns in place of the value; their FromString ignores
// its text.
const char kWideNotText[] = "Wstring is not convertible to string";

bool IsKey(const char* key, const char* name)
{
    // A null key matches nothing. Case is ignored, so "MIN" is taken as a limit too, but the limit
    // property keeps the spelling it was given.
    return key && strcasecmp(key, name) == 0;
}

// "Min" and "Max": an Owner property of the same type on the annotated
// property, its record in the annotated property's own value list.
template <class Owner, class T>
bool AddLimit(proProperty* annotated, const char* key, T value)
{
    // Any other key is left to the caller, which tries the default next and then the plain
    // annotation.
    if (!IsKey(key, "Min") && !IsKey(key, "Max"))
        return false;
    auto* limit = new Owner;
    // The name has to be set before the property is added, because the lookup below finds it by
    // that name.
    limit->SetName(key);
    annotated->AddProperty(limit);
    // The value is set only if the new limit is what the key now finds. If an earlier limit holds
    // the name, writing here would change the record that limit reads, since records are found by
    // name. The pointer is merely compared, so a refused limit is not touched.
    if (annotated->FindProperty(key) == limit)
        limit->SetValue(annotated, value);
    // The key counts as handled even when the limit was not taken, so it does not turn into a
    // plain annotation as well.
    return true;
}

template <class Native, class T, class Arg>
bool AddDefault(proPropertyTyped<T, Arg>* annotated, const char* key, Arg value)
{
    if (!IsKey(key, "Default"))
        return false;
    // The annotation holds no value of its own; it reads and writes the annotated property's
    // default, which is set next.
    annotated->AddProperty(new proDefaultAnnotation<Native, T, Arg>);
    // A refused second annotation still sets the default.
    annotated->SetDefaultValue(value);
    return true;
}

} // namespace

void proPropertyInt::AddAnnotation(const char* key, const char* value)
{
    // Converted before the key is known. For an unrelated key the text may be no number at all,
    // but the result is then unused and the original text goes to the plain annotation.
    int number = atoi(value ? value : "");
    if (AddLimit<proPropertyIntOwner>(this, key, number))
        return;
    if (AddDefault<proPropertyIntNative, int, int>(this, key, number))
        return;
    proProperty::AddAnnotation(key, value);
}

void proPropertyUint::AddAnnotation(const char* key, const char* value)
{
    // Read as a signed number and then converted, so "-1" becomes 4294967295, matching the text
    // form of unsigned values.
    unsigned int number = static_cast<unsigned int>(atoi(value ? value : ""));
    if (AddLimit<proPropertyUintOwner>(this, key, number))
        return;
    if (AddDefault<proPropertyUintNative, unsigned int, unsigned int>(this, key, number))
        return;
    proProperty::AddAnnotation(key, value);
}

void proPropertyFloat::AddAnnotation(const char* key, const char* value)
{
    // No null check is needed here because stoStringToFloat gives 0 for a null text.
    float number = stoStringToFloat(value);
    if (AddLimit<proPropertyFloatOwner>(this, key, number))
        return;
    if (AddDefault<proPropertyFloatNative, float, float>(this, key, number))
        return;
    proProperty::AddAnnotation(key, value);
}

void proPropertyBool::AddAnnotation(const char* key, const char* value)
{
    // A bool has no limits, so "Min" and "Max" end up as plain annotations.
    if (AddDefault<proPropertyBoolNative, bool, bool>(this, key, proTextIsTrue(value)))
        return;
    proProperty::AddAnnotation(key, value);
}

void proPropertyString::AddAnnotation(const char* key, const char* value)
{
    // The temporary string lives until the call returns, and by then SetDefaultValue has copied it
    // into m_default.
    if (AddDefault<proPropertyStringNative, std::string, const std::string&>(this, key,
                                                                              std::string(value ? value : "")))
        return;
    proProperty::AddAnnotation(key, value);
}

void proPropertyWstring::AddAnnotation(const char* key, const char* value)
{
    // Wide strings get neither typed limits nor a typed default, so even "Default" is kept as a
    // plain annotation.
    proProperty::AddAnnotation(key, value);
}

// ---------------------------------------------------------------- text forms

#define PRO_SCALAR_TEXT_(CLASS, TO, FROM, TYPE)                                                    \
    std::string CLASS::ToString(proObject* owner) { return TO; }                                   \
    void CLASS::FromString(proObject* owner, const char* text)                                     \
    {                                                                                              \
        text = text ? text : "";                                                                   \
        FROM;                                                                                      \
    }                                                                                              \
    int CLASS::GetDataType() const { return TYPE; }

// Gives the Native and Owner forms the same conversions. TO and FROM are pasted into the method
// bodies and therefore use the parameter names owner and text; text is already non-null when FROM
// runs.
#define PRO_SCALAR_TEXT_BOTH_(NATIVE, OWNER, TO, FROM, TYPE)                                       \
    PRO_SCALAR_TEXT_(NATIVE, TO, FROM, TYPE)                                                       \
    PRO_SCALAR_TEXT_(OWNER, TO, FROM, TYPE)

// For an int property, FromString with "42" ends in SetValue(owner, 42) and ToString gives "42"
// back. GetValue and SetValue are virtual, so one expression serves a member of the owner and a
// named record alike.
PRO_SCALAR_TEXT_BOTH_(proPropertyIntNative, proPropertyIntOwner, proStringFromInt(GetValue(owner)),
                      SetValue(owner, atoi(text)), DT_int)
PRO_SCALAR_TEXT_BOTH_(proPropertyUintNative, proPropertyUintOwner, proStringFromUint(GetValue(owner)),
                      SetValue(owner, static_cast<unsigned int>(atoi(text))), DT_uint)
PRO_SCALAR_TEXT_BOTH_(proPropertyFloatNative, proPropertyFloatOwner, proStringFromFloat(GetValue(owner)),
                      SetValue(owner, stoStringToFloat(text)), DT_float)
PRO_SCALAR_TEXT_BOTH_(proPropertyBoolNative, proPropertyBoolOwner, proStringFromBool(GetValue(owner)),
                      SetValue(owner, proTextIsTrue(text)), DT_bool)
PRO_SCALAR_TEXT_BOTH_(proPropertyStringNative, proPropertyStringOwner, GetValue(owner),
                      SetValue(owner, std::string(text)), DT_string)
// The wide form has no text form of its own; the Native one is never made.
PRO_SCALAR_TEXT_BOTH_(proPropertyWstringNative, proPropertyWstringOwner, kWideNotText, (void)owner, DT_string)
