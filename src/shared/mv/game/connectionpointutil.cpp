/*
 * Turns the text attributes of connection points into type, usage and name values, finds points by
 * those values, and computes the transform that joins two skeletons at their points. ParseName is
 * the core: FindConnectionPoint and the text getters for points run it afresh on each call and
 * cache nothing. The constant tables serve both directions, text to value and value to text.
 * ComputePlugTransform does not parse; it takes points already found and works on their frames
 * from PointFrame.
 */
#include "shared/mv/game/connectionpointutil.h"

#include "shared/mv/util/errorreport.h"
#include "lumarc/physics/phyCPDefinition.h"
#include "lumarc/physics/phySkeleton.h"
#include "ostrel2/math/matTransform.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Morvane {

namespace {

// TextOf falls back to the first row of a table, so the row for value 0 must stay first.
struct NameRow {
    const char* text;
    int32_t value;
};

const NameRow kUsages[] = {{"Invalid Usage", 0}, {"Socket", 1}, {"Plug", 2}};
const NameRow kTypes[] = {
    {"Invalid Type", 0}, {"Hard Point", 1}, {"Placement Point", 2}, {"Snap Point", 3}, {"Decoration Point", 4}};
// Values are not row indexes: 60 is skipped, so "Backpack" sits at index 60 with value 61. Lookups
// therefore compare the value field instead of indexing. Text searches ignore letter case and take
// the first hit, so two texts must differ in more than case.
const NameRow kNames[] = {
    {"InvalidCP", 0},         {"BoneTracker1", 1},          {"BoneTracker2", 2},         {"BoneTracker3", 3},
    {"BoneTracker4", 4},      {"Head", 5},                  {"Mouth", 6},                {"Left_Shoulder", 7},
    {"Right_Shoulder", 8},    {"Right_Bicep", 9},           {"Right_Forearm", 10},       {"Right_Hand", 11},
    {"Left_Bicep", 12},       {"Left_Forearm", 13},         {"Left_Hand", 14},           {"Upper_Torso", 15},
    {"Lower_Torso", 16},      {"Butt", 17},                 {"Left_Thigh", 18},          {"Right_Thigh", 19},
    {"Left_Calf", 20},        {"Right_Calf", 21},           {"Left_Foot", 22},           {"Right_Foot", 23},
    {"Face", 24},             {"Neck", 25},                 {"Terra", 26},               {"Arch", 27},
    {"VFX1", 28},             {"VFX2", 29},                 {"VFX3", 30},                {"VFX4", 31},
    {"VFX5", 32},             {"Projectile", 33},           {"Float", 34},               {"Access1", 35},
    {"Power1", 36},           {"Switch1", 37},              {"Damage1", 38},             {"Damage2", 39},
    {"Ground_Small", 40},     {"Ground_Medium", 41},        {"Ground_Large", 42},        {"Floor_Small", 43},
    {"Floor_Medium", 44},     {"Floor_Large", 45},          {"Wall_Small", 46},          {"Wall_Medium", 47},
    {"Wall_Large", 48},       {"Window_Drapery", 49},       {"Player_Vendor", 50},       {"Player_Crafting", 51},
    {"Tabletop_Small", 52},   {"Tabletop_Medium", 53},      {"Tabletop_Large", 54},      {"Creature_Head_Small", 55},
    {"Creature_Head_Medium", 56}, {"Creature_Head_Large", 57}, {"Lightbulb", 58},        {"Helmet", 59},
    {"Backpack", 61},         {"PackHolster", 62},          {"Left_Wrist_Object", 63},   {"Satchel", 64},
    {"Sword", 65},            {"Pistol_Holster", 66},       {"Thigh_Pack", 67},          {"LIT1", 68},
    {"LIT2", 69},             {"LIT3", 70},                 {"LIT4", 71},                {"LIT5", 72},
    {"LIT6", 73},             {"LIT7", 74},                 {"LIT8", 75},                {"LIT9", 76},
    {"LIT10", 77},            {"USABLE_SMALL", 78},         {"USABLE_MED", 79},          {"USABLE_LARGE", 80},
    {"USABLE_TOP", 81},       {"USABLE_BOTTOM", 82},        {"USABLE_FRONT", 83},        {"USABLE_BACK", 84},
    {"USABLE_LEFT", 85},      {"USABLE_RIGHT", 86},
};

struct PrefixRow {
    const char* prefix;
    int32_t type;
    int32_t usage;
};

// The first letter gives the type and the third the usage, P for plug and S for socket: "DPS_" is
// type 4, usage 1. Each prefix must be exactly four characters long, because ParseName compares
// four and reads the name from the fifth.
const PrefixRow kPrefixes[] = {{"HPP_", 1, 2}, {"HPS_", 1, 1}, {"PPP_", 2, 2}, {"PPS_", 2, 1},
                               {"SPP_", 3, 2}, {"SPS_", 3, 1}, {"DPP_", 4, 2}, {"DPS_", 4, 1}};

// The row count is deduced from the array, so one function serves tables of different lengths. The
// result points to a string literal: it stays valid and must not be freed.
template <size_t N>
const char* TextOf(const NameRow (&rows)[N], int32_t value)
{
    for (const NameRow& row : rows)
        if (row.value == value)
            return row.text;
    return rows[0].text;
}

// The format must take an int and then a string, in that order; a message with no text of its own
// still needs a %s and is given "". Messages longer than 511 characters are cut. The line is
// passed in so that the report names the failing check and not this helper.
void ReportParse(int line, const char* format, int32_t id, const char* text)
{
    char message[512];
    std::snprintf(message, sizeof message, format, int(id), text);
    ReportErrorOrAbort(LEVEL_ERROR, "Morvane::ConnectionPointUtil::ParseName", message,
                       "src/shared/mv/game/connectionpointutil", line);
}

// Same contract as ReportParse, but the second argument is a single character, so the format needs
// %c.
void ReportParseChar(int line, const char* format, int32_t id, char c)
{
    char message[128];
    std::snprintf(message, sizeof message, format, int(id), c);
    ReportErrorOrAbort(LEVEL_ERROR, "Morvane::ConnectionPointUtil::ParseName", message,
                       "src/shared/mv/game/connectionpointutil", line);
}

// The frame of a point: its bone's world transform, then the point's own
// placement; the root stands in without a point. False when the bone is not there.
bool PointFrame(phySkeleton& skeleton, const phyCPDefinitionImpl* point, matTransform& frame)
{
    // Runs before either transform is read, for the root case too, and is why the skeleton cannot
    // be const.
    skeleton.UpdateBoneTransforms();
    if (!point) {
        frame = skeleton.GetRootTransform();
        return true;
    }
    // Index -1 is let through as well: with 5 bones, -1 to 4 pass. GetBoneTransform then has the
    // last word, and any answer other than 0 counts as a missing bone.
    if (point->m_boneIndex < -1 || point->m_boneIndex >= skeleton.GetNumBones())
        return false;
    if (skeleton.GetBoneTransform(point->m_boneIndex, frame) != 0)
        return false;
    matTransform local;
    local.SetOrientation(point->m_orientation);
    local.SetPosition(point->m_position);
    frame.Concatenate(local);
    return true;
}

}  // namespace

