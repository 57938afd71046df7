#pragma once
// Textured quads spanned by four anchor points: each quad is a scene body
// of its own whose four vertices (a strip, corners 0 and 3 opposite) are
// rewritten each frame where its corners stand. All quads share the unlit
// textured effect, each with its own texture. A quad whose time ran out is
// drawn once more and removed at the next update. Main thread only.
#include "client/mv/specialfx/vfxpoint.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <map>

class gfxBodyBase;
class gfxGeometryPiece;

namespace Morvane {

class SceneBody;
class WorldSceneManager;

struct DynamicQuadInstance {
    bool unlimited = false;
    float remainingTime = 0.0f;
    utlRefHandle<SceneBody> sceneBody;  // null once released
    gfxGeometryPiece* piece = nullptr;  // the body's
    VfxPoint corners[4];
};

// The 20-byte vertex of quads, traces and blob shadows.
struct VfxTexturedVertex {
    float x, y, z;
    float u, v;
};
static_assert(sizeof(VfxTexturedVertex) == 20);

class DynamicQuadManager {
public:
    explicit DynamicQuadManager(WorldSceneManager* world);
    virtual ~DynamicQuadManager();
    DynamicQuadManager(const DynamicQuadManager&) = delete;
    DynamicQuadManager& operator=(const DynamicQuadManager&) = delete;

    // The corners are copied (their positions start at the origin until the
    // first update).
    int64_t AddQuad(const VfxPoint& c0, const VfxPoint& c1, const VfxPoint& c2, const VfxPoint& c3,
                    const assId& texture, float duration);
    void Update(float elapsed);
    // Quads riding the body freeze where they are and expire; a quad drawn by
    // the body lets it go without ending it.
    void RemoveBodyReferences(gfxBodyBase* body);
    bool HasQuad(int64_t id) const { return m_quads.count(id) != 0; }
    void StopQuad(int64_t id);
    const DynamicQuadInstance* FindQuad(int64_t id) const;
    size_t GetNumQuads() const { return m_quads.size(); }

private:
    WorldSceneManager* m_world;
    std::map<int64_t, DynamicQuadInstance> m_quads;
    effEffect m_effect;
    static int64_t s_nextId;
};

}  // namespace Morvane
