/*
 * Writes and reads the 'GBOD' mesh body chunk, and implements the asset that owns one such body. A
 * load settles its context in Read first, because Unserialize takes the piece flags from it before
 * choosing the legacy or the body reader. The body's Serialize and Unserialize must keep the same
 * field order. Both OR status codes together: a negative code keeps its sign through later ORs, so
 * 0 | 2 | -1 ends as -1, while positive codes end as 0.
 */
#include "lumarc/graphics/gfxBodyMaster.h"

#include "lumarc/assets/assManager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxBodyMassageMachine.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxLODHandler.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/graphics/gfxSphereBuilder.h"
#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleGroupSorted.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <new>

namespace {
constexpr uint32_t kTagGBOD = assFourCC('G', 'B', 'O', 'D');
constexpr uint32_t kTagBMAS = assFourCC('B', 'M', 'A', 'S');
// Version 1 ends after the shadow pieces, version 2 adds the level-of-detail part at the end, and
// version 3 puts the shadow range in front of the bounds. Writing uses this version, and reading
// accepts 1 up to it.
constexpr uint32_t kBodyVersion = 3;
// Fewest bytes a nested chunk takes in either form: bounds stored counts
// before anything is made.
constexpr int64_t kMinChunkBytes = 8;

// No render target cache counts as off, so a body read at that time takes none of the chunk's
// shadow pieces.
bool ShadowVolumesOn()
{
    const gfxRenderTargetCache* cache = gfxRenderTargetCache::Get();
    return cache && cache->shadowVolumeGeneration;
}

// A stored count read as signed, refused when negative or more than the
// chunk can hold.
int ReadCount(stoChunkReader& reader, const char* what, int32_t& count)
{
    count = 0;
    if (reader.ReadInt32(&count) < 0)
        return -1;
    // With 40 bytes left, a count of 5 passes (5 * 8 = 40) and 6 is refused (48). Widening to 64
    // bits before multiplying keeps a huge stored count from overflowing past the check. The count
    // is zeroed on refusal so that the caller's loop does not run.
    if (count < 0 || int64_t(count) * kMinChunkBytes > reader.GetBytesLeft()) {
        COR_REPORT("gfxBody", corLevelError, "Invalid %s count %d unserializing gfxBody", what, int(count));
        count = 0;
        return -1;
    }
    return 0;
}

// The next piece chunk by its tag; an unknown kind's chunk is skipped.
int ReadPiece(stoChunkReader& reader, gfxGeometryPiece*& out)
{
    out = nullptr;
    const uint32_t tag = reader.PeekChunkTag();
    gfxGeometryPiece* piece = stoAbstractUnserializationFactory<gfxGeometryPiece>::Create(tag);
    if (!piece) {
        // Opening and closing the chunk moves the reader on to the next piece, so the caller can
        // carry on with the rest. The -1 still makes the whole body read report failure.
        if (reader.BeginChunk() == 0)
            reader.EndChunk();
        return -1;
    }
    out = piece;
    return 0;
}
}  // namespace

// ---- the body chunk

int gfxBody::Serialize(stoChunkWriter& writer)
{
    int result = writer.BeginChunk(kTagGBOD, kBodyVersion);
    result |= writer.WriteFloat(&m_shadowRange);
    result |= GetBounds().Serialize(writer);
    // An invalid member sets -1 but writing goes on, so the chunk is still closed. The output then
    // lacks that part and does not match the layout the reader expects, so a caller must discard
    // it on -1.
    if (GetConnectionPoints().IsValid())
        result |= GetConnectionPoints().Save(writer);
    else
        result = -1;
    result |= phySerializeRecords(writer, GetRecords());
    result |= m_skeleton.Serialize(writer);
    const uint32_t weights = uint32_t(m_morphWeights.size());
    result |= writer.WriteUint32(&weights);
    for (const MorphWeights& w : m_morphWeights) {
        if (w.IsValid())
            result |= w->Serialize(writer);
        else
            result = -1;
    }
    const uint32_t pieces = uint32_t(m_pieces.size());
    result |= writer.WriteUint32(&pieces);
    for (gfxGeometryPiece* piece : m_pieces)
        result |= piece->Serialize(writer);
    const uint32_t shadows = uint32_t(m_shadows.size());
    result |= writer.WriteUint32(&shadows);
    for (gfxGeometryPiece* piece : m_shadows)
        result |= piece->Serialize(writer);
    // The flag goes first so that the reader knows whether a handler chunk follows.
    const bool hasLod = m_lod != nullptr;
    result |= writer.WriteBool(&hasLod);
    if (m_lod)
        result |= m_lod->Serialize(writer);
    result |= writer.EndChunk();
    return result < 0 ? -1 : 0;
}

