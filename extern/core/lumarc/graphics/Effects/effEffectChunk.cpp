/*
 * Converts an effect reference and its parameter values to and from tagged, versioned chunks.
 * Write checks every record with Storable, then nests one PARM chunk per record in an EFCT chunk;
 * Read walks the same nesting and leaves each value to ReadValue. KindOfType decides for both
 * directions which member of a record carries the value. A record holds name, type and value in
 * that order, and no record count is stored: the reader goes on while the next tag is PARM.
 */
#include "lumarc/graphics/Effects/effEffectChunk.h"

#include "compat/d3dx9/d3dx9effect.h"
#include "ostrel2/core/corErrorHandler.h"
#include "ostrel2/storage/stoChunk.h"

namespace {

const char* const kSource = "effEffect";

constexpr uint32_t Tag(char a, char b, char c, char d)
{
    // The first letter lands in the highest byte, so 'EFCT' is 0x45464354. The uint8_t casts stop
    // a negative char from spreading its sign over the other bytes.
    return uint32_t(uint8_t(a)) << 24 | uint32_t(uint8_t(b)) << 16 | uint32_t(uint8_t(c)) << 8 | uint32_t(uint8_t(d));
}
constexpr uint32_t kTagEFCT = Tag('E', 'F', 'C', 'T');
constexpr uint32_t kTagPARM = Tag('P', 'A', 'R', 'M');

// The smallest stored size of one float: four bytes, or a digit and its
// separator in text. Counts are bounded by what is left before allocating.
bool CountFits(stoChunkReader& reader, int32_t count)
{
    if (count < 0 || count > effEffectChunk::kMaxFloats)
        return false;
    // A binary count of 100 needs 400 bytes left, a text one 200. The product is taken in 64 bits,
    // and a damaged count is refused before it can cause a large allocation.
    const int64_t each = reader.GetMode() == stoChunkText ? 2 : 4;
    return int64_t(count) * each <= reader.GetBytesLeft();
}

// Reads the value of one record whose name and type are read. 0 when the
// record is kept, 1 when it is skipped, -1 when it is damaged.
int ReadValue(stoChunkReader& reader, uint32_t version, effParamRecord& record)
{
    effParamRecord::Kind kind;
    if (!effParamRecord::KindOfType(record.type, &kind))
        return 1;
    switch (kind) {
    case effParamRecord::KindInt:
        return reader.ReadInt32(&record.intValue);
    case effParamRecord::KindFloats: {
        int32_t count = 0;
        if (reader.ReadInt32(&count) < 0)
            return -1;
        if (!CountFits(reader, count)) {
            COR_REPORT(kSource, corLevelError, "Invalid value count %d for parameter %s", int(count),
                       record.name.c_str());
            // Skipped rather than damaged: Read drops this record and goes on with the next one.
            return 1;
        }
        record.floats.assign(size_t(count), 0.0f);
        // An empty array is a valid value and is kept without a read.
        return count == 0 ? 0 : reader.ReadFloatArray(count, record.floats.data());
    }
    case effParamRecord::KindString:
        return reader.ReadString(record.text);
    case effParamRecord::KindTexture:
        // Version 1 records hold a texture as a plain name, later ones as a serialized id; an
        // empty name becomes an empty id.
        if (version >= 2)
            return record.texture.Unserialize(reader);
        {
            std::string name;
            if (reader.ReadString(name) < 0)
                return -1;
            record.texture = name.empty() ? assId() : assId(name);
        }
        return 0;
    }
    return 1;
}

bool Storable(const effParamRecord& record, effParamRecord::Kind* kind)
{
    // The same limit that CountFits applies on reading, so no record is written that would be
    // refused for its length.
    return effParamRecord::KindOfType(record.type, kind) &&
           (*kind != effParamRecord::KindFloats || record.floats.size() <= size_t(effEffectChunk::kMaxFloats));
}

} // namespace

bool effParamRecord::KindOfType(int32_t type, Kind* kind)
{
    switch (type) {
    case D3DXPT_BOOL:
    case D3DXPT_INT:
        *kind = KindInt;
        return true;
    case D3DXPT_FLOAT:
        *kind = KindFloats;
        return true;
    case D3DXPT_STRING:
        *kind = KindString;
        return true;
    case D3DXPT_TEXTURE:
    case D3DXPT_TEXTURE2D:
    case D3DXPT_TEXTURE3D:
    case D3DXPT_TEXTURECUBE:
        *kind = KindTexture;
        return true;
    default:
        return false;
    }
}