// Two spellings lead to the same values. A "cpNameId" value is a type letter, a usage letter and a
// number; a "cpName" value is a four-character prefix and a name from kNames. "HS5" and "HPS_Head"
// both give type 1, usage 1, name 5.
int32_t ConnectionPointUtil::ParseName(const phyCPDefinitionImpl& point, int32_t& type, int32_t& usage,
                                       int32_t& name)
{
    if (point.m_id < 0)
        return 0;
    const std::string* value = nullptr;
    bool byId = false;
    // The first key of either kind in list order decides. A later one is not tried, even when the
    // value of the first turns out to be malformed.
    for (const auto& pair : point.m_attributes) {
        if (strcasecmp(pair.first.c_str(), "cpNameId") == 0) {
            value = &pair.second;
            byId = true;
            break;
        }
        if (strcasecmp(pair.first.c_str(), "cpName") == 0) {
            value = &pair.second;
            break;
        }
    }
    if (!value) {
        ReportParse(__LINE__, "cpID=%d: No 'cpName' or 'cpNameId' key%s", point.m_id, "");
        return 0;
    }
    // Values may hold embedded NULs; the text up to the first one is the value.
    const char* v = value->c_str();
    const size_t length = std::strlen(v);
    if (byId) {
        // Two letters and at least one more character are needed, so that v[0], v[1] and the
        // number all exist.
        if (length <= 2) {
            ReportParse(__LINE__, "cpID=%d: 'cpNameId' string too small: '%s'", point.m_id, v);
            return 0;
        }
        switch (v[0]) {
        case 'D': case 'd': type = CPTYPE_DECORATION_POINT; break;
        case 'H': case 'h': type = CPTYPE_HARD_POINT; break;
        case 'P': case 'p': type = CPTYPE_PLACEMENT_POINT; break;
        case 'S': case 's': type = CPTYPE_SNAP_POINT; break;
        default:
            ReportParseChar(__LINE__, "cpID=%d: Invalid CP type='%c'", point.m_id, v[0]);
            return 0;
        }
        switch (v[1]) {
        case 'P': case 'p': usage = CPUSAGE_PLUG; break;
        case 'S': case 's': usage = CPUSAGE_SOCKET; break;
        default:
            ReportParseChar(__LINE__, "cpID=%d: Invalid CP usage='%c'", point.m_id, v[1]);
            return 0;
        }
        // The number is not looked up in kNames. "PP60" succeeds with name 60, for which GetName
        // gives the text of value 0, and text that does not begin with a number yields 0.
        name = int32_t(std::strtol(v + 2, nullptr, 10));
        return 1;
    }
    // Longer than the prefix alone, so that at least one character of a name follows it.
    if (length <= 4) {
        ReportParse(__LINE__, "cpID=%d: 'cpName' value (%s) is too small.", point.m_id, v);
        return 0;
    }
    const PrefixRow* prefix = nullptr;
    for (const PrefixRow& row : kPrefixes) {
        if (strncasecmp(v, row.prefix, 4) == 0) {
            prefix = &row;
            break;
        }
    }
    if (!prefix) {
        ReportParse(__LINE__, "cpID=%d: invalid prefix for cpName '%s'.", point.m_id, v);
        return 0;
    }
    // The outputs are written only once both prefix and name have matched, so a failing "cpName"
    // leaves the caller's three values as they were.
    for (const NameRow& row : kNames) {
        if (strcasecmp(v + 4, row.text) == 0) {
            type = prefix->type;
            usage = prefix->usage;
            name = row.value;
            return 1;
        }
    }
    ReportParse(__LINE__, "cpID=%d: invalid name for cpName '%s'.", point.m_id, v);
    return 0;
}

