#pragma once
// The script module "sysentity": the ids of the client's well-known script
// entities, as the scripts and the native side both address them.
#include <cstdint>

typedef struct _object PyObject;

namespace Morvane {

enum SysEntityId : std::uint64_t {
    ClientInputStateRouterId = 1,
    AreaServerId = 2,
    AreaServerMapManagerId = 3,
    AreaServerUserManagerId = 4,
    ClientMethodId = 5,
    CurrentInputStateId = 6,
    ClientGameMapId = 7,
    CommunicatorId = 8,
    ClientInventoryManagerId = 9,
    ClientPartyManagerId = 11,
    ClientGameUIManagerId = 12,
    ClientAudioManagerId = 13,
    ClientObjectAnimationManagerId = 15,
    ClientTradeManagerId = 16,
    ClientAdventureLauncherId = 17,
    ClientPlayerVendorManagerId = 18,
    ClientGuildManagerId = 19,
    ClientPetitionManagerId = 22,
    ClientWargameManagerId = 23,
    ClientClanManagerId = 24,
    ClientSocialManagerId = 25,
    ClientMapStateId = 26,
};

// Adds "sysentity" to the interpreter's modules with one attribute per id,
// each of mvmain's "long" type, so a script that sends an id on to a server
// writes it as the long kind. False with the script error set (mvmain must
// exist first).
bool CreateSysEntityModule();

}  // namespace Morvane
