/*
 * Covers a body with three projected, scrolling texture layers for a set time. The event loads its
 * settings from four chunk versions, turning the older ones into the newest layout, and Trigger
 * adds products for its targets or for what is mounted on them. A product's constructor works out
 * the base transforms and puts the overlay on, Update combines them with the offsets from the key
 * tracks, and Release takes the overlay off. Products keep a plain pointer to their event and read
 * its tracks on each running update, so the event must outlive them.
 */
#include "client/mv/specialfx/sfxtransportervfxevent.h"

#include "client/mv/graphics/worldscenemanager.h"
#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/specialfx/sfxtransportervfxevent";
const char* const kLayerNames[3] = {"diffuse", "detail", "decal"};
const char* const kMatrixParameters[3] = {"DiffMapUVTransform", "DetMapUVTransform", "DecMapUVTransform"};
const char* const kTextureParameters[3] = {"DiffuseTexture", "DetailTexture", "DecalTexture"};
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kLeastPerMetre = 0.0001f;
// A flat body has an extent of 0 along an axis: the scale divides by it.
constexpr float kLeastExtent = 0.0001f;

// Reads report the field that failed and end the chunk.
class FieldReader {
public:
    explicit FieldReader(stoChunkReader& reader) : r(reader) {}
    bool Failed() const { return failed; }
    void Byte(int32_t& field, const char* what)
    {
        // Read through a local, so the field keeps its value when the read fails.
        uint8_t value = 0;
        if (Check(r.ReadByte(&value), what))
            field = value;
    }
    void Uint(uint32_t& field, const char* what) { Check(r.ReadUint32(&field), what); }
    void Int(int32_t& field, const char* what) { Check(r.ReadInt32(&field), what); }
    void Floats(float* fields, int count, const char* what)
    {
        for (int i = 0; i < count && !failed; ++i)
            Check(r.ReadFloat(&fields[i]), what);
    }
    void Id(assId& field, const char* what)
    {
        if (!failed && SfxReadPastEnd(r))
            Check(-1, what);
        else
            Check(field.Unserialize(r), what);
    }
    void Track(SfxTransporterVFXEvent::OffsetTrack& track, const char* what)
    {
        uint32_t count = 0;
        Check(r.ReadBool(&track.flag), what);
        Floats(&track.low, 1, what);
        Floats(&track.high, 1, what);
        Check(r.ReadUint32(&count), what);
        if (failed)
            return;
        // Reached only once the track's header was read, so an earlier failure leaves the old
        // keys. Each key is a time in seconds and an offset.
        track.keys.ClearKeys();
        // The count comes from the file: the keys end where the reads do.
        for (uint32_t k = 0; k < count && !failed; ++k) {
            float key[2] = {0.0f, 0.0f};
            Floats(key, 2, what);
            if (!failed)
                track.keys.AddKey(key[0], key[1]);
        }
    }
    // Only the first failure is reported; after it, each call returns false whatever its result. A
    // read that succeeds but passes the end counts as failed too.
    bool Check(int result, const char* what)
    {
        if (failed)
            return false;
        if (result < 0 || SfxReadPastEnd(r)) {
            COR_REPORT(kSource, corLevelError, "failed to unserialize %s", what);
            failed = true;
            return false;
        }
        return true;
    }

private:
    stoChunkReader& r;
    bool failed = false;
};

std::string Named(const char* layer, const char* rest) { return std::string(layer) + " " + rest; }

// Replaces the track with one key at time 0, the form in which a fixed offset is kept.
void SingleKey(ModifierTrack& track, float value)
{
    track.ClearKeys();
    track.AddKey(0.0f, value);
}

D3DXMATRIX ToD3DX(const matMatrix4x4& m)
{
    D3DXMATRIX out;
    // Copies the raw bytes, so both matrix types must have the same size and element order.
    std::memcpy(&out, &m, sizeof out);
    return out;
}

}  // namespace

SfxTransporterVFXEvent::SfxTransporterVFXEvent() : SfxEvent(kTag)
{
    // Gives each track a key with offset 0, so none is empty before a chunk is loaded.
    for (Layer& layer : layers) {
        SingleKey(layer.u.keys, 0.0f);
        SingleKey(layer.v.keys, 0.0f);
    }
}

