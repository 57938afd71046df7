// The property base: annotations, display formats and the two declared
// properties every property object has ("Name" and "IsNative").
#include "ostrel2/properties/proProperty.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matUtils.h"
#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/properties/proDisplayFormat.h"
#include "ostrel2/util/utlStringUtils.h"

#include <strings.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

// No creation function is given, because the pure virtual methods keep a plain proProperty from
// being instantiated.
PRO_IMPLEMENT_CLASS(proProperty, "proObject", nullptr)

PRO_PROPERTY_EXPR(proProperty, Name, proPropertyStringNative, o->GetName(), o->SetName(v.c_str()), "NULL")
PRO_PROPERTY_EXPR(proProperty, IsNative, proPropertyBoolNative, o->IsNative(), o->SetNative(v), "NULL")

namespace
{

const char kBadFormat[] = "##BADFORMAT##";
constexpr int kDisplayBufferSize = 1024;
// One less than the buffer, so the widest allowed field still leaves room for the terminating
// zero.
constexpr int kMaxFieldWidth = kDisplayBufferSize - 1;

proClass* StringOwnerClass()
{
    // The cached pointer is shared by all calls. The answer may be null, so DisplayFormatted tests
    // it before use.
    static std::atomic<proClass*> cls{nullptr};
    return proClassRegistry::FindClassCached(cls, "proPropertyStringOwner");
}

bool IsNumericConversion(char letter)
{
    // The letter itself is tested first because strchr also finds the terminating zero, which
    // would make '\0' pass as a numeric conversion.
    return letter && strchr("defgioux", letter) != nullptr;
}

} // namespace

proProperty::proProperty() : m_native(false) {}

proProperty::~proProperty()
{
    // The registry is handed annotation text under the property's address, so it is told before
    // that address goes out of use.
    proClassRegistry::ForgetProperty(this);
}

void proProperty::SetAnnotations(const char* text)
{
    if (!text)
        return;
    // The text is a flat key|value|key|value list. A last piece without a partner is skipped by
    // the loop: three pieces give one annotation.
    std::vector<std::string> pairs;
    proSplitPairs(text, pairs, "|");
    for (size_t i = 0; i + 1 < pairs.size(); i += 2)
        AddAnnotation(pairs[i].c_str(), pairs[i + 1].c_str());
}

void proProperty::AddAnnotation(const char* key, const char* value)
{
    if (!key)
        return;
    // These two keys become bool annotations, the type IsReadonly and IsTransient insist on; any
    // other key is stored as a string.
    if (strcasecmp(key, "Readonly") == 0 || strcasecmp(key, "Transient") == 0) {
        auto* annotation = new proPropertyBoolOwner;
        annotation->SetName(key);
        AddProperty(annotation);
        // A refused annotation has been destroyed by AddProperty.
        if (FindProperty(key) == annotation)
            annotation->SetValue(this, proTextIsTrue(value));
        return;
    }
    // For string annotations the last one wins. The old entry has to go before the new one is
    // added, since both carry the same name: "Display|%d|Display|%i" ends up with %i.
    if (proProperty* existing = FindProperty(key)) {
        proClass* cls = GetClass();
        COR_REPORT_AT("properties/proProperty", 125, corLevelWarning, "Duplicate annotation %s for %s", key,
                      cls ? cls->GetName().c_str() : "");
        RemoveProperty(existing);
    }
    auto* annotation = new proPropertyStringOwner;
    annotation->SetName(key);
    AddProperty(annotation);
    // Only the addresses are compared, so a refused and already destroyed annotation is never
    // dereferenced. The value is stored with this property as owner, and a null value becomes an
    // empty string.
    if (FindProperty(key) == annotation)
        annotation->SetValue(this, std::string(value ? value : ""));
}

bool proProperty::IsReadonly()
{
    // The first bool property named exactly "Readonly" decides. Its value is read with this
    // property as the owner, since annotations belong to the property and not to the object it
    // describes.
    int count = GetPropertyCount();
    for (int i = 0; i < count; ++i) {
        proProperty* annotation = GetPropertyAt(i);
        if (annotation && annotation->GetDataType() == DT_bool && annotation->GetName() == "Readonly") {
            auto* typed = dynamic_cast<proPropertyBool*>(annotation);
            return typed && typed->GetValue(this);
        }
    }
    return false;
}

bool proProperty::IsTransient()
{
    proProperty* annotation = FindProperty("Transient");
    if (!annotation || annotation->GetDataType() != DT_bool)
        return false;
    // The data type alone does not prove the C++ class, so the cast is checked as well and a
    // mismatch answers false.
    auto* typed = dynamic_cast<proPropertyBool*>(annotation);
    return typed && typed->GetValue(this);
}

std::string proProperty::GetDisplayText(proObject* owner)
{
    return DisplayFormatted("Display", owner);
}

std::string proProperty::GetDisplayInlineText(proObject* owner)
{
    return DisplayFormatted("DisplayInline", owner);
}

