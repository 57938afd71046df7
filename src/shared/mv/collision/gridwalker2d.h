#pragma once
// Walks a line across a 2-D grid one cell boundary at a time: the cell, the
// distance travelled along the direction and the side of the last crossing
// (1 +x, 2 -x, 3 +y, 4 -y, 0 none).
#include <cstdint>

namespace Morvane {

struct GridWalker2D {
    struct Grid {
        float cellX;
        float cellY;
        float originX;
        float originY;
    };

    GridWalker2D(float startX, float startY, const Grid& grid, float dirX, float dirY);
    void Step();

    float relX, relY;    // start relative to the origin
    float dirX, dirY;
    float pointX, pointY;  // current point, relative to the origin
    int32_t cellX, cellY;
    int32_t stepX, stepY;
    float nextX, nextY;    // distance to the next column and row boundary
    float deltaX, deltaY;  // distance between boundaries
    float t = 0.0f;
    int side = 0;
};

}  // namespace Morvane
