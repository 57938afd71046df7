/*
 * Reads and writes motion blur events and runs the fading copies they leave behind a body. Trigger
 * starts a product for each usable target; the product copies the blurred body at intervals and
 * puts each copy into the scene as a body of its own. A copy glides from where the body was at the
 * previous spawn to where it was at its own, growing fainter until it expires. Spawning and fading
 * are separate: once the spawn time is used up, the product lives on until its last image has
 * gone.
 */
#include "client/mv/specialfx/sfxmotionblurevent.h"

#include "client/mv/graphics/graphicsutil.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <climits>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxmotionblurevent";

// A time plus a span, held within the 32-bit range: the durations and
// intervals come from files and may be anything.
int32_t BlurTimeAfter(int32_t time, int64_t span)
{
    // Added in 64 bits because a signed 32-bit sum could overflow: 2147483000 plus 1000 gives
    // 2147483647.
    return int32_t(std::clamp<int64_t>(int64_t(time) + span, INT32_MIN, INT32_MAX));
}

}  // namespace

int SfxMotionBlurEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    if (scope.GetVersion() != kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxMotionBlurEvent. Unknown version '%d'",
                   int(scope.GetVersion()));
        return -1;
    }
    // The marker and the additive flag are read into locals and stored after all reads have
    // succeeded. The other fields are overwritten as they are read, even if a later read fails.
    uint8_t marker = 0, add = 1;
    int result = reader.ReadByte(&marker);
    for (uint8_t* field : {&location, &hardpoint})
        if (result >= 0)
            result = reader.ReadByte(field);
    for (int32_t* field : {&spawnDuration, &spawnInterval, &imageLife})
        if (result >= 0)
            result = reader.ReadInt32(field);
    if (result >= 0)
        result = reader.ReadFloat(&imageScale);
    if (result >= 0)
        result = reader.ReadByte(&add);
    if (result >= 0 && SfxReadPastEnd(reader))
        result = -1;
    if (result < 0)
        return result;
    // Any nonzero byte means additive, and Serialize writes it back as 1.
    additive = add != 0;
    m_marker = marker;
    return 0;
}

int SfxMotionBlurEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF), add = additive ? 1 : 0;
    int result = writer.WriteByte(&marker);
    for (const uint8_t* field : {&location, &hardpoint})
        if (result >= 0)
            result = writer.WriteByte(field);
    for (const int32_t* field : {&spawnDuration, &spawnInterval, &imageLife})
        if (result >= 0)
            result = writer.WriteInt32(field);
    if (result >= 0)
        result = writer.WriteFloat(&imageScale);
    if (result >= 0)
        result = writer.WriteByte(&add);
    // The chunk is closed even when a write has failed.
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxMotionBlurEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        SceneBody* body = it.first.body.Get();
        if (!body || body->IsDestroyed() || !body->GetGfxBody())
            continue;
        // The hard point may select another mesh than the target's own. The product keeps both:
        // the scene body for its opacity and this one as the source of the copies.
        gfxBody* blurred = package->ComputeGfxBody(hardpoint, body->GetGfxBody());
        package->AddProduct(new SfxMotionBlurProduct(package->GetScene(), body, blurred, *this));
    }
}

// ---- product

SfxMotionBlurProduct::SfxMotionBlurProduct(WorldSceneManager* scene, SceneBody* body, gfxBody* blurred,
                                           const SfxMotionBlurEvent& event)
    : m_scene(scene),
      m_body(body),
      m_blurred(blurred),
      m_remaining(event.spawnDuration),
      m_spawnInterval(event.spawnInterval),
      m_imageLife(event.imageLife),
      m_imageScale(event.imageScale),
      m_additive(event.additive)
{
    // The first image starts from where the body stood when the event was triggered.
    if (blurred)
        m_lastTransform = blurred->GetTransform();
}

SfxMotionBlurProduct::~SfxMotionBlurProduct()
{
    // The copies are bodies in the scene, so they have to be taken out here or they would outlast
    // the effect.
    for (Image& image : m_images)
        RemoveImage(image);
    m_images.clear();
    m_body.Release();
}

void SfxMotionBlurProduct::RemoveImage(Image& image)
{
    // A copy the world already destroyed (at shutdown) is let go only.
    if (image.body.IsValid() && !image.body->IsDestroyed()) {
        // Taken out of the scene before Destroy gives up the creator's reference; the image's own
        // handle is released last.
        if (m_scene)
            m_scene->RemoveBody(image.body.Get());
        image.body->Destroy();
    }
    image.body.Release();
}

