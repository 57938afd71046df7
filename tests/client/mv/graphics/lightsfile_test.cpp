// The lights file: a level's point, spot and plane lights saved and read
// back into lights of their kinds in a fresh master, the sky's lights and
// lights of id 0 left out, tolerant reading of damaged documents, refusals
// of stored sets of another kind and of tags beyond 32 bits, and files that
// cannot be read, parsed or written reported by name.
#include "lightmaster_fixture.h"

#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightproperties.h"
#include "client/mv/graphics/lightsfile.h"
#include "ostrel2/properties/proProperty.h"

#include <tinyxml.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using Morvane::Light;
using Morvane::LightMaster;
using Morvane::LightProperties;
using Morvane::LightsFileContext;
using namespace lighttest;

// Shared ground for tests that save lights from one master and read them back, into a second
// master or the same one. The fixture makes and destroys that second master, and turns a master's
// lights into plain text values, so two masters can be compared without sharing pointers. Other
// helpers count lights, read a written file whole and search the logged messages. Files are
// written under relative paths, so the tests work in the current directory.
class LightsFileTest : public LightMasterFixture {
protected:
    void TearDown() override
    {
        // Goes before the base TearDown, while the factory that made this master is still there to
        // destroy it.
        if (fresh)
            factory->DestroyLightManager(fresh);
        fresh = nullptr;
        LightMasterFixture::TearDown();
    }
    // Keeps just the latest master for TearDown. A test that calls this repeatedly must destroy
    // the previous one and null the field first, as the reader test does in its loop.
    LightMaster* Fresh()
    {
        gfxLightManagerBase* made = factory->CreateLightManager();
        EXPECT_NE(made, nullptr);
        // The cast is unchecked and relies on the factory being set up to make LightMaster
        // objects.
        fresh = static_cast<LightMaster*>(made);
        return fresh;
    }
    static LightsFileContext Context(LightMaster* master)
    {
        LightsFileContext context;
        context.lightMaster = master;
        return context;
    }
    // Every light of the master by id: its tag and every property as text.
    struct Seen {
        uint32_t tag;
        std::map<std::string, std::string> properties;
    };
    // Gathers the light pointers first, then reads each light through a property binder. The
    // result is keyed by id, so lights sharing an id collapse into one entry; use Count where that
    // matters.
    static std::map<int64_t, Seen> Lights(LightMaster* master)
    {
        struct All : LightMaster::Callback {
            bool operator()(LightMaster*, Light* light) override
            {
                lights.push_back(light);
                return true;
            }
            std::vector<Light*> lights;
        } all;
        master->EnumerateLights(&all);
        std::map<int64_t, Seen> out;
        for (Light* light : all.lights) {
            LightProperties binder(light);
            Seen seen{light->GetLightTypeTag(), {}};
            Morvane::LightImplProps* props = binder.GetProperties();
            // A light without a property set still gets an entry, with its tag and an empty map.
            for (int i = 0; props && i < props->GetPropertyCount(); ++i) {
                const std::string name = props->GetPropertyAt(i)->GetName();
                std::string text;
                binder.GetProperty(name.c_str(), text);
                seen.properties[name] = text;
            }
            out[light->GetID()] = seen;
        }
        return out;
    }
    // Counts lights rather than ids: two lights that both have id 5 give 2 here but one entry in
    // Lights.
    static int Count(LightMaster* master)
    {
        struct Counter : LightMaster::Callback {
            bool operator()(LightMaster*, Light*) override { return ++n, true; }
            int n = 0;
        } counter;
        master->EnumerateLights(&counter);
        return counter.n;
    }
    // A file that cannot be opened gives an empty text, so a check that something is absent needs
    // a successful save asserted before it.
    static std::string ReadText(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Matches part of a message among all records held so far, so the text should be specific
    // enough, such as a file name, not to match an earlier message.
    bool Logged(const std::string& text)
    {
        for (const auto& r : events.Records())
            if (std::string(r.message).find(text) != std::string::npos)
                return true;
        return false;
    }

    LightMaster* fresh = nullptr;
};

// A placed light of the kind with an id and a name; its binder for more.
Light* Place(LightMaster* master, uint32_t tag, int64_t id, const char* name)
{
    Light* light = master->CreateLight(tag);
    EXPECT_NE(light, nullptr);
    if (!light)
        return nullptr;
    light->SetID(id);
    LightProperties binder(light);
    binder.SetProperty("Name", name);
    return light;
}

TEST_F(LightsFileTest, PointSpotAndPlaneLightsComeBackWithTheirKindsAndProperties)
{
    const uint32_t kLIPL = Morvane::LightKindTag('L', 'I', 'P', 'L');
    {
        LightProperties point(Place(master, kLIPT, 11, "Lantern"));
        // Fractions such as 0.25 and 12.5 are exact in binary.
        point.SetProperty("Color", matColor(1.0f, 0.5f, 0.25f, 1.0f));
        point.SetProperty("Range", 12.5f);
        point.SetProperty("Position", matVector3(512.0f, 3.5f, -8.25f));
        point.SetProperty("RenderMode", 2);
        LightProperties spot(Place(master, kLISP, -7, "Spot"));
        spot.SetProperty("ConeAngle", 40.0f);
        spot.SetProperty("Intensity", 1.5f);
        // The ids cover a signed 64-bit range: -7 is negative and 9000000000 exceeds 2^32 =
        // 4294967296, so storing ids in 32 bits would fail the comparison below.
        LightProperties plane(Place(master, kLIPL, 9000000000LL, "Window"));
        plane.SetProperty("Width", 2.5f);
        plane.SetProperty("BackColor", matColor(0.0f, 0.25f, 1.0f, 1.0f));
        // Not saved: the sky's lights and a light without an id.
        Place(master, kLIDL, 21, "Sun");
        Place(master, kLIHS, 22, "Sky");
        Place(master, kLIPT, 0, "Nameless");
    }
    // Taken before saving, so a save that altered the lights could not alter the expected values
    // too. It holds all six lights, including the three that must not come back.
    const std::map<int64_t, Seen> before = Lights(master);
    EXPECT_FALSE(Morvane::SaveLightsBeside("level/level.txt", Context(master))) << "no folder yet";
    std::filesystem::create_directories("level");
    // Only the folder of the given path counts: the lights land in level/lights.xml, and the load
    // below finds them from "level/" alone.
    ASSERT_TRUE(Morvane::SaveLightsBeside("level/level.txt", Context(master)));

    // The stored kinds, by their tags' decimal texts.
    TiXmlDocument document("level/lights.xml");
    ASSERT_TRUE(document.LoadFile());
    TiXmlElement* root = document.FirstChildElement("LightRoot");
    ASSERT_NE(root, nullptr);
    // A multiset ignores the order in which lights were written but still notices one written
    // twice.
    std::multiset<std::string> types;
    for (TiXmlElement* l = root->FirstChildElement("Lights")->FirstChildElement("Light"); l;
         l = l->NextSiblingElement("Light"))
        types.insert(l->Attribute("Type"));
    // The first letter is the highest byte: 'LIPT' is 0x4C495054 = 1279873108, 'LISP' is
    // 0x4C495350 = 1279873872 and 'LIPL' is 0x4C49504C = 1279873100.
    EXPECT_EQ(types, (std::multiset<std::string>{"1279873108", "1279873872", "1279873100"}));

    LightMaster* loaded = Fresh();
    ASSERT_TRUE(Morvane::LoadLightsBeside("level/", Context(loaded)));
    const std::map<int64_t, Seen> after = Lights(loaded);
    ASSERT_EQ(after.size(), 3u);
    for (int64_t id : {int64_t(11), int64_t(-7), int64_t(9000000000LL)}) {
        SCOPED_TRACE(id);
        // Stops here if the id is absent, since at() below would throw.
        ASSERT_EQ(after.count(id), 1u);
        EXPECT_EQ(after.at(id).tag, before.at(id).tag);
        // Compares whole maps, so properties left at their defaults and names present on one side
        // only are checked as well.
        EXPECT_EQ(after.at(id).properties, before.at(id).properties);
    }
    EXPECT_EQ(after.at(11).properties.at("Name"), "Lantern");
    // Set as the number 2 above, but read as text by its mode's name.
    EXPECT_EQ(after.at(11).properties.at("RenderMode"), "All Supported Modes");
    EXPECT_EQ(after.at(11).properties.at("Range"), before.at(11).properties.at("Range"));
}

TEST_F(LightsFileTest, OnlyTheSkysLightsWriteAnEmptyLightsElement)
{
    Place(master, kLIDL, 1, "Sun");
    Place(master, kLIHS, 2, "Sky");
    ASSERT_TRUE(Morvane::SaveLightsFile(Context(master), "sky.xml"));
    TiXmlDocument document("sky.xml");
    ASSERT_TRUE(document.LoadFile());
    // ToDeclaration gives null for any other kind of node, so this also checks that the
    // declaration comes first.
    TiXmlDeclaration* declaration = document.FirstChild()->ToDeclaration();
    ASSERT_NE(declaration, nullptr);
    EXPECT_STREQ(declaration->Version(), "1.0");
    EXPECT_STREQ(declaration->Encoding(), "");
    EXPECT_STREQ(declaration->Standalone(), "yes");
    TiXmlElement* lights = document.FirstChildElement("LightRoot")->FirstChildElement("Lights");
    ASSERT_NE(lights, nullptr);
    EXPECT_EQ(lights->FirstChild(), nullptr);
    // Without a modifier manager there is no modifier part.
    EXPECT_EQ(document.FirstChildElement("LightRoot")->FirstChildElement("Mods"), nullptr);
}

// Whatever the reader cannot make is skipped and the next light read; a set
// stored as another kind's, or a tag beyond 32 bits, creates nothing.
TEST_F(LightsFileTest, TheReaderSkipsWhatItCannotMakeAndReadsTheRest)
{
    const std::string good =
        "<Light Type=\"1279873108\"><PropertyObject class=\"LightImplPropsPoint\">"
        "<property name=\"ID\" value=\"5\"/></PropertyObject></Light>";
    // The made field is how many lights the row's own element should add, not counting the good
    // light placed after it.
    struct Row {
        const char* what;
        std::string light;
        int made;
    } rows[] = {
        {"a good light", good, 1},
        {"no Type", "<Light><PropertyObject class=\"LightImplPropsPoint\"/></Light>", 0},
        {"an unregistered tag", "<Light Type=\"1414745940\"><PropertyObject class=\"LightImplPropsPoint\"/></Light>",
         0},
        {"no PropertyObject", "<Light Type=\"1279873108\"/>", 0},
        {"a set of another kind", "<Light Type=\"1279873108\"><PropertyObject class=\"LightImplPropsSpot\"/></Light>",
         0},
        {"no class", "<Light Type=\"1279873108\"><PropertyObject/></Light>", 0},
        // 'LIPT' + 2^32: the same low bits, but no 32-bit tag.
        {"a tag beyond 32 bits", "<Light Type=\"5574840404\"><PropertyObject class=\"LightImplPropsPoint\"/></Light>",
         0},
        {"a Type that is no number", "<Light Type=\"lantern\"><PropertyObject class=\"LightImplPropsPoint\"/></Light>",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LightMaster* target = Fresh();
        // The good light follows the row's, so a reader that gave up at the bad element would
        // leave 0 lights instead of 1. In the first row both have id 5 and both are still created.
        const std::string text = "<LightRoot><Lights>" + row.light + good + "</Lights></LightRoot>";
        // Success means the document parsed; skipped lights do not turn it into a failure.
        ASSERT_TRUE(Morvane::ParseLights(text.c_str(), Context(target)));
        EXPECT_EQ(Count(target), row.made + 1) << "the next light is read";
        // Destroyed each round so that counts start from zero; the null keeps TearDown from
        // destroying it again.
        factory->DestroyLightManager(fresh);
        fresh = nullptr;
    }
    EXPECT_TRUE(Logged("Skipping a light of type \"5574840404\": not a light type"));
    EXPECT_TRUE(Logged("Skipping a light of type 1279873108 stored as \"LightImplPropsSpot\""));
}

TEST_F(LightsFileTest, FilesThatCannotBeReadParsedOrWrittenAreReportedByName)
{
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // load below.
    std::ofstream("damaged.xml") << "<LightRoot><Lights><Light Type=\"1279873108\"><PropertyObject";
    std::ofstream("noroot.xml") << "<?xml version=\"1.0\" ?><Other/>";
    EXPECT_FALSE(Morvane::LoadLightsFile("damaged.xml", Context(master)));
    // The text stops at the colon, leaving the parser's own reason unpinned.
    EXPECT_TRUE(Logged("The lights file damaged.xml cannot be read: "));
    EXPECT_FALSE(Morvane::LoadLightsFile("missing.xml", Context(master)));
    EXPECT_TRUE(Logged("No lights file missing.xml"));
    EXPECT_FALSE(Morvane::ParseLights("<LightRoot><Lights>", Context(master)));
    EXPECT_FALSE(Morvane::ParseLights(nullptr, Context(master)));
    EXPECT_TRUE(Morvane::LoadLightsFile("noroot.xml", Context(master))) << "no root: nothing to load";
    // One check for all the loads above: neither the failed ones nor the one without a root added
    // a light.
    EXPECT_EQ(Count(master), 0);

    // With one light present, the last count tells untouched (1) from cleared (0) or doubled (2).
    Place(master, kLIPT, 3, "Lamp");
    EXPECT_FALSE(Morvane::SaveLightsFile(Context(master), "no/such/folder/lights.xml"));
    EXPECT_TRUE(Logged("Cannot open the lights file no/such/folder/lights.xml for writing"));
    // Skipping the lights writes a root without them; loading it leaves the
    // master's lights alone.
    LightsFileContext skip = Context(master);
    // The lamp is still in the master, so the element's absence comes from this flag. A save that
    // merely finds nothing to store writes an empty Lights element instead.
    skip.skipLights = true;
    ASSERT_TRUE(Morvane::SaveLightsFile(skip, "skipped.xml"));
    // The search cannot match the root by accident: "<LightRoot" differs from "<Lights" at the
    // seventh character.
    EXPECT_EQ(ReadText("skipped.xml").find("<Lights"), std::string::npos);
    // Uses a context without the flag, so it is the file's lack of a Lights element that leaves
    // the lamp alone.
    ASSERT_TRUE(Morvane::LoadLightsFile("skipped.xml", Context(master)));
    EXPECT_EQ(Count(master), 1);
}

} // namespace
