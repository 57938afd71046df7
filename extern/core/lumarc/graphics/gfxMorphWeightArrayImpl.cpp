/*
 * Keeps current weights, rest weights and targets in three parallel blocks, where target i points
 * at entry i of the other two. Init allocates and wires the blocks, so Clone and Unserialize go
 * through it and then fill in the numbers. A track's target is found by array name and then target
 * name, and writing its state changes the current weight directly. Init and Free end the old
 * blocks, so a target pointer obtained earlier must not be used afterwards.
 */
#include "lumarc/graphics/gfxMorphWeightArrayImpl.h"

#include "lumarc/animation/anmTrackBase.h"
#include "lumarc/graphics/gfxBody.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

#include <algorithm>
#include <string>

namespace {

const char kSource[] = "gfxMorphWeightArrayImpl";

utlStringId Intern(const char* text) { return utlStringTable::GetGlobal().AddString(text); }

// The fewest bytes one weight and its target name take in the chunk: a float
// and an empty string (text: a one-digit token and "" with their separators).
int64_t MinEntryBytes(const stoChunkReader& reader) { return reader.GetMode() == stoChunkText ? 2 + 3 : 4 + 1; }

} // namespace

// The targets hold raw pointers into both weight blocks, so all three go together. The array's
// name is left as it was.
void gfxMorphWeightArrayImpl::Free()
{
    m_targets.reset();
    m_current.reset();
    m_rest.reset();
    m_count = 0;
}

int gfxMorphWeightArrayImpl::Init(int count, utlStringId name, const gfxMorphWeightAnimTarget* sourceTargets)
{
    // This deletes the present targets before any name is copied, so sourceTargets must not be
    // this array's own.
    Free();
    count = std::max(count, 0);
    // The trailing parentheses zero the weights; without them the floats would start undefined.
    m_current.reset(new float[size_t(count)]());
    m_rest.reset(new float[size_t(count)]());
    m_targets.reset(new gfxMorphWeightAnimTarget[size_t(count)]);
    for (int i = 0; i < count; ++i) {
        m_targets[size_t(i)].m_current = &m_current[size_t(i)];
        m_targets[size_t(i)].m_rest = &m_rest[size_t(i)];
        if (sourceTargets)
            m_targets[size_t(i)].m_name = sourceTargets[i].m_name;
    }
    m_count = count;
    m_name = name;
    return 0;
}

gfxMorphWeightArrayImpl* gfxMorphWeightArrayImpl::Clone() const
{
    if (m_count <= 0)
        return nullptr;
    // Init gives the copy its own storage and targets pointing into it. Copying the targets as
    // they are would leave them driving this array's weights.
    auto* copy = new gfxMorphWeightArrayImpl;
    copy->Init(m_count, m_name, m_targets.get());
    std::copy(m_current.get(), m_current.get() + m_count, copy->m_current.get());
    std::copy(m_rest.get(), m_rest.get() + m_count, copy->m_rest.get());
    return copy;
}

gfxMorphWeightAnimTarget* gfxMorphWeightArrayImpl::FindTarget(utlStringId name)
{
    // With duplicate names the lowest index wins.
    for (int i = 0; i < m_count; ++i)
        if (m_targets[size_t(i)].m_name == name)
            return &m_targets[size_t(i)];
    return nullptr;
}

void gfxMorphWeightArrayImpl::SetTargetName(int index, const char* name)
{
    if (index >= 0 && index < m_count)
        m_targets[size_t(index)].m_name = Intern(name);
}

bool gfxMorphWeightArrayImpl::HasActiveWeights() const
{
    // Weight 0 is skipped: {1, 0, 0} counts as inactive, {1, 0, 0.2} as active.
    for (int i = 1; i < m_count; ++i)
        if (m_current[size_t(i)] != 0.0f)
            return true;
    return false;
}

int gfxMorphWeightArrayImpl::Serialize(stoChunkWriter& writer) const
{
    // Unserialize reads the same order back: name, count, rest weights, target names. Current
    // weights are not written, so a pose set by a track is lost on saving.
    writer.BeginChunk(kTag, 1);
    writer.WriteSymbol(m_name);
    const int32_t count = m_count;
    writer.WriteInt32(&count);
    writer.WriteFloatArray(count, m_rest.get());
    for (int i = 0; i < m_count; ++i)
        writer.WriteSymbol(m_targets[size_t(i)].m_name);
    writer.EndChunk();
    return writer.GetErrorState();
}

// Failures before the count check leave the array untouched. Once Init has run, a failed read
// returns -1 with the new count in place and the weights or names possibly incomplete.
int gfxMorphWeightArrayImpl::Unserialize(stoChunkReader& reader)
{
    stoChunkReaderScope scope(reader);
    if (!scope.Succeeded())
        return -1;
    if (scope.GetTag() != kTag) {
        COR_REPORT(kSource, corLevelError, "Invalid TAG unserializing gfxMorphWeightArrayImpl");
        return -1;
    }
    if (scope.GetVersion() != 1) {
        COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing gfxMorphWeightArrayImpl");
        return -1;
    }
    std::string text;
    int32_t count = 0;
    if (reader.ReadString(text) < 0)
        return -1;
    const utlStringId name = Intern(text.c_str());
    if (reader.ReadInt32(&count) < 0)
        return -1;
    // A count from the file makes room only for what the chunk can hold.
    if (count < 0 || int64_t(count) * MinEntryBytes(reader) > reader.GetBytesLeft()) {
        // A binary entry takes at least 5 bytes, so with 100 bytes left a count of 20 passes and
        // 21 ends here, before anything is allocated. The product is taken in 64 bits so that a
        // huge count cannot wrap past the test.
        COR_REPORT(kSource, corLevelError, "Weight count %d exceeds the chunk unserializing gfxMorphWeightArrayImpl",
                   count);
        Free();
        m_name = name;
        return -1;
    }
    Init(count, name);
    if (count > 0 && reader.ReadFloatArray(count, m_rest.get()) < 0)
        return -1;
    for (int i = 0; i < count; ++i) {
        if (reader.ReadString(text) < 0)
            return -1;
        SetTargetName(i, text.c_str());
    }
    // The current weights are still zero from Init; a loaded array starts in its rest pose.
    std::copy(m_rest.get(), m_rest.get() + m_count, m_current.get());
    return reader.GetErrorState() < 0 ? -1 : 0;
}

anmTarget* gfxMorphWeightArrayImpl::FindTrackTarget(const std::vector<utlRefHandle<gfxMorphWeightArrayImpl>>& arrays,
                                                    const anmTrackBase& track)
{
    const utlStringId target = track.GetTrackId();
    const utlStringId arrayName = track.GetParamId();
    for (const utlRefHandle<gfxMorphWeightArrayImpl>& array : arrays) {
        if (!array.IsValid() || array->m_name != arrayName)
            continue;
        if (gfxMorphWeightAnimTarget* found = array->FindTarget(target))
            return found;
    }
    return nullptr;
}

anmTarget* gfxMorphWeightArrayImpl::FindBodyTarget(gfxBody* body, anmTrackBase* track)
{
    return body && track ? FindTrackTarget(body->GetAllMorphWeights(), *track) : nullptr;
}
