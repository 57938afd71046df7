// Particle operator trees stored through their reflected properties: as
// property text (each setting's text form, read into a default object) and as
// property-object XML, read back class by class and property by property;
// XML naming a class of the wrong kind for a slot is refused.
#include "client/mv/graphics/tinyxmlprowriter.h"
#include "lumarc/particle/pfxBounce.h"
#include "lumarc/particle/pfxBox.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxKeyframeGenerator.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxSequenceStage.h"
#include "lumarc/particle/pfxSetAttribute.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proPropertyObject.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Keeps the warnings reported during its lifetime. The handler is installed by the constructor and
// uninstalled by the destructor, so it has to be a local declared before the calls whose warnings
// matter.
struct Quiet : corErrorHandler {
    Quiet() { Install(); }
    ~Quiet() override { Uninstall(); }
    int Handle(const char*, int, int level, const char*, const char* message) override
    {
        if (level == corLevelWarning)
            warnings.push_back(message);
        // Continue is the answer for every level, so a report of another level neither stops the
        // test nor shows up in the list.
        return corAnswerContinue;
    }
    std::vector<std::string> warnings;
};

// A composite holding an emitter, a set-colour over a keyframe colour
// generator, a bounce over a rotated box, and a move.
std::unique_ptr<pfxCompositeParticleOperator> MakeTree()
{
    // The order of adding fixes each operator's index, and the index ends up in the property names
    // the tests look for (pfxEmit0, pfxBounce2, pfxMove3) and in GetOperator(2). A new operator
    // belongs at the end.
    auto tree = std::make_unique<pfxCompositeParticleOperator>();
    auto* emit = new pfxEmit;
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(12.5f));
    emit->SetRoundingMode(1);
    tree->AddOperator(emit);

    auto* keys = new pfxKeyframeColorGenerator;
    keys->AddKeyframe(new pfxKeyframeColor(nullptr, 0.0f, matColor(1.0f, 0.5f, 0.25f, 1.0f)));
    keys->AddKeyframe(new pfxKeyframeColor(nullptr, 1.0f, matColor(0.0f, 0.0f, 1.0f, 0.0f)));
    tree->AddOperator(new pfxSetColorAttribute(keys));

    auto* bounce = new pfxBounce;
    bounce->SetFriction(0.25f);
    bounce->SetResilience(0.5f);
    bounce->SetCutoff(2.0f);
    // The third vector is a rotation in degrees: 30 about y, read back as RotationY=30 and as a
    // quaternion with sin(15 degrees) in its y.
    auto* box = new pfxBox(matVector3(1, 2, 3), matVector3(4, 5, 6), matVector3(0, 30, 0), true);
    bounce->SetDomain(box);
    tree->AddOperator(bounce);

    auto* move = new pfxMove;
    move->SetEnabled(false);
    tree->AddOperator(move);
    return tree;
}

// The declared settings' texts of an object and of every object it holds,
// each line "<path> <class>.<property>=<text>".
void Describe(proObject* object, const std::string& path, std::vector<std::string>& out, int depth = 0)
{
    // Bounds the recursion if an object ever holds itself. ASSERT needs a function returning void,
    // which is why the lines go out through a parameter; it leaves this call alone, and the
    // callers carry on.
    ASSERT_LT(depth, 16);
    if (!object) {
        out.push_back(path + " null");
        return;
    }
    proClass* cls = object->GetClass();
    // Asks the object, not its class, for the properties, so that a composite's operators are
    // listed too.
    for (int i = 0; i < object->GetPropertyCount(); ++i) {
        proProperty* p = object->GetPropertyAt(i);
        const std::string name = path + " " + cls->GetName() + "." + p->GetName();
        if (p->GetDataType() == DT_object) {
            auto* holder = dynamic_cast<proPropertyObject*>(p);
            // An object property gives a line with the held object's class name, then the lines of
            // that object under the longer path. With none held, "=null" is followed by "<path>
            // null".
            out.push_back(name + "=" + p->ToString(object));
            if (holder)
                Describe(holder->GetValue(object), name, out, depth + 1);
        } else {
            out.push_back(name + "=" + p->ToString(object));
        }
    }
}

// Starts from an empty path, so every line opens with a space; the expected strings need that
// space as well.
std::vector<std::string> Describe(proObject* object)
{
    std::vector<std::string> out;
    Describe(object, "", out);
    return out;
}

} // namespace

class PropertyStorageTest : public testing::Test {
protected:
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }

    // The added root lets a body hold several top-level elements, which XML alone would refuse. A
    // parse error ends this helper, not the test that called it.
    void Parse(const std::string& body)
    {
        m_doc.Clear();
        const std::string text = "<root>" + body + "</root>";
        m_doc.Parse(text.c_str());
        ASSERT_FALSE(m_doc.Error()) << m_doc.ErrorDesc();
        m_root = m_doc.RootElement();
    }

    TiXmlDocument m_doc;
    // Points into m_doc, which owns the element, so it must be fetched again after each Clear.
    TiXmlElement* m_root = nullptr;
};

