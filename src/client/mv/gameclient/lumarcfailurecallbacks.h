#pragma once
// What stands in for an asset whose load failed: each callback reports the
// failure and answers a new empty object of its asset kind (a light
// template none: its copies stay without a light).
class assBase;
class assContextBase;
class assId;
class assManager;

namespace Morvane {
namespace LumarcFailureCallbacks {

// Reports "Failed to load asset: <name>" from the callback's place; an
// answer of 2 or 3 ends the process.
void ReportLoadFailure(const assId* id, const char* function, int line, int level);

assBase* AssGenericFailureCallback(const assId* id, assContextBase* context, int reason, void* user);
// An empty package, so a package whose asset failed plays nothing.
assBase* SfxPackageFailureCallback(const assId* id, assContextBase* context, int reason, void* user);
assBase* AnimMarkersFailureCallback(const assId* id, assContextBase* context, int reason, void* user);
// Reports and answers null: a template that failed makes no light.
assBase* LightAssetFailureCallback(const assId* id, assContextBase* context, int reason, void* user);

// Installs the callbacks for their asset kinds.
void Register(assManager& manager);

}  // namespace LumarcFailureCallbacks
}  // namespace Morvane
