/*
 * Makes the start zone's people from numbers alone: a cloth texture, one skinned body per row of
 * kKinds and two looping animations. BindPositions adds up the bone offsets in kBones; BuildSkins
 * lays capsules along those positions and BuildSkeleton stores their inverses, so a change to
 * kBones moves skin and skeleton together. The skins are built once and shared by the kinds, which
 * recolour them. WritePeople writes the texture first, because each piece loads it, then the
 * bodies, then the animations, whose tracks carry the bones' names. It stops at the first failure
 * and leaves the files already written.
 */
#include "tools/zonegen/startpeople.h"

#include "compat/d3d9/d3d9.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxShapeBuilder.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "ostrel2/util/utlStringTable.h"
#include "tools/zonegen/geometrywriter.h"
#include "tools/zonegen/noise.h"
#include "tools/zonegen/texturewriter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <tuple>

namespace Morvane::zonegen {

namespace {

using P = StartPeople;

constexpr const char* kMaterialEffect = "LumDiffMap.fx";
constexpr const char* kClothTexture = "start_cloth.dds";
constexpr unsigned kClothSide = 64;
constexpr uint32_t kClothNoise = 0xC000;
constexpr float kPi = 3.14159265f;
// Room for the largest animation; the memory file grows past it.
constexpr int kFileStart = 64 * 1024;
// The forearms' rest, bent a little forward.
constexpr float kElbowRest = 0.2f;

// Position, three stored blend weights, four index bytes, normal, one
// texture coordinate pair: the skinned pieces' stream.
constexpr uint32_t kSkinFVF = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;

#pragma pack(push, 1)
// The layout must match kSkinFVF byte for byte, hence the packing and the size check: 12 + 12 + 4
// + 12 + 8 = 48. Only three weights are stored; the fourth is what they leave of 1.
struct SkinVertex {
    matVector3 position;
    float weights[3];
    uint8_t bones[4];
    matVector3 normal;
    float u, v;
};
#pragma pack(pop)
static_assert(sizeof(SkinVertex) == 48);

// One piece's skin, gathered from capsules.
struct Skin {
    // Three indices make a triangle, and they count from the start of this skin's vertices,
    // whichever capsule they came from.
    std::vector<SkinVertex> vertices;
    std::vector<uint16_t> indices;
};

// A capsule of the skin: its bone, its axis in the bind pose, and the bones
// across the joints at its ends (-1 for none), which take up to half the
// weight of the vertices near that end.
struct Capsule {
    // The axis ends a and b must differ, since AddCapsule divides by the squared distance between
    // them.
    int bone;
    float a[3], b[3];
    float radius;
    int atStart, atEnd;
};

// The order is shared: it indexes the skins and also the colours, which WritePeople lists as skin,
// tunic, legs.
enum Material { kSkinMaterial, kTunicMaterial, kLegsMaterial, kMaterialCount };

// The vector holds three floats a bone, as BindPositions returns them. The offsets can be added
// along the world's axes because no bone is turned in the bind pose.
matVector3 At(const std::vector<float>& world, int bone, float dx = 0.0f, float dy = 0.0f, float dz = 0.0f)
{
    return matVector3(world[size_t(bone) * 3] + dx, world[size_t(bone) * 3 + 1] + dy, world[size_t(bone) * 3 + 2] + dz);
}

// Adds one capsule's mesh to the skin and spreads each vertex's weight by its place along the
// axis. Where two limbs meet, as at the elbow, both capsules give half to each of the two bones at
// the joint, so their ends move together when it bends.
void AddCapsule(Skin& skin, const Capsule& c)
{
    const matVector3 a(c.a[0], c.a[1], c.a[2]), b(c.b[0], c.b[1], c.b[2]);
    gfxCapsuleBuilder builder;
    builder.Build(a, b, c.radius, P::kCapsuleSegments);
    const matVector3 axis = b - a;
    const float length2 = axis.x * axis.x + axis.y * axis.y + axis.z * axis.z;
    // Taken before the vertices go in: the builder's indices start from 0 for each capsule and are
    // shifted by this much. The sum is stored in 16 bits, so one skin can address at most 65536
    // vertices.
    const size_t first = skin.vertices.size();
    for (const gfxShapeTexVertex& in : builder.Vertices()) {
        SkinVertex v = {};
        v.position = in.position;
        v.normal = in.normal;
        v.u = in.u;
        v.v = in.v;
        const matVector3 d = in.position - a;
        // The vertex projected on the axis: 0 at a, 1 at b, and outside that range in the round
        // ends.
        const float t = (d.x * axis.x + d.y * axis.y + d.z * axis.z) / length2;
        // The far bone gains weight over the last 0.3 of the axis: at t = 0.85 the split is 0.75
        // to 0.25, at t = 1 it is even. The start mirrors this below 0.3, so the two ranges never
        // overlap and the capsule's own bone keeps at least half.
        const float end = c.atEnd >= 0 ? 0.5f * SmoothStep(0.7f, 1.0f, t) : 0.0f;
        const float start = c.atStart >= 0 ? 0.5f * (1.0f - SmoothStep(0.0f, 0.3f, t)) : 0.0f;
        v.weights[0] = 1.0f - end - start;
        v.weights[1] = end;
        v.weights[2] = start;
        v.bones[0] = uint8_t(c.bone);
        // A slot without a neighbour names the capsule's own bone at weight 0, so its index stays
        // valid. The bytes count in kBones order, which is also the palette's order in
        // MakeSkinnedPiece.
        v.bones[1] = uint8_t(c.atEnd >= 0 ? c.atEnd : c.bone);
        v.bones[2] = uint8_t(c.atStart >= 0 ? c.atStart : c.bone);
        // The fourth takes what the three leave, nothing.
        v.bones[3] = uint8_t(c.bone);
        skin.vertices.push_back(v);
    }
    for (const gfxShapeTriangle& t : builder.Triangles())
        for (uint16_t index : t.index)
            skin.indices.push_back(uint16_t(first + index));
}

// The body's capsules by material, in the bind pose.
void BuildSkins(Skin skins[kMaterialCount])
{
    const std::vector<float> w = P::BindPositions();
    auto capsule = [&](Material m, int bone, const matVector3& a, const matVector3& b, float radius, int atStart,
                       int atEnd) {
        AddCapsule(skins[m], {bone, {a.x, a.y, a.z}, {b.x, b.y, b.z}, radius, atStart, atEnd});
    };
    // Hips, belly and chest: the chest's across the shoulders.
    capsule(kLegsMaterial, P::kPelvis, At(w, P::kPelvis, -0.09f, -0.02f), At(w, P::kPelvis, 0.09f, -0.02f), 0.13f, -1,
            -1);
    // This one bridges pelvis and chest, so it shares weight at both ends; the hip, chest and head
    // capsules follow one bone each and stay rigid.
    capsule(kTunicMaterial, P::kSpine, At(w, P::kSpine), At(w, P::kChest), 0.15f, P::kPelvis, P::kChest);
    capsule(kTunicMaterial, P::kChest, At(w, P::kChest, -0.1f, 0.04f), At(w, P::kChest, 0.1f, 0.04f), 0.16f, -1, -1);
    capsule(kSkinMaterial, P::kNeck, At(w, P::kNeck), At(w, P::kHead), 0.055f, P::kChest, P::kHead);
    capsule(kSkinMaterial, P::kHead, At(w, P::kHead, 0.0f, 0.09f), At(w, P::kHead, 0.0f, 0.16f), 0.11f, -1, -1);
    for (int side = 0; side < 2; ++side) {
        const int upper = side == 0 ? P::kUpperArmL : P::kUpperArmR;
        // Forearm and hand are the two rows after the upper arm in kBones, as shin and foot are
        // after the thigh. Reordering the bones would break both sums.
        const int fore = upper + 1, hand = upper + 2;
        // The upper arm shares weight with the chest and not with its parent, the shoulder bone.
        // No capsule names the shoulders; they move the arms only as parents.
        capsule(kTunicMaterial, upper, At(w, upper), At(w, fore), 0.055f, P::kChest, fore);
        capsule(kTunicMaterial, fore, At(w, fore), At(w, hand), 0.045f, upper, hand);
        capsule(kSkinMaterial, hand, At(w, hand, 0.0f, -0.03f), At(w, hand, 0.0f, -0.11f), 0.04f, fore, -1);
        const int thigh = side == 0 ? P::kThighL : P::kThighR;
        const int shin = thigh + 1, foot = thigh + 2;
        capsule(kLegsMaterial, thigh, At(w, thigh), At(w, shin), 0.075f, P::kPelvis, shin);
        capsule(kLegsMaterial, shin, At(w, shin), At(w, foot), 0.06f, thigh, foot);
        // The sole on the ground plane (the axis one radius above it), the
        // toes forward.
        const float footRadius = 0.045f;
        // Only the ankle's x and z are used. Its height, 0.95 - 0.05 - 0.42 - 0.40 = 0.08, gives
        // way to the radius so that the foot touches y = 0.
        const matVector3 ankle = At(w, foot);
        capsule(kLegsMaterial, foot, matVector3(ankle.x, footRadius, ankle.z + 0.04f),
                matVector3(ankle.x, footRadius, ankle.z - 0.14f), footRadius, shin, -1);
    }
}

// Serialises into memory through the callback, then copies the bytes to the path. A negative
// result from the callback is a failure and gives the same message as a file that cannot be
// opened.
bool SaveChunk(const std::string& path, const std::function<int(stoChunkWriter&)>& write, std::string& error)
{
    stoFileMemory file(kFileStart);
    int result;
    {
        // The scope ends the writer before the data and length are read, so anything it does on
        // closing is already in them.
        stoChunkWriter writer(&file, stoChunkBinary);
        result = write(writer);
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (result < 0 || !out) {
        error = "cannot write " + path;
        return false;
    }
    out.write(reinterpret_cast<const char*>(file.GetData()), std::streamsize(file.GetLength()));
    // Closing flushes the stream, so a full disk may show only here; the check has to come after
    // it.
    out.close();
    if (!out) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// The skeleton in the bind pose: each bone's local translation, with its
// inverse bind matrix taking the bind pose's world position back to it.
void BuildSkeleton(gfxBody& body)
{
    body.SetNumBones(P::kBoneCount);
    phySkeleton& skeleton = body.GetSkeleton();
    const std::vector<float> world = P::BindPositions();
    for (int i = 0; i < P::kBoneCount; ++i) {
        const P::Bone& b = P::kBones[i];
        phyBone& bone = skeleton.GetBone(i);
        bone.SetName(b.name);
        bone.m_parent = b.parent;
        bone.m_position = matVector3(b.x, b.y, b.z);
        phyBoneSharedData& shared = *bone.GetSharedDataHandle();
        shared.m_defaultPosition = bone.m_position;
        shared.m_defaultOrientation = matQuaternion::Identity;
        shared.m_defaultScale = matVector3(1.0f, 1.0f, 1.0f);
        shared.m_inverseBindMatrix = matMatrix4x4::Identity;
        // With no turn or scale in the bind pose, the inverse is a plain shift by the negated
        // world position, kept in the matrix's last row: the left forearm at (0.28, 1.11, 0) gets
        // (-0.28, -1.11, 0).
        shared.m_inverseBindMatrix.m[3][0] = -world[size_t(i) * 3];
        shared.m_inverseBindMatrix.m[3][1] = -world[size_t(i) * 3 + 1];
        shared.m_inverseBindMatrix.m[3][2] = -world[size_t(i) * 3 + 2];
    }
    // The loop sets the parents by index, so the links are rebuilt only once all of them are in
    // place.
    skeleton.RebuildLinks();
    skeleton.MarkChanged();
}

// Returns a piece the caller must take over, or null with the error set. Until the release at the
// end the unique_ptr owns it, so each early return frees it.
gfxGeometryPieceSkinned* MakeSkinnedPiece(const Skin& skin, const float colour[3], std::string& error)
{
    auto piece = std::make_unique<gfxGeometryPieceSkinned>();
    if (piece->GetEffect().Load(assId(kMaterialEffect)) < 0 || !piece->GetEffect().IsValid()) {
        error = std::string("the effect ") + kMaterialEffect + " does not load";
        return nullptr;
    }
    gfxVertexBuffer stream;
    gfxIndexBuffer index;
    const uint32_t count = uint32_t(skin.vertices.size());
    if (stream.Create(effVertexDecl(kSkinFVF), count, gfxBufferManaged, nullptr) < 0 ||
        stream.SetData(skin.vertices.data(), count, uint32_t(sizeof(SkinVertex))) < 0 ||
        index.Create(uint32_t(skin.indices.size()), gfxBufferManaged, nullptr) < 0 ||
        index.SetData(skin.indices.data(), uint32_t(skin.indices.size())) < 0) {
        error = "cannot make a person's buffers";
        return nullptr;
    }
    piece->SetGeometry(stream.Get(), index.Get(), int(skin.indices.size() / 3), eFACETYPE_TRILIST, 4);
    // The palette lists the whole skeleton in kBones order, so a vertex's bone index is also its
    // palette index in each of the three skins. Leaving out bones that a skin does not use would
    // mean renumbering its vertex bytes.
    std::vector<utlStringId> palette;
    for (const P::Bone& bone : P::kBones)
        palette.push_back(utlStringTable::GetGlobal().AddString(bone.name));
    piece->SetBonePalette(palette);
    const float diffuse[4] = {colour[0], colour[1], colour[2], 1.0f};
    piece->GetEffect().SetVector("MatDiffuse", diffuse);
    if (piece->GetEffect().LoadTexture("DiffuseTexture", assId(kClothTexture)) < 0) {
        error = std::string("the texture ") + kClothTexture + " does not load";
        return nullptr;
    }
    return piece.release();
}

// A woven cloth, light, so that each piece's colour gives its hue.
bool WriteClothTexture(const GeometryWorkshop& workshop, const std::string& folder, std::string& error)
{
    Image image;
    image.width = image.height = kClothSide;
    image.rgba.resize(size_t(kClothSide) * kClothSide * 4);
    for (unsigned y = 0; y < kClothSide; ++y)
        for (unsigned x = 0; x < kClothSide; ++x) {
            // The checks are two texels wide and repeat every four. The side of 64 is a multiple
            // of four, so the weave runs on unbroken where the texture repeats. Without the grain
            // the level is 0.86 or 0.94.
            const float weave = ((x / 2 + y / 2) % 2) ? 0.04f : -0.04f;
            const float u = float(x) * 8.0f / kClothSide, v = float(y) * 8.0f / kClothSide;
            const float grain = 0.06f * FractalNoise(kClothNoise, u, v, 3, 0.5f, 8);
            const float level = std::clamp(0.9f + weave + grain, 0.0f, 1.0f);
            float* p = &image.rgba[(size_t(y) * kClothSide + x) * 4];
            p[0] = p[1] = p[2] = level;
            p[3] = 1.0f;
        }
    const std::string path = folder + kClothTexture;
    if (!SaveDds(workshop.GetDevice(), MipChain(image), path)) {
        error = "cannot write the texture " + path;
        return false;
    }
    return true;
}

// ---- animations

struct Pose {
    // Each bone's turn about its own x axis (positive swings a limb's end
    // forward), then about its y axis, and its lift above the bind pose.
    float pitch[P::kBoneCount] = {};
    // In all three arrays an entry that a pose leaves alone stays 0, which keeps that bone as it
    // is in the bind pose.
    float yaw[P::kBoneCount] = {};
    float lift[P::kBoneCount] = {};
};

// One stride, sampled at time t. Everything comes from the sine and cosine of a single phase, so
// the pose returns after kWalkLength, and half a stride later the left and right limbs have
// changed places.
Pose WalkPose(float t)
{
    const float w = 2.0f * kPi * t / P::kWalkLength;
    const float s = std::sin(w), c = std::cos(w);
    Pose pose;
    pose.pitch[P::kThighL] = P::kLegSwing * s;
    pose.pitch[P::kThighR] = -P::kLegSwing * s;
    pose.pitch[P::kShinL] = -P::kKneeBend * 0.5f * (1.0f - c);
    pose.pitch[P::kShinR] = -P::kKneeBend * 0.5f * (1.0f + c);
    // The foot turns back by half of what thigh and shin add up to, which keeps the sole nearer to
    // level: a leg total of 0.3 gives the foot -0.15 and leaves it tilted by 0.15.
    pose.pitch[P::kFootL] = -0.5f * (pose.pitch[P::kThighL] + pose.pitch[P::kShinL]);
    pose.pitch[P::kFootR] = -0.5f * (pose.pitch[P::kThighR] + pose.pitch[P::kShinR]);
    // Each arm against the leg of its side.
    pose.pitch[P::kUpperArmL] = -P::kArmSwing * s;
    pose.pitch[P::kUpperArmR] = P::kArmSwing * s;
    pose.pitch[P::kForearmL] = kElbowRest;
    pose.pitch[P::kForearmR] = kElbowRest;
    pose.yaw[P::kChest] = 0.08f * s;
    pose.yaw[P::kPelvis] = -0.06f * s;
    // Lowest as each foot strikes, twice a stride.
    pose.lift[P::kPelvis] = P::kBob * std::cos(2.0f * w);
    return pose;
}

// The breath rises from 0 to 1 at half of kIdleLength and falls back, with no speed at either end,
// so the loop has no jolt. The legs hang from the pelvis, which is not moved, so the feet stay
// planted.
Pose IdlePose(float t)
{
    const float breath = 0.5f - 0.5f * std::cos(2.0f * kPi * t / P::kIdleLength);
    Pose pose;
    pose.pitch[P::kChest] = -P::kBreath * breath;
    pose.lift[P::kChest] = 0.006f * breath;
    // The shoulders are children of the chest, so the lifts add up: 0.006 + 0.004, about 0.01 at
    // the full breath.
    pose.lift[P::kShoulderL] = 0.004f * breath;
    pose.lift[P::kShoulderR] = 0.004f * breath;
    // The head gives back half of the chest's tilt, so it sways less than the chest it rides on.
    pose.pitch[P::kHead] = 0.5f * P::kBreath * breath;
    pose.pitch[P::kForearmL] = 0.5f * kElbowRest;
    pose.pitch[P::kForearmR] = 0.5f * kElbowRest;
    return pose;
}

// Samples a pose function into one track per bone. The function is called afresh for each bone and
// key and only that bone's entries are used, so it must give the same pose for the same time.
bool WriteAnimation(const std::string& path, float length, Pose (*at)(float), std::string& error)
{
    anmAnimMaster animation;
    // Rounding keeps a quotient that falls just under a whole number from losing a step. The last
    // key is set to the exact length: a length of 1.0 at a step of 0.3 would give 3 steps, with
    // keys at 0, 0.3, 0.6 and 1.0.
    const int steps = int(std::lround(length / P::kKeyStep));
    for (int i = 0; i < P::kBoneCount; ++i) {
        const P::Bone& bone = P::kBones[i];
        auto track = std::make_unique<anmTrackMaster<KeyframeSRT>>();
        track->targetType = anmTargetSkeleton;
        track->SetTrackId(bone.name);
        for (int k = 0; k <= steps; ++k) {
            // The last key is the first key's pose at the cycle's length.
            const float time = float(k) * P::kKeyStep;
            const Pose pose = at(k == steps ? 0.0f : time);
            matQuaternion pitch, yaw;
            pitch.FromAxisAngle(matVector3(1.0f, 0.0f, 0.0f), pose.pitch[i]);
            yaw.FromAxisAngle(matVector3(0.0f, 1.0f, 0.0f), pose.yaw[i]);
            KeyframeSRT key;
            key.scale = matVector3(1.0f, 1.0f, 1.0f);
            // Neither of the two poses gives one bone both a pitch and a yaw, so the order of this
            // product starts to matter only when a pose sets both.
            key.rotation = matQuaternion::Multiply(pitch, yaw);
            // The key holds the bone's full offset from its parent, not a change to it. Without
            // the bind offset here the bone would collapse onto its parent.
            key.translation = matVector3(bone.x, bone.y + pose.lift[i], bone.z);
            key.time = k == steps ? length : time;
            if (track->AddKey(key) < 0) {
                error = "the keys of " + path + " are out of order";
                return false;
            }
        }
        animation.AddTrackMaster(std::move(track));
    }
    return SaveChunk(path, [&](stoChunkWriter& w) { return animation.Serialize(w); }, error);
}

}  // namespace

// The offsets are taken from the parent, and a parent must stand before its children, as
// BindPositions makes a single pass. The bone constants index this table, so rows and constants
// must keep the same order. The left side is +x.
const StartPeople::Bone StartPeople::kBones[kBoneCount] = {
    {"Root", -1, 0.0f, 0.0f, 0.0f},
    {"Pelvis", kRoot, 0.0f, 0.95f, 0.0f},
    {"Spine", kPelvis, 0.0f, 0.15f, 0.0f},
    {"Chest", kSpine, 0.0f, 0.25f, 0.0f},
    {"Neck", kChest, 0.0f, 0.15f, 0.0f},
    {"Head", kNeck, 0.0f, 0.10f, 0.0f},
    {"ShoulderL", kChest, 0.12f, 0.04f, 0.0f},
    {"UpperArmL", kShoulderL, 0.16f, 0.0f, 0.0f},
    {"ForearmL", kUpperArmL, 0.0f, -0.28f, 0.0f},
    {"HandL", kForearmL, 0.0f, -0.25f, 0.0f},
    {"ShoulderR", kChest, -0.12f, 0.04f, 0.0f},
    {"UpperArmR", kShoulderR, -0.16f, 0.0f, 0.0f},
    {"ForearmR", kUpperArmR, 0.0f, -0.28f, 0.0f},
    {"HandR", kForearmR, 0.0f, -0.25f, 0.0f},
    {"ThighL", kPelvis, 0.10f, -0.05f, 0.0f},
    {"ShinL", kThighL, 0.0f, -0.42f, 0.0f},
    {"FootL", kShinL, 0.0f, -0.40f, 0.0f},
    {"ThighR", kPelvis, -0.10f, -0.05f, 0.0f},
    {"ShinR", kThighR, 0.0f, -0.42f, 0.0f},
    {"FootR", kShinR, 0.0f, -0.40f, 0.0f},
};

// Each row needs a file name of its own: WritePeople saves one body a row, and a repeated name
// would overwrite the earlier body.
const StartPeople::KindFile StartPeople::kKinds[kKindCount] = {
    {"", "start_player.geo", {0.86f, 0.68f, 0.55f}, {0.20f, 0.42f, 0.70f}, {0.30f, 0.26f, 0.22f}},
    {"Warden", "start_warden.geo", {0.72f, 0.54f, 0.42f}, {0.55f, 0.16f, 0.14f}, {0.24f, 0.24f, 0.26f}},
    {"Pilgrim", "start_pilgrim.geo", {0.80f, 0.62f, 0.50f}, {0.78f, 0.72f, 0.58f}, {0.44f, 0.36f, 0.26f}},
    {"Courier", "start_courier.geo", {0.62f, 0.46f, 0.34f}, {0.28f, 0.56f, 0.30f}, {0.36f, 0.30f, 0.18f}},
    {"", "start_person.geo", {0.78f, 0.60f, 0.48f}, {0.52f, 0.50f, 0.46f}, {0.34f, 0.32f, 0.30f}},
};

// Adds each bone's offset to its parent's finished position, which is enough because the bind pose
// has no turns. The left hand's height comes to 0.95 + 0.15 + 0.25 + 0.04 - 0.28 - 0.25 = 0.86.
std::vector<float> StartPeople::BindPositions()
{
    std::vector<float> world(size_t(kBoneCount) * 3, 0.0f);
    for (int i = 0; i < kBoneCount; ++i) {
        const Bone& b = kBones[i];
        const float* parent = b.parent >= 0 ? &world[size_t(b.parent) * 3] : nullptr;
        world[size_t(i) * 3] = b.x + (parent ? parent[0] : 0.0f);
        world[size_t(i) * 3 + 1] = b.y + (parent ? parent[1] : 0.0f);
        world[size_t(i) * 3 + 2] = b.z + (parent ? parent[2] : 0.0f);
    }
    return world;
}

// This list must keep step with what WritePeople writes: a file added there has to be named here
// as well.
std::vector<std::string> StartPeople::FileNames()
{
    std::vector<std::string> names;
    for (const KindFile& kind : kKinds)
        names.push_back(kind.geometry);
    names.push_back(kIdleAnimation);
    names.push_back(kWalkAnimation);
    names.push_back(kClothTexture);
    return names;
}

bool WritePeople(const GeometryWorkshop& workshop, const std::string& folder, std::string& error)
{
    if (!WriteClothTexture(workshop, folder, error))
        return false;
    Skin skins[kMaterialCount];
    BuildSkins(skins);
    for (const StartPeople::KindFile& kind : StartPeople::kKinds) {
        gfxBody body;
        BuildSkeleton(body);
        const float* colours[kMaterialCount] = {kind.skin, kind.tunic, kind.legs};
        for (int m = 0; m < kMaterialCount; ++m) {
            gfxGeometryPieceSkinned* piece = MakeSkinnedPiece(skins[m], colours[m], error);
            if (!piece)
                return false;
            body.AddPiece(piece);
        }
        body.GetConnectionPoints().Create();
        // The two tuples must have the same type to stand in one list, so the strike point's z is
        // written as a float, 0.0f.
        for (const auto& [id, name, y, z] :
             {std::tuple{StartPeople::kThrowPointId, StartPeople::kThrowPoint, StartPeople::kThrowY, StartPeople::kThrowZ},
              std::tuple{StartPeople::kStrikePointId, StartPeople::kStrikePoint, StartPeople::kStrikeY, 0.0f}}) {
            phyCPDefinition point(new phyCPDefinitionImpl);
            point->m_id = id;
            point->m_boneIndex = -1;
            point->m_orientation = matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
            point->m_position = matVector3(0.0f, y, z);
            point->m_attributes.push_back({"cpName", name});
            body.GetConnectionPoints()->m_points.push_back(point);
        }
        phyCPDefinition glance(new phyCPDefinitionImpl);
        glance->m_id = StartPeople::kGlancePointId;
        glance->m_boneIndex = -1;
        glance->m_orientation = matQuaternion(0.0f, 1.0f, 0.0f, 0.0f);
        const StartPeople::Bone& head = StartPeople::kBones[StartPeople::kHead];
        glance->m_position = matVector3(head.x, head.y, head.z);
        glance->m_attributes.push_back({"cpName", StartPeople::kGlancePoint});
        body.GetConnectionPoints()->m_points.push_back(glance);
        phyCPDefinition top(new phyCPDefinitionImpl);
        top->m_id = StartPeople::kHeadPointId;
        // This point is tied to the head bone, unlike those with -1, so its offset is counted from
        // that bone and not from the ground.
        top->m_boneIndex = StartPeople::kHead;
        top->m_orientation = matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
        top->m_position = matVector3(0.0f, StartPeople::kHeadTop, 0.0f);
        top->m_attributes.push_back({"cpName", StartPeople::kHeadPoint});
        body.GetConnectionPoints()->m_points.push_back(top);
        body.UpdateBounds();
        if (!GeometryWorkshop::Save(body, folder + kind.geometry, error))
            return false;
    }
    // If the first animation fails the second is not tried, so the error keeps the first one's
    // message.
    return WriteAnimation(folder + StartPeople::kIdleAnimation, StartPeople::kIdleLength, &IdlePose, error) &&
           WriteAnimation(folder + StartPeople::kWalkAnimation, StartPeople::kWalkLength, &WalkPose, error);
}

}  // namespace Morvane::zonegen
