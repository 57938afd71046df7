#pragma once
// A geometry piece whose vertices follow the bones of its owner's skeleton:
// each vertex holds a position, up to three stored blend weights and four
// blend-index bytes into the piece's bone palette. Skinned on the graphics
// hardware (the palette goes to the effect) or on the processor into a
// second stream drawn as rigid geometry. Stored as chunk 'GSKN' wrapping
// the plain piece's 'GPCE'.
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/math/matMatrix4x4.h"

#include <vector>

class phyBone;

class gfxGeometryPieceSkinned : public gfxGeometryPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'S', 'K', 'N');

    gfxGeometryPieceSkinned();
    gfxGeometryPieceSkinned(const gfxGeometryPieceSkinned& other);
    ~gfxGeometryPieceSkinned() override;

    uint32_t GetTypeTag() const override { return kTag; }
    int Render(gfxDisplayListEntry* context) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
    int Submit(gfxDisplayList* list) override;
    // The normals copy is made for the palette's bone count.
    int SubmitVisNormals(gfxDisplayList* list) override
    {
        return SubmitVisNormalsFor(list, int(m_palette.size()));
    }
    // The plain ordering over the pose (in the piece's space).
    int BuildDirectionalIndices(int directionSet) override;
    int GetWorldVertices(float* positions, float* normals) override;
    void UpdateBounds() override;
    bool IntersectRay(int kind, gfxPickRecord& query) override;
    void RefreshDeformation() override;
    // Also the hold on the twin of stream 0 last drawn.
    void ReleaseDeviceData() override;
    gfxGeometryPiece* Clone() const override { return new gfxGeometryPieceSkinned(*this); }
    int BuildPickTree() override { return -1; }
    // Resolves the palette against the skeleton when its revision moved.
    void BindToBone() override;
    // A combine group lists the whole palette.
    void GetCombineBoneNames(std::vector<utlStringId>& out) const override
    {
        out.insert(out.end(), m_palette.begin(), m_palette.end());
    }

    // Bone world transforms brought up to date, then each palette bone's
    // skinning matrix (inverse bind pose times world).
    void RefreshSkinMatrices();
    // Processor skinning of `source` into `destination` with the palette
    // `matrices` (`count` entries; an index past them uses entry 0). False
    // for no table, a layout without POSITION 0, or a failed lock.
    static bool SkinVertices(gfxVertexBufferImpl* source, const matMatrix4x4* const* matrices, int count,
                             gfxVertexBufferImpl* destination);
    void EnableSoftwareSkinning();
    void DisableSoftwareSkinning();
    void SetBonePalette(const std::vector<utlStringId>& names);
    const std::vector<utlStringId>& GetBonePalette() const { return m_palette; }
    const std::vector<const matMatrix4x4*>& GetSkinMatrices() const { return m_skinMatrices; }
    gfxVertexBuffer& GetOutputStream() { return m_output; }
    const effVertexDecl& GetCombinedDeclaration() const { return m_combined; }
    bool IsSoftwareSkinned() const { return (m_flags & gfxPieceSoftwareSkinned) != 0; }

    // Process-wide: every skinned piece skins on the processor while on.
    static bool& ForceSoftwareSkinning();
    // The positions the last triangle pick of a skinned piece was tested on.
    static gfxVertexBufferImpl* GetPickBuffer();
    static void RegisterCreators();

protected:
    // Appends the names of a skinned piece's palette this one lacks; `remap`
    // takes each of its bones to the merged position.
    int MergeCombinedBones(const gfxGeometryPiece& piece, std::vector<uint8_t>& remap) override;

private:
    // The skinning matrices brought into the piece's own space (copies: the
    // bones' cached ones are what draws and picks use) and a table of them.
    void LocalSkinMatrices(std::vector<matMatrix4x4>& local, std::vector<const matMatrix4x4*>& table);
    // Stream 0 skinned into a new buffer of positions and normals.
    int SkinIntoScratch(const matMatrix4x4* const* table, int count, uint32_t flags, gfxVertexBuffer& out);
    // The palette's matrices, or null for an empty palette.
    const matMatrix4x4* const* Matrices() const { return m_skinMatrices.empty() ? nullptr : m_skinMatrices.data(); }
    void RebuildCombined(const effVertexDecl& first);
    // Stream 0 with its blend weights and indices in the types `technique`
    // declares (the stream's twin, shared by every piece drawing it and made
    // again when the stream changes), or stream 0 itself when they match or
    // cannot be converted.
    gfxVertexBufferImpl* DeviceSkinStream(gfxVertexBufferImpl* stream, const effTechnique* technique);

    effVertexDecl m_combined;
    // With stream 1: the twin last drawn and its declaration combined with
    // stream 1's.
    gfxVertexBuffer m_deviceSkinFor;
    effVertexDecl m_deviceSkinCombined;
    std::vector<utlStringId> m_palette;
    std::vector<phyBone*> m_bones;
    std::vector<const matMatrix4x4*> m_skinMatrices;
    gfxVertexBuffer m_output;
};
