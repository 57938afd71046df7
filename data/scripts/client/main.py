# Start and end of the game scripts, called by the game client.

import mvmain

START_MAP = 'start'


def Initialize():
    gc = mvmain.GetGameClient()
    if gc is not None:
        StartAudio(gc)


def StartAudio(gc):
    # The bundled content plays only where the configuration names a maps
    # folder (the run folder's morvane.cfg does).
    try:
        maps = gc.GetAppConfig().GetItemAsString('Paths', 'Maps', '')
    except RuntimeError:
        maps = ''
    if not maps:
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
    pass
