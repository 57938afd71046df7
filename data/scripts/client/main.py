# Start and end of the game scripts, called by the game client.


def Initialize():
    pass


def Finalize():
    pass
