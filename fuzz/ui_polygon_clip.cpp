// The UI drawing window's polygon clipper over polygons of any shape and
// coordinates (not-a-number, infinities and huge values included) against a
// clip rectangle from the input: no crash and no write past the lists; a
// polygon of finite coordinates gives only vertices inside the rectangle
// (within a rounding margin), and never more than the input's count doubled
// and 4 for each of the four edges. The first 16 bytes are the rectangle,
// then 8 bytes a vertex (x, y as floats).
#include "fuzz/fuzz_support.h"
#include "lumarc/graphics/gfxUIClip.h"
#include "lumarc/graphics/gfxUIWindow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 16 || size > 16 + 8 * 512)
        return 0;
    int32_t r[4];
    std::memcpy(r, data, sizeof r);
    gfxUIRect clip{r[0], r[1], r[2], r[3]};
    std::vector<gfxUIVertex> polygon;
    bool finite = true;
    // Clipping interpolates between the input's points: its rounding grows
    // with their size, not with the rectangle's.
    float largest = 0.0f;
    for (size_t at = 16; at + 8 <= size; at += 8) {
        float xy[2];
        std::memcpy(xy, data + at, sizeof xy);
        finite = finite && std::isfinite(xy[0]) && std::isfinite(xy[1]) && std::fabs(xy[0]) < 1e7f &&
                 std::fabs(xy[1]) < 1e7f;
        if (finite)
            largest = std::max({largest, std::fabs(xy[0]), std::fabs(xy[1])});
        polygon.push_back({xy[0], xy[1], 0.5f, uint32_t(at * 2654435761u), xy[0], xy[1], 0.0f, 1.0f});
    }
    const int count = int(polygon.size());
    std::vector<gfxUIVertex> out, scratch;
    const int n = gfxClipPolygonToRect(clip, polygon.data(), count, out, scratch);
    if (n < 0 || size_t(n) != out.size())
        std::abort();
    // Each edge at most doubles the list and adds nothing more.
    double bound = double(count);
    for (int e = 0; e < 4; ++e)
        bound = 2.0 * bound;
    if (double(n) > bound)
        std::abort();
    const bool ordered = clip.left <= clip.right && clip.top <= clip.bottom;
    if (finite && ordered && n > 0 && std::abs(int64_t(clip.left)) < 10000000 &&
        std::abs(int64_t(clip.right)) < 10000000 && std::abs(int64_t(clip.top)) < 10000000 &&
        std::abs(int64_t(clip.bottom)) < 10000000) {
        for (const gfxUIVertex& v : out) {
            const float margin = 1e-3f * (1.0f + std::fabs(v.x) + std::fabs(v.y)) + 4e-6f * largest;
            if (!(v.x >= float(clip.left) - margin && v.x <= float(clip.right) + margin &&
                  v.y >= float(clip.top) - margin && v.y <= float(clip.bottom) + margin))
                std::abort();
        }
    }
    // The window's fan over the same polygon: two triangles fewer than vertices.
    std::vector<gfxUIVertex> fan;
    const int triangles = gfxUIWindow::ClipPolygon(clip, count, fan, polygon.data());
    if (triangles != (n >= 3 ? n - 2 : 0) || fan.size() != size_t(triangles) * 3)
        std::abort();
    return 0;
}
