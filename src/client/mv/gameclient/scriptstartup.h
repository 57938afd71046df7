#pragma once
// The script side of the game client's start-up: the native script modules
// the scripts expect, "client.main" and the input-state router, in the order
// the scripts rely on. Main thread only.
typedef struct _object PyObject;

namespace Morvane {

class SplashScreen;

// In order: splash text 113 and progress 0; the module "sysentity"; the
// module "scenebodydimension" (eBirthing -2, eAll -1, eDefault 0); import
// "client.main" and take its "Initialize"; import "client.inputstaterouter"
// and take its "InitializeRouter"; call InitializeRouter() (its result is the
// input-state router); call Initialize(); create the entity manager;
// progress -1 (the bar hidden). Each step but the last two adds 1/11 to the
// splash's progress (import and look-up counting one each). Steps that need
// managers not built yet (the UI's and the user controller's script sides)
// are not there. A failing script step prints the script error to the
// interpreter's error output, the entity manager reports its own, and the
// start-up ends with false. On success *router is a new reference
// to the router object. The splash may be null.
bool InitializeClientScripts(SplashScreen* splash, PyObject** router);

// The module "scenebodydimension" alone; false with the script error set.
bool CreateSceneBodyDimensionModule();

}  // namespace Morvane
