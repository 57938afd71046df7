#pragma once
// The engine's mesh body: a body with a skeleton, drawn pieces, shadow
// pieces, an optional level-of-detail handler and a light triage, bound to
// a geometry asset whose master body it copies. Bodies bound to one asset
// share nothing but the asset: each holds its own clones of the pieces.
#include <cstdint>
#include <vector>

#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/graphics/gfxBodyBase.h"
#include "lumarc/graphics/gfxBodyPredicate.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/util/utlRefCount.h"
#include "ostrel2/util/utlStringTable.h"

class gfxBody;
class gfxBodyMaster;
class gfxGeometryPiece;
class gfxLightTriageBase;
class gfxLODHandler;
class gfxMorphWeightArrayImpl;
class stoChunkReader;
class stoChunkWriter;

// Load context of geometry assets: whether the master's pieces are made
// unpickable, and whether binding may return before the data is there.
class gfxBodyContext : public assContextBase {
public:
    static constexpr uint32_t kTag = assFourCC('C', 'G', 'B', 'D');
    gfxBodyContext() = default;
    gfxBodyContext(bool noPicking, bool noWait) : m_noPicking(noPicking), m_noWait(noWait) {}
    uint32_t GetType() const override { return kTag; }
    assContextBase* Clone() const override { return new gfxBodyContext(m_noPicking, m_noWait); }
    // The no-wait flag does not make another asset.
    bool Equals(const assContextBase& other) const override
    {
        return m_noPicking == static_cast<const gfxBodyContext&>(other).m_noPicking;
    }
    bool GetNoPicking() const { return m_noPicking; }
    void SetNoPicking(bool on) { m_noPicking = on; }
    bool GetNoWait() const { return m_noWait; }
    void SetNoWait(bool on) { m_noWait = on; }

private:
    bool m_noPicking = false;
    bool m_noWait = false;
};

// Told when a body goes. Never deleted through this interface.
class gfxBodyListener {
public:
    // Must not add or remove listeners of the body.
    virtual void OnBodyDestroyed(gfxBody* body) { (void)body; }
    virtual void OnBodyNotify1(gfxBody* body, void* value)
    {
        (void)body;
        (void)value;
    }
    virtual void OnBodyNotify2(gfxBody* body, void* value)
    {
        (void)body;
        (void)value;
    }

protected:
    ~gfxBodyListener() = default;
};

// A weak pointer: reads null once its body is destroyed.
class gfxBodySafePtr : public gfxBodyListener {
public:
    gfxBodySafePtr() = default;
    explicit gfxBodySafePtr(gfxBody* body);
    gfxBodySafePtr(const gfxBodySafePtr& other);
    gfxBodySafePtr& operator=(gfxBody* body);
    gfxBodySafePtr& operator=(const gfxBodySafePtr& other) { return *this = other.m_body; }
    ~gfxBodySafePtr();
    void Reset() { *this = nullptr; }
    gfxBody* Get() const { return m_body; }
    gfxBody* operator->() const { return m_body; }
    explicit operator bool() const { return m_body != nullptr; }
    void OnBodyDestroyed(gfxBody* body) override;

private:
    gfxBody* m_body = nullptr;
};

