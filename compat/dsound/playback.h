#pragma once
// Inside the layer: the playback side of one DirectSound object, an OpenAL
// context of its own on the object's device, made with the first buffer and
// kept while the object or any of its buffers lives.
#include "compat/dsound/dsound.h"
#include "compat/dsound/sounddevice.h"

#include <memory>

namespace mvcompat {

class PlaybackContext;

// Makes the context on first use (null in `context` on failure: DSERR_NODRIVER).
HRESULT CreatePlaybackBuffer(const std::shared_ptr<SoundDevice>& device, std::shared_ptr<PlaybackContext>& context,
                             const DSBUFFERDESC* desc, IDirectSoundBuffer** buffer, IUnknown* outer);

}  // namespace mvcompat
