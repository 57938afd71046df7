/*
 * Reads stored body masters of versions 1 to 5 from a chunk stream and turns them into the pieces,
 * shadows, skeleton and connection data of a gfxBody. ReadLegacyBodyMaster picks the order of
 * sections by version, ReadNodeMasters picks a reader by tag, and the node readers build pieces
 * through ReadLegacyPiece and ReadLegacyShadow. Finished pieces wait in a Conversion and reach the
 * body once the whole stream has been read, so a failed read adds none. Skeleton, connection
 * points and records are read straight into the body and may be partly filled after a failure.
 */
#include "lumarc/graphics/gfxBodyMassageMachine.h"

#include "compat/d3dx9/d3dx9mesh.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/graphics/Effects/effTypes.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "lumarc/graphics/gfxGeometryPieceMorphed.h"
#include "lumarc/graphics/gfxGeometryPieceSkinned.h"
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"
#include "lumarc/graphics/gfxShadowVolume.h"
#include "lumarc/physics/phyBodyMassageMachine.h"
#include "lumarc/physics/phyBoundingBox.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileOSFile.h"

#include <memory>
#include <string>
#include <vector>

namespace {

const char* const kSource = "graphics/gfxBodyMassageMachine";

// BMAS encloses the file. Its node masters are GEOM, SKNM and MRFM, holding a GNOD, SNOD or MNOD
// each, after an optional NODE header. GPCE is a piece, SHDV a shadow, and SSND wraps one piece of
// a version 5 SNOD.
constexpr uint32_t kTagBMAS = assFourCC('B', 'M', 'A', 'S');
constexpr uint32_t kTagNODE = assFourCC('N', 'O', 'D', 'E');
constexpr uint32_t kTagGEOM = assFourCC('G', 'E', 'O', 'M');
constexpr uint32_t kTagGNOD = assFourCC('G', 'N', 'O', 'D');
constexpr uint32_t kTagGPCE = assFourCC('G', 'P', 'C', 'E');
constexpr uint32_t kTagSHDV = assFourCC('S', 'H', 'D', 'V');
constexpr uint32_t kTagSKNM = assFourCC('S', 'K', 'N', 'M');
constexpr uint32_t kTagSNOD = assFourCC('S', 'N', 'O', 'D');
constexpr uint32_t kTagSSND = assFourCC('S', 'S', 'N', 'D');
constexpr uint32_t kTagMRFM = assFourCC('M', 'R', 'F', 'M');
constexpr uint32_t kTagMNOD = assFourCC('M', 'N', 'O', 'D');

// Fewest bytes a nested chunk can take in either mode; bounds every count
// read before anything is made for it.
constexpr int64_t kMinChunkBytes = 8;

void Report(const char* text) { COR_REPORT(kSource, corLevelError, "%s", text); }

// The unit is the least number of bytes one entry can take, so a count that passes may still run
// out later, but cannot ask for far more memory than the stream could fill. Three pieces at 8
// bytes need 24 and are refused with 20 left. The 64-bit product cannot overflow for the 32-bit
// counts passed here.
bool CountFits(stoChunkReader& reader, int64_t count, int64_t unit, const char* what)
{
    if (count >= 0 && count * unit <= reader.GetBytesLeft())
        return true;
    COR_REPORT(kSource, corLevelError, "Invalid %s count %lld unserializing gfxBodyMassageMachine", what,
               static_cast<long long>(count));
    return false;
}

// The name is interned in the global string table, which lets bone names from different chunks be
// compared as ids. On failure out keeps its former value.
int ReadName(stoChunkReader& reader, utlStringId& out)
{
    std::string text;
    if (reader.ReadString(text) < 0)
        return -1;
    out = utlStringTable::GetGlobal().AddString(text.c_str());
    return 0;
}

// What a node master's header gives every piece of the node.
struct Node {
    // Reaches the pieces of plain nodes through TakeNode; skinned and morphed nodes read it and do
    // not apply it.
    int32_t value = 0;
    utlStringId name;
    gfxGeometryPiece::UserData userData;
};

// The pieces one conversion collects (never shared between conversions).
// Whatever is still held when the conversion ends was not handed on.
struct Conversion {
    explicit Conversion(gfxBody& b) : body(b) {}
    // After a successful conversion both lists have been cleared and nothing is deleted here.
    // Every early return of ReadLegacyBodyMaster past the version checks relies on this clean-up.
    ~Conversion()
    {
        for (gfxGeometryPiece* p : pieces)
            delete p;
        for (gfxGeometryPiece* p : shadows)
            delete p;
    }
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    gfxBody& body;
    std::vector<gfxGeometryPiece*> pieces;
    std::vector<gfxGeometryPiece*> shadows;
    // Bind matrices of the skinned nodes, by bone name, for the skeleton.
    std::vector<std::pair<utlStringId, matMatrix4x4>> bindMatrices;
};

// Each bind matrix into the skeleton bone of its name (names the skeleton
// lacks are skipped).
void ApplyBindMatrices(Conversion& c)
{
    phySkeleton& skeleton = c.body.GetSkeleton();
    // When two skinned nodes name the same bone, the matrix read later replaces the earlier one.
    for (const auto& [name, matrix] : c.bindMatrices) {
        const int bone = skeleton.FindBoneIndex(name);
        if (bone >= 0 && skeleton.GetBone(bone).m_shared.IsValid())
            skeleton.GetBone(bone).m_shared->m_inverseBindMatrix = matrix;
    }
}

// The tag of the next chunk where a plain value may stand instead: the
// binary form reads the first word and puts it back, so that a value is
// never taken for a damaged chunk header.
uint32_t PeekTagOrValue(stoChunkReader& reader)
{
    if (reader.GetMode() != stoChunkBinary)
        return reader.PeekChunkTag();
    const int64_t at = reader.Tell();
    uint32_t word = 0;
    // A failed read gives 0, which equals none of the tags, so the caller goes on to read a plain
    // value.
    if (reader.ReadUint32(&word) < 0 || reader.Seek(at) < 0)
        return 0;
    return word;
}

// The tag of a chunk that may follow before the end of the current one.
uint32_t PeekOptionalTag(stoChunkReader& reader) { return reader.AtChunkEnd() ? 0 : reader.PeekChunkTag(); }

int ReadNodeHeader(stoChunkReader& reader, Node& node)
{
    // The header is either a bare integer or a NODE chunk. In the bare form name and userData keep
    // their defaults, so the node's pieces get no name from it.
    if (PeekTagOrValue(reader) != kTagNODE)
        return reader.ReadInt32(&node.value);
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetVersion() < 1 || scope.GetVersion() > 2)
        return -1;
    // Results are gathered with |= here and in the readers below. A negative number has its sign
    // bit set and no later OR can clear it: 0 | -1 | 1 is still -1, so one test at the end finds a
    // failure in any step.
    int result = 0;
    if (scope.GetVersion() == 2) {
        // The node's user data has the piece's own stored form.
        gfxGeometryPiece holder;
        result |= holder.UnserializeUserData(reader);
        node.userData = holder.GetUserData();
    }
    result |= reader.ReadInt32(&node.value);
    result |= ReadName(reader, node.name);
    return result < 0 ? -1 : 0;
}

