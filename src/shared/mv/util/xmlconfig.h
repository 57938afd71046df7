// Sectioned settings in an XML document held in memory: each section is a
// top-level element, each item an element inside it whose text is the value.
// Nothing is reported: failures show as false results or defaults.
//
// Names are case-sensitive and must be XML names; an operation given a name
// that is not one creates nothing, so a saved file always loads again.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

namespace Morvane {

class XMLConfig
{
public:
    XMLConfig();
    virtual ~XMLConfig();
    XMLConfig(const XMLConfig&) = delete;
    XMLConfig& operator=(const XMLConfig&) = delete;

    // Document.
    void CreateDocument();
    void Clear();
    bool LoadFile(const std::string& path);
    // Through stoReplaceFile: the old file stays whole until the new one is.
    bool SaveFile(const std::string& path);
    void IndexDocument();
    TiXmlDocument* GetDocument() const { return m_document; }

    // Sections and items by name.
    TiXmlElement* GetSection(const std::string& section);
    TiXmlElement* GetOrCreateSection(const std::string& section);
    TiXmlElement* FindItem(const std::string& section, const std::string& item);
    TiXmlElement* FindOrCreateSectionItem(const std::string& section, const std::string& item);
    bool GetItemText(const std::string& section, const std::string& item, std::string& text);
    std::string GetItemAsString(const std::string& section, const std::string& item, const std::string& defaultValue);
    int GetItemAsInt(const std::string& section, const std::string& item, int defaultValue);
    std::uint64_t GetItemAsUInt64(const std::string& section, const std::string& item, std::uint64_t defaultValue);
    double GetItemAsFloat(const std::string& section, const std::string& item, double defaultValue);
    bool GetItemAsBool(const std::string& section, const std::string& item, bool defaultValue);
    // Each call appends a new item element; getters keep finding the first.
    void SetItem(const std::string& section, const std::string& item, const std::string& text);
    void SetItemFromInt(const std::string& section, const std::string& item, int value);
    void SetItemFromUInt64(const std::string& section, const std::string& item, std::uint64_t value);
    void SetItemFromFloat(const std::string& section, const std::string& item, double value);
    void SetItemFromBool(const std::string& section, const std::string& item, bool value);

    // Elements; each accepts no element and then gives the default.
    static bool GetElementText(const TiXmlElement* element, std::string& text);
    static std::string GetElementAsString(const TiXmlElement* element, const std::string& defaultValue);
    static int GetElementAsInt(const TiXmlElement* element, int defaultValue);
    static std::uint64_t GetElementAsUInt64(const TiXmlElement* element, std::uint64_t defaultValue);
    static double GetElementAsFloat(const TiXmlElement* element, double defaultValue);
    static bool GetElementAsBool(const TiXmlElement* element, bool defaultValue);
    static TiXmlElement* FindChildElement(const TiXmlElement* element, const std::string& name);
    static bool GetChildText(const TiXmlElement* element, const std::string& name, std::string& text);
    static std::string GetChildAsString(const TiXmlElement* element, const std::string& name,
                                        const std::string& defaultValue);
    static int GetChildAsInt(const TiXmlElement* element, const std::string& name, int defaultValue);
    static std::uint64_t GetChildAsUInt64(const TiXmlElement* element, const std::string& name,
                                          std::uint64_t defaultValue);
    static double GetChildAsFloat(const TiXmlElement* element, const std::string& name, double defaultValue);
    static bool GetChildAsBool(const TiXmlElement* element, const std::string& name, bool defaultValue);

    // Without a parent, AddChildElement appends to the document and
    // CreateChildElement returns the element unlinked (the caller owns it).
    TiXmlElement* AddChildElement(TiXmlElement* parent, const std::string& name);
    TiXmlElement* CreateChildElement(TiXmlElement* parent, const std::string& name);
    // "SectionID" is added when sectionId is not 0.
    TiXmlElement* AddTextElement(TiXmlElement* parent, const std::string& name, const std::string& text,
                                 int sectionId);
    TiXmlElement* AddChildFromInt(TiXmlElement* parent, const std::string& name, int value, int sectionId);
    TiXmlElement* AddChildFromUInt64(TiXmlElement* parent, const std::string& name, std::uint64_t value,
                                     int sectionId);
    TiXmlElement* AddChildFromFloat(TiXmlElement* parent, const std::string& name, double value, int sectionId);
    TiXmlElement* AddChildFromBool(TiXmlElement* parent, const std::string& name, bool value, int sectionId);
    void AppendDocumentChild(TiXmlNode* node);

    // Attributes.
    static std::string GetAttribute(const TiXmlElement* element, const std::string& name,
                                    const std::string& defaultValue);
    static int GetAttributeAsInt(const TiXmlElement* element, const std::string& name, int defaultValue);
    static double GetAttributeAsFloat(const TiXmlElement* element, const std::string& name, double defaultValue);
    static bool GetAttributeAsBool(const TiXmlElement* element, const std::string& name, bool defaultValue);
    static void SetAttribute(TiXmlElement* element, const std::string& name, const std::string& text);
    static void SetAttributeFromInt(TiXmlElement* element, const std::string& name, int value);
    static void SetAttributeFromFloat(TiXmlElement* element, const std::string& name, double value);
    static void SetAttributeFromBool(TiXmlElement* element, const std::string& name, bool value);

    // Letters, digits and ".-_:" (bytes from 128 up count as letters); not
    // starting with a digit, '-' or '.'.
    static bool IsXmlName(const std::string& name);

private:
    struct NameHash {
        std::size_t operator()(const std::string& name) const;
    };
    using ElementMap = std::unordered_map<std::string, TiXmlElement*, NameHash>;

    static std::string ItemKey(const std::string& section, const std::string& item);
    void DropCaches();

    ElementMap m_sections;
    ElementMap m_items;
    TiXmlDocument* m_document = nullptr;
};

} // namespace Morvane
