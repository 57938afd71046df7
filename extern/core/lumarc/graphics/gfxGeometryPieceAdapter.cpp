/*
 * Presents mesh pieces to the property system in two layers. Macros register a common set of typed
 * properties for the plain, skinned and morphed adapters, and these read the target piece on each
 * access, with a fixed fallback when there is none. Initialize then builds, once per adapter, the
 * children that depend on the piece's contents: its effect, user data, bone names and morph
 * weights. The target therefore has to be set before Initialize runs. Among the registered
 * properties only the face type and a morph target's index and weight accept writes; the others
 * discard them.
 */
#include "lumarc/graphics/gfxGeometryPieceAdapter.h"

#include "lumarc/graphics/Effects/effEffectAdapter.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/properties/proDeclare.h"

#include <cstdio>

namespace {

constexpr const char* kSource = "gfxGeometryPieceAdapter";
// Name and number pairs that the face type property parses. The numbers have to stay equal to
// gfxPieceFaceType, because the chosen number is stored in the piece unchanged. The inner quotes
// are part of the text.
constexpr const char* kFaceTypes = "\"eFACETYPE_TRILIST,4,eFACETYPE_TRISTRIP,5,eFACETYPE_TRIFAN,6,eFACETYPE_LINELIST,2,"
                                   "eFACETYPE_LINESTRIP,3,eFACETYPE_POINTLIST,1\"";

// Turns the null string of an unset id into an empty one, since the results go into std::string
// construction and a %s argument, neither of which accepts null.
const char* Text(utlStringId id) { return id.GetString() ? id.GetString() : ""; }

// The piece's effect under its asset's name, owned by the adapter; a name
// taken by a property of the adapter is numbered instead of dropping the
// effect adapter.
void AddEffectChild(proObject* adapter, gfxGeometryPiece& piece, effEffectAdapter* effect)
{
    // Building the adapter changes the piece: its next submission redoes the deformation set-up.
    piece.SetFlags(gfxPieceRefreshPending);
    // The address is that of the piece's own effect member, not of a copy, so it is valid only as
    // long as the piece lives.
    effect->SetTarget(&piece.GetEffect(), 0, true);
    const std::string name = gfxPieceEffectChildName(piece);
    // An empty name gets the automatic one.
    if (adapter->AddChild(effect, name.empty() ? "" : gfxFreeChildName(adapter, name).c_str(), false) < 0)
        delete effect;
}

void AddUserData(proObject* adapter, gfxGeometryPiece& piece)
{
    // A piece without user data gets no child at all, so entries added to it after this point have
    // no place to appear.
    if (piece.GetUserData().empty())
        return;
    auto* userData = new gfxUserDataAdapter;
    // The target is the piece rather than its user data vector; the child reads the entries in its
    // own Initialize.
    userData->SetTarget(&piece, 2, true);
    // Held by an owning property, so it goes with the adapter.
    if (adapter->AddChild(userData, "User_Data", false) < 0)
        delete userData;
}

} // namespace

// Returns the name itself when no property of the container has it, otherwise the first numbered
// form that is free. It only looks the name up and reserves nothing, so the child has to be added
// before another name is asked for.
std::string gfxFreeChildName(const proObject* container, const std::string& name)
{
    if (!container->FindProperty(name.c_str()))
        return name;
    // Numbering starts at the property count, not at 1. With 12 properties and "skin" taken,
    // "skin(12)" is tried first, then "skin(13)". The loop ends because a container holds finitely
    // many names.
    for (int n = container->GetPropertyCount();; ++n) {
        std::string numbered = name + "(" + std::to_string(n) + ")";
        if (!container->FindProperty(numbered.c_str()))
            return numbered;
    }
}

// Builds the bit mask handed to the effect adapter: 2 for skinned, 4 for morphed, 8 for packed
// morph targets, and 1 only when none of the others is set. A skinned and morphed piece with
// packed targets gives 2 + 4 + 8 = 14. packedTargets has no effect on a piece that is not morphed.
uint32_t gfxPieceVertexKinds(const gfxGeometryPiece& piece, bool packedTargets)
{
    const uint32_t flags = piece.GetFlags();
    uint32_t mask = 0;
    if (flags & gfxPieceSkinned)
        mask |= 2;
    if (flags & gfxPieceMorphed)
        mask |= packedTargets ? 4 | 8 : 4;
    return mask ? mask : 1;
}

