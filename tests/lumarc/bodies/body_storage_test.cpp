// Body adapter storage: a body with an attached sword and particle system
// written as XML text and read back rebuilt and attached; stored attachments
// that cannot be rebuilt leave nothing behind.
#include "support/body_adapter_fixture.h"

#include "client/mv/graphics/tinyxmlprowriter.h"
#include "lumarc/assets/assResolver.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxParticleSystemManager.h"
#include "lumarc/particle/pfxParticleSystemMaster.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/report_capture.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using bodytest::ChildNamed;
using bodytest::ChildNames;

// Wraps the object in a throwaway root element, which ReadXml steps past again when it reads.
std::string WriteXml(proObject* object)
{
    TiXmlDocument doc;
    auto* root = new TiXmlElement("root");
    // The document takes ownership of the linked element, so root is never deleted here.
    doc.LinkEndChild(root);
    TinyXMLproWriter writer(root);
    writer.WriteObject(object);
    TiXmlPrinter printer;
    // With no indent and no line breaks the output is one unbroken string, so tests can search it
    // for fragments and compare two writes with a plain equality.
    printer.SetIndent("");
    printer.SetLineBreak("");
    root->Accept(&printer);
    return printer.CStr();
}

// The caller owns the result. A parse failure is recorded with EXPECT, because ASSERT cannot be
// used in a function that returns a value; the separate check below then returns null, which the
// callers' dynamic_cast passes on as null.
std::unique_ptr<proObject> ReadXml(const std::string& text)
{
    TiXmlDocument doc;
    doc.Parse(text.c_str());
    EXPECT_FALSE(doc.Error()) << doc.ErrorDesc();
    if (doc.Error() || !doc.RootElement())
        return nullptr;
    TinyXMLproReader reader(doc.RootElement()->FirstChild());
    bool reference = false;
    return std::unique_ptr<proObject>(reader.ReadObject(reference));
}

// Changes only the first occurrence. A fragment that is not found fails the test here; otherwise a
// damaged-input case would quietly run on undamaged text.
std::string Replaced(std::string text, const std::string& from, const std::string& to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos)
        text.replace(at, from.size(), to);
    return text;
}

class BodyStorageTest : public bodytest::BodyAdapterFixture {
protected:
    // Must run before Knight() and before any read, since both bind these asset names. The numbers
    // are the ids that the tests use later: hand is socket 2 and belt is socket 1, which is why
    // the sword is stored as "2_sword.geo". The mode selects the encoding of the asset files, not
    // of the XML.
    void Serve(int mode)
    {
        // hand is listed third in Connections (after NumCPs and belt).
        ServeBody("knight.geo", {{2, "hand"}, {1, "belt"}}, mode);
        ServeBody("sword.geo", {{7, "grip"}}, mode);
    }
    // A knight adapter owning its body, the sword attached at hand by grip.
    std::unique_ptr<gfxBodyAdapter> Knight()
    {
        auto knight = std::make_unique<gfxBodyAdapter>();
        auto* body = new gfxBody;
        EXPECT_GE(body->BindAsset(nullptr, assId("knight.geo")), 0);
        knight->SetTarget(body, 2, false);
        auto* sword = new gfxBody;
        EXPECT_GE(sword->BindAsset(nullptr, assId("sword.geo")), 0);
        auto* attached = new gfxAttachedBodyAdapter;
        attached->SetTarget(sword, 2, true);
        // The knight gets its body first, because hand is a socket of that body. Socket and plug
        // are given by name here, while ExpectSwordAtHand finds the same connection by the id 2.
        EXPECT_EQ(attached->AttachToParent(knight.get(), "hand", "grip"), 0);
        return knight;
    }
    // The sword is attached to the knight's body at hand by grip, and its
    // adapter hangs under the hand adapter.
    static void ExpectSwordAtHand(gfxBodyAdapter* knight)
    {
        // An ASSERT leaves only this helper, not the test that called it, so callers that go on to
        // use the adapter repeat the null check themselves.
        ASSERT_NE(knight, nullptr);
        ASSERT_NE(knight->GetTarget(), nullptr);
        EXPECT_TRUE(knight->IsInitialized());
        EXPECT_STREQ(knight->GetTarget()->GetAssetId().GetNameText(), "knight.geo");
        // Exactly one connection is expected, so this helper fits a knight with the sword alone
        // and not one that also carries a particle system.
        ASSERT_EQ(knight->GetTarget()->GetNumConnections(), 1);
        gfxConnection* connection = knight->GetTarget()->FindConnectionAtSocket(2);
        ASSERT_NE(connection, nullptr);
        auto* sword = dynamic_cast<gfxBody*>(connection->GetChild());
        ASSERT_NE(sword, nullptr);
        EXPECT_STREQ(sword->GetAssetId().GetNameText(), "sword.geo");
        // The attachment is held in two places, the body's connection and the tree of adapters.
        // The checks from here on tie them together: the adapter listed under hand must target the
        // very body that the connection holds.
        proObject* hand = ChildNamed(knight->GetConnectionsAdapter(), "hand");
        EXPECT_EQ(ChildNames(hand), std::vector<std::string>{"sword.geo"});
        auto* attached = dynamic_cast<gfxAttachedBodyAdapter*>(ChildNamed(hand, "sword.geo"));
        ASSERT_NE(attached, nullptr);
        EXPECT_EQ(attached->GetTarget(), sword);
        EXPECT_EQ(attached->GetParentAdapter(), knight);
        EXPECT_EQ(proObject::GetValue("SocketId", attached), "hand");
        EXPECT_EQ(proObject::GetValue("PlugId", attached), "grip");
        EXPECT_EQ(proObject::GetValue("AssetId", attached), "sword.geo");
        EXPECT_TRUE(ChildNames(ChildNamed(knight->GetConnectionsAdapter(), "belt")).empty());
    }
};

