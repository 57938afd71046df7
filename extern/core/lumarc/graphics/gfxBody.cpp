/*
 * Holds a model together: pieces, shadow pieces, skeleton, morph weights, light triage and an
 * optional level-of-detail handler, filled from a shared asset or copied from another body.
 * BindAsset locks a master and takes its content through CopyFrom; with a no-wait context that
 * copy is left to CompleteBind. The body owns its pieces, and the pieces in turn use the body's
 * skeleton, transform and triage. Submission, bounds and detailed picking go by the handler when
 * there is one, else by the piece list. Adding or removing a drawn piece marks the bounds dirty,
 * and UpdateBounds measures them again.
 */
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxToolFactory.h"

#include "lumarc/graphics/gfxBodyMaster.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxLightManagerFactory.h"
#include "lumarc/graphics/gfxLightTriageBase.h"
#include "lumarc/graphics/gfxLODHandler.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/graphics/gfxPhaseManager.h"
#include "lumarc/graphics/gfxRenderSettings.h"
#include "lumarc/graphics/gfxShadowVolume.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/math/matUtils.h"

#include <algorithm>
#include <cfloat>

static const char* const kSource = "gfxBody";

// ---- safe pointers

gfxBodySafePtr::gfxBodySafePtr(gfxBody* body) { *this = body; }

// The copy registers as a listener of its own instead of only taking the pointer; otherwise it
// would not be told when the body dies.
gfxBodySafePtr::gfxBodySafePtr(const gfxBodySafePtr& other) : gfxBodyListener() { *this = other.m_body; }

gfxBodySafePtr& gfxBodySafePtr::operator=(gfxBody* body)
{
    if (body == m_body)
        return *this;
    // Leaving the old body before joining the new one keeps this pointer registered only with the
    // body it holds.
    if (m_body)
        m_body->RemoveListener(this);
    m_body = body;
    if (m_body)
        m_body->AddListener(this);
    return *this;
}

gfxBodySafePtr::~gfxBodySafePtr() { Reset(); }

void gfxBodySafePtr::OnBodyDestroyed(gfxBody* body)
{
    // The body is walking its listeners: only the pointer is dropped here.
    if (body == m_body)
        m_body = nullptr;
}

// ---- pieces meet their body

// The piece's own operation, kept beside the body whose parts it takes.
void gfxGeometryPiece::SetOwnerBody(gfxBody* body)
{
    // A null body changes nothing; it does not detach the piece from its present one.
    if (!body)
        return;
    SetSkeleton(&body->GetSkeleton());
    // A piece with a bone id is placed by that bone, any other by the body's own transform. Both
    // are handed over by address, so the piece must not be used with them after the body is gone.
    if (GetBoneId().IsValid())
        BindToBone();
    else
        SetTransform(&body->GetTransform());
    SetLightTriage(body->GetLightTriage());
}

// ---- construction

gfxBody::gfxBody() = default;

gfxBody::gfxBody(const gfxBody& other)
    : gfxBodyBase(), m_pickTreeDisabled(other.m_pickTreeDisabled), m_notPickable(other.m_notPickable)
{
    CopyFrom(other);
}

gfxBody::~gfxBody()
{
    // A copy is walked because a listener may unregister during the call, which would upset a loop
    // over m_listeners itself. The listeners are called before Reset, while the body still has its
    // parts.
    const std::vector<gfxBodyListener*> listeners = m_listeners;
    for (gfxBodyListener* l : listeners)
        l->OnBodyDestroyed(this);
    m_listeners.clear();
    Reset();
}

void gfxBody::Reset()
{
    // The order matters: the pieces go while the handler still exists, so it hears of each
    // removal, and only then is the handler deleted. By the time the triage is given back no piece
    // is left to use it. Listeners stay registered, so safe pointers survive a new BindAsset.
    ReleaseAsset();
    DeleteAllPieces();
    m_skeleton.Clear();
    m_morphWeights.clear();
    delete m_lod;
    m_lod = nullptr;
    GiveBackLightTriage();
    gfxBodyBase::Reset();
}

// ---- connections, submission, bounds

