# Mapped input commands go through the router object the game client keeps.


class InputStateRouter(object):
    def __getattr__(self, name):
        # Commands without a handler of their own do nothing.
        return lambda *args: None


def InitializeRouter():
    return InputStateRouter()
