#pragma once
// The start zone as the build makes it: every file below
// <data folder>/maps/start/, written through the engine's own writers and
// deterministic from the seed. Today that is the terrain's pack,
// "t00000001_terrain.glm" (the header, the texture-layer file, the
// foliage-set file, the pieces, the layer textures and the sky
// description, the geometry of the meadow and of the static bodies with
// their textures, the people's skinned geometry and their animations, the
// chimney smoke's particle system, puff texture and package, the Warden's
// sparks' particle systems, spark texture and packages, and the
// lantern template the houses' lantern points name),
// which the client opens for map "start" from its [Paths] "Maps" folder,
// and beside it the level's visibility file "start.vis", the bodies'
// placements for the scripts, "start_bodies.txt", the lake water's,
// "start_water.txt", and the placed lights, "lights.xml".
// Files made on the way go to a work folder beside them, removed at the
// end; the pack is written beside its place and renamed over it only when
// whole, so a run that fails leaves no partial pack.
//
// Runs its own asset manager for the terrain manager's reads: none may be
// running when it is called. One call at a time.
#include <cstdint>
#include <string>

namespace Morvane::zonegen {

constexpr uint32_t kDefaultSeed = 1;

// The build's compiled effects, which the geometry's pieces are drawn
// with and which fill in their materials' values.
const char* CompiledEffectsFolder();

// "<data folder>/maps/start/".
std::string ZoneFolder(const std::string& dataFolder);
// "t00000001_terrain.glm".
std::string TerrainPackName();
// "start.vis", the level's visibility file beside the pack.
std::string VisFileName();
// "start_bodies.txt", the bodies' placements beside the pack.
std::string BodyTableName();
// "start_water.txt", the lake water's placement beside the pack.
std::string WaterTableName();

// Writes the zone; false with `error` set on failure.
bool WriteStartZone(uint32_t seed, const std::string& dataFolder, std::string& error);

}  // namespace Morvane::zonegen
