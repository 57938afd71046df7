# The zone the game server puts the player in, built as its calls say: the
# map on "EnterMap", an entity body for each "CreateEntity" (the player's own
# included), gone again on "RemoveEntity"; chat on the communicator.
import posix

import client_entitybody_wrap
import gameclient_world
import mvmain
import sysentity

from client import audiocatalogue
from client import characters
from client import entitymanager
from client import frontend

# What the bundle holds of each map the scripts know, in the map's folder
# below the [Paths] "Maps" folder: its terrain (id and number, or None), read
# from the terrain pack of that id; its visibility file and its table of
# static bodies (or None); the sky description its region names, found in
# the terrain pack, and the time of day (a fraction of the day, 0.5 noon) it
# is entered at (its sun and sky's ambient follow the hour); whether its
# lights file "lights.xml" places its lights and whether it places sounds; the
# special-effect packages started on the first static body of a kind (the
# chimney smoke on the first house), found in the terrain pack. A map the
# scripts do not know is entered empty.
MAPS = {
    'start': {
        'terrain': (1, 0),
        'visfile': 'start.vis',
        'bodies': 'start_bodies.txt',
        'sky': 'start_sky.xml',
        'time of day': 0.5,
        'lights': True,
        'emitters': True,
        'water': 'start_water.txt',
        'effects': [('start_house.geo', 'start_smoke.sfx')],
    },
}
# The body table: its header line and the most it may hold. The ids of the
# static bodies lie far above the server's entity ids.
BODY_TABLE_HEADER = 'kind x y z yaw scale'
MAX_BODIES = 1000
MAX_BODY_TABLE_BYTES = 65536
FIRST_STATIC_ID = 0x40000000
# Where a placement may lie: inside the zone's square round its centre (where
# the server plays it: positions travel unsigned) and its height range,
# turned by less than two full turns, scaled up to this much.
ZONE_CENTRE_X = 512.0
ZONE_CENTRE_Z = 512.0
ZONE_HALF_WIDTH = 256.0
ZONE_HEIGHT = 1000.0
MAX_YAW = 12.57
MAX_SCALE = 100.0
# The region the map enters once its pack is in: id, flags, ambient sound,
# music, environment map, sky, display name.
REGION_ID = 1
REGION_SKY = 0x1
REGION_MUSIC = 0x8
# The frames the static bodies are given to end their loads before the
# ones still loading are reported.
BODY_LOAD_FRAMES = 1000

_map = None
_entities = {}
_statics = []
_loadWatch = None
_water = []
_effects = []


class ZoneError(Exception):
    pass


class GameMap(object):
    def Recv_EnterMap(self, name, player_id, x, y, z, yaw):
        global _map
        gc = mvmain.GetGameClient()
        Leave()
        gc.SetCurrentManifestationId(player_id)
        try:
            terrain = BuildMap(gc, name)
        except ZoneError as error:
            text = 'Zone %s: %s' % (name, error)
            frontend.ReportError(text)
            LeaveMap()
            from client import session
            session.LeaveGame('The zone %s could not be loaded: %s.' % (name, error))
            return
        _map = name
        frontend.SetStatus(name)
        WatchStaticBodies(name, terrain)

    def Recv_CreateEntity(self, entity_id, name, x, y, z, yaw):
        entity_id = int(entity_id)
        if _map is None or entity_id in _entities:
            return
        entity = characters.Create(entity_id, name, x, y, z, yaw)
        if entity is None:
            return
        _entities[entity_id] = entity
        ShowEntities()

    def Recv_RemoveEntity(self, entity_id):
        if RemoveEntity(int(entity_id)):
            ShowEntities()

    # At every pass of the queued calls until every static body is in the
    # world.
    def WatchStaticBodies(self):
        watch = _loadWatch
        if watch is None or watch['map'] != _map:
            return
        waiting = len([body for body in _statics if not body.IsInWorld()])
        if waiting == 0:
            frontend.ShowZone(_map, watch['terrain'], len(_statics))
        elif entitymanager.Frames() - watch['frame'] > BODY_LOAD_FRAMES:
            frontend.ReportError('Zone %s: %d of %d static bodies did not load' % (_map, waiting, len(_statics)))
        else:
            entitymanager.AddMethodCall(sysentity.ClientGameMapId, 'WatchStaticBodies', (), 0)
            return
        StopWatch()


class Communicator(object):
    def Recv_ChatMsg(self, speaker, text):
        frontend.ShowChat(speaker, text)


def MapsFolder(gc):
    # The bundled content is reached where the configuration names a maps
    # folder (the run folder's morvane.cfg does).
    try:
        return gc.GetAppConfig().GetItemAsString('Paths', 'Maps', '')
    except RuntimeError:
        return ''


def HasMapsFolder(gc):
    return bool(MapsFolder(gc))


