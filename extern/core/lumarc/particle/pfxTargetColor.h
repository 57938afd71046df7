#pragma once
// Moves each particle's colour dt x Time of the way towards a target colour,
// every channel clamped to 0..1 afterwards.
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"

class pfxTargetColor : public pfxParticleOperator {
    PRO_DECLARE_CLASS()

public:
    static constexpr uint32_t kTag = pfxTag("TCOL");

    // Opaque black, Time 1.
    pfxTargetColor() = default;
    pfxTargetColor(const matColor& color, float time) : m_time(time), m_color(color) {}

    pfxParticleOperator* Clone() override;
    void Apply(pfxParticleGroup* group, float dt) override;
    int Serialize(stoChunkWriter& writer) override;
    int Unserialize(stoChunkReader& reader) override;

    float GetTime() const { return m_time; }
    void SetTime(float time) { m_time = time; }
    const matColor& GetColor() const { return m_color; }
    void SetColor(const matColor& color) { m_color = color; }
    float GetColorR() const { return m_color.r; }
    float GetColorG() const { return m_color.g; }
    float GetColorB() const { return m_color.b; }
    float GetColorA() const { return m_color.a; }
    // Each tells "ColorRaw".
    void SetColorR(float r);
    void SetColorG(float g);
    void SetColorB(float b);
    void SetColorA(float a);

private:
    float m_time = 1.0f;
    matColor m_color{0.0f, 0.0f, 0.0f, 1.0f};
};
