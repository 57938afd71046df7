/*
 * Tests asset-id properties, through which an assId belonging to a reflected object is read and
 * written as text. The native form works on a member of the test holder class, while the owner
 * form keeps its value in an object's value list under the property's name. The tests push values
 * through FromString, SetValue, Read and Write, then compare the ids, their text and the change
 * notifications the holder recorded. A chunk file in memory checks that the id also survives its
 * own serialization.
 */
#include "lumarc/assets/assPropertyAssId.h"

#include "ostrel2/properties/proDeclare.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "support/property_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

// A reflected class with a declared asset-id property over a member.
class assTestIdHolder : public proObject {
    PRO_DECLARE_CLASS()
    assId asset;
    // One entry per notification, in order of arrival, so a test can check how many changes were
    // reported as well as for which property.
    std::vector<std::string> changes;
    void PropertyChanged(const char* name) override
    {
        // A null name becomes an empty entry, since building a std::string from a null pointer is
        // undefined.
        changes.push_back(name ? name : "");
        proObject::PropertyChanged(name);
    }
};

PRO_IMPLEMENT_CLASS(assTestIdHolder, "proObject", proCreate<assTestIdHolder>)
PRO_PROPERTY(assTestIdHolder, Asset, assPropertyAssIdNative, asset, "NULL")

