#pragma once
// Enumeration properties and the pair splitter; the bitfield and object
// properties come with this header too.
#include "ostrel2/properties/proPropertyBitfield.h"
#include "ostrel2/properties/proPropertyObject.h"
#include "ostrel2/properties/proPropertyScalar.h"

#include <map>
#include <string>
#include <vector>

// Appends the pieces of a name/value list two at a time (an odd last piece is
// dropped). A text beginning with a double quote loses it and is cut at its
// last double quote; separators are dropped and empty pieces skipped.
void proSplitPairs(const char* text, std::vector<std::string>& pairs, const char* separators);

class proPropertyEnum : public proPropertyUint {
    PRO_DECLARE_CLASS()

    void ParseEnumValues(const char* text);
    std::string NameOf(unsigned int value) const;
    unsigned int ValueOf(const char* name) const;
    void GetNames(std::vector<std::string>& names) const;
    void GetNamesByValue(std::vector<std::string>& names) const;

protected:
    // The value of a name of the table, else the number atoi reads.
    unsigned int ParseName(const char* text) const;

    std::map<std::string, unsigned int> m_names;
};

class proPropertyEnumNative : public proPropertyEnum {
    PRO_DECLARE_CLASS()

    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override { return DT_enum; }
    virtual void SetValueByName(proObject* owner, const char* text);
};

class proPropertyEnumOwner : public proPropertyOwner<unsigned int, unsigned int, proPropertyEnum> {
    PRO_DECLARE_CLASS()

    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override { return DT_enum; }
    virtual void SetValueByName(proObject* owner, const char* text);
};

extern template class proPropertyOwner<unsigned int, unsigned int, proPropertyEnum>;
