# The front end's status line, and what the player is shown of the game
# until the game's own screens exist: the status line, chat lines, the
# zone's entities and what of the zone stands in the world. Without a window
# the same goes to standard output, where a player at a terminal (or a test)
# reads it.
import posix
import sys

import mvmain
import sysentity

STATUS_ID = 'FrontEndStatus'
OVERHEAD_CONTAINER_ID = 'FloatText'
OVERHEAD_NAME_ID = 'OverheadName'
FRONT_END_ID = 'FrontEnd'
LEVEL_INFO = 2
LEVEL_ERROR = 4
# A headless run that names frames of the zone here (counted from the frame
# the world is first shown, comma-separated: "20,40"; 0 is the front end's
# last frame before it) has the game client save a screenshot at each.
SCREENSHOTS_VARIABLE = 'MV_HEADLESS_SCREENSHOTS'
MAX_SCREENSHOTS = 16
# The bundled intro, played full screen on the movie player at the first
# frame, over the front end: the login screen shows at its end. A session
# that logs in at once goes on beside it; the world's arrival stops it.
MOVIE_PLAYER_ID = 'MoviePlayer'
INTRO_MOVIE = 'morvane_intro.mkv'
MOVIE_ENDED = 20

_status = None
# Frames of the world drawn since the zone came in; None on the front end.
_worldFrames = None
_worldShows = 0
_screenshotFrames = None
# None until the intro starts, then 'playing', then 'ended'.
_intro = None
# Whether the front end, rather than the world, has the window.
_frontEndShown = True


def Environment(name):
    value = posix.environ.get(name.encode())
    return value.decode('utf-8', 'replace') if value is not None else None


def TakeEnvironment(name):
    # Read once, then gone from the process: child processes and anything
    # that dumps the environment later never see it.
    value = Environment(name)
    posix.environ.pop(name.encode(), None)
    try:
        posix.unsetenv(name)
    except OSError:
        pass
    return value


def IsHeadless():
    if Environment('MV_HEADLESS') == '1':
        return True
    if Environment('SDL_VIDEODRIVER') in ('dummy', 'offscreen'):
        return True
    return not Environment('DISPLAY') and not Environment('WAYLAND_DISPLAY')


def Log(text):
    mvmain._WriteLog(LEVEL_INFO, text, 'client/frontend.py', 0, 'frontend')


def ReportError(text):
    mvmain._WriteLog(LEVEL_ERROR, text, 'client/frontend.py', 0, 'frontend')


def _SameFileAsTheLogEcho():
    # The log's lines are echoed to standard error as debug output; where
    # standard output is the same file (one terminal) the echo shows them.
    try:
        out, err = posix.fstat(1), posix.fstat(2)
    except OSError:
        return False
    return (out.st_dev, out.st_ino) == (err.st_dev, err.st_ino)


def _Show(line):
    Log(line)
    if IsHeadless() and not _SameFileAsTheLogEcho():
        print(line, flush=True)


def _FindWidget(widget, uiid):
    if widget.GetID() == uiid:
        return widget
    children = getattr(widget, 'GetChildren', None)
    for child in children() if children is not None else ():
        found = _FindWidget(child, uiid)
        if found is not None:
            return found
    return None


def _Widget(uiid):
    # Looked up each time: the front end changes a few times a session, and
    # no widget of an earlier UI is kept.
    gc = mvmain.GetGameClient()
    ui = gc.GetUIManager() if gc is not None else None
    root = ui.GetRootWindow() if ui is not None else None
    return _FindWidget(root, uiid) if root is not None else None


def _StatusWidget():
    return _Widget(STATUS_ID)


def _PlaceFrontEnd():
    # The movie player is a widget of the root's own, and every window draws
    # over the root's own widgets: while the intro plays the front end's
    # window stands aside, so that the movie is seen (and keys typed then
    # reach no box), and comes back at its end. The player's portrait
    # belongs to the world: it shows with the world alone, not over the
    # movie.
    widget = _Widget(FRONT_END_ID)
    if widget is not None:
        widget.SetVisible(1 if _frontEndShown and _intro != 'playing' else 0)
    from client import portrait
    portrait.ShowWithTheWorld(not _frontEndShown)


def _ShowFrontEnd(shown):
    # The front end covers the whole UI: while it is shown the world display
    # behind it draws nothing anybody sees, so it is hidden too.
    global _worldFrames, _worldShows, _frontEndShown
    _frontEndShown = shown
    _worldFrames = None
    _worldShows += 1
    if not shown:
        # Counted from the next pass: the calls queued so far came from
        # frames drawn before the world was shown.
        from client import entitymanager
        entitymanager.AddMethodCall(sysentity.ClientGameUIManagerId, 'CountWorldFrames', (_worldShows,), 0)
    gc = mvmain.GetGameClient()
    gameUI = gc.GetGameUIManager() if gc is not None else None
    if gameUI is not None:
        gameUI.DisplayWorld(0 if shown else 1)
    if not shown:
        StopIntro()
        from client.ui import SettingsScreen
        SettingsScreen.Finish()
    _PlaceFrontEnd()


