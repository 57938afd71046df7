#pragma once
// The engine's one store of debugging and editing visuals. A flag word says
// which are on; bodies, level-of-detail handlers and particle systems test
// it while they submit and queue the factory's pieces beside their own.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <memory>
#include <vector>

class effTextureImpl;
class gfxBody;
class gfxBodyBase;
class gfxDisplayList;
class gfxGeometryPiece;
class gfxLightManager;
class gfxLightTriageBase;
class gfxToolOutlineMaterial;
class gfxVisBodyBoundingVolume;
class gfxVisBodyBox;
class gfxVisBodySphere;
class gfxVisEdgeGhostCache;
class gfxVisShadowVolumeCache;
class gfxSelectionBoxPiece;
class gfxVisBonePiece;
class gfxVisCPPiece;
class gfxVisCurveLineList;
class gfxVisGroundPlanePiece;
class gfxVisPieceBox;
class gfxVisPieceSphere;
class gfxVisTripodPiece;

// Flag word bits.
enum : uint32_t {
    gfxToolPieceSphere = 0x1,
    gfxToolPieceBox = 0x2,
    gfxToolBodySphere = 0x4,
    gfxToolBodyBox = 0x8,
    gfxToolTripod = 0x10,
    gfxToolBoundingVolume = 0x20,
    gfxToolConnectionPoints = 0x40,
    gfxToolSkeleton = 0x80,
    gfxToolGroundPlane = 0x100,
    gfxToolShadowVolumes = 0x200,
    gfxToolEdges = 0x400,
    gfxToolOutline = 0x800,
    gfxToolLightMarkers = 0x1000,
    gfxToolParticleSpheres = 0x2000,
    gfxToolCurveLines = 0x4000,
};

class gfxToolFactory {
public:
    gfxToolFactory();
    ~gfxToolFactory();
    gfxToolFactory(const gfxToolFactory&) = delete;
    gfxToolFactory& operator=(const gfxToolFactory&) = delete;

    // The process's factory (null while none exists).
    static gfxToolFactory* GetInstance();

    // Builds every visual; always 0. An outline whose effect fails is dropped.
    int Initialize();
    // Deletes every visual (device shut down); Initialize may follow.
    void Release();

    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    bool IsOn(uint32_t bits) const { return (m_flags & bits) != 0; }

    // The skeleton display, the one switch of bit 0x80. Display sets the
    // bit and has the bone piece show that body's skeleton only (held
    // weakly; nothing once it is gone, nothing for null), with the bone of
    // that name highlighted whenever the skeleton has one. Hide clears the
    // bit. The choice outlives Release: the bone piece the next Initialize
    // builds shows the same body, as the bit still says.
    void DisplaySkeleton(gfxBody* body, const char* boneName = nullptr);
    void HideSkeleton() { m_flags &= ~uint32_t(gfxToolSkeleton); }

    // The per-piece visuals (bits 0x1, 0x2, 0x400, 0x800) for one piece,
    // right after the piece's own Submit.
    void SubmitTools(gfxGeometryPiece* piece, gfxDisplayList* list);
    // A mesh body's visuals after its pieces, in this order: the selection
    // box of a highlighted body, tripod, connection points, body sphere and
    // box, the bounding volume of its owner, one bone piece per bone, the
    // shadow-volume view of every shadow piece.
    void SubmitBodyTools(gfxBody& body, gfxDisplayList* list);
    // Connection points of a body that is no mesh body (no light triage).
    void SubmitConnectionPoints(gfxBodyBase& body, gfxDisplayList* list);
    // Bit 0x100: the ground-plane body.
    void SubmitGroundPlane(gfxDisplayList* list);
    // Bit 0x4000: every curve line of the list.
    void SubmitCurveLines(gfxDisplayList* list);
    gfxVisCurveLineList* GetCurveLines() const { return m_curves.get(); }