const phyCPDefinitionImpl* ConnectionPointUtil::FindConnectionPoint(const phyCPDefinitionGroup* group, int32_t type,
                                                                    int32_t usage, int32_t name)
{
    if (!group || !group->IsValid())
        return nullptr;
    // A linear search that parses each usable point until one matches, so malformed points met on
    // the way are reported again on every search. A successful parse gives a type of 1 to 4 and a
    // usage of 1 or 2; asking for type 0 or usage 0 therefore finds nothing.
    for (const phyCPDefinition& handle : group->Get()->m_points) {
        const phyCPDefinitionImpl* point = handle.IsValid() ? handle.Get() : nullptr;
        if (!point || point->m_id < 0)
            continue;
        int32_t t = 0, u = 0, n = 0;
        if (ParseName(*point, t, u, n) && t == type && u == usage && n == name)
            return point;
    }
    return nullptr;
}

const char* ConnectionPointUtil::GetName(int32_t name) { return TextOf(kNames, name); }
const char* ConnectionPointUtil::GetTypeName(int32_t type) { return TextOf(kTypes, type); }
const char* ConnectionPointUtil::GetUsageName(int32_t usage) { return TextOf(kUsages, usage); }

// Expects the bare name without a prefix: "head" gives 5, while "HPS_Head" gives 0. "InvalidCP"
// also gives 0, so that answer does not tell a miss from a match on the first row.
int32_t ConnectionPointUtil::GetCPNameByText(const char* text)
{
    if (!text)
        return 0;
    for (const NameRow& row : kNames)
        if (strcasecmp(text, row.text) == 0)
            return row.value;
    return 0;
}

