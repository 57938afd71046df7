#pragma once
// The terrain benchmarks' store: a folder of their own (named for the
// process) served to the asset manager, a header of pieces x pieces square
// pieces of side samples one unit apart from the origin, and the terrain
// manager opened on it (writable: the pieces are made on first use).
#include "../lumarc/bench_quiet.h"

#include "client/mv/terrain/terrainmanagerclient.h"
#include "lumarc/assets/assFileNameResolver.h"
#include "lumarc/assets/assManager.h"
#include "ostrel2/storage/stoFileUtils.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace mvbench {

// The folder's name ends in '/'; false when the terrain does not open.
inline bool OpenBenchTerrain(Morvane::TerrainManagerClient& manager, const std::string& prefix, int side, int pieces,
                             uint32_t cacheLimit, std::string& dir, std::unique_ptr<assManager>& assets)
{
    dir = "/tmp/" + prefix + std::to_string(::getpid()) + "/";
    stoFileUtils::CreateDirectory(dir.c_str(), false);
    assSearchPaths::Instance().AddPath(dir.c_str(), ".*");
    assets = std::make_unique<assManager>();
    assets->AddResolver(new assFileNameResolver());
    uint32_t words[4] = {1, 2, 12, 12}; // marker, version, 12-byte samples
    const float top = float(pieces * side - 1);
    float extents[7] = {0, 0, 0, top, 40.95f, top, 1};
    int32_t counts[4] = {side, side, pieces, pieces};
    std::vector<uint8_t> header(60);
    std::memcpy(header.data(), words, 16);
    std::memcpy(header.data() + 16, extents, 28);
    std::memcpy(header.data() + 44, counts, 16);
    std::ofstream(dir + "t00000001_0.thd", std::ios::binary).write(reinterpret_cast<const char*>(header.data()), 60);
    manager.SetOutputDirectory(dir);
    Morvane::TerrainManagerClient::InitParams params;
    params.cacheLimit = cacheLimit;
    params.terrainId = 1;
    return manager.Initialize(params) == 0;
}

} // namespace mvbench
