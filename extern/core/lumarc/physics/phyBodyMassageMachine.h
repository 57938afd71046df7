#pragma once
// Reads the older physics-body chunks ('PYBD' with 'SKEL', 'BONE', 'CPDA',
// 'USER', 'BDTA') into the current in-memory body. Reading only: bodies are
// always written back as 'PBOD'.
#include <vector>

class phyBody;
struct phyBodyRecord;
class phyBone;
class phyCPDefinitionGroup;
class phySkeleton;
class stoChunkReader;

namespace phyBodyMassageMachine {
// Each is the OR of its parts: -1 when any of them failed. The target is
// filled in place.
int ReadBody(stoChunkReader& reader, phyBody& body);
int ReadSkeleton(stoChunkReader& reader, phySkeleton& skeleton);
int ReadBone(stoChunkReader& reader, phyBone& bone);
// A 'PYBD' chunk into separate targets (the mesh body's legacy reader fills
// its own skeleton, points and records with it).
int ReadBodyParts(stoChunkReader& reader, phySkeleton& skeleton, phyCPDefinitionGroup& points,
                  std::vector<phyBodyRecord>& records);
// A 'USER' chunk (version 0): records naming a point ("cp") go onto it,
// the others are appended to `records`.
int ReadRecords(stoChunkReader& reader, phyCPDefinitionGroup& points, std::vector<phyBodyRecord>& records);
}  // namespace phyBodyMassageMachine
