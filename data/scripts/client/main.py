# Start and end of the game scripts, called by the game client.

import mvmain

from client import frontend
from client import session
from client import zone

START_MAP = 'start'


def Initialize():
    gc = mvmain.GetGameClient()
    if gc is not None:
        StartAudio(gc)
        frontend.Start()
        zone.Start()
        session.Start(gc)


def StartAudio(gc):
    if not zone.HasMapsFolder(gc):
        return
    from client import audiocatalogue
    audiocatalogue.Register(gc.GetAudioManager())
    gc.ClearAudioEmitters()
    gc.LoadAudioEmitters(START_MAP)
    regions = gc.GetRegionManager()
    if regions is not None:
        # id, flags (0x8: music), ambient, music, environment map, sky, name
        regions.Transition(0, [(1, 0x8, 0, audiocatalogue.REGION_MUSIC, '', '', '')])


def Finalize():
    # Bodies leave the world before the world goes.
    zone.Leave()