void gfxBody::UpdateConnections()
{
    // Dirty bones are recomputed first, so the base class step works with current bone transforms.
    if (m_skeleton.GetDirtyFlags())
        m_skeleton.UpdateBoneTransforms();
    gfxBodyBase::UpdateConnections();
}

int gfxBody::SubmitChildren(gfxDisplayList& list)
{
    for (int i = 0; i < GetNumConnections(); ++i) {
        gfxBodyBase* child = GetConnection(i)->GetChild();
        if (child && child->IsVisible())
            child->SubmitGeometry(list);
    }
    return 0;
}

int gfxBody::SubmitChildShadows(gfxDisplayList& list)
{
    // Unlike SubmitChildren, this does not test visibility, so a hidden child still gets the call.
    for (int i = 0; i < GetNumConnections(); ++i) {
        if (gfxBodyBase* child = GetConnection(i)->GetChild())
            child->SubmitShadowGeometry(list);
    }
    return 0;
}

int gfxBody::SubmitGeometry(gfxDisplayList& list)
{
    UpdateConnections();
    // The triage is obtained lazily, since CopyFrom and SetLightTriage can leave the body without
    // one. If no factory supplies one, the body is drawn without it and asks again at the next
    // submission.
    if (!m_triage)
        ObtainLightTriage();
    gfxToolFactory* tools = gfxToolFactory::GetInstance();
    if (m_lod) {
        m_lod->SubmitGeometry(list);
    } else {
        // Children are submitted before the scale test, so a body with uniform scale 0 still
        // passes them on and skips only its own pieces and the tools. A non-uniform scale is not
        // tested.
        SubmitChildren(list);
        matTransform& t = GetTransform();
        // A body scaled to nothing draws nothing of its own, tool pieces included.
        if (!t.IsNonUniform() && matIsNearlyEqual(t.GetUniformScale(), 0.0f, 1e-6f, 1e-6f))
            return 0;
        for (size_t i = 0; i < m_pieces.size(); ++i) {
            m_pieces[i]->Submit(&list);
            if (tools)
                tools->SubmitTools(m_pieces[i], &list);
        }
    }
    if (tools)
        tools->SubmitBodyTools(*this, &list);
    return 0;
}

int gfxBody::SubmitShadowGeometry(gfxDisplayList& list)
{
    UpdateConnections();
    if (!gfxRenderSettings::Get().Shadows)
        return 0;
    if (m_lod)
        return m_lod->SubmitShadowGeometry(list);
    for (size_t i = 0; i < m_shadows.size(); ++i)
        m_shadows[i]->Submit(&list);
    return SubmitChildShadows(list);
}

void gfxBody::UpdateBounds()
{
    if (!AreBoundsDirty())
        return;
    gfxBodyBase::UpdateBounds();
    // Read after the base class has done its part, because that part may itself be unable to
    // finish.
    bool clean = !AreBoundsDirty();
    std::vector<gfxGeometryPiece*> levelPieces;
    const std::vector<gfxGeometryPiece*>* measured = &m_pieces;
    if (m_lod) {
        // Tries the last level first and moves towards level 0 until one yields pieces. With three
        // levels the order is 2, 1, 0, and if level 2 is empty but level 1 is not, level 1 is
        // measured.
        for (int level = m_lod->GetLevelCount() - 1; level >= 0 && levelPieces.empty(); --level)
            m_lod->GetLevelPieces(level, levelPieces);
        measured = &levelPieces;
    }
    bool piecesClean = true;
    phyBoundingBox& bounds = RawBounds();
    for (gfxGeometryPiece* piece : *measured) {
        // The skeleton's counter has moved on since the piece was bound, so its bone may be gone
        // or be another one; it is bound again before its box is used.
        if (piece->GetBoneId().IsValid() && piece->GetBoundRevision() != m_skeleton.GetChangeCounter())
            piece->BindToBone();
        if (piece->BoundsDirty())
            piece->UpdateBounds();
        const phyBoundingBox& box = piece->GetBounds();
        if (matTransform* pt = piece->GetTransform())
            bounds.MergeTransformed(*pt, box, GetTransform());
        if (piece->BoundsDirty())
            piecesClean = false;
    }
    if (piecesClean && bounds.IsEmpty())
        bounds.SetSphere(matVector3(0.0f, 0.0f, 0.0f), 1.0f);
    // One piece that could not be measured keeps the whole body dirty, so the next call tries
    // again.
    SetBoundsClean(clean && piecesClean);
}

