#pragma once
// The mesh piece of a body: one or two vertex streams, an optional index
// buffer, one effect instance, local bounds, an optional bone binding and
// per-piece user data. Base of the skinned and morphed pieces and of the
// pieces other subsystems draw. Stored as chunk 'GPCE' and made from chunks
// by a tag-keyed factory.
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/gfxIndexBuffer.h"
#include "lumarc/graphics/gfxPieceBase.h"
#include "lumarc/graphics/gfxVertexBuffer.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/storage/stoAbstractUnserializationFactory.h"
#include "ostrel2/util/corRefHandle.h"
#include "ostrel2/util/utlStringTable.h"

#include <cstdint>
#include <utility>
#include <vector>

class gfxBody;
class gfxDisplayList;
class gfxKDTriangleTree;
class gfxLightTriageBase;
struct gfxPickRecord;
class gfxShapeBuilder;
class gfxView;
class matMatrix4x4;
class matTransform;
class phySkeleton;
class stoChunkReader;
class stoChunkWriter;

// Piece flag bits.
enum : uint32_t {
    gfxPieceBoundsDirty = 0x1,
    gfxPieceRefreshPending = 0x2, // deformation set-up to redo at the next submission
    gfxPieceSkinned = 0x4,
    gfxPieceMorphed = 0x8,
    gfxPieceSoftwareSkinned = 0x10,
    gfxPieceSoftwareMorphed = 0x20,
    gfxPieceNoVisNormals = 0x40,
    gfxPiecePickTreeDisabled = 0x80,
    gfxPieceNotPickable = 0x100,
};

// Ray query kinds of IntersectRay.
enum gfxPieceRayKind : int {
    gfxRaySphere = 2,   // the world bounding sphere
    gfxRayBox = 3,      // the box in the piece's space
    gfxRaySphereBox = 4,
    gfxRayTriangles = 5, // triangle-exact
};

// Direct3D primitive types as pieces store them.
enum gfxPieceFaceType : int32_t {
    gfxFacePointList = 1,
    gfxFaceLineList = 2,
    gfxFaceLineStrip = 3,
    gfxFaceTriList = 4,
    gfxFaceTriStrip = 5,
    gfxFaceTriFan = 6,
};

class gfxGeometryPiece : public gfxPieceBase, public stoAbstractUnserializationFactory<gfxGeometryPiece> {
public:
    static constexpr uint32_t kTag = assFourCC('G', 'P', 'C', 'E');
    static constexpr uint32_t kUserDataTag = assFourCC('U', 'S', 'D', 'A');
    static constexpr uint32_t kVersion = 12;
    using UserData = std::vector<std::pair<utlStringId, utlStringId>>;

    gfxGeometryPiece();
    // Shares buffers, effect and pick tree; skeleton, transform and triage
    // are left for the new owner.
    gfxGeometryPiece(const gfxGeometryPiece& other);
    gfxGeometryPiece& operator=(const gfxGeometryPiece&) = delete;
    ~gfxGeometryPiece() override;

    // ---- gfxPieceBase ----
    uint32_t GetTypeTag() const override { return kTag; }
    int DrawPrimitives(gfxDevice* device) override;
    int Render(gfxDisplayListEntry* context) override;
    float GetZDepth() override { return m_zDepth; }
    const gfxVertexBufferImpl* GetVertexSlice() const override { return m_streams[0].Get(); }

    // ---- the piece's own operations ----
    virtual void SetSkeleton(phySkeleton* skeleton);
    // The owner's skeleton, then its bone (BoneId) or its transform, then
    // its light triage.
    virtual void SetOwnerBody(gfxBody* body);
    virtual phySkeleton* GetSkeleton() const { return m_skeleton; }
    virtual gfxLightTriageBase* GetLightTriage() const { return m_lightTriage; }
    virtual void SetLightTriage(gfxLightTriageBase* triage) { m_lightTriage = triage; }
    virtual int Serialize(stoChunkWriter& writer);
    int Unserialize(stoChunkReader& reader) override;
    virtual int Submit(gfxDisplayList* list);
    // Queues the visible-normals copy, made on first use.
    virtual int SubmitVisNormals(gfxDisplayList* list);
    virtual int GetNumVertices() const { return int(m_streams[0].GetCount()); }
    virtual int GetNumIndices() const { return int(m_index.GetCount()); }
    // Mesh operations (gfxGeometryPieceMesh.cpp). Positions as points,
    // normals, tangents and binormals as directions; stream 0 made private
    // first.
    virtual int TransformVertices(const matMatrix4x4& matrix);
    // D3DX in-place optimisation of a single-stream indexed triangle list.
    virtual int Optimize(uint32_t flags);
    // One index buffer per direction of set 0-3, farthest triangles first.
    virtual int BuildDirectionalIndices(int directionSet);
    // Positions through the world matrix, normals rotated; either may be null.
    virtual int GetWorldVertices(float* positions, float* normals);
    virtual void ReleaseDeviceData();
    virtual void UpdateBounds();
    virtual void SetBounds(const phyBoundingBox& box);
    // The query is the pick record in world space; a hit lowers its
    // distance and records this piece (hit point and normal as its flags ask).
    virtual bool IntersectRay(int kind, gfxPickRecord& query);
    // The record in the piece's space; the override stream (positions of
    // stream 0's vertices, e.g. skinned) replaces stream 0 and the tree.
    virtual bool IntersectTriangles(int kind, gfxPickRecord& local, gfxVertexBufferImpl* override);
    virtual void RefreshDeformation() { m_flags &= ~gfxPieceRefreshPending; }
    // Adds the elements the effect needs that the streams lack (a new stream 0).
    virtual int AddMissingVBElements(const effEffect& effect);
    virtual gfxGeometryPiece* Clone() const { return new gfxGeometryPiece(*this); }
    // 0 when a triangle tree for the current buffers is held; -1 when the
    // tree is disabled or cannot be built (then disabled for good).
    virtual int BuildPickTree();
    virtual void BindToBone();

