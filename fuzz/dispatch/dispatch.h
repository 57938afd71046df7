#pragma once
// The table of the fuzz targets one program holds; the build writes it.
#include <cstddef>
#include <cstdint>

namespace mvfuzz {

struct Target {
    const char* name;
    int (*one)(const uint8_t* data, size_t size);
    int (*init)(int* argc, char*** argv); // null when the target has none
};

extern const Target kTargets[];
extern const size_t kTargetCount;

} // namespace mvfuzz
