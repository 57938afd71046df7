# The bundled sound catalogue: a music category and set, a placed-sound
# category and the sets the start map's emitters play.

MUSIC_CATEGORY = 1
PLACED_CATEGORY = 2
REGION_MUSIC = 100
NEAR_SOUND = 200
FAR_SOUND = 201
LAKE_SOUND = 202
HEARTH_SOUND = 203


def Register(audio):
    # id, name, priority, handle limit, first flag, 3D, music, fade-in ms,
    # fade-out ms, last value
    audio.AddAudioCategory(MUSIC_CATEGORY, 'Music', 4, 1, 0, 0, 1, 2000.0, 5000.0, 0)
    audio.AddAudioCategory(PLACED_CATEGORY, 'Placed', 2, 8, 0, 1, 0, 0.0, 500.0, 0)
    # id, asset, second text, volume
    audio.AddSound(1, 'click.wav', '', 1.0)
    audio.AddSound(2, 'music_loop.ogg', '', 1.0)
    audio.AddSound(3, 'water_lapping.wav', '', 1.0)
    audio.AddSound(4, 'fire_crackle.wav', '', 1.0)
    # id, name, category, loop, selection type, min and max distance, loop delay (s)
    audio.AddAudioSet(REGION_MUSIC, 'Region music', MUSIC_CATEGORY, 1, 0, 1.0, 1.0, 0.0)
    audio.AddAudioSet(NEAR_SOUND, 'Brook', PLACED_CATEGORY, 1, 0, 2.0, 10.0, 0.0)
    audio.AddAudioSet(FAR_SOUND, 'Chime', PLACED_CATEGORY, 1, 0, 2.0, 10.0, 0.0)
    audio.AddAudioSet(LAKE_SOUND, 'Lake', PLACED_CATEGORY, 1, 0, 4.0, 40.0, 0.0)
    audio.AddAudioSet(HEARTH_SOUND, 'Hearth', PLACED_CATEGORY, 1, 0, 2.0, 12.0, 0.0)
    # set, sound, third value, fourth value, weight
    audio.AddAudioSetMember(REGION_MUSIC, 2, 0, 0.0, 1)
    audio.AddAudioSetMember(NEAR_SOUND, 1, 0, 0.0, 1)
    audio.AddAudioSetMember(FAR_SOUND, 1, 0, 0.0, 1)
    audio.AddAudioSetMember(LAKE_SOUND, 3, 0, 0.0, 1)
    audio.AddAudioSetMember(HEARTH_SOUND, 4, 0, 0.0, 1)