TEST_F(PropertyStorageTest, TreeThroughPropertyXml)
{
    std::unique_ptr<pfxCompositeParticleOperator> tree = MakeTree();
    // Described before the tree is written, so the comparison at the end is with the untouched
    // state.
    const std::vector<std::string> written = Describe(tree.get());
    // The worked-out settings the description must hold.
    const char* expected[] = {
        " pfxCompositeParticleOperator.pfxEmit0 pfxEmit.Rate pfxConstFloatGenerator.Value=12.5000000",
        " pfxCompositeParticleOperator.pfxEmit0 pfxEmit.RoundingMode=Accumulate",
        " pfxCompositeParticleOperator.pfxBounce2 pfxBounce.Friction=0.2500000",
        " pfxCompositeParticleOperator.pfxBounce2 pfxBounce.Domain pfxBox.RotationY=30.0000000",
        " pfxCompositeParticleOperator.pfxMove3 pfxMove.Enabled=false",
    };
    // The round trip compares two descriptions and would not notice a setting missing from both;
    // these fixed lines pin the text itself.
    for (const char* line : expected)
        EXPECT_NE(std::find(written.begin(), written.end(), line), written.end()) << line;

    m_doc.Clear();
    // The document takes ownership of the element, so nothing here deletes it.
    m_doc.LinkEndChild(new TiXmlElement("root"));
    m_root = m_doc.RootElement();
    TinyXMLproWriter writer(m_root);
    tree->Write(&writer);

    Quiet quiet;
    TinyXMLproReader reader(m_root->FirstChild());
    // Starts as true so that the check below proves the reader set it to false for an object
    // written in full.
    bool reference = true;
    std::unique_ptr<proObject> back(reader.ReadObject(reference));
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(reference);
    EXPECT_EQ(Describe(back.get()), written);
    EXPECT_TRUE(quiet.warnings.empty());
}

// Each declared setting's text read into a default object of its class.
TEST_F(PropertyStorageTest, SettingsThroughPropertyText)
{
    std::unique_ptr<pfxCompositeParticleOperator> tree = MakeTree();
    for (int i = 0; i < tree->GetOperatorCount(); ++i) {
        pfxParticleOperator* op = tree->GetOperator(i);
        SCOPED_TRACE(op->GetClass()->GetName());
        // A default object of the same class, so any setting that differs from the default has to
        // arrive through its text.
        std::unique_ptr<proObject> fresh(op->GetClass()->CreateInstance());
        ASSERT_NE(fresh, nullptr);
        proClass* cls = op->GetClass();
        for (int k = 0; k < cls->GetPropertyCount(); ++k) {
            proProperty* p = cls->GetPropertyAt(k);
            // The text of an object property is just a class name, which cannot carry the held
            // object's settings.
            if (p->GetDataType() == DT_object)
                continue;
            proObject::SetValue(proObject::GetValue(p->GetName().c_str(), op).c_str(), p->GetName().c_str(),
                                fresh.get());
            EXPECT_EQ(p->ToString(fresh.get()), p->ToString(op)) << p->GetName();
        }
    }
    // The rotated box and the keyframe colours, through the text of each.
    auto* bounce = dynamic_cast<pfxBounce*>(tree->GetOperator(2));
    ASSERT_NE(bounce, nullptr);
    // The box is filled from four texts, yet the whole description is compared, so the single
    // components must follow the vectors.
    pfxBox box;
    for (const char* name : {"Center", "Rotation", "Dimension", "Invert"})
        proObject::SetValue(proObject::GetValue(name, bounce->GetDomain()).c_str(), name, &box);
    EXPECT_EQ(Describe(&box), Describe(bounce->GetDomain()));
    // The transform is rebuilt by the text writes: 30 degrees about y gives a half angle of 15,
    // and the quaternion's y is its sine.
    EXPECT_FLOAT_EQ(box.GetTransform().GetOrientation().y, 0.25881904f) << "sin(15 degrees)";
}

TEST_F(PropertyStorageTest, XmlOfTheWrongKindIsRefused)
{
    Quiet quiet;
    // Three cases: a real class that is no float generator in Rate, an unknown class in Size, and
    // a move in a slot typed for operators in general, which must be accepted.
    Parse("<PropertyObject class=\"pfxEmit\" version=\"0\" newObj=\"1\">"
          "<property name=\"Rate\" type=\"object\"><PropertyObject class=\"pfxSphere\" version=\"0\" newObj=\"2\" />"
          "</property>"
          "<property name=\"Size\" type=\"object\"><PropertyObject class=\"noSuchClass\" version=\"0\" newObj=\"3\" />"
          "</property>"
          "</PropertyObject>"
          "<PropertyObject class=\"pfxSequenceStage\" version=\"0\" newObj=\"4\">"
          "<property name=\"Operator\" type=\"object\"><PropertyObject class=\"pfxMove\" version=\"0\" newObj=\"5\" />"
          "</property>"
          "</PropertyObject>");
    TinyXMLproReader reader(m_root->FirstChild());
    bool reference = false;
    std::unique_ptr<proObject> emit(reader.ReadObject(reference));
    auto* emitter = dynamic_cast<pfxEmit*>(emit.get());
    ASSERT_NE(emitter, nullptr);
    // The refused sphere must not empty the slot: the emitter keeps the constant generator it was
    // created with, and so stays complete.
    EXPECT_NE(emitter->GetFloat(pfxEmit::kRate), nullptr) << "the default rate kept";
    EXPECT_NE(dynamic_cast<pfxConstFloatGenerator*>(emitter->GetFloat(pfxEmit::kRate)), nullptr);
    EXPECT_NE(emitter->GetFloat(pfxEmit::kSize), nullptr);
    EXPECT_TRUE(emitter->IsComplete());

    // The same reader is moved on to the second element, which also shows that the refusals before
    // it left the reader usable.
    reader.SetCurrentNode(m_root->LastChild());
    std::unique_ptr<proObject> stage(reader.ReadObject(reference));
    auto* s = dynamic_cast<pfxSequenceStage*>(stage.get());
    ASSERT_NE(s, nullptr);
    EXPECT_NE(dynamic_cast<pfxMove*>(s->GetOperator()), nullptr) << "a move is an operator";
}
