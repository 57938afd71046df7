/*
 * Decides which characters and texts an edit box may hold, and makes validators by name. The
 * character rules rest on a few classification functions; three validators accept a text when each
 * character passes, while the numeric one also checks the value against its limits.
 * RegisterInputValidators must run before the registry can create any of them.
 */
#include "client/mv/ui/widgets/inputvalidator.h"

#include <Python.h>

namespace {

// An empty text passes, since no character fails.
template <class Pred>
bool All(const std::u16string& text, Pred pred)
{
    for (char16_t c : text)
        if (!pred(c))
            return false;
    return true;
}

}  // namespace

// The interpreter's own character tables: Unicode's, and free of the C
// library's locale.
bool UIIsAlphaNumeric(char16_t c)
{
    return Py_UNICODE_ISALNUM(Py_UCS4(c));
}

bool UIIsPrintable(char16_t c)
{
    return Py_UNICODE_ISPRINTABLE(Py_UCS4(c));
}

// Whatever is printable but neither space nor alphanumeric counts, so symbols such as '+' are
// included.
bool UIIsPunctuation(char16_t c)
{
    const Py_UCS4 u = c;
    return Py_UNICODE_ISPRINTABLE(u) && !Py_UNICODE_ISSPACE(u) && !Py_UNICODE_ISALNUM(u);
}

bool UIIsDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

bool InputValidatorUnrestricted::IsValidChar(char16_t c) const
{
    return UIIsPrintable(c);
}

bool InputValidatorUnrestricted::IsValid(const std::u16string& text) const
{
    return All(text, [this](char16_t c) { return IsValidChar(c); });
}

bool InputValidatorAlphaNumeric::IsValidChar(char16_t c) const
{
    return UIIsAlphaNumeric(c);
}

bool InputValidatorAlphaNumeric::IsValid(const std::u16string& text) const
{
    return All(text, [this](char16_t c) { return IsValidChar(c); });
}

bool InputValidatorPassword::IsValidChar(char16_t c) const
{
    return UIIsAlphaNumeric(c) || UIIsPunctuation(c);
}

bool InputValidatorPassword::IsValid(const std::u16string& text) const
{
    return All(text, [this](char16_t c) { return IsValidChar(c); });
}

// Tests the digit alone. With limits 10 to 99, '1' passes here although the text "1" fails
// IsValid.
bool InputValidatorNumeric::IsValidChar(char16_t c) const
{
    return UIIsDigit(c);
}

// Expects digits only, which IsValid checks first. Stopping at the first value above INT32_MAX
// also keeps the 64-bit total from overflowing on long input.
int32_t InputValidatorNumeric::ToInt32(const std::u16string& digits)
{
    int64_t v = 0;
    for (char16_t c : digits) {
        v = v * 10 + (c - u'0');
        if (v > INT32_MAX)
            return INT32_MAX;
    }
    return int32_t(v);
}

bool InputValidatorNumeric::IsValid(const std::u16string& text) const
{
    if (!All(text, UIIsDigit))
        return false;
    // An empty text reads as 0 and "0042" as 42, so either passes only if the limits include that
    // value.
    const int32_t v = ToInt32(text);
    if (v == INT32_MAX || v == INT32_MIN)
        return false;
    return v >= m_minimum && v <= m_maximum;
}

InputValidatorRegistry& InputValidatorRegistry::Get()
{
    static InputValidatorRegistry registry;
    return registry;
}

// Registering a name again replaces its creator.
void InputValidatorRegistry::Register(const std::string& name, Creator creator)
{
    m_creators[name] = creator;
}

InputValidator* InputValidatorRegistry::Create(const std::string& name) const
{
    auto it = m_creators.find(name);
    return it == m_creators.end() ? nullptr : it->second();
}

void RegisterInputValidators()
{
    InputValidatorRegistry& r = InputValidatorRegistry::Get();
    // The explicit return type lets each lambda convert to the Creator function pointer.
    r.Register("AlphaNumeric", []() -> InputValidator* { return new InputValidatorAlphaNumeric; });
    r.Register("Numeric", []() -> InputValidator* { return new InputValidatorNumeric; });
    r.Register("Password", []() -> InputValidator* { return new InputValidatorPassword; });
    r.Register("Unrestricted", []() -> InputValidator* { return new InputValidatorUnrestricted; });
}
