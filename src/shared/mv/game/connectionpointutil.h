#pragma once
// The game meaning of a body's connection points: a type, a usage and a
// well-known name read from the key/value pairs the art tools write, by which
// attachment, effects and trackers find their points.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

class matTransform;
class phyCPDefinitionImpl;
class phyCPDefinitionGroup;
class phySkeleton;

namespace Morvane {

class ConnectionPointUtil {
public:
    enum CPType : int32_t {
        CPTYPE_INVALID = 0,
        CPTYPE_HARD_POINT = 1,
        CPTYPE_PLACEMENT_POINT = 2,
        CPTYPE_SNAP_POINT = 3,
        CPTYPE_DECORATION_POINT = 4,
    };
    enum CPUsage : int32_t {
        CPUSAGE_INVALID = 0,
        CPUSAGE_SOCKET = 1,
        CPUSAGE_PLUG = 2,
    };
    // Well-known points; 60 has no name.
    enum CPName : int32_t {
        CPNAME_INVALID = 0,
        CPNAME_HEAD = 5,
        CPNAME_BACKPACK = 61,
        CPNAME_LAST = 86,
    };

    // 1 with the three values, or 0. A negative id fails without a report;
    // every other failure is reported. A bad usage letter of the "cpNameId"
    // form has already written the type.
    static int32_t ParseName(const phyCPDefinitionImpl& point, int32_t& type, int32_t& usage, int32_t& name);
    // The first point in list order with a non-negative id whose parsed values
    // are these; null when none (or no group).
    static const phyCPDefinitionImpl* FindConnectionPoint(const phyCPDefinitionGroup* group, int32_t type,
                                                          int32_t usage, int32_t name);
    static const phyCPDefinitionImpl* FindHardPointSocket(const phyCPDefinitionGroup* group, int32_t name)
    {
        return FindConnectionPoint(group, CPTYPE_HARD_POINT, CPUSAGE_SOCKET, name);
    }

    // Value to text; a value outside its table gives the text of value 0.
    static const char* GetName(int32_t name);
    static const char* GetTypeName(int32_t type);
    static const char* GetUsageName(int32_t usage);
    // Text to CPName value, letter case ignored; 0 when no row has it.
    static int32_t GetCPNameByText(const char* text);
    // Texts of a point: "(Null CP)" for none, the text of value 0 when its
    // name does not parse.
    static const char* GetCPUsageText(const phyCPDefinitionImpl* point);
    static const char* GetCPTypeText(const phyCPDefinitionImpl* point);
    static const char* GetCPNameText(const phyCPDefinitionImpl* point);
    // The text of a CPName value (the value 0 text outside the table).
    static const char* GetCPNameText(int32_t name) { return GetName(name); }
    // The attribute pairs of the group's first point with this id; null
    // without a group or such a point.
    static const std::vector<std::pair<std::string, std::string>>* FindConnectionPointProperties(
        const phyCPDefinitionGroup* group, int32_t id);

    // The root transform that brings the plug point of the plug skeleton onto
    // the socket point of the socket skeleton: socket frame, then the inverse
    // of the plug frame (a missing point stands for its skeleton's root).
    // 1 with out's orientation and position written (scale kept); 0 when a
    // point's bone is not found.
    static int32_t ComputePlugTransform(matTransform& out, phySkeleton& plugSkeleton,
                                        const phyCPDefinitionImpl* plug, phySkeleton& socketSkeleton,
                                        const phyCPDefinitionImpl* socket);
};

}  // namespace Morvane
