#pragma once
// Small helpers shared by the piece, picking and shadow code.

// The per-triangle advance of the index entry of a triangle's first, second
// and third corner: triangle a takes entries a*first, a*second + 1 and
// a*third + 2. List 3,3,3; strip 1,1,1 (no alternation); fan 0,1,1. Any
// other face type: a warning, the steps untouched, -1.
int GetTriangleVertexSteps(int faceType, int* first, int* second, int* third);