// The piece's vertex-cache order when the device options ask for it.
void OptimizeIfAsked(gfxGeometryPiece& piece)
{
    // Without device options, or with the flag off, the piece keeps the order stored in the file.
    // Morphed pieces and skinned pieces of SNOD versions 4 and 5 come through here; plain pieces
    // do not.
    const gfxDeviceOptions* options = gfxDeviceOptions::Get();
    if (options && options->optionFlag2)
        piece.Optimize(D3DXMESHOPT_VERTEXCACHE | D3DXMESHOPT_COMPACT);
}

// The node's piece: bound to the node's bone, with its value and user data.
void TakeNode(gfxGeometryPiece& piece, const Node& node)
{
    piece.SetBoneId(node.name);
    piece.SetVisibilityValue(node.value);
    piece.GetUserData() = node.userData;
}

// 'GNOD' versions 1 and 2.
int ReadPlainNode(stoChunkReader& reader, Conversion& c, const Node& node)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagGNOD) {
        Report("Invalid TAG unserializing gfxGeometryNode");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > 2) {
        Report("Invalid chunk version unserializing gfxGeometryNode");
        return -1;
    }
    int32_t count = 0;
    if (reader.ReadInt32(&count) < 0 || !CountFits(reader, count, kMinChunkBytes, "piece"))
        return -1;
    int result = 0;
    for (int32_t i = 0; i < count; ++i) {
        // The unique_ptr owns the piece until the list takes it, so a return in between frees a
        // half-read piece.
        auto piece = std::make_unique<gfxGeometryPiece>();
        if (gfxBodyMassageMachine::ReadLegacyPiece(reader, *piece) < 0)
            return -1;
        TakeNode(*piece, node);
        c.pieces.push_back(piece.release());
    }
    int32_t shadows = 0;
    // Version 1 stores no shadow count: a SHDV chunk right after the pieces means one shadow,
    // anything else none. Version 2 stores the count and may have several.
    if (version == 1)
        shadows = PeekOptionalTag(reader) == kTagSHDV ? 1 : 0;
    else if (reader.ReadInt32(&shadows) < 0 || !CountFits(reader, shadows, kMinChunkBytes, "shadow"))
        return -1;
    for (int32_t i = 0; i < shadows; ++i) {
        auto piece = std::make_unique<gfxGeometryPiece>();
        if (gfxBodyMassageMachine::ReadLegacyShadow(reader, *piece) < 0)
            return -1;
        TakeNode(*piece, node);
        c.shadows.push_back(piece.release());
    }
    phyBoundingBox bounds;
    // The node's box is read to keep the stream in step and then dropped, since the pieces have
    // bounds of their own. A failed read still fails the node.
    result |= bounds.Unserialize(reader);
    return result < 0 ? -1 : result;
}

