#pragma once
// A piece's selection of lights: the display list brings each distinct
// triage up to date once as the frame's submissions reach it, and the
// renderer hands its lights out pass by pass.
#include <cstdint>

#include "lumarc/graphics/Effects/effDeviceEffect.h"

class matTransform;
class phyBoundingBox;

class gfxLightTriageBase {
public:
    static constexpr uint32_t kTag = 0x474C5452u; // 'GLTR'

    // Pass set-up results.
    enum : uint32_t { kDraw = 1, kMoreLights = 2, kRebegin = 4 };

    virtual ~gfxLightTriageBase() = default;
    virtual uint32_t GetTag() const { return kTag; }
    // Brings the triage up to date against the current light manager.
    virtual void Update() = 0;
    // Starts a series of passes for one piece; with `useSplit` the lights a
    // technique draws in a separate pass are kept out of the series.
    virtual void BeginPasses(const effTechnique* technique, bool useSplit)
    {
        (void)technique;
        (void)useSplit;
    }
    // Shader passes: the lights of one pass into the effect; kDraw, kMoreLights.
    virtual uint32_t SetCurrent(const effTechnique::PassData& pass)
    {
        (void)pass;
        return kDraw;
    }
    // Fixed-function passes: the lights of one pass onto the device.
    virtual uint32_t ApplyFixedFunction(const effTechnique::PassData& pass)
    {
        (void)pass;
        return kDraw;
    }
    virtual bool IsExhausted() const { return true; }
    // Whether other hands out the same lights, so one set-up serves both.
    virtual bool IsEquivalent(const gfxLightTriageBase* other) const
    {
        (void)other;
        return false;
    }
    // Bits of the lights this triage keeps out (a light whose bit is here
    // is never taken).
    virtual uint32_t GetLightBits() const { return 0; }

    // The owning body's transform and bounds, which the selection measures.
    void SetOwner(matTransform* transform, const phyBoundingBox* bounds)
    {
        m_ownerTransform = transform;
        m_ownerBounds = bounds;
    }
    matTransform* GetOwnerTransform() const { return m_ownerTransform; }
    const phyBoundingBox* GetOwnerBounds() const { return m_ownerBounds; }

protected:
    matTransform* m_ownerTransform = nullptr;
    const phyBoundingBox* m_ownerBounds = nullptr;
};
