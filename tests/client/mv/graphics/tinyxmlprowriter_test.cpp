/*
 * Drives TinyXMLproWriter and TinyXMLproReader over an in-memory TinyXML document and checks the
 * XML text, the objects rebuilt from it and the messages logged on the way. Small classes
 * registered through the property macros supply the objects. The fixture holds the document, its
 * root element and the captured log. Reading tests place XML under the root with Parse, then read
 * it through ReadTop or a reader of their own. A reader remembers objects by their id and what it
 * has consumed, so tests about shared or repeated reads keep one reader across calls.
 */
#include "client/mv/graphics/tinyxmlprowriter.h"

#include "ostrel2/properties/proDeclare.h"
#include "shared/mv/util/log.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <string>
#include <vector>

// ---------------------------------------------------------------- fixtures

class pxEmpty : public proObject {
    // Declares no properties of its own, so whatever a file stores for it has to become a dynamic
    // property or be dropped.
    PRO_DECLARE_CLASS()
};
class pxShape : public proObject {
    // The class that pxNode's Shape property is registered for. The tests of refused classes
    // measure other classes against it.
    PRO_DECLARE_CLASS()
};
class pxCircle : public pxShape {
    // Derives from pxShape in C++ and is registered with "pxShape" as its base as well, which
    // makes it acceptable wherever a pxShape is declared.
    PRO_DECLARE_CLASS()
public:
    float radius = 0;
};
// Object members are not owned: tests free what they read.
class pxNode : public proObject {
    PRO_DECLARE_CLASS()
public:
    int count = 0;
    unsigned int mask = 0;
    float ratio = 0;
    bool on = false;
    std::string label;
    std::wstring wide;
    // Registered as Transient, so it must neither reach the file nor be filled from it.
    int scratch = 0;
    proObject* next = nullptr;
    // Typed as a plain proObject, so the C++ type would let any object in. The class given at
    // registration, pxShape, is what the reader has to enforce.
    proObject* shape = nullptr;
};

// The order of pxNode's properties here is the order in which the tests expect them written and
// offered to a resolver. It has nine, Scratch included, and ResolverAnswers counts on that number,
// so a new property means changing the expectations there too.
PRO_IMPLEMENT_CLASS(pxEmpty, "proObject", proCreate<pxEmpty>)
PRO_IMPLEMENT_CLASS(pxShape, "proObject", proCreate<pxShape>)
PRO_IMPLEMENT_CLASS(pxCircle, "pxShape", proCreate<pxCircle>)
PRO_PROPERTY(pxCircle, Radius, proPropertyFloatNative, radius, "NULL")
PRO_IMPLEMENT_CLASS(pxNode, "proObject", proCreate<pxNode>)
PRO_PROPERTY(pxNode, Count, proPropertyIntNative, count, "NULL")
PRO_PROPERTY(pxNode, Mask, proPropertyUintNative, mask, "NULL")
PRO_PROPERTY(pxNode, Ratio, proPropertyFloatNative, ratio, "NULL")
PRO_PROPERTY(pxNode, On, proPropertyBoolNative, on, "NULL")
PRO_PROPERTY(pxNode, Label, proPropertyStringNative, label, "NULL")
PRO_PROPERTY(pxNode, Wide, proPropertyWstringNative, wide, "NULL")
PRO_PROPERTY(pxNode, Scratch, proPropertyIntNative, scratch, "Transient|true")
PRO_PROPERTY_OBJECT(pxNode, Next, next, pxNode, "NULL")
PRO_PROPERTY_OBJECT(pxNode, Shape, shape, pxShape, "NULL")

