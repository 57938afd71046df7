/*
 * Turns reflected objects into a TinyXML tree and rebuilds them from one. On both sides the object
 * does the driving: the writer or reader calls its Write or Read, which calls back to store or
 * fetch properties, and object properties recurse the same way. Both classes keep a current node
 * that moves down into an object or property and must come back up, or later properties land in or
 * are sought in the wrong element. The reader also remembers which nodes it has consumed and which
 * objects it made under which number, so references resolve only to objects already met.
 */
#include "client/mv/graphics/tinyxmlprowriter.h"

#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proPropertyEnum.h"
#include "ostrel2/properties/proPropertyScalar.h"
#include "ostrel2/properties/proStringUtils.h"
#include "shared/mv/util/formattext.h"
#include "shared/mv/util/log.h"
#include "shared/mv/util/loglevel.h"

#include <tinyxml.h>

#include <cstdlib>
#include <cstring>
#include <strings.h>

PRO_IMPLEMENT_CLASS(TinyXMLproWriter, "proObjectWriter", nullptr)
PRO_IMPLEMENT_CLASS(TinyXMLproReader, "proObjectReader", nullptr)

namespace {

const char kSource[] = "graphics/tinyxmlprowriter";
constexpr uint64_t kChannel = 0x10;
// The reader looks for objects by this tag, ignoring case, so a changed name would leave documents
// already stored without any object it can find.
const char kObjectElement[] = "PropertyObject";
const char kPropertyElement[] = "property";

// The arguments are evaluated only when the level is enabled, so they must have no side effects.
// The do/while makes it one statement, which lets CreateChecked use it under an if without braces.
// The line is a number the caller passes, not necessarily the place of the call.
#define PROXML_LOG(level, line, function, ...)                                                     \
    do {                                                                                           \
        if (::Morvane::ShouldLog(level, kChannel)) {                                               \
            char text_[::Morvane::kFormatTextSize];                                                \
            ::Morvane::FormatText(text_, __VA_ARGS__);                                             \
            ::Morvane::LogMessage(text_, level, kSource, line, function);                          \
        }                                                                                          \
    } while (0)

// A missing current node breaks the caller's contract; the operation then
// leaves everything as it is.
#define PROXML_REQUIRE_NODE(line, function)                                                        \
    (m_currentNode ? true                                                                          \
                   : (::Morvane::ReportContractViolation(kSource, line, function, "MV_REQUIRE",     \
                                                         "m_currentNode"),                         \
                      false))

// TinyXML returns null for an absent attribute, and callers may pass null names. Strings that go
// to strcmp, a %s format or SetAttribute come through here first, since those need a real string.
const char* Safe(const char* text)
{
    return text ? text : "";
}

// Ties the "type" text of a stored property to the class ReadDynamicProperty creates for it and to
// the PropertyData kind a resolver is told.
struct TypeEntry {
    const char* type;
    const char* propertyClass;
    int kind;
};

// The type names must match those the PutProp methods write. A stored type without a row here is
// skipped by ReadDynamicProperty, so a new property type needs a row as well as a write method.
const TypeEntry kTypes[] = {
    {"int", "proPropertyIntOwner", TinyXMLproReader::PropertyData::kInt},
    {"uint", "proPropertyUintOwner", TinyXMLproReader::PropertyData::kUint},
    {"float", "proPropertyFloatOwner", TinyXMLproReader::PropertyData::kFloat},
    {"bool", "proPropertyBoolOwner", TinyXMLproReader::PropertyData::kBool},
    {"string", "proPropertyStringOwner", TinyXMLproReader::PropertyData::kString},
    {"wstring", "proPropertyWstringOwner", TinyXMLproReader::PropertyData::kWstring},
    {"object", "proPropertyObjectOwner", TinyXMLproReader::PropertyData::kObject},
};

// Ignores case, so "Int" finds the "int" row. An unknown type gives null, which the caller must
// test.
const TypeEntry* FindType(const char* type)
{
    for (const TypeEntry& entry : kTypes)
        if (strcasecmp(entry.type, type) == 0)
            return &entry;
    return nullptr;
}

// Each byte becomes one wide character; multi-byte sequences are not joined. The cast through
// unsigned char keeps high bytes positive: 0xE9 becomes 0x00E9, where a signed char would be
// extended to a negative value first.
std::wstring Widen(const char* text)
{
    std::wstring wide;
    for (const char* p = text; *p; ++p)
        wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
    return wide;
}

// Fills the data's value from stored text as the typed reads convert it.
void ConvertInto(TinyXMLproReader::PropertyData& data, const char* text)
{
    switch (data.kind) {
    case TinyXMLproReader::PropertyData::kInt: data.intValue = std::atoi(text); break;
    // Unsigned values are written in the signed form: read either back
    // modulo 2^32, without the overflow a signed 32-bit read would have.
    case TinyXMLproReader::PropertyData::kUint:
        // For example "-1" parses to -1 and wraps to 4294967295, and the text "4294967295" fits in
        // 64 bits and gives the same result.
        data.uintValue = static_cast<unsigned int>(static_cast<unsigned long long>(std::strtoll(text, nullptr, 10)));
        break;
    case TinyXMLproReader::PropertyData::kFloat: data.floatValue = stoStringToFloat(text); break;
    case TinyXMLproReader::PropertyData::kBool: data.boolValue = proTextIsTrue(text); break;
    case TinyXMLproReader::PropertyData::kString: data.text = text; break;
    case TinyXMLproReader::PropertyData::kWstring: data.wideText = Widen(text); break;
    default: break;
    }
}

// LinkEndChild hands the element to the parent, which frees it with the tree, so callers must not
// delete the pointer returned here.
TiXmlElement* NewElement(TiXmlNode* parent, const char* name)
{
    auto* element = new TiXmlElement(name);
    return parent->LinkEndChild(element)->ToElement();
}

}  // namespace

