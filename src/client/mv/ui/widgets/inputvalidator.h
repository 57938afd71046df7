#pragma once
// What an edit box accepts: one 16-bit character at a time as it is typed,
// and whole texts. The four kinds are made by name through a registry that
// the UI manager fills at its start. Classification is Unicode's for every
// 16-bit unit, whatever the user's locale; digits are the ASCII ten, which
// is what the numeric conversion reads.
#include <cstdint>
#include <map>
#include <memory>
#include <string>

class InputValidator {
public:
    virtual ~InputValidator() = default;
    virtual bool IsValid(const std::u16string& text) const = 0;
    virtual bool IsValidChar(char16_t c) const = 0;
};

// Printable characters (a space is one, controls are not).
class InputValidatorUnrestricted : public InputValidator {
public:
    bool IsValid(const std::u16string& text) const override;
    bool IsValidChar(char16_t c) const override;
};

class InputValidatorAlphaNumeric : public InputValidator {
public:
    bool IsValid(const std::u16string& text) const override;
    bool IsValidChar(char16_t c) const override;
};

// Letters, digits and punctuation; no spaces.
class InputValidatorPassword : public InputValidator {
public:
    bool IsValid(const std::u16string& text) const override;
    bool IsValidChar(char16_t c) const override;
};

// Digits whose value, read as a 32-bit number, lies in [minimum, maximum].
// A value the 32-bit reading saturates (2147483647 and -2147483648, the
// numbers themselves included) is refused. Both limits start at 0.
class InputValidatorNumeric : public InputValidator {
public:
    bool IsValid(const std::u16string& text) const override;
    bool IsValidChar(char16_t c) const override;
    void SetLimits(int32_t minimum, int32_t maximum)
    {
        m_minimum = minimum;
        m_maximum = maximum;
    }
    int32_t GetMinimum() const { return m_minimum; }
    int32_t GetMaximum() const { return m_maximum; }

    // The base-10 value of a run of digits as a 32-bit conversion gives it:
    // saturated at the type's limits.
    static int32_t ToInt32(const std::u16string& digits);

private:
    int32_t m_minimum = 0;
    int32_t m_maximum = 0;
};

// Unicode classes of one 16-bit unit.
bool UIIsAlphaNumeric(char16_t c);
bool UIIsPrintable(char16_t c);
bool UIIsPunctuation(char16_t c);
bool UIIsDigit(char16_t c);

class InputValidatorRegistry {
public:
    using Creator = InputValidator* (*)();

    static InputValidatorRegistry& Get();
    void Register(const std::string& name, Creator creator);
    // A new validator, or null for a name not registered.
    InputValidator* Create(const std::string& name) const;
    bool Has(const std::string& name) const { return m_creators.count(name) != 0; }
    void Clear() { m_creators.clear(); }

private:
    std::map<std::string, Creator> m_creators;
};

// "AlphaNumeric", "Numeric", "Password", "Unrestricted".
void RegisterInputValidators();
