#pragma once
// What an animation track drives. State records are arrays of floats whose
// layout the target kind fixes (a bone: scale x, y, z, orientation x, y, z, w,
// position x, y, z).

class anmTarget {
public:
    virtual void GetState(float* state) = 0;
    virtual void SetState(const float* state) = 0;
    virtual void GetDefaultState(float* state) = 0;
    // The track lets go of the target.
    virtual void Release() = 0;
    virtual ~anmTarget() = default;
};

enum { anmBoneStateFloats = 10 };
