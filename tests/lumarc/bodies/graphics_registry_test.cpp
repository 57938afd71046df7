// The graphics classes in the class registry after start-up: names,
// parents, declared properties in order with their bases and annotations,
// the face-type enumeration, and the integer asset-id tag.
#include "support/device_effect_fixture.h"

#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxBodyAdapter.h"
#include "lumarc/graphics/gfxGeometryPieceAdapter.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proProperty.h"
#include "ostrel2/properties/proPropertyEnum.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// A failed lookup is recorded but doesn't stop the caller: the null pointer is still returned. The
// callers that loop or search test it first, and ClassesAndParents asserts on it before going on.
proClass* Class(const char* name)
{
    proClass* cls = proClassRegistry::FindClass(name);
    EXPECT_NE(cls, nullptr) << name;
    return cls;
}

// "Name:base" for every declared property of the class, inherited first.
std::vector<std::string> Declared(const char* className)
{
    std::vector<std::string> out;
    proClass* cls = Class(className);
    // With an unknown class the loop never starts and the result is an empty list; Class has
    // already recorded the failure by then.
    for (int i = 0; cls && i < cls->GetPropertyCount(); ++i) {
        proProperty* property = cls->GetPropertyAt(i);
        // A property is an instance of a class of its own, and that class's parent tells the value
        // type. FaceType of gfxPieceAdapter, for example, has the class
        // Property_gfxPieceAdapter_FaceTypeRef under proPropertyEnumNative, which gives
        // "FaceType:proPropertyEnumNative". A "?" stands for a property without a class or a class
        // without a parent.
        proClass* own = property->GetClass();
        proClass* base = own ? own->GetParent() : nullptr;
        out.push_back(property->GetName() + ":" + (base ? base->GetName() : "?"));
    }
    return out;
}

std::string Annotation(const char* className, const char* property, const char* key)
{
    proClass* cls = Class(className);
    proProperty* p = cls ? cls->FindProperty(property) : nullptr;
    proProperty* annotation = p ? p->FindProperty(key) : nullptr;
    return annotation ? annotation->ToString(p) : "<none>";
}

// As the entry routine does once every static registration has run.
class GraphicsRegistry : public ::testing::Test {
protected:
    // Being static, this runs once before the first test of the suite, not before each one. The
    // tests look classes up by name, so the registry must be initialized by then.
    static void SetUpTestSuite() { proClassRegistry::Initialize(); }
};

TEST_F(GraphicsRegistry, ClassesAndParents)
{
    struct Case {
        const char* cls;
        const char* parent;
    } cases[] = {
        {"AttachmentSpecifier", "proObject"},
        {"gfxBodyAdapterPieces", "proObject"},
        {"gfxBodyAdapterShadows", "proObject"},
        {"proAdapter<gfxBody>", "proAdapterShared"},
        {"gfxBodyAdapter", "proAdapter<gfxBody>"},
        {"gfxBodyPositionAdapter", "proAdapter<gfxBody>"},
        {"assPropertyAssId", "proPropertyString"},
        {"assPropertyAssIdNative", "assPropertyAssId"},
        {"assPropertyAssIdOwner", "assPropertyAssId"},
        {"gfxAttachedBodyAdapter", "proAdapter<gfxBody>"}, // not under gfxBodyAdapter
        {"proAdapter<gfxGeometryPiece>", "proAdapterShared"},
        {"gfxPieceAdapter", "proAdapter<gfxGeometryPiece>"},
        {"proAdapter<gfxGeometryPieceSkinned>", "proAdapterShared"},
        {"gfxSkinnedPieceAdapter", "proAdapter<gfxGeometryPieceSkinned>"},
        {"gfxSkinBonesAdapter", "proAdapter<gfxGeometryPieceSkinned>"},
        {"gfxMorphTargets", "proObject"},
        {"proAdapter<gfxGeometryPieceMorphed>", "proAdapterShared"},
        {"gfxMorphTargetAdapter", "proAdapter<gfxGeometryPieceMorphed>"},
        {"gfxMorphPieceAdapter", "proAdapter<gfxGeometryPieceMorphed>"},
        {"gfxUserDataAdapter", "proAdapter<gfxGeometryPiece>"},
        {"Property_gfxPieceAdapter_FaceTypeRef", "proPropertyEnumNative"},
        {"Property_gfxBodyAdapter_AssetIdRef", "assPropertyAssIdNative"},
        {"Property_gfxBodyPositionAdapter_XRef", "proPropertyFloatNative"},
    };
    // The two assertions come first because the comparison goes through the parent pointer; a
    // class without a parent would otherwise crash the run instead of naming the row.
    for (const Case& c : cases) {
        proClass* cls = Class(c.cls);
        ASSERT_NE(cls, nullptr) << c.cls;
        ASSERT_NE(cls->GetParent(), nullptr) << c.cls;
        EXPECT_EQ(cls->GetParent()->GetName(), c.parent) << c.cls;
    }
    // Abstract bases make nothing; the others make empty instances.
    EXPECT_EQ(Class("proAdapter<gfxBody>")->CreateInstance(), nullptr);
    // An instance must report the very class it was asked for, so a class registered with another
    // one's maker shows up here. The caller owns what CreateInstance returns, hence the
    // unique_ptr.
    for (const char* name : {"gfxBodyAdapter", "gfxAttachedBodyAdapter", "gfxMorphTargets", "AttachmentSpecifier"}) {
        std::unique_ptr<proObject> made(proClassRegistry::CreateInstance(name));
        ASSERT_NE(made, nullptr) << name;
        EXPECT_EQ(made->GetClass()->GetName(), name);
    }
}