    // ---- geometry ----
    void ReleaseGeometry();
    // A null buffer leaves that one as it is.
    int SetGeometry(gfxVertexBufferImpl* stream0, gfxIndexBufferImpl* indices, int numFaces, int faceType,
                    int weightsPerVertex);
    int SetFromShapeBuilder(const gfxShapeBuilder& builder);
    // Primitives the buffers can hold for the face type; every index must
    // name a vertex. Clamps NumFaces; false (and not pickable) when an index
    // is out of range.
    bool ValidateGeometry();

    // ---- directional indices and combining (gfxGeometryPieceMesh.cpp) ----
    // The current direction for the view's camera.
    void SelectDirection(gfxView* view);
    // The first directional buffer's triangles, deepest in the view first.
    int SortTrianglesForView(gfxView* view);
    // Same tag, indexed triangle lists, equal stream layouts and an equal
    // effect instance.
    bool CanCombineWith(const gfxGeometryPiece& other) const;
    // This piece takes the geometry of all `pieces` (itself among them, as a
    // rule) in new buffers; counts 0 are summed from the pieces. -1 leaves
    // every piece as it was.
    int StoreCombinedPieces(const std::vector<gfxGeometryPiece*>& pieces, uint32_t vertexCount,
                            uint32_t indexCount);
    // The bone names a combine group must list for this piece: its bone, if
    // bound to one (a piece with a palette names the whole palette).
    virtual void GetCombineBoneNames(std::vector<utlStringId>& out) const
    {
        if (m_boneId.IsValid())
            out.push_back(m_boneId);
    }

    // ---- creation from chunks ----
    // The piece of the next chunk's tag with pick tree and picking switched
    // off before it reads itself; null and -1 for an unknown tag.
    static int CreateFromChunk(stoChunkReader& reader, gfxGeometryPiece*& out);
    // As above, leaving the flags alone; an unknown tag's chunk is skipped.
    static int CreateAndRead(stoChunkReader& reader, gfxGeometryPiece*& out);
    // The engine's piece kinds of this file ('GPCE').
    static void RegisterCreators();
    // Picks go through the triangle trees while this is on (the default).
    static bool& PickTreeSwitch();