namespace {

using mvtest::TextReader;
using mvtest::TextWriter;

TEST(AssetIdProperty, RegisteredUnderTheStringPropertyAsCustomData)
{
    proClassRegistry::Initialize();
    proClass* base = proClassRegistry::FindClass("assPropertyAssId");
    // Fatal checks, because the lines after them dereference the class and its parent.
    ASSERT_NE(base, nullptr);
    ASSERT_NE(base->GetParent(), nullptr);
    EXPECT_EQ(base->GetParent()->GetName(), "proPropertyString");
    EXPECT_EQ(proClassRegistry::FindClass("assPropertyAssIdNative")->GetParent(), base);
    EXPECT_EQ(proClassRegistry::FindClass("assPropertyAssIdOwner")->GetParent(), base);
    EXPECT_EQ(proClassRegistry::FindClass("Property_assTestIdHolder_AssetRef")->GetParent()->GetName(),
              "assPropertyAssIdNative");
    std::unique_ptr<proObject> made(proClassRegistry::CreateInstance("assPropertyAssIdOwner"));
    EXPECT_NE(dynamic_cast<assPropertyAssIdOwner*>(made.get()), nullptr);
    assTestIdHolder holder;
    proProperty* property = holder.FindProperty("Asset");
    ASSERT_NE(property, nullptr);
    EXPECT_EQ(property->GetDataType(), 10);
}

TEST(AssetIdProperty, TextFormsOfTheDeclaredProperty)
{
    assTestIdHolder holder;
    proProperty* property = holder.FindProperty("Asset");
    ASSERT_NE(property, nullptr);
    // Each row gives the input text, the id expected in the member and the text read back.
    // Whatever stands before the last slash, backslash or drive colon is dropped:
    // "C:\\art\\props/rock_prop.geo" leaves "rock_prop.geo", while "only/dirs/" and "D:" leave
    // nothing and give the empty id.
    const struct {
        const char* text;
        assId stored;
        const char* back;
    } cases[] = {
        {"C:\\art\\props/rock_prop.geo", assId("rock_prop.geo"), "rock_prop.geo"},
        // The spelling interned first (by the table) is the text.
        {"dir\\sub\\Tree_Prop.GEO", assId("tree_prop.geo"), "tree_prop.geo"},
        {"plain_prop.anm", assId("plain_prop.anm"), "plain_prop.anm"},
        {"", assId(), ""},
        {"only/dirs/", assId(), ""},
        {"D:", assId(), ""},
    };
    for (const auto& c : cases) {
        // Cleared for each row so that the count below covers one FromString call. The last three
        // rows all store the empty id, so a notification is expected even when the value stays the
        // same.
        holder.changes.clear();
        property->FromString(&holder, c.text);
        EXPECT_EQ(holder.asset, c.stored) << c.text;
        EXPECT_EQ(property->ToString(&holder), c.back) << c.text;
        ASSERT_EQ(holder.changes.size(), 1u);
        EXPECT_EQ(holder.changes[0], "Asset");
    }
    // An id that is not a name has no text.
    holder.asset = assId::FromInteger(12);
    EXPECT_EQ(property->ToString(&holder), "");
}

TEST(AssetIdProperty, StreamAndChunkRoundTrips)
{
    assTestIdHolder source;
    source.asset = assId("Stream_Rock.geo");
    auto* dynamic = new assPropertyAssIdOwner;
    dynamic->SetName("Extra");
    source.AddProperty(dynamic);
    // The value is filed under the property's name, so the name has to be set first.
    dynamic->SetValue(&source, assId("extra_stream.dds"));

    TextWriter store;
    source.Write(&store);
    EXPECT_EQ(store.values["Asset"], "Stream_Rock.geo");
    EXPECT_EQ(store.values["Extra"], "extra_stream.dds");

    assTestIdHolder target;
    // Starts from a different id, so the match below can only come from the read.
    target.asset = assId("overwritten.geo");
    proProperty* property = target.FindProperty("Asset");
    TextReader reader(store.values);
    property->Read(&reader, &target);
    EXPECT_EQ(target.asset, source.asset);
    EXPECT_EQ(target.asset.GetName(), source.asset.GetName());
    // Nothing stored under the name: the text is empty and so is the id.
    TextReader empty;
    property->Read(&empty, &target);
    // The earlier read left "Stream_Rock.geo" in the member, so this shows that a missing entry
    // resets the value instead of keeping the old one.
    EXPECT_EQ(target.asset, assId());

    // The value's chunk form carries it through a chunk file.
    for (int mode : {int(stoChunkBinary), int(stoChunkText)}) {
        stoFileMemory file(128);
        {
            // The inner scope destroys the writer before the file is rewound and read.
            stoChunkWriter writer(&file, mode);
            ASSERT_EQ(static_cast<assPropertyAssId*>(dynamic)->GetValue(&source).Serialize(writer), 0);
        }
        file.Rewind();
        stoChunkReader chunks(&file);
        assId back;
        ASSERT_EQ(back.Unserialize(chunks), 0);
        auto* copy = new assPropertyAssIdOwner;
        copy->SetName("Extra");
        target.AddProperty(copy);
        copy->SetValue(&target, back);
        EXPECT_EQ(copy->ToString(&target), "extra_stream.dds");
        // Taken out again so that the next mode can add its own "Extra" to the same target.
        target.RemoveProperty(copy);
    }
}

TEST(AssetIdProperty, OwnerFormValuesRedirectRenameAndCopy)
{
    assTestIdHolder owner;
    auto* property = new assPropertyAssIdOwner;
    property->SetName("Texture");
    owner.AddProperty(property);
    EXPECT_EQ(property->GetValue(&owner), assId::Empty());
    EXPECT_EQ(property->ToString(&owner), "");
    // The two reads above must not create a value entry as a side effect.
    EXPECT_EQ(owner.FindValue("Texture"), nullptr);

    // Drops notifications from the setup, leaving only those of FromString to be counted.
    owner.changes.clear();
    property->FromString(&owner, "textures\\Owner_Sky.dds");
    EXPECT_EQ(property->GetValue(&owner), assId("owner_sky.dds"));
    ASSERT_NE(dynamic_cast<proValueTyped<assId>*>(owner.FindValue("Texture")), nullptr);
    ASSERT_EQ(owner.changes.size(), 1u);
    EXPECT_EQ(owner.changes[0], "Texture");

    // Renaming takes the stored value along.
    property->Rename("Skin", &owner);
    EXPECT_EQ(owner.FindValue("Texture"), nullptr);
    EXPECT_EQ(property->GetValue(&owner), assId("owner_sky.dds"));

    // Copying adds a property of the same class and name with the value.
    assTestIdHolder other;
    property->CopyValue(&owner, &other);
    proProperty* copied = other.FindProperty("Skin");
    ASSERT_NE(copied, nullptr);
    EXPECT_NE(dynamic_cast<assPropertyAssIdOwner*>(copied), nullptr);
    // The text keeps the spelling that FromString interned first, although the lookups above used
    // lower case.
    EXPECT_EQ(copied->ToString(&other), "Owner_Sky.dds");

    // With a redirect object, the value lives there.
    proObject redirect;
    property->SetOwner(&redirect);
    // Setting a redirect does not move the value already stored in the owner, so the read finds
    // nothing yet.
    EXPECT_EQ(property->GetValue(&owner), assId::Empty());
    property->SetValue(&owner, assId("redirected.geo"));
    EXPECT_NE(redirect.FindValue("Skin"), nullptr);
    // While a redirect is set, the object passed in is not needed, so null works too.
    EXPECT_EQ(property->GetValue(nullptr), assId("redirected.geo"));
    property->SetOwner(nullptr);
    // The owner's own value was left alone by the write to the redirect and shows again once the
    // redirect is cleared.
    EXPECT_EQ(property->GetValue(&owner), assId("owner_sky.dds"));
}

}  // namespace