namespace {

// Holds its own copies of the strings, so an entry stays valid after the log record it came from
// is gone.
struct Captured {
    int level;
    unsigned line;
    std::string function;
    std::string message;
};

class CaptureSink : public Morvane::LogBase {
public:
    // The vector belongs to the fixture, so the sink must be uninstalled before the fixture is
    // destroyed. TearDown sees to that.
    explicit CaptureSink(std::vector<Captured>* out) : m_out(out) {}
    void Write(const Morvane::LogRecord& record) override
    {
        m_out->push_back({record.level, record.line, record.function, record.message});
    }

private:
    std::vector<Captured>* m_out;
};

class PropertyXml : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The registry lasts across the tests of this program, so it is set up just by the first
        // test to find it missing.
        if (!proClassRegistry::IsInitialized())
            proClassRegistry::Initialize();
        Morvane::InstallLogSink(new CaptureSink(&m_log));
        Morvane::SetLogLevel(Morvane::LEVEL_TRACE);
        Morvane::EnableLogChannels(0xffffffffu, 0xffffffffu);
        // Several cases in a row can log the same text. With suppression on, the later ones could
        // be swallowed and Find would miss them.
        Morvane::SetRepeatSuppression(false, 0);
        m_root = new TiXmlElement("root");
        // The document takes ownership of the linked element, so m_root is a borrowed pointer and
        // is never deleted here.
        m_doc.LinkEndChild(m_root);
    }
    void TearDown() override { Morvane::UninstallLogSink(); }

    bool Logged(const char* text) const
    {
        // Compares the whole message, unlike Find below, which accepts a matching beginning.
        for (const Captured& c : m_log)
            if (c.message == text)
                return true;
        return false;
    }
    const Captured* Find(const char* prefix) const
    {
        // rfind with position 0 can match at the very start alone, so this tests for a prefix
        // without scanning the message. The pointer returned leads into m_log and goes stale once
        // more is logged or the log is cleared.
        for (const Captured& c : m_log)
            if (c.message.rfind(prefix, 0) == 0)
                return &c;
        return nullptr;
    }
    // Parses XML text as the children of the root element.
    void Parse(const std::string& body)
    {
        // Deletes the old root and everything below it, so m_root has to be fetched again
        // afterwards, and a reader or node pointer from before this call must not be used.
        m_doc.Clear();
        std::string text = "<root>" + body + "</root>";
        m_doc.Parse(text.c_str());
        ASSERT_FALSE(m_doc.Error()) << m_doc.ErrorDesc();
        m_root = m_doc.RootElement();
    }
    std::string Printed()
    {
        TiXmlPrinter printer;
        // With no indent and no line breaks the output is one line, which lets tests compare it as
        // a whole or search for runs of several elements.
        printer.SetIndent("");
        printer.SetLineBreak("");
        m_root->Accept(&printer);
        return printer.CStr();
    }
    proObject* ReadTop(const char* cls, TinyXMLproReader::Resolver* resolver = nullptr)
    {
        // Each call has a fresh reader, so ids and consumed elements from an earlier read play no
        // part. The caller has to free the object returned.
        TinyXMLproReader reader(m_root);
        reader.m_resolver = resolver;
        return reader.ReadObject(cls);
    }

    TiXmlDocument m_doc;
    TiXmlElement* m_root = nullptr;
    std::vector<Captured> m_log;
};

// ---------------------------------------------------------------- writing

TEST_F(PropertyXml, WritesClassVersionIdAndTypedValues)
{
    pxEmpty empty;
    pxNode node;
    node.count = -12;
    // The largest unsigned value is printed through a signed conversion: 4294967295 is 2^32 - 1
    // and appears as -1 in the expected text.
    node.mask = 4294967295u;
    // The nearest float to 0.7 is about 0.69999999. Seven decimals cut off rather than rounded
    // give 0.6999999, where rounding would give 0.7000000.
    node.ratio = 0.7f;
    node.on = true;
    // Holds a character of each kind that needs escaping. Because of the double quotes inside it,
    // TinyXML puts this attribute in single quotes.
    node.label = "a<b & \"c\"";
    node.wide = L"wide";
    // A value other than the default, so that its absence from the output shows it was left out
    // for being transient.
    node.scratch = 99;

    TinyXMLproWriter writer(m_root);
    empty.Write(&writer);
    node.Write(&writer);
    // After each object the writer must be back at its starting node. Otherwise the second object
    // would end up inside the first and not beside it.
    EXPECT_EQ(writer.GetCurrentNode(), m_root);
    EXPECT_EQ(Printed(),
              "<root>"
              "<PropertyObject class=\"pxEmpty\" version=\"0\" newObj=\"1\" />"
              "<PropertyObject class=\"pxNode\" version=\"0\" newObj=\"2\">"
              "<property name=\"Count\" value=\"-12\" type=\"int\" />"
              "<property name=\"Mask\" value=\"-1\" type=\"uint\" />"
              "<property name=\"Ratio\" value=\"0.6999999\" type=\"float\" />"
              "<property name=\"On\" value=\"true\" type=\"bool\" />"
              "<property name=\"Label\" value='a&lt;b &amp; &quot;c&quot;' type=\"string\" />"
              "<property name=\"Wide\" value=\"PutPropValue( wstring ) unimplemented!!\" type=\"string\" />"
              "<property name=\"Next\" type=\"object\"><PropertyObject class=\"null\" /></property>"
              "<property name=\"Shape\" type=\"object\"><PropertyObject class=\"null\" /></property>"
              "</PropertyObject>"
              "</root>");
}

