#pragma once
// The owner of the client's procedural visual effects: afterimage trails,
// surface traces, dynamic quads, blob shadows and segmented beams, each in
// a sub-manager of its own made in that order over the world scene. The
// game client makes it with the scene, adds it to the scene's listeners,
// calls Update once a frame with the seconds since it started (the value it
// gives "gTime"), and deletes it after the special-effect and projectile
// managers. Every instance draws through a scene body of its own (the blob
// shadows share one). Stopping an instance expires it at the next update; a
// body leaving the world purges every instance that refers to it, and those
// of the bodies attached to it. One instance at a time; main thread only.
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/blobshadowmanager.h"
#include "client/mv/specialfx/dynamicquadmanager.h"
#include "client/mv/specialfx/motionblurmanager.h"
#include "client/mv/specialfx/segmentedbeammanager.h"
#include "client/mv/specialfx/surfacetracemanager.h"

#include <cstdint>
#include <vector>

class gfxBody;
class gfxBodyBase;

namespace Morvane {

class VfxManager : public WorldSceneManager::Listener {
public:
    // Publishes itself; one at a time.
    explicit VfxManager(WorldSceneManager* world);
    // The afterimages first, then traces, quads, blobs and beams, each
    // ending the bodies it still holds (none the world ended already).
    virtual ~VfxManager();
    VfxManager(const VfxManager&) = delete;
    VfxManager& operator=(const VfxManager&) = delete;

    // Null while no manager exists.
    static VfxManager* Get() { return s_instance; }
    static VfxManager* Instance() { return s_instance; }

    // Seconds since the client started; the first call measures from 0.
    void Update(float time);

    void OnBodyRemoved(SceneBody* body) override;
    // The sub-managers forget the body, then the bodies attached to it, in
    // the order of its attachments, depth first.
    void RemoveBodyReferences(gfxBodyBase* body);

    int64_t AddBeam(const std::vector<VfxSegment::Ptr>& segments, const assId& texture, float duration, float tileRate,
                    float animRate, float speed, float scale, float width, uint32_t mappingMode)
    {
        return m_beams->AddBeam(segments, texture, duration, tileRate, animRate, speed, scale, width, mappingMode);
    }
    bool HasBeam(int64_t id) const { return m_beams->HasBeam(id); }
    void StopBeam(int64_t id) { m_beams->StopBeam(id); }
    int64_t AddQuad(const VfxPoint& c0, const VfxPoint& c1, const VfxPoint& c2, const VfxPoint& c3,
                    const assId& texture, float duration)
    {
        return m_quads->AddQuad(c0, c1, c2, c3, texture, duration);
    }
    bool HasQuad(int64_t id) const { return m_quads->HasQuad(id); }
    void StopQuad(int64_t id) { m_quads->StopQuad(id); }
    int64_t AddBlobShadow(SceneBody* caster) { return m_blobs->AddBlobShadow(caster); }
    bool HasBlobShadow(int64_t id) const { return m_blobs->HasBlobShadow(id); }
    void RemoveBlobShadow(int64_t id) { m_blobs->RemoveBlobShadow(id); }
    int64_t AddTrace(const VfxPoint& a, const VfxPoint& b, const assId& texture, float duration, float fadeTime)
    {
        return m_traces->AddTrace(a, b, texture, duration, fadeTime);
    }
    bool HasTrace(int64_t id) const { return m_traces->HasTrace(id); }
    void StopTrace(int64_t id) { m_traces->StopTrace(id); }
    // A duration of 0 or less spawns until the body goes or StopMotionBlur.
    void MotionBlur(gfxBody* body, float duration, float interval, float afterimageLife, float scale);
    void StopMotionBlur(gfxBody* body);

    MotionBlurManager& GetMotionBlurManager() { return *m_motionBlur; }
    SurfaceTraceManager& GetTraceManager() { return *m_traces; }
    DynamicQuadManager& GetQuadManager() { return *m_quads; }
    FuzzyBlobShadowManager& GetBlobShadowManager() { return *m_blobs; }
    SegmentedBeamManager& GetBeamManager() { return *m_beams; }
    WorldSceneManager* GetWorld() const { return m_world; }
    float GetLastTime() const { return m_lastTime; }

private:
    static VfxManager* s_instance;
    WorldSceneManager* m_world;
    float m_lastTime = 0.0f;
    MotionBlurManager* m_motionBlur;
    SurfaceTraceManager* m_traces;
    DynamicQuadManager* m_quads;
    FuzzyBlobShadowManager* m_blobs;
    SegmentedBeamManager* m_beams;
};

}  // namespace Morvane
