# The player's portrait: the player's character drawn on its own in a
# corner of the window while the zone is shown, in a small scene of its own
# (the definition file's "PlayerPortrait" scene view, which renders into a
# texture the UI draws). It is drawn once, when made: the character in it
# stands still.
import mvmain

TEMPLATE = 'PlayerPortrait'
# A warm key light from above the left shoulder, a cool fill from the other
# side and a sky-and-ground light: the figure reads against the dark
# background. The character faces -z; the template's camera stands before it.
KEY = ((-0.4, -0.6, 0.7), (1.0, 0.93, 0.82))
FILL = ((0.6, -0.2, 0.75), (0.28, 0.33, 0.42))
SKY = (0.30, 0.34, 0.40)
GROUND = (0.12, 0.10, 0.08)

_view = None


def Show(mesh):
    # A portrait of the geometry (the previous one goes); False when the
    # definition file has no such template.
    global _view
    Hide()
    gc = mvmain.GetGameClient()
    ui = gc.GetUIManager() if gc is not None else None
    root = ui.GetRootWindow() if ui is not None else None
    if root is None:
        return False
    _view = root.InsertTemplateWidget(TEMPLATE, TEMPLATE, None)
    if _view is None:
        return False
    _view.SetupSceneView((KEY[0], KEY[1], FILL[0], FILL[1], SKY, GROUND))
    _view.AddBody(mesh)
    _view.RenderStaticImage(1)
    from client import frontend
    ShowWithTheWorld(frontend.IsWorldShown())
    return True


def ShowWithTheWorld(worldShown):
    # Drawn (and rendered again on showing) while the world has the window.
    if _view is not None:
        _view.SetVisible(1 if worldShown else 0)


def Hide():
    global _view
    if _view is None:
        return
    view = _view
    _view = None
    gc = mvmain.GetGameClient()
    ui = gc.GetUIManager() if gc is not None else None
    root = ui.GetRootWindow() if ui is not None else None
    if root is not None:
        root.DeleteTemplateWidget(view)


def IsShown():
    return _view is not None