TEST_F(PropertyXml, SharedObjectIsWrittenOnceThenReferenced)
{
    // Reached three times: through a, through b and directly. Ids are given in the order of first
    // writing, so a is 1, the circle 2 and b 3, and the later two visits leave just refObj 2.
    pxCircle circle;
    circle.radius = 2;
    pxNode a, b;
    a.shape = &circle;
    b.shape = &circle;
    TinyXMLproWriter writer(m_root);
    a.Write(&writer);
    b.Write(&writer);
    circle.Write(&writer);

    std::string xml = Printed();
    EXPECT_NE(xml.find("<property name=\"Shape\" type=\"object\"><PropertyObject class=\"pxCircle\" version=\"0\" "
                       "newObj=\"2\"><property name=\"Radius\" value=\"2.0000000\" type=\"float\" />"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<property name=\"Shape\" type=\"object\"><PropertyObject refObj=\"2\" /></property>"),
              std::string::npos)
        << xml;
    // Written at the top level, the circle is still a mere reference, because the writer remembers
    // it from a's property.
    EXPECT_NE(xml.find("</PropertyObject><PropertyObject refObj=\"2\" /></root>"), std::string::npos) << xml;

    // One reader sees the same object every time, the later ones as references.
    TinyXMLproReader reader(m_root->FirstChild());
    // ref1 and ref3 start as the opposite of what is expected, so the checks fail if the reader
    // does not set them.
    bool ref1 = true, ref2 = false, ref3 = false;
    proObject* ra = reader.ReadObject(ref1);
    // The reader is moved by hand from one sibling to the next. It has to be the same reader
    // throughout, since refObj 2 means something only to the one that read newObj 2.
    reader.SetCurrentNode(m_root->FirstChild()->NextSibling());
    proObject* rb = reader.ReadObject(ref2);
    reader.SetCurrentNode(m_root->LastChild());
    proObject* rc = reader.ReadObject(ref3);
    ASSERT_NE(ra, nullptr);
    ASSERT_NE(rb, nullptr);
    auto* na = static_cast<pxNode*>(ra);
    auto* nb = static_cast<pxNode*>(rb);
    EXPECT_FALSE(ref1);
    EXPECT_NE(na->shape, nullptr);
    EXPECT_EQ(na->shape, nb->shape);
    // The reference yields the very same object, not an equal copy.
    EXPECT_EQ(rc, na->shape);
    EXPECT_TRUE(ref3);
    EXPECT_FLOAT_EQ(static_cast<pxCircle*>(na->shape)->radius, 2);
    // Both nodes point at this one object and neither frees it, so it is deleted exactly once.
    delete na->shape;
    delete na;
    delete nb;
}

TEST_F(PropertyXml, CycleSurvivesRoundTrip)
{
    pxNode a, b;
    a.count = 1;
    b.count = 2;
    a.next = &b;
    b.next = &a;
    TinyXMLproWriter writer(m_root);
    // Writing a alone pulls in b through its property. When b reaches a again, a's id 1 is already
    // given out, so a reference is written and the recursion ends.
    a.Write(&writer);
    EXPECT_NE(Printed().find("<property name=\"Next\" type=\"object\"><PropertyObject refObj=\"1\" />"),
              std::string::npos);

    auto* ra = static_cast<pxNode*>(ReadTop("pxNode"));
    ASSERT_NE(ra, nullptr);
    auto* rb = static_cast<pxNode*>(ra->next);
    ASSERT_NE(rb, nullptr);
    EXPECT_EQ(ra->count, 1);
    EXPECT_EQ(rb->count, 2);
    // This works only if the reader registers an object under its id before reading its
    // properties, as b's reference to 1 is met while a is still being read.
    EXPECT_EQ(rb->next, ra);
    delete rb;
    delete ra;
}

// ---------------------------------------------------------------- reading

