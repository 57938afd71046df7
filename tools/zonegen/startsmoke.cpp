/*
 * Writes a smoke effect as three files that refer to each other by name: a puff texture, a
 * particle system that draws it, and an effect package that attaches the system to a named point.
 * WriteSmoke runs the steps in that order and stops at the first failure, leaving the files
 * already written. The particle system is put together in memory from a group, its settings and a
 * chain of operators, then serialized; the package holds a single event. The tuning values come
 * from StartSmoke, so the look is mostly changed there.
 */
#include "tools/zonegen/startsmoke.h"

#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client/mv/specialfx/sfxparticleattachevent.h"
#include "lumarc/particle/pfxBoxPointGenerator.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxKeyframeColorOperator.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxUniformGenerator.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/storage/stoChunk.h"
#include "tools/zonegen/effectfiles.h"
#include "tools/zonegen/geometrywriter.h"
#include "tools/zonegen/texturewriter.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace Morvane::zonegen {

namespace {

using S = StartSmoke;

// A setting written through the class's reflected property, as an editor
// writes it; false when the object did not take it.
bool Set(proObject* object, const char* name, const std::string& text, const std::function<bool()>& taken,
         std::string& error)
{
    // `taken` reads the setting back through a typed getter, so a misspelt property or value shows
    // up as an error while the file is being made.
    return SetReflected("the smoke's", object, name, text, taken, error);
}

// White, its alpha a smooth fall from the middle to nothing at the rim, so
// overlapping puffs read as one soft cloud.
Image PuffImage()
{
    Image image;
    image.width = image.height = S::kPuffSide;
    image.rgba.resize(size_t(S::kPuffSide) * S::kPuffSide * 4);
    const float half = 0.5f * float(S::kPuffSide);
    for (unsigned y = 0; y < S::kPuffSide; ++y)
        for (unsigned x = 0; x < S::kPuffSide; ++x) {
            const float dx = (float(x) + 0.5f - half) / half, dy = (float(y) + 0.5f - half) / half;
            // The clamp matters in the corners, where the distance reaches about 1.4: 1 - r * r
            // would be near -1 there, and its square would make them opaque. With r held at 1
            // their alpha is 0.
            const float r = std::min(1.0f, std::sqrt(dx * dx + dy * dy));
            const float fall = 1.0f - r * r;
            float* p = &image.rgba[(size_t(y) * S::kPuffSide + x) * 4];
            p[0] = p[1] = p[2] = 1.0f;
            // Squaring flattens the curve at the rim as well as in the middle: halfway out, 0.75
            // squared gives an alpha of 0.56.
            p[3] = fall * fall;
        }
    return image;
}

// Makes a new generator at each call, so no two axes or settings share one.
pfxFloatGenerator* Between(float low, float high) { return new pfxUniformGenerator(low, high); }

bool WriteParticleSystem(const std::string& path, std::string& error)
{
    pfxParticleSystem system;
    system.ResetDefaults();
    // The group is made by the system and is not deleted here. The null test has to come before
    // InitDefaults, which is called on it.
    pfxParticleGroup* group = system.NewGroup(0);
    if (!group || group->InitDefaults() < 0) {
        error = "the smoke's particle group cannot be made";
        return false;
    }
    // A sprite takes its texture first.
    group->SetTexture(assId(S::kPuffTexture));
    // Camera-facing sprites in the world's frame: the puffs stay where they
    // were born when the body moves, and are blended over what lies behind.
    if (!Set(group, "PrimitiveType", "Sprite", [&] { return group->GetPrimitiveType() == 2; }, error) ||
        !Set(group, "BlendType", "Diffuse", [&] { return group->GetBlendType() == 2; }, error) ||
        !Set(group, "BillboardingType", "Camera", [&] { return group->GetBillboardingType() == 3; }, error) ||
        !Set(group, "ReferenceFrame", "World", [&] { return group->GetReferenceFrame() == 1; }, error) ||
        !Set(group, "MaxParticles", std::to_string(S::kMaxPuffs),
             [&] { return group->GetMaxParticles() == S::kMaxPuffs; }, error))
        return false;

    // Each property a puff is born with gets its own generator: a constant gives all puffs the
    // same value, a range lets them differ.
    auto* emit = new pfxEmit;
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(S::kRate));
    const float w = S::kBirthHalfWidth;
    // A box takes one generator an axis, so puffs are born throughout a cube of side 2 * w about
    // the emitter's origin, not at a single point.
    emit->SetPoint(pfxEmit::kPoint, new pfxBoxPointGenerator(Between(-w, w), Between(-w, w), Between(-w, w)));
    emit->SetPoint(pfxEmit::kVelocity, new pfxBoxPointGenerator(Between(-S::kDrift, S::kDrift),
                                                                Between(S::kRiseMin, S::kRiseMax),
                                                                Between(-S::kDrift, S::kDrift)));
    emit->SetFloat(pfxEmit::kSize, Between(S::kSizeMin, S::kSizeMax));
    emit->SetFloat(pfxEmit::kGrowth, new pfxConstFloatGenerator(S::kGrowth));
    // A full turn in radians, so the one texture does not show the same way up in every puff; the
    // spin below may go either way.
    emit->SetFloat(pfxEmit::kRotation, Between(0.0f, 6.2831853f));
    emit->SetFloat(pfxEmit::kSpin, Between(-0.3f, 0.3f));
    emit->SetFloat(pfxEmit::kStretch, new pfxConstFloatGenerator(0.0f));
    emit->SetFloat(pfxEmit::kLifetime, Between(S::kLifeMin, S::kLifeMax));
    auto* colour = new pfxKeyframeColorOperator;
    // One grey fills all three colour channels, so the smoke stays neutral and a key changes only
    // its brightness and alpha.
    for (const S::Key& key : S::kKeys)
        colour->AddKeyframe(new pfxKeyframeColor(colour, key.age, matColor(key.grey, key.grey, key.grey, key.alpha)));
    // The group is given one operator, so birth, colour and motion are wrapped in a composite.
    auto* steps = new pfxCompositeParticleOperator;
    steps->AddOperator(emit);
    steps->AddOperator(colour);
    steps->AddOperator(new pfxMove);
    group->SetOperator(steps);
    system.SetEnabled(true);
    // The culling sphere round the column the puffs fill: up to their
    // rise over their life.
    const float column = S::kRiseMax * S::kLifeMax;
    // The sphere is centred halfway up the column, with half its height plus 2 as radius: a column
    // of 6 gives a centre at 3 and a radius of 5. The 2 is the margin for drift and the puffs' own
    // size, so raising those means looking at it again. The read-back allows 1e-3 because the
    // number passes through decimal text.
    if (!Set(&system, "CullingOriginY", std::to_string(0.5f * column),
             [&] { return std::fabs(system.GetCullingOrigin().y - 0.5f * column) < 1e-3f; }, error) ||
        !Set(&system, "CullingRadius", std::to_string(0.5f * column + 2.0f),
             [&] { return std::fabs(system.GetCullingRadius() - (0.5f * column + 2.0f)) < 1e-3f; }, error))
        return false;
    return SaveChunks([&](stoChunkWriter& w) { return system.Serialize(w); }, path, "the smoke's particle system",
                      error);
}

// The event names the particle file by asset id and the attachment point by name; neither is
// looked up here, so a wrong name would not fail this step.
bool WritePackage(const std::string& path, std::string& error)
{
    SfxPackageMaster master;
    auto* smoke = new SfxParticleAttachEvent;
    smoke->SetMarker(S::kStartMarker);
    smoke->particle = assId(S::kParticleFile);
    smoke->sourceCP = S::kChimneyCPName;
    master.AddEvent(smoke);
    return SaveChunks([&](stoChunkWriter& w) { return master.Serialize(w); }, path, "the smoke's package", error);
}

}  // namespace

// The workshop is needed only for its device, which saves the texture. `folder` is joined straight
// to the file names and has to end in its separator.
bool WriteSmoke(const GeometryWorkshop& workshop, const std::string& folder, std::string& error)
{
    const std::string texture = folder + S::kPuffTexture;
    if (!SaveDds(workshop.GetDevice(), MipChain(PuffImage()), texture)) {
        error = "cannot write the smoke's texture " + texture;
        return false;
    }
    return WriteParticleSystem(folder + S::kParticleFile, error) && WritePackage(folder + S::kPackageFile, error);
}

}  // namespace Morvane::zonegen
