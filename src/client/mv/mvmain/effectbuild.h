#pragma once
// The build step of the engine's effect files: the client loads compiled
// effects only, so every source is compiled ahead of a run into a folder
// that morvane.cfg's [Paths] names.
#include <string>
#include <vector>

namespace Morvane {

// Compiles every effect (".fx") and shader library (".shl") directly in
// `sourceDirectory`, for each profile its text names, into
// `outputDirectory` (made when missing; compiled files already there are
// removed first, so that none outlives its source). Returns the number of
// sources that did not compile or whose compiled files were not all written
// (their names in `failed`), or -1 when a folder cannot be read or made or
// the folder holds no source; every failure is also reported.
int BuildEffectFiles(const std::string& sourceDirectory, const std::string& outputDirectory,
                     std::vector<std::string>* failed = nullptr);

}  // namespace Morvane