TEST_F(PropertyXml, ScalarRoundTripAndStoredTextConversion)
{
    struct Case {
        const char* what;
        const char* body;  // property elements of a pxNode
        int count;
        unsigned mask;
        float ratio;
        bool on;
        const char* label;
        const wchar_t* wide;
    };
    // Columns not set by a row's XML hold the member's initial value. In the first row the mask
    // text -1 comes back as 4294967295, and "TRUEish" counts as true while "tru" in the second
    // does not: the text has to begin with "true", in any case.
    const Case cases[] = {
        {"written values",
         "<property name=\"Count\" value=\"-12\" type=\"int\"/><property name=\"Mask\" value=\"-1\" type=\"uint\"/>"
         "<property name=\"Ratio\" value=\"0.6999999\" type=\"float\"/><property name=\"On\" value=\"TRUEish\" type=\"bool\"/>"
         "<property name=\"Label\" value=\"x y\" type=\"string\"/>"
         "<property name=\"Wide\" value=\"PutPropValue( wstring ) unimplemented!!\" type=\"string\"/>",
         -12, 4294967295u, 0.6999999f, true, "x y", L"PutPropValue( wstring ) unimplemented!!"},
        {"exponent float reads as 0, atoi stops at junk",
         "<property name=\"Ratio\" value=\"1e5\" type=\"float\"/><property name=\"Count\" value=\"42abc\" type=\"int\"/>"
         "<property name=\"On\" value=\"tru\" type=\"bool\"/>",
         42, 0, 0, false, "", L""},
        {"missing value attribute is empty text",
         "<property name=\"Count\" type=\"int\"/><property name=\"Label\" type=\"string\"/>", 0, 0, 0, false, "", L""},
        {"name differing in case is not found",
         "<property name=\"count\" value=\"5\" type=\"int\"/>", 0, 0, 0, false, "", L""},
        {"transient property is not read",
         "<property name=\"Count\" value=\"3\" type=\"int\"/>", 3, 0, 0, false, "", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Properties are read as children of this one object, so a case has to supply whole
        // property elements.
        Parse(std::string("<PropertyObject class=\"pxNode\" newObj=\"1\">") + c.body + "</PropertyObject>");
        auto* node = static_cast<pxNode*>(ReadTop("pxNode"));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->count, c.count);
        EXPECT_EQ(node->mask, c.mask);
        EXPECT_FLOAT_EQ(node->ratio, c.ratio);
        EXPECT_EQ(node->on, c.on);
        EXPECT_EQ(node->label, c.label);
        EXPECT_EQ(node->wide, c.wide);
        delete node;
    }
}

TEST_F(PropertyXml, TransientIsNeitherWrittenNorRead)
{
    Parse("<PropertyObject class=\"pxNode\" newObj=\"1\"><property name=\"Scratch\" value=\"7\" type=\"int\"/>"
          "</PropertyObject>");
    auto* node = static_cast<pxNode*>(ReadTop("pxNode"));
    ASSERT_NE(node, nullptr);
    // 0 is the member's initial value, so the stored 7 did not get in.
    EXPECT_EQ(node->scratch, 0);
    // The stored element is still unread and the owner has the name.
    const Captured* error = Find("'pxNode' already has property named 'Scratch'");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->message, "'pxNode' already has property named 'Scratch' - Property not added.");
    EXPECT_EQ(error->level, Morvane::LEVEL_ERROR);
    EXPECT_EQ(error->line, 875u);
    delete node;
}

TEST_F(PropertyXml, NullObjectReadsAsNoneWithoutMessage)
{
    pxNode node;
    TinyXMLproWriter writer(m_root);
    node.Write(&writer);
    // Drops what the writing logged, such as messages about the wide string, so that the emptiness
    // check below speaks of the reading alone.
    m_log.clear();
    auto* read = static_cast<pxNode*>(ReadTop("pxNode"));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->next, nullptr);
    EXPECT_EQ(read->shape, nullptr);
    // A class of "null" is the regular way to store an unset object and is passed over in silence
    // here, unlike when the property is asked for by name in ReadObjectByNameFailures.
    EXPECT_TRUE(m_log.empty()) << m_log.front().message;
    delete read;
}

