// Math and geometry properties and the text forms of their values.
#include "ostrel2/math/matProperty.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "ostrel2/math/matUtils.h"
#include "ostrel2/properties/proDisplayFormat.h"
#include "ostrel2/properties/proStringUtils.h"

// ---- text forms ----------------------------------------------------------------
namespace {

// JoinFloats sizes its buffer from this limit, so both change together.
constexpr int kFloatLimit = 16;

// The separator goes before every value but the first, so the text has no trailing comma and
// ScanNumbers can split it again.
std::string JoinFloats(const float* values, int count) {
    std::string text;
    char buffer[kFloatLimit + 2];
    for (int i = 0; i < count; ++i) {
        if (i) text += ", ";
        text += stoFloatToString(buffer, values[i], kFloatLimit);
    }
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The terminator counts as an end, which keeps the inner loop of ScanNumbers inside the text.
bool EndsNumber(char c) { return c == '\0' || c == ' ' || c == '\t' || c == ','; }
bool EndsNumber(wchar_t c) { return c == L'\0' || c == L' ' || c == L'\t' || c == L','; }

// The number scan: up to count numbers, each starting at a digit or a "-"
// right before one and running to a blank, tab, comma or the end. Every
// number's text goes to convert; returns how many were found.
template <class Char, class Convert>
int ScanNumbers(const Char* text, int count, Convert convert) {
    // Null text finds nothing, so callers keep the defaults they filled in beforehand.
    if (!text) return 0;
    int found = 0;
    const Char* p = text;
    while (found < count) {
        while (*p && !(IsDigit(*p) || (*p == Char('-') && IsDigit(p[1])))) ++p;
        if (!*p) break;
        // A start character is never an end character, so each pass consumes at least one
        // character and the loop finishes. "x=1.5, -2" yields "1.5" and then "-2"; an exponent as
        // in "1e-3" stays in one piece.
        const Char* end = p;
        while (!EndsNumber(*end)) ++end;
        convert(found, std::basic_string<Char>(p, end));
        ++found;
        p = end;
    }
    return found;
}

// Slots without a number are left untouched, so the caller must fill values with its defaults
// first.
void ScanFloats(const char* text, float* values, int count) {
    ScanNumbers(text, count, [values](int i, const std::string& number) { values[i] = stoStringToFloat(number.c_str()); });
}

void ScanFloats(const wchar_t* text, float* values, int count) {
    ScanNumbers(text, count, [values](int i, const std::wstring& number) {
        values[i] = float(std::wcstod(number.c_str(), nullptr));
    });
}

// The fields of "%d,%d[,%d,%d]": each an optionally signed decimal after
// optional blanks, fields separated by exactly one comma. Values out of the
// 32-bit range are limited to it.
bool ScanIntFields(const char* text, int32_t* values, int count) {
    // On a false return the leading fields may already be written, so callers must discard the
    // whole array.
    if (!text) return false;
    const char* p = text;
    for (int i = 0; i < count; ++i) {
        if (i) {
            // The comma must follow the digits directly, while strtoll skips blanks after it: "3,
            // 4" is accepted and "3 ,4" is refused. Text after the last field is not looked at.
            if (*p != ',') return false;
            ++p;
        }
        char* end = nullptr;
        errno = 0;
        const long long v = std::strtoll(p, &end, 10);
        if (end == p) return false;
        // 3000000000 becomes 2147483647. Numbers too long even for 64 bits are limited by strtoll
        // first and then land on the same bounds.
        values[i] = int32_t(v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : v));
        p = end;
    }
    return true;
}

}  // namespace

std::string matVector3ToString(const matVector3& v) {
    const float f[3] = {v.x, v.y, v.z};
    return JoinFloats(f, 3);
}

std::string matQuaternionToString(const matQuaternion& q) {
    const float f[4] = {q.x, q.y, q.z, q.w};
    return JoinFloats(f, 4);
}

std::string matColorToString(const matColor& c) {
    const float f[4] = {c.r, c.g, c.b, c.a};
    return JoinFloats(f, 4);
}

