# The front end's status line, and what the player is shown of the game
# until the game's own screens exist: the status line, chat lines, the
# zone's entities and what of the zone stands in the world. Without a window
# the same goes to standard output, where a player at a terminal (or a test)
# reads it.
import posix
import sys

import mvmain

STATUS_ID = 'FrontEndStatus'
LEVEL_INFO = 2
LEVEL_ERROR = 4

_status = None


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


def _Show(line):
    Log(line)
    if IsHeadless():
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


def _StatusWidget():
    # Looked up each time: the status changes a few times a session, and no
    # widget of an earlier UI is kept.
    gc = mvmain.GetGameClient()
    ui = gc.GetUIManager() if gc is not None else None
    root = ui.GetRootWindow() if ui is not None else None
    return _FindWidget(root, STATUS_ID) if root is not None else None


def Start():
    global _status
    _status = None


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


def ShowEntities(names):
    _Show('Entities: %d: %s' % (len(names), ', '.join(sorted(names))))


def ShowZone(name, terrain, bodies):
    # Once the zone's static bodies are all in the world.
    parts = (['terrain'] if terrain else []) + ['%d bodies' % bodies]
    _Show('Zone: %s: %s' % (name, ', '.join(parts)))
