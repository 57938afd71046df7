#pragma once
// The adapters of the core library's math values: a transform (Position,
// Scale and the placeholder angles Yaw, Pitch, Roll), a vector (X, Y, Z) and a
// colour (R, G, B, A). Unbound adapters read the property defaults and ignore
// writes.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matTransform.h"
#include "ostrel2/properties/proAdapter.h"

class matTransformAdapter : public proAdapter<matTransform> {
    PRO_DECLARE_CLASS()
};

class matVectorAdapter : public proAdapter<matVector3> {
    PRO_DECLARE_CLASS()
};

class matColorAdapter : public proAdapter<matColor> {
    PRO_DECLARE_CLASS()
};