// ---------------------------------------------------------------- writer

TinyXMLproWriter::TinyXMLproWriter(TiXmlNode* node) : m_currentNode(node), m_counter(0)
{
    m_ids.reserve(100);
}

TinyXMLproWriter::~TinyXMLproWriter() = default;

// A null object leaves no trace at this level, whereas a null object property is stored as an
// explicit "null" element.
void TinyXMLproWriter::WriteObject(proObject* object)
{
    if (object)
        object->Write(this);
}

// Returns true when the object needs no further writing. The first meeting gives the object the
// next number and returns false, so that its contents follow; a later meeting adds an element
// holding just that number. With objects A and B met in turn, A gets 1 and B gets 2, and meeting A
// again writes refObj="1". Objects are told apart by address, so they must stay alive while the
// writer is in use.
bool TinyXMLproWriter::CheckReference(proObject* object)
{
    // Without a node nothing can be written: the object counts as done.
    if (!PROXML_REQUIRE_NODE(132, "TinyXMLproWriter::CheckReference"))
        return true;
    auto found = m_ids.find(object);
    if (found == m_ids.end()) {
        m_ids.emplace(object, ++m_counter);
        return false;
    }
    TiXmlElement* element = NewElement(m_currentNode, kObjectElement);
    element->SetAttribute("refObj", found->second);
    return true;
}

// Opens an element and makes it the current node, so what is written next lands inside it until
// the matching EndObject.
void TinyXMLproWriter::BeginObject(const char* className, int version)
{
    if (!PROXML_REQUIRE_NODE(152, "TinyXMLproWriter::BeginObject"))
        return;
    auto* element = new TiXmlElement(kObjectElement);
    element->SetAttribute("class", Safe(className));
    element->SetAttribute("version", version);
    // The number is the one CheckReference gave out last. CheckReference for this object must
    // therefore come directly before this call, with no other new object registered in between, or
    // references would lead to the wrong object.
    element->SetAttribute("newObj", m_counter);
    m_currentNode = m_currentNode->LinkEndChild(element);
}

// Steps back to the parent that BeginObject started from, so the two calls must be paired. With no
// current node it does nothing, which matches a BeginObject that returned early for the same
// reason.
void TinyXMLproWriter::EndObject()
{
    if (m_currentNode)
        m_currentNode = m_currentNode->Parent();
}

