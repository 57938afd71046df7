#pragma once
// Traces: a textured ribbon swept by the line between two moving anchor
// points (a blade's two ends). Each update samples both points; samples
// older than the trace's fade time leave from the front, at most 100 are
// kept, and the ribbon is a strip from the oldest (u = 1) to the newest
// (u = 0), point A at v = 0 and B at v = 1. Each trace is a scene body of
// its own over the unlit textured effect. A trace whose time ran out is
// drawn once more and removed at the next update. Main thread only.
#include "client/mv/specialfx/dynamicquadmanager.h"
#include "client/mv/specialfx/vfxpoint.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstdint>
#include <deque>
#include <map>

class gfxBodyBase;
class gfxGeometryPiece;

namespace Morvane {

class SceneBody;
class WorldSceneManager;

struct SurfaceTraceSample {
    matVector3 a;  // relative to the trace body's position
    matVector3 b;
    float age = 0.0f;
};

struct SurfaceTraceInstance {
    bool unlimited = false;
    float remainingTime = 0.0f;
    float fadeTime = 0.0f;
    utlRefHandle<SceneBody> sceneBody;  // null once released
    gfxGeometryPiece* piece = nullptr;  // the body's
    VfxPoint a, b;
    std::deque<SurfaceTraceSample> samples;  // oldest first
};

class SurfaceTraceManager {
public:
    static constexpr size_t kMaxSamples = 100;

    explicit SurfaceTraceManager(WorldSceneManager* world);
    virtual ~SurfaceTraceManager();
    SurfaceTraceManager(const SurfaceTraceManager&) = delete;
    SurfaceTraceManager& operator=(const SurfaceTraceManager&) = delete;

    int64_t AddTrace(const VfxPoint& a, const VfxPoint& b, const assId& texture, float duration, float fadeTime);
    void Update(float elapsed);
    // A trace riding the body freezes both points and expires; a trace
    // drawn by the body lets it go without ending it.
    void RemoveBodyReferences(gfxBodyBase* body);
    bool HasTrace(int64_t id) const { return m_traces.count(id) != 0; }
    void StopTrace(int64_t id);
    const SurfaceTraceInstance* FindTrace(int64_t id) const;
    size_t GetNumTraces() const { return m_traces.size(); }

private:
    WorldSceneManager* m_world;
    std::map<int64_t, SurfaceTraceInstance> m_traces;
    effEffect m_effect;
    static int64_t s_nextId;
};

}  // namespace Morvane