    // ---- fields ----
    gfxVertexBuffer& GetStream(int index) { return m_streams[index & 1]; }
    const gfxVertexBuffer& GetStream(int index) const { return m_streams[index & 1]; }
    gfxIndexBuffer& GetIndexBuffer() { return m_index; }
    const gfxIndexBuffer& GetIndexBuffer() const { return m_index; }
    effEffect& GetEffect() { return m_effect; }
    const effEffect& GetEffect() const { return m_effect; }
    // Brought up to date first.
    const phyBoundingBox& GetBounds();
    // The owner's transform or the bound bone's, rebound first when stale.
    matTransform* GetTransform();
    void SetTransform(matTransform* transform) { m_transform = transform; }
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t bits) { m_flags |= bits; }
    void ClearFlags(uint32_t bits) { m_flags &= ~bits; }
    bool HasFaces() const { return m_numFaces != 0; }
    bool BoundsDirty() const { return (m_flags & gfxPieceBoundsDirty) != 0; }
    bool MakeVisNormals() const { return (m_flags & gfxPieceNoVisNormals) == 0; }
    utlStringId GetBoneId() const { return m_boneId; }
    void SetBoneId(utlStringId bone);
    int32_t GetBoundRevision() const { return m_boundRevision; }
    uint32_t GetVisibilityMode() const { return m_visibilityMode; }
    void SetVisibilityMode(uint32_t mode) { m_visibilityMode = mode; }
    int32_t GetVisibilityValue() const { return m_visibilityValue; }
    void SetVisibilityValue(int32_t value) { m_visibilityValue = value; }
    int32_t GetSwappablePieceID() const { return m_swappableId; }
    void SetSwappablePieceID(int32_t id) { m_swappableId = id; }
    utlStringId GetFirstLabel() const { return m_labels[0]; }
    utlStringId GetSecondLabel() const { return m_labels[1]; }
    void SetLabels(utlStringId first, utlStringId second)
    {
        m_labels[0] = first;
        m_labels[1] = second;
    }
    UserData& GetUserData() { return m_userData; }
    const UserData& GetUserData() const { return m_userData; }
    int32_t GetNumFaces() const { return m_numFaces; }
    // The count alone, for pieces whose buffers are rewritten each frame.
    void SetNumFaces(int32_t numFaces) { m_numFaces = numFaces; }
    int32_t GetFaceType() const { return m_faceType; }
    // Any value: editors store primitive types unchecked.
    void SetFaceType(int32_t faceType) { m_faceType = faceType; }
    int32_t GetNumWeightsPerVertex() const { return m_weightsPerVertex; }
    std::vector<gfxIndexBuffer>& GetDirectionalIndices() { return m_directional; }
    int32_t GetCurrentDirection() const { return m_currentDirection; }
    void SetCurrentDirection(int32_t direction) { m_currentDirection = direction; }
    int32_t GetDirectionSet() const { return m_directionSet; }
    gfxKDTriangleTree* GetPickTree() const { return m_pickTree.Get(); }
    void SetDirectionSet(int32_t set) { m_directionSet = set; }

    // 'USDA' version 1: the user data; -1 (chunk skipped, data kept) for
    // another tag or version.
    int SerializeUserData(stoChunkWriter& writer) const;
    int UnserializeUserData(stoChunkReader& reader);

protected:
    // Whether an optional chunk `tag` comes next where a plain value may come
    // instead: a binary reader's peek at bytes that are no chunk header
    // fails it, and every read after.
    static bool NextChunkIs(stoChunkReader& reader, uint32_t tag);
    // SubmitVisNormals with the bone count the copy is made for.
    int SubmitVisNormalsFor(gfxDisplayList* list, int boneCount);
    // With the ray's origin outside the world bounding sphere, the sphere
    // must be hit no farther than the record allows.
    bool RayReachesSphere(const gfxPickRecord& query);
    // Combining: a piece with a bone palette merges `piece`'s bones into its
    // own and fills `remap` (piece bone -> merged bone); plain pieces have none.
    virtual int MergeCombinedBones(const gfxGeometryPiece& piece, std::vector<uint8_t>& remap)
    {
        (void)piece;
        (void)remap;
        return 0;
    }
    // Copies stream 0 when another holder shares it (before writing to it).
    int MakeStreamPrivate();
    // Binds the index buffer (the current directional one when there are any).
    void BindIndices();
    // The technique of the entry (or the piece's effect) gets the piece's
    // world matrix and inverse scale, and the morph weights when given.
    int SetWorldTransforms(gfxDisplayListEntry* context, int morphTargets, const float* morphWeights);
    // Read-only locks leave the buffer's contents stamp alone.
    static uint8_t* LockRead(gfxVertexBufferImpl* slice);
    // One buffer of `first`'s count holding both streams' elements (the
    // second's stream numbers set to 0) filled from each in turn.
    static int MergeStreams(gfxVertexBufferImpl* first, gfxVertexBufferImpl* second, uint32_t flags,
                            gfxVertexBuffer& out);

    gfxIndexBuffer m_index;
    gfxVertexBuffer m_streams[2];
    effEffect m_effect;
    phyBoundingBox m_bounds;
    utlStringId m_boneId;
    phySkeleton* m_skeleton = nullptr;
    int32_t m_boundRevision = -1;
    matTransform* m_transform = nullptr;
    gfxLightTriageBase* m_lightTriage = nullptr;
    float m_zDepth = 0.0f;
    int32_t m_visibilityValue = 0;
    uint32_t m_visibilityMode = 0;
    int32_t m_swappableId = 0;
    utlStringId m_labels[2];
    UserData m_userData;
    int32_t m_numFaces = 0;
    int32_t m_faceType = -1;
    int32_t m_weightsPerVertex = 0;
    corRefHandle<gfxKDTriangleTree> m_pickTree;
    uint32_t m_flags = gfxPieceBoundsDirty | gfxPieceRefreshPending;
    std::vector<gfxIndexBuffer> m_directional;
    int32_t m_currentDirection = 0;
    int32_t m_directionSet = 0;
    gfxGeometryPiece* m_visNormals = nullptr; // owned
    // The stream 0 the copy was made from (compared, never followed) and its
    // change stamp then: other vertices need a new copy.
    const gfxVertexBufferImpl* m_visNormalsSource = nullptr;
    uint32_t m_visNormalsStamp = 0;

private:
    void NewPickTree();
    void DropVisNormals();
    int ReadVertexStreams(stoChunkReader& reader, uint32_t version);
};