// The same check runs on the knight as built and as read back, so a failure of the first one
// points at the set-up rather than at storage.
TEST_F(BodyStorageTest, AttachedSwordSurvivesAWriteAndRead)
{
    for (int mode : {stoChunkBinary, stoChunkText}) {
        SCOPED_TRACE(mode);
        Serve(mode);
        std::unique_ptr<gfxBodyAdapter> knight = Knight();
        ExpectSwordAtHand(knight.get());
        // Writing carries the attachment on the adapter as an extra property for the length of the
        // write. Counting before and after shows that it was taken off again.
        const int properties = knight->GetPropertyCount();
        const std::string xml = WriteXml(knight.get());
        EXPECT_EQ(knight->GetPropertyCount(), properties) << "the carrier property is gone again";
        // Only the asset and the attachment are stored.
        for (const char* part : {"PropertyObject class=\"gfxBodyAdapter\"", "name=\"AssetId\"", "knight.geo",
                                 "name=\"2_sword.geo\"", "PropertyObject class=\"AttachmentSpecifier\"",
                                 "gfxAttachedBodyAdapter", "hand", "grip", "sword.geo"})
            EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;
        // These are searched for as bare substrings, so none may occur anywhere in the text,
        // whether in a name, a value or a class.
        for (const char* absent : {"BodyType", "NumBones", "Geometry", "Connections"})
            EXPECT_EQ(xml.find(absent), std::string::npos) << absent << "\n" << xml;

        std::unique_ptr<proObject> read = ReadXml(xml);
        // Only a view into the object that read owns; it is null if reading failed or gave another
        // class.
        auto* back = dynamic_cast<gfxBodyAdapter*>(read.get());
        ExpectSwordAtHand(back);
        // Nothing of the stored attachment is left on the adapter.
        ASSERT_NE(back, nullptr);
        // The comparison is with the whole list, so a leftover specifier would show up as a second
        // entry beside Geometry.
        EXPECT_EQ(ChildNames(back), std::vector<std::string>{"Geometry"});
        // And it writes the same again.
        EXPECT_EQ(WriteXml(back), xml);
    }
}

TEST_F(BodyStorageTest, TwoSwordsAtOneSocketAreBothKept)
{
    Serve(stoChunkBinary);
    std::unique_ptr<gfxBodyAdapter> knight = Knight();
    auto* second = new gfxBody;
    ASSERT_GE(second->BindAsset(nullptr, assId("sword.geo")), 0);
    auto* attached = new gfxAttachedBodyAdapter;
    attached->SetTarget(second, 2, true);
    ASSERT_EQ(attached->AttachToParent(knight.get(), "hand", "grip"), 0);
    proObject* hand = ChildNamed(knight->GetConnectionsAdapter(), "hand");
    // The second sword would have the same name under the same parent, so it is listed with a
    // suffix. The read below must arrive at the same two names in the same order.
    EXPECT_EQ(ChildNames(hand), (std::vector<std::string>{"sword.geo", "sword.geo(5)"}));

    std::unique_ptr<proObject> read = ReadXml(WriteXml(knight.get()));
    auto* back = dynamic_cast<gfxBodyAdapter*>(read.get());
    ASSERT_NE(back, nullptr);
    // Both attachments have socket 2 and asset sword.geo, so a stored name made from these alone
    // would be the same twice. A count of 2 shows that neither replaced the other.
    EXPECT_EQ(back->GetTarget()->GetNumConnections(), 2);
    EXPECT_EQ(ChildNames(ChildNamed(back->GetConnectionsAdapter(), "hand")),
              (std::vector<std::string>{"sword.geo", "sword.geo(5)"}));
}

