/*
 * Turns body placements into lines of text and writes them to a file in one go. Text puts the
 * header first, then has KindName and Line make each placement's row, and WriteBodyTable saves the
 * finished string.
 */
#include "tools/zonegen/bodytable.h"

#include <cstdio>
#include <fstream>

namespace Morvane::zonegen {

namespace {

constexpr const char* kGeometrySuffix = ".geo";

void AppendNumber(std::string& line, float value)
{
    // Nine significant digits give every float back exactly.
    char text[32];
    // The leading space is what parts the fields, so Line adds no separators of its own.
    std::snprintf(text, sizeof text, " %.9g", double(value));
    line += text;
}

}  // namespace

std::string BodyTable::KindName(StartBodies::Kind kind)
{
    std::string name = StartBodies::kKinds[kind].geometry;
    const std::string suffix = kGeometrySuffix;
    // A name that is nothing but the suffix is kept whole, so stripping cannot leave an empty
    // kind.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        name.resize(name.size() - suffix.size());
    return name;
}

std::string BodyTable::Text(const std::vector<StartBodies::Placement>& placements)
{
    std::string text = std::string(kHeader) + "\n";
    for (const StartBodies::Placement& p : placements)
        text += Line(KindName(p.kind), p.x, p.y, p.z, p.yaw, p.scale) + "\n";
    return text;
}

std::string BodyTable::Line(const std::string& kind, float x, float y, float z, float yaw, float scale)
{
    std::string line = kind;
    for (float value : {x, y, z, yaw, scale})
        AppendNumber(line, value);
    return line;
}

bool WriteBodyTable(const std::vector<StartBodies::Placement>& placements, const std::string& path,
                    std::string& error)
{
    const std::string text = BodyTable::Text(placements);
    // Binary mode keeps each line end a single byte on Windows too.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), std::streamsize(text.size()));
    // Closing flushes what is still buffered, so the test below sees a late write error as well as
    // a failed open.
    out.close();
    if (!out) {
        error = "cannot write the body table " + path;
        return false;
    }
    return true;
}

}  // namespace Morvane::zonegen
