# What the player's keys and mouse do in the zone: W, A, S and D (or the
# arrow keys) run the character the way the camera looks, the right mouse
# button held turns the camera, and with it the running character, as the
# mouse moves (the wheel, meanwhile, brings the camera nearer or farther);
# space jumps; V held talks to the zone's voice group.
# The game client's user controller does the steering; the bindings call
# these functions through the input-state router.

# The input mapper's set of the zone's bindings: key (or mouse event) and the
# router's method.
INPUT_SET = 'zone'
KEYS = {
    'w': 'forward', 'uparrow': 'forward',
    's': 'backward', 'downarrow': 'backward',
    'a': 'left', 'leftarrow': 'left',
    'd': 'right', 'rightarrow': 'right',
}
MOVE_COMMAND = 'ZoneMove'
LOOK_COMMAND = 'ZoneLook'
JUMP_COMMAND = 'ZoneJump'
MOUSE_LOOK = ('buttonright-down', 'buttonright-up')
JUMP_KEY = 'space'
TALK_COMMAND = 'ZoneTalk'
TALK_KEY = 'v'
# The keyboard events' codes: a key goes down (again while held) or up.
KEY_DOWN = 1
KEY_UP = 2
# A move's direction in eighths of a turn from the way the camera looks,
# counter-clockwise seen from above: by the keys held, forward and backward
# against left and right.
DIRECTIONS = {
    (1, 0): 0, (1, 1): 1, (0, 1): 2, (-1, 1): 3,
    (-1, 0): 4, (-1, -1): 5, (0, -1): 6, (1, -1): 7,
}

_held = set()
_player = None
_gc = None


def TakeControl(gc, player_id):
    # The user controller over the player's body, and the zone's bindings.
    global _player, _gc
    gc.CreateUserController(player_id)
    if gc.GetUserController() is None:
        return False
    _player = player_id
    _gc = gc
    _held.clear()
    for key in KEYS:
        gc.AddKeyMapping(key, INPUT_SET, MOVE_COMMAND)
    gc.AddKeyMapping(JUMP_KEY, INPUT_SET, JUMP_COMMAND)
    gc.AddKeyMapping(TALK_KEY, INPUT_SET, TALK_COMMAND)
    for event in MOUSE_LOOK:
        gc.AddMouseMapping(event, INPUT_SET, LOOK_COMMAND)
    gc.SwitchInputState(INPUT_SET)
    return True


def GiveUpControl(player_id):
    global _player, _gc
    if _player is None or player_id != _player:
        return
    gc = _gc
    _player = None
    _gc = None
    _held.clear()
    for key in KEYS:
        gc.RemoveKeyMapping(key, INPUT_SET)
    gc.RemoveKeyMapping(JUMP_KEY, INPUT_SET)
    gc.RemoveKeyMapping(TALK_KEY, INPUT_SET)
    for event in MOUSE_LOOK:
        gc.RemoveMouseMapping(event, INPUT_SET)
    gc.DestroyUserController()


def HasControl():
    return _player is not None


def Direction(held):
    # (moving, direction) for the keys held; opposite keys cancel.
    ahead = ('forward' in held) - ('backward' in held)
    aside = ('left' in held) - ('right' in held)
    if ahead == 0 and aside == 0:
        return False, 0
    return True, DIRECTIONS[(ahead, aside)]


def Controller():
    return _gc.GetUserController() if _gc is not None else None


def OnMoveKey(event):
    controller = Controller()
    key = event.get('StringRepr', '').rsplit('.', 1)[-1]
    way = KEYS.get(key)
    if controller is None or way is None:
        return
    code = event.get('EventCode')
    if code == KEY_DOWN:
        _held.add(way)
    elif code == KEY_UP:
        _held.discard(way)
    else:
        return
    moving, direction = Direction(_held)
    controller.Move(direction, moving)


def OnLookButton(event):
    controller = Controller()
    if controller is None:
        return
    if event.get('StringRepr', '').endswith(MOUSE_LOOK[0]):
        controller.StartMouseLook()
    else:
        controller.StopMouseLook(1)


def OnJumpKey(event):
    if _gc is not None and event.get('EventCode') == KEY_DOWN:
        _gc.Jump()


def OnTalkKey(event):
    # Held down the key repeats its down event: talking starts once.
    code = event.get('EventCode')
    if _gc is not None and code in (KEY_DOWN, KEY_UP):
        from client import voice
        voice.OnTalkKey(_gc, code == KEY_DOWN)