int gfxBody::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTagGBOD) {
        COR_REPORT("gfxBody", corLevelError, "Invalid TAG unserializing gfxBody");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > kBodyVersion) {
        char buffer[corMessageBufferSize];
        COR_REPORT("gfxBody", corLevelError, "%s",
                   corFormatMessage(buffer, "Invalid chunk version (%i) unserializing gfxBody", int(version)));
        return -1;
    }
    int result = 0;
    // Older chunks have no stored range, and the body keeps the value it already had.
    if (version == 3)
        result |= reader.ReadFloat(&m_shadowRange);
    result |= EditBounds().Unserialize(reader);
    result |= GetConnectionPoints().Load(reader);
    result |= phyUnserializeRecords(reader, GetRecords(), "gfxBody");
    result |= m_skeleton.Unserialize(reader);

    int32_t count = 0;
    result |= ReadCount(reader, "morph weight", count);
    m_morphWeights.clear();
    for (int32_t i = 0; i < count && !reader.HasFailed(); ++i) {
        MorphWeights w(new gfxMorphWeightArrayImpl);
        result |= w->Unserialize(reader);
        // The array goes in even when its read failed, which keeps the later ones at their stored
        // positions; the failure is carried by the result.
        m_morphWeights.push_back(w);
    }

    result |= ReadCount(reader, "piece", count);
    for (int32_t i = 0; i < count && !reader.HasFailed(); ++i) {
        gfxGeometryPiece* piece = nullptr;
        result |= ReadPiece(reader, piece);
        if (!piece)
            continue;
        // The body's flags are applied before the piece reads its chunk. Shadow pieces do not get
        // them; they have picking trees disabled after their own read instead.
        ApplyPieceFlags(piece);
        result |= piece->Unserialize(reader);
        m_pieces.push_back(piece);
        piece->SetOwnerBody(this);
    }

    result |= ReadCount(reader, "shadow piece", count);
    if (ShadowVolumesOn()) {
        for (int32_t i = 0; i < count && !reader.HasFailed(); ++i) {
            gfxGeometryPiece* piece = nullptr;
            result |= ReadPiece(reader, piece);
            if (!piece)
                continue;
            result |= piece->Unserialize(reader);
            piece->SetFlags(gfxPiecePickTreeDisabled);
            AddShadow(piece);
        }
    } else {
        DeleteShadowPieces();
        // The unwanted chunks still have to be stepped over, because the level-of-detail flag
        // comes right after them in the stream.
        for (int32_t i = 0; i < count; ++i) {
            if (reader.BeginChunk() != 0)
                break;
            reader.EndChunk();
        }
    }

    if (version >= 2) {
        bool hasLod = false;
        result |= reader.ReadBool(&hasLod);
        if (hasLod) {
            const uint32_t tag = reader.PeekChunkTag();
            if (gfxLODHandler* handler = gfxLODHandler::Create(tag)) {
                SetLODHandler(handler);
                handler->SetBody(this);
                // The handler already belongs to the body and knows it by the time it reads its
                // chunk.
                result |= handler->Unserialize(reader);
            } else {
                // Kept loadable for kinds this build does not know, but said.
                const char text[5] = {char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag), 0};
                // Unlike an unknown piece, an unknown handler leaves the result alone, so the body
                // loads without one. Nothing is read from this chunk afterwards, so the handler's
                // data need not be stepped over here.
                COR_REPORT("gfxBody", corLevelWarning, "Unknown level-of-detail handler '%s' unserializing gfxBody",
                           text);
            }
        }
    }
    return result < 0 ? -1 : 0;
}

// ---- the asset

gfxBodyMaster::~gfxBodyMaster()
{
    delete m_body;
    delete m_context;
}

void gfxBodyMaster::SetBody(gfxBody* body)
{
    // Setting the body already held must do nothing, or the delete below would destroy the body
    // being kept. Null is accepted and leaves the asset empty.
    if (body == m_body)
        return;
    delete m_body;
    m_body = body;
}

int gfxBodyMaster::Read(stoFile* stream, const assId& loadId, assContextBase* context)
{
    // A kept context survives only a load that brings a matching one; a load without a context
    // drops it too.
    if (m_context && (!context || !assContextsMatch(m_context, context))) {
        delete m_context;
        m_context = nullptr;
    }
    // The type check is what makes the cast valid, so a context of another kind leaves none kept.
    // Cloning leaves the caller's object with the caller.
    if (context && !m_context && context->GetType() == gfxBodyContext::kTag)
        m_context = static_cast<gfxBodyContext*>(context->Clone());
    return assSerializedBase::Read(stream, loadId, context);
}