// ---- picking

bool gfxBody::Pick(const matVector3& origin, const matVector3& direction, int mode)
{
    gfxPickRecord record;
    record.origin = origin;
    record.direction = direction;
    // With no flags set, PickDetailed stops at the first piece hit and compares no distances,
    // which is enough for a yes or no.
    record.flags = 0;
    record.distance = FLT_MAX;
    return PickDetailed(mode, record);
}

bool gfxBody::PickDetailed(int mode, gfxPickRecord& record)
{
    gfxRayQuery query;
    query.origin = &record.origin;
    query.direction = &record.direction;
    // The bounds test writes to a copy, so a miss, or a hit that is too far, leaves the caller's
    // distance untouched.
    gfxPickRecord bounds = record;
    query.record = &bounds;
    if (mode == 0 || mode == 1) {
        query.mode = mode;
        if (!IntersectRay(query))
            return false;
        // Only a strictly nearer hit counts. With a recorded distance of 10, a hit at 12 or at 10
        // is refused, while one at 7 is accepted and stored.
        if ((record.flags & gfxPickNearer) && !(bounds.distance < record.distance))
            return false;
        record.distance = bounds.distance;
    } else {
        // In the other modes the bounds serve only as a quick rejection before the costlier test
        // of the pieces.
        query.mode = 0;
        if (!IntersectRay(query))
            return false;
        UpdateConnections();
        bool hit = false;
        if (m_lod) {
            hit = m_lod->IntersectRay(mode, record);
        } else {
            for (gfxGeometryPiece* piece : m_pieces) {
                if (piece->IntersectRay(mode, record)) {
                    hit = true;
                    // Without flags any hit will do. With flags set, the remaining pieces are
                    // tried too, all working on the same record.
                    if (record.flags == 0)
                        break;
                }
            }
        }
        if (!hit)
            return false;
    }
    record.hitBody = this;
    // The point is computed only when both flags are set. From origin (0,0,0) along (0,0,1), a
    // distance of 5 gives (0,0,5); the distance counts in lengths of the direction vector.
    if ((record.flags & (gfxPickNearer | gfxPickHitPoint)) == (gfxPickNearer | gfxPickHitPoint))
        record.hitPoint = record.origin + record.direction * record.distance;
    return true;
}

// ---- light triage

void gfxBody::ObtainLightTriage()
{
    GiveBackLightTriage();
    gfxLightManagerFactory* factory = gfxLightManagerFactory::Get();
    gfxLightTriageBase* triage = factory ? factory->CreateLightTriage() : nullptr;
    if (!triage)
        return;
    m_triage = triage;
    m_triageOwned = true;
    // The triage is given the addresses of the body's transform and bounds, so it must be given
    // back before the body goes; Reset sees to that.
    triage->SetOwner(&GetTransform(), &RawBounds());
    for (gfxGeometryPiece* piece : m_pieces)
        piece->SetLightTriage(triage);
}

void gfxBody::GiveBackLightTriage()
{
    if (!m_triage)
        return;
    // Only a triage made by the factory for this body is destroyed. One passed to SetLightTriage
    // belongs to the caller and is merely let go.
    if (m_triageOwned) {
        if (gfxLightManagerFactory* factory = gfxLightManagerFactory::Get())
            factory->DestroyLightTriage(m_triage);
    }
    m_triage = nullptr;
    m_triageOwned = false;
    for (gfxGeometryPiece* piece : m_pieces)
        piece->SetLightTriage(nullptr);
}

void gfxBody::SetLightTriage(gfxLightTriageBase* triage)
{
    // Returning early also keeps an owned triage owned; going on would destroy the very object
    // about to be set. Setting null gives the current one back, and the next submission obtains a
    // new one.
    if (triage == m_triage)
        return;
    GiveBackLightTriage();
    m_triage = triage;
    m_triageOwned = false;
    for (gfxGeometryPiece* piece : m_pieces)
        piece->SetLightTriage(triage);
}