// ---- chunk

int SfxTransporterVFXEvent::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    m_tag = scope.GetTag();
    // Versions 2 and 3 differ only in the accessory byte at the end. An unknown version fails
    // without a report.
    switch (scope.GetVersion()) {
    case 1:
        return ReadVersion1(reader);
    case 2:
        return ReadVersion2(reader, false);
    case 3:
        return ReadVersion2(reader, true);
    case 4:
        return ReadVersion4(reader);
    default:
        return -1;
    }
}

// Reads the layout that Serialize writes, so a change to the order or type of a field has to be
// made in both.
int SfxTransporterVFXEvent::ReadVersion4(stoChunkReader& reader)
{
    FieldReader in(reader);
    int32_t marker = 0;
    in.Byte(marker, "marker");
    in.Byte(location, "location");
    in.Uint(duration, "duration");
    for (size_t i = 0; i < layers.size(); ++i) {
        Layer& layer = layers[i];
        const char* name = kLayerNames[i];
        in.Id(layer.texture, Named(name, "texture asset ID").c_str());
        in.Int(layer.projectionType, "projection type");
        in.Floats(&layer.rotation, 1, Named(name, "UV rot").c_str());
        // Seeded with the current values, so an element the reads never reach keeps its own.
        float perMetre[2] = {layer.perMetreU, layer.perMetreV};
        in.Floats(perMetre, 2, Named(name, "UV/meter").c_str());
        layer.perMetreU = perMetre[0];
        layer.perMetreV = perMetre[1];
        in.Track(layer.u, Named(name, "anim rate").c_str());
        in.Track(layer.v, Named(name, "anim rate").c_str());
    }
    in.Byte(accessoryCP, "accessory cp");
    if (in.Failed())
        return -1;
    // Set only after the whole chunk was read; other fields may already hold new values when -1 is
    // returned.
    m_marker = uint32_t(marker);
    return 0;
}

int SfxTransporterVFXEvent::ReadVersion2(stoChunkReader& reader, bool withAccessory)
{
    FieldReader in(reader);
    int32_t marker = 0;
    in.Byte(marker, "marker");
    in.Byte(location, "location");
    in.Uint(duration, "duration");
    for (size_t i = 0; i < layers.size(); ++i) {
        Layer& layer = layers[i];
        const char* name = kLayerNames[i];
        in.Id(layer.texture, Named(name, "texture asset ID").c_str());
        in.Int(layer.projectionType, "projection type");
        float offset[3] = {0.0f, 0.0f, 0.0f};  // u, v, rotation
        in.Floats(offset, 3, Named(name, "UV anim offset").c_str());
        float perMetre[2] = {layer.perMetreU, layer.perMetreV};
        in.Floats(perMetre, 2, Named(name, "UV/meter").c_str());
        // The tracks of this version are read and dropped: the offsets
        // become single keys.
        OffsetTrack dropped;
        // Both tracks must be read although they are dropped, since the next layer's fields follow
        // them in the chunk.
        in.Track(dropped, Named(name, "anim rate").c_str());
        in.Track(dropped, Named(name, "anim rate").c_str());
        // Leaves before partly read values reach the layer.
        if (in.Failed())
            break;
        layer.perMetreU = perMetre[0];
        layer.perMetreV = perMetre[1];
        // Offsets of 0.25, -0.5 and 1.57 become a u key of 0.25, a v key of -0.5 and a rotation of
        // 1.57.
        layer.rotation = offset[2];
        SingleKey(layer.u.keys, offset[0]);
        SingleKey(layer.v.keys, offset[1]);
    }
    // Without this byte accessoryCP keeps the value it had, which is 0 in a new event.
    if (withAccessory)
        in.Byte(accessoryCP, "accessory cp");
    if (in.Failed())
        return -1;
    m_marker = uint32_t(marker);
    return 0;
}