// The old body is destroyed before the new one is read, so pointers obtained from GetBody do not
// survive a reload. After a failed read the partly filled body stays in place. Peeking leaves the
// chunk unopened, since the chosen reader opens it itself.
int gfxBodyMaster::Unserialize(stoChunkReader& reader)
{
    delete m_body;
    m_body = new (std::nothrow) gfxBody;
    if (!m_body)
        return -1;
    if (m_context)
        m_body->SetPieceFlags(m_context->GetNoPicking(), m_context->GetNoPicking());
    if (reader.PeekChunkTag() == kTagBMAS)
        return gfxBodyMassageMachine::ReadLegacyBodyMaster(reader, *m_body);
    return m_body->Unserialize(reader);
}

int gfxBodyMaster::Serialize(stoChunkWriter& writer) const { return m_body ? m_body->Serialize(writer) : -1; }

// Other reasons give the sphere without a warning. The caller receives the new master, or null
// when memory runs out.
gfxBodyMaster* gfxBodyMaster::CreateFallback(const assId& id, int reason)
{
    if (reason == 1)
        COR_REPORT("gfxBodyMaster", corLevelWarning, "Geometry %s not found. Using default fallback",
                   id.ToString().c_str());
    else if (reason == 2)
        COR_REPORT("gfxBodyMaster", corLevelWarning, "Error encountered loading geometry %s. Using default fallback",
                   id.ToString().c_str());
    auto* body = new (std::nothrow) gfxBody;
    auto* piece = new (std::nothrow) gfxGeometryPiece;
    auto* master = new (std::nothrow) gfxBodyMaster;
    // Nothing owns anything else yet, so each object is deleted on its own; those that failed are
    // null, which delete ignores.
    if (!body || !piece || !master) {
        delete body;
        delete piece;
        delete master;
        return nullptr;
    }
    piece->GetEffect().Load(assId("LumMaterialNoMap.fx"));
    piece->SetFlags(gfxPieceRefreshPending);
    const float green[4] = {0.2f, 0.5f, 0.2f, 1.0f};
    const float black[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    piece->GetEffect().SetVector("MatEmissive", green);
    piece->GetEffect().SetVector("MatAmbient", green);
    piece->GetEffect().SetVector("MatDiffuse", green);
    piece->GetEffect().SetVector("MatSpecular", black);
    gfxSphereBuilder sphere;
    sphere.SetRadius(0.5f);
    sphere.Build(100);
    piece->SetFromShapeBuilder(sphere);
    body->SetNumBones(1);
    body->GetSkeleton().GetBone(0).SetName("Dummy");
    body->SetBoundsDirty();
    // The piece refers to its bone through the string table id of the bone's name, so this text
    // must match the name given to bone 0 above.
    piece->SetBoneId(utlStringTable::GetGlobal().AddString("Dummy"));
    body->AddPiece(piece);
    master->m_body = body;
    return master;
}

namespace {
// Adapts CreateFallback to the callback form the manager takes; a null id becomes the empty id, as
// CreateFallback needs a reference.
assBase* BodyFallback(const assId* id, assContextBase*, int reason, void*)
{
    return gfxBodyMaster::CreateFallback(id ? *id : assId::Empty(), reason);
}
}  // namespace

void gfxBodyMaster::RegisterFallback()
{
    // Without a manager nothing is registered and nothing is reported, so the manager must exist
    // before this call.
    if (assManager* manager = assManager::GetInstance())
        manager->RegisterMetaInterface(gfxBodyMasterHandle::GetMetaInterface(), nullptr, BodyFallback);
}

void gfxBodyMaster::RegisterKinds()
{
    // Looking up each tag first keeps a repeated call from registering a piece kind again.
    const auto& pieces = gfxGeometryPiece::GetCreatorMap();
    if (!pieces.count(gfxGeometryPiece::kTag))
        gfxGeometryPiece::RegisterCreators();
    if (!pieces.count(gfxGeometryPieceSkinned::kTag))
        gfxGeometryPieceSkinned::RegisterCreators();
    if (!pieces.count(gfxGeometryPieceMorphed::kTag))
        gfxGeometryPieceMorphed::RegisterCreator();
    if (!pieces.count(pfxParticleGroup::kTag))
        pfxParticleGroup::RegisterCreators();
    if (!pieces.count(pfxParticleGroupSorted::kTag))
        pfxParticleGroupSorted::RegisterCreators();
    gfxLODHandler::RegisterCreators();
}