// ---- the asset

int gfxBody::BindAsset(assContextBase* context, const assId& id)
{
    // The old content goes before binding is tried, so a failed call leaves the body empty, not as
    // it was.
    Reset();
    assHandle<gfxBodyMaster> handle;
    int bound = handle.Bind(id, context);
    assId boundId = id;
    if (bound < 0) {
        COR_REPORT(kSource, corLevelError, "Could not bind asset %s. Using default.geo", id.ToString().c_str());
        boundId = assId("default.geo");
        bound = handle.Bind(boundId, context);
        if (bound < 0)
            return -1;
    }
    // Taken before the lock: 1 means the asset was already loaded when bound, 0 that it was not,
    // even if the lock below then fills the body.
    const int result = handle.Base().IsLoaded() ? 1 : 0;
    const auto* bodyContext = context && context->GetType() == gfxBodyContext::kTag
                                  ? static_cast<const gfxBodyContext*>(context)
                                  : nullptr;
    m_assetId = boundId;
    if (bodyContext && bodyContext->GetNoWait()) {
        // Whatever the block holds now; CompleteBind fills the body later.
        m_asset.Base().Assign(handle.Base());
        return result;
    }
    gfxBodyMaster* master = handle.Lock();
    if (!master) {
        COR_REPORT(kSource, corLevelWarning, "Could not lock asset %s.", boundId.ToString().c_str());
        handle.Release();
        m_assetId = assId();
        return -1;
    }
    if (master->GetBody())
        CopyFrom(*master->GetBody());
    // CopyFrom has replaced the id with that of the master's body, so it is set again.
    m_assetId = boundId;
    // The body's handle takes over the binding with one lock of its own.
    m_asset.Release();
    m_asset.Base().Assign(handle.Base());
    m_asset.Lock();
    return result;
}

int gfxBody::CompleteBind()
{
    if (!m_asset.Base().IsBound()) {
        ReleaseAsset();
        return -1;
    }
    if (!m_asset.Base().IsPending())
        m_asset.Base().Load();
    const int status = m_asset.Base().Status();
    // Held across the copy, which lets go of this body's binding first.
    assHandle<gfxBodyMaster> keep;
    keep.Base().Assign(m_asset.Base());
    // A negative status skips the lock. On failure the binding and id are dropped, but whatever
    // the body already contains stays.
    gfxBodyMaster* master = status >= 0 ? keep.Lock() : nullptr;
    if (!master || !master->GetBody()) {
        ReleaseAsset();
        return -1;
    }
    const assId id = m_assetId;
    CopyFrom(*master->GetBody());
    m_assetId = id;
    // CopyFrom may have bound this handle to the source's own asset, so it is released before
    // taking the binding kept above.
    m_asset.Release();
    m_asset.Base().Assign(keep.Base());
    m_asset.Lock();
    return status;
}

bool gfxBody::IsAssetLoaded()
{
    return m_asset.Base().IsBound() && m_asset.Base().IsLoaded() && !m_asset.Base().IsPending();
}

bool gfxBody::IsAssetPending()
{
    // A body with no binding counts as pending. A bound one whose load has ended without success
    // is neither pending nor loaded.
    return !m_asset.Base().IsBound() || m_asset.Base().IsPending();
}

void gfxBody::ReleaseAsset()
{
    m_asset.Release();
    m_assetId = assId();
}

// ---- copies

