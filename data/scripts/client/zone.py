# The zone the game server puts the player in, built as its calls say: the
# map on "EnterMap", an entity body for each "CreateEntity" (the player's own
# included), gone again on "RemoveEntity"; chat on the communicator.
import client_entitybody_wrap
import gameclient_world
import mvmain
import sysentity

from client import entitymanager
from client import frontend

# What the bundle holds of each map the scripts know: its terrain (id and
# number, or None), its visibility file (or None), its lights and whether it
# places sounds. A map the scripts do not know is entered empty.
MAPS = {
    'start': {'terrain': None, 'visfile': None, 'lights': (), 'emitters': True},
}
# Every entity is drawn with the bundled geometry until the game's own
# character descriptions exist.
ENTITY_MESH = 'default.geo'

_map = None
_entities = {}


class Entity(object):
    def __init__(self, entity_id, name, body):
        self.entity_id = entity_id
        self.name = name
        self.body = body


class GameMap(object):
    def Recv_EnterMap(self, name, player_id, x, y, z, yaw):
        global _map
        gc = mvmain.GetGameClient()
        Leave()
        gc.SetCurrentManifestationId(player_id)
        BuildMap(gc, name)
        _map = name
        frontend.SetStatus(name)

    def Recv_CreateEntity(self, entity_id, name, x, y, z, yaw):
        entity_id = int(entity_id)
        if _map is None or entity_id in _entities:
            return
        body = client_entitybody_wrap.CreateBody(entity_id, ENTITY_MESH, '', 0.0, 0)
        body.SetPosition((x, y, z))
        body.SetYaw(yaw)
        gameclient_world.AddToWorld(body, 0)
        entitymanager.g_cppEntityMgr.RegisterEntityBody(entity_id, body)
        entity = Entity(entity_id, name, body)
        _entities[entity_id] = entity
        entitymanager.Register(entity_id, entity)
        ShowEntities()

    def Recv_RemoveEntity(self, entity_id):
        if RemoveEntity(int(entity_id)):
            ShowEntities()


class Communicator(object):
    def Recv_ChatMsg(self, speaker, text):
        frontend.ShowChat(speaker, text)


def BuildMap(gc, name):
    contents = MAPS.get(name)
    if contents is None:
        frontend.Log('Map %s: nothing of it is bundled; entered empty' % name)
        return
    gameclient_world.ClearWalkableSurfaces()
    terrain = contents['terrain']
    if terrain is not None:
        gameclient_world.AddTerrain(terrain[0], terrain[1], name)
    if contents['visfile']:
        gameclient_world.LoadVisFile(contents['visfile'])
    if contents['lights']:
        lights = gc.GetLightManager()
        for light in contents['lights']:
            lights.AddLight(light)
    if contents['emitters'] and HasMapsFolder(gc):
        gc.ClearAudioEmitters()
        gc.LoadAudioEmitters(name)


def HasMapsFolder(gc):
    # The bundled content is reached where the configuration names a maps
    # folder (the run folder's morvane.cfg does).
    try:
        return bool(gc.GetAppConfig().GetItemAsString('Paths', 'Maps', ''))
    except RuntimeError:
        return False


def RemoveEntity(entity_id):
    entity = _entities.pop(entity_id, None)
    if entity is None:
        return False
    entitymanager.Unregister(entity_id)
    entitymanager.g_cppEntityMgr.UnregisterEntityBody(entity_id)
    # A body still loading is not in the world yet; freeing it drops it
    # from the world's waiting list.
    if entity.body.IsInWorld():
        gameclient_world.RemoveFromWorld(entity.body)
    entity.body = None
    return True


def Leave():
    global _map
    if _entities:
        for entity_id in list(_entities):
            RemoveEntity(entity_id)
        ShowEntities()
    _map = None


def ShowEntities():
    frontend.ShowEntities([entity.name for entity in _entities.values()])


def Start():
    global _map
    _map = None
    _entities.clear()
    entitymanager.Register(sysentity.ClientGameMapId, GameMap())
    entitymanager.Register(sysentity.CommunicatorId, Communicator())
