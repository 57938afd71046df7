// Reads a reflected object from arbitrary XML: the reader must neither crash
// nor recurse without bound, whatever classes and references the text names.
#include "client/mv/graphics/tinyxmlprowriter.h"

#include "ostrel2/properties/proDeclare.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>

class fzShape : public proObject {
    PRO_DECLARE_CLASS()
public:
    float size = 0;
};
// The object members are not owned: a member may hold a reference to an
// object owned elsewhere. The harness frees what nothing owns.
class fzHolder : public proObject {
    PRO_DECLARE_CLASS()
public:
    int number = 0;
    unsigned bits = 0;
    bool flag = false;
    std::string text;
    std::wstring wide;
    proObject* shape = nullptr;
    proObject* next = nullptr;
};

PRO_IMPLEMENT_CLASS(fzShape, "proObject", proCreate<fzShape>)
PRO_PROPERTY(fzShape, Size, proPropertyFloatNative, size, "NULL")
PRO_IMPLEMENT_CLASS(fzHolder, "proObject", proCreate<fzHolder>)
PRO_PROPERTY(fzHolder, Number, proPropertyIntNative, number, "NULL")
PRO_PROPERTY(fzHolder, Bits, proPropertyUintNative, bits, "NULL")
PRO_PROPERTY(fzHolder, Flag, proPropertyBoolNative, flag, "Transient|true")
PRO_PROPERTY(fzHolder, Text, proPropertyStringNative, text, "NULL")
PRO_PROPERTY(fzHolder, Wide, proPropertyWstringNative, wide, "NULL")
PRO_PROPERTY_OBJECT(fzHolder, Shape, shape, fzShape, "NULL")
PRO_PROPERTY_OBJECT(fzHolder, Next, next, fzHolder, "NULL")

namespace {

struct SkipSome : TinyXMLproReader::Resolver {
    void ProcessMissingData(const char* name, TinyXMLproReader::PropertyData& data) override { data.intValue = 1; }
    int ProcessUnloadedData(proObject* owner, const char* name, TinyXMLproReader::PropertyData& data) override
    {
        return name[0] ? name[0] % 3 : 0;
    }
};

// Every object reachable from the roots, and those an owning child record
// holds.
void Collect(proObject* object, std::set<proObject*>& seen, std::set<proObject*>& owned)
{
    if (!object || !seen.insert(object).second)
        return;
    for (int i = 0; i < object->GetPropertyCount(); ++i) {
        auto* property = dynamic_cast<proPropertyObject*>(object->GetPropertyAt(i));
        if (!property)
            continue;
        proObject* value = property->GetValue(object);
        if (auto* child = dynamic_cast<proPropertyObjectOwner*>(property))
            if (value && !child->IsReference(object))
                owned.insert(value);
        Collect(value, seen, owned);
    }
}

// Frees the reachable objects nobody owns (values of plain object members),
// leaving the roots to the caller.
void FreeUnowned(std::initializer_list<proObject*> roots)
{
    std::set<proObject*> seen, owned;
    for (proObject* root : roots)
        Collect(root, seen, owned);
    for (proObject* root : roots)
        seen.erase(root);
    for (proObject* object : seen)
        if (!owned.count(object))
            delete object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (!proClassRegistry::IsInitialized())
        proClassRegistry::Initialize();
    if (size < 1)
        return 0;

    // Documents of any size and depth go through the reading helper, which
    // refuses nesting the parser's stack would not survive.
    const bool withResolver = data[0] & 1;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    TiXmlDocument document;
    Morvane::ParseXmlText(document, text);
    TiXmlElement* root = document.RootElement();
    // Finding stored properties is quadratic in their number (accepted for
    // the small files that hold objects), so only small documents are read.
    if (!root || size > 16384)
        return 0;

    SkipSome resolver;
    {
        // Creating by class name from the holding element.
        TinyXMLproReader reader(root);
        if (withResolver)
            reader.m_resolver = &resolver;
        TiXmlElement* first = root->FirstChildElement();
        const char* cls = first ? first->Attribute("class") : nullptr;
        proObject* object = reader.ReadObject(cls ? cls : "fzHolder");
        if (object) {
            // Then by property name, as callers do for nested objects; the
            // answer may be an object already read.
            proObject* nested = reader.ReadObject("Shape");
            std::set<proObject*> seen, owned;
            Collect(object, seen, owned);
            if (seen.count(nested))
                nested = nullptr;
            FreeUnowned({object, nested});
            delete nested;
            delete object;
        }
    }
    {
        // Reading into an existing object.
        fzHolder holder;
        TinyXMLproReader reader(root);
        if (withResolver)
            reader.m_resolver = &resolver;
        holder.Read(&reader);
        FreeUnowned({&holder});
    }
    return 0;
}