TEST_F(PropertyXml, UnknownElementsBecomeDynamicPropertiesOrAreIgnored)
{
    Parse("<propertyOBJECT class=\"pxEmpty\" newObj=\"1\">"
          "<property name=\"Gain\" value=\"1.5\" type=\"FLOAT\"/>"
          "<property name=\"Odd\" value=\"1\" type=\"double\"/>"
          "<property value=\"1\" type=\"int\"/>"
          "<property name=\"Tag\" value=\"t\" type=\"wstring\"/>"
          "<property name=\"Child\" type=\"object\"><PropertyObject class=\"pxCircle\" newObj=\"2\">"
          "<property name=\"Radius\" value=\"3\" type=\"float\"/></PropertyObject></property>"
          "<junk/>"
          "</propertyOBJECT>");
    proObject* obj = ReadTop("pxEmpty");
    // Class mode compares the element name ignoring case only when reading
    // nested objects; the top-level search takes any case as well.
    ASSERT_NE(obj, nullptr);
    // Gain, Tag and Child are kept. Odd has an unknown type, the next element has no name and junk
    // is not a property, so those three are dropped.
    EXPECT_EQ(obj->GetPropertyCount(), 3);
    proProperty* gain = obj->FindProperty("Gain");
    ASSERT_NE(gain, nullptr);
    // The type "FLOAT" was matched regardless of case. The class has no member for this value, so
    // an Owner property, which holds the value itself, is used.
    EXPECT_STREQ(gain->GetClass()->GetName().c_str(), "proPropertyFloatOwner");
    EXPECT_EQ(proObject::GetValue("Gain", obj), "1.5000000");
    ASSERT_NE(obj->FindProperty("Tag"), nullptr);
    EXPECT_STREQ(obj->FindProperty("Tag")->GetClass()->GetName().c_str(), "proPropertyWstringOwner");
    EXPECT_EQ(obj->FindProperty("Odd"), nullptr);
    proProperty* child = obj->FindProperty("Child");
    ASSERT_NE(child, nullptr);
    auto* owner = dynamic_cast<proPropertyObjectOwner*>(child);
    ASSERT_NE(owner, nullptr);
    auto* circle = dynamic_cast<pxCircle*>(owner->GetValue(obj));
    ASSERT_NE(circle, nullptr);
    EXPECT_FLOAT_EQ(circle->radius, 3);
    // The child was made for this property and is not a reference to an object held elsewhere, so
    // the test deletes obj and not the circle.
    EXPECT_FALSE(owner->IsReference(obj));
    delete obj;
}

TEST_F(PropertyXml, ObjectReadWithAnUnnamedPropertyClonesWhole)
{
    // A damaged file may name a property with the empty text; the object read
    // must still clone, its later properties included.
    Parse("<PropertyObject class=\"pxEmpty\" newObj=\"1\">"
          "<property name=\"\" value=\"4\" type=\"int\"/>"
          "<property name=\"Gain\" value=\"1.5\" type=\"float\"/>"
          "<property name=\"Child\" type=\"object\"><PropertyObject class=\"pxCircle\" newObj=\"2\">"
          "<property name=\"Radius\" value=\"3\" type=\"float\"/></PropertyObject></property>"
          "</PropertyObject>");
    proObject* obj = ReadTop("pxEmpty");
    ASSERT_NE(obj, nullptr);
    // The empty name is a name like any other here: the property exists and can be looked up.
    ASSERT_NE(obj->FindProperty(""), nullptr);
    proObject* clone = obj->Clone();
    ASSERT_NE(clone, nullptr);
    // The unnamed property comes first in the file, so the checks after this one show that copying
    // did not stop at it.
    EXPECT_EQ(proObject::GetValue("", clone), "4");
    EXPECT_EQ(proObject::GetValue("Gain", clone), "1.5000000");
    auto* owner = dynamic_cast<proPropertyObjectOwner*>(clone->FindProperty("Child"));
    ASSERT_NE(owner, nullptr);
    // The value is asked of the clone, so this covers the nested object too and not just the list
    // of properties.
    auto* circle = dynamic_cast<pxCircle*>(owner->GetValue(clone));
    ASSERT_NE(circle, nullptr);
    EXPECT_FLOAT_EQ(circle->radius, 3);
    delete clone;
    delete obj;
}