// 'GEOM' version 1: a node header and its 'GNOD'.
int ReadPlainNodeMaster(stoChunkReader& reader, Conversion& c)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagGEOM) {
        Report("Invalid TAG unserializing gfxGeometryNodeMaster");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        Report("Invalid chunk version unserializing gfxGeometryNodeMaster");
        return -1;
    }
    Node node;
    if (ReadNodeHeader(reader, node) < 0)
        return -1;
    return ReadPlainNode(reader, c, node);
}

// 'MNOD' version 1: the node bounds, the weights its pieces share, the pieces.
int ReadMorphedNode(stoChunkReader& reader, Conversion& c, const Node& node)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagMNOD) {
        // The master's name, as the format's own reader reports it.
        Report("Invalid TAG unserializing gfxMorphedGeometryNodeMaster");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        Report("Invalid chunk version unserializing gfxMorphedGeometryNode");
        return -1;
    }
    phyBoundingBox bounds;
    int result = bounds.Unserialize(reader);
    // One weight array serves the whole node and is handed to each piece by pointer; the handle
    // keeps it alive while the pieces are being read.
    utlRefHandle<gfxMorphWeightArrayImpl> weights(new gfxMorphWeightArrayImpl());
    if (result < 0 || weights->Unserialize(reader) < 0)
        return -1;
    int32_t count = 0;
    if (reader.ReadInt32(&count) < 0 || !CountFits(reader, count, kMinChunkBytes, "piece"))
        return -1;
    for (int32_t i = 0; i < count; ++i) {
        auto piece = std::make_unique<gfxGeometryPieceMorphed>();
        piece->SetWeights(weights.Get());
        // A starting value: ReadLegacyPiece replaces it with the box stored in the piece when
        // there is one that is not empty, and otherwise marks the bounds dirty.
        piece->SetBounds(bounds);
        if (gfxBodyMassageMachine::ReadLegacyPiece(reader, *piece) < 0)
            return -1;
        OptimizeIfAsked(*piece);
        piece->SetFlags(gfxPieceRefreshPending);
        piece->GetEffect().SetTransformMode(TM_MORPHING);
        // Of the node header only the user data is applied; unlike TakeNode, this sets neither
        // bone id nor visibility value.
        piece->GetUserData() = node.userData;
        c.pieces.push_back(piece.release());
        if (PeekOptionalTag(reader) == kTagSHDV) {
            COR_REPORT(kSource, corLevelError, "Unimplemented code reached");
            stoChunkReaderScope skipped(reader);
        }
    }
    return result;
}

