#pragma once
// What an animation track drives. State records are arrays of floats whose
// layout the target kind fixes:
//   bone (skeleton tracks): scale x, y, z, orientation x, y, z, w, position x, y, z
//   texture-coordinate transform: scale u, v, rotation angles 1-3, offset u, v
//     (default 1, 1, 0, 0, 0, 0, 0)
//   colour: r, g, b, a (default 0, 0, 0, 1)
//   morph weight: the weight.
// A target takes the record of the tracks the binder pairs it with.

class anmTarget {
public:
    virtual void GetState(float* state) = 0;
    virtual void SetState(const float* state) = 0;
    // The state with no animation applied (a bone's rest pose).
    virtual void GetDefaultState(float* state) = 0;
    // The track lets go of the target (effect targets delete themselves).
    virtual void Release() = 0;
    virtual ~anmTarget() = default;
};

enum {
    anmBoneStateFloats = 10,
    anmUVStateFloats = 7,
    anmColorStateFloats = 4,
    anmMorphStateFloats = 1,
};
