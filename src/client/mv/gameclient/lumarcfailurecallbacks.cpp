/*
 * Supplies the asset manager with a fallback for four asset kinds whose load has failed. Register
 * ties each callback to its kind through the meta interface of that kind's handle type. When
 * called, a callback first reports through ReportLoadFailure and then returns a fresh object or
 * null; the context, reason and user arguments are ignored.
 */
#include "client/mv/gameclient/lumarcfailurecallbacks.h"

#include "client/mv/graphics/animationmarkersmaster.h"
#include "client/mv/graphics/lightassetmaster.h"
#include "client/mv/specialfx/sfxpackagemaster.h"
#include "lumarc/assets/assBase.h"
#include "lumarc/assets/assHandle.h"
#include "lumarc/assets/assManager.h"
#include "shared/mv/util/errorreport.h"

#include <cstdio>

namespace Morvane {
namespace LumarcFailureCallbacks {

namespace {

const char kSource[] = "src/client/mv/gameclient/lumarcfailurecallbacks";

}  // namespace

void ReportLoadFailure(const assId* id, const char* function, int line, int level)
{
    // A longer name is cut to fit, and a null id is reported with an empty name.
    char text[4096];
    std::snprintf(text, sizeof text, "Failed to load asset: %s", id ? id->GetNameText() : "");
    ReportErrorOrAbort(level, function, text, kSource, line);
}

assBase* AssGenericFailureCallback(const assId* id, assContextBase*, int, void*)
{
    ReportLoadFailure(id, "Morvane::LumarcFailureCallbacks::AssGenericFailureCallback", 44, LEVEL_WARNING);
    return new assBaseGeneric;
}

assBase* SfxPackageFailureCallback(const assId* id, assContextBase*, int, void*)
{
    // Reported as an error, where the other three kinds give only a warning.
    ReportLoadFailure(id, "Morvane::LumarcFailureCallbacks::SfxPackageFailureCallback", 74, LEVEL_ERROR);
    return new SfxPackageMaster;
}

assBase* AnimMarkersFailureCallback(const assId* id, assContextBase*, int, void*)
{
    ReportLoadFailure(id, "Morvane::LumarcFailureCallbacks::AnimMarkersFailureCallback", 90, LEVEL_WARNING);
    return new AnimationMarkersMaster;
}

assBase* LightAssetFailureCallback(const assId* id, assContextBase*, int, void*)
{
    ReportLoadFailure(id, "Morvane::LumarcFailureCallbacks::LightAssetFailureCallback", 102, LEVEL_WARNING);
    return nullptr;
}

void Register(assManager& manager)
{
    // The handle's type argument must match the class the callback creates, because the result
    // comes back as a plain assBase pointer and the compiler cannot check the pairing.
    manager.RegisterMetaInterface(assHandle<assBaseGeneric>::GetMetaInterface(), nullptr, &AssGenericFailureCallback);
    manager.RegisterMetaInterface(assHandle<SfxPackageMaster>::GetMetaInterface(), nullptr, &SfxPackageFailureCallback);
    manager.RegisterMetaInterface(assHandle<AnimationMarkersMaster>::GetMetaInterface(), nullptr,
                                  &AnimMarkersFailureCallback);
    manager.RegisterMetaInterface(assHandle<LightAssetMaster>::GetMetaInterface(), nullptr,
                                  &LightAssetFailureCallback);
}

}  // namespace LumarcFailureCallbacks
}  // namespace Morvane
