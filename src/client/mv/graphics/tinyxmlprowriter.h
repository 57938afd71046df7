#pragma once
// Reflected objects as XML: every object is a "PropertyObject" element and
// every property a "property" element inside it. Objects written once through
// a writer are written again only as a reference to their first copy, so
// shared objects and cycles survive a round trip. Opening, parsing and saving
// the document is the caller's business.
#include "ostrel2/properties/proObject.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TiXmlNode;
class TiXmlElement;

class TinyXMLproWriter : public proObjectWriter {
    PRO_DECLARE_CLASS()

    explicit TinyXMLproWriter(TiXmlNode* node);
    ~TinyXMLproWriter() override;

    void WriteObject(proObject* object) override;
    bool CheckReference(proObject* object) override;
    void BeginObject(const char* className, int version) override;
    void PutPropValue(const char* name, proObject* value) override;
    void PutPropValue(const char* name, unsigned int value) override;
    void PutPropValue(const char* name, float value) override;
    void PutPropValue(const char* name, const std::wstring& value) override;
    void PutPropValue(const char* name, const std::string& value) override;
    void PutPropValue(const char* name, bool value) override;
    void PutPropValue(const char* name, int value) override;
    void PutPropTyped(const char* name, const char* value, const char* typeName) override;
    void EndObject() override;

    TiXmlNode* GetCurrentNode() const { return m_currentNode; }

private:
    TiXmlNode* m_currentNode;
    std::unordered_map<const proObject*, int> m_ids;
    int m_counter;
};

class TinyXMLproReader : public proObjectReader {
    PRO_DECLARE_CLASS()

    // The value handed to a resolver.
    struct PropertyData {
        enum Kind : int {
            kInt = 0,
            kUint = 1,
            kFloat = 2,
            kBool = 3,
            kString = 4,
            kWstring = 5,
            kObject = 10,
        };
        int kind = kInt;
        union {
            int intValue;
            unsigned int uintValue;
            float floatValue;
            bool boolValue;
            unsigned char cell[4];
        };
        std::string text;
        std::wstring wideText;

        PropertyData() : intValue(0) {}
    };

    // The caller's hook for stored data that does not fit the object read.
    class Resolver {
    public:
        virtual ~Resolver() {}
        // A declared property found no stored element; whatever value is left
        // in the data is taken as the read value.
        virtual void ProcessMissingData(const char* name, PropertyData& data) {}
        // A stored property the owner does not have: 0 not handled (a dynamic
        // property is made), 1 handled (counts as read), other values skip it.
        virtual int ProcessUnloadedData(proObject* owner, const char* name, PropertyData& data) { return 0; }
    };

    // Objects nest no deeper than this; deeper ones read as none.
    static constexpr int kMaxObjectDepth = 128;

    explicit TinyXMLproReader(TiXmlNode* node);
    ~TinyXMLproReader() override;

    proObject* ReadObject(bool& isReference) override;
    proProperty* ReadDynamicProperty(proObject* owner) override;
    int BeginObject(const char* className, int& version) override;
    void GetPropValue(const char* name, proObject*& value, bool& isReference) override;
    void GetPropValue(const char* name, unsigned int& value) override;
    void GetPropValue(const char* name, float& value) override;
    void GetPropValue(const char* name, std::wstring& value) override;
    void GetPropValue(const char* name, std::string& value) override;
    void GetPropValue(const char* name, bool& value) override;
    void GetPropValue(const char* name, int& value) override;

    // Creates the object named by class (no class read yet) or by object
    // property of the object being read; none on failure.
    proObject* ReadObject(const char* name);

    // Moves the reader; also forgets the current class name.
    void SetCurrentNode(TiXmlNode* node);
    TiXmlNode* GetCurrentNode() const { return m_currentNode; }
    const std::string& GetCurrentClassName() const { return m_currentClassName; }

    Resolver* m_resolver;

private:
    bool IsRead(const TiXmlNode* node) const;
    void MarkRead(TiXmlNode* node);
    TiXmlElement* FindChildByName(const char* name);
    TiXmlElement* FindObjectNode(TiXmlNode* start);
    // Returns the stored value text of the element named, marking it read; or
    // none when nothing is stored (the resolver may have filled data then).
    const char* TakeValue(const char* name, PropertyData& data, bool& found);
    proObject* CreateChecked(const char* className, unsigned line);
    bool AcceptsObject(const proClass* cls);

    std::string m_currentClassName;
    TiXmlNode* m_currentNode;
    std::vector<TiXmlNode*> m_readNodes;
    std::unordered_set<const TiXmlNode*> m_readSet;
    std::unordered_map<int, proObject*> m_objects;
    // The class each object element is being read as (by BeginObject), for
    // the declared type of its object properties.
    std::unordered_map<const TiXmlNode*, proClass*> m_nodeClasses;
    // The class a declared object property accepts, for the next ReadObject.
    const proClass* m_expected;
    std::string m_expectedFor;
    int m_depth;
};
