// Vertex declarations: FVF codes, sorting and the edits, 'DECL' chunks in both
// versions and forms, and the factory's sharing of device declarations.
#include "support/effects_fixture.h"

#include "lumarc/graphics/Effects/effEffectStateManager.h"
#include "lumarc/graphics/Effects/effVertexDecl.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"

#include <functional>

namespace {

// Checks vertex layouts by flattening them to plain rows of numbers and comparing those with
// expected rows. Layouts come from FVF codes, from element lists closed by an end marker, or from
// chunks written to a memory file and read back. The edits are checked through the offsets they
// leave behind, which shift whenever an earlier element grows, appears or goes. The last test
// needs a device, and checks that equal layouts end up with one device declaration.
struct E {
    int usage, index, type, offset, stream = 0;
};

// Copies just the counted elements; the end marker that follows them is not part of
// GetElementCount.
std::vector<E> Elements(const effVertexDecl& d)
{
    std::vector<E> out;
    for (int i = 0; i < d.GetElementCount(); ++i) {
        const D3DVERTEXELEMENT9& e = d.GetElements()[i];
        out.push_back({e.Usage, e.UsageIndex, e.Type, e.Offset, e.Stream});
    }
    return out;
}

void ExpectElements(const effVertexDecl& d, const std::vector<E>& want, const std::string& what)
{
    const std::vector<E> got = Elements(d);
    // A size mismatch returns from this helper before the loop can index past the shorter list;
    // the calling test still goes on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].usage, want[i].usage) << what << " element " << i;
        EXPECT_EQ(got[i].index, want[i].index) << what << " element " << i;
        EXPECT_EQ(got[i].type, want[i].type) << what << " element " << i;
        EXPECT_EQ(got[i].offset, want[i].offset) << what << " element " << i;
        EXPECT_EQ(got[i].stream, want[i].stream) << what << " element " << i;
    }
}

// Takes the list without its end marker and appends it, so the count handed to SetElements
// includes the marker. The offsets given may all be zero, since the declaration that comes back is
// sorted and has its offsets summed.
effVertexDecl FromList(std::vector<D3DVERTEXELEMENT9> list)
{
    list.push_back(effVertexDecl::kEnd);
    effVertexDecl d;
    EXPECT_EQ(d.SetElements(int(list.size()), list.data()), 0);
    return d;
}

// Stream, offset and method are left at zero; the declaration works out the offset itself.
D3DVERTEXELEMENT9 El(BYTE type, BYTE usage, BYTE index = 0) { return {0, 0, type, 0, usage, index}; }

constexpr int POS = D3DDECLUSAGE_POSITION, NRM = D3DDECLUSAGE_NORMAL, TEX = D3DDECLUSAGE_TEXCOORD,
              BW = D3DDECLUSAGE_BLENDWEIGHT, BI = D3DDECLUSAGE_BLENDINDICES, COL = D3DDECLUSAGE_COLOR;
constexpr int F1 = D3DDECLTYPE_FLOAT1, F2 = D3DDECLTYPE_FLOAT2, F3 = D3DDECLTYPE_FLOAT3, F4 = D3DDECLTYPE_FLOAT4,
              C = D3DDECLTYPE_D3DCOLOR;