// The vectors are compared position by position, so a property that is moved, added, dropped or
// given another base makes its class fail.
TEST_F(GraphicsRegistry, DeclaredPropertiesInOrder)
{
    const char* I = "proPropertyIntNative";
    const char* F = "proPropertyFloatNative";
    const char* B = "proPropertyBoolNative";
    const char* S = "proPropertyStringNative";
    const char* E = "proPropertyEnumNative";
    const char* O = "proPropertyObjectNative";
    const char* A = "assPropertyAssIdNative";
    // Builds the expected strings in the same "Name:base" form that Declared produces.
    auto list = [](std::initializer_list<std::pair<const char*, const char*>> items) {
        std::vector<std::string> out;
        for (const auto& [name, base] : items)
            out.push_back(std::string(name) + ":" + base);
        return out;
    };
    // The first entry has to spell out std::pair: auto takes the element type from it, and the
    // plain braces after it are converted to that type.
    const auto pieceTen = {std::pair{"NumFaces", I},     {"FaceType", E},        {"NumWeightsPerVertex", I},
                           {"SwappablePieceID", I},      {"MaterialId", S},      {"SoftwareSkinned", B},
                           {"SoftwareMorphed", B},       {"Skinned", B},         {"Morphed", B},
                           {"MakeVisNormals", B}};
    // The ten shared piece properties come first and the class's own follow, so gfxPieceAdapter
    // must list eleven with BoneId last, and gfxMorphPieceAdapter thirteen.
    auto withTen = [&](std::initializer_list<std::pair<const char*, const char*>> tail) {
        std::vector<std::string> out = list(pieceTen);
        for (const std::string& s : list(tail))
            out.push_back(s);
        return out;
    };
    struct Case {
        const char* cls;
        std::vector<std::string> properties;
    } cases[] = {
        {"AttachmentSpecifier", list({{"AssetId", S}, {"ClassName", S}, {"Socket", S}, {"Plug", S}})},
        {"gfxBodyAdapterPieces", list({{"NumPieces", I}})},
        {"gfxBodyAdapterShadows", list({{"NumPieces", I}})},
        {"gfxBodyAdapter", list({{"BodyType", I}, {"NumBones", I}, {"Transform", O}, {"Skeleton", O},
                                 {"Connections", O}, {"AssetId", A}})},
        {"gfxBodyPositionAdapter", list({{"X", F}, {"Y", F}, {"Z", F}})},
        {"gfxAttachedBodyAdapter", list({{"PlugId", S}, {"SocketId", S}, {"Parent", O}, {"Connections", O},
                                         {"AssetId", A}, {"Skeleton", O}})},
        {"gfxPieceAdapter", withTen({{"BoneId", S}})},
        {"gfxSkinnedPieceAdapter", withTen({{"NumBones", I}})},
        {"gfxMorphTargetAdapter", list({{"Index", I}, {"Weight", F}})},
        {"gfxMorphPieceAdapter", withTen({{"NumMorphWeights", I}, {"Indexed", B}, {"BoneId", S}})},
        {"gfxSkinBonesAdapter", {}},
        {"gfxMorphTargets", {}},
        {"gfxUserDataAdapter", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Declared(c.cls), c.properties) << c.cls;
}

TEST_F(GraphicsRegistry, AnnotationsAndFaceTypes)
{
    struct Case {
        const char* cls;
        const char* property;
        const char* objectType;
    } cases[] = {
        {"gfxBodyAdapter", "Transform", "gfxTransformAdapter"},
        {"gfxBodyAdapter", "Skeleton", "gfxSkeletonAdapter"},
        {"gfxBodyAdapter", "Connections", "phyCPDefinitionGroupAdapter"},
        {"gfxAttachedBodyAdapter", "Parent", "gfxBodyAdapter"},
        {"gfxAttachedBodyAdapter", "Connections", "phyCPDefinitionGroupAdapter"},
        {"gfxAttachedBodyAdapter", "Skeleton", "gfxSkeletonAdapter"},
        {"gfxBodyAdapter", "AssetId", "<none>"},
        {"gfxMorphPieceAdapter", "FaceType", "<none>"},
        {"AttachmentSpecifier", "Socket", "<none>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Annotation(c.cls, c.property, "ObjectType"), c.objectType) << c.cls << "." << c.property;
    for (const char* key : {"Readonly", "Transient"})
        EXPECT_EQ(Annotation("gfxPieceAdapter", "NumFaces", key), "<none>") << key;

    // The Direct3D primitive types, six and no more, by value.
    for (const char* cls : {"gfxPieceAdapter", "gfxSkinnedPieceAdapter", "gfxMorphPieceAdapter"}) {
        // The cast gives null both for a missing property and for one that isn't an enumeration,
        // so the one assertion below covers both.
        auto* faceType = dynamic_cast<proPropertyEnum*>(Class(cls)->FindProperty("FaceType"));
        ASSERT_NE(faceType, nullptr) << cls;
        std::vector<std::string> names;
        // The names arrive in ascending order of value, and comparing the whole vector also rules
        // out a seventh entry.
        faceType->GetNamesByValue(names);
        EXPECT_EQ(names, (std::vector<std::string>{"eFACETYPE_POINTLIST", "eFACETYPE_LINELIST", "eFACETYPE_LINESTRIP",
                                                   "eFACETYPE_TRILIST", "eFACETYPE_TRISTRIP", "eFACETYPE_TRIFAN"}))
            << cls;
        // The name list alone would still match if the values ran from 0 to 5. Looking each name
        // up by its number fixes them at 1 to 6.
        const struct {
            unsigned value;
            const char* name;
        } values[] = {{1, "eFACETYPE_POINTLIST"}, {2, "eFACETYPE_LINELIST"}, {3, "eFACETYPE_LINESTRIP"},
                      {4, "eFACETYPE_TRILIST"},   {5, "eFACETYPE_TRISTRIP"}, {6, "eFACETYPE_TRIFAN"}};
        for (const auto& v : values)
            EXPECT_EQ(faceType->NameOf(v.value), v.name) << cls << " " << v.value;
    }
}

TEST_F(GraphicsRegistry, IntegerAssetIdsAreTaggedIINT)
{
    stoFileMemory file(256);
    {
        // The inner scope ends the writer before the bytes are fetched from the file.
        stoChunkWriter writer(&file, stoChunkBinary);
        ASSERT_EQ(assId::FromInteger(77).Serialize(writer), 0);
    }
    const std::string bytes = efftest::MemoryBytes(file);
    // The tag as stored, first character lowest: "TNII".
    EXPECT_NE(bytes.find("TNII"), std::string::npos);
    // The same four letters with the middle two exchanged, which is how 'INIT' would be stored.
    // This pins the order of the letters, not just their presence.
    EXPECT_EQ(bytes.find("TINI"), std::string::npos);
}

} // namespace