int SfxTransporterVFXEvent::ReadVersion1(stoChunkReader& reader)
{
    FieldReader in(reader);
    int32_t marker = 0, choice = 0;
    in.Byte(marker, "marker");
    in.Byte(location, "location");
    in.Uint(duration, "duration");
    in.Int(choice, "projection type");
    // This version stores the three texture IDs together, ahead of the numbers of each layer.
    for (size_t i = 0; i < layers.size(); ++i)
        in.Id(layers[i].texture, Named(kLayerNames[i], "texture asset ID").c_str());
    float offsets[3][2] = {};
    for (size_t i = 0; i < layers.size() && !in.Failed(); ++i) {
        Layer& layer = layers[i];
        const char* name = kLayerNames[i];
        float perMetre[2] = {layer.perMetreU, layer.perMetreV};
        float rate[2] = {0.0f, 0.0f};
        in.Floats(perMetre, 2, Named(name, "UV/meter").c_str());
        in.Floats(offsets[i], 2, Named(name, "UV anim offset").c_str());
        // The rates are read only to reach the fields behind them and are then dropped.
        in.Floats(rate, 2, Named(name, "UV anim rate").c_str());
        layer.perMetreU = perMetre[0];
        layer.perMetreV = perMetre[1];
    }
    if (in.Failed())
        return -1;
    // The one projection choice of this version sets the three types and the
    // turned layers, whose offsets turn with them to (v, -u).
    struct Choice {
        int32_t types[3];
        bool turned[3];
    };
    static const Choice kChoices[3] = {
        {{4, 3, 3}, {false, false, false}},
        {{4, 4, 3}, {true, false, false}},
        {{4, 3, 3}, {true, true, false}},
    };
    for (size_t i = 0; i < layers.size(); ++i) {
        float u = offsets[i][0], v = offsets[i][1];
        // Choice 1 gives types 4, 4 and 3 and turns the diffuse layer alone: its offset (0.25,
        // 0.5) becomes (0.5, -0.25). A choice outside 0 to 2 leaves the types and rotations as
        // they were and keeps the offsets as read.
        if (choice >= 0 && choice < 3) {
            layers[i].projectionType = kChoices[choice].types[i];
            if (kChoices[choice].turned[i]) {
                layers[i].rotation = kQuarterTurn;
                const float turnedU = v, turnedV = -u;
                u = turnedU;
                v = turnedV;
            }
        }
        SingleKey(layers[i].u.keys, u);
        SingleKey(layers[i].v.keys, v);
    }
    m_marker = uint32_t(marker);
    return 0;
}

int SfxTransporterVFXEvent::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(m_tag, kVersion);
    bool failed = false;
    // Once a write has failed this returns false, which ends the && chains below; only the first
    // failure is reported.
    const auto check = [&](int result, const std::string& what) {
        if (!failed && result < 0) {
            COR_REPORT(kSource, corLevelError, "failed to serialize %s", what.c_str());
            failed = true;
        }
        return !failed;
    };
    const auto byte = [&](int32_t value, const char* what) {
        const uint8_t b = uint8_t(value);
        if (!failed)
            check(writer.WriteByte(&b), what);
    };
    const auto track = [&](const OffsetTrack& t, const std::string& what) {
        // The count precedes the keys because FieldReader::Track reads that many pairs.
        const uint32_t count = uint32_t(t.keys.GetKeys().size());
        if (failed)
            return;
        check(writer.WriteBool(&t.flag), what) && check(writer.WriteFloat(&t.low), what) &&
            check(writer.WriteFloat(&t.high), what) && check(writer.WriteUint32(&count), what);
        for (const ModifierTrack::Key& key : t.keys.GetKeys())
            if (!failed)
                check(writer.WriteFloat(&key.time), what) && check(writer.WriteFloat(&key.weight), what);
    };
    byte(int32_t(m_marker & 0xFF), "marker");
    byte(location, "location");
    if (!failed)
        check(writer.WriteUint32(&duration), "duration");
    for (size_t i = 0; i < layers.size() && !failed; ++i) {
        const Layer& layer = layers[i];
        const std::string name = kLayerNames[i];
        // The decal's rotation is reported as its texts have always been spelt.
        const std::string rotation = i == Decal ? "decal anim offsetr" : name + " anim rot";
        check(layer.texture.Serialize(writer), name + " texture asset ID") &&
            check(writer.WriteInt32(&layer.projectionType), name + " projection type") &&
            check(writer.WriteFloat(&layer.rotation), rotation) &&
            check(writer.WriteFloat(&layer.perMetreU), name + " UV/meter") &&
            check(writer.WriteFloat(&layer.perMetreV), name + " UV/meter");
        track(layer.u, name + " anim rate");
        track(layer.v, name + " anim rate");
    }
    byte(accessoryCP, "accessory cp");
    // The chunk is closed after a failure too.
    writer.EndChunk();
    return failed ? -1 : 0;
}