TEST(VertexDecl, FromFVF)
{
    // With LASTBETA_UBYTE4 the last of the three betas holds the indices, leaving two weights: 12
    // bytes of position, 8 of weights, 4 of indices and 12 of normal make 36. Without that flag
    // the blend data is left out and one report is made, so the same position and normal take 24.
    struct Case {
        uint32_t fvf;
        std::vector<E> elements;
        uint32_t size;
        int errors;
    } cases[] = {
        {D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, {{POS, 0, F3, 0}, {NRM, 0, F3, 12}, {TEX, 0, F2, 24}}, 32, 0},
        {D3DFVF_XYZB3 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL,
         {{POS, 0, F3, 0}, {BW, 0, F2, 12}, {BI, 0, C, 20}, {NRM, 0, F3, 24}}, 36, 0},
        {D3DFVF_XYZB3 | D3DFVF_NORMAL, {{POS, 0, F3, 0}, {NRM, 0, F3, 12}}, 24, 1},
        {D3DFVF_XYZ | D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1), {{POS, 0, F3, 0}, {TEX, 0, F2, 12}, {TEX, 1, F3, 20}}, 32, 0},
        {D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_PSIZE,
         {{D3DDECLUSAGE_POSITIONT, 0, F4, 0}, {D3DDECLUSAGE_PSIZE, 0, F1, 16}, {COL, 0, C, 20}, {COL, 1, C, 24}}, 28, 0},
        {D3DFVF_XYZ | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE1(0), {{POS, 0, F3, 0}, {TEX, 0, F1, 12}}, 16, 0},
    };
    for (const Case& c : cases) {
        // Made anew for each case, so the count below covers this one declaration.
        efftest::Reports reports;
        effVertexDecl d(c.fvf);
        ExpectElements(d, c.elements, "fvf " + std::to_string(c.fvf));
        EXPECT_EQ(d.GetVertexSize(), c.size) << c.fvf;
        EXPECT_EQ(reports.Count("FVF does not contain indices. Non-Indexed Skinning not supported"), c.errors);
    }
    EXPECT_EQ(effVertexDecl(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1).ToFVF(),
              uint32_t(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
}

TEST(VertexDecl, SortsAndEdits)
{
    efftest::Reports reports;
    effVertexDecl d = FromList({El(F3, POS), El(F2, TEX), El(F3, NRM)});
    ExpectElements(d, {{POS, 0, F3, 0}, {NRM, 0, F3, 12}, {TEX, 0, F2, 24}}, "sorted");

    effVertexDecl morph = FromList({El(F3, POS), El(F3, NRM)});
    // Five morph targets give six positions and six normals, counting the base ones, with two
    // index elements after the positions: 72 + 8 + 72 = 152 bytes.
    morph.AddMorphElements(5);
    std::vector<E> want;
    int offset = 0;
    for (int i = 0; i <= 5; ++i, offset += 12)
        want.push_back({POS, i, F3, offset});
    want.push_back({BI, 0, C, offset});
    want.push_back({BI, 1, C, offset + 4});
    offset += 8;
    for (int i = 0; i <= 5; ++i, offset += 12)
        want.push_back({NRM, i, F3, offset});
    ExpectElements(morph, want, "morphed");
    EXPECT_EQ(morph.GetVertexSize(), 152u);
    morph.RemoveMorphElements();
    ExpectElements(morph, {{POS, 0, F3, 0}, {NRM, 0, F3, 12}}, "morph removed");

    effVertexDecl skinned = FromList({El(F3, POS), El(F1, BW), El(D3DDECLTYPE_UBYTE4, BI), El(F2, TEX)});
    // The normal is new and is sorted in ahead of the texture coordinates. The indices exist in
    // both, so they are not doubled but change type from UBYTE4 to D3DCOLOR.
    skinned.Merge(FromList({El(C, BI), El(F3, NRM)}));
    ExpectElements(skinned, {{POS, 0, F3, 0}, {BW, 0, F1, 12}, {BI, 0, C, 16}, {NRM, 0, F3, 20}, {TEX, 0, F2, 32}},
                   "merged: the indices take the other's type");
    // The count is one more than the stored weights: one float means two bones. Asking for four
    // therefore widens the weights to three floats, and everything after them moves by 8 bytes,
    // the indices from 16 to 24.
    EXPECT_EQ(skinned.GetBonesPerVertex(), 2);
    EXPECT_EQ(skinned.SetBonesPerVertex(4), 0);
    ExpectElements(skinned, {{POS, 0, F3, 0}, {BW, 0, F3, 12}, {BI, 0, C, 24}, {NRM, 0, F3, 28}, {TEX, 0, F2, 40}},
                   "four bones");
    EXPECT_EQ(skinned.GetBonesPerVertex(), 4);
    skinned.Subtract(FromList({El(F3, NRM)}));
    skinned.RemoveSkinElements();
    ExpectElements(skinned, {{POS, 0, F3, 0}, {TEX, 0, F2, 12}}, "subtracted, skin removed");
    // With the skin elements gone there is no weight element to resize, so the call fails and the
    // layout counts as one bone per vertex.
    EXPECT_EQ(skinned.SetBonesPerVertex(3), -1) << "no weights";
    EXPECT_EQ(skinned.GetBonesPerVertex(), 1);

    effVertexDecl target = FromList({El(F3, POS)});
    // The arguments are the target stream and usage index. Offsets are summed per stream, so the
    // copied element starts at 0 in stream 1 although stream 0 already holds 12 bytes.
    FromList({El(F2, TEX)}).CopyTo(target, 1, 2);
    target.ComputeOffsets();
    ExpectElements(target, {{POS, 0, F3, 0}, {TEX, 2, F2, 0, 1}}, "copied to stream 1, index 2");
    // Streams run from 0 to 15, so 16 is the first value refused, by SetStream and CopyTo alike.
    EXPECT_EQ(target.SetStream(16), -1) << "16 streams";
    EXPECT_EQ(target.CopyTo(target, 16, -1), -1);
}

// Runs body on a chunk writer over a memory file and returns the bytes written. The inner scope
// ends the writer before the length is taken, and the file is rewound because reading would
// otherwise start at its end.
std::string WriteChunk(int mode, const std::function<void(stoChunkWriter&)>& body)
{
    stoFileMemory file(256);
    {
        stoChunkWriter writer(&file, mode);
        body(writer);
    }
    std::string bytes(size_t(file.GetLength()), '\0');
    file.Rewind();
    file.Read(bytes.data(), uint32_t(bytes.size()));
    return bytes;
}

// Returns what Unserialize returns, so callers can test refusals as well as successful reads.
int ReadChunk(const std::string& bytes, effVertexDecl& out)
{
    stoFileMemory file(bytes.data(), int(bytes.size()));
    stoChunkReader reader(&file);
    return out.Unserialize(reader);
}

constexpr uint32_t kDECL = assFourCC('D', 'E', 'C', 'L');

TEST(VertexDecl, ChunkRoundTripsAndOlderVersion)
{
    const effVertexDecl source(D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1);
    for (int mode : {stoChunkBinary, stoChunkText}) {
        const std::string bytes = WriteChunk(mode, [&](stoChunkWriter& w) { EXPECT_EQ(source.Serialize(w), 0); });
        effVertexDecl read;
        ASSERT_EQ(ReadChunk(bytes, read), 0) << mode;
        EXPECT_TRUE(read.SameElements(source)) << "mode " << mode;
    }

    // Version 1: 16-bit values and usage codes.
    const std::string v1 = WriteChunk(stoChunkBinary, [](stoChunkWriter& w) {
        // Each row holds the type first, the usage code third and the usage index last. The
        // version 1 codes are not Direct3D's usage numbers: 11 reads as POSITIONT, 3 as NORMAL, 6
        // as COLOR, 7 as TEXCOORD and 15 as SAMPLE. No offsets are written; 16, 28, 32 and 40 come
        // from adding up the element sizes.
        w.BeginChunk(kDECL, 1);
        const int32_t count = 5;
        w.WriteInt32(&count);
        const uint16_t values[5][4] = {{F4, 0, 11, 0}, {F3, 0, 3, 0}, {C, 0, 6, 1}, {F2, 0, 7, 0}, {F1, 0, 15, 0}};
        for (const auto& v : values)
            w.WriteUint16Array(4, v);
        w.EndChunk();
    });
    effVertexDecl old;
    ASSERT_EQ(ReadChunk(v1, old), 0);
    ExpectElements(old,
                   {{D3DDECLUSAGE_POSITIONT, 0, F4, 0}, {NRM, 0, F3, 16}, {COL, 1, C, 28}, {TEX, 0, F2, 32},
                    {D3DDECLUSAGE_SAMPLE, 0, F1, 40}},
                   "version 1");

    const std::string empty = WriteChunk(stoChunkBinary, [](stoChunkWriter& w) {
        w.BeginChunk(kDECL, 2);
        const int32_t zero = 0;
        w.WriteInt32(&zero);
        w.EndChunk();
    });
    // Starts with a position element, so that reading an empty chunk has to replace the old
    // contents and not just succeed.
    effVertexDecl none(D3DFVF_XYZ);
    ASSERT_EQ(ReadChunk(empty, none), 0);
    EXPECT_EQ(none.GetElementCount(), 0);
    EXPECT_EQ(none.GetElements()[0].Stream, 0xFF) << "the end marker alone";
}

TEST(VertexDecl, RefusesDamagedChunks)
{
    // Each row spoils one thing and names the single report expected for it. A count of 65 is one
    // above Direct3D's limit of 64 elements, and usage code 16 is one above the 15 that version 1
    // reads as SAMPLE.
    struct Case {
        uint32_t tag, version;
        int32_t count;
        uint16_t usage;
        const char* report;
    } cases[] = {
        {assFourCC('D', 'E', 'C', 'X'), 2, 1, 0, "Invalid TAG unserializing effVertexDecl"},
        {kDECL, 3, 1, 0, "Invalid chunk version unserializing effVertexDecl"},
        {kDECL, 2, -1, 0, "Invalid element count unserializing effVertexDecl"},
        {kDECL, 2, 65, 0, "Invalid element count unserializing effVertexDecl"},
        {kDECL, 1, 1, 16, "Invalid usage code unserializing effVertexDecl"},
    };
    for (const Case& c : cases) {
        const std::string bytes = WriteChunk(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(c.tag, c.version);
            w.WriteInt32(&c.count);
            // Every row gets one element in the 16-bit form; the last row is the one with a
            // version 1 header and a valid count, where the usage code decides the result.
            const uint16_t values[4] = {F3, 0, c.usage, 0};
            w.WriteUint16Array(4, values);
            w.EndChunk();
        });
        efftest::Reports reports;
        effVertexDecl d;
        EXPECT_EQ(ReadChunk(bytes, d), -1) << c.report;
        EXPECT_EQ(reports.Count(c.report), 1) << c.report;
    }
}