// 'MRFM' version 1: a node header and its 'MNOD'.
int ReadMorphedNodeMaster(stoChunkReader& reader, Conversion& c)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagMRFM) {
        Report("Invalid TAG unserializing gfxMorphedGeometryNodeMaster");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        Report("Invalid chunk version unserializing gfxMorphedGeometryNodeMaster");
        return -1;
    }
    Node node;
    if (ReadNodeHeader(reader, node) < 0)
        return -1;
    return ReadMorphedNode(reader, c, node);
}

using Palette = std::vector<utlStringId>;

int ReadNames(stoChunkReader& reader, Palette& names)
{
    int32_t count = 0;
    if (reader.ReadInt32(&count) < 0 || !CountFits(reader, count, 1, "bone name"))
        return -1;
    // The check above used one byte per name as the floor, so the list is never sized beyond the
    // number of bytes left in the stream.
    names.resize(size_t(count));
    for (utlStringId& n : names)
        if (ReadName(reader, n) < 0)
            return -1;
    return 0;
}

// The skinned node's piece: its palette, no bone of its own, the node's
// name when it has none, and the node's user data.
void TakeSkinnedNode(gfxGeometryPieceSkinned& piece, const Node& node, const Palette& palette)
{
    piece.SetBonePalette(palette);
    piece.SetBoneId(utlStringId());
    // ReadLegacyPiece sets the first label from the chunk, which stores a name from version 6 on.
    // Pieces of older chunks therefore take the node's name here, and the second label is passed
    // back unchanged.
    if (!piece.GetFirstLabel().IsValid())
        piece.SetLabels(node.name, piece.GetSecondLabel());
    piece.GetUserData() = node.userData;
}

// The shadow gets the palette of the piece it belongs to, because the bone indices in its vertices
// count into a palette in the same way. Nothing is added to the list if the read fails.
int ReadSkinnedShadow(stoChunkReader& reader, Conversion& c, const Node& node, const Palette& palette)
{
    auto shadow = std::make_unique<gfxGeometryPieceSkinned>();
    if (gfxBodyMassageMachine::ReadLegacyShadow(reader, *shadow) < 0)
        return -1;
    TakeSkinnedNode(*shadow, node, palette);
    c.shadows.push_back(shadow.release());
    return 0;
}