def IsFile(path):
    try:
        return (posix.stat(path).st_mode & 0o170000) == 0o100000
    except OSError:
        return False


def TerrainPack(folder, name, terrain_id):
    # Where the client opens it: in the map's folder, else in the maps folder.
    file = 't%08x_terrain.glm' % terrain_id
    for path in (folder + name + '/' + file, folder + file):
        if IsFile(path):
            return path
    raise ZoneError('the terrain pack %s is missing' % (folder + name + '/' + file))


def ReadBodyTable(path):
    # The static bodies: (geometry, (x, y, z), yaw, scale), each checked.
    try:
        with open(path, 'rb') as file:
            data = file.read(MAX_BODY_TABLE_BYTES + 1)
    except OSError as error:
        raise ZoneError('the body table %s cannot be read (%s)' % (path, error.strerror or error))
    if len(data) > MAX_BODY_TABLE_BYTES:
        raise ZoneError('the body table %s is larger than %d bytes' % (path, MAX_BODY_TABLE_BYTES))
    try:
        lines = data.decode('ascii').split('\n')
    except UnicodeDecodeError:
        raise ZoneError('the body table %s is not plain text' % path)
    if lines and lines[-1] == '':
        lines.pop()
    if not lines or lines[0] != BODY_TABLE_HEADER:
        raise ZoneError('the body table %s does not begin with "%s"' % (path, BODY_TABLE_HEADER))
    if len(lines) - 1 > MAX_BODIES:
        raise ZoneError('the body table %s holds more than %d bodies' % (path, MAX_BODIES))
    bodies = []
    for number, line in enumerate(lines[1:], 2):
        fields = line.split(' ')
        where = 'the body table %s, line %d' % (path, number)
        if len(fields) != 6:
            raise ZoneError('%s: %d fields, not 6' % (where, len(fields)))
        kind = fields[0]
        if not kind or not all(c.isalnum() or c == '_' for c in kind):
            raise ZoneError('%s: the kind "%s" is not a plain name' % (where, kind))
        try:
            x, y, z, yaw, scale = [float(field) for field in fields[1:]]
        except ValueError:
            raise ZoneError('%s: a field is not a number' % where)
        # Comparisons are false for a NaN: it is refused with the rest.
        inside = (-ZONE_HALF_WIDTH <= x - ZONE_CENTRE_X <= ZONE_HALF_WIDTH and
                  -ZONE_HALF_WIDTH <= z - ZONE_CENTRE_Z <= ZONE_HALF_WIDTH and -ZONE_HEIGHT <= y <= ZONE_HEIGHT)
        if not inside:
            raise ZoneError('%s: the position lies outside the zone' % where)
        if not (-MAX_YAW <= yaw <= MAX_YAW and 0.0 < scale <= MAX_SCALE):
            raise ZoneError('%s: the yaw or the scale is out of range' % where)
        bodies.append((kind + '.geo', (x, y, z), yaw, scale))
    return bodies


def BuildMap(gc, name):
    # Everything is found and read before the world is touched; a file that
    # fails after that is undone by the caller (LeaveMap). True when the map
    # has its terrain.
    contents = MAPS.get(name)
    if contents is None:
        frontend.Log('Map %s: nothing of it is bundled; entered empty' % name)
        return False
    folder = MapsFolder(gc)
    if not folder and (contents['terrain'] or contents['visfile'] or contents['bodies']):
        raise ZoneError('no maps folder is named in [Paths] "Maps"')
    terrain = contents['terrain']
    pack = TerrainPack(folder, name, terrain[0]) if terrain is not None else None
    visfile = None
    if contents['visfile']:
        visfile = folder + name + '/' + contents['visfile']
        if not IsFile(visfile):
            raise ZoneError('the visibility file %s is missing' % visfile)
    bodies = ReadBodyTable(folder + name + '/' + contents['bodies']) if contents['bodies'] else ()

    gameclient_world.ClearWalkableSurfaces()
    if terrain is not None:
        try:
            gameclient_world.AddTerrain(terrain[0], terrain[1], name)
        except RuntimeError as error:
            raise ZoneError('the terrain pack %s does not load (%s)' % (pack, error))
        # A ray straight down through the zone's middle meets the ground.
        ground = gameclient_world.GetPickLocation((ZONE_CENTRE_X, ZONE_HEIGHT, ZONE_CENTRE_Z), (0.0, -1.0, 0.0),
                                                  2.0 * ZONE_HEIGHT)
        if not ground[1] > -ZONE_HEIGHT:
            raise ZoneError('the terrain pack %s holds no ground' % pack)
    if contents['sky']:
        # The sky description is one of the pack's files, found once the
        # pack is in.
        if not characters.InZoneFiles(gc, contents['sky']):
            raise ZoneError('the sky description %s is not in the terrain pack %s' % (contents['sky'], pack))
        # Nobody tells the client the time: the zone is entered at its
        # record's hour, and the day goes on from there. Set first, so that
        # the sky's fog starts at that hour rather than easing towards it.
        weather = gc.GetWeatherManager()
        if weather is not None:
            weather.SetCurrentDate(0, contents['time of day'])
        regions = gc.GetRegionManager()
        if regions is not None:
            regions.Transition(0, [(REGION_ID, REGION_SKY | REGION_MUSIC, 0, audiocatalogue.REGION_MUSIC, '',
                                    contents['sky'], '')])
    if visfile:
        gameclient_world.LoadVisFile(visfile)
    for number, row in enumerate(bodies):
        _statics.append(PlaceStatic(FIRST_STATIC_ID + number, row, 'body'))
    StartEffects(gc, bodies, contents.get('effects', ()))
    if contents['lights'] and folder:
        # A map without the file has no placed lights; the loader reports
        # a damaged one.
        gc.LoadLights(name)
    if contents['emitters'] and folder:
        gc.ClearAudioEmitters()
        gc.LoadAudioEmitters(name)
    AddWater(folder, name, contents.get('water'))
    return terrain is not None


