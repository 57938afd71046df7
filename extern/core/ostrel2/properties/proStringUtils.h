#pragma once
// Text conversions of the reflected object system: scalars to narrow and wide
// text, the decimal float formatter and parser of every float property,
// comma-separated lists, typed reading and setting of a property through
// another value type, and dotted property paths. Results are plain strings,
// so the conversions share no buffer and are safe from any thread.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class proObject;
class proProperty;

std::string proStringFromInt(int value);
// The 32 bits formatted as signed: 4294967295 gives "-1".
std::string proStringFromUint(unsigned int value);
std::string proStringFromBool(bool value);
// stoFloatToString with the limit 32: seven fraction digits, truncated.
std::string proStringFromFloat(float value);

std::wstring proWStringFromInt(int value);
std::wstring proWStringFromUint(unsigned int value);
std::wstring proWStringFromBool(bool value);
std::wstring proWStringFromFloat(float value);

// Writes the value as decimal text into buffer (which must hold limit + 2
// characters): integer digits, ".", up to seven fraction digits truncated.
// Gives the empty text when the digits leave no room for a fraction digit.
// Values of 2^31 and more use the full integer digits when they fit, else an
// exponent form; NaN and infinity are written as 0 and reported.
char* stoFloatToString(char* buffer, float value, int limit);
// Optional "-", digits, optional "." and digits; a non-digit before the
// point gives 0; no "+", blanks or bare exponent ("1e5" gives 0). An exponent
// after a fraction ("3.40282347e+38", as the formatter writes large values)
// is applied.
float stoStringToFloat(const char* text);

std::string proStringFromBoolArray(int count, const bool* values);
std::string proStringFromUintArray(int count, const unsigned int* values);
std::string proStringFromFloatArray(int count, const float* values);
std::string proStringFromIntArray(int count, const int* values);
std::wstring proWStringFromBoolArray(int count, const bool* values);
std::wstring proWStringFromUintArray(int count, const unsigned int* values);
std::wstring proWStringFromFloatArray(int count, const float* values);
std::wstring proWStringFromIntArray(int count, const int* values);

// Append to the list; signs are skipped with every other non-digit.
void proStringToIntArray(const char* text, std::vector<int>& values);
void proStringToUintArray(const char* text, std::vector<unsigned int>& values);
void proStringToFloatArray(const char* text, std::vector<float>& values);
void proStringToBoolArray(const char* text, std::vector<bool>& values);
void proStringToIntArray(const wchar_t* text, std::vector<int>& values);
void proStringToUintArray(const wchar_t* text, std::vector<unsigned int>& values);
void proStringToFloatArray(const wchar_t* text, std::vector<float>& values);
void proStringToBoolArray(const wchar_t* text, std::vector<bool>& values);

int proGetValueAsInt(proProperty* property, proObject* owner);
unsigned int proGetValueAsUint(proProperty* property, proObject* owner);
float proGetValueAsFloat(proProperty* property, proObject* owner);
bool proGetValueAsBool(proProperty* property, proObject* owner);
std::string proGetValueAsString(proProperty* property, proObject* owner);
proObject* proGetValueAsObject(proProperty* property, proObject* owner);
// The object-valued property's object on the owner when it is an instance of
// the class registered under the name; otherwise none.
proObject* proGetObjectValueAs(proProperty* property, proObject* owner, const char* className);

void proSetValueFromInt(proProperty* property, proObject* owner, int value);
void proSetValueFromUint(proProperty* property, proObject* owner, unsigned int value);
void proSetValueFromFloat(proProperty* property, proObject* owner, float value);
void proSetValueFromBool(proProperty* property, proObject* owner, bool value);
void proSetValueFromString(proProperty* property, proObject* owner, const char* text);
void proSetValueFromObject(proProperty* property, proObject* owner, proObject* value);

// Dotted paths through class properties: 0 or -1.
int proSetValueByPath(proObject* object, const char* path, const char* text);
proObject* proGetObjectByPath(proObject* object, const char* path);

