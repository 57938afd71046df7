/*
 * Starts a second package on a scene body and binds its life to the package that fired the event.
 * For each target pair Trigger finds the body that will carry the nested package, loads, sets up
 * and starts it, then hands both to a product. The product passes stops, body removals and body
 * replacements on to the nested package and lets go of both handles when the tie ends.
 */
#include "client/mv/specialfx/sfxattachpackageevent.h"

#include "client/mv/graphics/scenebody.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "shared/mv/util/log.h"

#include <cstdio>
#include <string>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxattachpackageevent";
constexpr uint64_t kSpecialFxLogChannel = 0x10;

// The byte count is not consulted in text mode; in the other modes a negative count means that
// reads went beyond the end.
bool ReadPastEnd(const stoChunkReader& reader) { return reader.GetMode() != stoChunkText && reader.GetBytesLeft() < 0; }

}  // namespace

int SfxAttachPackageEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    if (scope.GetVersion() != kVersion) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxAttachPackageEvent. Unknown version '%d'",
                   int(scope.GetVersion()));
        return -1;
    }
    // Stored order: marker, location, package id, hard point.
    uint8_t marker = 0;
    // The chain of || keeps the reads in stored order and stops at the first failure.
    if (reader.ReadByte(&marker) < 0 || reader.ReadByte(&location) < 0 || ReadPastEnd(reader) ||
        packageId.Unserialize(reader) < 0 || reader.ReadByte(&hardpoint) < 0 || ReadPastEnd(reader)) {
        COR_REPORT(kSource, corLevelError, "Failure unserializing SfxAttachPackageEvent");
        return -1;
    }
    // Set last, so a failed load keeps the old marker, though location and packageId may have been
    // overwritten by then.
    m_marker = marker;
    return 0;
}

int SfxAttachPackageEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    const uint8_t marker = uint8_t(m_marker & 0xFF);
    int result = writer.WriteByte(&marker);
    if (result >= 0)
        result = writer.WriteByte(&location);
    if (result >= 0)
        result = packageId.Serialize(writer);
    if (result >= 0)
        result = writer.WriteByte(&hardpoint);
    writer.EndChunk();
    return result < 0 ? result : 0;
}

void SfxAttachPackageEvent::ReleaseCachedAssets()
{
    if (assManager* manager = assManager::GetInstance())
        manager->UnloadAsset(packageId);
}

void SfxAttachPackageEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        // The id is the same for each pair, so an empty one ends the whole walk rather than
        // skipping one target.
        if (packageId == assId::Empty())
            return;
        SceneBody* target = it.first.body.Get();
        if (!target || target->IsDestroyed() || !target->GetGfxBody())
            continue;
        gfxBody* mounted = package->ComputeGfxBody(hardpoint, target->GetGfxBody());
        utlRefHandle<SceneBody> carrier;
        // ComputeGfxBody gives back the target's own body when nothing else is to be used;
        // otherwise the mounted mesh belongs to another SceneBody, which has to be looked up in
        // the scene.
        if (mounted == target->GetGfxBody())
            carrier = target;
        else
            carrier = SfxPackage::FindOwner(package->GetScene(), mounted);
        if (!carrier.IsValid())
            continue;
        // Without this test, a package A that attaches B while B attaches A would go on starting
        // copies of itself.
        if (!package->MayNest(packageId)) {
            if (ShouldLog(LEVEL_WARNING, kSpecialFxLogChannel)) {
                char text[512];
                std::snprintf(text, sizeof text, "Nested package %s refused: it is among its own ancestors or nested too deep",
                              packageId.ToString().c_str());
                LogMessage(text, LEVEL_WARNING, kSource, __LINE__, "Morvane::SfxAttachPackageEvent::Trigger");
            }
            continue;
        }
        // This handle owns the new package until the product takes it, so the continue after a
        // failed load also lets it go.
        utlRefHandle<SfxPackage> nested(new SfxPackage);
        // The ancestors are set before Load and Start, so that events fired by the nested package
        // already have them when they call MayNest.
        nested->SetParentChain(*package);
        if (nested->Load(package->GetScene(), packageId, true) < 0)
            continue;
        nested->SetVelocity(package->GetVelocity());
        // The blender is made first if the carrier has none, because SetPrimaryTarget below is
        // given it.
        if (!carrier->GetAnimationBlender(false))
            carrier->CreateAnimationBlender();
        nested->SetPrimaryTarget(carrier.Get(), 0, carrier->GetAnimationBlender(false));
        nested->CopyTargets(*package);
        nested->Start(true);
        package->AddProduct(new SfxAttachPackageProduct(nested.Get(), carrier.Get()));
    }
}

SfxAttachPackageProduct::SfxAttachPackageProduct(SfxPackage* nested, SceneBody* carrier)
    : m_nested(nested), m_carrier(carrier)
{
}

SfxAttachPackageProduct::~SfxAttachPackageProduct()
{
    if (m_nested.IsValid()) {
        // The local handle keeps the nested package referenced until Stop returns, whatever
        // happens to m_nested during the call. After End the member is empty, so the destructor
        // does not stop the package twice.
        utlRefHandle<SfxPackage> nested = m_nested;
        nested->Stop(0, true);
    }
    m_nested.Release();
    m_carrier.Release();
}

void SfxAttachPackageProduct::End()
{
    // Does not stop the nested package itself; callers that want it stopped do so beforehand.
    m_nested.Release();
    m_carrier.Release();
    m_alive = false;
}

void SfxAttachPackageProduct::Update(const SfxTime&)
{
    if (m_alive && (!m_nested.IsValid() || !m_carrier.IsValid()))
        m_alive = false;
}

void SfxAttachPackageProduct::Stop(int32_t, int32_t fade_ms)
{
    if (m_nested.IsValid()) {
        utlRefHandle<SfxPackage> nested = m_nested;
        // The caller's fade time is passed on here, while the destructor uses 0.
        nested->Stop(fade_ms, true);
    }
    End();
}

void SfxAttachPackageProduct::OnBodyRemoved(gfxBodyBase* body)
{
    if (!body || !m_carrier.IsValid() || static_cast<gfxBodyBase*>(m_carrier->GetGfxBody()) != body)
        return;
    if (m_nested.IsValid()) {
        utlRefHandle<SfxPackage> nested = m_nested;
        nested->OnBodyRemoved(body);
    }
    End();
}

void SfxAttachPackageProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    if (!oldBody || !m_carrier.IsValid() || m_carrier->GetGfxBody() != oldBody)
        return;
    if (!m_nested.IsValid()) {
        End();
        return;
    }
    utlRefHandle<SfxPackage> nested = m_nested;
    // The nested package moves to the new body first. If that body has an owner in the scene, the
    // product carries on with it as carrier; if not, the nested package is stopped without a fade.
    nested->OnBodyReplaced(oldBody, newBody);
    utlRefHandle<SceneBody> owner = SfxPackage::FindOwner(nested->GetScene(), newBody);
    if (owner.IsValid()) {
        m_carrier = owner;
        return;
    }
    nested->Stop(0, true);
    End();
}

}  // namespace Morvane
