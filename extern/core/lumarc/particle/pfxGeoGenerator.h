#pragma once
// A point generator answering the stored position of a random vertex of a
// random plain or skinned piece of its own copy of a mesh body: particles
// born on a model's vertices. Positions are as stored (piece coordinates,
// bind pose), read through one vertex-buffer lock per call. Binds a body with
// device buffers, so it is read and used on the main thread.
#include "lumarc/assets/assId.h"
#include "lumarc/particle/pfxGenerator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

#include <vector>

class gfxBody;
class gfxBodyAdapter;
class gfxGeometryPiece;

class pfxGeoGenerator : public pfxPointGenerator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("GEOG");

    pfxGeoGenerator() = default;
    ~pfxGeoGenerator() override;
    pfxGeoGenerator(const pfxGeoGenerator&) = delete;
    pfxGeoGenerator& operator=(const pfxGeoGenerator&) = delete;

    // A new generator binding its own body to the same id.
    pfxPointGenerator* Clone() override;
    // (0, 0, 0) without pieces, or for a piece without vertices or buffer.
    matVector3 Generate(float t) override;
    uint32_t GetTag() const override { return kTag; }
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    // The id from the name (string policy, the id filter applied; the empty
    // name gives no id), then the body, its pieces and a new adapter.
    void SetBody(const std::string& name);
    // The adapter always views the current body: nothing is taken.
    void SetBodyAdapter(gfxBodyAdapter* adapter) { (void)adapter; }

    const assId& GetBodyId() const { return m_bodyId; }
    gfxBody* GetBody() const { return m_body; }
    gfxBodyAdapter* GetBodyAdapter() const { return m_adapter; }
    const std::vector<gfxGeometryPiece*>& GetPieces() const { return m_pieces; }

private:
    void DropBody();
    // Binds a new body to the id (none without an id or when binding fails),
    // keeps its plain and skinned pieces, rebuilds the adapter and announces
    // "BodyAdapter".
    void LoadBody();

    assId m_bodyId;
    gfxBody* m_body = nullptr;
    std::vector<gfxGeometryPiece*> m_pieces; // the body's
    gfxBodyAdapter* m_adapter = nullptr;
};