void SfxTransporterVFXEvent::CacheAssets()
{
    for (const Layer& layer : layers) {
        if (layer.texture == assId::Empty())
            continue;
        // The texture object is a local that goes at the end of each pass; only the load itself is
        // wanted here.
        effTexture texture;
        effTextureContext context;
        texture.Load(&context, layer.texture);
    }
}

void SfxTransporterVFXEvent::ReleaseCachedAssets()
{
    if (assManager* assets = assManager::GetInstance())
        for (const Layer& layer : layers)
            assets->UnloadAsset(layer.texture);
}

void SfxTransporterVFXEvent::Trigger(SfxPackage* package)
{
    SfxPackage::TargetPairIterator it(location, 0);
    while (package->NextTargetPair(it)) {
        SceneBody* body = it.first.body.Get();
        // Without an accessory the target itself wears the overlay. If its body is null, the
        // product's constructor marks the product dead.
        if (accessoryCP == 0) {
            package->AddProduct(new SfxTransporterVFXProduct(package, body, false, this));
            continue;
        }
        gfxBody* own = body && !body->IsDestroyed() ? body->GetGfxBody() : nullptr;
        gfxBody* mounted = own ? package->ComputeGfxBody(accessoryCP, own) : nullptr;
        // When nothing separate is mounted there the target is skipped, so the overlay does not
        // fall on the target itself.
        if (!mounted || mounted == own)
            continue;
        // A scene body that already owns the mounted body is used as it is. Otherwise one is made
        // here, and the created flag tells the product to add it to the scene and later destroy
        // it.
        utlRefHandle<SceneBody> wearer = SfxPackage::FindOwner(package->GetScene(), mounted);
        bool created = false;
        if (!wearer.IsValid()) {
            auto* made = new SceneBody;
            // The creator's reference, which Destroy gives up.
            made->Acquire();
            made->SetGfxBody(mounted);
            wearer = made;
            created = true;
        }
        package->AddProduct(new SfxTransporterVFXProduct(package, wearer.Get(), created, this));
    }
}

// ---- product

int32_t SfxTransporterVFXProduct::ProjectionIndex(int32_t diffuse, int32_t detail, int32_t decal)
{
    // In C++ -1 % 3 is -1, so 3 is added before the second remainder and -1 gives 2. Types 4, 4
    // and 3 give 1, 1 and 0, hence the index 9 + 3 + 0 = 12.
    const auto axes = [](int32_t type) { return ((type % 3) + 3) % 3; };
    return 9 * axes(diffuse) + 3 * axes(detail) + axes(decal);
}

