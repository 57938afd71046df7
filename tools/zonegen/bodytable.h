#pragma once
// The start zone's body placements for the scripts: a plain text table
// loose beside the visibility file, "start_bodies.txt". Its first line names
// the columns, "kind x y z yaw scale"; then one line a body, the fields apart
// by one space: the kind (its geometry asset is the kind with ".geo"), the
// position (y the ground's height there), the yaw in radians as the bodies'
// SetYaw takes it and the uniform scale. Numbers are written with nine
// significant digits, so each reads back as the very float it was.
#include "tools/zonegen/startbodies.h"

#include <string>
#include <vector>

namespace Morvane::zonegen {

struct BodyTable {
    static constexpr const char* kFileName = "start_bodies.txt";
    static constexpr const char* kHeader = "kind x y z yaw scale";

    // The kind of a placement: its geometry's name without ".geo".
    static std::string KindName(StartBodies::Kind kind);
    // The whole table, header first, each line ended by "\n".
    static std::string Text(const std::vector<StartBodies::Placement>& placements);
    // One line of a table, without its "\n".
    static std::string Line(const std::string& kind, float x, float y, float z, float yaw, float scale);
};

// Writes the table at `path`. False with `error` set on failure.
bool WriteBodyTable(const std::vector<StartBodies::Placement>& placements, const std::string& path,
                    std::string& error);

}  // namespace Morvane::zonegen
