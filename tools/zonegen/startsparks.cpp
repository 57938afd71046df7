/*
 * Builds the files of the Warden's lantern effect in memory and saves them one by one into a
 * folder. WriteSparks drives the work: it draws and saves the two textures first, since the ward
 * and the ember load the spark texture by name, then writes the particle systems, the ward, the
 * ember, the sound and the packages. Files refer to one another through the name constants of
 * StartSparks, so a file must be saved under the same constant an event carries. Within a package,
 * marker numbers tie events together: a timer fires a marker and the events set to that marker
 * answer it.
 */
#include "tools/zonegen/startsparks.h"

#include "client/mv/specialfx/sfxaccessoryevent.h"
#include "client/mv/specialfx/sfxattachpackageevent.h"
#include "client/mv/specialfx/sfxaudioevent.h"
#include "client/mv/specialfx/sfxbeamevent.h"
#include "client/mv/specialfx/sfxbonetrackerevent.h"
#include "client/mv/specialfx/sfxcamerashakeevent.h"
#include "client/mv/specialfx/sfxopacityevent.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "client/mv/specialfx/sfxparticleattachevent.h"
#include "client/mv/specialfx/sfxprojectileevent.h"
#include "client/mv/specialfx/sfxstopevent.h"
#include "client/mv/specialfx/sfxtimerevent.h"
#include "lumarc/animation/anmAnimMaster.h"
#include "lumarc/animation/anmTrackMaster.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/particle/pfxAccelerate.h"
#include "lumarc/particle/pfxBoxPointGenerator.h"
#include "lumarc/particle/pfxCompositeParticleOperator.h"
#include "lumarc/particle/pfxConstGenerator.h"
#include "lumarc/particle/pfxDummyOp.h"
#include "lumarc/particle/pfxEmit.h"
#include "lumarc/particle/pfxKeyframeColorOperator.h"
#include "lumarc/particle/pfxMove.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleSystem.h"
#include "lumarc/particle/pfxSequence.h"
#include "lumarc/particle/pfxUniformGenerator.h"
#include "ostrel2/properties/proClass.h"
#include "ostrel2/properties/proObject.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/util/utlStringTable.h"
#include "tools/zonegen/effectfiles.h"
#include "tools/zonegen/geometrywriter.h"
#include "tools/zonegen/texturewriter.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <random>