class gfxBody : public gfxBodyBase {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'B', 'D', 'Y');

    gfxBody();
    // An empty body with the source's piece flags, then CopyFrom.
    gfxBody(const gfxBody& other);
    gfxBody& operator=(const gfxBody&) = delete;
    ~gfxBody() override;

    // ---- the body base ----
    uint32_t GetTypeTag() const override { return kTag; }
    int GetBoneTransform(int index, matTransform& out) override { return m_skeleton.GetBoneTransform(index, out); }
    matTransform& GetTransform() override { return m_skeleton.GetRootTransform(); }
    matTransform& EditTransform(uint32_t dirtyBits) override
    {
        Invalidate(dirtyBits);
        return m_skeleton.GetRootTransform();
    }
    void Invalidate(uint32_t dirtyBits) override { m_skeleton.Invalidate(dirtyBits); }
    void UpdateConnections() override;
    int SubmitGeometry(gfxDisplayList& list) override;
    int SubmitShadowGeometry(gfxDisplayList& list) override;
    void UpdateBounds() override;
    void Reset() override;

    // ---- its own ----
    // The body chunk 'GBOD'.
    virtual int Serialize(stoChunkWriter& writer);
    virtual gfxLightTriageBase* GetLightTriage() const { return m_triage; }
    // Gives back an owned triage, then hands this one (not owned) to every piece.
    virtual void SetLightTriage(gfxLightTriageBase* triage);
    // Visible children only.
    virtual int SubmitChildren(gfxDisplayList& list);
    virtual int SubmitChildShadows(gfxDisplayList& list);
    // A fresh record: flags 0, distance the largest float.
    virtual bool Pick(const matVector3& origin, const matVector3& direction, int mode);
    // 0 bounding sphere, 1 bounding box, other modes the pieces.
    virtual bool PickDetailed(int mode, gfxPickRecord& record);

    // 'GBOD' into this body (the master's reader).
    int Unserialize(stoChunkReader& reader);

    // ---- the asset ----
    // 1 already loaded, 0 not yet, -1 failure (the body stays reset).
    int BindAsset(assContextBase* context, const assId& id);
    // Finishes a no-wait bind: the asset status, or -1 (asset released).
    int CompleteBind();
    bool IsAssetLoaded();
    bool IsAssetPending();
    void ReleaseAsset();
    const assId& GetAssetId() const { return m_assetId; }
    gfxBodyMaster* GetMaster() const { return m_asset.Get(); }
    // What the asset-load manager's callbacks are registered for.
    assHandleBase& GetAssetHandle() { return m_asset.Base(); }

    // Nothing for the body itself.
    gfxBody& CopyFrom(const gfxBody& source);

    // ---- pieces (owned once added) ----
    void AddPiece(gfxGeometryPiece* piece);
    bool RemovePiece(gfxGeometryPiece* piece);
    void AddShadow(gfxGeometryPiece* piece);
    bool RemoveShadowPiece(gfxGeometryPiece* piece);
    void DeletePieces();
    void DeleteShadowPieces();
    void DeleteAllPieces();
    void RemovePiecesBySwapId(int32_t id, bool pieces, bool shadows);
    void ExtractPiecesBySwapId(int32_t id, std::vector<gfxGeometryPiece*>* pieces,
                               std::vector<gfxGeometryPiece*>* shadows);
    void CollectPiecesBySwapId(int32_t id, std::vector<gfxGeometryPiece*>* pieces,
                               std::vector<gfxGeometryPiece*>* shadows) const;
    void CollectPiecesByTag(uint32_t tag, std::vector<gfxGeometryPiece*>* pieces,
                            std::vector<gfxGeometryPiece*>* shadows) const;
    // 0 when at least one clone was added, else -1.
    int CopyPiecesBySwapId(int32_t id, const gfxBody& source, bool pieces, bool shadows);
    // New shadow volumes from the pieces (the handler's level 0 with one).
    void RebuildShadowPieces();
    void SetShadowsVisible(bool visible);
    void SetPieceFlags(bool notPickable, bool pickTreeDisabled);
    bool IsNotPickable() const { return m_notPickable; }
    bool IsPickTreeDisabled() const { return m_pickTreeDisabled; }
    const std::vector<gfxGeometryPiece*>& GetPieces() const { return m_pieces; }
    const std::vector<gfxGeometryPiece*>& GetShadowPieces() const { return m_shadows; }
    int GetNumPieces() const { return int(m_pieces.size()); }
    gfxGeometryPiece* GetPiece(int index) const { return m_pieces[size_t(index)]; }

    gfxLODHandler* GetLODHandler() const { return m_lod; }
    // Owned from here on; the old one is deleted.
    void SetLODHandler(gfxLODHandler* handler);
    void SetShadowRange(float range) { m_shadowRange = range; }
    float GetShadowRange() const { return m_shadowRange; }
    int SetNumBones(int count);
    phySkeleton& GetSkeleton() { return m_skeleton; }
    const phySkeleton& GetSkeleton() const { return m_skeleton; }
    bool IsHighlighted() const { return m_highlighted; }
    void SetHighlighted(bool on) { m_highlighted = on; }

    // Weight arrays shared by the morphed pieces, one per name.
    using MorphWeights = utlRefHandle<gfxMorphWeightArrayImpl>;
    int GetNumMorphWeights() const { return int(m_morphWeights.size()); }
    gfxMorphWeightArrayImpl* GetMorphWeights(int index) const;
    int FindMorphWeights(utlStringId name) const;
    // The body's array of that name replaces the caller's; otherwise the
    // caller's (copied when shared) joins the body.
    void ShareMorphWeights(MorphWeights& weights);
    const std::vector<MorphWeights>& GetAllMorphWeights() const { return m_morphWeights; }

    // Duplicates allowed; removing drops every occurrence.
    void AddListener(gfxBodyListener* listener);
    void RemoveListener(gfxBodyListener* listener);

    gfxBody(gfxBody&&) = delete;

private:
    void ObtainLightTriage();
    void GiveBackLightTriage();
    void ApplyPieceFlags(gfxGeometryPiece* piece) const;
    void TakeOwnership(gfxGeometryPiece* piece);
    // Removes (and tells the handler of) every piece matching id; deletes
    // them unless out is given.
    void TakeBySwapId(int32_t id, std::vector<gfxGeometryPiece*>& list, bool shadows,
                      std::vector<gfxGeometryPiece*>* out);

    assId m_assetId;
    assHandle<gfxBodyMaster> m_asset;
    gfxLODHandler* m_lod = nullptr;
    phySkeleton m_skeleton;
    std::vector<gfxGeometryPiece*> m_pieces;
    std::vector<gfxGeometryPiece*> m_shadows;
    std::vector<gfxBodyListener*> m_listeners;
    std::vector<MorphWeights> m_morphWeights;
    float m_shadowRange = 50.0f;
    bool m_highlighted = false;
    gfxLightTriageBase* m_triage = nullptr;
    bool m_triageOwned = false;
    bool m_pickTreeDisabled = false;
    bool m_notPickable = false;
};