int effEffectChunk::WriteRecord(stoChunkWriter& writer, const effParamRecord& record)
{
    effParamRecord::Kind kind;
    if (!Storable(record, &kind))
        return -1;
    // Results are gathered with OR: a negative code has its sign bit set, which OR keeps, so one
    // failure makes the total negative. Writing carries on after a failure, so EndChunk still
    // runs.
    int error = writer.BeginChunk(kTagPARM, 2);
    error |= writer.WriteString(record.name);
    error |= writer.WriteInt32(&record.type);
    switch (kind) {
    case effParamRecord::KindInt:
        error |= writer.WriteInt32(&record.intValue);
        break;
    case effParamRecord::KindFloats: {
        const int32_t count = int32_t(record.floats.size());
        // Both forms hold the same number, as Storable has capped the count at 4096; ReadValue
        // reads either with ReadInt32.
        if (record.matrix) {
            const uint32_t unsignedCount = uint32_t(count);
            error |= writer.WriteUint32(&unsignedCount);
        } else {
            error |= writer.WriteInt32(&count);
        }
        if (count > 0)
            error |= writer.WriteFloatArray(count, record.floats.data());
        break;
    }
    case effParamRecord::KindString:
        error |= writer.WriteString(record.text);
        break;
    case effParamRecord::KindTexture:
        error |= record.texture.Serialize(writer);
        break;
    }
    error |= writer.EndChunk();
    return error < 0 ? -1 : 0;
}

int effEffectChunk::Write(stoChunkWriter& writer) const
{
    // Refused before anything is written, so a bad record leaves no half chunk.
    effParamRecord::Kind kind;
    for (const effParamRecord& record : params) {
        if (!Storable(record, &kind))
            return -1;
    }
    int error = writer.BeginChunk(kTagEFCT, 3);
    error |= effect.Serialize(writer);
    for (const effParamRecord& record : params)
        error |= WriteRecord(writer, record);
    error |= writer.EndChunk();
    return error < 0 ? -1 : 0;
}

int effEffectChunk::Read(stoChunkReader& reader)
{
    // Cleared first, so a failed read leaves nothing from an earlier one, though records read
    // before the failure remain in params.
    effect = assId();
    params.clear();
    if (reader.BeginChunk() < 0)
        return -1;
    // For errors after the chunk has begun: reports, closes the chunk and yields -1.
    auto fail = [&reader](const char* message) {
        COR_REPORT(kSource, corLevelError, "%s", message);
        reader.EndChunk();
        return -1;
    };
    if (reader.GetChunkTag() != kTagEFCT)
        return fail("Invalid TAG unserializing effEffect");
    const uint32_t version = reader.GetChunkVersion();
    if (version == 1)
        return fail("DX8 geo files are not supported, please re-export");
    if (version != 2 && version != 3)
        return fail("Invalid chunk version unserializing effEffect");

    // Version 3 stores the effect as a serialized id, version 2 as a plain name.
    if (version == 3) {
        if (effect.Unserialize(reader) < 0) {
            reader.EndChunk();
            return -1;
        }
    } else {
        std::string name;
        if (reader.ReadString(name) < 0) {
            reader.EndChunk();
            return -1;
        }
        effect = name.empty() ? assId() : assId(name);
    }

    // A chunk with another tag ends the list without being an error.
    while (!reader.HasFailed() && !reader.AtChunkEnd() && reader.PeekChunkTag() == kTagPARM) {
        if (reader.BeginChunk() < 0)
            break;
        const uint32_t recordVersion = reader.GetChunkVersion();
        effParamRecord record;
        int result = 1;
        if (recordVersion != 1 && recordVersion != 2) {
            COR_REPORT(kSource, corLevelError, "Invalid chunk version unserializing effEffect");
        } else if (reader.ReadString(record.name) < 0 || reader.ReadInt32(&record.type) < 0) {
            result = -1;
        } else {
            result = ReadValue(reader, recordVersion, record);
        }
        if (result < 0 || reader.HasFailed()) {
            COR_REPORT(kSource, corLevelError, "Damaged parameter record unserializing effEffect");
        } else if (result == 0) {
            effParamRecord::Kind kind = effParamRecord::KindInt;
            effParamRecord::KindOfType(record.type, &kind);
            // Renamed only for textures; a float record called "BaseTexture" keeps its name.
            if (kind == effParamRecord::KindTexture && record.name == "BaseTexture")
                record.name = "DiffuseTexture";
            params.push_back(std::move(record));
        }
        // Runs for kept, skipped and damaged records alike, as the next tag can only be looked at
        // once this record is closed.
        if (reader.EndChunk() < 0)
            break;
    }
    const bool failed = reader.HasFailed();
    reader.EndChunk();
    return failed ? -1 : 0;
}