// Offsets are not stored but summed on reading, and stored layouts have
// always been read with 8-bit offsets: sixteen float4 elements end the
// last one at byte 256, and an element after them would start at 256.
TEST(VertexDecl, StoredLayoutsEndWhereEightBitOffsetsDo)
{
    struct Case {
        const char* name;
        uint32_t version;
        int float4s, float1s;
        int result;
    } cases[] = {
        {"sixteen float4, version 2", 2, 16, 0, 0},
        {"sixteen float4, version 1", 1, 16, 0, 0},
        {"one element more, version 2", 2, 16, 1, -1},
        {"one element more, version 1", 1, 16, 1, -1},
        {"seventeen float4, version 1", 1, 17, 0, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = WriteChunk(stoChunkBinary, [&](stoChunkWriter& w) {
            w.BeginChunk(kDECL, c.version);
            const int32_t count = c.float4s + c.float1s;
            w.WriteInt32(&count);
            for (int i = 0; i < count; ++i) {
                // Texture coordinates: usage code 7 in version 1, usage 5 in version 2.
                const uint16_t values[4] = {uint16_t(i < c.float4s ? F4 : F1), 0, uint16_t(c.version == 1 ? 7 : TEX),
                                            uint16_t(i % 8)};
                // Both versions store the same four values in the same order, version 1 as 16-bit
                // numbers and version 2 as single bytes.
                if (c.version == 1) {
                    w.WriteUint16Array(4, values);
                } else {
                    for (uint16_t v : values) {
                        const uint8_t b = uint8_t(v);
                        w.WriteByte(&b);
                    }
                }
            }
            w.EndChunk();
        });
        efftest::Reports reports;
        effVertexDecl d;
        EXPECT_EQ(ReadChunk(bytes, d), c.result);
        if (c.result == 0) {
            // Stops here on a wrong count, before element 15 is read. That element starts at 15 *
            // 16 = 240, which still fits a byte, while the vertex size of 256 is kept in a wider
            // number.
            ASSERT_EQ(d.GetElementCount(), 16);
            EXPECT_EQ(d.GetElements()[15].Offset, 240);
            EXPECT_EQ(d.GetVertexSize(), 256u);
        } else {
            EXPECT_EQ(reports.Count("Vertex layout past 255 bytes unserializing effVertexDecl"), 1);
        }
    }
}

TEST(VertexDecl, ComponentLayoutMovesEveryByte)
{
    // The low byte of a code is the number of bytes it covers, so the low bytes of an element add
    // up to its size: three codes of 4 make the 12 of a float3. The list ends with a zero code,
    // added to the expected values below.
    struct Case {
        int type;
        std::vector<uint16_t> codes;
    } cases[] = {
        {F3, {0x0804, 0x0804, 0x0804}},
        {C, {0x0404}},
        {D3DDECLTYPE_SHORT4N, {0x0202, 0x0202, 0x0202, 0x0202}},
        {D3DDECLTYPE_USHORT2N, {0x0202, 0x0202}},
        {D3DDECLTYPE_FLOAT16_2, {0x0202, 0x0202}},
        {D3DDECLTYPE_FLOAT16_4, {0x0202, 0x0202, 0x0202, 0x0202}},
        {D3DDECLTYPE_UDEC3, {0x0404}},
        {D3DDECLTYPE_DEC3N, {0x0404}},
    };
    for (const Case& c : cases) {
        effVertexDecl d = FromList({El(BYTE(c.type), POS)});
        std::vector<uint16_t> codes;
        d.BuildComponentLayout(codes);
        std::vector<uint16_t> want = c.codes;
        want.push_back(0);
        EXPECT_EQ(codes, want) << "type " << c.type;
        uint32_t bytes = 0;
        for (uint16_t code : c.codes)
            bytes += code & 0xFF;
        EXPECT_EQ(bytes, d.GetVertexSize()) << "type " << c.type;
    }
}

class VertexDeclFactoryTest : public efftest::DeviceFixture {};

TEST_F(VertexDeclFactoryTest, SharesDeviceDeclarations)
{
    effVertexDeclFactory factory;
    ASSERT_EQ(factory.RegisterBuiltIns(), 0);
    ASSERT_EQ(factory.GetRegisteredCount(), 7);
    const effVertexDecl* builtIn = factory.GetRegistered(5);
    ASSERT_NE(builtIn, nullptr);
    ExpectElements(*builtIn,
                   {{POS, 0, F3, 0}, {NRM, 0, F3, 12}, {TEX, 0, F2, 24}, {D3DDECLUSAGE_TANGENT, 0, F3, 32},
                    {D3DDECLUSAGE_TANGENT, 1, F3, 44}},
                   "built-in 5");
    // The count of seven includes index 0, which is never handed out, so the usable indices are 1
    // to 6 and both neighbours are refused with a report.
    for (int index : {0, 7}) {
        efftest::Reports reports;
        EXPECT_EQ(factory.GetRegistered(index), nullptr);
        EXPECT_EQ(reports.Count("Registered VDecl Index Out of Range"), 1) << index;
    }

    // The same two elements reached in two ways, by list and by FVF code plus an edit. Sharing
    // goes by content, so both get one device object and the factory counts one. Index 0 means the
    // layout matches no registered one.
    effVertexDecl a = FromList({El(F3, POS), El(F4, COL)});
    effVertexDecl b(D3DFVF_XYZ);
    b.AddElement(El(F4, COL));
    ASSERT_NE(a.GetDeviceDeclaration(), nullptr);
    EXPECT_EQ(b.GetDeviceDeclaration(), a.GetDeviceDeclaration());
    EXPECT_EQ(factory.GetSharedCount(), 1);
    EXPECT_EQ(a.GetRegisteredIndex(), 0);

    // This layout equals built-in 3, so it takes that one's device object and the shared count
    // stays at one.
    effVertexDecl registered(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    EXPECT_EQ(registered.GetDeviceDeclaration(), factory.GetRegistered(3)->PeekDeviceDeclaration());
    EXPECT_EQ(registered.GetRegisteredIndex(), 3);

    effVertexDecl empty;
    EXPECT_EQ(empty.GetDeviceDeclaration(), nullptr);
    EXPECT_EQ(factory.GetSharedCount(), 1) << "nothing before the end marker: no device object";

    // The device sees a declaration once while it stays current.
    auto* manager = new effEffectStateManager(dev);
    // Reset after the state manager is in place, so the counts cover the Apply calls alone. The
    // layouts a and b share a device object, so the second Apply sends nothing, while a different
    // layout brings the count to 2.
    mvd3d9::ResetCallCounts(dev);
    a.Apply();
    b.Apply();
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::SetVertexDeclaration), 1u);
    registered.Apply();
    EXPECT_EQ(mvd3d9::CallCount(dev, mvd3d9::Call::SetVertexDeclaration), 2u);
    // A device holds a reference to its current declaration, so that is cleared before the factory
    // releases its objects.
    dev->SetVertexDeclaration(nullptr);
    manager->Release();
    factory.ReleaseAll();
    EXPECT_EQ(factory.GetRegisteredCount() + factory.GetSharedCount(), 0);
}

} // namespace
