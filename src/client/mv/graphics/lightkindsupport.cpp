/*
 * Supplies the helpers that stand between values from outside and the effects and engine lights
 * that use them. Writes by name look the parameter up first and quietly do nothing when it is
 * absent. Globe maps are accepted only after both their name and the loaded texture's kind have
 * been checked. The numeric helpers turn NaN, infinities and unusable quaternions into values that
 * later arithmetic can bear, and rotations pass through D3DX in its yaw, pitch, roll order.
 */
#include "client/mv/graphics/lightkindsupport.h"

#include "compat/d3dx9/d3dx9math.h"
#include "lumarc/assets/assId.h"
#include "lumarc/graphics/gfxLightImpl.h"
#include "lumarc/graphics/gfxLightImplFactory.h"
#include "ostrel2/math/matMatrix4x4.h"
#include "ostrel2/storage/stoFileUtils.h"

#include <cmath>
#include <cstring>

namespace Morvane {

namespace {

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kValueLimit = 1000000.0f;

int Index(effEffect& effect, const char* name)
{
    // Folding an empty handle into -1 lets each Send function test once for both an empty effect
    // and an unknown name.
    if (!effect.IsValid())
        return -1;
    return effect.GetParameterIndex(name);
}

} // namespace

int LoadLightEffect(effEffect& effect, const char* file)
{
    return effect.Load(assId(std::string(file), true));
}

gfxLightImpl* CreateEngineLight(const char* kind)
{
    gfxLightImplFactory* factory = gfxLightImplFactory::Get();
    return factory ? factory->CreateLight(kind) : nullptr;
}

template <class T>
static void SetEngineValue(gfxLightImpl* light, const char* name, const T& value)
{
    if (!light)
        return;
    // A negative index means this kind of light has no such parameter; the value is then dropped.
    const int index = light->GetParameterIndex(name);
    if (index >= 0)
        light->SetValue(index, value);
}

void SetEngineLightValue(gfxLightImpl* light, const char* name, float value)
{
    SetEngineValue(light, name, value);
}

void SetEngineLightValue(gfxLightImpl* light, const char* name, const matColor& value)
{
    SetEngineValue(light, name, value);
}

void SetEngineLightValue(gfxLightImpl* light, const char* name, const matVector3& value)
{
    SetEngineValue(light, name, value);
}

void LoadGlobeMap(effTexture& globe, std::string& name, uint32_t kind)
{
    // Emptied first, so every refusal below leaves no trace of the former texture.
    globe.Reset();
    if (name.empty())
        return;
    // A std::string may carry a zero byte in its middle. Code that reads it as a C string would
    // stop there and see a shorter name than the one checked.
    if (!stoFileUtils::StaysBelowFolder(name) || std::memchr(name.data(), '\0', name.size())) {
        name.clear();
        return;
    }
    effTextureContext context;
    context.Flags = kind | effTextureFlags::Mipmapped;
    effTexture loaded;
    const int result = loaded.Load(&context, assId(name));
    // The kind asked for is compared with the kind that arrived, so a cube texture is refused
    // where a 2D one was wanted. Loading into a local keeps `globe` empty until all three tests
    // pass.
    if (result == 0 && loaded.IsValid() && (loaded->GetFlags() & effTextureFlags::KindMask) == kind) {
        globe = loaded;
        return;
    }
    name.clear();
}

void SendFloat(effEffect& effect, const char* name, float value)
{
    const int index = Index(effect, name);
    if (index < 0)
        return;
    // Comes after the lookup, so a missing parameter never makes the effect unique for nothing,
    // and before the write, so the value lands in this instance.
    effect.MakeUnique();
    effect.SetParameterValue(index, &value);
}

void SendInt(effEffect& effect, const char* name, int value)
{
    const int index = Index(effect, name);
    if (index < 0)
        return;
    effect.MakeUnique();
    // The effect is given an address, not a value, so the integer is first put into a variable of
    // exactly 32 bits.
    const int32_t v = value;
    effect.SetParameterValue(index, &v);
}

void SendVector3(effEffect& effect, const char* name, const matVector3& value)
{
    const int index = Index(effect, name);
    if (index < 0)
        return;
    effect.MakeUnique();
    const float v[3] = {value.x, value.y, value.z};
    effect.SetParameterValue(index, v);
}

void SendColor(effEffect& effect, const char* name, const matColor& value)
{
    const int index = Index(effect, name);
    if (index < 0)
        return;
    effect.MakeUnique();
    const float v[4] = {value.r, value.g, value.b, value.a};
    effect.SetVector(index, v);
}

void SendTexture(effEffect& effect, const char* name, const effTexture& texture)
{
    const int index = Index(effect, name);
    if (index < 0)
        return;
    effect.MakeUnique();
    effect.SetTexture(index, texture.Get());
}

matVector3 RotatedZ(const matQuaternion& q)
{
    // The third column of the rotation matrix, written out. A quarter turn about Y, (0, 0.707, 0,
    // 0.707), gives (1, 0, 0). The result has unit length only if q has.
    return matVector3(2.0f * (q.x * q.z + q.w * q.y), 2.0f * (q.y * q.z - q.w * q.x),
                      1.0f - 2.0f * (q.x * q.x + q.y * q.y));
}

matQuaternion UsableOrientation(const matQuaternion& q)
{
    const bool finite = std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
    if (!finite || (q.x == 0.0f && q.y == 0.0f && q.z == 0.0f && q.w == 0.0f))
        return matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
    // A long one (a huge text) would overflow the rotation's products into
    // NaN: the same turn at unit length.
    const double length2 = double(q.x) * q.x + double(q.y) * q.y + double(q.z) * q.z + double(q.w) * q.w;
    // Reached from a length of more than 1000; shorter quaternions are returned as they are, not
    // normalised. The sum is formed in double because the square of a large float, such as 1e30,
    // no longer fits a float. (2000, 0, 0, 0) has 4e6 here and becomes (1, 0, 0, 0).
    if (length2 > 1.0e6) {
        const double inverse = 1.0 / std::sqrt(length2);
        return matQuaternion(float(q.x * inverse), float(q.y * inverse), float(q.z * inverse), float(q.w * inverse));
    }
    return q;
}

matVector3 QuaternionToDegrees(const matQuaternion& q)
{
    const D3DXQUATERNION dq(q.x, q.y, q.z, q.w);
    D3DXMATRIX m;
    D3DXMatrixRotationQuaternion(&m, &dq);
    matMatrix4x4 rotation;
    // A byte copy, which needs both matrix types to share the same size and element order.
    std::memcpy(&rotation, &m, sizeof rotation);
    float yaw = 0.0f, pitch = 0.0f, roll = 0.0f;
    matMatrixToYawPitchRoll(rotation, yaw, pitch, roll);
    // The angles are read back from a matrix, which knows no full turns: 370 degrees cannot be
    // told from 10.
    return matVector3(pitch * kRadiansToDegrees, yaw * kRadiansToDegrees, roll * kRadiansToDegrees);
}

matQuaternion DegreesToQuaternion(const matVector3& degrees)
{
    D3DXQUATERNION q;
    // D3DX takes yaw, pitch, roll, hence y before x; QuaternionToDegrees puts them back in the
    // same places.
    D3DXQuaternionRotationYawPitchRoll(&q, degrees.y * kDegreesToRadians, degrees.x * kDegreesToRadians,
                                       degrees.z * kDegreesToRadians);
    return matQuaternion(q.x, q.y, q.z, q.w);
}

float ClampToRange(float value, float low, float high)
{
    // NaN fails every comparison and would otherwise fall through to the return below unchanged.
    if (std::isnan(value) || value < low)
        return low;
    return value > high ? high : value;
}

float FiniteValue(float value)
{
    // NaN needs its own case, since ClampToRange alone would turn it into the low limit, minus a
    // million.
    return std::isnan(value) ? 0.0f : ClampToRange(value, -kValueLimit, kValueLimit);
}

matColor FiniteColor(const matColor& c)
{
    return matColor(FiniteValue(c.r), FiniteValue(c.g), FiniteValue(c.b), FiniteValue(c.a));
}

matVector3 FiniteVector(const matVector3& v)
{
    return matVector3(FiniteValue(v.x), FiniteValue(v.y), FiniteValue(v.z));
}

} // namespace Morvane
