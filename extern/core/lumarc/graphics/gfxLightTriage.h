#pragma once
// The engine's plain light triage, what the default creation policy hands
// to bodies. The least form: it selects no lights until the lighting layer
// gives it its records.
#include "lumarc/graphics/gfxLightTriageBase.h"

class gfxLightTriage : public gfxLightTriageBase {
public:
    void Update() override {}
};