// Derives the child name from the asset behind the device effect. The result is empty when the
// instance has no implementation or no device effect, or when the asset id is not of the string
// policy; AddEffectChild then asks for an automatic name.
std::string gfxPieceEffectChildName(const gfxGeometryPiece& piece)
{
    const effEffectImpl* impl = piece.GetEffect().GetImpl();
    const effDeviceEffect* device = impl ? impl->GetDeviceEffect() : nullptr;
    if (!device)
        return std::string();
    const assId id = device->GetAssetId();
    if (id.GetPolicy() != assPolicyString)
        return std::string();
    std::string name = id.GetNameText();
    // Cuts at the first dot, not the last: "skin.fx" becomes "skin" and "skin.low.fx" also becomes
    // "skin". A name that begins with a dot ends up empty.
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name.resize(dot);
    return name;
}

// ---- registrations, in the order tools list them ----

#define GFX_PIECE_(EXPR, NONE) (o->GetTarget() ? (o->GetTarget()->EXPR) : (NONE))
#define GFX_FLAG_(BIT) (o->GetTarget() && (o->GetTarget()->GetFlags() & (BIT)) != 0)
// Setter body of the read-only properties: a written value is dropped without a report. The casts
// to void only keep the parameters used.
#define GFX_IGNORE_ ((void)o, (void)v)
#define GFX_STORE_FACE_TYPE_                                                                                           \
    if (o->GetTarget())                                                                                                \
    o->GetTarget()->SetFaceType(int32_t(v))
// Without a target the getter gives unsigned(-1), the same value as a piece whose face type was
// never set, as m_faceType starts at -1. The setter converts back to int32_t and does not check
// the value against the list.
#define GFX_FACE_TYPE_(OWNER)                                                                                          \
    PRO_PROPERTY_CUSTOM_(OWNER, FaceType, proPropertyEnumNative, unsigned(GFX_PIECE_(GetFaceType(), -1)),             \
                         GFX_STORE_FACE_TYPE_, if (declared) ParseEnumValues(kFaceTypes),                              \
                         proDeclareAnnotations(this, "NULL", declared))
// The properties every piece adapter shares, one registration per line.
#define GFX_NUM_FACES_(OWNER)                                                                                          \
    PRO_PROPERTY_EXPR(OWNER, NumFaces, proPropertyIntNative, GFX_PIECE_(GetNumFaces(), 0), GFX_IGNORE_, "NULL")
#define GFX_WEIGHTS_PER_VERTEX_(OWNER)                                                                                 \
    PRO_PROPERTY_EXPR(OWNER, NumWeightsPerVertex, proPropertyIntNative, GFX_PIECE_(GetNumWeightsPerVertex(), 0),      \
                      GFX_IGNORE_, "NULL")
#define GFX_SWAPPABLE_(OWNER)                                                                                          \
    PRO_PROPERTY_EXPR(OWNER, SwappablePieceID, proPropertyIntNative, GFX_PIECE_(GetSwappablePieceID(), 0),            \
                      GFX_IGNORE_, "NULL")
// The same constant for every piece; the target is not consulted.
#define GFX_MATERIAL_(OWNER)                                                                                           \
    PRO_PROPERTY_EXPR(OWNER, MaterialId, proPropertyStringNative, ((void)o, std::string("material")), GFX_IGNORE_, "NULL")
#define GFX_FLAG_PROPERTY_(OWNER, NAME, BIT)                                                                           \
    PRO_PROPERTY_EXPR(OWNER, NAME, proPropertyBoolNative, GFX_FLAG_(BIT), GFX_IGNORE_, "NULL")
// Not a GFX_FLAG_PROPERTY_, because the flag bit has the opposite sense: gfxPieceNoVisNormals set
// reads as false here. A missing target reads as true, matching a piece without the bit.
#define GFX_VIS_NORMALS_(OWNER)                                                                                        \
    PRO_PROPERTY_EXPR(OWNER, MakeVisNormals, proPropertyBoolNative, GFX_PIECE_(MakeVisNormals(), true), GFX_IGNORE_,  \
                      "NULL")