namespace {

enum class Part { Type, Usage, Name };

// Common body of the three text getters. All three values are parsed although one is used, and a
// malformed point is reported on each call.
const char* PointText(const phyCPDefinitionImpl* point, Part part)
{
    if (!point)
        return "(Null CP)";
    int32_t type = 0, usage = 0, name = 0;
    // ParseName can fail after writing the type: "HX5" stores type 1 before the usage letter is
    // refused. Without the reset such a point would be shown as "Hard Point".
    if (!ConnectionPointUtil::ParseName(*point, type, usage, name))
        type = usage = name = 0;
    switch (part) {
    case Part::Type: return ConnectionPointUtil::GetTypeName(type);
    case Part::Usage: return ConnectionPointUtil::GetUsageName(usage);
    default: return ConnectionPointUtil::GetName(name);
    }
}

}  // namespace

const char* ConnectionPointUtil::GetCPUsageText(const phyCPDefinitionImpl* point) { return PointText(point, Part::Usage); }
const char* ConnectionPointUtil::GetCPTypeText(const phyCPDefinitionImpl* point) { return PointText(point, Part::Type); }
const char* ConnectionPointUtil::GetCPNameText(const phyCPDefinitionImpl* point) { return PointText(point, Part::Name); }

// Compares the raw id and never parses, so malformed points are found too and nothing is reported.
// The returned pointer refers to the list inside the point itself and is good only as long as that
// list lives.
const std::vector<std::pair<std::string, std::string>>* ConnectionPointUtil::FindConnectionPointProperties(
    const phyCPDefinitionGroup* group, int32_t id)
{
    if (!group || !group->IsValid())
        return nullptr;
    for (const phyCPDefinition& point : group->Get()->m_points)
        if (point.IsValid() && point->m_id == id)
            return &point->m_attributes;
    return nullptr;
}

// With no rotation, a plug at (0, 2, 0) and a socket at (10, 0, 0), the inverted plug position is
// (0, -2, 0) and the result is (10, -2, 0). Adding the plug's offset of (0, 2, 0) to that lands on
// the socket.
int32_t ConnectionPointUtil::ComputePlugTransform(matTransform& out, phySkeleton& plugSkeleton,
                                                  const phyCPDefinitionImpl* plug, phySkeleton& socketSkeleton,
                                                  const phyCPDefinitionImpl* socket)
{
    matTransform socketFrame;
    if (!PointFrame(socketSkeleton, socket, socketFrame))
        return 0;
    // The order shows on failure: a missing socket bone returns before out is written, while a
    // missing plug bone returns with out already reset to no rotation at the origin.
    out.SetOrientation(matQuaternion::Identity);
    out.SetPosition(matVector3(0.0f, 0.0f, 0.0f));
    matTransform plugFrame;
    if (!PointFrame(plugSkeleton, plug, plugFrame))
        return 0;
    matQuaternion inverse;
    matQuaternion::Inverse(plugFrame.GetOrientation(), inverse);
    matTransform rotation;
    rotation.SetOrientation(inverse);
    const matVector3 p = plugFrame.GetPosition();
    // Inverting a rotation and a position takes both steps: the position is negated and then
    // turned by the inverse rotation. Negating alone would be right only for an unrotated plug.
    const matVector3 inversePosition = rotation.TransformPoint(matVector3(-p.x, -p.y, -p.z));
    // The socket's scale is left out of the plug's offset: the child keeps its
    // own size, and a scaled offset would miss the socket.
    matTransform socketRotation;
    socketRotation.SetOrientation(socketFrame.GetOrientation());
    const matVector3 offset = socketRotation.TransformPoint(inversePosition);
    const matVector3& s = socketFrame.GetPosition();
    out.SetOrientation(matQuaternion::Multiply(inverse, socketFrame.GetOrientation()));
    out.SetPosition(matVector3(s.x + offset.x, s.y + offset.y, s.z + offset.z));
    return 1;
}

}  // namespace Morvane