// 'SNOD' versions 2 to 5. `lists` holds the palette of each piece (one for
// all when it holds one); version 5 brings its own.
int ReadSkinnedNode(stoChunkReader& reader, Conversion& c, const Node& node, const std::vector<Palette>& lists,
                    const Palette& names)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagSNOD) {
        Report("Invalid TAG unserializing gfxSkinnedGeometryNode");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version == 1) {
        Report("This version of skinned GEO files is no longer supported, please re-export this mesh");
        return -1;
    }
    if (version < 2 || version > 5) {
        Report("Invalid chunk version unserializing gfxSkinnedGeometryNode");
        return -1;
    }
    // Takes the boxes that are read just to move past them. Their place depends on the version: at
    // the end in 2, at the start in 3 and 4, in front of each piece in 5.
    phyBoundingBox dropped;
    // Each SSND chunk is complete in itself: box, piece, bone names, a shadow flag and, when that
    // is set, the shadow. The lists and names of the master are not used, and no bind matrices are
    // stored in this version.
    if (version == 5) {
        uint32_t count = 0;
        if (reader.ReadUint32(&count) < 0 || !CountFits(reader, count, kMinChunkBytes, "piece"))
            return -1;
        for (uint32_t i = 0; i < count; ++i) {
            stoChunkReaderScope inner(reader);
            if (!inner.Succeeded() || inner.GetTag() != kTagSSND) {
                Report("Invalid TAG unserializing gfxSkinnedGeometryNode");
                return -1;
            }
            auto piece = std::make_unique<gfxGeometryPieceSkinned>();
            Palette palette;
            bool shadow = false;
            if (dropped.Unserialize(reader) < 0 || gfxBodyMassageMachine::ReadLegacyPiece(reader, *piece) < 0)
                return -1;
            piece->BuildPickTree();
            OptimizeIfAsked(*piece);
            if (ReadNames(reader, palette) < 0 || reader.ReadBool(&shadow) < 0)
                return -1;
            TakeSkinnedNode(*piece, node, palette);
            c.pieces.push_back(piece.release());
            if (shadow && ReadSkinnedShadow(reader, c, node, palette) < 0)
                return -1;
        }
        return 0;
    }
    if (version >= 3 && dropped.Unserialize(reader) < 0)
        return -1;
    int32_t matrices = 0;
    // The floor is 16 bytes, one for each number of the matrix, low enough for either mode of the
    // reader.
    if (reader.ReadInt32(&matrices) < 0 || !CountFits(reader, matrices, 16, "bind matrix"))
        return -1;
    for (int32_t i = 0; i < matrices; ++i) {
        matMatrix4x4 m;
        if (reader.ReadFloatArray(16, &m.m[0][0]) < 0)
            return -1;
        // One per bone name, in the order of the names.
        if (size_t(i) < names.size())
            c.bindMatrices.emplace_back(names[size_t(i)], m);
    }
    int32_t count = 0;
    if (reader.ReadInt32(&count) < 0 || !CountFits(reader, count, kMinChunkBytes, "piece"))
        return -1;
    for (int32_t i = 0; i < count; ++i) {
        if (lists.size() > 1 && size_t(i) >= lists.size()) {
            COR_REPORT(kSource, corLevelError, "Skinned piece %d has no bone list unserializing gfxSkinnedGeometryNode",
                       int(i));
            return -1;
        }
        // No lists means the full name list for each piece, one list is shared by the pieces, and
        // several are matched by position. With 3 lists, pieces 0 to 2 take lists 0 to 2, and a
        // piece 3 was refused above.
        const Palette& palette = lists.empty() ? names : lists[lists.size() > 1 ? size_t(i) : 0];
        auto piece = std::make_unique<gfxGeometryPieceSkinned>();
        if (gfxBodyMassageMachine::ReadLegacyPiece(reader, *piece) < 0)
            return -1;
        TakeSkinnedNode(*piece, node, palette);
        if (version == 4)
            OptimizeIfAsked(*piece);
        c.pieces.push_back(piece.release());
        if (version == 4) {
            // Version 4 has one more integer after each piece, read and dropped. It must be
            // consumed before the peek, or the shadow chunk behind it would not be seen.
            int32_t ignored = 0;
            if (reader.ReadInt32(&ignored) < 0)
                return -1;
            if (PeekOptionalTag(reader) == kTagSHDV && ReadSkinnedShadow(reader, c, node, palette) < 0)
                return -1;
        }
    }
    if (version == 2 && dropped.Unserialize(reader) < 0)
        return -1;
    return 0;
}