namespace Morvane::zonegen {

namespace {

using S = StartSparks;

// A setting written through the class's reflected property, as an editor
// writes it; false when the object did not take it.
bool Set(proObject* object, const char* name, const std::string& text, const std::function<bool()>& taken,
         std::string& error)
{
    // The taken callback reads the setting back through the object's getter, so a value given as
    // text, such as "Sprite", must come out as the number the caller compares with, 2 in that
    // case.
    return SetReflected("the sparks'", object, name, text, taken, error);
}

// White, its alpha falling steeply from the middle: a hot core with a
// short glow round it.
Image SparkImage()
{
    Image image;
    image.width = image.height = S::kSparkSide;
    image.rgba.resize(size_t(S::kSparkSide) * S::kSparkSide * 4);
    const float half = 0.5f * float(S::kSparkSide);
    for (unsigned y = 0; y < S::kSparkSide; ++y)
        for (unsigned x = 0; x < S::kSparkSide; ++x) {
            // Measured from the texel's centre, hence the 0.5, so the picture is symmetric about
            // the point between texels 15 and 16. The result runs from -0.96875 to 0.96875 over
            // the 32 texels.
            const float dx = (float(x) + 0.5f - half) / half, dy = (float(y) + 0.5f - half) / half;
            // The min keeps the corners, which lie further than 1 from the middle, at zero;
            // without it the fall would go negative there, and so would its cube. Halfway to the
            // rim the fall is 0.5 and the alpha 0.125; at the four middle texels the alpha is
            // about 0.87.
            const float fall = 1.0f - std::min(1.0f, std::sqrt(dx * dx + dy * dy));
            float* p = &image.rgba[(size_t(y) * S::kSparkSide + x) * 4];
            p[0] = p[1] = p[2] = 1.0f;
            p[3] = fall * fall * fall;
        }
    return image;
}

// The ray's colour, its alpha falling as the square from the middle line
// (v = 0.5) to the edges; the same along u.
Image RayImage()
{
    Image image;
    image.width = image.height = S::kRaySide;
    image.rgba.resize(size_t(S::kRaySide) * S::kRaySide * 4);
    for (unsigned y = 0; y < S::kRaySide; ++y)
        for (unsigned x = 0; x < S::kRaySide; ++x) {
            // Row 0 of 16 has v = 0.03125, a fall of 0.0625 and an alpha of about 0.004; rows 7
            // and 8, on either side of the middle line, share the peak of about 0.88. The
            // outermost rows are therefore faint but not fully clear.
            const float v = (float(y) + 0.5f) / float(S::kRaySide);
            const float fall = 1.0f - std::fabs(2.0f * v - 1.0f);
            float* p = &image.rgba[(size_t(y) * S::kRaySide + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = S::kRayColour[c];
            p[3] = fall * fall;
        }
    return image;
}

// Makes a new generator on every call, so no two settings of the emitter share one.
pfxFloatGenerator* Between(float low, float high) { return new pfxUniformGenerator(low, high); }

// Fills one particle system with a single group from the numbers of a Burst, so the burst and the
// flare differ in their data alone. The file is written in the last step, after the checked
// settings have been read back, so a refused setting leaves no new file behind.
bool WriteBurst(const S::Burst& burst, const std::string& path, std::string& error)
{
    pfxParticleSystem system;
    system.ResetDefaults();
    pfxParticleGroup* group = system.NewGroup(0);
    if (!group || group->InitDefaults() < 0) {
        error = "the sparks' particle group cannot be made";
        return false;
    }
    group->SetTexture(assId(S::kSparkTexture));
    // Glowing camera-facing sprites that stay where they were thrown when
    // the Warden walks on.
    if (!Set(group, "PrimitiveType", "Sprite", [&] { return group->GetPrimitiveType() == 2; }, error) ||
        !Set(group, "BlendType", "Additive", [&] { return group->GetBlendType() == 0; }, error) ||
        !Set(group, "BillboardingType", "Camera", [&] { return group->GetBillboardingType() == 3; }, error) ||
        !Set(group, "ReferenceFrame", "World", [&] { return group->GetReferenceFrame() == 1; }, error) ||
        !Set(group, "MaxParticles", std::to_string(burst.maxSparks),
             [&] { return group->GetMaxParticles() == burst.maxSparks; }, error))
        return false;

    // The operators are made only after the group's settings have passed, so the early returns
    // above have none of them to free.
    auto* emit = new pfxEmit;
    emit->SetFloat(pfxEmit::kRate, new pfxConstFloatGenerator(burst.rate));
    emit->SetPoint(pfxEmit::kPoint, new pfxBoxPointGenerator(Between(burst.boxLow[0], burst.boxHigh[0]),
                                                             Between(burst.boxLow[1], burst.boxHigh[1]),
                                                             Between(burst.boxLow[2], burst.boxHigh[2])));
    // A box of velocities, not of places: y is the upward speed, x and z the sideways ones. Both
    // sideways parts are drawn on their own, so with a spread of 0.5 a spark can drift at up to
    // about 0.71 m/s along the diagonal.
    emit->SetPoint(pfxEmit::kVelocity, new pfxBoxPointGenerator(Between(-burst.spread, burst.spread),
                                                                Between(burst.riseMin, burst.riseMax),
                                                                Between(-burst.spread, burst.spread)));
    emit->SetFloat(pfxEmit::kSize, Between(burst.sizeMin, burst.sizeMax));
    // Shrinking is negative growth. The size must outlast the life: the smallest spark of the
    // first burst ends at 0.04 - 0.03 x 0.8 = 0.016 m, that of the flare at 0.05 - 0.03 x 0.9 =
    // 0.023 m. Raising the shrink or the life needs this sum done again, or the width passes below
    // zero.
    emit->SetFloat(pfxEmit::kGrowth, new pfxConstFloatGenerator(-burst.shrink));
    emit->SetFloat(pfxEmit::kRotation, new pfxConstFloatGenerator(0.0f));
    emit->SetFloat(pfxEmit::kSpin, new pfxConstFloatGenerator(0.0f));
    emit->SetFloat(pfxEmit::kStretch, new pfxConstFloatGenerator(0.0f));
    emit->SetFloat(pfxEmit::kLifetime, Between(burst.lifeMin, burst.lifeMax));
    // The emitter runs for the burst alone: the sequence's end is the
    // system's, which then lets its sparks die out and is gone.
    auto* sequence = new pfxSequence;
    sequence->AddStage(0.0f, emit);
    // The dummy takes over from the emitter at emitFor, which bounds the births: 60 x 0.25 = 15
    // sparks for the burst and 120 x 0.3 = 36 for the flare, under their limits of 32 and 48.
    sequence->AddStage(burst.emitFor, new pfxDummyOp);
    auto* colour = new pfxKeyframeColorOperator;
    // The keys go in by rising age, as the tables list them, and the last has alpha 0, so a spark
    // has faded out by the time its life ends.
    for (const S::Key& key : burst.keys)
        colour->AddKeyframe(new pfxKeyframeColor(colour, key.age, matColor(key.r, key.g, key.b, key.a)));
    auto* steps = new pfxCompositeParticleOperator;
    steps->AddOperator(sequence);
    steps->AddOperator(new pfxAccelerate(matVector3(0.0f, -burst.gravity, 0.0f)));
    steps->AddOperator(colour);
    steps->AddOperator(new pfxMove);
    group->SetOperator(steps);
    system.SetEnabled(true);
    // The culling sphere round the chest, as far as a spark can fly.
    const float reach = burst.riseMax * burst.lifeMax + burst.sizeMax;
    // The sphere is centred at the top of the birth box. For the burst the reach is 1.4 x 0.8 +
    // 0.06 = 1.18 m and the radius 2.18 m; the extra metre takes in the box's own offset and the
    // sideways drift. The values travel as text with six decimals, so they are compared within a
    // tolerance and not for equality.
    if (!Set(&system, "CullingOriginY", std::to_string(burst.boxHigh[1]),
             [&] { return std::fabs(system.GetCullingOrigin().y - burst.boxHigh[1]) < 1e-3f; }, error) ||
        !Set(&system, "CullingRadius", std::to_string(reach + 1.0f),
             [&] { return std::fabs(system.GetCullingRadius() - (reach + 1.0f)) < 1e-3f; }, error))
        return false;
    return SaveChunks([&](stoChunkWriter& w) { return system.Serialize(w); }, path, "the sparks' particle system",
                      error);
}

// Hangs a particle system on the body's origin; the height of the chest comes from the birth box
// in the system itself. The flare's package uses the start marker too, which there means the
// moment that package is attached.
SfxParticleAttachEvent* AtOrigin(uint8_t marker, const char* particle)
{
    auto* event = new SfxParticleAttachEvent;
    event->SetMarker(marker);
    event->particle = assId(particle);
    event->sourceCP = S::kOriginCP;
    return event;
}

SfxTimerEvent* Timer(float after, float lifetime, uint8_t fires)
{
    // Equal least and greatest intervals make the delay exact, and without firing at once the
    // first shot comes after one full interval. The lifetime has to lie between one and two
    // intervals for a single shot: the flare fires at 1.5 s and is over at 2.0 s, before a second
    // shot at 3.0 s; the flicker fires at 2.2 s and is over at 2.5 s. The stop's timer passes 0
    // instead, as its first shot ends the package.
    auto* timer = new SfxTimerEvent;
    timer->SetMarker(S::kStartMarker);
    timer->minInterval = timer->maxInterval = after;
    timer->lifetime = lifetime;
    timer->fireAtOnce = false;
    timer->fireMarker = fires;
    return timer;
}

SfxAnimateOpacityEvent* Flicker()
{
    auto* flicker = new SfxAnimateOpacityEvent;
    flicker->SetMarker(S::kFlickerMarker);
    // The duration is in milliseconds while the track's keys are in seconds, hence the factor
    // 0.001 on the last key: 600 becomes 0.6, so the track is back at 1 just as the event ends.
    flicker->duration = S::kFlickerLife;
    flicker->track.AddKey(0.0f, 1.0f);
    flicker->track.AddKey(S::kFlickerLowAt, S::kFlickerLeast);
    flicker->track.AddKey(float(S::kFlickerLife) * 0.001f, 1.0f);
    return flicker;
}

// The crackle's samples, as the header gives them.
std::vector<int16_t> CrackleSamples()
{
    // Rounded, not cut, because 0.4 has no exact float: 0.4 x 22050 gives 8820 samples whichever
    // side of the whole number the product falls on.
    const size_t count = size_t(std::lround(double(S::kCrackleLength) * S::kCrackleRate));
    std::vector<int16_t> samples(count);
    // The standard fixes this generator's sequence for a given seed, so the noise is the same on
    // every run. The numbers are scaled by hand further down because the library's distributions
    // may differ between implementations.
    std::minstd_rand noise(S::kCrackleSeed);
    for (size_t i = 0; i < count; ++i) {
        const double t = double(i) / S::kCrackleRate;
        double pops = 0.0;
        // A pop counts only once it has begun. Before that its exponent would be positive and
        // huge: at t = 0 the pop at 0.27 s would add exp(45).
        for (float at : S::kPopAt)
            if (t >= at)
                pops += std::exp(-(t - at) / S::kPopFall);
        // Stays at 1 until 0.395 s, then falls in a straight line; the last sample, one step
        // before the end, is still at about 0.009 of its level.
        const double fade = std::min(1.0, (double(S::kCrackleLength) - t) / S::kCrackleFade);
        // The loudest point is the very start, where the first pop adds a full 1: 0.35 x 1 x (1 +
        // 1.6) = 0.91. That is within range, so the clamp below only bites if the peak or the gain
        // is raised; it keeps the conversion to 16 bits from overflowing.
        const double amplitude = S::kCracklePeak * std::exp(-t / S::kCrackleFall) * (1.0 + S::kPopGain * pops) * fade;
        const double n = double(noise() - noise.min()) / double(noise.max() - noise.min()) * 2.0 - 1.0;
        samples[i] = int16_t(std::lround(std::clamp(n * amplitude, -1.0, 1.0) * 32767.0));
    }
    return samples;
}

// 16-bit mono PCM in a RIFF file of the canonical 44-byte header.
bool WriteWave(const std::vector<int16_t>& samples, int rate, const std::string& path, std::string& error)
{
    std::vector<uint8_t> bytes;
    // The bytes are laid out low one first by shifting, as RIFF requires, whatever the byte order
    // of the machine the tool runs on.
    const auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(uint8_t(v >> (8 * i)));
    };
    const auto u16 = [&](uint16_t v) {
        bytes.push_back(uint8_t(v));
        bytes.push_back(uint8_t(v >> 8));
    };
    // Copies exactly four characters without the terminator, so a tag must be four long; "fmt "
    // needs its trailing space.
    const auto tag = [&](const char* t) { bytes.insert(bytes.end(), t, t + 4); };
    const uint32_t data = uint32_t(samples.size() * 2);
    tag("RIFF");
    // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 bytes of header plus the
    // samples. For the 8820 samples that is 36 + 17640 = 17676.
    u32(36 + data);
    tag("WAVE");
    tag("fmt ");
    u32(16);
    u16(1);  // PCM
    u16(1);  // mono
    u32(uint32_t(rate));
    u32(uint32_t(rate) * 2);
    u16(2);
    u16(16);
    tag("data");
    u32(data);
    for (int16_t s : samples)
        u16(uint16_t(s));
    std::ofstream out(path, std::ios::binary);
    // Writing to a file that did not open fails as well, so this one test covers both cases. The
    // flush brings out errors, such as a full disk, that buffering would otherwise hide until the
    // stream closes.
    if (!out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size())) || !out.flush()) {
        error = "cannot write the crackle " + path;
        return false;
    }
    return true;
}

SfxAudioEvent* Crackle()
{
    auto* crackle = new SfxAudioEvent;
    crackle->SetMarker(S::kStartMarker);
    crackle->AddSound(assId(S::kCrackleFile));
    crackle->soundPoint = S::kThrowCP;
    return crackle;
}

// The Warden looks at the package's targets (the person nearest him).
SfxBoneTrackerEvent* Glance()
{
    auto* glance = new SfxBoneTrackerEvent;
    glance->SetMarker(S::kStartMarker);
    glance->boneId = utlStringTable::GetGlobal().AddString(S::kHeadBone);
    glance->targetPoint = S::kStrikeCP;
    glance->correctionPoint = S::kGlanceCP;
    // Turning and letting go have separate limits: a person 100 degrees aside is still followed,
    // with the head held at 70, and only past 120 is he given up.
    glance->yawLimit = S::kHeadYawLimit;
    glance->pitchLimit = S::kHeadPitchLimit;
    glance->yawTrackLimit = glance->pitchTrackLimit = S::kHeadTrackLimit;
    glance->rateLimit = S::kHeadRate;
    return glance;
}

// From the lantern to the first target's chest, with the first burst.
SfxBeamEvent* Ray()
{
    auto* ray = new SfxBeamEvent;
    ray->SetMarker(S::kStartMarker);
    ray->texture = assId(S::kRayTexture);
    // In milliseconds, and equal to the ward animation's 0.6 s, so that the two vanish together; a
    // change to one needs the same change to the other.
    ray->duration = S::kRayLife;
    ray->sourceCP = S::kThrowCP;
    ray->targetCP = S::kStrikeCP;
    ray->width = S::kRayWidth;
    ray->scale = S::kRayCrackle;
    ray->forkFactor = S::kRayForks;
    ray->forkDampen = S::kRayDampen;
    ray->forkSpread = S::kRaySpread;
    ray->forkSpreadLength = S::kRaySpreadLength;
    return ray;
}

// Before the first target's chest, for its animation's length.
SfxAccessoryEvent* Ward()
{
    auto* ward = new SfxAccessoryEvent;
    ward->SetMarker(S::kStartMarker);
    ward->location = 2;
    ward->mesh = assId(S::kWardFile);
    ward->attachCP = S::kThrowCP;
    ward->animations[0] = assId(S::kWardAnimation);
    return ward;
}

// Builds the main package and the two it leads to, then saves all three. The flare's package is
// attached by an event of the main one, the strike package is carried by the ember, and both are
// referred to by file name only.
bool WritePackages(const std::string& folder, std::string& error)
{
    SfxPackageMaster sparks;
    sparks.AddEvent(AtOrigin(S::kStartMarker, S::kBurstFile));
    sparks.AddEvent(Timer(S::kFlareAfter, S::kFlareTimerLife, S::kFlareMarker));
    sparks.AddEvent(Timer(S::kStopAfter, 0.0f, S::kStopMarker));
    auto* flare = new SfxAttachPackageEvent;
    flare->SetMarker(S::kFlareMarker);
    flare->packageId = assId(S::kFlarePackageFile);
    sparks.AddEvent(flare);
    // Before the stop, which would end the package first.
    auto* ember = new SfxProjectileEvent;
    ember->SetMarker(S::kStopMarker);
    ember->body = assId(S::kEmberFile);
    ember->speed = S::kEmberSpeed;
    ember->arc = S::kEmberArc;
    ember->sourceCP = S::kThrowCP;
    ember->targetCP = S::kStrikeCP;
    ember->arrivalPackage = assId(S::kStrikePackageFile);
    sparks.AddEvent(ember);
    auto* stop = new SfxStopEvent;
    stop->SetMarker(S::kStopMarker);
    sparks.AddEvent(stop);
    sparks.AddEvent(Timer(S::kFlickerAfter, S::kFlickerTimerLife, S::kFlickerMarker));
    sparks.AddEvent(Flicker());
    sparks.AddEvent(Crackle());
    sparks.AddEvent(Glance());
    sparks.AddEvent(Ray());
    sparks.AddEvent(Ward());

    SfxPackageMaster nested;
    nested.AddEvent(AtOrigin(S::kStartMarker, S::kFlareFile));
    // On the ember, hearing its arrival: the shake at its body.
    SfxPackageMaster strike;
    auto* shake = new SfxCameraShakeEvent;
    shake->SetMarker(S::kArrivedMarker);
    shake->location = 0;
    // The values go in pairs, a radius and then the strength at that radius, the inner pair first.
    shake->shake1 = S::kShakeInnerRadius;
    shake->shake2 = S::kShakeInner;
    shake->shake3 = S::kShakeOuterRadius;
    shake->shake4 = S::kShakeOuter;
    strike.AddEvent(shake);
    return SaveChunks([&](stoChunkWriter& w) { return sparks.Serialize(w); }, folder + S::kPackageFile,
                      "the sparks' package", error) &&
           SaveChunks([&](stoChunkWriter& w) { return nested.Serialize(w); }, folder + S::kFlarePackageFile,
                      "the flare's package", error) &&
           SaveChunks([&](stoChunkWriter& w) { return strike.Serialize(w); }, folder + S::kStrikePackageFile,
                      "the ember's strike package", error);
}

// A ball of the spark texture (white) tinted the ember's orange.
bool WriteEmber(const GeometryWorkshop& workshop, const std::string& path, std::string& error)
{
    gfxSphereBuilder ball;
    ball.Build(matVector3(0.0f, 0.0f, 0.0f), S::kEmberRadius, 1.0f, 80);
    gfxGeometryPiece* piece = workshop.MakePiece(ball, "LumDiffMap.fx", error);
    if (!piece)
        return false;
    piece->GetEffect().SetVector("MatDiffuse", S::kEmberColour);
    if (piece->GetEffect().LoadTexture("DiffuseTexture", assId(S::kSparkTexture)) < 0) {
        error = std::string("the texture ") + S::kSparkTexture + " does not load for the ember";
        // The piece belongs to no body yet, so it is freed here; once AddPiece has taken it, this
        // function no longer deletes it.
        delete piece;
        return false;
    }
    gfxBody body;
    body.AddPiece(piece);
    body.UpdateBounds();
    return GeometryWorkshop::Save(body, path, error);
}

// The ward's ball, in the ward's colour, on the one bone its animation holds.
bool WriteWard(const GeometryWorkshop& workshop, const std::string& folder, std::string& error)
{
    gfxSphereBuilder ball;
    ball.Build(matVector3(0.0f, 0.0f, 0.0f), S::kWardRadius, 1.0f, 80);
    gfxGeometryPiece* piece = workshop.MakePiece(ball, "LumDiffMap.fx", error);
    if (!piece)
        return false;
    piece->GetEffect().SetVector("MatDiffuse", S::kWardColour);
    if (piece->GetEffect().LoadTexture("DiffuseTexture", assId(S::kSparkTexture)) < 0) {
        error = std::string("the texture ") + S::kSparkTexture + " does not load for the ward";
        delete piece;
        return false;
    }
    gfxBody body;
    // The bone must exist before it can be named, and its name must equal the animation track's id
    // below, which is how the track finds it.
    body.SetNumBones(1);
    body.GetSkeleton().GetBone(0).SetName(S::kWardBone);
    body.AddPiece(piece);
    body.UpdateBounds();
    if (!GeometryWorkshop::Save(body, folder + S::kWardFile, error))
        return false;
    anmAnimMaster animation;
    auto track = std::make_unique<anmTrackMaster<KeyframeSRT>>();
    track->targetType = anmTargetSkeleton;
    track->SetTrackId(S::kWardBone);
    // Two equal keys at rest, with scale 1 and no turn or shift: the second exists to give the
    // animation its length of 0.6 s, and with it the time the ward is shown.
    for (float time : {0.0f, S::kWardLife}) {
        KeyframeSRT key;
        key.scale = matVector3(1.0f, 1.0f, 1.0f);
        key.rotation = matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
        key.translation = matVector3(0.0f, 0.0f, 0.0f);
        key.time = time;
        track->AddKey(key);
    }
    animation.AddTrackMaster(std::move(track));
    return SaveChunks([&](stoChunkWriter& w) { return animation.Serialize(w); }, folder + S::kWardAnimation,
                      "the ward's animation", error);
}

}  // namespace

// The folder is joined to the file names as it stands, so it must end with a separator. On failure
// the files already written stay in the folder.
bool WriteSparks(const GeometryWorkshop& workshop, const std::string& folder, std::string& error)
{
    const std::string texture = folder + S::kSparkTexture;
    if (!SaveDds(workshop.GetDevice(), MipChain(SparkImage()), texture)) {
        error = "cannot write the sparks' texture " + texture;
        return false;
    }
    const std::string ray = folder + S::kRayTexture;
    if (!SaveDds(workshop.GetDevice(), MipChain(RayImage()), ray)) {
        error = "cannot write the ray's texture " + ray;
        return false;
    }
    // Runs from left to right and stops at the first failure, so the error is that step's own and
    // the later files are not written.
    return WriteBurst(S::kBurst, folder + S::kBurstFile, error) && WriteBurst(S::kFlare, folder + S::kFlareFile, error) &&
           WriteWard(workshop, folder, error) &&
           WriteEmber(workshop, folder + S::kEmberFile, error) &&
           WriteWave(CrackleSamples(), S::kCrackleRate, folder + S::kCrackleFile, error) &&
           WritePackages(folder, error);
}

}  // namespace Morvane::zonegen
