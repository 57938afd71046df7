#pragma once
// The beam event ('BEAM'): a textured beam from a hard point of the
// package's body (or of the mesh it holds) to each of its targets, hopping
// from target to target when chained, with random side forks; the whole
// beam goes to the segmented-beam manager, and the product keeps its id.
// The segment builder with its forks is shared with the accessory beam.
#include "client/mv/specialfx/sfxpackage.h"
#include "client/mv/specialfx/sfxproduct.h"
#include "client/mv/specialfx/vfxsegment.h"
#include "lumarc/assets/assId.h"
#include "ostrel2/math/matVector3.h"

#include <vector>

namespace Morvane {

// Small fractions in chunks: trunc(value x 100), low 8 bits; read back as
// byte x 0.01.
uint8_t SfxPercentByte(float value);
inline float SfxFromPercentByte(uint8_t byte) { return float(byte) * 0.01f; }

// A beam chunk's fields read in their order: the first that fails, or that
// reads past the chunk, is reported with its text (at `source`, `line`), and
// nothing after it is read or stored.
class SfxBeamFieldReader {
public:
    SfxBeamFieldReader(stoChunkReader& reader, const char* source, int line)
        : m_reader(reader), m_source(source), m_line(line)
    {
    }
    // `read` answers what the chunk reader's calls answer, below 0 on failure.
    template <class Read>
    void Field(Read read, const char* text)
    {
        if (!m_failed)
            Check(read(m_reader) < 0, text);
    }
    void Byte(int32_t& field, const char* text);
    void Real(float& field, const char* text);
    void Percent(float& field, const char* text);
    bool Failed() const { return m_failed; }

private:
    void Check(bool bad, const char* text);

    stoChunkReader& m_reader;
    const char* m_source;
    int m_line;
    bool m_failed = false;
};

// The same for writing: after the first failure nothing more is written.
class SfxBeamFieldWriter {
public:
    SfxBeamFieldWriter(stoChunkWriter& writer, const char* source, int line)
        : m_writer(writer), m_source(source), m_line(line)
    {
    }
    template <class Write>
    void Field(Write write, const char* text)
    {
        if (!m_failed)
            Check(write(m_writer), text);
    }
    void Byte(uint8_t value, const char* text);
    void Real(float value, const char* text);
    bool Failed() const { return m_failed; }

private:
    void Check(int result, const char* text);

    stoChunkWriter& m_writer;
    const char* m_source;
    int m_line;
    bool m_failed = false;
};

class SfxBeamEvent : public SfxEvent {
public:
    static constexpr uint32_t kTag = 0x4245414D;  // 'BEAM'
    static constexpr uint32_t kVersion = 7;
    // Fork chances and dampens come from files as bytes up to 2.55, with
    // which every inner point would fork for ever: forks go at most this
    // many generations deep, and one beam holds at most kMaxSegments.
    static constexpr int kMaxForkGenerations = 4;
    static constexpr size_t kMaxSegments = 256;
    // Divisions of one segment at most, whatever the file asks: with
    // kMaxSegments it keeps a beam within the beam manager's pieces.
    static constexpr int kMaxDivisions = 64;

    struct ForkParams {
        float spread = 2.0f;
        float dampen = 0.75f;
        float spreadLength = 0.25f;
        matVector3 aim{0.0f, 0.0f, 0.0f};
    };

    SfxBeamEvent() : SfxEvent(kTag) {}

    int Unserialize(stoChunkReader& reader) override;
    int Serialize(stoChunkWriter& writer) const override;
    void Trigger(SfxPackage* package) override;
    void CacheAssets() override;
    void ReleaseCachedAssets() override;

    // Appends the segment from start to end, divided by its length, and its
    // forks; the number of segments added (0 when the ends coincide).
    static int BuildSegments(std::vector<VfxSegment::Ptr>& segments, const VfxPoint::Ptr& start,
                             const VfxPoint::Ptr& end, float chance, const ForkParams& fork, int maxDivisions);

    assId texture;
    int32_t duration = 500;  // ms; 0 or less: until stopped
    int32_t accessoryCP = 0;
    int32_t sourceCP = 11;  // Right_Hand
    int32_t targetCP = 38;  // Damage1
    float tileRate = 1.0f;
    float animRate = 0.0f;
    float speed = 8.0f;
    float scale = 1.0f;
    float width = 0.5f;
    float forkFactor = 0.0f;
    uint32_t mappingMode = 0;
    int32_t maxDivisions = 6;
    float forkSpread = 2.0f;
    float forkDampen = 0.75f;
    float forkSpreadLength = 0.25f;
    bool chainBetweenTargets = true;

private:
    static int Build(std::vector<VfxSegment::Ptr>& segments, const VfxPoint::Ptr& start, const VfxPoint::Ptr& end,
                     float chance, const ForkParams& fork, int maxDivisions, int generation);
};

// Keeps a beam's id; ends when the beam is gone. Stopping it, or deleting
// it, expires a beam still there at the manager's next update.
class SfxBeamProduct : public SfxProduct {
public:
    explicit SfxBeamProduct(int64_t beamId) : m_beamId(beamId) {}
    ~SfxBeamProduct() override { EndBeam(); }

    const char* GetTypeName() const override { return "SfxBeamProduct"; }
    void Update(const SfxTime& time) override;
    void Stop(int32_t time_ms, int32_t fade_ms) override;
    void OnBodyRemoved(gfxBodyBase*) override {}
    void OnBodyReplaced(gfxBody*, gfxBody*) override {}

    int64_t GetBeamId() const { return m_beamId; }

protected:
    void EndBeam();

    int64_t m_beamId;
};

}  // namespace Morvane
