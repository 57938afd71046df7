#pragma once
// The morphed piece: a geometry piece whose base shape blends morph targets
// by the weights of a morph-weight array the body shares between its pieces.
// Targets are packed into the base vertices (a fixed number per vertex, each
// naming its weight by index) or kept in buffers of their own (target i - 1
// for weight i). Each layout morphs on the device (the effect blends) or on
// the processor into an output stream; the choice follows the effect's
// techniques, the 16-input budget of a vertex shader and two switches.
// Stored as chunk 'GMPH' wrapping 'GPCE' and 'MWGT'.
#include "lumarc/animation/anmSoftwareMorph.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"

#include <vector>

class gfxGeometryPieceMorphed : public gfxGeometryPiece {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'M', 'P', 'H');
    static constexpr uint32_t kVersion = 2;
    // Vertex-shader inputs a draw may use.
    static constexpr int kShaderInputBudget = 16;
    static constexpr int kMaxStreams = 16;

    gfxGeometryPieceMorphed();
    // Shares weights and target streams; a copy of a processor-morphed piece
    // gets buffers of its own.
    gfxGeometryPieceMorphed(const gfxGeometryPieceMorphed& other);
    ~gfxGeometryPieceMorphed() override;

    uint32_t GetTypeTag() const override { return kTag; }
    int Render(gfxDisplayListEntry* context) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;
    void RefreshDeformation() override;
    gfxGeometryPiece* Clone() const override { return new gfxGeometryPieceMorphed(*this); }
    // As the plain piece, then the body's weight array of the same name
    // replaces the piece's (or takes it in).
    void SetOwnerBody(gfxBody* body) override;
    // Packed targets only; streamed pieces -1.
    int Optimize(uint32_t flags) override;
    // Triangle picks test the morphed shape: without an override stream the
    // current morph is written into the shared pick buffer first.
    bool IntersectTriangles(int kind, gfxPickRecord& local, gfxVertexBufferImpl* override) override;
    // No pick tree: the shape changes with the weights.
    int BuildPickTree() override { return -1; }

    // Morphs stream 0 into the destination: the fast routines for the
    // registered layouts 1 to 3, the general routine for any other. True
    // when the device could take the active targets (targets in buffers of
    // their own); always true for packed targets.
    bool MorphVertices(gfxVertexBuffer& destination);
    // Picks the effect's technique list and answers whether to morph on the device.
    bool ChooseHardwareMorphing();
    int PrepareForHardwareMorphing();
    int PrepareForSoftwareMorphing();
    int CreateMorphOutput();
    void SetHardwareMorphing(bool on);
    // Morphs into the other piece's stream 0 (same vertex count): 0, or -1.
    int ApplyMorphTo(gfxGeometryPiece& piece);
    // A plain piece holding the current morphed shape; null when its buffer
    // cannot be made.
    gfxGeometryPiece* CreateMorphedCopy();

    // The general routines, for any destination layout. Streamed: the
    // number of targets added, or -1 when the base weight is exactly 1 and
    // the base was copied as it is.
    static int MorphStreamedGeneral(const anmMorphSource& source, gfxVertexBuffer& destination);
    static void MorphPackedGeneral(const anmMorphSource& source, gfxVertexBuffer& destination);
    // 1 - Σ weights 1 .. count - 1, 0 once that sum reaches 1.
    static float BaseWeight(const gfxMorphWeightArrayImpl* weights);

    // Process-wide switches: every piece morphs on the processor; the
    // device may blend targets kept in buffers of their own.
    static bool& ForceSoftwareMorphing();
    static bool& StreamedHardwareMorphingAllowed();
    static void RegisterCreator();

    gfxMorphWeightArrayImpl* GetWeights() const { return m_weights.Get(); }
    void SetWeights(gfxMorphWeightArrayImpl* weights) { m_weights = weights; }
    utlRefHandle<gfxMorphWeightArrayImpl>& GetWeightsHandle() { return m_weights; }
    bool HasPackedTargets() const { return m_packed; }
    void SetPackedTargets(bool packed) { m_packed = packed; }
    std::vector<gfxVertexBuffer>& GetTargetStreams() { return m_targets; }
    const std::vector<gfxVertexBuffer>& GetTargetStreams() const { return m_targets; }
    const gfxVertexBuffer& GetOutputStream() const { return m_output; }
    bool IsSoftwareMorphed() const { return (m_flags & gfxPieceSoftwareMorphed) != 0; }
    bool StreamedTechniqueAvailable() const { return m_streamedTechnique; }
    bool StreamedHardwareAllowed() const { return m_streamedAllowed; }
    int GetShaderInputs() const { return m_shaderInputs; }
    anmMorphSource GetMorphSource() const;

private:
    // Shader inputs a draw binding this many weights needs.
    int InputsFor(int weights) const { return m_shaderInputs + 2 * weights - 2; }
    int RenderStreamed(gfxDisplayListEntry* context);

    utlRefHandle<gfxMorphWeightArrayImpl> m_weights;
    bool m_packed = true;
    bool m_streamedTechnique = false;
    bool m_streamedAllowed = true;
    std::vector<gfxVertexBuffer> m_targets;
    gfxVertexBuffer m_output;
    int32_t m_shaderInputs = 0;
};
