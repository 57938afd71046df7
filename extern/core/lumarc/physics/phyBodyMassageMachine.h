#pragma once
// Reads the older physics-body chunks ('PYBD' with 'SKEL', 'BONE', 'CPDA',
// 'USER', 'BDTA') into the current in-memory body. Reading only: bodies are
// always written back as 'PBOD'.
class phyBody;
class phyBone;
class phySkeleton;
class stoChunkReader;

namespace phyBodyMassageMachine {
// Each is the OR of its parts: -1 when any of them failed. The target is
// filled in place.
int ReadBody(stoChunkReader& reader, phyBody& body);
int ReadSkeleton(stoChunkReader& reader, phySkeleton& skeleton);
int ReadBone(stoChunkReader& reader, phyBone& bone);
}  // namespace phyBodyMassageMachine