gfxBody& gfxBody::CopyFrom(const gfxBody& source)
{
    if (&source == this)
        return *this;
    // 1. The asset: the source's binding, locked again for this body.
    {
        // Takes hold of the source's binding before this body's own is released, so an asset used
        // by both keeps a holder throughout.
        assHandle<gfxBodyMaster> handle;
        handle.Base().Assign(source.m_asset.Base());
        ReleaseAsset();
        m_assetId = source.m_assetId;
        if (handle.Base().IsBound()) {
            m_asset.Base().Assign(handle.Base());
            m_asset.Lock();
        }
    }
    // 2. The base part; this body keeps its own parent and children.
    gfxBodyBase::operator=(source);
    // 3. The skeleton.
    source.m_skeleton.CopyTo(m_skeleton);
    m_skeleton.Invalidate(3);
    // 4. A triage is never shared: this body obtains its own when it is
    // next submitted (the source's would outlive neither body safely).
    GiveBackLightTriage();
    // 5. Weight arrays: the body's own copy of any the source shares.
    for (const MorphWeights& w : source.m_morphWeights) {
        MorphWeights own = w;
        // The local handle adds one to the count. An array held only by the source reads 2 and is
        // taken as it is; a further holder makes it 3 and leads to a clone. If cloning fails, the
        // shared array is kept.
        if (own.IsValid() && own->GetRefCount() > 2) {
            if (gfxMorphWeightArrayImpl* copy = own->Clone())
                own = copy;
        }
        m_morphWeights.push_back(own);
    }
    // 6. The pieces.
    for (const gfxGeometryPiece* piece : source.m_pieces) {
        gfxGeometryPiece* clone = piece->Clone();
        if (!clone)
            continue;
        // Added directly, not through AddPiece: the pick flags follow for the whole list in step
        // 9, and the source's handler is cloned only once the lists are filled.
        m_pieces.push_back(clone);
        clone->SetOwnerBody(this);
    }
    SetBoundsDirty();
    // 7. Shadow range, then the shadow pieces.
    m_shadowRange = source.m_shadowRange;
    for (const gfxGeometryPiece* piece : source.m_shadows) {
        if (gfxGeometryPiece* clone = piece->Clone())
            AddShadow(clone);
    }
    // 8. The handler made for this body's copied lists.
    if (source.m_lod) {
        delete m_lod;
        m_lod = source.m_lod->Clone(this);
    }
    // 9.
    SetPieceFlags(source.m_notPickable, source.m_pickTreeDisabled);
    return *this;
}

// ---- pieces

void gfxBody::ApplyPieceFlags(gfxGeometryPiece* piece) const
{
    // Clears as well as sets, so the body's choice overrides whatever the piece or its clone
    // brought along.
    if (m_pickTreeDisabled)
        piece->SetFlags(gfxPiecePickTreeDisabled);
    else
        piece->ClearFlags(gfxPiecePickTreeDisabled);
    if (m_notPickable)
        piece->SetFlags(gfxPieceNotPickable);
    else
        piece->ClearFlags(gfxPieceNotPickable);
}

void gfxBody::AddPiece(gfxGeometryPiece* piece)
{
    if (!piece)
        return;
    // The body now owns the piece and deletes it in DeletePieces, so a piece may be added only
    // once and to one body.
    m_pieces.push_back(piece);
    piece->SetOwnerBody(this);
    ApplyPieceFlags(piece);
    SetBoundsDirty();
    if (m_lod)
        m_lod->OnPieceAdded(piece);
}

bool gfxBody::RemovePiece(gfxGeometryPiece* piece)
{
    const auto it = std::find(m_pieces.begin(), m_pieces.end(), piece);
    if (it == m_pieces.end())
        return false;
    // The piece is not deleted; the caller owns it again. It still refers to this body's skeleton,
    // transform and triage until it is given others.
    m_pieces.erase(it);
    SetBoundsDirty();
    if (m_lod)
        m_lod->OnPieceRemoved(piece);
    return true;
}

void gfxBody::AddShadow(gfxGeometryPiece* piece)
{
    if (!piece)
        return;
    // The body takes ownership here too. The bounds stay as they are, because UpdateBounds does
    // not measure shadow pieces.
    m_shadows.push_back(piece);
    piece->SetOwnerBody(this);
    piece->SetFlags(gfxPieceRefreshPending);
    piece->GetEffect().SetParameter("fDirLgtShadowRange", &m_shadowRange);
    if (m_lod)
        m_lod->OnShadowPieceAdded(piece);
}

bool gfxBody::RemoveShadowPiece(gfxGeometryPiece* piece)
{
    const auto it = std::find(m_shadows.begin(), m_shadows.end(), piece);
    if (it == m_shadows.end())
        return false;
    m_shadows.erase(it);
    if (m_lod)
        m_lod->OnShadowPieceRemoved(piece);
    return true;
}

