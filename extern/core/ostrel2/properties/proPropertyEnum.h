#pragma once
// Enumeration, bitfield and object properties.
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

class proPropertyBitfield : public proPropertyUint {
    PRO_DECLARE_CLASS()

    void ParseBitNames(const char* text);
    std::string NamesOf(unsigned int value) const;
    unsigned int MaskOf(const char* text) const;

protected:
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

// A reference to another reflected object, stored as a nested object.
class proPropertyObject : public proPropertyTyped<proObject*, proObject*> {
    PRO_DECLARE_CLASS()

    void Write(proObjectWriter* writer, proObject* owner) override;
    void Read(proObjectReader* reader, proObject* owner) override;
    // Every key takes the plain property behaviour.
    void AddAnnotation(const char* key, const char* value) override
    {
        proProperty::AddAnnotation(key, value);
    }
};

extern template class proPropertyTyped<proObject*, proObject*>;

class proPropertyObjectNative : public proPropertyObject {
    PRO_DECLARE_CLASS()

    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override {}
    int GetDataType() const override { return DT_object; }
    // Clones the source's object into the destination's property of this name.
    void CopyValue(proObject* source, proObject* destination) override;
};

class proPropertyObjectOwner : public proPropertyOwner<proObject*, proObject*, proPropertyObject> {
    PRO_DECLARE_CLASS()

    explicit proPropertyObjectOwner(bool reference = true) : m_reference(reference) {}

    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override {}
    int GetDataType() const override { return DT_object; }
    // Replaces the record's object, deleting an owned predecessor; a new
    // record takes the property's reference flag.
    void SetValue(proObject* owner, proObject* value) override;
    void CopyValue(proObject* source, proObject* destination) override;
    void Read(proObjectReader* reader, proObject* owner) override;

    void SetReference(proObject* owner, bool flag);
    bool IsReference(proObject* owner);
    bool GetReferenceFlag() const { return m_reference; }

private:
    bool m_reference;
};

extern template class proPropertyOwner<unsigned int, unsigned int, proPropertyEnum>;
extern template class proPropertyOwner<unsigned int, unsigned int, proPropertyBitfield>;
extern template class proPropertyOwner<proObject*, proObject*, proPropertyObject>;
