// Text conversions of values, lists, typed reading and setting, and paths.
#include "ostrel2/properties/proStringUtils.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matUtils.h"
#include "ostrel2/properties/proPropertyEnum.h"
#include "ostrel2/properties/utlTokenizer.h"
#include "ostrel2/util/utlStringUtils.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace
{

const char kSource[] = "properties/proStringUtils";

// Each conversion below passes its own number, which tells the reports apart.
void Unimplemented(int line)
{
    corReportErrorOrAbort(kSource, line, corLevelError, "Unimplemented code reached");
}

int WideToInt(const std::wstring& text)
{
    // Reading stops at the first character that does not belong to the number, and text that
    // starts with no number gives 0.
    return static_cast<int>(wcstol(text.c_str(), nullptr, 10));
}

// The property's typed bases; a wide-string property reports the string
// code, so it is told apart by its class.
proPropertyInt* AsInt(proProperty* p) { return dynamic_cast<proPropertyInt*>(p); }
// Matches enumeration properties as well, because proPropertyEnum derives from proPropertyUint;
// the DT_enum cases below rely on this.
proPropertyUint* AsUint(proProperty* p) { return dynamic_cast<proPropertyUint*>(p); }
proPropertyFloat* AsFloat(proProperty* p) { return dynamic_cast<proPropertyFloat*>(p); }
proPropertyBool* AsBool(proProperty* p) { return dynamic_cast<proPropertyBool*>(p); }
proPropertyString* AsString(proProperty* p) { return dynamic_cast<proPropertyString*>(p); }
proPropertyWstring* AsWide(proProperty* p) { return dynamic_cast<proPropertyWstring*>(p); }
proPropertyObject* AsObject(proProperty* p) { return dynamic_cast<proPropertyObject*>(p); }

// The data type as the conversions see it: 5 for a wide-string property.
int ConversionType(proProperty* p)
{
    // The switches below list 5 beside the DT_ codes they handle, so it must stay different from
    // those codes or they would not compile.
    int type = p->GetDataType();
    if (type == DT_string && AsWide(p))
        return 5;
    return type;
}

template <class Char>
bool IsDigit(Char c)
{
    // Written out instead of calling isdigit so that it serves char and wchar_t alike, does not
    // depend on the locale and accepts negative char values.
    return c >= '0' && c <= '9';
}

template <class Char>
bool IsLetter(Char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads one number per comma-separated piece and appends it; values already in the vector stay.
// The read function converts from the pointer it is given without moving it, so the loop finds the
// next comma itself.
template <class Char, class T, class Read>
void ParseNumbers(const Char* text, std::vector<T>& values, Read read)
{
    if (!text)
        return;
    const Char* p = text;
    for (;;) {
        // Skipping to a digit can run over commas, so an empty piece adds nothing: "1,,2" gives
        // the two values 1 and 2.
        while (*p && !IsDigit(*p))
            ++p;
        if (!*p)
            return;
        values.push_back(read(p));
        // Passes the digits just read and anything after them, so "12abc,3" gives 12 and 3.
        while (*p && *p != ',')
            ++p;
        if (!*p)
            return;
        ++p;
    }
}

template <class Char>
void ParseBools(const Char* text, std::vector<bool>& values)
{
    if (!text)
        return;
    const Char* p = text;
    for (;;) {
        // A piece counts once it has a letter; one with digits alone is skipped and adds no value.
        while (*p && !IsLetter(*p))
            ++p;
        if (!*p)
            return;
        const Char* end = p;
        while (*end && *end != ',')
            ++end;
        static const char kTrue[] = "true";
        // The piece, from its first letter up to the comma, must be exactly four characters long.
        // "true " with a trailing blank therefore gives false, unlike proTextIsTrue, which
        // compares the first four characters alone.
        bool isTrue = end - p == 4;
        // Setting bit 0x20 turns an ASCII capital into its small letter: 'T' is 0x54 and becomes
        // 0x74, 't'.
        for (int i = 0; isTrue && i < 4; ++i)
            isTrue = (p[i] | 0x20) == kTrue[i];
        values.push_back(isTrue);
        p = end;
        if (!*p)
            return;
        ++p;
    }
}

template <class T, class Format>
std::string JoinNarrow(int count, const T* values, Format format)
{
    std::string text;
    // A null array gives an empty text whatever the count. The separator goes before each value
    // but the first, so 1, 2 and 3 give "1, 2, 3".
    for (int i = 0; values && i < count; ++i) {
        if (i)
            text += ", ";
        text += format(values[i]);
    }
    return text;
}

template <class T, class Format>
std::wstring JoinWide(int count, const T* values, Format format)
{
    std::wstring text;
    for (int i = 0; values && i < count; ++i) {
        if (i)
            text += L", ";
        text += format(values[i]);
    }
    return text;
}

std::string Narrowf(const char* format, double value)
{
    // Ample for "%f" with the largest float, which takes 39 digits before the point and six after
    // it.
    char buffer[512];
    snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

std::wstring Widef(const wchar_t* format, double value)
{
    wchar_t buffer[512];
    // The wide call counts characters, not bytes, hence the division.
    swprintf(buffer, sizeof buffer / sizeof buffer[0], format, value);
    return buffer;
}

} // namespace

// ---------------------------------------------------------------- scalars

std::string proStringFromInt(int value)
{
    // The longest result, "-2147483648", takes 11 characters and the terminator.
    char buffer[16];
    snprintf(buffer, sizeof buffer, "%d", value);
    return buffer;
}

std::string proStringFromUint(unsigned int value)
{
    // Written through the signed form, so 4294967295 becomes "-1". Reading that with atoi and
    // converting to unsigned gives the same value back.
    return proStringFromInt(static_cast<int>(value));
}

std::string proStringFromBool(bool value)
{
    return value ? "true" : "false";
}

std::string proStringFromFloat(float value)
{
    // The limit of 32 does not count the sign, so the buffer needs two more characters for the
    // sign and the terminator.
    char buffer[34];
    return stoFloatToString(buffer, value, 32);
}

std::wstring proWStringFromInt(int value)
{
    wchar_t buffer[16];
    swprintf(buffer, 16, L"%d", value);
    return buffer;
}

std::wstring proWStringFromUint(unsigned int value)
{
    return proWStringFromInt(static_cast<int>(value));
}

std::wstring proWStringFromBool(bool value)
{
    return value ? L"true" : L"false";
}

std::wstring proWStringFromFloat(float value)
{
    return Widef(L"%f", value);
}

// ---------------------------------------------------------------- float text

char* stoFloatToString(char* buffer, float value, int limit)
{
    // Writes sign, integer digits, a point and up to seven decimals, at most limit characters
    // without the sign, so the buffer must hold limit + 2. If the text does not fit, the buffer is
    // left empty rather than cut short.
    if (!buffer)
        return buffer;
    buffer[0] = '\0';
    if (!std::isfinite(value)) {
        // Stored text must read back; a non-finite value has no such text.
        COR_REPORT_AT(kSource, 60, corLevelWarning, "Float value %f is not finite - written as 0", value);
        value = 0.0f;
    }
    char* out = buffer;
    // Negative zero does not compare below zero, so it is written without a sign.
    if (value < 0.0f) {
        *out++ = '-';
        value = -value;
    }
    char digits[48];
    int count = 0;
    double fraction = 0.0;
    // The bound is 2 to the power 31; below it the cast to int is defined.
    if (value < 2147483648.0f) {
        int integer = static_cast<int>(value);
        // The fraction is kept in double from the first subtraction on.
        fraction = static_cast<double>(value - static_cast<float>(integer));
        do {
            // Digits are collected from the last to the first, so 120 is stored as 0, 2, 1 and
            // turned round on output. The loop runs at least once so that zero still gets a digit.
            digits[count++] = static_cast<char>('0' + integer % 10);
            integer /= 10;
        } while (integer);
    } else {
        // Beyond the 32-bit range the float is an integer; write all digits.
        char whole[48];
        int n = snprintf(whole, sizeof whole, "%.0f", static_cast<double>(value));
        // The whole digits need room for a point and a decimal behind them. With a limit of 32 up
        // to 30 digits pass; a value such as 2e35 has 36 and takes the exponent form.
        if (n <= 0 || n >= 32 || n + 1 >= limit) {
            char exponent[32];
            int m = snprintf(exponent, sizeof exponent, "%.8e", static_cast<double>(value));
            if (m <= 0 || m > limit) {
                buffer[0] = '\0';
                return buffer;
            }
            // The extra byte copies the terminator. Writing starts at out, behind a minus sign
            // that may already be there.
            memcpy(out, exponent, static_cast<size_t>(m) + 1);
            return buffer;
        }
        // Stored back to front like the digits of the other branch, so that one output loop serves
        // both.
        for (int i = 0; i < n; ++i)
            digits[i] = whole[n - 1 - i];
        count = n;
    }
    if (count >= 32 || count > limit) {
        buffer[0] = '\0';
        return buffer;
    }
    while (count)
        *out++ = digits[--count];
    *out++ = '.';
    // Counts what is left after digits and point, leaving the sign out. For 12.5 with a limit of
    // 32, three characters are used and 29 remain, so all seven decimals fit.
    int room = limit - static_cast<int>(out - buffer - (buffer[0] == '-' ? 1 : 0));
    if (room <= 0) {
        buffer[0] = '\0';
        return buffer;
    }
    int n = room < 7 ? room : 7;
    for (int i = 0; i < n; ++i) {
        // Each round moves one decimal in front of the point and takes it off: 0.75 gives 7, then
        // 5, then zeros, so 2.75 is written "2.7500000". Decimals past the seventh are cut, not
        // rounded.
        fraction *= 10.0;
        int digit = static_cast<int>(fraction);
        if (digit > 9)
            digit = 9;
        *out++ = static_cast<char>('0' + digit);
        fraction -= digit;
    }
    *out = '\0';
    return buffer;
}

// Takes a point as the decimal mark whatever the locale, which strtod does not. For "-1.5e2" the
// sign is -1, the integer 1, the fraction 0.5 and the scale 100, giving -150.
float stoStringToFloat(const char* text)
{
    if (!text)
        return 0.0f;
    double sign = 1.0;
    if (*text == '-') {
        sign = -1.0;
        ++text;
    }
    const char* p = text;
    double integer = 0.0;
    while (*p && *p != '.') {
        // Any other character before the point rejects the whole text, including a leading blank
        // or plus sign. An exponent therefore needs a point before it, which the exponent form of
        // stoFloatToString has.
        if (!IsDigit(*p))
            return 0.0f;
        integer = integer * 10.0 + (*p - '0');
        ++p;
    }
    double fraction = 0.0;
    double scale = 1.0;
    if (*p == '.') {
        ++p;
        const char* first = p;
        while (IsDigit(*p))
            ++p;
        // Works from the last decimal to the first: for "25" the 5 becomes 0.5, then adding 2 and
        // scaling gives 0.25.
        for (const char* d = p; d-- > first;)
            fraction = (fraction + (*d - '0')) * 0.1;
        // An exponent counts only after at least one decimal; otherwise the number read so far
        // stands.
        if ((*p == 'e' || *p == 'E') && p > first) {
            const char* e = p + 1;
            int exponentSign = 1;
            if (*e == '+' || *e == '-')
                exponentSign = *e++ == '-' ? -1 : 1;
            if (IsDigit(*e)) {
                int exponent = 0;
                // The bound keeps a long run of digits from overflowing the int.
                while (IsDigit(*e) && exponent < 1000)
                    exponent = exponent * 10 + (*e++ - '0');
                // Beyond 10^60 every float saturates; a bounded scale also
                // keeps 0 times the scale from turning into NaN.
                scale = std::pow(10.0, exponentSign * (exponent > 60 ? 60 : exponent));
            }
        }
    }
    double result = sign * (integer + fraction) * scale;
    // Clamps to the largest finite float, since converting a double beyond that range to float is
    // undefined.
    if (result > 3.4028234663852886e38)
        result = 3.4028234663852886e38;
    if (result < -3.4028234663852886e38)
        result = -3.4028234663852886e38;
    return static_cast<float>(result);
}

// ---------------------------------------------------------------- lists

std::string proStringFromBoolArray(int count, const bool* values)
{
    return JoinNarrow(count, values, [](bool v) { return std::string(v ? "true" : "false"); });
}

std::string proStringFromUintArray(int count, const unsigned int* values)
{
    // Lists write unsigned values in full, so 4294967295 stays as it is here, while
    // proStringFromUint writes "-1".
    return JoinNarrow(count, values, [](unsigned int v) { return std::to_string(v); });
}

std::string proStringFromFloatArray(int count, const float* values)
{
    // Six decimals from "%f", not the seven of the scalar text: 0.5 becomes "0.500000".
    return JoinNarrow(count, values, [](float v) { return Narrowf("%f", v); });
}

std::string proStringFromIntArray(int count, const int* values)
{
    return JoinNarrow(count, values, [](int v) { return std::to_string(v); });
}

std::wstring proWStringFromBoolArray(int count, const bool* values)
{
    return JoinWide(count, values, [](bool v) { return std::wstring(v ? L"true" : L"false"); });
}

std::wstring proWStringFromUintArray(int count, const unsigned int* values)
{
    return JoinWide(count, values, [](unsigned int v) { return std::to_wstring(v); });
}

std::wstring proWStringFromFloatArray(int count, const float* values)
{
    return JoinWide(count, values, [](float v) { return Widef(L"%f", v); });
}

std::wstring proWStringFromIntArray(int count, const int* values)
{
    return JoinWide(count, values, [](int v) { return std::to_wstring(v); });
}

void proStringToIntArray(const char* text, std::vector<int>& values)
{
    // atol stops at the comma by itself, so the piece need not be cut out of the text first.
    ParseNumbers(text, values, [](const char* p) { return static_cast<int>(atol(p)); });
}

void proStringToUintArray(const char* text, std::vector<unsigned int>& values)
{
    ParseNumbers(text, values, [](const char* p) { return static_cast<unsigned int>(atoi(p)); });
}

void proStringToFloatArray(const char* text, std::vector<float>& values)
{
    ParseNumbers(text, values, [](const char* p) { return static_cast<float>(atof(p)); });
}

void proStringToBoolArray(const char* text, std::vector<bool>& values)
{
    ParseBools(text, values);
}

void proStringToIntArray(const wchar_t* text, std::vector<int>& values)
{
    // The wide overloads share the parsers with the narrow ones; only the conversion function
    // differs.
    ParseNumbers(text, values, [](const wchar_t* p) { return static_cast<int>(wcstol(p, nullptr, 10)); });
}

void proStringToUintArray(const wchar_t* text, std::vector<unsigned int>& values)
{
    ParseNumbers(text, values,
                 [](const wchar_t* p) { return static_cast<unsigned int>(wcstol(p, nullptr, 10)); });
}

void proStringToFloatArray(const wchar_t* text, std::vector<float>& values)
{
    ParseNumbers(text, values, [](const wchar_t* p) { return static_cast<float>(wcstod(p, nullptr)); });
}

void proStringToBoolArray(const wchar_t* text, std::vector<bool>& values)
{
    ParseBools(text, values);
}

// ---------------------------------------------------------------- typed reading

int proGetValueAsInt(proProperty* p, proObject* o)
{
    if (!p)
        return 0;
    // The type code picks the case and the cast then confirms the class. A property whose class
    // does not match its code gives 0 instead of a null dereference.
    switch (ConversionType(p)) {
    case DT_int: return AsInt(p) ? AsInt(p)->GetValue(o) : 0;
    case DT_uint:
    case DT_enum: return AsUint(p) ? static_cast<int>(AsUint(p)->GetValue(o)) : 0;
    // Clamped first, because casting a float outside the int range is undefined.
    case DT_float: return AsFloat(p) ? matClampToInt(AsFloat(p)->GetValue(o)) : 0;
    case DT_bool: return AsBool(p) && AsBool(p)->GetValue(o) ? 1 : 0;
    case DT_string: return AsString(p) ? atoi(AsString(p)->GetValue(o).c_str()) : 0;
    // No null check here: ConversionType answers 5 for a string property after the same cast has
    // succeeded.
    case 5: return WideToInt(AsWide(p)->GetValue(o));
    case DT_object: return 0;
    default: Unimplemented(604); return 0;
    }
}

unsigned int proGetValueAsUint(proProperty* p, proObject* o)
{
    if (!p)
        return 0;
    switch (ConversionType(p)) {
    case DT_int: return AsInt(p) ? static_cast<unsigned int>(AsInt(p)->GetValue(o)) : 0;
    case DT_uint:
    case DT_enum: return AsUint(p) ? AsUint(p)->GetValue(o) : 0;
    // Goes through a 64-bit integer so that values above the int range survive: 3e9 gives
    // 3000000000, which an int could not hold.
    case DT_float: return AsFloat(p) ? static_cast<unsigned int>(matClampToLongLong(AsFloat(p)->GetValue(o))) : 0;
    case DT_bool: return AsBool(p) && AsBool(p)->GetValue(o) ? 1 : 0;
    case DT_string: return AsString(p) ? static_cast<unsigned int>(atoi(AsString(p)->GetValue(o).c_str())) : 0;
    case 5: return static_cast<unsigned int>(WideToInt(AsWide(p)->GetValue(o)));
    case DT_object: return 0;
    default: Unimplemented(536); return 0;
    }
}

float proGetValueAsFloat(proProperty* p, proObject* o)
{
    if (!p)
        return 0.0f;
    switch (ConversionType(p)) {
    case DT_int: return AsInt(p) ? static_cast<float>(AsInt(p)->GetValue(o)) : 0.0f;
    case DT_uint: return 0.0f;
    case DT_float: return AsFloat(p) ? AsFloat(p)->GetValue(o) : 0.0f;
    case DT_bool: return AsBool(p) && AsBool(p)->GetValue(o) ? 1.0f : 0.0f;
    case DT_string: return AsString(p) ? stoStringToFloat(AsString(p)->GetValue(o).c_str()) : 0.0f;
    case 5: return static_cast<float>(wcstod(AsWide(p)->GetValue(o).c_str(), nullptr));
    case DT_object: return 0.0f;
    // The stored value is taken as signed, so 4294967295 reads as -1.0.
    case DT_enum: return AsUint(p) ? static_cast<float>(static_cast<int>(AsUint(p)->GetValue(o))) : 0.0f;
    default: Unimplemented(649); return 0.0f;
    }
}

bool proGetValueAsBool(proProperty* p, proObject* o)
{
    if (!p)
        return false;
    switch (ConversionType(p)) {
    case DT_int: return AsInt(p) && AsInt(p)->GetValue(o) != 0;
    case DT_float: return AsFloat(p) && AsFloat(p)->GetValue(o) != 0.0f;
    case DT_bool: return AsBool(p) && AsBool(p)->GetValue(o);
    case DT_uint:
    case DT_string:
    case 5:
    case DT_object:
    case DT_enum: return false;
    default: Unimplemented(564); return false;
    }
}

std::string proGetValueAsString(proProperty* p, proObject* o)
{
    if (!p)
        return std::string();
    switch (ConversionType(p)) {
    case DT_int: return AsInt(p) ? proStringFromInt(AsInt(p)->GetValue(o)) : std::string();
    case DT_uint: return AsUint(p) ? proStringFromUint(AsUint(p)->GetValue(o)) : std::string();
    case DT_float: return AsFloat(p) ? proStringFromFloat(AsFloat(p)->GetValue(o)) : std::string();
    case DT_bool: return AsBool(p) ? proStringFromBool(AsBool(p)->GetValue(o)) : std::string();
    case DT_string: return AsString(p) ? AsString(p)->GetValue(o) : std::string();
    case 5:
    case DT_object: return std::string();
    // Uses the property's own text: the Native form gives the name from its table, the Owner form
    // the number.
    case DT_enum: return p->ToString(o);
    default: Unimplemented(689); return std::string();
    }
}

proObject* proGetValueAsObject(proProperty* p, proObject* o)
{
    if (!p || !o)
        return nullptr;
    // The raw type code is enough here, since ConversionType differs from it just for strings.
    if (p->GetDataType() == DT_object && AsObject(p))
        return AsObject(p)->GetValue(o);
    return nullptr;
}

proObject* proGetObjectValueAs(proProperty* p, proObject* o, const char* className)
{
    proObject* value = proGetValueAsObject(p, o);
    // Null covers both a missing object and one that is not an instance of the named class, so the
    // caller can cast the result after one check.
    return value && proIsInstanceOf(value->GetClass(), className) ? value : nullptr;
}

// ---------------------------------------------------------------- typed setting

void proSetValueFromInt(proProperty* p, proObject* o, int v)
{
    if (!p)
        return;
    switch (ConversionType(p)) {
    case DT_int: if (AsInt(p)) AsInt(p)->SetValue(o, v); break;
    // A negative number wraps, so -1 is stored as 4294967295. For an enumeration the number is not
    // checked against the name table.
    case DT_uint:
    case DT_enum: if (AsUint(p)) AsUint(p)->SetValue(o, static_cast<unsigned int>(v)); break;
    case DT_float: if (AsFloat(p)) AsFloat(p)->SetValue(o, static_cast<float>(v)); break;
    case DT_bool: if (AsBool(p)) AsBool(p)->SetValue(o, v != 0); break;
    case DT_string: if (AsString(p)) AsString(p)->SetValue(o, proStringFromInt(v)); break;
    case 5: AsWide(p)->SetValue(o, proWStringFromInt(v)); break;
    case DT_object: break;
    default: Unimplemented(750); break;
    }
}

void proSetValueFromUint(proProperty* p, proObject* o, unsigned int v)
{
    if (!p)
        return;
    switch (ConversionType(p)) {
    case DT_int: if (AsInt(p)) AsInt(p)->SetValue(o, static_cast<int>(v)); break;
    case DT_uint:
    case DT_enum: if (AsUint(p)) AsUint(p)->SetValue(o, v); break;
    case DT_float: if (AsFloat(p)) AsFloat(p)->SetValue(o, static_cast<float>(v)); break;
    case DT_bool: if (AsBool(p)) AsBool(p)->SetValue(o, v != 0); break;
    // The text follows proStringFromUint, so 3000000000 is stored as "-1294967296".
    case DT_string: if (AsString(p)) AsString(p)->SetValue(o, proStringFromUint(v)); break;
    case 5: AsWide(p)->SetValue(o, proWStringFromUint(v)); break;
    case DT_object: break;
    default: Unimplemented(796); break;
    }
}

void proSetValueFromFloat(proProperty* p, proObject* o, float v)
{
    if (!p)
        return;
    switch (ConversionType(p)) {
    case DT_int: if (AsInt(p)) AsInt(p)->SetValue(o, matClampToInt(v)); break;
    case DT_uint: break;
    case DT_float: if (AsFloat(p)) AsFloat(p)->SetValue(o, v); break;
    case DT_bool: if (AsBool(p)) AsBool(p)->SetValue(o, v != 0.0f); break;
    case DT_string: if (AsString(p)) AsString(p)->SetValue(o, proStringFromFloat(v)); break;
    case 5: AsWide(p)->SetValue(o, proWStringFromFloat(v)); break;
    case DT_object: break;
    // Clamped as a signed number and then converted, so -1.0 is stored as 4294967295, the value
    // that reading as float turns back into -1.0.
    case DT_enum: if (AsUint(p)) AsUint(p)->SetValue(o, static_cast<unsigned int>(matClampToInt(v))); break;
    default: Unimplemented(841); break;
    }
}

void proSetValueFromBool(proProperty* p, proObject* o, bool v)
{
    if (!p)
        return;
    switch (ConversionType(p)) {
    case DT_int: if (AsInt(p)) AsInt(p)->SetValue(o, v ? 1 : 0); break;
    case DT_float: if (AsFloat(p)) AsFloat(p)->SetValue(o, v ? 1.0f : 0.0f); break;
    case DT_bool: if (AsBool(p)) AsBool(p)->SetValue(o, v); break;
    case DT_string: if (AsString(p)) AsString(p)->SetValue(o, std::string(v ? "true" : "false")); break;
    case 5: AsWide(p)->SetValue(o, std::wstring(v ? L"true" : L"false")); break;
    case DT_uint:
    case DT_object:
    case DT_enum: break;
    default: Unimplemented(885); break;
    }
}

void proSetValueFromString(proProperty* p, proObject* o, const char* text)
{
    if (!p)
        return;
    int type = ConversionType(p);
    // Objects have no text form and are left alone without a report.
    if (type == DT_object)
        return;
    // A range test in place of a switch: it relies on the known codes running from 0 to DT_enum,
    // so a type added beyond that is reported here.
    if (type < 0 || type > DT_enum) {
        Unimplemented(931);
        return;
    }
    // Parsing is left to the property, so a Native enumeration accepts names as well as numbers.
    p->FromString(o, text ? text : "");
}

void proSetValueFromObject(proProperty* p, proObject* o, proObject* v)
{
    if (!p)
        return;
    int type = ConversionType(p);
    if (type == DT_object) {
        if (AsObject(p))
            AsObject(p)->SetValue(o, v);
        return;
    }
    // The other known types ignore an object silently; a code outside the range is reported.
    if (type < 0 || type > DT_enum)
        Unimplemented(954);
}

// ---------------------------------------------------------------- paths

int proSetValueByPath(proObject* object, const char* path, const char* text)
{
    // Returns 0 once a property has been handed the text and -1 otherwise. For the path
    // "child.size" and the text "5", child leads to an object, which becomes the current one, and
    // its property size then receives "5".
    if (!object || !path)
        return -1;
    utlTokenizer tokenizer;
    tokenizer.SetSeparators(".");
    tokenizer.Tokenize(path);
    proObject* current = object;
    const std::string* piece = tokenizer.GetNextToken();
    while (piece) {
        proClass* cls = current->GetClass();
        // The lookup asks the class of the current object, so the class must be fetched again
        // after each step down.
        proProperty* property = cls ? cls->FindProperty(piece->c_str()) : nullptr;
        if (!property)
            return -1;
        proObject* value = property->GetDataType() == DT_object ? proGetValueAsObject(property, current) : nullptr;
        if (value) {
            current = value;
            piece = tokenizer.GetNextToken();
            // The path ended on an object, and text cannot replace an object.
            if (!piece)
                return -1;
            continue;
        }
        // The walk ends at the first property without an object behind it, and the text is
        // converted by that property for the object reached so far.
        property->FromString(current, text ? text : "");
        return 0;
    }
    // Reached when the path holds no piece at all, as with an empty text.
    return -1;
}

proObject* proGetObjectByPath(proObject* object, const char* path)
{
    if (!object || !path)
        return nullptr;
    utlTokenizer tokenizer;
    tokenizer.SetSeparators(".");
    tokenizer.Tokenize(path);
    proObject* current = object;
    while (const std::string* piece = tokenizer.GetNextToken()) {
        proClass* cls = current->GetClass();
        proProperty* property = cls ? cls->FindProperty(piece->c_str()) : nullptr;
        if (!property)
            continue;
        proObject* value = property->GetDataType() == DT_object ? proGetValueAsObject(property, current) : nullptr;
        // A property that holds no object cannot be followed, so the whole lookup gives null.
        if (!value)
            return nullptr;
        current = value;
    }
    // A path without any pieces gives the starting object itself.
    return current;
}