SfxTransporterVFXProduct::SfxTransporterVFXProduct(SfxPackage* package, SceneBody* body, bool createdBody,
                                                   const SfxTransporterVFXEvent* event)
    : m_package(package), m_body(body), m_createdBody(createdBody), m_event(event)
{
    // Such a product is dead from the start, and m_effectIndex stays -1, so Release finds no
    // effect to remove.
    if (!m_event || !m_body.IsValid()) {
        m_alive = false;
        return;
    }
    // Trigger made this body but did not put it into the scene.
    if (m_createdBody && m_package.IsValid() && m_package->GetScene())
        m_package->GetScene()->AddBody(m_body.Get());
    m_duration = m_event->duration;
    // Worked out once, from the bounds the body has now; Update only adds the offsets.
    for (size_t i = 0; i < m_matrices.size(); ++i) {
        const SfxTransporterVFXEvent::Layer& layer = m_event->layers[i];
        m_matrices[i] = ComputeUVTransform(layer.projectionType, layer.perMetreU, layer.perMetreV, layer.rotation);
    }
    const auto& l = m_event->layers;
    m_projectionIndex = ProjectionIndex(l[0].projectionType, l[1].projectionType, l[2].projectionType);

    effEffect effect;
    // After a failed load the product is dead, but the destructor's Release still takes away a
    // body added above.
    if (effect.Load(assId("MVTransporter.fx")) < 0 || !effect.IsValid()) {
        m_alive = false;
        return;
    }
    // The overlay's own instance: the frames write its transforms in place.
    effect.MakeUnique();
    for (size_t i = 0; i < m_matrices.size(); ++i) {
        effect.LoadTexture(kTextureParameters[i], l[i].texture);
        effect.SetMatrixParameter(kMatrixParameters[i], ToD3DX(m_matrices[i]));
    }
    effect.SetNamedValue("ProjectionType", int(m_projectionIndex));
    // Update finds the overlay by this slot, and Release removes it by the same slot.
    m_effectIndex = m_body->AddEffect(effect.GetImpl());
}

SfxTransporterVFXProduct::~SfxTransporterVFXProduct()
{
    // Release has to come first: it destroys a created body only while m_package is valid, and
    // takes the scene from it.
    Release();
    m_package.Release();
}

// Types 0, 1 and 2 divide u and v by the extents in x and y, z and y, and x and z. With type 1, 1
// UV per metre both ways and a body measuring 2 in y and 4 in z, the scales are 0.25 and 0.5.
// Other types use the given values without a lower limit.
matMatrix4x4 SfxTransporterVFXProduct::ComputeUVTransform(int32_t type, float perMetreU, float perMetreV,
                                                          float rotation) const
{
    float su = perMetreU, sv = perMetreV;
    if (type >= 0 && type <= 2) {
        matVector3 extent(1.0f, 1.0f, 1.0f);
        // Without a graphics body the extent stays 1 on each axis, so the division changes
        // nothing.
        if (gfxBody* body = m_body.IsValid() ? m_body->GetGfxBody() : nullptr) {
            const phyBoundingBox& bounds = body->GetBounds();
            extent = matVector3(bounds.GetMax().x - bounds.GetMin().x, bounds.GetMax().y - bounds.GetMin().y,
                                bounds.GetMax().z - bounds.GetMin().z);
        }
        const auto floor = [](float extentValue) { return std::max(extentValue, kLeastExtent); };
        const float u = std::max(perMetreU, kLeastPerMetre), v = std::max(perMetreV, kLeastPerMetre);
        const float ex = floor(extent.x), ey = floor(extent.y), ez = floor(extent.z);
        su = type == 1 ? u / ez : u / ex;
        sv = type == 2 ? v / ez : v / ey;
    }
    D3DXMATRIX scale, turn, out;
    D3DXMatrixScaling(&scale, su, sv, 1.0f);
    const D3DXVECTOR3 axis(0.0f, 0.0f, 1.0f);
    D3DXMatrixRotationAxis(&turn, &axis, rotation);
    // D3DX applies the left matrix first, so this scales and then turns. The other order gives a
    // different result when su and sv differ.
    D3DXMatrixMultiply(&out, &scale, &turn);
    matMatrix4x4 result;
    std::memcpy(&result, &out, sizeof result);
    return result;
}

