// The effect build step: compiles the engine's effect sources into the
// folder the client loads compiled effects from.
// Usage: buildeffects <source folder> <output folder>
#include "client/mv/mvmain/effectbuild.h"

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <source folder> <output folder>\n", argc > 0 ? argv[0] : "buildeffects");
        return 2;
    }
    const int failures = Morvane::BuildEffectFiles(argv[1], argv[2]);
    if (failures != 0) {
        std::fprintf(stderr, "buildeffects: %s\n", failures < 0 ? "nothing was built" : "some effects were not built");
        return 1;
    }
    return 0;
}