// 'SKNM' versions 1 to 4: a node header, the bone names and their lists,
// then the 'SNOD'.
int ReadSkinnedNodeMaster(stoChunkReader& reader, Conversion& c)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagSKNM) {
        Report("Invalid TAG unserializing gfxSkinnedGeometryNodeMaster");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > 4) {
        Report("Invalid chunk version unserializing gfxSkinnedGeometryNodeMaster");
        return -1;
    }
    Node node;
    if (ReadNodeHeader(reader, node) < 0)
        return -1;
    Palette names;
    std::vector<Palette> lists;
    // Versions 2 and 3 store index lists followed by the names, version 1 just the names. Version
    // 4 stores neither, which fits a version 5 SNOD that brings a palette with each piece.
    if (version == 2 || version == 3) {
        int32_t count = 0;
        if (reader.ReadInt32(&count) < 0 || !CountFits(reader, count, 1, "bone list"))
            return -1;
        // The indices are held back because the names they refer to come later in the stream. With
        // names hip, knee, foot, the lists {0, 2} and {1} become the palettes {hip, foot} and
        // {knee}.
        std::vector<std::vector<int32_t>> indices(static_cast<size_t>(count));
        for (std::vector<int32_t>& list : indices) {
            int32_t k = 0;
            if (reader.ReadInt32(&k) < 0 || !CountFits(reader, k, 1, "bone index"))
                return -1;
            list.resize(size_t(k));
            for (int32_t& index : list)
                if (reader.ReadInt32(&index) < 0)
                    return -1;
        }
        if (ReadNames(reader, names) < 0)
            return -1;
        // A single list is the whole name list; others name bones by index.
        if (indices.size() > 1)
            for (const std::vector<int32_t>& list : indices) {
                Palette palette;
                for (int32_t index : list) {
                    // The index comes from the file and is used as a subscript just below, so both
                    // ends are checked. One bad index fails the whole body.
                    if (index < 0 || size_t(index) >= names.size()) {
                        COR_REPORT(kSource, corLevelError,
                                   "Invalid bone index %d unserializing gfxSkinnedGeometryNodeMaster", int(index));
                        return -1;
                    }
                    palette.push_back(names[size_t(index)]);
                }
                lists.push_back(std::move(palette));
            }
    } else if (version == 1 && ReadNames(reader, names) < 0) {
        return -1;
    }
    return ReadSkinnedNode(reader, c, node, lists, names);
}

// `count` node masters of the kinds the body version allows.
int ReadNodeMasters(stoChunkReader& reader, Conversion& c, bool morphed)
{
    int32_t count = 0;
    if (reader.ReadInt32(&count) < 0 || !CountFits(reader, count, kMinChunkBytes, "node"))
        return -1;
    int result = 0;
    for (int32_t i = 0; i < count; ++i) {
        // At the end of the enclosing chunk the tag is 0, which matches no branch and ends in -1,
        // so a count larger than the nodes present is an error. MRFM is accepted when morphed is
        // set, which is the case for body versions 4 and 5.
        const uint32_t tag = PeekOptionalTag(reader);
        int read;
        if (tag == kTagGEOM)
            read = ReadPlainNodeMaster(reader, c);
        else if (tag == kTagSKNM)
            read = ReadSkinnedNodeMaster(reader, c);
        else if (tag == kTagMRFM && morphed)
            read = ReadMorphedNodeMaster(reader, c);
        else
            return -1;
        if (read < 0)
            return -1;
        result |= read;
    }
    return result;
}

// Version 1 keeps its skeleton in a file of its own.
int ReadSkeletonFile(stoChunkReader& reader, phySkeleton& skeleton)
{
    std::string name;
    if (reader.ReadString(name) < 0)
        return -1;
    std::string path;
    if (!assSearchPaths::Instance().FindFile(name.c_str(), path)) {
        // Reported as a warning, yet the -1 stops the conversion: a version 1 body is not built
        // without its skeleton.
        COR_REPORT(kSource, corLevelWarning, "cannot locate the skeleton file: %s", name.c_str());
        return -1;
    }
    stoFileOSFile file;
    if (file.Open(path.c_str(), 1) < 0) {
        COR_REPORT(kSource, corLevelWarning, "Cannot open the skeleton file: %s", name.c_str());
        return -1;
    }
    // The reader works on the file by pointer. Being declared after it, the reader is destroyed
    // first.
    stoChunkReader skeletonReader(&file);
    return skeletonReader.IsValid() ? phyBodyMassageMachine::ReadSkeleton(skeletonReader, skeleton) : -1;
}

// Fills skeleton, connection points and records in one call, for body versions 3 and 4. Version 5
// stores the same three parts separately and reads them in three steps.
int ReadPhysicsBody(stoChunkReader& reader, gfxBody& body)
{
    return phyBodyMassageMachine::ReadBodyParts(reader, body.GetSkeleton(), body.GetConnectionPoints(),
                                                body.GetRecords());
}

} // namespace