// Used by the plain and morphed adapters; the skinned one registers NumBones from its palette
// instead.
#define GFX_BONE_ID_(OWNER)                                                                                            \
    PRO_PROPERTY_EXPR(OWNER, BoneId, proPropertyStringNative,                                                          \
                      std::string(o->GetTarget() ? Text(o->GetTarget()->GetBoneId()) : ""), GFX_IGNORE_, "NULL")

// The registration of gfxPieceAdapter repeats this class name as its second argument, so the two
// strings must be changed together. The skinned and morphed groups below follow the same pattern.
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<gfxGeometryPiece>, "proAdapter<gfxGeometryPiece>", "proAdapterShared",
                                   nullptr)
PRO_IMPLEMENT_CLASS(gfxPieceAdapter, "proAdapter<gfxGeometryPiece>", proCreate<gfxPieceAdapter>)
GFX_NUM_FACES_(gfxPieceAdapter)
GFX_FACE_TYPE_(gfxPieceAdapter)
GFX_WEIGHTS_PER_VERTEX_(gfxPieceAdapter)
GFX_SWAPPABLE_(gfxPieceAdapter)
GFX_MATERIAL_(gfxPieceAdapter)
GFX_FLAG_PROPERTY_(gfxPieceAdapter, SoftwareSkinned, gfxPieceSoftwareSkinned)
GFX_FLAG_PROPERTY_(gfxPieceAdapter, SoftwareMorphed, gfxPieceSoftwareMorphed)
GFX_FLAG_PROPERTY_(gfxPieceAdapter, Skinned, gfxPieceSkinned)
GFX_FLAG_PROPERTY_(gfxPieceAdapter, Morphed, gfxPieceMorphed)
GFX_VIS_NORMALS_(gfxPieceAdapter)
GFX_BONE_ID_(gfxPieceAdapter)

PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<gfxGeometryPieceSkinned>, "proAdapter<gfxGeometryPieceSkinned>",
                                   "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(gfxSkinnedPieceAdapter, "proAdapter<gfxGeometryPieceSkinned>", proCreate<gfxSkinnedPieceAdapter>)
GFX_NUM_FACES_(gfxSkinnedPieceAdapter)
GFX_FACE_TYPE_(gfxSkinnedPieceAdapter)
GFX_WEIGHTS_PER_VERTEX_(gfxSkinnedPieceAdapter)
GFX_SWAPPABLE_(gfxSkinnedPieceAdapter)
GFX_MATERIAL_(gfxSkinnedPieceAdapter)
GFX_FLAG_PROPERTY_(gfxSkinnedPieceAdapter, SoftwareSkinned, gfxPieceSoftwareSkinned)
GFX_FLAG_PROPERTY_(gfxSkinnedPieceAdapter, SoftwareMorphed, gfxPieceSoftwareMorphed)
GFX_FLAG_PROPERTY_(gfxSkinnedPieceAdapter, Skinned, gfxPieceSkinned)
GFX_FLAG_PROPERTY_(gfxSkinnedPieceAdapter, Morphed, gfxPieceMorphed)
GFX_VIS_NORMALS_(gfxSkinnedPieceAdapter)
PRO_PROPERTY_EXPR(gfxSkinnedPieceAdapter, NumBones, proPropertyIntNative,
                  o->GetTarget() ? int(o->GetTarget()->GetBonePalette().size()) : 0, GFX_IGNORE_, "NULL")
PRO_IMPLEMENT_CLASS(gfxSkinBonesAdapter, "proAdapter<gfxGeometryPieceSkinned>", proCreate<gfxSkinBonesAdapter>)

PRO_IMPLEMENT_CLASS(gfxMorphTargets, "proObject", proCreate<gfxMorphTargets>)
PRO_IMPLEMENT_CLASS_SPECIALIZATION(proAdapter<gfxGeometryPieceMorphed>, "proAdapter<gfxGeometryPieceMorphed>",
                                   "proAdapterShared", nullptr)