TEST_F(BodyStorageTest, StoredNamesNeverReachTheAdaptersOwnProperties)
{
    Serve(stoChunkBinary);
    std::unique_ptr<gfxBodyAdapter> knight = Knight();
    const std::string xml = WriteXml(knight.get());
    // (A declared object property's name, such as Connections, is kept from
    // holding a specifier by the reader's type check.)
    for (const char* name : {"Geometry", "AssetId", "BodyType"}) {
        // Only the label of the specifier changes, for example from "2_sword.geo" to "Geometry".
        // The sword must still end up at hand, because its place comes from the values inside the
        // specifier and not from its name.
        std::unique_ptr<proObject> read =
            ReadXml(Replaced(xml, "name=\"2_sword.geo\"", std::string("name=\"") + name + "\""));
        auto* back = dynamic_cast<gfxBodyAdapter*>(read.get());
        ExpectSwordAtHand(back);
        ASSERT_NE(back, nullptr);
        EXPECT_NE(dynamic_cast<gfxBodyAdapterPieces*>(ChildNamed(back, "Geometry")), nullptr) << name;
        // In the AssetId round the text uses that name for the adapter's own value and for the
        // specifier as well; the adapter must keep knight.geo.
        EXPECT_EQ(proObject::GetValue("AssetId", back), "knight.geo") << name;
    }
}

TEST_F(BodyStorageTest, AttachmentsThatCannotBeRebuiltLeaveNothing)
{
    Serve(stoChunkBinary);
    std::unique_ptr<gfxBodyAdapter> knight = Knight();
    const std::string xml = WriteXml(knight.get());
    // Each case spoils one value of a text that otherwise reads back. The searched fragments
    // include the attribute and its quotes, so value="sword.geo" matches neither the name
    // "2_sword.geo" nor the knight's own asset, and the knight itself still binds.
    struct Case {
        const char* what;
        std::string xml;
    } cases[] = {
        {"unknown socket", Replaced(xml, "value=\"hand\"", "value=\"tail\"")},
        {"unknown plug", Replaced(xml, "value=\"grip\"", "value=\"hilt\"")},
        {"other class", Replaced(xml, "value=\"gfxAttachedBodyAdapter\"", "value=\"gfxSomethingElse\"")},
        {"particle system", Replaced(xml, "value=\"gfxAttachedBodyAdapter\"", "value=\"pfxParticleSystem\"")},
        {"unbindable asset", Replaced(xml, "value=\"sword.geo\"", "value=\"\"")},
    };
    for (const Case& c : cases) {
        std::unique_ptr<proObject> read = ReadXml(c.xml);
        auto* back = dynamic_cast<gfxBodyAdapter*>(read.get());
        ASSERT_NE(back, nullptr) << c.what;
        ASSERT_NE(back->GetTarget(), nullptr) << c.what;
        // A half-built attachment could remain in three places: as a connection of the body, as a
        // property of the adapter, or as a child under a socket. Each is checked.
        EXPECT_EQ(back->GetTarget()->GetNumConnections(), 0) << c.what;
        EXPECT_EQ(ChildNames(back), std::vector<std::string>{"Geometry"}) << c.what;
        for (const char* point : {"hand", "belt"})
            EXPECT_TRUE(ChildNames(ChildNamed(back->GetConnectionsAdapter(), point)).empty()) << c.what;
    }

    // A body without attachments stores its asset alone and reads back bound.
    gfxBodyAdapter plain;
    auto* body = new gfxBody;
    ASSERT_GE(body->BindAsset(nullptr, assId("sword.geo")), 0);
    plain.SetTarget(body, 2, false);
    const std::string alone = WriteXml(&plain);
    EXPECT_EQ(alone.find("AttachmentSpecifier"), std::string::npos) << alone;
    std::unique_ptr<proObject> read = ReadXml(alone);
    auto* back = dynamic_cast<gfxBodyAdapter*>(read.get());
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->GetTarget(), nullptr);
    EXPECT_STREQ(back->GetTarget()->GetAssetId().GetNameText(), "sword.geo");
    EXPECT_TRUE(back->IsInitialized());

    // Read into an adapter that already shows a body: the tree is rebuilt
    // for the new one.
    TiXmlDocument doc;
    // The parsed nodes keep their own copies of the text, so the temporary string may go at the
    // end of this statement. The document itself must outlive the reader.
    doc.Parse(WriteXml(knight.get()).c_str());
    TinyXMLproReader reader(doc.RootElement()->FirstChild());
    // Read fills an existing object, whereas ReadObject makes a new one. The adapter showed
    // sword.geo, whose only connection point is grip, so hand and belt can be found afterwards
    // only if the tree was rebuilt.
    plain.Read(&reader);
    ExpectSwordAtHand(&plain);
    EXPECT_EQ(ChildNames(&plain), std::vector<std::string>{"Geometry"});
}

