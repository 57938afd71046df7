/*
 * Keeps the name table and its conversions in a shared base, from which a Native and an Owner form
 * derive. Each form supplies its own numeric text form and reports DT_bitfield instead of the type
 * of the unsigned base.
 */
#pragma once
// Bitfield properties: an unsigned value shown as the names of its set bits.
#include "ostrel2/properties/proPropertyScalar.h"

#include <map>
#include <string>

class proPropertyBitfield : public proPropertyUint {
    PRO_DECLARE_CLASS()

    void ParseBitNames(const char* text);
    std::string NamesOf(unsigned int value) const;
    unsigned int MaskOf(const char* text) const;

protected:
    // Holds masks, not bit numbers: bit 3 is stored as 8.
    std::map<std::string, unsigned int> m_bits;
};

class proPropertyBitfieldNative : public proPropertyBitfield {
    PRO_DECLARE_CLASS()

    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override { return DT_bitfield; }
};

class proPropertyBitfieldOwner
    : public proPropertyOwner<unsigned int, unsigned int, proPropertyBitfield> {
    PRO_DECLARE_CLASS()

    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override { return DT_bitfield; }
    virtual void SetValueByNames(proObject* owner, const char* text);
};

// The one instantiation is in proPropertyBitfield.cpp; the two argument lists must stay the same.
extern template class proPropertyOwner<unsigned int, unsigned int, proPropertyBitfield>;
