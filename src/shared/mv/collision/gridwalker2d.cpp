/*
 * Steps a straight line through a 2-D grid: the constructor finds the start cell and the distance
 * to the next boundary on both axes, and Step crosses whichever comes first and moves the point
 * there.
 */
#include "shared/mv/collision/gridwalker2d.h"

namespace Morvane {

namespace {

// Truncation toward zero, kept inside the integers.
int32_t Cell(float v)
{
    // The negated test also catches NaN, since converting NaN or an oversized float to int32_t is
    // undefined.
    if (!(v > -1e9f))
        return -1000000000;
    return v > 1e9f ? 1000000000 : int32_t(v);
}

void Axis(float rel, float size, float d, int32_t cell, int32_t& step, float& next, float& delta)
{
    if (d > 1e-8f) {
        step = 1;
        // With size 2, rel 3, cell 1 and d 0.5 the boundary at 4 is (4 - 3) / 0.5 = 2 away.
        next = (float(cell + 1) * size - rel) / d;
        delta = size / d;
    } else if (d < -1e-9f) {
        step = -1;
        next = (rel - float(cell) * size) / -d;
        delta = size / -d;
    } else {
        step = 0;
        next = delta = 1e23f;
    }
}

}  // namespace

GridWalker2D::GridWalker2D(float startX, float startY, const Grid& grid, float dx, float dy)
    : relX(startX - grid.originX), relY(startY - grid.originY), dirX(dx), dirY(dy), pointX(relX), pointY(relY)
{
    cellX = Cell(relX / grid.cellX);
    cellY = Cell(relY / grid.cellY);
    Axis(relX, grid.cellX, dirX, cellX, stepX, nextX, deltaX);
    Axis(relY, grid.cellY, dirY, cellY, stepY, nextY, deltaY);
}

void GridWalker2D::Step()
{
    if (nextX < nextY) {
        t = nextX;
        cellX += stepX;
        nextX += deltaX;
        side = stepX > 0 ? 1 : (stepX < 0 ? 2 : 0);
    } else {
        t = nextY;
        cellY += stepY;
        nextY += deltaY;
        side = stepY > 0 ? 3 : (stepY < 0 ? 4 : 0);
    }
    pointX = relX + t * dirX;
    pointY = relY + t * dirY;
}

}  // namespace Morvane