// The scalar overloads end here with their value already turned into text. The current node does
// not move, so properties written in a row become siblings.
void TinyXMLproWriter::PutPropTyped(const char* name, const char* value, const char* typeName)
{
    if (!PROXML_REQUIRE_NODE(275, "TinyXMLproWriter::PutPropTyped"))
        return;
    TiXmlElement* element = NewElement(m_currentNode, kPropertyElement);
    element->SetAttribute("name", Safe(name));
    element->SetAttribute("value", Safe(value));
    element->SetAttribute("type", Safe(typeName));
}

void TinyXMLproWriter::PutPropValue(const char* name, unsigned int value)
{
    PutPropTyped(name, proStringFromUint(value).c_str(), "uint");
}

void TinyXMLproWriter::PutPropValue(const char* name, float value)
{
    PutPropTyped(name, proStringFromFloat(value).c_str(), "float");
}

void TinyXMLproWriter::PutPropValue(const char* name, const std::string& value)
{
    PutPropTyped(name, value.c_str(), "string");
}

void TinyXMLproWriter::PutPropValue(const char* name, const std::wstring& value)
{
    PutPropValue(name, std::string("PutPropValue( wstring ) unimplemented!!"));
}

void TinyXMLproWriter::PutPropValue(const char* name, bool value)
{
    PutPropTyped(name, value ? "true" : "false", "bool");
}

void TinyXMLproWriter::PutPropValue(const char* name, int value)
{
    PutPropTyped(name, proStringFromInt(value).c_str(), "int");
}

// Stores the object as a child of the property element rather than as a "value" attribute. The
// current node points to the property element while the object writes itself, so its own element
// or reference nests there.
void TinyXMLproWriter::PutPropValue(const char* name, proObject* value)
{
    if (!PROXML_REQUIRE_NODE(237, "TinyXMLproWriter::PutPropValue"))
        return;
    TiXmlElement* element = NewElement(m_currentNode, kPropertyElement);
    element->SetAttribute("name", Safe(name));
    element->SetAttribute("type", "object");
    m_currentNode = element;
    if (value) {
        value->Write(this);
    } else {
        // The explicit "null" lets the reader set the member to null; with no property element at
        // all it would leave the member as it was.
        TiXmlElement* null = NewElement(element, kObjectElement);
        null->SetAttribute("class", "null");
    }
    // Computed from the property element and not from the current node, so the writer returns to
    // the right level wherever the nested Write left it.
    m_currentNode = element->Parent();
}

// ---------------------------------------------------------------- reader

TinyXMLproReader::TinyXMLproReader(TiXmlNode* node)
    : m_resolver(nullptr), m_currentNode(node), m_expected(nullptr), m_depth(0)
{
    m_objects.reserve(100);
}

// The objects made are held as plain pointers and are not freed here. They must stay alive as long
// as a later refObj can name them, because the reader hands out the same pointer again.
TinyXMLproReader::~TinyXMLproReader() = default;

// With the class name empty, the next ReadObject by name searches by class instead of by property.
// Read marks and numbered objects are kept, so references still resolve after the move.
void TinyXMLproReader::SetCurrentNode(TiXmlNode* node)
{
    m_currentNode = node;
    m_currentClassName.clear();
}

bool TinyXMLproReader::IsRead(const TiXmlNode* node) const
{
    return m_readSet.count(node) != 0;
}

// Marks are node addresses, so the nodes must not be freed or replaced while the reader is in use.
// The set decides whether a node is new, which keeps duplicates out of the list.
void TinyXMLproReader::MarkRead(TiXmlNode* node)
{
    if (m_readSet.insert(node).second)
        m_readNodes.push_back(node);
}

// Looks at direct children and compares names with case. Skipping read nodes means that elements
// sharing a name are handed out in document order: the first read of a repeated name gets the
// first element, the next read the second.
TiXmlElement* TinyXMLproReader::FindChildByName(const char* name)
{
    if (!PROXML_REQUIRE_NODE(937, "TinyXMLproReader::FindChildByName"))
        return nullptr;
    for (TiXmlNode* child = m_currentNode->FirstChild(); child; child = child->NextSibling()) {
        if (IsRead(child))
            continue;
        TiXmlElement* element = child->ToElement();
        if (!element)
            continue;
        const char* stored = element->Attribute("name");
        if (stored && std::strcmp(stored, Safe(name)) == 0)
            return element;
    }
    return nullptr;
}

