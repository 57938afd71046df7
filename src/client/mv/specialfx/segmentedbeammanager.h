#pragma once
// Beams along chains of shared segments (lightning, rays, tethers). Each
// beam is a scene body of its own over "MVBeam.fx": every update refreshes
// its segments, shakes their inner points across the segment with plane
// gradient noise (unless its seed is 0) and rebuilds four 44-byte vertices
// and six 16-bit indices per piece between neighbouring points, from which
// the effect builds the ribbon facing the camera. A beam goes in the update
// that takes its time below zero, or when it has lost every segment. Main
// thread only.
#include "client/mv/specialfx/vfxsegment.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/util/utlRefCount.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

class gfxBodyBase;
class gfxGeometryPiece;

namespace Morvane {

class SceneBody;
class WorldSceneManager;

struct SegmentedBeamInstance {
    bool unlimited = false;
    float remainingTime = 0.0f;
    float seed = 0.0f;  // the noise's phase; 0 turns it off
    utlRefHandle<SceneBody> sceneBody;  // null once released
    gfxGeometryPiece* piece = nullptr;  // the body's
    std::vector<VfxSegment::Ptr> segments;
    float speed = 0.0f;
    float scale = 0.0f;
    float width = 0.0f;
    uint32_t mappingMode = 0;
};

// The beam effect's vertex: point, neighbour, then width, alpha, corner
// and texture step, then the texture coordinate.
struct BeamVertex {
    static constexpr const char* kDeclaration = "position0 float3 normal0 float3 tex0 float4 tex1 float1";
    float point[3];
    float neighbour[3];
    float width;
    float alpha;
    float corner;
    float textureStep;
    float textureCoordinate;
};
static_assert(sizeof(BeamVertex) == 44);

class SegmentedBeamManager {
public:
    // Pieces of one beam, at most: four vertices each keep the 16-bit
    // indices within range.
    static constexpr size_t kMaxPieces = 16384;

    explicit SegmentedBeamManager(WorldSceneManager* world) : m_world(world) {}
    virtual ~SegmentedBeamManager();
    SegmentedBeamManager(const SegmentedBeamManager&) = delete;
    SegmentedBeamManager& operator=(const SegmentedBeamManager&) = delete;

    // -1 (nothing made) for no segments.
    int64_t AddBeam(const std::vector<VfxSegment::Ptr>& segments, const assId& texture, float duration, float tileRate,
                    float animRate, float speed, float scale, float width, uint32_t mappingMode);
    void Update(float time, float elapsed);
    // False when the beam is to go.
    bool UpdateInstance(SegmentedBeamInstance& beam, float time, float elapsed);
    // Segments with a point on the body leave their beams; a beam left with
    // none, or drawn by the body, expires.
    void RemoveBodyReferences(gfxBodyBase* body);
    bool HasBeam(int64_t id) const { return m_beams.count(id) != 0; }
    void StopBeam(int64_t id);
    const SegmentedBeamInstance* FindBeam(int64_t id) const;
    SegmentedBeamInstance* FindBeam(int64_t id)
    {
        const auto it = m_beams.find(id);
        return it == m_beams.end() ? nullptr : &it->second;
    }
    size_t GetNumBeams() const { return m_beams.size(); }

private:
    WorldSceneManager* m_world;
    std::map<int64_t, SegmentedBeamInstance> m_beams;
    std::vector<BeamVertex> m_vertices;  // scratch, kept between updates
    std::vector<uint16_t> m_indices;
    static int64_t s_nextId;
};

}  // namespace Morvane
