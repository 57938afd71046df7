#pragma once
// The stored form of an effect handle: one 'EFCT' chunk naming the effect's
// source and 'PARM' records of parameter values. This is the format alone;
// applying records to an instance (and collecting them from one) belongs to
// the effect handle, which reads records by its parameters' descriptions.
#include "lumarc/assets/assId.h"

#include <cstdint>
#include <string>
#include <vector>

class stoChunkReader;
class stoChunkWriter;

// One 'PARM' record. Which member holds the value follows the type.
struct effParamRecord {
    enum Kind { KindInt, KindFloats, KindString, KindTexture };

    std::string name;
    int32_t type = 0;           // D3DXPARAMETER_TYPE, as stored
    int32_t intValue = 0;       // bool and int records
    std::vector<float> floats;  // float records: scalars, arrays, vectors, matrices
    bool matrix = false;        // writes the element count unsigned (matrix records)
    std::string text;           // string records
    assId texture;              // texture records

    // The kind a stored type reads as; false for types the chunk skips.
    static bool KindOfType(int32_t type, Kind* kind);
};

struct effEffectChunk {
    // Floats one record may carry; larger counts are refused as damaged.
    static constexpr int32_t kMaxFloats = 4096;

    assId effect;
    std::vector<effParamRecord> params;

    // One 'EFCT' chunk, version 3, records version 2. 0, or -1 when the
    // writer failed or a record's type has no stored form.
    int Write(stoChunkWriter& writer) const;
    // One 'PARM' record, version 2, inside a chunk the caller has begun.
    static int WriteRecord(stoChunkWriter& writer, const effParamRecord& record);
    // One 'EFCT' chunk of version 2 or 3 with records of version 1 or 2.
    // Records of types without a value form and damaged records are skipped;
    // "BaseTexture" is read as "DiffuseTexture". 0, or -1 with a report.
    int Read(stoChunkReader& reader);
};
