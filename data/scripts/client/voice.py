# Voice chat in the zone: once the game server has let the player in, the
# voice chat client starts, connects to the voice service beside the game
# server (its port two above the game port, unless login.cfg names one in
# [Voice]) and logs into the zone's group; the key V held talks. Its events
# arrive on entity 11. Without a sound device there is no voice chat.
import mvmain
import sysentity

from client import entitymanager
from client import frontend

# The zone's voice group.
GROUP = 1
VOICE_PORT_AFTER_GAME = 2


class VoiceChat(object):
    def OnVoiceServerConnected(self):
        gc = mvmain.GetGameClient()
        if gc is not None:
            gc.LoginToVoiceGroup(GROUP, int(gc.GetCurrentManifestationId()), 0)

    def OnVoiceServerLogin(self, group, player, slot, size, streams, a, b):
        frontend.ShowVoice('in group %d, slot %d of %d' % (group, slot, size))

    def OnVoiceServerLoginFailed(self):
        frontend.ShowVoice('the voice service refused the login')

    def OnVoiceServerDisconnected(self):
        frontend.ShowVoice('disconnected')

    def OnBeginSpeaking(self, slot):
        frontend.ShowVoice('slot %d speaks' % slot)

    def OnEndSpeaking(self, slot, seconds):
        frontend.ShowVoice('slot %d is silent' % slot)


def Port(gc, gamePort):
    config = gc.GetLoginConfig()
    default = gamePort + VOICE_PORT_AFTER_GAME
    return config.GetItemAsInt('Voice', 'Port', default) if config is not None else default


def Start(gc, address, gamePort):
    entitymanager.Register(sysentity.ClientPartyManagerId, VoiceChat())
    if not gc.InitVoiceChat():
        return False
    return bool(gc.ConnectToVoiceServer('%s:%d' % (address, Port(gc, gamePort))))


def Stop(gc):
    gc.ShutdownVoiceChat()


def OnTalkKey(gc, down):
    if down:
        gc.BeginSpeaking()
    else:
        gc.EndSpeaking()