// Serves spark.pfx, a particle-system asset of no groups written by the
// system's own writer, and spark.geo, a body asset that is no particle
// system; with `fallback` a missing particle asset binds to the empty one.
class ParticleFiles {
public:
    // Serve must have run first, because spark.geo is a copy of the knight.geo bytes; without them
    // the lookup would create an empty entry.
    ParticleFiles(std::map<std::string, std::string>& files, assManager* manager, bool fallback = false)
        : m_manager(manager)
    {
        pfxParticleSystem empty;
        stoFileMemory file(256);
        {
            // The inner scope ends the writer before the file's bytes are copied out.
            stoChunkWriter writer(&file, stoChunkBinary);
            EXPECT_EQ(empty.Serialize(writer), 0);
        }
        files["spark.pfx"] = std::string(reinterpret_cast<const char*>(file.GetData()), size_t(file.GetLength()));
        files["spark.geo"] = files["knight.geo"];
        if (fallback)
            m_manager->RegisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface(), nullptr,
                                             [](const assId* id, assContextBase*, int reason, void*) -> assBase* {
                                                 return CreateFallbackParticleSystemMaster(*id, reason);
                                             });
    }
    // Runs even if the constructor registered nothing. The tests declare this object before their
    // knights, so those are destroyed first, and the fixture's manager outlives both.
    ~ParticleFiles() { m_manager->UnregisterMetaInterface(assHandle<pfxParticleSystemMaster>::GetMetaInterface()); }

private:
    assManager* m_manager;
};

// The knight with the sword at hand and a spark system at belt by its origin.
std::unique_ptr<gfxBodyAdapter> WithSpark(std::unique_ptr<gfxBodyAdapter> knight)
{
    auto* spark = new pfxParticleSystem;
    EXPECT_EQ(spark->BindAsset(assId("spark.pfx")), 0);
    // Socket 1 is belt, and plug -1 attaches the system by its origin instead of by a named plug.
    // Attaching to the body and listing under the belt adapter are separate steps here, whereas
    // the sword's adapter does both in AttachToParent.
    EXPECT_EQ(knight->GetTarget()->Attach(1, spark, -1, false), 0);
    EXPECT_GE(ChildNamed(knight->GetConnectionsAdapter(), "belt")->AddChild(spark->GetReflected(), "spark.pfx", true),
              0);
    return knight;
}

TEST_F(BodyStorageTest, AttachedParticleSystemSurvivesAWriteAndRead)
{
    Serve(stoChunkBinary);
    ParticleFiles particles(resolver->files, manager.get());
    std::unique_ptr<gfxBodyAdapter> knight = WithSpark(Knight());
    const std::string xml = WriteXml(knight.get());
    // The plug is stored as the number -1, since an origin has no plug name, while the socket is
    // stored by its name.
    for (const char* part : {"name=\"1_spark.pfx\"", "value=\"pfxParticleSystem\"", "value=\"belt\"",
                             "value=\"-1\"", "name=\"2_sword.geo\""})
        EXPECT_NE(xml.find(part), std::string::npos) << part << "\n" << xml;

    std::unique_ptr<proObject> read = ReadXml(xml);
    auto* back = dynamic_cast<gfxBodyAdapter*>(read.get());
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->GetTarget(), nullptr);
    EXPECT_EQ(back->GetTarget()->GetNumConnections(), 2);
    gfxConnection* connection = back->GetTarget()->FindConnectionAtSocket(1);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->GetPlugId(), -1);
    auto* spark = dynamic_cast<pfxParticleSystem*>(connection->GetChild());
    ASSERT_NE(spark, nullptr);
    EXPECT_STREQ(spark->GetAssetId().GetNameText(), "spark.pfx");
    // Listed under its socket's adapter, not owned there (the body owns it).
    proObject* belt = ChildNamed(back->GetConnectionsAdapter(), "belt");
    EXPECT_EQ(ChildNames(belt), std::vector<std::string>{"spark.pfx"});
    // The tree lists the system's reflected object, so it is mapped back to the system before
    // comparing. It must be the same instance that the body's connection holds, not a second one.
    EXPECT_EQ(pfxParticleSystem::FromReflected(ChildNamed(belt, "spark.pfx")), spark);
    EXPECT_EQ(ChildNames(ChildNamed(back->GetConnectionsAdapter(), "hand")), std::vector<std::string>{"sword.geo"});
    EXPECT_EQ(WriteXml(back), xml);
}

