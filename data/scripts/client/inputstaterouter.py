# Mapped input commands go through the router object the game client keeps.
from client import controls


class InputStateRouter(object):
    # The zone's movement keys, mouse look and jump.
    def ZoneMove(self, event):
        controls.OnMoveKey(event)

    def ZoneLook(self, event):
        controls.OnLookButton(event)

    def ZoneJump(self, event):
        controls.OnJumpKey(event)

    def ZoneTalk(self, event):
        controls.OnTalkKey(event)

    def __getattr__(self, name):
        # Commands without a handler of their own do nothing.
        return lambda *args: None


def InitializeRouter():
    return InputStateRouter()