// Searches the start node and its later siblings, not their children. Null as start gives null,
// which covers a property element without content.
TiXmlElement* TinyXMLproReader::FindObjectNode(TiXmlNode* start)
{
    for (TiXmlNode* node = start; node; node = node->NextSibling()) {
        if (IsRead(node))
            continue;
        TiXmlElement* element = node->ToElement();
        if (element && strcasecmp(element->Value(), kObjectElement) == 0)
            return element;
    }
    return nullptr;
}

// Returns 0 on success and -1 when the current node is missing or is no element. The version keeps
// the caller's value if none is stored.
int TinyXMLproReader::BeginObject(const char* className, int& version)
{
    if (!PROXML_REQUIRE_NODE(584, "TinyXMLproReader::BeginObject"))
        return -1;
    TiXmlElement* element = m_currentNode->ToElement();
    if (!element) {
        PROXML_LOG(Morvane::LEVEL_WARNING, 591, "TinyXMLproReader::BeginObject",
                   "TinyXMLProReader expected TiXmlElement not found for object '%s'", Safe(className));
        return -1;
    }
    if (const char* stored = element->Attribute("version"))
        version = std::atoi(stored);
    // Remembers the class passed by the caller, not the one stored in the file. GetPropValue later
    // uses it to look up the declared type of object properties; an unregistered class leaves null
    // here, and then no type check is made.
    m_nodeClasses[element] = proClassRegistry::FindClass(Safe(className));
    return 0;
}

// The found flag, not the text, tells whether something was stored: an element without a "value"
// attribute counts as found and gives an empty string. Only when no element matches is the
// resolver asked, and it works on the data the caller has already seeded.
const char* TinyXMLproReader::TakeValue(const char* name, PropertyData& data, bool& found)
{
    found = false;
    if (!PROXML_REQUIRE_NODE(812, "TinyXMLproReader::GetPropValue"))
        return nullptr;
    if (TiXmlElement* element = FindChildByName(name)) {
        found = true;
        MarkRead(element);
        return Safe(element->Attribute("value"));
    }
    if (m_resolver)
        m_resolver->ProcessMissingData(Safe(name), data);
    return nullptr;
}

// Each typed read: the stored text converted, else whatever the resolver
// left in data seeded with the current value, else the value unchanged.
#define PROXML_TYPED_READ(KIND, SEED, TAKE)                                                        \
    PropertyData data;                                                                             \
    data.kind = KIND;                                                                              \
    SEED;                                                                                          \
    bool found = false;                                                                            \
    const char* text = TakeValue(name, data, found);                                               \
    if (found)                                                                                     \
        ConvertInto(data, text);                                                                   \
    if (found || m_resolver)                                                                       \
        TAKE;

// The overloads differ in the kind and in the PropertyData member they seed and take back. Here a
// stored "42" gives 42 and stored text without leading digits gives 0. With nothing stored, the
// value changes only if a resolver puts another one into intValue.
void TinyXMLproReader::GetPropValue(const char* name, int& value)
{
    PROXML_TYPED_READ(PropertyData::kInt, data.intValue = value, value = data.intValue)
}

void TinyXMLproReader::GetPropValue(const char* name, unsigned int& value)
{
    PROXML_TYPED_READ(PropertyData::kUint, data.uintValue = value, value = data.uintValue)
}

void TinyXMLproReader::GetPropValue(const char* name, float& value)
{
    PROXML_TYPED_READ(PropertyData::kFloat, data.floatValue = value, value = data.floatValue)
}

void TinyXMLproReader::GetPropValue(const char* name, bool& value)
{
    PROXML_TYPED_READ(PropertyData::kBool, data.boolValue = value, value = data.boolValue)
}

void TinyXMLproReader::GetPropValue(const char* name, std::string& value)
{
    PROXML_TYPED_READ(PropertyData::kString, data.text = value, value = data.text)
}

void TinyXMLproReader::GetPropValue(const char* name, std::wstring& value)
{
    PROXML_TYPED_READ(PropertyData::kWstring, data.wideText = value, value = data.wideText)
}

#undef PROXML_TYPED_READ