def ShowFrontEnd():
    _ShowFrontEnd(True)


def IsWorldShown():
    return _Widget(FRONT_END_ID) is not None and not _frontEndShown


def ScreenshotFrames():
    # The frames named, each a number, at most MAX_SCREENSHOTS of them;
    # anything else names none.
    global _screenshotFrames
    if _screenshotFrames is None:
        _screenshotFrames = frozenset()
        text = Environment(SCREENSHOTS_VARIABLE) if IsHeadless() else None
        if text:
            fields = text.split(',')
            if len(fields) <= MAX_SCREENSHOTS and all(f.isdigit() for f in fields):
                _screenshotFrames = frozenset(int(f) for f in fields)
            else:
                ReportError('%s names no frames: "%s"' % (SCREENSHOTS_VARIABLE, text))
    return _screenshotFrames


def _IsFile(path):
    try:
        return (posix.stat(path).st_mode & 0o170000) == 0o100000
    except OSError:
        return False


def _IntroBundled(gc):
    # In the data folder the configuration names; a client without it (a
    # test's, an install without the build's content) starts on the login
    # screen.
    try:
        folder = gc.GetAppConfig().GetItemAsString('Paths', 'Data', '')
    except (AttributeError, RuntimeError):
        return False
    return bool(folder) and _IsFile(folder.rstrip('/') + '/' + INTRO_MOVIE)


def PlayIntro():
    global _intro
    player = _Widget(MOVIE_PLAYER_ID)
    if player is None or _intro is not None or not _IntroBundled(mvmain.GetGameClient()):
        return
    player.RegisterPythonMessageEvent(MOVIE_ENDED, _OnMovieEnded)
    player.Play(INTRO_MOVIE)
    # The player shows exactly while a movie is open.
    if player.IsVisible():
        _intro = 'playing'
        _PlaceFrontEnd()
        _Show('Movie: ' + INTRO_MOVIE)
    else:
        _intro = 'ended'
        ReportError('The intro movie %s could not be played' % INTRO_MOVIE)


def StopIntro():
    if _intro != 'playing':
        return
    player = _Widget(MOVIE_PLAYER_ID)
    if player is not None:
        player.Stop()


def _OnMovieEnded(widget, event):
    # Both the movie's announcement and the player's own reach here.
    global _intro
    data = event.get('Data') if isinstance(event, dict) else None
    if _intro == 'playing' and isinstance(data, dict) and data.get('Movie') == INTRO_MOVIE:
        _intro = 'ended'
        _PlaceFrontEnd()
        _Show('Movie: %s ended' % INTRO_MOVIE)
    return 0


class GameUI(object):
    def PlayIntro(self):
        PlayIntro()

    def CountWorldFrames(self, shows):
        global _worldFrames
        if shows == _worldShows:
            _worldFrames = 0

    # Once per frame the game client draws.
    def Update(self, milliseconds):
        global _worldFrames
        if _worldFrames is None:
            return
        _worldFrames += 1
        _TakeScreenshot(_worldFrames)


def _TakeScreenshot(frame):
    if frame in ScreenshotFrames():
        # The back buffer still holds the frame last drawn.
        mvmain.GetGameClient().TakeScreenMetric()
        _Show('Screenshot: zone frame %d' % frame)
        _Show('Overhead: zone frame %d: %s' % (frame, ', '.join(OverheadNames())))


def OverheadNames():
    # The names shown over the people in the window, in order.
    container = _Widget(OVERHEAD_CONTAINER_ID)
    names = [child.GetText() for child in (container.GetChildren() if container is not None else ())
             if child.GetID() == OVERHEAD_NAME_ID and child.IsVisible()]
    return sorted(names)


def Start():
    global _status, _worldFrames, _worldShows, _intro, _frontEndShown
    _status = None
    _frontEndShown = True
    _worldFrames = None
    _worldShows = 0
    _intro = None
    from client import entitymanager
    entitymanager.Register(sysentity.ClientGameUIManagerId, GameUI())
    # The client starts on the front end; the movie player exists from the
    # first frame.
    ShowFrontEnd()
    entitymanager.AddMethodCall(sysentity.ClientGameUIManagerId, 'PlayIntro', (), 0)


def GetStatus():
    return _status


def SetStatus(text):
    global _status
    if text == _status:
        return
    _status = text
    widget = _StatusWidget()
    if widget is not None:
        widget.SetText(text)
    _Show('Status: ' + text)


def ShowChat(speaker, text):
    _Show('Chat: %s: %s' % (speaker, text))


def ShowVoice(text):
    _Show('Voice: ' + text)


def ShowEntities(names):
    _Show('Entities: %d: %s' % (len(names), ', '.join(sorted(names))))


def ShowZone(name, terrain, bodies):
    # Once the zone's static bodies are all in the world: the world takes
    # the window.
    if not IsWorldShown():
        _TakeScreenshot(0)
    _ShowFrontEnd(False)
    parts = (['terrain'] if terrain else []) + ['%d bodies' % bodies]
    _Show('Zone: %s: %s' % (name, ', '.join(parts)))