namespace gfxBodyMassageMachine {

// Reads one GPCE chunk into a piece the caller has made, which may be a plain, skinned or morphed
// one. The header grew with the versions, so each field is read under its own test and the order
// of the tests is the order in the file. A version 4 chunk, for example, gives swappable id, an
// ignored integer, face count, face type, box, effect, index buffer and stream 0. After a failure
// the piece may be half filled and must be thrown away.
int ReadLegacyPiece(stoChunkReader& reader, gfxGeometryPiece& piece)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagGPCE) {
        Report("Invalid TAG unserializing gfxGeometryPiece");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    if (version < 1 || version > 7) {
        Report("Invalid chunk version unserializing gfxGeometryPiece");
        return -1;
    }
    int result = 0;
    int32_t ignored = 0, swappable = 0, faces = 0, weights = 0;
    uint32_t faceType = 0;
    utlStringId name;
    if (version == 3)
        result |= reader.ReadInt32(&ignored);
    if (version >= 4)
        result |= reader.ReadInt32(&swappable);
    if (version == 4)
        result |= reader.ReadInt32(&ignored);
    if (version >= 6)
        result |= ReadName(reader, name);
    result |= reader.ReadInt32(&faces);
    result |= reader.ReadUint32(&faceType);
    if (version == 7)
        result |= reader.ReadInt32(&weights);
    phyBoundingBox bounds;
    if (version >= 2)
        result |= bounds.Unserialize(reader);
    // The gathered header results are tested first, so that the effect and the buffers are not
    // read from a position that is already wrong. The order of the three reads is the order in the
    // file.
    if (result < 0 || piece.GetEffect().Unserialize(reader) < 0 || piece.GetIndexBuffer().Unserialize(reader) < 0 ||
        piece.GetStream(0).Unserialize(reader) < 0)
        return -1;
    // Fields a version does not store keep the values they were declared with: the id is 0 before
    // version 4, the name is unset before version 6 and the weight count is 0 before version 7.
    piece.SetSwappablePieceID(swappable);
    piece.SetLabels(name, piece.GetSecondLabel());
    piece.SetGeometry(nullptr, nullptr, faces, int(faceType), weights);
    // Version 1 stores no box, and a stored box may be empty. In both cases the bounds are marked
    // dirty rather than set, so that an empty box is not taken for the piece's real extent.
    if (version >= 2 && !bounds.IsEmpty())
        piece.SetBounds(bounds);
    else
        piece.SetFlags(gfxPieceBoundsDirty);
    // Works from the piece's effect and vertex stream, so it has to come after both have been
    // read.
    piece.AddMissingVBElements(piece.GetEffect());
    piece.SetFlags(gfxPieceRefreshPending);
    // Counts and indices come from the file: a piece that names vertices it
    // does not have is refused.
    if (!piece.ValidateGeometry())
        return -1;
    // Follows ValidateGeometry so that the tree is built from indices already known to be in
    // range. Later versions do not build it here; ReadSkinnedNode does so itself for SNOD version
    // 5.
    if (version == 1)
        piece.BuildPickTree();
    // Catches a failure that the reader has recorded but none of the calls above returned.
    return reader.HasFailed() ? -1 : result;
}

// A SHDV chunk holds just an index buffer and a vertex stream. Effect, face type, face count and
// flags are therefore set here, and the bounds are marked dirty because none are stored.
int ReadLegacyShadow(stoChunkReader& reader, gfxGeometryPiece& piece)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagSHDV) {
        Report("Invalid TAG unserializing gfxShadowVolume");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        Report("Invalid chunk version unserializing gfxShadowVolume");
        return -1;
    }
    piece.GetEffect().Load(assId("LumShadowProjection.fx"));
    if (piece.GetIndexBuffer().Unserialize(reader) < 0 || piece.GetStream(0).Unserialize(reader) < 0)
        return -1;
    // The face count is derived from the indices, three to a triangle: 36 indices give 12 faces.
    // Indices left over after the last full triangle are not counted.
    piece.SetGeometry(nullptr, nullptr, int(piece.GetIndexBuffer().GetCount() / 3), gfxFaceTriList, 0);
    // Shadow geometry is drawn, never picked.
    piece.SetFlags(gfxPiecePickTreeDisabled | gfxPieceNotPickable | gfxPieceNoVisNormals | gfxPieceBoundsDirty);
    if (!piece.ValidateGeometry())
        return -1;
    return reader.HasFailed() ? -1 : 0;
}

