#pragma once
// The start zone's people: one skinned humanoid of 20 bones, its skin made
// from the engine's capsule builder with each vertex weighted to the bone
// of its capsule and, near a joint, to the bone across it; one geometry
// asset a kind of person (the player, the server's walkers "Warden",
// "Pilgrim" and "Courier", and other players), alike but for the colours of
// skin and clothes, and two animations all of them share: a walk cycle
// (legs and arms swinging in opposition, the pelvis bobbing twice a
// stride) and an idle pose that breathes. The body stands on its origin,
// facing -z (where an entity of yaw 0 faces), its feet on the ground
// plane y = 0.
//
// Every animation track is a bone's local scale, rotation and translation
// (keys every kKeyStep seconds, the last at the cycle's length holding the
// first key's pose); the bones' bind pose is translations alone.
#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::zonegen {

class GeometryWorkshop;

struct StartPeople {
    static constexpr int kBoneCount = 20;
    struct Bone {
        const char* name;
        int parent;
        // From the parent in the bind pose, metres.
        float x, y, z;
    };
    static const Bone kBones[kBoneCount];
    enum BoneIndex {
        kRoot, kPelvis, kSpine, kChest, kNeck, kHead,
        kShoulderL, kUpperArmL, kForearmL, kHandL,
        kShoulderR, kUpperArmR, kForearmR, kHandR,
        kThighL, kShinL, kFootL, kThighR, kShinR, kFootR,
    };

    enum Kind { kPlayer, kWarden, kPilgrim, kCourier, kOther, kKindCount };
    struct KindFile {
        // The name the server gives the entity ("" for the player and for
        // other players).
        const char* name;
        const char* geometry;
        float skin[3], tunic[3], legs[3];
    };
    static const KindFile kKinds[kKindCount];

    // Two hard points on the body's origin (they stand still when it
    // walks): "HPS_Projectile" before the chest, where the Warden's lantern
    // throws its sparks and its ember from, and "HPS_Damage1" in the chest,
    // where an ember thrown at the person strikes.
    static constexpr const char* kThrowPoint = "HPS_Projectile";
    static constexpr int32_t kThrowPointId = 1;
    static constexpr float kThrowY = 1.22f, kThrowZ = -0.36f;
    static constexpr const char* kStrikePoint = "HPS_Damage1";
    static constexpr int32_t kStrikePointId = 2;
    static constexpr float kStrikeY = 1.25f;
    // A third, "HPS_BoneTracker1", the frame a head's bone tracker measures
    // in: where the head stands from the neck in the bind pose, turned half
    // round about y, so that the tracker's forward (+z) is the face's (-z).
    static constexpr const char* kGlancePoint = "HPS_BoneTracker1";
    static constexpr int32_t kGlancePointId = 3;
    // And "HPS_Head" on the head bone at the top of the head (its sphere's
    // top, 0.16 + 0.11 m over the bone), where the name plate and the
    // health bar stand: placed from the body's own bounds, they would rise
    // with every particle system hung on the person.
    static constexpr const char* kHeadPoint = "HPS_Head";
    static constexpr int32_t kHeadPointId = 4;
    static constexpr float kHeadTop = 0.27f;

    static constexpr const char* kIdleAnimation = "start_idle.anm";
    static constexpr const char* kWalkAnimation = "start_walk.anm";
    // One stride of each leg, seconds, and one breath.
    static constexpr float kWalkLength = 1.0f;
    static constexpr float kIdleLength = 3.0f;
    static constexpr float kKeyStep = 1.0f / 16.0f;
    // The swings' amplitudes, radians, and the bob's, metres.
    static constexpr float kLegSwing = 0.45f;
    static constexpr float kKneeBend = 0.6f;
    static constexpr float kArmSwing = 0.35f;
    static constexpr float kBob = 0.025f;
    static constexpr float kBreath = 0.03f;

    // Segments around every capsule's axis; a quarter of them as many
    // rings from its side to each pole.
    static constexpr unsigned kCapsuleSegments = 12;

    // The bones' world positions in the bind pose.
    static std::vector<float> BindPositions();
    // The files the pack holds: the geometry assets and the animations.
    static std::vector<std::string> FileNames();
};

// Writes the geometry assets and the animations into `folder`. False with
// `error` set on failure.
bool WritePeople(const GeometryWorkshop& workshop, const std::string& folder, std::string& error);

}  // namespace Morvane::zonegen