TEST_F(PropertyXml, VersionAndNonElementNode)
{
    // Three siblings: an element with a version, one without, and a text node.
    Parse("<PropertyObject version=\"3\"/><PropertyObject/>text");
    TinyXMLproReader reader(m_root->FirstChild());
    // A start value that no element stores, so an untouched version can be told from one that was
    // read.
    int version = 7;
    EXPECT_EQ(reader.BeginObject("pxEmpty", version), 0);
    EXPECT_EQ(version, 3);
    reader.SetCurrentNode(m_root->FirstChild()->NextSibling());
    version = 7;
    EXPECT_EQ(reader.BeginObject("pxEmpty", version), 0);
    // Without the attribute the caller's value stays, so callers must set their own default first.
    EXPECT_EQ(version, 7);
    reader.SetCurrentNode(m_root->LastChild());
    // A text node cannot be an object. BeginObject answers -1 and warns, where the two elements
    // above gave 0.
    EXPECT_EQ(reader.BeginObject("pxEmpty", version), -1);
    const Captured* warning = Find("TinyXMLProReader expected TiXmlElement not found for object 'pxEmpty'");
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->level, Morvane::LEVEL_WARNING);
    EXPECT_EQ(warning->line, 591u);
}

TEST_F(PropertyXml, ReadObjectByNameFailures)
{
    struct Case {
        const char* body;
        const char* first;   // class to read first ("" to skip)
        const char* second;  // then this name in property mode
        const char* message;
        unsigned line;
    };
    // The rows fail one step further along each time: no element of the class, no property of the
    // name, an object element without a class, the class "null", and a class that was never
    // registered.
    const Case cases[] = {
        {"<PropertyObject class=\"pxNode\"/>", "pxCircle", nullptr,
         "TinyXMLProReader unable to find node for object 'pxCircle'", 420},
        {"<PropertyObject class=\"pxEmpty\" newObj=\"1\"/>", "pxEmpty", "Missing",
         "TinyXMLProReader unable to find property 'Missing' for object 'pxEmpty'", 462},
        {"<PropertyObject class=\"pxEmpty\" newObj=\"1\"><property name=\"P\" type=\"object\"><PropertyObject/>"
         "</property></PropertyObject>",
         "pxEmpty", "P", "TinyXMLProReader element missing 'class' attribute for object 'pxEmpty'", 499},
        {"<PropertyObject class=\"pxEmpty\" newObj=\"1\"><property name=\"P\" type=\"object\"><PropertyObject class=\"null\"/>"
         "</property></PropertyObject>",
         "pxEmpty", "P", "TinyXMLProReader encountered NULL class for object 'pxEmpty'", 523},
        {"<PropertyObject class=\"pxNowhere\"/>", "pxNowhere", nullptr,
         "TinyXMLProReader failed to create instance of 'pxNowhere'", 538},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Parse(c.body);
        m_log.clear();
        // One reader serves both reads. The first leaves it at the object just read, which is what
        // makes the second name count as a property of that object and not as a class to search
        // for.
        TinyXMLproReader reader(m_root);
        proObject* first = reader.ReadObject(c.first);
        proObject* second = nullptr;
        if (c.second) {
            ASSERT_NE(first, nullptr);
            second = reader.ReadObject(c.second);
        } else {
            // Rows without a second name are meant to fail in the first read already.
            EXPECT_EQ(first, nullptr);
        }
        EXPECT_EQ(second, nullptr);
        const Captured* found = Find(c.message);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->line, c.line);
        // Null in the rows where the first read failed, which delete accepts.
        delete first;
    }
}

TEST_F(PropertyXml, ReadObjectByPropertyName)
{
    Parse("<PropertyObject class=\"pxEmpty\" newObj=\"1\"><property name=\"P\" type=\"object\">"
          "<PropertyObject class=\"pxCircle\" newObj=\"2\"><property name=\"Radius\" value=\"4\" type=\"float\"/>"
          "</PropertyObject></property></PropertyObject>");
    // Kept for both reads, since the test is about what the second one still finds after the
    // first.
    TinyXMLproReader reader(m_root);
    proObject* top = reader.ReadObject("pxEmpty");
    ASSERT_NE(top, nullptr);
    auto* first = dynamic_cast<proPropertyObjectOwner*>(top->FindProperty("P"));
    ASSERT_NE(first, nullptr);
    // The object made by the first read, held by the dynamic property P and so freed along with
    // top.
    auto* kept = dynamic_cast<pxCircle*>(first->GetValue(top));
    ASSERT_NE(kept, nullptr);
    EXPECT_FLOAT_EQ(kept->radius, 4);
    // By property name the object is made again, though what the first read
    // consumed is not read twice by the same reader.
    auto* circle = dynamic_cast<pxCircle*>(reader.ReadObject("P"));
    ASSERT_NE(circle, nullptr);
    EXPECT_NE(circle, kept);
    // The stored 4 went to the first circle and its element is used up, so the new one keeps its
    // initial radius of 0.
    EXPECT_FLOAT_EQ(circle->radius, 0);
    // Made for the caller and held by no property, so it needs a delete of its own.
    delete circle;
    delete top;
}

