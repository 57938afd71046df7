# Calls the native side queues on script entities, run once per frame.
import mvmain

g_cppEntityMgr = None

_queue = []
_entities = {}
_frames = 0
QUIT_AFTER_FRAMES = 300


def Register(entity_id, entity):
    _entities[entity_id] = entity


def AddMethodCall(entity_id, method_name, args, passthrough):
    _queue.append((entity_id, method_name, args, passthrough))


def RunMethods():
    global _frames, _queue
    pending, _queue = _queue, []
    for entity_id, method_name, args, passthrough in pending:
        entity = _entities.get(entity_id)
        method = getattr(entity, method_name, None) if entity is not None else None
        if method is not None:
            method(*args)
    _frames += 1
    if _frames == QUIT_AFTER_FRAMES:
        mvmain.PostQuitRequest()
    return None