    // ---- marker bodies ----
    // The next marker of this pass, made when the pool is used up.
    gfxBody* GetSphereMarker();
    gfxBody* GetArrowMarker();
    gfxBody* MakeCheckerMarker(const matVector3& position, matColorInt a, matColorInt b);
    gfxBody* MakeBandMarker(const matVector3& position, matColorInt upper, matColorInt lower);
    gfxBody* MakeArrowMarker(const matVector3& direction, const matVector3& position, matColorInt color);
    // Deletes what each pool holds past its in-use count.
    void TrimMarkerPools();
    // The start of a marker pass: trimmed to the last pass, counts back to 0.
    void BeginMarkerPass();
    // A pass of light markers (bit 0x1000): an arrow along each directional
    // light, a two-band sphere at each hemispheric one (top over bottom), a
    // checkered sphere at each point light (colour and ambient), each at the
    // light's position and submitted on the list. Other kinds get none.
    void SubmitLightMarkers(gfxLightManager* manager, gfxDisplayList* list);
    size_t GetSphereMarkerCount() const { return m_spherePool.size(); }
    size_t GetArrowMarkerCount() const { return m_arrowPool.size(); }

    gfxVisPieceSphere* GetPieceSphere() const { return m_pieceSphere.get(); }
    gfxVisPieceBox* GetPieceBox() const { return m_pieceBox.get(); }
    gfxVisBodySphere* GetBodySphere() const { return m_bodySphere.get(); }
    gfxVisBodyBox* GetBodyBox() const { return m_bodyBox.get(); }
    gfxVisBodyBoundingVolume* GetBoundingVolume() const { return m_boundingVolume.get(); }
    gfxToolOutlineMaterial* GetOutline() const { return m_outline.get(); }
    gfxVisEdgeGhostCache* GetEdgeGhosts() const { return m_edges.get(); }
    gfxVisShadowVolumeCache* GetShadowVolumes() const { return m_shadows.get(); }
    gfxVisTripodPiece* GetTripod() const { return m_tripod.get(); }
    gfxVisCPPiece* GetConnectionPointsPiece() const { return m_points.get(); }
    gfxVisBonePiece* GetBonePiece() const { return m_bones.get(); }
    gfxSelectionBoxPiece* GetSelectionBox() const { return m_selection.get(); }
    gfxBody* GetGroundPlaneBody() const { return m_ground.get(); }

private:
    gfxBody* NextMarker(std::vector<gfxBody*>& pool, uint32_t& inUse, bool arrow);

    std::unique_ptr<gfxVisPieceSphere> m_pieceSphere;
    std::unique_ptr<gfxVisPieceBox> m_pieceBox;
    std::unique_ptr<gfxVisBodySphere> m_bodySphere;
    std::unique_ptr<gfxVisBodyBox> m_bodyBox;
    std::unique_ptr<gfxVisBodyBoundingVolume> m_boundingVolume;
    std::unique_ptr<gfxToolOutlineMaterial> m_outline;
    std::unique_ptr<gfxVisEdgeGhostCache> m_edges;
    std::unique_ptr<gfxVisShadowVolumeCache> m_shadows;
    std::unique_ptr<gfxVisTripodPiece> m_tripod;
    std::unique_ptr<gfxVisCPPiece> m_points;
    std::unique_ptr<gfxVisBonePiece> m_bones;
    std::unique_ptr<gfxSelectionBoxPiece> m_selection;
    std::unique_ptr<gfxBody> m_ground; // holds the ground-plane piece
    std::unique_ptr<gfxVisCurveLineList> m_curves;
    uint32_t m_arrowsInUse = 0;
    std::vector<gfxBody*> m_arrowPool;
    uint32_t m_spheresInUse = 0;
    std::vector<gfxBody*> m_spherePool;
    uint32_t m_flags = 0;
    // The skeleton display's body (weakly) and highlighted bone, once chosen.
    struct SkeletonChoice;
    std::unique_ptr<SkeletonChoice> m_skeleton;
};

// Level 0 of an existing texture: 2 x 2 cells of a and b; rows up to half
// the height in a, the rest in b; one colour. 0, or -1 after a report.
int localBuildCheckerboardTexture(effTextureImpl* texture, matColorInt a, matColorInt b);
int localBuildBandTexture(effTextureImpl* texture, matColorInt a, matColorInt b);
int localBuildMonotoneTexture(effTextureImpl* texture, matColorInt color);