PRO_IMPLEMENT_CLASS(gfxMorphTargetAdapter, "proAdapter<gfxGeometryPieceMorphed>", proCreate<gfxMorphTargetAdapter>)
PRO_PROPERTY_EXPR(gfxMorphTargetAdapter, Index, proPropertyIntNative, o->GetIndex(), o->SetIndex(v), "NULL")
PRO_PROPERTY_EXPR(gfxMorphTargetAdapter, Weight, proPropertyFloatNative, o->GetWeight(), o->SetWeight(v), "NULL")
PRO_IMPLEMENT_CLASS(gfxMorphPieceAdapter, "proAdapter<gfxGeometryPieceMorphed>", proCreate<gfxMorphPieceAdapter>)
GFX_NUM_FACES_(gfxMorphPieceAdapter)
GFX_FACE_TYPE_(gfxMorphPieceAdapter)
GFX_WEIGHTS_PER_VERTEX_(gfxMorphPieceAdapter)
GFX_SWAPPABLE_(gfxMorphPieceAdapter)
GFX_MATERIAL_(gfxMorphPieceAdapter)
GFX_FLAG_PROPERTY_(gfxMorphPieceAdapter, SoftwareSkinned, gfxPieceSoftwareSkinned)
GFX_FLAG_PROPERTY_(gfxMorphPieceAdapter, SoftwareMorphed, gfxPieceSoftwareMorphed)
GFX_FLAG_PROPERTY_(gfxMorphPieceAdapter, Skinned, gfxPieceSkinned)
GFX_FLAG_PROPERTY_(gfxMorphPieceAdapter, Morphed, gfxPieceMorphed)
GFX_VIS_NORMALS_(gfxMorphPieceAdapter)
PRO_PROPERTY_EXPR(gfxMorphPieceAdapter, NumMorphWeights, proPropertyIntNative,
                  o->GetTarget() && o->GetTarget()->GetWeights() ? o->GetTarget()->GetWeights()->GetCount() : 0,
                  GFX_IGNORE_, "NULL")
PRO_PROPERTY_EXPR(gfxMorphPieceAdapter, Indexed, proPropertyBoolNative, GFX_PIECE_(HasPackedTargets(), false),
                  GFX_IGNORE_, "NULL")
GFX_BONE_ID_(gfxMorphPieceAdapter)

PRO_IMPLEMENT_CLASS(gfxUserDataAdapter, "proAdapter<gfxGeometryPiece>", proCreate<gfxUserDataAdapter>)

#undef GFX_PIECE_
#undef GFX_FLAG_
#undef GFX_IGNORE_
#undef GFX_STORE_FACE_TYPE_
#undef GFX_FACE_TYPE_
#undef GFX_NUM_FACES_
#undef GFX_WEIGHTS_PER_VERTEX_
#undef GFX_SWAPPABLE_
#undef GFX_MATERIAL_
#undef GFX_FLAG_PROPERTY_
#undef GFX_VIS_NORMALS_
#undef GFX_BONE_ID_

// ---- initialisation ----

void gfxPieceAdapter::Initialize()
{
    if (m_initialized)
        return;
    // Set before the target test, so a call made without a target also uses up the one
    // initialisation, and later calls return at once while the flag stands.
    m_initialized = true;
    COR_REPORT_AT(kSource, 45, corLevelInfo, "Initializing gfxPieceAdapter");
    if (!m_target)
        return;
    // The packed bit is not asked for here, so a morphed piece shown through this adapter yields
    // 4, never 12.
    AddEffectChild(this, *m_target, new effEffectAdapter(gfxPieceVertexKinds(*m_target, false)));
    AddUserData(this, *m_target);
}

void gfxSkinnedPieceAdapter::Initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    COR_REPORT_AT(kSource, 107, corLevelInfo, "Initializing gfxSkinnedPieceAdapter");
    if (!m_target)
        return;
    // The same vertex kinds as the plain adapter, so the skinning techniques
    // are listed.
    AddEffectChild(this, *m_target, new effEffectAdapter(gfxPieceVertexKinds(*m_target, false)));
    AddUserData(this, *m_target);
    // Leaves early for an empty palette, so any step that must run for every skinned piece belongs
    // above this test.
    if (m_target->GetBonePalette().empty())
        return;
    auto* bones = new gfxSkinBonesAdapter;
    bones->SetTarget(m_target, 2, true);
    if (AddChild(bones, "Skin_Bones", false) < 0)
        delete bones;
}