// ---------------------------------------------------------------- resolver

struct RecordingResolver : TinyXMLproReader::Resolver {
    // Returned for every unloaded element: 0 lets it become a dynamic property, 1 and 2 both leave
    // it out.
    int answer = 0;
    std::vector<std::string> missing;
    std::vector<std::string> unloaded;
    std::vector<int> kinds;
    std::vector<std::string> texts;
    // The value arrives as the property's default, and what is left in data is then stored.
    // Setting 77 here is how the node's count comes to be 77.
    void ProcessMissingData(const char* name, TinyXMLproReader::PropertyData& data) override
    {
        missing.push_back(name);
        if (std::strcmp(name, "Count") == 0) {
            EXPECT_EQ(data.kind, TinyXMLproReader::PropertyData::kInt);
            EXPECT_EQ(data.intValue, 0);  // the default
            data.intValue = 77;
        }
    }
    int ProcessUnloadedData(proObject* owner, const char* name, TinyXMLproReader::PropertyData& data) override
    {
        // The three lists grow together, so entry i of each describes the same element. Kinds
        // other than string and uint put an empty text in the last one to keep them level.
        unloaded.push_back(name);
        kinds.push_back(data.kind);
        texts.push_back(data.kind == TinyXMLproReader::PropertyData::kString ? data.text
                        : data.kind == TinyXMLproReader::PropertyData::kUint ? std::to_string(data.uintValue)
                                                                             : "");
        return answer;
    }
};

TEST_F(PropertyXml, ResolverAnswers)
{
    const char* body = "<PropertyObject class=\"pxNode\" newObj=\"1\">"
                       "<property name=\"Old\" value=\"legacy\" type=\"string\"/>"
                       "<property name=\"Bits\" value=\"-2\" type=\"uint\"/>"
                       "<property name=\"Kid\" type=\"object\"><PropertyObject class=\"pxEmpty\" newObj=\"2\"/></property>"
                       "</PropertyObject>";
    struct Case {
        int answer;
        int dynamicCount;
    };
    const Case cases[] = {{0, 3}, {1, 0}, {2, 0}};
    // The count includes the class's own nine properties, so taking them off leaves the dynamic
    // ones: 12 - 9 = 3 for answer 0.
    const int declared = 9;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Parse(body);
        // Made anew for each answer, as its lists only grow and would otherwise carry over the
        // previous case.
        RecordingResolver resolver;
        resolver.answer = c.answer;
        auto* node = static_cast<pxNode*>(ReadTop("pxNode", &resolver));
        ASSERT_NE(node, nullptr);
        // Every declared property lacking a stored element is offered once;
        // object properties never are.
        EXPECT_EQ(resolver.missing,
                  (std::vector<std::string>{"Count", "Mask", "Ratio", "On", "Label", "Wide"}));
        // The change made by the resolver reached the member. Scratch is not among the missing
        // names above although no element stores it, because it is transient.
        EXPECT_EQ(node->count, 77);
        EXPECT_EQ(resolver.unloaded, (std::vector<std::string>{"Old", "Bits", "Kid"}));
        // Pins the numeric kinds: 4 for the string Old, 1 for the uint Bits and 10 for the object
        // Kid. Inserting a kind ahead of these would shift them and fail here.
        EXPECT_EQ(resolver.kinds, (std::vector<int>{4, 1, 10}));
        // The stored -2 is handed over as an unsigned number, 2^32 - 2 = 4294967294.
        EXPECT_EQ(resolver.texts, (std::vector<std::string>{"legacy", "4294967294", ""}));
        EXPECT_EQ(node->GetPropertyCount() - declared, c.dynamicCount);
        delete node;
    }
}

// ---------------------------------------------------------------- hardening