std::string matMatrixToString(const matMatrix4x4& m) { return JoinFloats(&m.m[0][0], 16); }

std::string matColorIntToString(const matColorInt& c) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%d, %d, %d, %d", c.GetBlue(), c.GetGreen(), c.GetRed(), c.GetAlpha());
    return buffer;
}

std::string utlPointToString(const utlPoint& p) {
    char buffer[32];
    // Two extreme 32-bit values with signs and the comma take 23 characters, which fits the
    // buffer.
    std::snprintf(buffer, sizeof buffer, "%d,%d", p.x, p.y);
    return buffer;
}

std::string utlRectToString(const utlRect& r) {
    char buffer[64];
    // Four extreme values take 47 characters with their commas.
    std::snprintf(buffer, sizeof buffer, "%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
    return buffer;
}

matVector3 matStringToVector3(const char* text) {
    float f[3] = {0, 0, 0};
    ScanFloats(text, f, 3);
    return matVector3(f[0], f[1], f[2]);
}

matQuaternion matStringToQuaternion(const char* text) {
    // Text that holds only x, y and z leaves w at 0. The identity is used only for null or empty
    // text, and that choice is made in the property traits.
    float f[4] = {0, 0, 0, 0};
    ScanFloats(text, f, 4);
    return matQuaternion(f[0], f[1], f[2], f[3]);
}

matColor matStringToColor(const char* text) {
    float f[4] = {0, 0, 0, 1};
    ScanFloats(text, f, 4);
    return matColor(f[0], f[1], f[2], f[3]);
}

matMatrix4x4 matStringToMatrix(const char* text) {
    matMatrix4x4 m;
    float* f = &m.m[0][0];
    // The default constructor leaves the elements undefined, so they are cleared before the scan.
    // A text with fewer than 16 numbers therefore ends in zeros, not in identity elements.
    for (int i = 0; i < 16; ++i) f[i] = 0.0f;
    ScanFloats(text, f, 16);
    return m;
}

matColorInt matStringToColorInt(const char* text) {
    uint8_t bytes[4] = {255, 255, 255, 255};  // blue, green, red, alpha
    ScanNumbers(text, 4, [&bytes](int i, const std::string& number) {
        // Only the low 8 bits are kept, so 256 wraps to 0 and -1 becomes 255.
        bytes[i] = uint8_t(unsigned(std::strtol(number.c_str(), nullptr, 10)) & 0xFFu);
    });
    // The text runs blue first but the constructor takes red first: "10, 20, 30, 40" becomes
    // matColorInt(30, 20, 10, 40).
    return matColorInt(bytes[2], bytes[1], bytes[0], bytes[3]);
}

utlPoint utlStringToPoint(const char* text) {
    int32_t v[2];
    // v has no initial values, so it may be read only after a successful scan.
    if (!ScanIntFields(text, v, 2)) return utlPoint::Zero;
    return utlPoint(v[0], v[1]);
}

utlRect utlStringToRect(const char* text) {
    int32_t v[4];
    if (!ScanIntFields(text, v, 4)) return utlRect::Zero;
    return utlRect(v[0], v[1], v[2], v[3]);
}

std::wstring matMatrixToWString(const matMatrix4x4& m) {
    std::wstring text;
    wchar_t buffer[64];
    const float* f = &m.m[0][0];
    for (int i = 0; i < 16; ++i) {
        // The largest float needs 47 characters with sign and six decimals, so the separator and
        // terminator still fit in 64. Six decimals are all that is kept: 0.0000001 is written as
        // 0.000000.
        std::swprintf(buffer, 64, L"%f, ", double(f[i]));
        text += buffer;
    }
    // "%f, " for all but the last, "%f " for the last.
    text.erase(text.size() - 2, 1);
    return text;
}

std::wstring matVector3ToWString(const matVector3& v) {
    wchar_t buffer[160];
    // Three numbers of at most 47 characters and two separators make 145, within the buffer.
    std::swprintf(buffer, 160, L"%f, %f, %f", double(v.x), double(v.y), double(v.z));
    return buffer;
}

matMatrix4x4 matWStringToMatrix(const wchar_t* text) {
    matMatrix4x4 m;
    float* f = &m.m[0][0];
    for (int i = 0; i < 16; ++i) f[i] = 0.0f;
    ScanFloats(text, f, 16);
    return m;
}

matVector3 matWStringToVector3(const wchar_t* text) {
    float f[3] = {0, 0, 0};
    ScanFloats(text, f, 3);
    return matVector3(f[0], f[1], f[2]);
}

// ---- per-type rules ------------------------------------------------------------------
template <>
struct matPropertyTraits<matMatrix4x4> {
    // GetDefaultValue checks annotations against this name, so it has to match the name under
    // which the base class is registered.
    static constexpr const char* kBaseName = "matPropertyMatrix";
    // Zero makes GetDisplayText and GetDisplayInlineText use the proProperty versions, which is
    // why Components can stay empty.
    static constexpr int kDisplayComponents = 0;
    static std::string ToString(const matMatrix4x4& v) { return matMatrixToString(v); }
    // Null or empty text means identity, but other text without a number gives the all-zero matrix
    // of matStringToMatrix.
    static matMatrix4x4 Parse(const char* t) { return (!t || !*t) ? matMatrix4x4::Identity : matStringToMatrix(t); }
    static matMatrix4x4 Fixed() { return matMatrix4x4::Identity; }
    static void Components(const matMatrix4x4&, double*) {}
};

template <>
struct matPropertyTraits<matVector3> {
    static constexpr const char* kBaseName = "matPropertyVector3";
    // Must equal the number of values Components writes and must not exceed the four slots in
    // Display.
    static constexpr int kDisplayComponents = 3;
    static std::string ToString(const matVector3& v) { return matVector3ToString(v); }
    static matVector3 Parse(const char* t) { return (!t || !*t) ? matVector3::Zero : matStringToVector3(t); }
    static matVector3 Fixed() { return matVector3::Zero; }
    static void Components(const matVector3& v, double* out) {
        out[0] = v.x;
        out[1] = v.y;
        out[2] = v.z;
    }
};

template <>
struct matPropertyTraits<matQuaternion> {
    static constexpr const char* kBaseName = "matPropertyQuaternion";
    static constexpr int kDisplayComponents = 0;
    static std::string ToString(const matQuaternion& v) { return matQuaternionToString(v); }
    static matQuaternion Parse(const char* t) {
        return (!t || !*t) ? matQuaternion::Identity : matStringToQuaternion(t);
    }
    static matQuaternion Fixed() { return matQuaternion::Identity; }
    static void Components(const matQuaternion&, double*) {}
};

template <>
struct matPropertyTraits<matColor> {
    static constexpr const char* kBaseName = "matPropertyColor";
    static constexpr int kDisplayComponents = 4;
    static std::string ToString(const matColor& v) { return matColorToString(v); }
    static matColor Parse(const char* t) { return matPropertyColor::ParseColor(t); }
    static matColor Fixed() { return matColor(0, 0, 0, 1); }
    static void Components(const matColor& c, double* out) {
        out[0] = c.r;
        out[1] = c.g;
        out[2] = c.b;
        out[3] = c.a;
    }
};

template <>
struct matPropertyTraits<matColorInt> {
    static constexpr const char* kBaseName = "matPropertyColorInt";
    static constexpr int kDisplayComponents = 4;
    static std::string ToString(const matColorInt& v) { return matColorIntToString(v); }
    static matColorInt Parse(const char* t) {
        // Empty text gives opaque black, with alpha in the top byte. Non-empty text starts from
        // 255 in each byte instead, so "0" alone gives blue 0 and 255 for the rest.
        return (!t || !*t) ? matColorInt(0xFF000000u) : matStringToColorInt(t);
    }
    static matColorInt Fixed() { return matColorInt(0xFF000000u); }
    static void Components(const matColorInt& v, double* out) {
        // Going through matColor gives display formats the order red, green, blue, alpha, unlike
        // the text form, which starts with blue.
        matColor c;
        c.FromD3DColor(v.value);
        matPropertyTraits<matColor>::Components(c, out);
    }
};

template <>
struct matPropertyTraits<utlRect> {
    static constexpr const char* kBaseName = "utlPropertyRect";
    static constexpr int kDisplayComponents = 0;
    static std::string ToString(const utlRect& v) { return utlRectToString(v); }
    // Needs no test for empty text: ScanIntFields refuses null and empty input, and the result is
    // the same zero value as Fixed.
    static utlRect Parse(const char* t) { return utlStringToRect(t); }
    static utlRect Fixed() { return utlRect::Zero; }
    static void Components(const utlRect&, double*) {}
};

template <>
struct matPropertyTraits<utlPoint> {
    static constexpr const char* kBaseName = "utlPropertyPoint";
    static constexpr int kDisplayComponents = 0;
    static std::string ToString(const utlPoint& v) { return utlPointToString(v); }
    static utlPoint Parse(const char* t) { return utlStringToPoint(t); }
    static utlPoint Fixed() { return utlPoint::Zero; }
    static void Components(const utlPoint&, double*) {}
};

matColor matPropertyColor::ParseColor(const char* text) {
    if (!text || !*text) return matColor(0, 0, 0, 1);
    return matStringToColor(text);
}

// ---- the typed bases -------------------------------------------------------------
namespace {

constexpr int kDisplayBufferSize = 1024;
// Keeps every conversion inside the display buffer: even the largest double in "%f" has 309 digits
// before the point, and 64 decimals bring it to about 375 characters.
constexpr int kMaxFieldDigits = 64;  // width and precision are capped at this
const char kBadFormat[] = "##BADFORMAT##";

// Formats each component with its own conversion, converting it to the
// conversion's type: printf never reads an argument of another type.
std::string ApplyFormat(const std::string& format, const std::vector<proDisplayConversion>& conversions,
                        const double* values) {
    std::string result;
    char buffer[kDisplayBufferSize];
    // at marks the end of the format text already handled. With "X=%.1f Y=%d" and the values 1.5
    // and 7, the passes append "X=", "1.5", " Y=" and "7".
    size_t at = 0;
    for (size_t i = 0; i < conversions.size(); ++i) {
        const proDisplayConversion& c = conversions[i];
        const std::string spec = c.Spec();
        result.append(format, at, c.start - at);
        const double v = values[i];
        // The value is a double, but these letters make printf read an int, so it is converted and
        // limited to the int range first.
        if (c.letter == 'd' || c.letter == 'i')
            std::snprintf(buffer, sizeof buffer, spec.c_str(), matClampToInt(v));
        else if (c.letter == 'o' || c.letter == 'u' || c.letter == 'x')
            std::snprintf(buffer, sizeof buffer, spec.c_str(), unsigned(matClampToInt(v)));
        else
            std::snprintf(buffer, sizeof buffer, spec.c_str(), v);
        result += buffer;
        at = c.end;
    }
    // Appends the text after the last conversion, or the whole format when it has none.
    result.append(format, at, std::string::npos);
    // Each piece fits the buffer, but the joined text can be longer, so it is cut to 1023
    // characters.
    if (result.size() > size_t(kDisplayBufferSize - 1)) result.resize(kDisplayBufferSize - 1);
    return result;
}

bool IsKey(const char* key, const char* name) { return key && strcasecmp(key, name) == 0; }

// "Default": an Owner property of the same type on the annotated property,
// its record in the annotated property's own value list.
template <class Owner, class T>
bool AddDefault(proProperty* annotated, const char* key, const char* value) {
    // False tells the calling AddAnnotation to pass the key on to proProperty.
    if (!IsKey(key, "Default")) return false;
    auto* annotation = new Owner;
    annotation->SetName(key);
    // This hands the annotation over and may delete it, so afterwards its pointer is only compared
    // until the lookup proves it was kept. The value is set after that, with the annotated
    // property as owner.
    annotated->AddProperty(annotation);
    // A refused second annotation is deleted by AddProperty; the first stays.
    if (annotated->FindProperty(key) == annotation)
        annotation->SetValue(annotated, matPropertyTraits<T>::Parse(value));
    // True also when a second annotation was refused: the key was recognised, so the general
    // handling must not see it.
    return true;
}

}  // namespace

template <class T>
std::string matPropertyTyped<T>::ToString(proObject* owner) {
    return matPropertyTraits<T>::ToString(GetValue(owner));
}

template <class T>
void matPropertyTyped<T>::FromString(proObject* owner, const char* text) {
    // Text that cannot be read still changes the value, because Parse falls back to a default and
    // does not report failure.
    SetValue(owner, matPropertyTraits<T>::Parse(text));
}

template <class T>
void matPropertyTyped<T>::Write(proObjectWriter* writer, proObject* owner) {
    // Stores the same text that ToString gives, so Read can restore it through FromString under
    // the same name.
    writer->PutPropValue(GetName().c_str(), ToString(owner));
}

template <class T>
void matPropertyTyped<T>::Read(proObjectReader* reader, proObject* owner) {
    // If the text stays empty, FromString still sets a value: identity, zero or opaque black,
    // depending on the type.
    std::string text;
    reader->GetPropValue(GetName().c_str(), text);
    FromString(owner, text.c_str());
}

template <class T>
T matPropertyTyped<T>::GetDefaultValue() {
    proProperty* annotation = FindProperty("Default");
    if (annotation && annotation->GetClass() &&
        proIsInstanceOf(annotation->GetClass(), matPropertyTraits<T>::kBaseName)) {
        // The default was stored with the annotated property as its owner, so it is read with
        // this, not with the object whose value is missing.
        if (auto* typed = dynamic_cast<matPropertyTyped<T>*>(annotation)) return typed->GetValue(this);
    }
    return matPropertyTraits<T>::Fixed();
}

template <class T>
std::string matPropertyTyped<T>::GetDisplayText(proObject* owner) {
    if (matPropertyTraits<T>::kDisplayComponents == 0) return proProperty::GetDisplayText(owner);
    return Display("Display", owner);
}

template <class T>
std::string matPropertyTyped<T>::GetDisplayInlineText(proObject* owner) {
    if (matPropertyTraits<T>::kDisplayComponents == 0) return proProperty::GetDisplayInlineText(owner);
    return Display("DisplayInline", owner);
}

template <class T>
std::string matPropertyTyped<T>::Display(const char* key, proObject* owner) {
    // Without this class no candidate can match, and the result is an empty string.
    proClass* stringOwner = proClassRegistry::FindClass("proPropertyStringOwner");
    proProperty* annotation = nullptr;
    const int count = GetPropertyCount();
    for (int i = 0; i < count && !annotation; ++i) {
        proProperty* candidate = GetPropertyAt(i);
        // Name and class must both fit. An annotation with the right name but another class is
        // passed over and the search goes on; the first full match wins.
        if (candidate && candidate->GetName() == key && stringOwner && candidate->GetClass() &&
            candidate->GetClass()->Instanceof(stringOwner))
            annotation = candidate;
    }
    if (!annotation) return std::string();
    // The format text is a value held for this property, so this is the owner here, while the
    // displayed value below is read from the caller's owner.
    const std::string format = annotation->ToString(this);
    // The format ends up in snprintf, so it is checked before use. The rules limit the number of
    // conversions to the components available, the field sizes to the buffer, and the letters to
    // those ApplyFormat has a matching argument type for.
    proDisplayFormatRules rules;
    rules.count = matPropertyTraits<T>::kDisplayComponents;
    rules.maxField = kMaxFieldDigits;
    rules.letters = "defgioux";
    std::vector<proDisplayConversion> conversions;
    // A format that breaks the rules shows the marker text, and the value is not read at all.
    if (!proParseDisplayFormat(format, rules, conversions)) return kBadFormat;
    // Four slots cover the largest component count, that of the colours.
    double values[4] = {0, 0, 0, 0};
    matPropertyTraits<T>::Components(GetValue(owner), values);
    return ApplyFormat(format, conversions, values);
}

// The header declares these instantiations extern, so the member bodies are generated only here,
// after the traits they use. A new value type needs its traits, a line here and an extern line in
// the header.
template class matPropertyTyped<matMatrix4x4>;
template class matPropertyTyped<matVector3>;
template class matPropertyTyped<matQuaternion>;
template class matPropertyTyped<matColor>;
template class matPropertyTyped<matColorInt>;
template class matPropertyTyped<utlRect>;
template class matPropertyTyped<utlPoint>;

// The pasted Owner name selects the annotation class: matPropertyVector3 creates a
// matPropertyVector3Owner for "Default". The override sits in each base because the shared
// template does not know its Owner form.
#define MAT_PROPERTY_ANNOTATION_(BASE, T)                                                          \
    void BASE::AddAnnotation(const char* key, const char* value) {                                 \
        if (!AddDefault<BASE##Owner, T>(this, key, value)) proProperty::AddAnnotation(key, value); \
    }
MAT_PROPERTY_ANNOTATION_(matPropertyMatrix, matMatrix4x4)
MAT_PROPERTY_ANNOTATION_(matPropertyVector3, matVector3)
MAT_PROPERTY_ANNOTATION_(matPropertyQuaternion, matQuaternion)
MAT_PROPERTY_ANNOTATION_(matPropertyColor, matColor)
MAT_PROPERTY_ANNOTATION_(matPropertyColorInt, matColorInt)
MAT_PROPERTY_ANNOTATION_(utlPropertyRect, utlRect)
MAT_PROPERTY_ANNOTATION_(utlPropertyPoint, utlPoint)
#undef MAT_PROPERTY_ANNOTATION_

// Registration order: the math bases, their Native and Owner forms, then the
// geometry classes.
PRO_IMPLEMENT_CLASS(matPropertyMatrix, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyVector3, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyQuaternion, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyColor, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyColorInt, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyMatrixNative, "matPropertyMatrix", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyVector3Native, "matPropertyVector3", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyQuaternionNative, "matPropertyQuaternion", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyColorNative, "matPropertyColor", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyColorIntNative, "matPropertyColorInt", nullptr)
PRO_IMPLEMENT_CLASS(matPropertyMatrixOwner, "matPropertyMatrix", proCreate<matPropertyMatrixOwner>)
PRO_IMPLEMENT_CLASS(matPropertyVector3Owner, "matPropertyVector3", proCreate<matPropertyVector3Owner>)
PRO_IMPLEMENT_CLASS(matPropertyQuaternionOwner, "matPropertyQuaternion", proCreate<matPropertyQuaternionOwner>)
PRO_IMPLEMENT_CLASS(matPropertyColorOwner, "matPropertyColor", proCreate<matPropertyColorOwner>)
PRO_IMPLEMENT_CLASS(matPropertyColorIntOwner, "matPropertyColorInt", proCreate<matPropertyColorIntOwner>)
PRO_IMPLEMENT_CLASS(utlPropertyRect, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(utlPropertyPoint, "proProperty", nullptr)
PRO_IMPLEMENT_CLASS(utlPropertyRectNative, "utlPropertyRect", nullptr)
PRO_IMPLEMENT_CLASS(utlPropertyPointNative, "utlPropertyPoint", nullptr)
PRO_IMPLEMENT_CLASS(utlPropertyRectOwner, "utlPropertyRect", proCreate<utlPropertyRectOwner>)
PRO_IMPLEMENT_CLASS(utlPropertyPointOwner, "utlPropertyPoint", proCreate<utlPropertyPointOwner>)
