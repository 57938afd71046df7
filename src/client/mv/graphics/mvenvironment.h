#pragma once
// The game's kind of engine environment: the engine's scene submission and
// pick, and one more slot, the submission of the scene's contents into a
// display list, which the game's scene ends its own submission with. Not a
// class of its own to the class registry: it answers the engine
// environment's class. Holds nothing. Main thread only.
#include "lumarc/graphics/gfxEnvironment.h"

class gfxDisplayList;

namespace Morvane {

class mvEnvironment : public gfxEnvironment {
public:
    mvEnvironment() = default;
    ~mvEnvironment() override = default;

    // The scene's contents into the list (recull: cull for the list's view
    // first; recordStatistics: count what was submitted); the first
    // non-zero status, else 0.
    virtual int SubmitBodies(gfxDisplayList& list, bool recull, bool recordStatistics) = 0;
};

}  // namespace Morvane
