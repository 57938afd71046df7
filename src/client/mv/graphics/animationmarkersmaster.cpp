#include "client/mv/graphics/animationmarkersmaster.h"

#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/graphics/animationmarkersmaster";

// Part of the file format: the numbering is not grouped by name.
const char* const kTypeNames[] = {
    "Start",      "Strike",    "Footstep1", "WeaponSwing", "WeaponSwing2", "SubStrike", "Windup1",
    "Windup2",    "Windup3",   "Windup4",   "Resolve1",    "Resolve2",     "Resolve3",  "Resolve4",
    "ProjectileArrived", "Tick", "Usable1", "Usable2",     "Usable3",      "Usable4",   "Script1",
    "Script2",    "Script3",   "Script4",   "Stop",        "ScaleBegin",   "ScaleEnd",  "PauseHeadTracking",
    "UnpauseHeadTracking", "PreStrike", "Footstep2", "Footstep3", "Footstep4", "Footstep5", "Footstep6",
    "Footstep7",  "Footstep8", "Audio1",    "Audio2",      "Audio3",       "Audio4",    "Audio5",
    "Audio6",     "Audio7",    "Audio8",    "Windup5",     "Windup6",      "Windup7",   "Windup8",
    "Resolve5",   "Resolve6",  "Resolve7",  "Resolve8",    "Timer1",       "Timer2",    "Timer3",
    "Timer4",     "Timer5",    "Timer6",    "Timer7",      "Timer8",
};
static_assert(sizeof kTypeNames / sizeof kTypeNames[0] == 61);

} // namespace

const char* AnimationMarkersMaster::GetMarkerTypeName(uint32_t type)
{
    return type < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[type] : "unknown";
}

int AnimationMarkersMaster::Unserialize(stoChunkReader& reader)
{
    // The scope moves the reader past the chunk on every way out.
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing AnimationMarkersMaster");
        return -1;
    }
    if (scope.GetVersion() != kVersion) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing AnimationMarkersMaster");
        return -1;
    }
    uint32_t stored = 0;
    if (reader.ReadUint32(&stored) < 0)
        return -1;
    const int32_t count = int32_t(stored); // a count that reads as negative is empty
    // No reservation from the count: the list grows only by records actually
    // read. Binary reads are not stopped at the chunk's end, so a record must
    // fit in what is left of it.
    const bool binary = reader.GetMode() != stoChunkText;
    for (int32_t i = 0; i < count; ++i) {
        if (binary && reader.GetBytesLeft() < 5)
            return -1;
        uint8_t type = 0;
        uint32_t time = 0;
        if (reader.ReadByte(&type) < 0 || reader.ReadUint32(&time) < 0)
            return -1;
        m_markers.push_back({type, int32_t(time)});
    }
    return 0;
}

int AnimationMarkersMaster::Serialize(stoChunkWriter& writer) const
{
    writer.BeginChunk(kTag, kVersion);
    const uint32_t count = uint32_t(m_markers.size());
    int result = writer.WriteUint32(&count);
    for (size_t i = 0; result >= 0 && i < m_markers.size(); ++i) {
        const uint8_t type = uint8_t(m_markers[i].type & 0xFF);
        const uint32_t time = uint32_t(m_markers[i].time);
        result = writer.WriteByte(&type);
        if (result >= 0)
            result = writer.WriteUint32(&time);
    }
    writer.EndChunk();
    return result < 0 ? result : 0;
}

} // namespace Morvane