void gfxBody::DeletePieces()
{
    std::vector<gfxGeometryPiece*> pieces;
    // The list is emptied first, so it never shows a deleted piece during the loop. The handler is
    // told before each deletion, while the pointer is still valid.
    pieces.swap(m_pieces);
    for (gfxGeometryPiece* piece : pieces) {
        if (m_lod)
            m_lod->OnPieceRemoved(piece);
        delete piece;
    }
    SetBoundsDirty();
}

void gfxBody::DeleteShadowPieces()
{
    std::vector<gfxGeometryPiece*> pieces;
    pieces.swap(m_shadows);
    for (gfxGeometryPiece* piece : pieces) {
        if (m_lod)
            m_lod->OnShadowPieceRemoved(piece);
        delete piece;
    }
}

void gfxBody::DeleteAllPieces()
{
    DeletePieces();
    DeleteShadowPieces();
}

void gfxBody::TakeBySwapId(int32_t id, std::vector<gfxGeometryPiece*>& list, bool shadows,
                           std::vector<gfxGeometryPiece*>* out)
{
    // The index moves on only past pieces that stay, since erasing shifts the next one into place.
    // For ids 7, 3, 7 and a request for 7, the first goes at index 0, the 3 is passed, and the
    // last goes at index 1.
    for (size_t i = 0; i < list.size();) {
        gfxGeometryPiece* piece = list[i];
        if (piece->GetSwappablePieceID() != id) {
            ++i;
            continue;
        }
        list.erase(list.begin() + std::ptrdiff_t(i));
        if (m_lod) {
            if (shadows)
                m_lod->OnShadowPieceRemoved(piece);
            else
                m_lod->OnPieceRemoved(piece);
        }
        if (!shadows)
            SetBoundsDirty();
        // With an output list the caller takes ownership of the pieces; without one they are
        // deleted here.
        if (out)
            out->push_back(piece);
        else
            delete piece;
    }
}

void gfxBody::RemovePiecesBySwapId(int32_t id, bool pieces, bool shadows)
{
    if (pieces)
        TakeBySwapId(id, m_pieces, false, nullptr);
    if (shadows)
        TakeBySwapId(id, m_shadows, true, nullptr);
}

void gfxBody::ExtractPiecesBySwapId(int32_t id, std::vector<gfxGeometryPiece*>* pieces,
                                    std::vector<gfxGeometryPiece*>* shadows)
{
    if (pieces)
        TakeBySwapId(id, m_pieces, false, pieces);
    if (shadows)
        TakeBySwapId(id, m_shadows, true, shadows);
}

void gfxBody::CollectPiecesBySwapId(int32_t id, std::vector<gfxGeometryPiece*>* pieces,
                                    std::vector<gfxGeometryPiece*>* shadows) const
{
    // The pieces stay in the body, which still owns them. Results are appended to what the lists
    // already hold, and a null list skips that kind.
    if (pieces)
        for (gfxGeometryPiece* p : m_pieces)
            if (p->GetSwappablePieceID() == id)
                pieces->push_back(p);
    if (shadows)
        for (gfxGeometryPiece* p : m_shadows)
            if (p->GetSwappablePieceID() == id)
                shadows->push_back(p);
}

void gfxBody::CollectPiecesByTag(uint32_t tag, std::vector<gfxGeometryPiece*>* pieces,
                                 std::vector<gfxGeometryPiece*>* shadows) const
{
    if (pieces)
        for (gfxGeometryPiece* p : m_pieces)
            if (p->GetTypeTag() == tag)
                pieces->push_back(p);
    if (shadows)
        for (gfxGeometryPiece* p : m_shadows)
            if (p->GetTypeTag() == tag)
                shadows->push_back(p);
}

int gfxBody::CopyPiecesBySwapId(int32_t id, const gfxBody& source, bool pieces, bool shadows)
{
    bool added = false;
    if (pieces) {
        // The source must be another body, because AddPiece would otherwise grow the list being
        // walked. The result is 0 if at least one clone was added, else -1.
        for (const gfxGeometryPiece* p : source.m_pieces) {
            if (p->GetSwappablePieceID() != id)
                continue;
            if (gfxGeometryPiece* clone = p->Clone()) {
                AddPiece(clone);
                added = true;
            }
        }
    }
    if (shadows) {
        for (const gfxGeometryPiece* p : source.m_shadows) {
            if (p->GetSwappablePieceID() != id)
                continue;
            if (gfxGeometryPiece* clone = p->Clone()) {
                AddShadow(clone);
                added = true;
            }
        }
    }
    return added ? 0 : -1;
}