// Unlike the scalar reads, a missing element leaves the value alone without asking the resolver.
// Once the element is found, the value is always replaced, with null if the object inside is null,
// refused or cannot be created.
void TinyXMLproReader::GetPropValue(const char* name, proObject*& value, bool& isReference)
{
    if (!PROXML_REQUIRE_NODE(812, "TinyXMLproReader::GetPropValue"))
        return;
    TiXmlElement* element = FindChildByName(name);
    if (!element)
        return;
    MarkRead(element);

    // A declared object property holds only objects of its "ObjectType"
    // class: code that reads the member casts it to that class.
    m_expected = nullptr;
    m_expectedFor.clear();
    // The current node must be the owning object's element, since that is the key BeginObject
    // stored the class under.
    auto owner = m_nodeClasses.find(m_currentNode);
    if (owner != m_nodeClasses.end() && owner->second) {
        proProperty* declared = owner->second->FindProperty(Safe(name));
        if (declared && dynamic_cast<proPropertyObject*>(declared) && declared->FindProperty("ObjectType")) {
            m_expectedFor = proObject::GetValue("ObjectType", declared);
            m_expected = proClassRegistry::FindClass(m_expectedFor.c_str());
            // ReadObject takes an empty name as no check wanted. The placeholder keeps the check
            // on when a property declares an "ObjectType" without a value.
            if (m_expectedFor.empty())
                m_expectedFor = "?";
        }
    }

    // ReadObject searches from the current node onward, so it is pointed at the property's first
    // child, and then put back so that the owner's remaining properties are found.
    TiXmlNode* saved = m_currentNode;
    m_currentNode = element->FirstChild();
    proObject* read = ReadObject(isReference);
    m_currentNode = saved;
    value = read;
}

bool TinyXMLproReader::AcceptsObject(const proClass* cls)
{
    // An "ObjectType" naming no registered class accepts nothing.
    return cls && m_expected && cls->Instanceof(m_expected);
}

// An unregistered class and a failed creation both give null and the same warning. The line is
// used just for the log entry.
proObject* TinyXMLproReader::CreateChecked(const char* className, unsigned line)
{
    proClass* cls = proClassRegistry::FindClass(className);
    proObject* object = cls ? cls->CreateInstance() : nullptr;
    if (!object)
        PROXML_LOG(Morvane::LEVEL_WARNING, line, "TinyXMLproReader::ReadObject",
                   "TinyXMLProReader failed to create instance of '%s'", className);
    return object;
}

// Reads the next unread object at or after the current node. A finished read leaves the current
// node on that object's element, so repeated calls walk through a row of sibling objects. Null may
// mean no object left, a stored null, a refused class or a failed creation.
proObject* TinyXMLproReader::ReadObject(bool& isReference)
{
    // The declared type applies to this one read, not to nested ones.
    const bool check = !m_expectedFor.empty();
    const std::string expectedName = m_expectedFor;
    // Cleared before anything nested is read. The comparison itself also has to happen before
    // object->Read, because nested object properties overwrite m_expected.
    m_expectedFor.clear();

    TiXmlElement* node = FindObjectNode(m_currentNode);
    if (!node)
        return nullptr;
    // Bounds the recursion through object->Read. The outermost object is read at depth 0 and the
    // 128th nested one at depth 127; the next sees 128 and is refused before it is marked read.
    if (m_depth >= kMaxObjectDepth) {
        PROXML_LOG(Morvane::LEVEL_WARNING, __LINE__, "TinyXMLproReader::ReadObject",
                   "TinyXMLProReader objects nested deeper than %d levels at '%s'", kMaxObjectDepth,
                   m_currentClassName.c_str());
        return nullptr;
    }
    MarkRead(node);

    if (const char* ref = node->Attribute("refObj")) {
        auto found = m_objects.find(std::atoi(ref));
        if (found != m_objects.end()) {
            // A reference is checked like a new object, because the member receiving it is cast in
            // the same way. An unknown number falls through to the class test, and as the writer
            // puts no class on a reference, the result is null.
            if (check && !AcceptsObject(found->second->GetClass())) {
                PROXML_LOG(Morvane::LEVEL_WARNING, __LINE__, "TinyXMLproReader::ReadObject",
                           "TinyXMLProReader refused object of class '%s' where '%s' is expected",
                           found->second->GetClass() ? found->second->GetClass()->GetName().c_str() : "",
                           expectedName.c_str());
                return nullptr;
            }
            isReference = true;
            m_currentNode = node;
            return found->second;
        }
    }

    const char* className = node->Attribute("class");
    if (!className || !*className || std::strcmp(className, "null") == 0)
        return nullptr;
    m_currentClassName = className;
    // Checked before creation, so an object of an unwanted class is never constructed.
    if (check && !AcceptsObject(proClassRegistry::FindClass(className))) {
        PROXML_LOG(Morvane::LEVEL_WARNING, __LINE__, "TinyXMLproReader::ReadObject",
                   "TinyXMLProReader refused object of class '%s' where '%s' is expected", className,
                   expectedName.c_str());
        return nullptr;
    }
    proObject* object = CreateChecked(className, 375);
    if (!object)
        return nullptr;
    // Entered before object->Read, so that a reference from inside the object back to it resolves.
    // If a number occurs twice, emplace keeps the first object.
    if (const char* id = node->Attribute("newObj"))
        m_objects.emplace(std::atoi(id), object);
    m_currentNode = node;
    ++m_depth;
    object->Read(this);
    --m_depth;
    isReference = false;
    // Nested reads may have moved the current node, so it is set again to let the next call
    // continue from this object.
    m_currentNode = node;
    return object;
}