# The map's water bodies, placed by a table of the static bodies' form
# (the water phase draws them), apart from the static bodies and their
# count; ids after the most the body table may hold.
def AddWater(folder, name, table):
    if not table:
        return
    for number, row in enumerate(ReadBodyTable(folder + name + '/' + table)):
        _water.append(PlaceStatic(FIRST_STATIC_ID + MAX_BODIES + number, row, 'water'))


# A static body of a row of a table of the static bodies' form (`kind` names
# the table in the report), in the world.
def PlaceStatic(body_id, row, kind):
    mesh, position, yaw, scale = row
    try:
        body = client_entitybody_wrap.CreateBody(body_id, mesh, '', 0.0, 0)
    except RuntimeError as error:
        raise ZoneError('the %s table names the geometry %s, which does not load (%s)' % (kind, mesh, error))
    body.SetIsStatic(1)
    body.SetPosition(position)
    body.SetYaw(yaw)
    body.SetScale(scale)
    # With its collision shape: a body still loading takes it when it
    # enters the world.
    gameclient_world.AddToWorld(body, 0)
    return body


# Each package on the first static body of its kind; a body still loading
# starts it once it has loaded. A package missing from the bundle is
# reported, and the zone goes on without it.
def StartEffects(gc, bodies, effects):
    for mesh, package in effects:
        for row, body in zip(bodies, _statics):
            if row[0] != mesh:
                continue
            if not characters.InZoneFiles(gc, package):
                frontend.ReportError('Zone: the effect %s is not in the terrain pack' % package)
                break
            try:
                _effects.append(body.AttachFXPackage(package, (), ()))
            except RuntimeError as error:
                frontend.ReportError('Zone: the effect %s does not start (%s)' % (package, error))
            break


def StopEffects():
    while _effects:
        _effects.pop().Stop(0)


def RemoveWater():
    while _water:
        RemoveBody(_water.pop())


def WatchStaticBodies(name, terrain):
    global _loadWatch
    if not _statics:
        frontend.ShowZone(name, terrain, 0)
        return
    _loadWatch = {'map': name, 'terrain': terrain, 'frame': entitymanager.Frames()}
    entitymanager.AddMethodCall(sysentity.ClientGameMapId, 'WatchStaticBodies', (), 0)


def StopWatch():
    global _loadWatch
    _loadWatch = None


def RemoveEntity(entity_id):
    entity = _entities.pop(entity_id, None)
    if entity is None:
        return False
    characters.Remove(entity)
    return True


def RemoveBody(body):
    # A body still loading is not in the world yet; freeing it drops it
    # from the world's waiting list.
    if body.IsInWorld():
        gameclient_world.RemoveFromWorld(body)


def LeaveMap():
    # The level's own parts: its static bodies, its lights and its terrain.
    StopWatch()
    StopEffects()
    while _statics:
        RemoveBody(_statics.pop())
    RemoveWater()
    # The client may be gone already (at the scripts' end).
    gc = mvmain.GetGameClient()
    if gc is not None:
        gc.ClearLights()
    gameclient_world.ClearWalkableSurfaces()


def Leave():
    global _map
    if _entities:
        for entity_id in list(_entities):
            RemoveEntity(entity_id)
        ShowEntities()
    if _map is not None or _statics:
        LeaveMap()
    _map = None
    # Out of the zone the front end is back.
    frontend.ShowFrontEnd()


def Characters():
    return list(_entities.values())


def ShowEntities():
    frontend.ShowEntities([entity.name for entity in _entities.values()])


def Start():
    global _map
    _map = None
    _entities.clear()
    del _statics[:]
    StopWatch()
    entitymanager.Register(sysentity.ClientGameMapId, GameMap())
    entitymanager.Register(sysentity.CommunicatorId, Communicator())