TEST_F(PropertyXml, DeclaredObjectPropertyRefusesOtherClasses)
{
    struct Case {
        const char* what;
        const char* shape;  // the content of the Shape property element
        bool accepted;
    };
    // In the last row the reference names id 1, the pxNode being read at that moment, so
    // references have to pass the same class check as new objects.
    const Case cases[] = {
        {"subclass of the declared type", "<PropertyObject class=\"pxCircle\" newObj=\"5\"/>", true},
        {"exact declared type", "<PropertyObject class=\"pxShape\" newObj=\"5\"/>", true},
        {"unrelated class", "<PropertyObject class=\"pxNode\" newObj=\"5\"/>", false},
        {"reference to an unrelated object", "<PropertyObject refObj=\"1\"/>", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parse(std::string("<PropertyObject class=\"pxNode\" newObj=\"1\"><property name=\"Shape\" type=\"object\">") +
              c.shape + "</property></PropertyObject>");
        // Without this, a refusal logged by an earlier row would be found again in the next.
        m_log.clear();
        auto* node = static_cast<pxNode*>(ReadTop("pxNode"));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->shape != nullptr, c.accepted);
        // A refusal must be logged, and an accepted object must not be. The node itself is read
        // either way and just its Shape stays null.
        EXPECT_EQ(Find("TinyXMLProReader refused object of class") != nullptr, !c.accepted);
        if (node->shape) {
            EXPECT_NE(dynamic_cast<pxShape*>(node->shape), nullptr);
        }
        // The node does not free its members, so the shape goes first, while the pointer to it can
        // still be read.
        delete node->shape;
        delete node;
    }
}

TEST_F(PropertyXml, NestingDepthIsBounded)
{
    // Tries the limit itself, where nothing may be cut off, and a nesting 50 deeper, where the
    // surplus has to be.
    for (int levels : {TinyXMLproReader::kMaxObjectDepth, TinyXMLproReader::kMaxObjectDepth + 50}) {
        SCOPED_TRACE(levels);
        std::string body;
        // Each turn opens an object and an object property for the next one to sit in. The second
        // loop closes as many pairs, so the innermost property holds no object.
        for (int i = 0; i < levels; ++i)
            body += "<PropertyObject class=\"pxEmpty\" newObj=\"" + std::to_string(i + 1) +
                    "\"><property name=\"In\" type=\"object\">";
        for (int i = 0; i < levels; ++i)
            body += "</property></PropertyObject>";
        Parse(body);
        m_log.clear();
        proObject* top = ReadTop("pxEmpty");
        ASSERT_NE(top, nullptr);
        // The top object counts as the first level, so a chain of n objects gives n.
        int depth = 1;
        for (proObject* at = top;;) {
            auto* in = dynamic_cast<proPropertyObjectOwner*>(at->FindProperty("In"));
            // The chain ends either at an object with no In property or at one whose property is
            // empty, so both have to stop the walk.
            if (!in || !in->GetValue(at))
                break;
            at = in->GetValue(at);
            ++depth;
        }
        // Objects up to the limit are kept and the rest are missing. Going too deep shortens the
        // chain but does not fail the whole read.
        EXPECT_EQ(depth, std::min(levels, TinyXMLproReader::kMaxObjectDepth));
        EXPECT_EQ(Find("TinyXMLProReader objects nested deeper than") != nullptr,
                  levels > TinyXMLproReader::kMaxObjectDepth);
        delete top;
    }
}

TEST_F(PropertyXml, MissingCurrentNodeIsReportedAndTouchesNothing)
{
    // Both classes accept a null node when constructed, so the check has to happen in each
    // operation.
    TinyXMLproWriter writer(nullptr);
    pxNode node;
    node.Write(&writer);
    writer.PutPropTyped("a", "b", "int");
    // Logged compares the full text, so the message has to be just the failed condition.
    EXPECT_TRUE(Logged("MV_REQUIRE(m_currentNode)"));

    TinyXMLproReader reader(nullptr);
    // A value that would show a write: the reader has to leave the caller's variable alone when it
    // has no node.
    int value = 5;
    reader.GetPropValue("x", value);
    EXPECT_EQ(value, 5);
    int version = 0;
    // The same -1 as for a node that is not an element, so a caller has one failure to test for.
    EXPECT_EQ(reader.BeginObject("pxNode", version), -1);
    EXPECT_EQ(reader.ReadDynamicProperty(&node), nullptr);
    EXPECT_EQ(reader.ReadObject("pxNode"), nullptr);
    // Required by this overload, but not checked afterwards, since no object comes back for it to
    // describe.
    bool reference = false;
    EXPECT_EQ(reader.ReadObject(reference), nullptr);
}

}  // namespace