void SfxTransporterVFXProduct::Update(const SfxTime& time)
{
    if (!m_alive)
        return;
    // A negative step counts as 0, since the sums below are unsigned.
    const uint32_t dt = time.delta_ms > 0 ? uint32_t(time.delta_ms) : 0u;
    m_elapsed += dt;
    // With a duration of 1000 and steps of 400 ms, the third update reaches 1200 and ends the
    // product before anything is written. A duration of 0 resets the elapsed time instead, so it
    // never runs out.
    if (m_elapsed >= m_duration) {
        if (m_duration > 0) {
            m_alive = false;
            return;
        }
        m_elapsed = 0;
    }
    gfxBody* body = m_body.IsValid() && !m_body->IsDestroyed() ? m_body->GetGfxBody() : nullptr;
    if (!body) {
        m_alive = false;
        return;
    }
    // The same order as m_clocks: layer i has its u at 2i and its v at 2i + 1.
    const SfxTransporterVFXEvent::OffsetTrack* tracks[6] = {
        &m_event->layers[0].u, &m_event->layers[0].v, &m_event->layers[1].u,
        &m_event->layers[1].v, &m_event->layers[2].u, &m_event->layers[2].v};
    float values[6];
    // Evaluated before the clocks advance, so the first update shows the offsets at time 0.
    for (size_t k = 0; k < 6; ++k)
        values[k] = tracks[k]->keys.Evaluate(float(m_clocks[k]) * 0.001f);
    // Written into the overlay in the body's table, the one that is drawn.
    if (effEffectImpl* overlay = m_body->GetEffect(m_effectIndex)) {
        for (size_t i = 0; i < m_matrices.size(); ++i) {
            matMatrix4x4 offset;
            offset.MakeUVTranslation(values[2 * i], values[2 * i + 1]);
            D3DXMATRIX layer = ToD3DX(m_matrices[i]), translation = ToD3DX(offset), out;
            // The translation comes after the base transform, so the scroll is neither scaled nor
            // turned by it.
            D3DXMatrixMultiply(&out, &layer, &translation);
            overlay->SetMatrixParameter(overlay->FindParameter(kMatrixParameters[i]), out);
        }
        // The body may have moved, so its position is written again with each update.
        const matVector3& at = body->GetTransform().GetPosition();
        const float anchor[4] = {at.x, at.y, at.z, 1.0f};
        overlay->SetVector(overlay->FindParameter("Anchor"), anchor);
    }
    for (size_t k = 0; k < 6; ++k) {
        m_clocks[k] += dt;
        const float last = tracks[k]->keys.GetLength();
        const uint32_t wrap = SfxSecondsToMs(last);
        // Past the last key one track length is taken off and the overshoot kept: with a track of
        // 2 s, 1990 + 30 = 2020 ms goes on at 20. The min keeps the unsigned clock from dropping
        // below 0. A track of length 0 does not wrap.
        if (wrap > 0 && last < float(m_clocks[k]) * 0.001f)
            m_clocks[k] -= std::min(wrap, m_clocks[k]);
    }
}

// Takes the overlay off and gives up the body. It can run twice, from OnBodyRemoved and then from
// the destructor; the second time m_body is empty and nothing is undone again.
void SfxTransporterVFXProduct::Release()
{
    if (m_body.IsValid()) {
        if (m_effectIndex >= 0 && m_effectIndex < m_body->GetNumEffectSlots())
            m_body->RemoveEffect(m_effectIndex);
        // A body the world destroyed (at shutdown) is not destroyed again.
        if (m_createdBody && m_package.IsValid() && !m_body->IsDestroyed()) {
            // The graphics body was only found mounted on the target, not made here, so the wearer
            // lets go of it before being destroyed.
            m_body->SetGfxBody(nullptr);
            if (WorldSceneManager* scene = m_package->GetScene())
                SceneBody::RemoveFromWorldAndDestroy(m_body.Get(), scene);
            else
                m_body->Destroy();
        }
    }
    m_effectIndex = -1;
    m_body.Release();
    m_alive = false;
}

void SfxTransporterVFXProduct::OnBodyRemoved(gfxBodyBase* body)
{
    // Released at once, not just marked dead as in Stop, so the overlay and the handle do not wait
    // for the destructor.
    if (body && m_body.IsValid() && body == static_cast<gfxBodyBase*>(m_body->GetGfxBody()))
        Release();
}

void SfxTransporterVFXProduct::OnBodyReplaced(gfxBody* oldBody, gfxBody* newBody)
{
    // Only a scene body made for this product is switched to the new graphics body; one that was
    // found is left alone.
    if (newBody && m_createdBody && m_package.IsValid() && m_body.IsValid() && m_body->GetGfxBody() == oldBody &&
        oldBody != newBody)
        m_body->SetGfxBody(newBody);
}

}  // namespace Morvane
