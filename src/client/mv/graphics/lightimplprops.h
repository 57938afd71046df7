#pragma once
// The reflected property sets of the light implementations: what an editor
// or a light template reads and writes of a light. Main thread only.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"
#include "ostrel2/properties/proObject.h"

#include <cstdint>
#include <string>

namespace Morvane {

class LightImpl;

// Stores no values of its own: while bound, every property reads and writes
// the bound implementation or the light that owns it.
class LightImplProps : public proObject {
    PRO_DECLARE_CLASS()
    LightImplProps() = default;
    ~LightImplProps() override;
    LightImplProps(const LightImplProps&) = delete;
    LightImplProps& operator=(const LightImplProps&) = delete;

    // The kind tag of the implementations this class fits.
    virtual uint32_t GetImplTag() const = 0;
    // Copies every property but the unique ones from a set of the same
    // class, each through its setter and change report; -1 for another class.
    virtual int CopyFrom(LightImplProps& other);

    bool IsBound() const { return m_boundImpl != nullptr; }
    // Reports when unbound.
    LightImpl* GetBoundImpl() const;
    // For the binder.
    void SetBoundImpl(LightImpl* impl) { m_boundImpl = impl; }

    std::string GetName() const;
    void SetName(const std::string& name);
    std::string GetID() const;
    void SetID(const std::string& text);
    uint32_t GetBoundImplTag() const;
    void SetStoredImplTag(uint32_t tag) { m_storedImplTag = tag; }
    std::string GetLightType() const;
    void SetLightType(const std::string&) {}
    int GetRenderMode() const;
    void SetRenderMode(int mode);
    float GetPriority() const;
    void SetPriority(float priority);
    bool GetEnabled() const;
    void SetEnabled(bool enabled);
    bool GetCastsShadows() const;
    void SetCastsShadows(bool casts);
    int GetShadowQuality() const;
    void SetShadowQuality(int quality);
    float GetShadowOpacity() const;
    void SetShadowOpacity(float opacity);
    float GetShadowSoftness() const;
    void SetShadowSoftness(float softness);
    bool GetIsStatic() const;
    void SetIsStatic(bool isStatic);

private:
    LightImpl* m_boundImpl = nullptr;
    uint32_t m_storedImplTag = 0;
};

class LightImplDirectional;

class LightImplPropsDirectional : public LightImplProps {
    PRO_DECLARE_CLASS()
    uint32_t GetImplTag() const override { return 0x4C49444Cu; } // 'LIDL'

    matVector3 GetDirection() const;
    void SetDirection(const matVector3& direction);
    matColor GetColor() const;
    void SetColor(const matColor& color);
    matColor GetBackColor() const;
    void SetBackColor(const matColor& color);

private:
    // The bound directional light; null when unbound (reported) or of
    // another kind.
    LightImplDirectional* GetImpl() const;
};

class LightImplPlane;

class LightImplPropsPlane : public LightImplProps {
    PRO_DECLARE_CLASS()
    uint32_t GetImplTag() const override { return 0x4C49504Cu; } // 'LIPL'

    matVector3 GetPosition() const;
    void SetPosition(const matVector3& position);
    // Rotation angles in degrees: x the pitch, y the yaw, z the roll.
    matVector3 GetWorldRotation() const;
    void SetWorldRotation(const matVector3& degrees);
    matQuaternion GetWorldOrientation() const;
    void SetWorldOrientation(const matQuaternion& q);
    float GetWidth() const;
    void SetWidth(float width);
    float GetLength() const;
    void SetLength(float length);
    float GetRange() const;
    void SetRange(float range);
    matColor GetColor() const;
    void SetColor(const matColor& color);
    matColor GetBackColor() const;
    void SetBackColor(const matColor& color);
    matVector3 GetFalloffPercentVec() const;
    void SetFalloffPercentVec(const matVector3& per);
    float GetIntensity() const;
    void SetIntensity(float intensity);
    std::string GetGlobeMapFile() const;
    void SetGlobeMapFile(const std::string& name);

private:
    // The bound plane light; null when unbound (reported) or of another kind.
    LightImplPlane* GetImpl() const;
};

class LightImplSpot;

class LightImplPropsSpot : public LightImplProps {
    PRO_DECLARE_CLASS()
    uint32_t GetImplTag() const override { return 0x4C495350u; } // 'LISP'

    matVector3 GetPosition() const;
    void SetPosition(const matVector3& position);
    // Rotation angles in degrees: x the pitch, y the yaw, z the roll.
    matVector3 GetWorldRotation() const;
    void SetWorldRotation(const matVector3& degrees);
    matVector3 GetLocalRotation() const;
    void SetLocalRotation(const matVector3& degrees);
    matQuaternion GetWorldOrientation() const;
    void SetWorldOrientation(const matQuaternion& q);
    matQuaternion GetLocalOrientation() const;
    void SetLocalOrientation(const matQuaternion& q);
    matVector3 GetOffset() const;
    void SetOffset(const matVector3& offset);
    matColor GetColor() const;
    void SetColor(const matColor& color);
    float GetRange() const;
    void SetRange(float range);
    float GetFalloffPercent() const;
    void SetFalloffPercent(float percent);
    float GetConeAngle() const;
    void SetConeAngle(float deg);
    float GetPenumbraAngle() const;
    void SetPenumbraAngle(float deg);
    float GetIntensity() const;
    void SetIntensity(float intensity);
    std::string GetGlobeMapFile() const;
    void SetGlobeMapFile(const std::string& name);

private:
    // The bound spot light; null when unbound (reported) or of another kind.
    LightImplSpot* GetImpl() const;
};

class LightImplPoint;

class LightImplPropsPoint : public LightImplProps {
    PRO_DECLARE_CLASS()
    uint32_t GetImplTag() const override { return 0x4C495054u; } // 'LIPT'

    // The bound implementation as a point light; null when unbound (reported)
    // or of another kind.
    LightImplPoint* GetImplPoint() const;

    matVector3 GetPosition() const;
    void SetPosition(const matVector3& position);
    matVector3 GetOffset() const;
    void SetOffset(const matVector3& offset);
    matColor GetColor() const;
    void SetColor(const matColor& color);
    float GetRange() const;
    void SetRange(float range);
    float GetFalloffPercent() const;
    void SetFalloffPercent(float percent);
    float GetIntensity() const;
    void SetIntensity(float intensity);
    std::string GetGlobeMapFile() const;
    void SetGlobeMapFile(const std::string& name);
    matQuaternion GetLocalOrientation() const;
    void SetLocalOrientation(const matQuaternion& q);
};

class LightImplPropsHemispheric : public LightImplProps {
    PRO_DECLARE_CLASS()
    uint32_t GetImplTag() const override { return 0x4C494853u; } // 'LIHS'

    matColor GetColorTop() const;
    void SetColorTop(const matColor& color);
    matColor GetColorBottom() const;
    void SetColorBottom(const matColor& color);
};

} // namespace Morvane
