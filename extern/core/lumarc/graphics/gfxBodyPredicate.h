#pragma once
// A filter a pick hands down to the scene: which bodies a ray may hit.
class gfxBodyBase;

class gfxBodyPredicate {
public:
    virtual ~gfxBodyPredicate() = default;
    virtual bool Accept(gfxBodyBase* body) = 0;
};
