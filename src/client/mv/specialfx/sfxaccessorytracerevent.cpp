/*
 * Turns stored event data into a surface trace between two hard points of one body, and tracks
 * that trace until it ends. Trigger resolves the body and both points, asks VfxManager for the
 * trace and gives the package a product that holds just the returned id. The product looks the
 * trace up by that id each time, so a trace that ran out by itself is noticed in Update.
 * Unserialize and Serialize have to keep the same field order.
 */
#include "client/mv/specialfx/sfxaccessorytracerevent.h"

#include "client/mv/specialfx/vfxmanager.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/game/connectionpointutil.h"

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxaccessorytracerevent";

}  // namespace

int SfxAccessoryTracerEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    const int32_t version = int32_t(scope.GetVersion());
    if (version < 1 || version > int32_t(kVersion)) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxAccessoryTracerEvent. Unknown version '%d'",
                   version);
        return -1;
    }
    bool failed = false;
    // A byte is read into a temporary, so a failed read leaves the field as it was. Once failed is
    // set the later calls do nothing, which lets the reads below stand in stream order without
    // checks between them.
    const auto byte = [&](int32_t& field) {
        uint8_t value = 0;
        if (!failed && (reader.ReadByte(&value) < 0 || SfxReadPastEnd(reader)))
            failed = true;
        else if (!failed)
            field = value;
    };
    const auto word = [&](int32_t& field) {
        if (!failed && (reader.ReadInt32(&field) < 0 || SfxReadPastEnd(reader)))
            failed = true;
    };
    int32_t marker = 0;
    byte(marker);
    if (!failed)
        m_marker = uint32_t(marker);
    if (!failed && (texture.Unserialize(reader) < 0 || SfxReadPastEnd(reader)))
        failed = true;
    byte(accessoryCP);
    word(lifetime);
    word(fadeTime);
    // A version 1 chunk ends after fadeTime. cp1 and cp2 then keep what they held, 28 and 29 on a
    // new event.
    if (version >= 2) {
        byte(cp1);
        byte(cp2);
    }
    return failed ? -1 : 0;
}

int SfxAccessoryTracerEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    int result = 0;
    const auto byte = [&](int32_t value) {
        const uint8_t b = uint8_t(value);
        // The first negative result sticks and skips the remaining writes, but EndChunk still
        // closes what BeginChunk opened.
        if (result >= 0)
            result = writer.WriteByte(&b);
    };
    byte(int32_t(m_marker & 0xFF));
    if (result >= 0)
        result = texture.Serialize(writer);
    byte(accessoryCP);
    if (result >= 0)
        result = writer.WriteInt32(&lifetime);
    if (result >= 0)
        result = writer.WriteInt32(&fadeTime);
    byte(cp1);
    byte(cp2);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxAccessoryTracerEvent::CacheAssets()
{
    if (texture.GetPolicy() == assPolicyNone)
        return;
    effTexture cached;
    effTextureContext context;
    cached.Load(&context, texture);
}

void SfxAccessoryTracerEvent::ReleaseCachedAssets()
{
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(texture);
}

void SfxAccessoryTracerEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(0, 0);
    // One pair is taken, not a loop over all of them, so a trigger makes at most one trace.
    if (!package->NextTargetPair(it))
        return;
    SceneBody* first = it.first.body.Get();
    gfxBody* own = first && !first->IsDestroyed() ? first->GetGfxBody() : nullptr;
    gfxBody* body = own ? package->ComputeGfxBody(accessoryCP, own) : nullptr;
    if (!body || texture == assId::Empty())
        return;
    const phyCPDefinitionGroup* points = &body->GetConnectionPoints();
    const phyCPDefinitionImpl* p1 = ConnectionPointUtil::FindConnectionPoint(
        points, ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET, cp1);
    const phyCPDefinitionImpl* p2 = ConnectionPointUtil::FindConnectionPoint(
        points, ConnectionPointUtil::CPTYPE_HARD_POINT, ConnectionPointUtil::CPUSAGE_SOCKET, cp2);
    VfxManager* vfx = VfxManager::Get();
    if (!p1 || !p2 || !vfx)
        return;
    VfxPoint a, b;
    a.SetBody(body, cp1);
    b.SetBody(body, cp2);
    // Milliseconds become seconds here: the defaults 1500 and 400 are passed as 1.5 and 0.4.
    const int64_t id = vfx->AddTrace(a, b, texture, float(lifetime) * 0.001f, float(fadeTime) * 0.001f);
    if (id >= 0)
        package->AddProduct(new SfxAccessoryTracerProduct(id));
}

void SfxAccessoryTracerProduct::Update(const SfxTime&)
{
    // A missing manager counts as a missing trace, so the product ends in both cases.
    VfxManager* vfx = VfxManager::Get();
    if (!vfx || !vfx->HasTrace(m_traceId))
        m_alive = false;
}

void SfxAccessoryTracerProduct::Stop(int32_t, int32_t)
{
    EndTrace();
    m_alive = false;
}

void SfxAccessoryTracerProduct::EndTrace()
{
    // Reached from Stop and again from the destructor, by which time the trace may be gone; hence
    // the question before StopTrace.
    VfxManager* vfx = VfxManager::Get();
    if (vfx && vfx->HasTrace(m_traceId))
        vfx->StopTrace(m_traceId);
}

}  // namespace Morvane
