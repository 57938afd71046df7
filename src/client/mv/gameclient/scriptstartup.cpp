/*
 * Brings up the script side in a fixed order: native modules first, then the Python modules that
 * may import them, then the router, the scripts' own Initialize and the entity manager. A failure
 * ends the sequence at once, and *router is null again whenever the result is false. Reference
 * ownership is handled by hand, so each exit after an import releases what it still holds.
 */
#include "client/mv/gameclient/scriptstartup.h"
#include "client/mv/gameclient/usercontroller.h"

#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameuimanager.h"
#include "client/mv/gameclient/sysentity.h"
#include "client/mv/mvmain/splashscreen.h"
#include "client/mv/ui/base/uimanager.h"

#include <Python.h>

namespace Morvane {

namespace {

// Eleven steps fill the bar: four for native set-up before "scenebodydimension", one for that
// module, four for the two imports and look-ups, and two for the calls. Without a GameUIManager
// its step is left out and the bar ends at 10/11.
constexpr float kStep = 1.0f / 11.0f;
constexpr unsigned kInitializingScripts = 113;

class Progress {
public:
    explicit Progress(SplashScreen* splash) : m_splash(splash) {}
    void Step()
    {
        if (m_splash)
            m_splash->AddProgress(kStep);
    }

private:
    SplashScreen* m_splash;
};

// A new reference to module.attribute, each half counted as a step.
PyObject* ImportAttribute(const char* module, const char* attribute, Progress& progress)
{
    PyObject* imported = PyImport_ImportModule(module);
    if (!imported)
        return nullptr;
    progress.Step();
    PyObject* value = PyObject_GetAttrString(imported, attribute);
    // The attribute has its own reference, so the module's can go whether or not the look-up
    // worked.
    Py_DECREF(imported);
    if (value)
        progress.Step();
    return value;
}

// Expects a Python error to be set; printing also clears it, so none stays pending in the
// interpreter.
bool Failed()
{
    PyErr_Print();
    return false;
}

}  // namespace

bool CreateSceneBodyDimensionModule()
{
    PyObject* module = PyImport_AddModule("scenebodydimension");  // borrowed
    return module && PyModule_AddIntConstant(module, "eBirthing", -2) == 0 &&
           PyModule_AddIntConstant(module, "eAll", -1) == 0 && PyModule_AddIntConstant(module, "eDefault", 0) == 0;
}

bool InitializeClientScripts(SplashScreen* splash, PyObject** router)
{
    *router = nullptr;
    if (splash) {
        splash->SetText(kInitializingScripts);
        splash->SetProgress(0.0f);
    }
    Progress progress(splash);

    if (!CreateSysEntityModule())
        return Failed();
    progress.Step();

    // Window scripts are found in this package.
    UIManager* ui = UIManager::GetInstance();
    // No Python error is assumed here, so this path returns false without going through Failed.
    if (!ui || ui->SetScriptPackage("client.ui") != 0)
        return false;
    progress.Step();

    // 4. The text look-up and "uievent" and "uianchor", before any script imports them.
    if (GameUIManager* gameUI = GameUIManager::Get()) {
        if (gameUI->PythonInit() < 0)
            return false;
        progress.Step();
    }

    // 5. The user controller's module and its constants.
    if (!UserController::AddScriptConstants())
        return Failed();
    progress.Step();

    if (!CreateSceneBodyDimensionModule())
        return Failed();
    progress.Step();

    PyObject* initialize = ImportAttribute("client.main", "Initialize", progress);
    if (!initialize)
        return Failed();
    PyObject* initializeRouter = ImportAttribute("client.inputstaterouter", "InitializeRouter", progress);
    if (!initializeRouter) {
        Py_DECREF(initialize);
        return Failed();
    }
    PyObject* made = PyObject_CallNoArgs(initializeRouter);
    Py_DECREF(initializeRouter);
    if (!made) {
        Py_DECREF(initialize);
        return Failed();
    }
    progress.Step();
    // Kept now: the scripts' start-up binds their input commands to it.
    *router = made;
    PyObject* result = PyObject_CallNoArgs(initialize);
    Py_DECREF(initialize);
    if (!result) {
        // Drops the reference and nulls the caller's pointer, so a failed start-up hands out no
        // router.
        Py_CLEAR(*router);
        return Failed();
    }
    Py_DECREF(result);
    progress.Step();

    // Reports its own failure.
    if (!EntityManager::Create()) {
        Py_CLEAR(*router);
        return false;
    }

    if (splash)
        splash->SetProgress(-1.0f);
    return true;
}

}  // namespace Morvane
