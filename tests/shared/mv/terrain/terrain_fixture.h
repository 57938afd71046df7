/*
 * Gives terrain tests a small terrain on disk to work with. SetUp empties the directory and makes
 * it the only search path; WriteHeader or WriteFlatTerrain then puts files into it, and a test
 * opens them through a DirManager initialised with Params. The byte helpers build headers without
 * the terrain code, so a test can also write fields that do not fit together.
 */
#pragma once
// A terrain directory served by the loose-file resolver, a manager that
// writes its pieces there, and a header writer for small test pieces.
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileUtils.h"
#include "ostrel2/thread/thrThreading.h"
#include "shared/mv/terrain/terrainmanagerbase.h"
#include "shared/mv/terrain/terrainpiece.h"
#include "shared/mv/terrain/terrainsample.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace terraintest {

// File names are appended directly, so the slash must stay. SetUp names the same directory without
// it, and the two have to agree.
inline const char* kDir = "terrain_data/";

class DirManager : public Morvane::TerrainManagerBase {
public:
    explicit DirManager(bool writable) : TerrainManagerBase(writable) {}
    // Freed here, while the directory override still answers.
    ~DirManager() override
    {
        // Once this destructor is done, virtual calls no longer reach GetOutputDirectory of this
        // class, so leaving Free to the base destructor would be too late. A manager that was not
        // initialised has nothing to free.
        if (IsInitialized())
            Free();
    }
    bool GetOutputDirectory(std::string& out) override
    {
        out = kDir;
        return true;
    }
};

inline void PutU32(std::vector<uint8_t>& b, uint32_t v)
{
    // Low byte first whatever the host order: 0x2a becomes 2A 00 00 00.
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}
inline void PutF32(std::vector<uint8_t>& b, float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutU32(b, v);
}

// By default one piece of 4 x 4 samples. No field is derived from another, so a test that changes
// the piece counts must also set the box.
struct HeaderFields {
    uint32_t marker = 1, version = 2, third = 12, packed = 12;
    float min[3] = {0, 0, 0};
    float max[3] = {0, 0, 0};
    float spacing = 1;
    int32_t pieceW = 4, pieceH = 4, piecesX = 1, piecesZ = 1;
};

// The 60 bytes, field by field.
inline std::vector<uint8_t> HeaderBytes(const HeaderFields& h)
{
    std::vector<uint8_t> b;
    PutU32(b, h.marker);
    PutU32(b, h.version);
    PutU32(b, h.third);
    PutU32(b, h.packed);
    for (float f : h.min)
        PutF32(b, f);
    for (float f : h.max)
        PutF32(b, f);
    PutF32(b, h.spacing);
    PutU32(b, uint32_t(h.pieceW));
    PutU32(b, uint32_t(h.pieceH));
    PutU32(b, uint32_t(h.piecesX));
    PutU32(b, uint32_t(h.piecesZ));
    return b;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::string PieceName(uint32_t terrainId, int32_t piece, int32_t number)
{
    char text[64];
    // The piece id is printed as unsigned hex, so -1 would read ffffffff. Terrain 0x2a, piece 1,
    // number 3 gives t0000002a_1_3.tpc.
    std::snprintf(text, sizeof text, "t%08x_%x_%d.tpc", terrainId, uint32_t(piece), number);
    return text;
}

inline std::string HeaderName(uint32_t terrainId, int32_t number)
{
    char text[64];
    std::snprintf(text, sizeof text, "t%08x_%d.thd", terrainId, number);
    return text;
}

// A clean terrain directory on the search path and an asset manager.
class TerrainDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        thrEnableThreading();
        stoFileUtils::DeleteDirectory("terrain_data", true);
        stoFileUtils::CreateDirectory("terrain_data", false);
        // The search paths are shared by the whole process, so entries of an earlier test are
        // removed first.
        assSearchPaths::Instance().Clear();
        assSearchPaths::Instance().AddPath("terrain_data", ".*");
        assets = std::make_unique<assManager>();
        assets->AddResolver(new assFileNameResolver());
    }
    void TearDown() override
    {
        // The resolver was handed over as a plain new, so it is deleted while the manager still
        // exists.
        assets->DeleteResolvers();
        assets.reset();
        assSearchPaths::Instance().Clear();
    }
    void WriteHeader(const HeaderFields& h, uint32_t terrainId = 0x2a, int32_t number = 3)
    {
        WriteBytes(std::string(kDir) + HeaderName(terrainId, number), HeaderBytes(h));
    }
    // 8 x 8 samples over 0..7 at height (in steps of 0.01 up to 40.95),
    // flags 0 and 1 set, each sample then given to edit.
    void WriteFlatTerrain(float height, const std::function<void(int, int, Morvane::TerrainSample&)>& edit = {})
    {
        HeaderFields h;
        // Two pieces of 4 samples make 8 per side, and 8 samples at spacing 1 span 7. The height
        // range 40.95 over 4095 steps gives 0.01 each.
        h.max[0] = h.max[2] = 7;
        h.max[1] = 40.95f;
        h.piecesX = h.piecesZ = 2;
        // The header must be there before Initialize, and its default id and number must equal
        // those of Params.
        WriteHeader(h);
        DirManager writer(true);
        ASSERT_EQ(writer.Initialize(Params()), 0);
        for (int z = 0; z < 8; ++z) {
            for (int x = 0; x < 8; ++x) {
                // The sample is read first so that edit receives its position filled in.
                Morvane::TerrainSample s;
                ASSERT_TRUE(writer.GetSample(Morvane::TerrainPoint(x, z), s));
                s.position.y = height;
                s.flags[0] = s.flags[1] = true;
                if (edit)
                    edit(x, z, s);
                // Each acquired piece is released before the next one is requested.
                Morvane::TerrainPiece* piece = writer.AcquirePieceWrite(writer.GetPieceId(Morvane::TerrainPoint(x, z)));
                ASSERT_NE(piece, nullptr);
                piece->SetSample(writer.GetLocalPoint(Morvane::TerrainPoint(x, z)), s);
                writer.ReleasePiece(piece);
            }
        }
        writer.FlushCache();
    }
    static Morvane::TerrainManagerBase::InitParams Params(uint32_t limit = 8388608, uint32_t terrainId = 0x2a,
                                                          int32_t number = 3)
    {
        Morvane::TerrainManagerBase::InitParams p;
        p.cacheLimit = limit;
        p.terrainId = terrainId;
        p.terrainNumber = number;
        return p;
    }
    std::unique_ptr<assManager> assets;
};

}  // namespace terraintest
