/*
 * Holds two effect events that act on the bodies a package yields. The first passes each body's
 * position and four numbers from the chunk to one callback shared by the whole program, and leaves
 * no product behind. The second adds a product for each body, which recomputes the body's bounds
 * every so many updates and passes the body to the scene's container again. That product also
 * holds a forced update on the package's blender from its construction to its destruction.
 */
#include "client/mv/specialfx/sfxcamerashakeevent.h"

#include "client/mv/graphics/bodycontaineraabsp.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <atomic>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxcamerashakeevent";

std::atomic<CameraShakeCallback> g_cameraShake{nullptr};

// A negative count of bytes left means that a read ran past the chunk. The count is not consulted
// in text mode.
bool ReadPastEnd(const stoChunkReader& reader) { return reader.GetMode() != stoChunkText && reader.GetBytesLeft() < 0; }

}  // namespace

void SetCameraShakeCallback(CameraShakeCallback callback) { g_cameraShake.store(callback); }

CameraShakeCallback GetCameraShakeCallback() { return g_cameraShake.load(); }

// ---- 'CAM!'

int SfxCameraShakeEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    // Just the one version is accepted, unlike the tickle event below, which also reads an older
    // one.
    if (scope.GetVersion() != kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxCameraShakeEvent. Unknown version '%d'",
                   int(scope.GetVersion()));
        return -1;
    }
    uint8_t marker = 0;
    // Each read runs only if the one before it succeeded, and the reader's own negative result is
    // returned. Running past the end is checked once, after the last field, so location and the
    // shake values may already have changed when this fails; the marker is set only on success.
    int result = reader.ReadByte(&marker);
    if (result >= 0)
        result = reader.ReadByte(&location);
    for (float* value : {&shake1, &shake2, &shake3, &shake4})
        if (result >= 0)
            result = reader.ReadFloat(value);
    if (result >= 0 && ReadPastEnd(reader))
        result = -1;
    if (result < 0)
        return result;
    m_marker = marker;
    return 0;
}

int SfxCameraShakeEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    int result = writer.WriteByte(&marker);
    if (result >= 0)
        result = writer.WriteByte(&location);
    // The order must match the reads in Unserialize, as nothing but position tells the four values
    // apart.
    for (const float* value : {&shake1, &shake2, &shake3, &shake4})
        if (result >= 0)
            result = writer.WriteFloat(value);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxCameraShakeEvent::Trigger(SfxPackage* package)
{
    // Loaded once, so the pointer tested for null is the one called, even if another callback is
    // set meanwhile. Without a callback the targets are not walked at all.
    const CameraShakeCallback callback = GetCameraShakeCallback();
    if (!callback)
        return;
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        // The position is that of the body itself, and a pair whose first target has no body is
        // skipped.
        if (gfxBody* body = it.first.GetGfxBody())
            callback(body->GetTransform().GetPosition(), shake1, shake2, shake3, shake4);
    }
}

// ---- 'TCKL'

int SfxCullingShapeTickleEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxCullingShapeTickleEvent. Unknown version '%d'",
                   int(version));
        return -1;
    }
    uint8_t marker = 0;
    if (reader.ReadByte(&marker) < 0 || ReadPastEnd(reader)) {
        COR_REPORT(kSource, corLevelError, "failed to unserialize marker");
        return -1;
    }
    // A version 1 chunk ends after the marker, so limit keeps the value it had. Checking after
    // each read lets the report name the field that failed.
    if (version >= 2 && (reader.ReadInt32(&limit) < 0 || ReadPastEnd(reader))) {
        COR_REPORT(kSource, corLevelError, "failed to unserialize limit");
        return -1;
    }
    m_marker = marker;
    return 0;
}

int SfxCullingShapeTickleEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    int result = writer.WriteByte(&marker);
    // The limit is written only if the marker was, and the chunk is closed in either case.
    if (result < 0)
        COR_REPORT(kSource, corLevelError, "failed to serialize marker");
    else if ((result = writer.WriteInt32(&limit)) < 0)
        COR_REPORT(kSource, corLevelError, "failed to serialize limit");
    writer.EndChunk();
    return result < 0 ? -1 : 0;
}

void SfxCullingShapeTickleEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(0, 0);
    while (package->NextTargetPair(it)) {
        SceneBody* body = it.first.body.Get();
        if (body)
            package->AddProduct(
                new SfxCullingShapeTickleProduct(package->GetScene(), limit, body, package->GetBlender()));
    }
}

SfxCullingShapeTickleProduct::SfxCullingShapeTickleProduct(WorldSceneManager* scene, int32_t limit, SceneBody* body,
                                                           AnimationBlender* blender)
    : m_period(limit < 1 ? 1 : limit), m_scene(scene), m_body(body), m_blender(blender)
{
    // Paired with the false in the destructor, so each product takes back its own request;
    // products made by one trigger share the package's blender.
    if (AnimationBlender* b = m_blender.Get())
        b->SetForceUpdate(true);
}

SfxCullingShapeTickleProduct::~SfxCullingShapeTickleProduct()
{
    // The blender never counts below zero.
    if (AnimationBlender* b = m_blender.Get())
        b->SetForceUpdate(false);
    m_body.Release();
}

void SfxCullingShapeTickleProduct::Update(const SfxTime&)
{
    gfxBody* body = m_body.IsValid() ? m_body->GetGfxBody() : nullptr;
    // With a period of 3 the work is done at counts 3, 6, 9 and so on; the updates between only
    // count.
    if (body && m_updateCount % uint32_t(m_period) == 0) {
        for (int i = 0; i < body->GetNumPieces(); ++i) {
            if (gfxGeometryPiece* piece = body->GetPiece(i)) {
                // The order runs from the inside out: the pieces' bounds first, then the body's,
                // then the container, which is to see the body with its new bounds.
                piece->SetFlags(gfxPieceBoundsDirty);
                piece->UpdateBounds();
            }
        }
        body->SetBoundsDirty();
        if (m_scene && m_scene->GetBodyContainer())
            m_scene->GetBodyContainer()->UpdateBody(m_body.Get());
    }
    // Counted even when the body is missing or the update was passed over, so the rhythm follows
    // updates and not refreshes.
    ++m_updateCount;
}

// Only marks the product as ended; the forced update on the blender lasts until the destructor
// runs.
void SfxCullingShapeTickleProduct::Stop(int32_t, int32_t) { m_alive = false; }

void SfxCullingShapeTickleProduct::OnBodyRemoved(gfxBodyBase* body)
{
    // The null test comes first so that a null argument cannot match a scene body that holds no
    // graphics body.
    if (body && m_body.IsValid() && static_cast<gfxBodyBase*>(m_body->GetGfxBody()) == body)
        m_alive = false;
}

}  // namespace Morvane
