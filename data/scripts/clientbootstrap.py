# The boot script: drives the application through mvmain. Start-up needs the
# game client's content (the UI description and the global effect); without
# it the run says so and ends cleanly.
import mvmain

REQUIRED_CONTENT = ("Morvane_UI_EXPORT.xml", "LumGlobalEffect.fx")


def _missing_content():
    missing = []
    for name in REQUIRED_CONTENT:
        try:
            open(name, "rb").close()
        except OSError:
            missing.append(name)
    return missing


def _note(text):
    # An INFO record goes to the log and the debugger output alike.
    if mvmain._ShouldLog(2):
        mvmain._WriteLog(2, text, "clientbootstrap", 0, "boot")
    else:
        mvmain.OutputDebugString(text + "\n")


def boot():
    mvmain.InitApp()
    missing = _missing_content()
    if missing:
        _note("clientbootstrap: the game client is not there yet (missing %s); ending"
              % ", ".join(missing))
        mvmain.ShutdownApp()
        return
    if not mvmain.InitGameClient():
        return
    client = mvmain.GetGameClient()
    if client is not None:
        client.Run()
    else:
        _note("clientbootstrap: the game client's script object is not there yet; ending")
    mvmain.ShutdownApp()
