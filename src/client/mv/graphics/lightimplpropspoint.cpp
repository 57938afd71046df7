/*
 * Carries the point light's properties between the reflected set and the bound light. Position,
 * offset and range are read from the base implementation, while the other values need the point
 * kind itself and go through GetImplPoint. Getters fall back to a fixed value when there is no
 * usable light; setters report and return without a change.
 */
#include "client/mv/graphics/lightimplpoint.h"
#include "client/mv/graphics/lightimplprops.h"
#include "client/mv/graphics/lightkindsupport.h"
#include "shared/mv/util/contract.h"

namespace Morvane {

LightImplPoint* LightImplPropsPoint::GetImplPoint() const
{
    LightImpl* impl = GetBoundImpl();
    // The cast gives null both for no implementation and for one of another kind, so one test
    // covers both.
    return dynamic_cast<LightImplPoint*>(impl);
}

// Each setter reports an unusable binding in its own name.
#define MV_IMPL_POINT_(impl)                                   \
    LightImplPoint* impl = GetImplPoint();                     \
    MV_CHECK_TEXT("MV_INVARIANT", impl, "GetImplPoint()");     \
    if (!impl)                                                 \
    return

matVector3 LightImplPropsPoint::GetPosition() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? impl->GetWorldPosition() : matVector3(0.0f, 0.0f, 0.0f);
}

void LightImplPropsPoint::SetPosition(const matVector3& position)
{
    // Declares impl and leaves the method when it is null; the macro ends in a bare return,
    // finished by this semicolon, so it fits only void methods.
    MV_IMPL_POINT_(impl);
    LightImpl::WorldStateLock lock(*impl);
    impl->SetWorldPosition(FiniteVector(position));
}

matVector3 LightImplPropsPoint::GetOffset() const
{
    LightImpl* impl = GetBoundImpl();
    return impl ? impl->GetLocalPosition() : matVector3(0.0f, 0.0f, 0.0f);
}

void LightImplPropsPoint::SetOffset(const matVector3& offset)
{
    MV_IMPL_POINT_(impl);
    LightImpl::WorldStateLock lock(*impl);
    // The offset is the local position, where SetPosition sets the world position.
    impl->SetLocalPosition(FiniteVector(offset));
}

matColor LightImplPropsPoint::GetColor() const
{
    LightImplPoint* impl = GetImplPoint();
    // White matches the colour a new point light starts with.
    return impl ? impl->GetColor() : matColor(1.0f, 1.0f, 1.0f, 1.0f);
}

void LightImplPropsPoint::SetColor(const matColor& color)
{
    MV_IMPL_POINT_(impl);
    impl->SetColor(color);
}

float LightImplPropsPoint::GetRange() const
{
    LightImpl* impl = GetBoundImpl();
    // The same radius that LightImplPoint::GetRange returns, read without needing the point kind.
    return impl ? impl->GetLocalBSphereRadius() : 0.0f;
}

void LightImplPropsPoint::SetRange(float range)
{
    MV_IMPL_POINT_(impl);
    impl->SetRange(range);
}

float LightImplPropsPoint::GetFalloffPercent() const
{
    LightImplPoint* impl = GetImplPoint();
    return impl ? impl->GetFalloffPercent() : 0.25f;
}

void LightImplPropsPoint::SetFalloffPercent(float percent)
{
    MV_IMPL_POINT_(impl);
    impl->SetFalloffPercent(percent);
}

float LightImplPropsPoint::GetIntensity() const
{
    LightImplPoint* impl = GetImplPoint();
    return impl ? impl->GetIntensity() : 1.0f;
}

void LightImplPropsPoint::SetIntensity(float intensity)
{
    MV_IMPL_POINT_(impl);
    impl->SetIntensity(intensity);
}

std::string LightImplPropsPoint::GetGlobeMapFile() const
{
    LightImplPoint* impl = GetImplPoint();
    // Unlike the colour getter, this one also reports a light of another kind.
    MV_CHECK_TEXT("MV_INVARIANT", impl, "GetImplPoint()");
    return impl ? impl->GetGlobeMapFile() : std::string();
}

void LightImplPropsPoint::SetGlobeMapFile(const std::string& name)
{
    MV_IMPL_POINT_(impl);
    impl->SetGlobeMapFile(name);
}

matQuaternion LightImplPropsPoint::GetLocalOrientation() const
{
    LightImplPoint* impl = GetImplPoint();
    MV_CHECK_TEXT("MV_INVARIANT", impl, "GetImplPoint()");
    // The fallback is the identity, no rotation.
    return impl ? impl->GetLocalQuaternion() : matQuaternion(0.0f, 0.0f, 0.0f, 1.0f);
}

void LightImplPropsPoint::SetLocalOrientation(const matQuaternion& q)
{
    MV_IMPL_POINT_(impl);
    // No lock is taken here because the light's own method takes one, as SetRange does too.
    impl->SetLocalOrientation(q);
}

} // namespace Morvane