// Works in one of two ways. With no class name known yet, it takes an unread child object whose
// class equals the name and leaves the reader on it. Otherwise the name is that of an object
// property of the current node, and the reader returns to where it was. When the search finds
// nothing, the position stays unchanged.
proObject* TinyXMLproReader::ReadObject(const char* name)
{
    m_expectedFor.clear();
    if (!PROXML_REQUIRE_NODE(412, "TinyXMLproReader::ReadObject"))
        return nullptr;
    name = Safe(name);
    const bool byClass = m_currentClassName.empty();
    TiXmlNode* saved = m_currentNode;
    TiXmlElement* propertyElement = nullptr;

    if (byClass) {
        TiXmlElement* found = nullptr;
        for (TiXmlNode* child = m_currentNode->FirstChild(); child && !found; child = child->NextSibling()) {
            TiXmlElement* element = child->ToElement();
            if (element && !IsRead(element) && strcasecmp(element->Value(), kObjectElement) == 0) {
                const char* cls = element->Attribute("class");
                if (cls && std::strcmp(cls, name) == 0)
                    found = element;
            }
        }
        if (!found) {
            PROXML_LOG(Morvane::LEVEL_INFO, 420, "TinyXMLproReader::ReadObject",
                       "TinyXMLProReader unable to find node for object '%s'", name);
            return nullptr;
        }
        m_currentNode = found;
    } else {
        // The first element with the name is taken even if it was read before, in contrast to
        // FindChildByName.
        for (TiXmlNode* child = m_currentNode->FirstChild(); child && !propertyElement;
             child = child->NextSibling()) {
            TiXmlElement* element = child->ToElement();
            if (element && strcasecmp(element->Value(), kPropertyElement) == 0) {
                const char* stored = element->Attribute("name");
                if (stored && std::strcmp(stored, name) == 0)
                    propertyElement = element;
            }
        }
        if (!propertyElement) {
            PROXML_LOG(Morvane::LEVEL_INFO, 462, "TinyXMLproReader::ReadObject",
                       "TinyXMLProReader unable to find property '%s' for object '%s'", name,
                       m_currentClassName.c_str());
            return nullptr;
        }
        // Just the first child is considered here, without a search through its siblings. It is
        // null for an empty property element, which the test below turns into a null result.
        m_currentNode = propertyElement->FirstChild();
    }

    proObject* result = nullptr;
    TiXmlElement* node = m_currentNode ? m_currentNode->ToElement() : nullptr;
    if (!byClass && !PROXML_REQUIRE_NODE(470, "TinyXMLproReader::ReadObject")) {
        // An empty property element: nothing to read.
    } else if (!node) {
    } else if (m_depth >= kMaxObjectDepth) {
        PROXML_LOG(Morvane::LEVEL_WARNING, __LINE__, "TinyXMLproReader::ReadObject",
                   "TinyXMLProReader objects nested deeper than %d levels at '%s'", kMaxObjectDepth,
                   m_currentClassName.c_str());
    } else if (const char* ref = node->Attribute("refObj")) {
        auto found = m_objects.find(std::atoi(ref));
        result = found != m_objects.end() ? found->second : nullptr;
    } else {
        const char* className = node->Attribute("class");
        if (!className) {
            PROXML_LOG(Morvane::LEVEL_INFO, 499, "TinyXMLproReader::ReadObject",
                       "TinyXMLProReader element missing '%s' attribute for object '%s'", "class",
                       m_currentClassName.c_str());
            m_currentClassName.clear();
        } else if (strcasecmp(className, "null") == 0) {
            PROXML_LOG(Morvane::LEVEL_INFO, 523, "TinyXMLproReader::ReadObject",
                       "TinyXMLProReader encountered NULL class for object '%s'", m_currentClassName.c_str());
        } else {
            // Set before result->Read, so that a named read made from inside it searches
            // properties and not classes. It is not put back afterwards.
            m_currentClassName = className;
            result = CreateChecked(className, 538);
            if (result) {
                // Entered before its properties are read, so that references
                // back to it from inside (cycles) resolve.
                if (const char* id = node->Attribute("newObj"))
                    m_objects.emplace(std::atoi(id), result);
                ++m_depth;
                result->Read(this);
                --m_depth;
            }
        }
    }

    // Reached for null and failed objects too, so their property element also counts as consumed
    // and the owner's position is restored.
    if (!byClass) {
        MarkRead(propertyElement);
        m_currentNode = saved;
    }
    return result;
}

