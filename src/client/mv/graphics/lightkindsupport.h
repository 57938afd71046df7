#pragma once
// What the light kinds share: their effect and globe-map loading, the
// effect writes by name that skip an absent parameter, the rotation angles
// of the property sets, and the clamp that keeps values from files and
// scripts inside the range a kind can draw with.
#include "lumarc/graphics/Effects/effEffect.h"
#include "lumarc/graphics/Effects/effTexture.h"
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matQuaternion.h"
#include "ostrel2/math/matVector3.h"

#include <cstdint>
#include <string>

class gfxLightImpl;

namespace Morvane {

// The answer of a load that succeeded.
constexpr int ER_Success = 0;

// Loads the effect by the asset id of its file name, through the installed
// asset-id filter; the load's answer.
int LoadLightEffect(effEffect& effect, const char* file);

// Replaces `globe` by the texture asset `name` when it loads as a texture of
// `kind` (effTextureFlags::Texture2D or CubeTexture); otherwise `globe` is
// left empty and `name` cleared. Names that leave the asset folders
// (absolute, drive, "..") are refused without opening anything.
void LoadGlobeMap(effTexture& globe, std::string& name, uint32_t kind);

// A new engine light of the kind named, holding the engine factory's one
// reference for the caller; null without a factory or for an unknown kind.
gfxLightImpl* CreateEngineLight(const char* kind);
// Writes a named parameter of an engine light; nothing without the light.
void SetEngineLightValue(gfxLightImpl* light, const char* name, float value);
void SetEngineLightValue(gfxLightImpl* light, const char* name, const matColor& value);
void SetEngineLightValue(gfxLightImpl* light, const char* name, const matVector3& value);

// Writes by name after making the instance unique; an absent parameter or
// an empty handle is skipped.
void SendFloat(effEffect& effect, const char* name, float value);
void SendInt(effEffect& effect, const char* name, int value);
void SendVector3(effEffect& effect, const char* name, const matVector3& value);
void SendColor(effEffect& effect, const char* name, const matColor& value);
void SendTexture(effEffect& effect, const char* name, const effTexture& texture);

// The +Z axis turned by q.
matVector3 RotatedZ(const matQuaternion& q);
// The identity for (0, 0, 0, 0), which stands for no turn, and for a
// quaternion that is not finite.
matQuaternion UsableOrientation(const matQuaternion& q);
// Rotation angles in degrees: x the pitch, y the yaw, z the roll.
matVector3 QuaternionToDegrees(const matQuaternion& q);
matQuaternion DegreesToQuaternion(const matVector3& degrees);

// `value` limited to [low, high]; NaN becomes `low`.
float ClampToRange(float value, float low, float high);
// Finite values for colours, intensities and positions: NaN becomes 0 and
// anything beyond a million is cut to it.
float FiniteValue(float value);
matColor FiniteColor(const matColor& c);
matVector3 FiniteVector(const matVector3& v);

} // namespace Morvane
