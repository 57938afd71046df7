# The zone's people: each entity the server creates is drawn as the
# generated character of its kind, with its collision shape, its idle and
# walk animations and, for everyone but the player, a moving-entity
# controller that takes it along the positions the server sends; it walks
# while it moves and stands idle when it stops. The server may ask a
# character to play a special-effect package of the zone's files on its
# body ("PlayEffect": the Warden's lantern sparks).
import math

import client_entitybody_wrap
import gameclient_world
import mvmain

from client import controls
from client import entitymanager
from client import frontend
from client import portrait

# The character geometry by the server's name for the entity; the player's
# own entity and other players have geometries of their own.
PLAYER_MESH = 'start_player.geo'
PERSON_MESH = 'start_person.geo'
KIND_MESHES = {
    'Warden': 'start_warden.geo',
    'Pilgrim': 'start_pilgrim.geo',
    'Courier': 'start_courier.geo',
}
# What an entity is drawn with when its character's geometry is not to be
# had.
FALLBACK_MESH = 'default.geo'

# The figure's collision shape: an upright capsule (shape kind 3) of this
# radius and half height (centre to a cap's tip). The shoulder joints stand
# 0.28 m to either side of the spine; the crown is 1.87 m up (the head bone
# at 1.60 m, its capsule 0.16 m above that with a radius of 0.11 m).
SHAPE_CAPSULE = 3
SHAPE_RADIUS = 0.3
SHAPE_HALF_HEIGHT = 0.935

WALK_ANIMATION = 'start_walk.anm'
IDLE_ANIMATION = 'start_idle.anm'
# The speed at which the walk's feet keep their hold on the ground: one
# cycle (1 s) is two steps, and a step is how far a foot travels under the
# hip, twice the leg's 0.82 m times the sine of its 0.45 rad swing.
WALK_CYCLE = 1.0
WALK_SPEED = 2.0 * 2.0 * 0.82 * math.sin(0.45) / WALK_CYCLE
# Seconds over which one animation gives way to the other.
BLEND_TIME = 0.25
# How fast a moving entity's body turns toward the way it faces, degrees a
# second: a corner of the walkers' path in a third of a second. Its move
# rates 1 and 2 are both the walk's own speed: the people have no run.
TURN_RATE = 270.0

# A package the server names: a plain file name of the zone's files.
EFFECT_SUFFIX = '.sfx'
MAX_EFFECT_NAME = 64
# A package's target is the person nearest to its character within this
# many metres (the Warden's lantern throws its ember at them), if any.
TARGET_REACH = 12.0

# Over everyone but the player: the name in the panel's warm white on a
# full health bar (the server tells no health).
NAME_COLOUR = (236, 228, 204)

_registered = set()


class Character(object):
    # The script object of one entity: the server's calls for it and the
    # movement controller's land here.
    def __init__(self, entity_id, name, mesh, body, moving):
        self.entity_id = entity_id
        self.name = name
        self.mesh = mesh
        self.body = body
        self.moving = moving
        self.animation = None
        self.speed = None
        self.watching = False
        # The last package started on the body and how many were; a package
        # plays on whether its script object is held or not.
        self.effect = None
        self.effect_name = None
        self.effects = 0

    # The server's call: a package to play on the body, aimed at the
    # nearest of the zone's other people.
    def Recv_PlayEffect(self, package):
        from client import zone
        PlayEffect(self, package, mvmain.GetGameClient(), zone.Characters())

    # The movement controller's calls: a move the server sent, a change of
    # the movement code, and a turn of the facing, which the body follows.
    def UpdateCurrentMovementDirection(self, direction):
        FollowSpeed(self)

    def TransitionMovement(self, code):
        FollowSpeed(self)

    def OnFacingChange(self, notify):
        if self.body is not None:
            self.body.SetYaw(self.body.GetFacing()[0])

    # At every pass of the queued calls while the character walks: a remote
    # entity whose moves stop stands still without a call of its own.
    def WatchMovement(self):
        self.watching = False
        FollowSpeed(self)


def MeshFor(entity_id, name, player_id):
    if entity_id == player_id:
        return PLAYER_MESH
    return KIND_MESHES.get(name, PERSON_MESH)


def RegisterCollision(mesh):
    # Once a mesh for the process: the factory keeps the first registration.
    if mesh in _registered:
        return
    _registered.add(mesh)
    try:
        client_entitybody_wrap.RegisterCollisionData(mesh, SHAPE_CAPSULE, SHAPE_RADIUS, SHAPE_HALF_HEIGHT, 0.0)
    except RuntimeError:
        pass


def MakeBody(entity_id, mesh, position, yaw):
    RegisterCollision(mesh)
    body = client_entitybody_wrap.CreateBody(entity_id, mesh, '', 0.0, 0)
    body.SetPosition(position)
    body.SetYaw(yaw)
    return body


def InZoneFiles(gc, mesh):
    # A file the zone does not hold reads as nothing or as no bytes.
    data = gc.GetMapFileAsBuffer(mesh)
    if data is None:
        return False
    held = len(data) > 0
    del data
    gc.ReleaseMapFile(mesh)
    return held


