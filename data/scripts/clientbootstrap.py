# The boot script: drives the application through mvmain.
import mvmain


def boot():
    mvmain.InitApp()
    if mvmain.InitGameClient():
        mvmain.GetGameClient().Run()
    mvmain.ShutdownApp()