// Makes at most one property per call, starting again from the first child each time, so a caller
// can repeat it until it returns null. Entries that cannot be used are passed over, not treated as
// the end.
proProperty* TinyXMLproReader::ReadDynamicProperty(proObject* owner)
{
    if (!PROXML_REQUIRE_NODE(858, "TinyXMLproReader::ReadDynamicProperty") || !owner)
        return nullptr;
    for (TiXmlNode* child = m_currentNode->FirstChild(); child; child = child->NextSibling()) {
        if (IsRead(child))
            continue;
        TiXmlElement* element = child->ToElement();
        if (!element)
            continue;
        const char* name = element->Attribute("name");
        const char* type = element->Attribute("type");
        // Object elements carry neither attribute as the writer stores them, so this also skips
        // them among the children.
        if (!name || !type)
            continue;
        if (owner->FindProperty(name)) {
            proClass* cls = owner->GetClass();
            PROXML_LOG(Morvane::LEVEL_ERROR, 875, "TinyXMLproReader::ReadDynamicProperty",
                       "'%s' already has property named '%s' - Property not added.",
                       cls ? cls->GetName().c_str() : "", name);
            continue;
        }
        const TypeEntry* entry = FindType(type);
        if (!entry)
            continue;
        if (m_resolver) {
            PropertyData data;
            data.kind = entry->kind;
            // For an object the resolver gets only the kind, with no value converted. For the
            // other kinds a missing "value" is converted as empty text.
            if (entry->kind != PropertyData::kObject)
                ConvertInto(data, Safe(element->Attribute("value")));
            const int answer = m_resolver->ProcessUnloadedData(owner, name, data);
            if (answer == 1) {
                MarkRead(element);
                continue;
            }
            // The element stays unmarked here, so a later call offers it to the resolver again.
            if (answer != 0)
                continue;
        }
        proObject* made = proClassRegistry::CreateInstance(entry->propertyClass);
        auto* property = dynamic_cast<proProperty*>(made);
        if (!property) {
            // The created object may be null or something other than a property; deleting null is
            // harmless, and anything else would leak. Returning ends this call even if further
            // elements follow.
            delete made;
            PROXML_LOG(Morvane::LEVEL_ERROR, 902, "TinyXMLproReader::ReadDynamicProperty",
                       "TinyXMLProReader failed to create instance of '%s' for property '%s'",
                       entry->propertyClass, name);
            return nullptr;
        }
        // The name is set before Read because the element found above is not passed on; the
        // property gets only the reader and the owner.
        property->SetName(name);
        property->Read(this, owner);
        return property;
    }
    return nullptr;
}
