/*
 * Turns a face type into corner steps: triangle 2 takes entries 6, 7, 8 in a list, 2, 3, 4 in a
 * strip and 0, 3, 4 in a fan.
 */
#include "lumarc/graphics/gfxFirst.h"

#include "ostrel2/core/corErrorHandler.h"

int GetTriangleVertexSteps(int faceType, int* first, int* second, int* third)
{
    int a, b, c;
    switch (faceType) {
    case 4: // list
        a = b = c = 3;
        break;
    case 5: // strip
        a = b = c = 1;
        break;
    case 6: // fan: every triangle starts at entry 0
        a = 0;
        b = c = 1;
        break;
    default:
        COR_REPORT("gfxFirst", corLevelWarning, "Invalid face type in GetTriangleVertexSteps()");
        return -1;
    }
    *first = a;
    *second = b;
    *third = c;
    return 0;
}