void SfxMotionBlurProduct::Spawn(int32_t time)
{
    // Recorded before the checks, so a body that cannot be copied also waits for the next
    // interval.
    m_lastSpawnTime = time;
    gfxBody* blurred = m_blurred.Get();
    // Needs an exact gfxBody: the copy constructor below would cut a derived kind down to its base
    // part.
    if (!blurred || blurred->GetTypeTag() != gfxBody::kTag)
        return;
    auto* copy = new gfxBody(*blurred);
    for (int i = 0; i < copy->GetNumPieces(); ++i)
        if (gfxGeometryPiece* piece = copy->GetPiece(i))
            piece->SetVisibilityMode(0);
    auto* scene = new SceneBody;
    // The creator's reference, which Destroy gives up.
    scene->Acquire();
    scene->SetGfxBody(copy);
    // At the limit the oldest image makes room, so the count never exceeds kMaxImages.
    if (m_images.size() >= kMaxImages) {
        RemoveImage(m_images.front());
        m_images.pop_front();
    }
    Image image;
    image.body = scene;
    image.start = m_lastTransform;
    image.end = blurred->GetTransform();
    // Scales the end pose alone, so the image grows or shrinks as it glides: a body at scale 2
    // with an image scale of 1.5 ends at 3.
    image.end.SetUniformScale(image.end.GetUniformScale() * m_imageScale);
    image.spawnTime = time;
    image.expiryTime = BlurTimeAfter(time, m_imageLife);
    m_images.push_back(image);
    if (m_scene)
        m_scene->AddBody(scene);
    // Stored without the image scale, so the factor does not build up from one image to the next.
    m_lastTransform = blurred->GetTransform();
}

void SfxMotionBlurProduct::Update(const SfxTime& time)
{
    const int32_t t = time.time_ms;
    m_remaining = BlurTimeAfter(m_remaining, -int64_t(time.delta_ms));
    // A last spawn time of 0 stands for none yet, so the first update spawns even with no time
    // remaining. After that the interval must be exceeded: with 100 and a spawn at 250, the next
    // comes at 351 or later, one at most per update.
    if (m_lastSpawnTime == 0 || (m_remaining > 0 && t > BlurTimeAfter(m_lastSpawnTime, m_spawnInterval)))
        Spawn(t);
    const float opacity = m_body.IsValid() ? m_body->GetOpacity() : 1.0f;
    for (auto it = m_images.begin(); it != m_images.end();) {
        Image& image = *it;
        // An image with a life of 0 expires in the same update that spawned it.
        if (t >= image.expiryTime) {
            RemoveImage(image);
            it = m_images.erase(it);
            continue;
        }
        gfxBody* copy = image.body.IsValid() && !image.body->IsDestroyed() ? image.body->GetGfxBody() : nullptr;
        if (copy) {
            const float span = float(int64_t(image.expiryTime) - image.spawnTime);
            // The fraction of the life that has passed: spawned at 1000 with a life of 400, an
            // image at 1100 has f = 0.25. It is then drawn at 0.75 of the body's opacity, a
            // quarter of the way along its path.
            const float f = std::clamp(span > 0.0f ? float(t - image.spawnTime) / span : 1.0f, 0.0f, 1.0f);
            GraphicsUtil::SetBodyParameter(copy, (1.0f - f) * opacity, m_additive ? "Additive" : "Translucent",
                                           true);
            const matVector3& a = image.start.GetPosition();
            const matVector3& b = image.end.GetPosition();
            matTransform& transform = copy->EditTransform(3u);
            transform.SetPosition(matVector3(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f));
            transform.SetOrientation(
                matQuaternion::Slerp(image.start.GetOrientation(), image.end.GetOrientation(), f));
            const float s0 = image.start.GetUniformScale(), s1 = image.end.GetUniformScale();
            transform.SetUniformScale(s0 + (s1 - s0) * f);
        }
        ++it;
    }
    m_alive = m_remaining > 0 || !m_images.empty();
}

// A fade can shorten the spawn time but not extend it: with 500 left, 200 cuts it to 200 and 800
// changes nothing. Images already spawned keep their own expiry times.
void SfxMotionBlurProduct::Stop(int32_t, int32_t fade_ms)
{
    if (fade_ms < m_remaining)
        m_remaining = fade_ms;
    if (fade_ms == 0)
        m_alive = false;
}

void SfxMotionBlurProduct::OnBodyRemoved(gfxBodyBase* body)
{
    if (body && body == static_cast<gfxBodyBase*>(m_blurred.Get()))
        m_alive = false;
}

void SfxMotionBlurProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    if (!oldBody || m_blurred.Get() != oldBody)
        return;
    // Later copies are taken from the new body. The start pose is reset with it, so the next image
    // does not sweep over from the old body's place.
    m_blurred = newBody;
    if (newBody)
        m_lastTransform = newBody->GetTransform();
}

}  // namespace Morvane