// Adds one string property per palette entry, in palette order. The number in the name is the
// palette index, so a bone listed twice appears under two names.
void gfxSkinBonesAdapter::Initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    COR_REPORT_AT(kSource, 154, corLevelInfo, "Initializing gfxSkinBonesAdapter");
    if (!m_target)
        return;
    // A wide counter: past 999 entries the names grow a digit rather than
    // repeating an earlier one.
    long counter = 0;
    for (utlStringId bone : m_target->GetBonePalette()) {
        char name[32];
        // The precision pads to three digits: index 7 gives "Bone_007" and 1000 gives "Bone_1000".
        // Even the longest 64-bit value fits the 32 bytes.
        snprintf(name, sizeof name, "Bone_%.3ld", counter++);
        proObject::AddStringProperty(this, name, Text(bone));
    }
}

// Reads the piece's weight array on each call, so changes made elsewhere show up. The array may be
// absent or shorter than when the adapter was made; such an index reads as 0.
float gfxMorphTargetAdapter::GetWeight() const
{
    const gfxMorphWeightArrayImpl* weights = m_target ? m_target->GetWeights() : nullptr;
    if (!weights || m_index < 0 || m_index >= weights->GetCount() || !weights->GetWeights())
        return 0.0f;
    return weights->GetWeights()[m_index];
}

// Applies the same tests as GetWeight and silently ignores the value when one fails. It does not
// limit the value to a range.
void gfxMorphTargetAdapter::SetWeight(float value)
{
    gfxMorphWeightArrayImpl* weights = m_target ? m_target->GetWeights() : nullptr;
    if (!weights || m_index < 0 || m_index >= weights->GetCount() || !weights->GetWeights())
        return;
    weights->GetWeights()[m_index] = value;
}

// Works on the whole array and ignores this adapter's own index. With three weights, k = 1 stores
// 0, 1, 0; a k outside the array, such as -1, sets every weight to 0.
void gfxMorphTargetAdapter::SoloWeight(int k)
{
    gfxMorphWeightArrayImpl* weights = m_target ? m_target->GetWeights() : nullptr;
    if (!weights || !weights->GetWeights())
        return;
    for (int i = 0; i < weights->GetCount(); ++i)
        weights->GetWeights()[i] = i == k ? 1.0f : 0.0f;
}

void gfxMorphPieceAdapter::Initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    COR_REPORT_AT(kSource, 257, corLevelInfo, "Initializing gfxMorphPieceAdapter");
    if (!m_target)
        return;
    // A piece read without its weights counts as having none.
    const int count = m_target->GetWeights() ? m_target->GetWeights()->GetCount() : 0;
    if (count > 0) {
        auto* targets = new gfxMorphTargets;
        targets->SetOwnerAdapter(this);
        // The number of children is fixed here. Weights added to the array later get no child,
        // while children beyond a shortened array read 0.
        for (int i = 0; i < count; ++i) {
            auto* target = new gfxMorphTargetAdapter;
            target->SetTarget(m_target, 2, true);
            // Binds the child to its slot; GetWeight and SetWeight use this index, not the number
            // in the name.
            target->SetIndex(i);
            char name[32];
            snprintf(name, sizeof name, "MorphWeight%d", i);
            if (targets->AddChild(target, name, false) < 0)
                delete target;
        }
        if (AddChild(targets, "Morph Targets", false) < 0)
            delete targets;
    }
    // Unlike the other adapters this passes the packed state on, so a morphed piece without
    // skinning yields 4 + 8 = 12 when its targets are packed and 4 when they are not.
    AddEffectChild(this, *m_target, new effEffectAdapter(gfxPieceVertexKinds(*m_target, m_target->HasPackedTargets())));
    AddUserData(this, *m_target);
}

void gfxUserDataAdapter::Initialize()
{
    if (m_initialized)
        return;
    m_initialized = true;
    COR_REPORT_AT(kSource, 335, corLevelInfo, "Initializing gfxUserDataAdapter");
    if (!m_target)
        return;
    for (const auto& [key, value] : m_target->GetUserData()) {
        // The user data is a plain list of pairs and may repeat a key. The first entry wins and
        // later ones are reported and skipped; a key equal to a property the adapter already has
        // is skipped the same way.
        if (FindProperty(Text(key))) {
            COR_REPORT(kSource, corLevelError, "'%s' already has property named '%s' - Property not added.",
                       "gfxUserDataAdapter", Text(key));
            continue;
        }
        proObject::AddStringProperty(this, Text(key), Text(value));
    }
}
