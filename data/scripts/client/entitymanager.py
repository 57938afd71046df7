# Calls the native side queues on script entities, run once per frame.
import mvmain

from client import frontend

g_cppEntityMgr = None

_queue = []
_entities = {}
_frames = 0
_lastFrameTime = None
# Without a window nobody can close the client: it ends by itself after this
# many frames, unless MV_HEADLESS_FRAMES says otherwise. A frame is an update
# that moved the game's clock on (at least 10 ms); the passes between them
# only pump the connections and these calls.
QUIT_AFTER_FRAMES = 300


def Register(entity_id, entity):
    _entities[int(entity_id)] = entity


def Unregister(entity_id):
    _entities.pop(int(entity_id), None)


def AddMethodCall(entity_id, method_name, args, passthrough):
    _queue.append((entity_id, method_name, args, passthrough))


_quitAfter = None


def QuitAfterFrames():
    global _quitAfter
    if _quitAfter is None:
        _quitAfter = 0
        if frontend.IsHeadless():
            text = frontend.Environment('MV_HEADLESS_FRAMES')
            _quitAfter = int(text) if text and text.isdigit() and int(text) > 0 else QUIT_AFTER_FRAMES
    return _quitAfter


def Frames():
    return _frames


def RunMethods():
    global _frames, _queue, _lastFrameTime
    pending, _queue = _queue, []
    for entity_id, method_name, args, passthrough in pending:
        entity = _entities.get(int(entity_id))
        method = getattr(entity, method_name, None) if entity is not None else None
        if method is None:
            continue
        # One failing call must not cost the frame the calls after it.
        try:
            method(*args)
        except Exception as error:
            frontend.ReportError('%s.%s: %s: %s' % (type(entity).__name__, method_name, type(error).__name__, error))
    gc = mvmain.GetGameClient()
    now = gc.AppTime() if gc is not None else None
    if now != _lastFrameTime or now is None:
        _lastFrameTime = now
        _frames += 1
        if _frames == QuitAfterFrames():
            mvmain.PostQuitRequest()
    return None
