#pragma once
// The engine's one store of debugging and editing visuals. A flag word says
// which are on; bodies, level-of-detail handlers and particle systems test
// it while they submit and queue the factory's pieces beside their own.
#include <cstdint>
#include <memory>

class gfxBodyBase;
class gfxDisplayList;
class gfxGeometryPiece;
class gfxLightTriageBase;
class gfxToolOutlineMaterial;
class gfxVisBodyBoundingVolume;
class gfxVisBodyBox;
class gfxVisBodySphere;
class gfxVisEdgeGhostCache;
class gfxVisPieceBox;
class gfxVisPieceSphere;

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

    // The per-piece visuals (bits 0x1, 0x2, 0x400, 0x800) for one piece,
    // right after the piece's own Submit.
    void SubmitTools(gfxGeometryPiece* piece, gfxDisplayList* list);
    // The per-body bounds visuals (bits 0x4, 0x8, 0x20) of a body, with the
    // body's light triage.
    void SubmitBodyTools(gfxBodyBase* body, gfxLightTriageBase* triage, gfxDisplayList* list);

    gfxVisPieceSphere* GetPieceSphere() const { return m_pieceSphere.get(); }
    gfxVisPieceBox* GetPieceBox() const { return m_pieceBox.get(); }
    gfxVisBodySphere* GetBodySphere() const { return m_bodySphere.get(); }
    gfxVisBodyBox* GetBodyBox() const { return m_bodyBox.get(); }
    gfxVisBodyBoundingVolume* GetBoundingVolume() const { return m_boundingVolume.get(); }
    gfxToolOutlineMaterial* GetOutline() const { return m_outline.get(); }
    gfxVisEdgeGhostCache* GetEdgeGhosts() const { return m_edges.get(); }

private:
    std::unique_ptr<gfxVisPieceSphere> m_pieceSphere;
    std::unique_ptr<gfxVisPieceBox> m_pieceBox;
    std::unique_ptr<gfxVisBodySphere> m_bodySphere;
    std::unique_ptr<gfxVisBodyBox> m_bodyBox;
    std::unique_ptr<gfxVisBodyBoundingVolume> m_boundingVolume;
    std::unique_ptr<gfxToolOutlineMaterial> m_outline;
    std::unique_ptr<gfxVisEdgeGhostCache> m_edges;
    uint32_t m_flags = 0;
};
