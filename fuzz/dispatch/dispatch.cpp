// Several fuzz targets share one program, which holds every library whole;
// each target is started by its own name, a link to the program, and the
// name it was started under picks the target.
#include "dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const mvfuzz::Target* g_target = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    const char* path = *argc > 0 ? (*argv)[0] : "";
    const char* slash = strrchr(path, '/');
    const char* name = slash ? slash + 1 : path;
    for (size_t i = 0; i < mvfuzz::kTargetCount; ++i) {
        if (strcmp(mvfuzz::kTargets[i].name, name) == 0) {
            g_target = &mvfuzz::kTargets[i];
            break;
        }
    }
    if (!g_target) {
        fprintf(stderr, "\"%s\" is not a fuzz target of this program; start it by one of these names:\n", name);
        for (size_t i = 0; i < mvfuzz::kTargetCount; ++i)
            fprintf(stderr, "  %s\n", mvfuzz::kTargets[i].name);
        exit(1);
    }
    return g_target->init ? g_target->init(argc, argv) : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    return g_target->one(data, size);
}