TEST_F(BodyStorageTest, ParticleSystemsThatCannotBeRebuiltLeaveNothing)
{
    Serve(stoChunkBinary);
    ParticleFiles particles(resolver->files, manager.get());
    // The knight is a temporary that is gone after this statement; the cases need only its text.
    const std::string xml = WriteXml(WithSpark(Knight()).get());
    struct Case {
        const char* what;
        std::string xml;
        // Whether the read should report a failed bind. It is false for the unknown socket, where
        // spark.pfx itself can be bound and only the place is wrong.
        bool bindReported;
    } cases[] = {
        {"unknown socket", Replaced(xml, "value=\"belt\"", "value=\"tail\""), false},
        {"asset not there", Replaced(xml, "value=\"spark.pfx\"", "value=\"gone.pfx\""), true},
        {"not a particle asset", Replaced(xml, "value=\"spark.pfx\"", "value=\"spark.geo\""), true},
        {"no asset", Replaced(xml, "value=\"spark.pfx\"", "value=\"\""), true},
    };
    for (const Case& c : cases) {
        // A fresh capture for each case, so a report from one cannot satisfy the next.
        mvtest::ReportCapture reports;
        std::unique_ptr<proObject> read = ReadXml(c.xml);
        auto* back = dynamic_cast<gfxBodyAdapter*>(read.get());
        ASSERT_NE(back, nullptr) << c.what;
        ASSERT_NE(back->GetTarget(), nullptr) << c.what;
        // The sword alone is attached; nothing hangs under belt.
        EXPECT_EQ(back->GetTarget()->GetNumConnections(), 1) << c.what;
        // One attachment that fails must not take the other with it: socket 1 is empty while the
        // sword remains.
        EXPECT_EQ(back->GetTarget()->FindConnectionAtSocket(1), nullptr) << c.what;
        EXPECT_TRUE(ChildNames(ChildNamed(back->GetConnectionsAdapter(), "belt")).empty()) << c.what;
        EXPECT_EQ(ChildNames(back), std::vector<std::string>{"Geometry"}) << c.what;
        EXPECT_EQ(reports.Saw("Could not bind asset"), c.bindReported) << c.what;
    }
}

// With the fallback registered a missing particle asset binds to the empty
// one, and its system is attached as stored.
TEST_F(BodyStorageTest, MissingParticleAssetBindsToTheFallback)
{
    Serve(stoChunkBinary);
    ParticleFiles particles(resolver->files, manager.get(), true);
    const std::string xml = Replaced(WriteXml(WithSpark(Knight()).get()), "value=\"spark.pfx\"", "value=\"gone.pfx\"");
    // Started after the knight was built and written, so only reports from the read are captured.
    mvtest::ReportCapture reports;
    std::unique_ptr<proObject> read = ReadXml(xml);
    auto* back = dynamic_cast<gfxBodyAdapter*>(read.get());
    ASSERT_NE(back, nullptr);
    ASSERT_NE(back->GetTarget(), nullptr);
    gfxConnection* connection = back->GetTarget()->FindConnectionAtSocket(1);
    ASSERT_NE(connection, nullptr);
    auto* system = dynamic_cast<pfxParticleSystem*>(connection->GetChild());
    ASSERT_NE(system, nullptr);
    // The stored spark.pfx has no groups either, so this count alone would not tell the two apart;
    // the report checked next shows that the fallback was used.
    EXPECT_EQ(system->GetGroupCount(), 0);
    EXPECT_TRUE(reports.Saw("not found. Using default fallback"));
    EXPECT_FALSE(reports.Saw("Could not bind asset"));
}

} // namespace
