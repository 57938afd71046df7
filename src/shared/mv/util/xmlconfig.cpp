/*
 * Keeps a two-level configuration, sections holding items, in a TinyXML document and converts its
 * values between text, numbers and booleans. Two maps cache element pointers, one by section name
 * and one by section and item. A section made by a setter lives only in the section map until
 * SaveFile links it into the document. The item, child and element readers end in GetElementText
 * and return the caller's default when the element is absent. The maps point into the document, so
 * they are dropped before it is deleted; after LoadFile they refill on lookup or through
 * IndexDocument.
 */
#include "shared/mv/util/xmlconfig.h"

#include "ostrel2/storage/stoFileOSFile.h"
#include "ostrel2/util/utlHash.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <sstream>

namespace Morvane {

namespace {

// Uses the stream's default format, so a double keeps six significant digits: 3.14159265 becomes
// "3.14159".
template <class T> std::string StreamText(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string BoolText(bool value)
{
    std::ostringstream out;
    out << std::boolalpha << value;
    return out.str();
}

// Accepts the words "true" and "false", as BoolText writes them; "1" fails. On failure the
// caller's value stays untouched, which is how the readers keep their default.
bool ParseBool(const std::string& text, bool& value)
{
    std::istringstream in(text);
    bool v = false;
    in >> std::boolalpha >> v;
    if (in.fail())
        return false;
    value = v;
    return true;
}

std::uint64_t ParseUInt64(const std::string& text, std::uint64_t defaultValue)
{
    std::istringstream in(text);
    std::uint64_t v = 0;
    in >> v;
    // A failed read leaves 0 when there are no digits and the largest value on overflow, which the
    // return below tells apart. So "12abc" gives 12, "abc" gives the default and
    // "18446744073709551616" gives 18446744073709551615.
    if (!in.fail())
        return v;
    // Out of range saturates; no digits at all keeps the default.
    return v == std::numeric_limits<std::uint64_t>::max() ? v : defaultValue;
}

// The text node belongs to the element and is freed with it. The caller must link the returned
// element or delete it.
TiXmlElement* NewTextElement(const std::string& name, const std::string& text)
{
    auto* element = new TiXmlElement(name.c_str());
    element->LinkEndChild(new TiXmlText(text.c_str()));
    return element;
}

} // namespace

std::size_t XMLConfig::NameHash::operator()(const std::string& name) const
{
    return HashString(name);
}

// Letters, '_', ':' and any byte from 0x80 may stand anywhere; digits, '-' and '.' may only follow
// the first character. "a1" passes, "1a" and the empty name fail. Multi-byte UTF-8 characters pass
// byte by byte without being decoded.
bool XMLConfig::IsXmlName(const std::string& name)
{
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80;
        const bool other = (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!(letter || (i > 0 && other)))
            return false;
    }
    return true;
}

// A character that no XML name holds keeps ("Ab","c") and ("A","bc") apart.
std::string XMLConfig::ItemKey(const std::string& section, const std::string& item)
{
    return section + '\n' + item;
}

XMLConfig::XMLConfig() : m_sections(100), m_items(100)
{
    CreateDocument();
}

XMLConfig::~XMLConfig()
{
    // Must run before the document is deleted: DropCaches asks each cached section for its parent,
    // and linked sections die with the document.
    DropCaches();
    delete m_document;
}

void XMLConfig::DropCaches()
{
    // Sections created but never linked into the document are ours.
    for (auto& entry : m_sections)
        if (entry.second && !entry.second->Parent())
            delete entry.second;
    // The remaining entries are plain pointers: linked sections belong to the document and items
    // to their section.
    m_sections.clear();
    m_items.clear();
}

// Overwrites m_document without freeing it, so callers first delete the old document or find the
// pointer null.
void XMLConfig::CreateDocument()
{
    m_document = new TiXmlDocument;
    m_document->LinkEndChild(new TiXmlDeclaration("1.0", "", "yes"));
}

void XMLConfig::Clear()
{
    DropCaches();
    delete m_document;
    // A null pointer keeps the destructor from deleting the old document again if an allocation in
    // CreateDocument throws.
    m_document = nullptr;
    CreateDocument();
}

// The old content is gone even when the load fails. The maps stay empty afterwards, so call
// IndexDocument before setting items in loaded sections: GetOrCreateSection looks only in the map
// and would otherwise make a second section of the same name.
bool XMLConfig::LoadFile(const std::string& path)
{
    DropCaches();
    delete m_document;
    m_document = new TiXmlDocument;
    return LoadXmlFile(*m_document, path);
}

bool XMLConfig::SaveFile(const std::string& path)
{
    if (!m_document)
        CreateDocument();
    // Linking hands the section to the document and gives it a parent, so a second save does not
    // link it again and DropCaches no longer deletes it. New sections are added in the map's
    // order, not in order of creation.
    for (auto& entry : m_sections)
        if (entry.second && !entry.second->Parent())
            m_document->LinkEndChild(entry.second);

    // The document is printed to memory first, so the file is replaced with one complete text.
    TiXmlPrinter printer;
    m_document->Accept(&printer);

    return stoReplaceFile(path.c_str(), printer.CStr(), printer.Size()) == stoReplaceOk;
}

// Caches the document's top-level elements as sections and their child elements as items. Where a
// name repeats, the last element wins, whereas an uncached lookup returns the first.
void XMLConfig::IndexDocument()
{
    if (!m_document)
        return;
    for (TiXmlElement* section = m_document->FirstChildElement(); section;
         section = section->NextSiblingElement()) {
        const std::string name = section->ValueStr();
        auto it = m_sections.find(name);
        // Only an unlinked section is freed here; a linked one still belongs to the document, and
        // its map entry is simply overwritten below.
        if (it != m_sections.end() && it->second != section && !it->second->Parent()) {
            // The unlinked section is replaced and freed with its items:
            // none of them may stay cached.
            const TiXmlElement* replaced = it->second;
            // This must happen before the section is deleted, since the test reads each item's
            // parent. Erase returns the next position, so the loop advances by itself only when it
            // keeps an item.
            for (auto item = m_items.begin(); item != m_items.end();)
                item = item->second->Parent() == replaced ? m_items.erase(item) : std::next(item);
            delete it->second;
        }
        m_sections[name] = section;
        for (TiXmlElement* item = section->FirstChildElement(); item; item = item->NextSiblingElement())
            m_items[ItemKey(name, item->ValueStr())] = item;
    }
}

// Does not create anything. The result may be a section that SaveFile has yet to link. A miss is
// not cached, so a section added to the document later is still found.
TiXmlElement* XMLConfig::GetSection(const std::string& section)
{
    auto it = m_sections.find(section);
    if (it != m_sections.end())
        return it->second;
    TiXmlElement* element = m_document ? m_document->FirstChildElement(section.c_str()) : nullptr;
    if (element)
        m_sections[section] = element;
    return element;
}

// Looks in the map alone, not in the document. A new section stays unlinked and owned by this
// object until it is saved; null means that the name was refused.
TiXmlElement* XMLConfig::GetOrCreateSection(const std::string& section)
{
    auto it = m_sections.find(section);
    if (it != m_sections.end())
        return it->second;
    if (!IsXmlName(section))
        return nullptr;
    auto* element = new TiXmlElement(section.c_str());
    m_sections[section] = element;
    return element;
}

// Remembers the first child of that name under the joined key, so later calls skip both searches.
// Null when the section or the item is missing.
TiXmlElement* XMLConfig::FindItem(const std::string& section, const std::string& item)
{
    const std::string key = ItemKey(section, item);
    auto it = m_items.find(key);
    if (it != m_items.end())
        return it->second;
    TiXmlElement* parent = GetSection(section);
    TiXmlElement* element = parent ? parent->FirstChildElement(item.c_str()) : nullptr;
    if (element)
        m_items[key] = element;
    return element;
}

// Creates the section when it is missing, but not the item: a new section is empty, so the result
// is then null.
TiXmlElement* XMLConfig::FindOrCreateSectionItem(const std::string& section, const std::string& item)
{
    const std::string key = ItemKey(section, item);
    auto it = m_items.find(key);
    if (it != m_items.end())
        return it->second;
    TiXmlElement* parent = GetOrCreateSection(section);
    TiXmlElement* element = parent ? parent->FirstChildElement(item.c_str()) : nullptr;
    if (element)
        m_items[key] = element;
    return element;
}

bool XMLConfig::GetItemText(const std::string& section, const std::string& item, std::string& text)
{
    return GetElementText(FindItem(section, item), text);
}

std::string XMLConfig::GetItemAsString(const std::string& section, const std::string& item,
                                       const std::string& defaultValue)
{
    return GetElementAsString(FindItem(section, item), defaultValue);
}

int XMLConfig::GetItemAsInt(const std::string& section, const std::string& item, int defaultValue)
{
    return GetElementAsInt(FindItem(section, item), defaultValue);
}

std::uint64_t XMLConfig::GetItemAsUInt64(const std::string& section, const std::string& item,
                                         std::uint64_t defaultValue)
{
    return GetElementAsUInt64(FindItem(section, item), defaultValue);
}

double XMLConfig::GetItemAsFloat(const std::string& section, const std::string& item, double defaultValue)
{
    return GetElementAsFloat(FindItem(section, item), defaultValue);
}

bool XMLConfig::GetItemAsBool(const std::string& section, const std::string& item, bool defaultValue)
{
    return GetElementAsBool(FindItem(section, item), defaultValue);
}

// Appends a new element and leaves existing ones of that name in place. The item name is tested
// before the section is fetched, so a bad one does not create an empty section. The typed setters
// below turn their value into text and come here.
void XMLConfig::SetItem(const std::string& section, const std::string& item, const std::string& text)
{
    if (!IsXmlName(item))
        return;
    if (TiXmlElement* parent = GetOrCreateSection(section))
        parent->LinkEndChild(NewTextElement(item, text));
}

void XMLConfig::SetItemFromInt(const std::string& section, const std::string& item, int value)
{
    SetItem(section, item, StreamText(value));
}

void XMLConfig::SetItemFromUInt64(const std::string& section, const std::string& item, std::uint64_t value)
{
    SetItem(section, item, StreamText(value));
}

void XMLConfig::SetItemFromFloat(const std::string& section, const std::string& item, double value)
{
    SetItem(section, item, StreamText(value));
}

void XMLConfig::SetItemFromBool(const std::string& section, const std::string& item, bool value)
{
    SetItem(section, item, BoolText(value));
}

// True means that the element exists, not that it holds text. Only the first child counts: with
// none, or one that is not text, the result is an empty string.
bool XMLConfig::GetElementText(const TiXmlElement* element, std::string& text)
{
    if (!element)
        return false;
    const TiXmlNode* first = element->FirstChild();
    text = first && first->ToText() ? first->ValueStr() : std::string();
    return true;
}

std::string XMLConfig::GetElementAsString(const TiXmlElement* element, const std::string& defaultValue)
{
    std::string text;
    return GetElementText(element, text) ? text : defaultValue;
}

// The default stands in only for a missing element. Text that is not a number goes through atoi:
// "12px" gives 12, while "abc" and empty text give 0.
int XMLConfig::GetElementAsInt(const TiXmlElement* element, int defaultValue)
{
    std::string text;
    return GetElementText(element, text) ? std::atoi(text.c_str()) : defaultValue;
}

// Unlike the int reader, an element whose text has no digits to read also gives the default.
std::uint64_t XMLConfig::GetElementAsUInt64(const TiXmlElement* element, std::uint64_t defaultValue)
{
    std::string text;
    return GetElementText(element, text) ? ParseUInt64(text, defaultValue) : defaultValue;
}

// As with the int reader, an element that exists but holds no number gives 0, not the default.
double XMLConfig::GetElementAsFloat(const TiXmlElement* element, double defaultValue)
{
    std::string text;
    return GetElementText(element, text) ? std::atof(text.c_str()) : defaultValue;
}

// Starts from the default, which survives both a missing element and text that ParseBool refuses.
bool XMLConfig::GetElementAsBool(const TiXmlElement* element, bool defaultValue)
{
    std::string text;
    bool value = defaultValue;
    if (GetElementText(element, text))
        ParseBool(text, value);
    return value;
}

// The cast lets callers change a child found through a const parent. A null element gives null, so
// the child readers below fall through to their default.
TiXmlElement* XMLConfig::FindChildElement(const TiXmlElement* element, const std::string& name)
{
    return element ? const_cast<TiXmlElement*>(element->FirstChildElement(name.c_str())) : nullptr;
}

bool XMLConfig::GetChildText(const TiXmlElement* element, const std::string& name, std::string& text)
{
    return GetElementText(FindChildElement(element, name), text);
}

std::string XMLConfig::GetChildAsString(const TiXmlElement* element, const std::string& name,
                                        const std::string& defaultValue)
{
    return GetElementAsString(FindChildElement(element, name), defaultValue);
}

int XMLConfig::GetChildAsInt(const TiXmlElement* element, const std::string& name, int defaultValue)
{
    return GetElementAsInt(FindChildElement(element, name), defaultValue);
}

std::uint64_t XMLConfig::GetChildAsUInt64(const TiXmlElement* element, const std::string& name,
                                          std::uint64_t defaultValue)
{
    return GetElementAsUInt64(FindChildElement(element, name), defaultValue);
}

double XMLConfig::GetChildAsFloat(const TiXmlElement* element, const std::string& name, double defaultValue)
{
    return GetElementAsFloat(FindChildElement(element, name), defaultValue);
}

bool XMLConfig::GetChildAsBool(const TiXmlElement* element, const std::string& name, bool defaultValue)
{
    return GetElementAsBool(FindChildElement(element, name), defaultValue);
}

// Without a parent the element goes to the top level of the document, where sections live. Either
// way the tree owns the result, and the caller must not delete it.
TiXmlElement* XMLConfig::AddChildElement(TiXmlElement* parent, const std::string& name)
{
    if (!IsXmlName(name))
        return nullptr;
    auto* element = new TiXmlElement(name.c_str());
    if (parent) {
        parent->LinkEndChild(element);
    } else {
        if (!m_document)
            CreateDocument();
        m_document->LinkEndChild(element);
    }
    return element;
}

// Differs from AddChildElement only when there is no parent: the element then stays unlinked, and
// the caller must link or delete it.
TiXmlElement* XMLConfig::CreateChildElement(TiXmlElement* parent, const std::string& name)
{
    if (!IsXmlName(name))
        return nullptr;
    auto* element = new TiXmlElement(name.c_str());
    if (parent)
        parent->LinkEndChild(element);
    return element;
}

// The checks come before the element is made, so a refusal leaves nothing to free. A sectionId of
// 0 means that no attribute is written.
TiXmlElement* XMLConfig::AddTextElement(TiXmlElement* parent, const std::string& name, const std::string& text,
                                        int sectionId)
{
    if (!parent || !IsXmlName(name))
        return nullptr;
    TiXmlElement* element = NewTextElement(name, text);
    if (sectionId != 0)
        element->SetAttribute("SectionID", sectionId);
    parent->LinkEndChild(element);
    return element;
}

TiXmlElement* XMLConfig::AddChildFromInt(TiXmlElement* parent, const std::string& name, int value, int sectionId)
{
    return AddTextElement(parent, name, StreamText(value), sectionId);
}

TiXmlElement* XMLConfig::AddChildFromUInt64(TiXmlElement* parent, const std::string& name, std::uint64_t value,
                                            int sectionId)
{
    return AddTextElement(parent, name, StreamText(value), sectionId);
}

TiXmlElement* XMLConfig::AddChildFromFloat(TiXmlElement* parent, const std::string& name, double value,
                                           int sectionId)
{
    return AddTextElement(parent, name, StreamText(value), sectionId);
}

TiXmlElement* XMLConfig::AddChildFromBool(TiXmlElement* parent, const std::string& name, bool value, int sectionId)
{
    return AddTextElement(parent, name, BoolText(value), sectionId);
}

// The document takes over the node, so the caller must not delete it afterwards. The maps are not
// updated; a later lookup finds the node in the document unless its name is already cached.
void XMLConfig::AppendDocumentChild(TiXmlNode* node)
{
    if (!node)
        return;
    if (!m_document)
        CreateDocument();
    m_document->LinkEndChild(node);
}

std::string XMLConfig::GetAttribute(const TiXmlElement* element, const std::string& name,
                                    const std::string& defaultValue)
{
    const char* value = element ? element->Attribute(name.c_str()) : nullptr;
    return value ? std::string(value) : defaultValue;
}

// An absent attribute and one that does not parse as a number both give the default, unlike
// GetElementAsInt, which turns such text into 0.
int XMLConfig::GetAttributeAsInt(const TiXmlElement* element, const std::string& name, int defaultValue)
{
    int value = 0;
    return element && element->QueryIntAttribute(name.c_str(), &value) == TIXML_SUCCESS ? value : defaultValue;
}

double XMLConfig::GetAttributeAsFloat(const TiXmlElement* element, const std::string& name, double defaultValue)
{
    double value = 0;
    return element && element->QueryDoubleAttribute(name.c_str(), &value) == TIXML_SUCCESS ? value : defaultValue;
}

// Text other than "true" or "false" leaves the default in place, as in GetElementAsBool.
bool XMLConfig::GetAttributeAsBool(const TiXmlElement* element, const std::string& name, bool defaultValue)
{
    const char* text = element ? element->Attribute(name.c_str()) : nullptr;
    bool value = defaultValue;
    if (text)
        ParseBool(text, value);
    return value;
}

// Does nothing for a null element or an invalid name; an attribute that already exists gets the
// new text.
void XMLConfig::SetAttribute(TiXmlElement* element, const std::string& name, const std::string& text)
{
    if (element && IsXmlName(name))
        element->SetAttribute(name.c_str(), text.c_str());
}

void XMLConfig::SetAttributeFromInt(TiXmlElement* element, const std::string& name, int value)
{
    // The longest int, "-2147483648", takes 11 characters and a terminator, so 16 bytes are
    // enough.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    SetAttribute(element, name, text);
}

void XMLConfig::SetAttributeFromFloat(TiXmlElement* element, const std::string& name, double value)
{
    // The six-digit format applies here too: 1234567.0 is stored as "1.23457e+06".
    SetAttribute(element, name, StreamText(value));
}

void XMLConfig::SetAttributeFromBool(TiXmlElement* element, const std::string& name, bool value)
{
    SetAttribute(element, name, BoolText(value));
}

} // namespace Morvane