def Create(entity_id, name, x, y, z, yaw):
    # The entity's character, in the world and known to the entity manager;
    # None when not even the fallback geometry makes a body. A geometry the
    # zone holds but cannot read is the asset system's to report and stand
    # in for.
    gc = mvmain.GetGameClient()
    player_id = gc.GetCurrentManifestationId()
    mesh = MeshFor(entity_id, name, player_id)
    if not InZoneFiles(gc, mesh):
        frontend.ReportError('Entity %s: the character geometry %s is not in the zone\'s files; drawn with %s' %
                             (name, mesh, FALLBACK_MESH))
        mesh = FALLBACK_MESH
    body = None
    while body is None:
        try:
            body = MakeBody(entity_id, mesh, (x, y, z), yaw)
        except RuntimeError as error:
            if mesh == FALLBACK_MESH:
                frontend.ReportError('Entity %s: %s' % (name, error))
                return None
            frontend.ReportError('Entity %s: the character geometry %s does not load (%s); drawn with %s' %
                                 (name, mesh, error, FALLBACK_MESH))
            mesh = FALLBACK_MESH
    character = Character(entity_id, name, mesh, body, entity_id != player_id)
    Enter(character)
    entitymanager.Register(entity_id, character)
    if entity_id == player_id:
        # The player's own character runs at the walk's speed under the
        # user's keys, and the camera follows it.
        body.RegisterAsMovingEntity(WALK_SPEED, WALK_SPEED, TURN_RATE)
        controls.TakeControl(gc, entity_id)
        portrait.Show(mesh)
    return character


def Enter(character):
    # Into the world with its animations; everyone but the player follows the
    # server's moves.
    body = character.body
    gameclient_world.AddToWorld(body, 0)
    entitymanager.g_cppEntityMgr.RegisterEntityBody(character.entity_id, body)
    if character.mesh != FALLBACK_MESH:
        body.InitAnimController()
        Stand(character)
    if character.moving:
        body.RegisterAsMovingEntity(WALK_SPEED, WALK_SPEED, TURN_RATE)
        ShowOverhead(character)


def Overhead():
    gc = mvmain.GetGameClient()
    gameUI = gc.GetGameUIManager() if gc is not None else None
    return gameUI.GetOverheadManager() if gameUI is not None else None


def ShowOverhead(character):
    overhead = Overhead()
    if overhead is None:
        return
    overhead.DisplayName(character.entity_id, character.name, NAME_COLOUR)
    overhead.DisplayHealth(character.entity_id, 1.0)


def FollowSpeed(character):
    body = character.body
    if body is None:
        return
    speed = body.GetMoveSpeed()
    if speed > 0.0:
        Walk(character, speed)
        if not character.watching:
            character.watching = True
            entitymanager.AddMethodCall(character.entity_id, 'WatchMovement', (), 0)
    else:
        Stand(character)


def Walk(character, speed):
    body = character.body
    if character.mesh == FALLBACK_MESH:
        return
    if character.animation != WALK_ANIMATION:
        body.PlayAnimation(WALK_ANIMATION, BLEND_TIME, 1.0, 1, 0.0, None)
        body.UnloadAnimation(IDLE_ANIMATION, BLEND_TIME)
        character.animation = WALK_ANIMATION
        character.speed = None
    if speed != character.speed:
        # The feet keep their hold on the ground at any speed.
        body.ScaleAnimation(WALK_ANIMATION, speed / WALK_SPEED)
        character.speed = speed


def Stand(character):
    body = character.body
    if character.mesh == FALLBACK_MESH or character.animation == IDLE_ANIMATION:
        return
    first = character.animation is None
    body.PlayAnimation(IDLE_ANIMATION, 0.0 if first else BLEND_TIME, 1.0, 1, 0.0, None)
    if not first:
        body.UnloadAnimation(WALK_ANIMATION, BLEND_TIME)
    character.animation = IDLE_ANIMATION


def IsEffectName(package):
    return (isinstance(package, str) and 0 < len(package) <= MAX_EFFECT_NAME and package.endswith(EFFECT_SUFFIX) and
            all(c.isalnum() or c in '_.' for c in package) and not package.startswith('.'))


def NearestOther(character, others):
    # The entity id of the nearest other character in the world within
    # TARGET_REACH, or None.
    x, _, z = character.body.GetPosition()
    best, nearest = TARGET_REACH, None
    for other in others:
        if other is character or other.body is None or not other.body.IsInWorld():
            continue
        ox, _, oz = other.body.GetPosition()
        distance = math.hypot(ox - x, oz - z)
        if distance <= best:
            best, nearest = distance, other.entity_id
    return nearest


def PlayEffect(character, package, gc, others=()):
    # A name that is no package of the zone's files is reported and
    # dropped; the character goes on without it.
    body = character.body
    if body is None or gc is None:
        return
    if not IsEffectName(package):
        # Whatever the server sent, the report stays a line.
        shown = repr(package)
        if len(shown) > MAX_EFFECT_NAME + 2:
            shown = shown[:MAX_EFFECT_NAME] + '...'
        frontend.ReportError('Entity %s: the effect %s is not a package name' % (character.name, shown))
        return
    if not InZoneFiles(gc, package):
        frontend.ReportError('Entity %s: the effect %s is not in the zone\'s files' % (character.name, package))
        return
    target = NearestOther(character, others)
    try:
        character.effect = body.AttachFXPackage(package, () if target is None else (target,), ())
    except RuntimeError as error:
        frontend.ReportError('Entity %s: the effect %s does not start (%s)' % (character.name, package, error))
        return
    character.effect_name = package
    character.effects += 1


def Leave(character):
    # The body leaves the world, the entity manager's map and (with it) the
    # movement manager; a body still loading is dropped from the world's
    # waiting list when it is freed.
    body = character.body
    if body is None:
        return
    if character.effect is not None:
        character.effect.Stop(0)
        character.effect = None
    overhead = Overhead()
    if overhead is not None:
        overhead.DismissEntity(character.entity_id)
    entitymanager.g_cppEntityMgr.UnregisterEntityBody(character.entity_id)
    if body.IsInWorld():
        gameclient_world.RemoveFromWorld(body)
    character.body = None


def Remove(character):
    if not character.moving:
        portrait.Hide()
    controls.GiveUpControl(character.entity_id)
    entitymanager.Unregister(character.entity_id)
    Leave(character)