int ReadLegacyBodyMaster(stoChunkReader& reader, gfxBody& body)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded() || scope.GetTag() != kTagBMAS) {
        Report("Invalid TAG unserializing gfxBodyMaster");
        return -1;
    }
    const uint32_t version = scope.GetVersion();
    // Version 0 is refused without a message, unlike versions above 5.
    if (version == 0)
        return -1;
    if (version > 5) {
        Report("Invalid chunk version unserializing gfxBodyMaster");
        return -1;
    }
    Conversion c(body);
    int result = 0;
    // Keeps the result and says whether to go on. The && chains below depend on it: each section
    // starts where the one before ended, so nothing may be read after a failed step. Positive
    // results do not stop the chain and are passed on to the caller.
    auto step = [&result](int read) {
        result |= read;
        return read >= 0;
    };
    bool ok = true;
    switch (version) {
    case 1:
        COR_REPORT(kSource, corLevelWarning, "Legacy unserializer being used");
        ok = step(ReadSkeletonFile(reader, body.GetSkeleton())) && step(ReadNodeMasters(reader, c, false));
        break;
    case 2:
        ok = step(phyBodyMassageMachine::ReadSkeleton(reader, body.GetSkeleton())) &&
             step(ReadNodeMasters(reader, c, false));
        break;
    // Here the nodes come before the skeleton, so no node reader may rely on the body's bones.
    // Anything that needs them has to wait until the switch is done.
    case 3:
        ok = step(ReadNodeMasters(reader, c, false)) && step(ReadPhysicsBody(reader, body));
        break;
    case 4:
        ok = step(ReadPhysicsBody(reader, body)) && step(ReadNodeMasters(reader, c, true));
        break;
    // This is version 5, since the other values were handled or refused above. The records are
    // read against the connection points, which therefore have to be loaded first.
    default:
        ok = step(phyBodyMassageMachine::ReadSkeleton(reader, body.GetSkeleton())) &&
             step(body.GetConnectionPoints().Load(reader)) &&
             step(phyBodyMassageMachine::ReadRecords(reader, body.GetConnectionPoints(), body.GetRecords())) &&
             step(ReadNodeMasters(reader, c, true));
        break;
    }
    if (!ok)
        return -1;
    // Bone names are looked up now because the skeleton is complete in every version at this
    // point. Doing it while reading the nodes would find no bones in version 3.
    ApplyBindMatrices(c);
    // Each piece is given the address of the body's own skeleton, not of a copy, so the pieces
    // depend on the body staying alive.
    for (gfxGeometryPiece* p : c.pieces)
        p->SetSkeleton(&body.GetSkeleton());
    for (gfxGeometryPiece* p : c.shadows)
        p->SetSkeleton(&body.GetSkeleton());
    body.UpdateConnections();
    for (gfxGeometryPiece* p : c.pieces)
        body.AddPiece(p);
    // The body holds these pieces now. Without this clear the Conversion's destructor would delete
    // them as well on return.
    c.pieces.clear();
    for (gfxGeometryPiece* p : c.shadows)
        body.AddShadow(p);
    c.shadows.clear();
    const gfxRenderTargetCache* cache = gfxRenderTargetCache::Get();
    const gfxDeviceOptions* options = gfxDeviceOptions::Get();
    // Volumes are built when the cache asks for them, the device processes vertices in hardware
    // and the body has no shadow pieces yet. Shadows that came with the file thus take precedence
    // over generated ones.
    if (cache && cache->shadowVolumeGeneration && options && options->hardwareVertexProcessing &&
        body.GetShadowPieces().empty()) {
        std::vector<gfxGeometryPiece*> volumes;
        // Reads the pieces back from the body, so it must come after the AddPiece loop; earlier
        // the list would lack the converted pieces.
        gfxShadowVolume::BuildShadowVolumes(body.GetPieces(), volumes);
        for (gfxGeometryPiece* v : volumes)
            body.AddShadow(v);
    }
    return result < 0 ? -1 : result;
}

}  // namespace gfxBodyMassageMachine
