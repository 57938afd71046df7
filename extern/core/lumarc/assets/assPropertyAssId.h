#pragma once
// Reflected properties over asset ids. Registered under the string property
// class, so tools and the text storage treat ids as texts: the text of an id
// is its name (empty for an id that is not a name), and a text sets the id
// of its file name, drive and directories removed.
#include "lumarc/assets/assId.h"
#include "ostrel2/properties/proPropertyScalar.h"

class assPropertyAssId : public proProperty {
    PRO_DECLARE_CLASS()

public:
    using ValueType = assId;
    using ArgType = const assId&;

    virtual assId GetValue(proObject* owner) = 0;
    virtual void SetValue(proObject* owner, const assId& value) = 0;
    // What an Owner form without a value gives: the empty id.
    virtual assId GetDefaultValue() { return assId::Empty(); }

    std::string ToString(proObject* owner) override;
    void FromString(proObject* owner, const char* text) override;
    int GetDataType() const override { return DT_custom; }
    void CopyValue(proObject* source, proObject* destination) override { SetValue(destination, GetValue(source)); }
    void Write(proObjectWriter* writer, proObject* owner) override;
    void Read(proObjectReader* reader, proObject* owner) override;
};

// The value lives in the owner object; declared properties derive from it
// (PRO_PROPERTY and friends with this class as the Native base).
class assPropertyAssIdNative : public assPropertyAssId {
    PRO_DECLARE_CLASS()
};

// The value is a record (proValueTyped<assId>) on the owner, or on the
// redirect object when one is set, named after the property.
class assPropertyAssIdOwner : public proPropertyOwner<assId, const assId&, assPropertyAssId> {
    PRO_DECLARE_CLASS()
};
