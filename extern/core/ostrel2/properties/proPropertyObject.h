#pragma once
// Object properties: a reference to another reflected object, stored as a
// nested object.
#include "ostrel2/properties/proPropertyScalar.h"

#include <string>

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

extern template class proPropertyOwner<proObject*, proObject*, proPropertyObject>;
