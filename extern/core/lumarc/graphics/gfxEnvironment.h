#pragma once
// The scene a view shows: each frame it submits its bodies into the view's
// display list, and it answers the view's ray picks. The engine defines
// only this base; scene code derives from it.
#include "ostrel2/properties/proClassMacros.h"
#include "ostrel2/properties/proObject.h"

class gfxDisplayList;
struct gfxPickRecord;

class gfxEnvironment : public proObject {
    PRO_DECLARE_CLASS()
public:
    gfxEnvironment() = default;
    ~gfxEnvironment() override = default;

    // The view passes the result on as its own.
    virtual int Submit(gfxDisplayList& list) = 0;
    // record: ray filled by the view, distance at the largest float, flags 3;
    // extra travels from the view's caller untouched.
    virtual int IntersectRay(int flags, gfxPickRecord& record, void* extra) = 0;
};