void gfxBody::RebuildShadowPieces()
{
    DeleteShadowPieces();
    std::vector<gfxGeometryPiece*> sources;
    // With a handler the volumes are built from level 0 only; the finished volumes then pass to
    // the body through AddShadow.
    if (m_lod)
        m_lod->GetLevelPieces(0, sources);
    else
        sources = m_pieces;
    std::vector<gfxGeometryPiece*> volumes;
    gfxShadowVolume::BuildShadowVolumes(sources, volumes);
    for (gfxGeometryPiece* volume : volumes)
        AddShadow(volume);
}

void gfxBody::SetShadowsVisible(bool visible)
{
    const gfxRenderTargetCache* cache = gfxRenderTargetCache::Get();
    if (!cache || !cache->shadowVolumeGeneration)
        return;
    gfxPhaseManager* phases = gfxPhaseManager::Get();
    const uint32_t phase = phases ? phases->GetPhaseID(visible ? "ShadowVisible" : "Shadow") : gfxPhaseManager::kNoPhase;
    for (gfxGeometryPiece* piece : m_shadows) {
        // Made unique before the phase is set, so other pieces sharing the effect keep theirs.
        piece->GetEffect().MakeUnique();
        piece->SetFlags(gfxPieceRefreshPending);
        piece->GetEffect().SetPhaseId(phase);
    }
}

void gfxBody::SetPieceFlags(bool notPickable, bool pickTreeDisabled)
{
    // Remembered as well as applied, so pieces added later get the same flags from AddPiece.
    // Shadow pieces are left alone.
    m_notPickable = notPickable;
    m_pickTreeDisabled = pickTreeDisabled;
    for (gfxGeometryPiece* piece : m_pieces)
        ApplyPieceFlags(piece);
}

void gfxBody::SetLODHandler(gfxLODHandler* handler)
{
    if (handler == m_lod)
        return;
    // The body owns its handler, so the previous one is deleted; the test above keeps a repeated
    // call from deleting the one in use.
    delete m_lod;
    m_lod = handler;
}

int gfxBody::SetNumBones(int count)
{
    m_skeleton.SetNumBones(count);
    SetBoundsDirty();
    return 0;
}

gfxMorphWeightArrayImpl* gfxBody::GetMorphWeights(int index) const
{
    return index >= 0 && size_t(index) < m_morphWeights.size() ? m_morphWeights[size_t(index)].Get() : nullptr;
}

int gfxBody::FindMorphWeights(utlStringId name) const
{
    for (size_t i = 0; i < m_morphWeights.size(); ++i)
        if (m_morphWeights[i].IsValid() && m_morphWeights[i]->GetName() == name)
            return int(i);
    return -1;
}

void gfxBody::ShareMorphWeights(MorphWeights& weights)
{
    if (!weights.IsValid())
        return;
    const int found = FindMorphWeights(weights->GetName());
    // The name decides: the caller's handle is redirected to the array the body already has, and
    // the one it came with is let go.
    if (found >= 0) {
        weights = m_morphWeights[size_t(found)];
        return;
    }
    // The caller's handle accounts for one reference, so a count of 1 means nobody else uses the
    // array and it is taken directly; from 2 on, the body takes a clone.
    if (weights->GetRefCount() > 1) {
        if (gfxMorphWeightArrayImpl* copy = weights->Clone())
            weights = copy;
    }
    m_morphWeights.push_back(weights);
}

void gfxBody::AddListener(gfxBodyListener* listener)
{
    if (listener)
        m_listeners.push_back(listener);
}

void gfxBody::RemoveListener(gfxBodyListener* listener)
{
    // Removes every entry for the listener, even if it was added more than once, and does nothing
    // if it is not there.
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener), m_listeners.end());
}
