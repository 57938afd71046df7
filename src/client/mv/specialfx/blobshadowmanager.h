#pragma once
// Soft dark patches on the ground under registered casters. All blobs share
// one scene body (made with the first blob, kept until the manager goes)
// with one piece: each update rebuilds a quad per caster drawn in the
// world's latest frame, laid across the caster's ground normal (smoothed by
// 0.15 of the difference per visible frame, not renormalised), sized by its
// bounding radius times its x scale, written into appending regions of its
// buffers, and multiplied into the frame by the blob texture through
// "SrcBlend" zero and "DestBlend" source colour. Main thread only.
#include "lumarc/graphics/Effects/effEffect.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <map>
#include <vector>

class gfxBodyBase;
class gfxGeometryPiece;

namespace Morvane {

class SceneBody;
class WorldSceneManager;

struct BlobShadowInstance {
    utlRefHandle<SceneBody> caster;
    matVector3 normal{0.0f, 1.0f, 0.0f};  // smoothed
};

class FuzzyBlobShadowManager {
public:
    explicit FuzzyBlobShadowManager(WorldSceneManager* world);
    virtual ~FuzzyBlobShadowManager();
    FuzzyBlobShadowManager(const FuzzyBlobShadowManager&) = delete;
    FuzzyBlobShadowManager& operator=(const FuzzyBlobShadowManager&) = delete;

    // -1 (nothing made) for a null caster.
    int64_t AddBlobShadow(SceneBody* caster);
    void Update();
    // Blobs of casters drawing the body go at once; the shared body leaving
    // the world is let go (the next blob makes another).
    void RemoveBodyReferences(gfxBodyBase* body);
    bool HasBlobShadow(int64_t id) const { return m_blobs.count(id) != 0; }
    void RemoveBlobShadow(int64_t id) { m_blobs.erase(id); }
    const BlobShadowInstance* FindBlob(int64_t id) const;
    size_t GetNumBlobs() const { return m_blobs.size(); }
    SceneBody* GetSharedBody() const { return m_body.Get(); }
    gfxGeometryPiece* GetSharedPiece() const { return m_piece; }

private:
    void MakeSharedBody();

    WorldSceneManager* m_world;
    std::map<int64_t, BlobShadowInstance> m_blobs;
    utlRefHandle<SceneBody> m_body;
    gfxGeometryPiece* m_piece = nullptr;
    effEffect m_effect;
    static int64_t s_nextId;
};

}  // namespace Morvane