std::string proProperty::DisplayFormatted(const char* key, proObject* owner)
{
    // Only a string Owner property counts as a format, so a property of another class that happens
    // to have the same name is passed over. If that class is not registered nothing matches, and
    // the result is empty, just as when there is no annotation.
    proClass* stringOwner = StringOwnerClass();
    proProperty* annotation = nullptr;
    int count = GetPropertyCount();
    for (int i = 0; i < count && !annotation; ++i) {
        proProperty* candidate = GetPropertyAt(i);
        if (candidate && candidate->GetName() == key && stringOwner && candidate->GetClass() &&
            candidate->GetClass()->Instanceof(stringOwner))
            annotation = candidate;
    }
    if (!annotation)
        return std::string();

    // Two owners are in play: the format text is read with this property as owner, while the value
    // to show is read further down from the owner passed in.
    std::string format = annotation->ToString(this);
    int type = GetDataType();
    // Among the named types this covers string, object, enum and custom. DT_bitfield (8) is left
    // out, so a bitfield is formatted as a number through its proPropertyUint base.
    bool textType = type == 4 || type == 5 || type == 6 || type == 7 || type == 9 || type == 10;
    proDisplayFormatRules rules;
    // Exactly one conversion is asked for, because only one value is printed; conversions[0] below
    // depends on a successful parse having delivered it.
    rules.count = 1;
    rules.maxField = kMaxFieldWidth;
    rules.extraDotsEnd = true;
    std::vector<proDisplayConversion> conversions;
    if (!proParseDisplayFormat(format, rules, conversions))
        return kBadFormat;
    const proDisplayConversion& f = conversions[0];
    // Text takes %s without a precision, and numbers take one of the numeric letters. A mismatch,
    // such as %s on an int property, gives the bad-format text instead of reaching snprintf.
    bool stringConversion = f.letter == 's' && f.precision < 0;
    bool numericConversion = IsNumericConversion(f.letter);
    if (textType ? !stringConversion : !numericConversion)
        return kBadFormat;

    char buffer[kDisplayBufferSize];
    buffer[0] = '\0';
    if (textType) {
        std::string text;
        if (auto* narrow = dynamic_cast<proPropertyString*>(this))
            text = narrow->GetValue(owner);
        else if (auto* wide = dynamic_cast<proPropertyWstring*>(this))
            text = Morvane::Narrow(wide->GetValue(owner));
        else
            text = ToString(owner);
        // Longer text is cut by snprintf to 1023 characters plus the terminator.
        snprintf(buffer, sizeof buffer, f.Spec().c_str(), text.c_str());
    } else {
        // The value goes in as the conversion's own type, whatever the
        // property's type, so printf never reads an argument of another type.
        double number = 0.0;
        // The value is kept both as integer and as double so that either family of letters can be
        // served: an int 7 under %f prints 7.000000. A long long holds the full range of both int
        // and unsigned int. A property of none of the four kinds prints as zero.
        long long integer = 0;
        if (auto* p = dynamic_cast<proPropertyInt*>(this))
            integer = p->GetValue(owner), number = static_cast<double>(integer);
        else if (auto* p = dynamic_cast<proPropertyUint*>(this))
            integer = p->GetValue(owner), number = static_cast<double>(integer);
        else if (auto* p = dynamic_cast<proPropertyFloat*>(this))
            number = p->GetValue(owner), integer = matClampToLongLong(number);
        else if (auto* p = dynamic_cast<proPropertyBool*>(this))
            integer = p->GetValue(owner) ? 1 : 0, number = static_cast<double>(integer);
        // The casts narrow the value to the size these letters read: an int of -1 under %x is
        // passed as 4294967295 and prints ffffffff.
        if (f.letter == 'd' || f.letter == 'i')
            snprintf(buffer, sizeof buffer, f.Spec().c_str(), static_cast<int>(integer));
        else if (f.letter == 'o' || f.letter == 'u' || f.letter == 'x')
            snprintf(buffer, sizeof buffer, f.Spec().c_str(),
                     static_cast<unsigned int>(integer));
        else
            snprintf(buffer, sizeof buffer, f.Spec().c_str(), number);
    }
    // The printed field replaces the conversion between start and end, and the text around it is
    // kept: "Size: %d mm" with 5 gives "Size: 5 mm".
    std::string result = format.substr(0, f.start) + buffer + format.substr(f.end);
    // The surrounding text can push the total past the limit even when the field fitted, so the
    // whole is cut again: 1000 bytes of text and a 100 byte field end at 1023.
    if (result.size() > static_cast<size_t>(kDisplayBufferSize - 1))
        result.resize(kDisplayBufferSize - 1);
    return result;
}

// ---------------------------------------------------------------- declared properties

void proDeclareProperty(proProperty* property, proClass* ownerClass, bool declared)
{
    // The class is looked up again by name, and the property is listed only if the registry knows
    // it. The native flag below is set in either case, also for instances that are not the
    // declared one.
    if (declared && ownerClass) {
        if (proClass* cls = proClassRegistry::FindClass(ownerClass->GetName().c_str()))
            cls->AddProperty(property);
    }
    property->SetNative(true);
}

void proDeclareAnnotations(proProperty* property, const char* text, bool declared)
{
    if (declared)
        proClassRegistry::SetPropertyAnnotations(property, text);
}

void proDeclareObjectAnnotations(proProperty* property, const char* text, const char* objectClass, bool declared)
{
    if (!declared)
        return;
    std::string annotations;
    // The text "NULL" stands for no annotations, as do null and empty. "Readonly|true" with class
    // proObject becomes "Readonly|true|ObjectType|proObject"; with "NULL" only
    // "ObjectType|proObject" remains.
    if (text && *text && strcmp(text, "NULL") != 0) {
        annotations = text;
        annotations += "|";
    }
    annotations += "ObjectType|";
    annotations += objectClass ? objectClass : "";
    proClassRegistry::SetPropertyAnnotations(property, annotations.c_str());
}

const std::string& proDefaultAnnotationName()
{
    // Made on the first call and kept from then on, so callers may hold the reference.
    static const std::string name("Default");
    return name;
}

bool proTextIsTrue(const char* text)
{
    // Only the first four letters are compared, in any case: "TRUE" and "trueish" are true, while
    // "1" and null are false.
    return text && strncasecmp(text, "true", 4) == 0;
}
