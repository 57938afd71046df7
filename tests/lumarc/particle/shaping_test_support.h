#pragma once
// Shared by the tests of the shaping operators, sequences, trails and
// keyframes: a pool, particles placed by hand, reports with their source and
// line, property notices, an operator that records the steps it gets, and
// reading an operator back through the factory.
#include "particle_test_support.h"

#include "lumarc/particle/pfxParticleGroup.h"
#include "lumarc/particle/pfxParticleOperator.h"
#include "lumarc/particle/pfxTaggedFactory.h"
#include "ostrel2/core/corErrorHandler.h"

#include <memory>
#include <string>
#include <vector>

namespace pfxtest {

inline void Pool(pfxParticleGroup& group, int capacity)
{
    group.Setup(pfxPrimitivePoint, capacity, assId(), 5, 2, 1, 3, true, false);
}

inline pfxParticle* Place(pfxParticleGroup& group, const matVector3& pos, const matVector3& vel = matVector3(0, 0, 0))
{
    pfxParticle* p = group.NewParticle();
    *p = pfxParticle{};
    p->Pos = pos;
    p->Vel = vel;
    return p;
}

// Every report with where it came from.
struct Reported : corErrorHandler {
    Reported() { Install(); }
    ~Reported() override { Uninstall(); }
    int Handle(const char* file, int line, int level, const char*, const char* message) override
    {
        sources.push_back(file);
        lines.push_back(line);
        levels.push_back(level);
        messages.push_back(message);
        return corAnswerContinue;
    }
    void Clear()
    {
        sources.clear();
        lines.clear();
        levels.clear();
        messages.clear();
    }
    std::vector<std::string> sources;
    std::vector<int> lines;
    std::vector<int> levels;
    std::vector<std::string> messages;
};

struct Notices : proObserver {
    void OnEvent(proObject*, int, int event, const char* name) override
    {
        if (event == proEventValueChanged)
            names.push_back(name);
        else if (event == proEventChildrenSorted)
            ++sorts;
    }
    std::vector<std::string> names;
    int sorts = 0;
};

// Records each step given, in a log shared by several operators.
struct StepLog {
    struct Entry {
        int id;
        float dt;
    };
    std::vector<Entry> entries;
};

class Recording : public pfxParticleOperator {
public:
    Recording(StepLog* log, int id, float duration = 0) : m_log(log), m_id(id), m_duration(duration) {}
    pfxParticleOperator* Clone() override
    {
        auto* clone = new Recording(m_log, m_id, m_duration);
        clone->SetEnabled(GetEnabled());
        return clone;
    }
    void Apply(pfxParticleGroup*, float dt) override
    {
        if (m_log)
            m_log->entries.push_back({m_id, dt});
    }
    float GetDuration() override { return m_duration; }
    void Reset() override { ++resets; }
    int Serialize(stoChunkWriter&) override { return -1; }
    int Unserialize(stoChunkReader&) override { return -1; }
    int resets = 0;

private:
    StepLog* m_log;
    int m_id;
    float m_duration;
};

// The operator the factory makes from the file's chunk, with the result.
inline std::unique_ptr<pfxParticleOperator> ReadOperator(const Bytes& file, int* result = nullptr,
                                                         int64_t* end = nullptr)
{
    pfxParticleOperator* made = nullptr;
    const int answer =
        Read(file, [&](stoChunkReader& r) { return pfxTaggedFactory<pfxParticleOperator>::Create(r, made); }, end);
    if (result)
        *result = answer;
    return std::unique_ptr<pfxParticleOperator>(made);
}

// Written, then read back through the factory.
inline std::unique_ptr<pfxParticleOperator> RoundTrip(pfxParticleOperator& op, int mode)
{
    int written = 0;
    const Bytes file = WriteObject(mode, op, &written);
    EXPECT_EQ(written, 0);
    int result = -1;
    auto back = ReadOperator(file, &result);
    EXPECT_EQ(result, 0);
    return back;
}

inline Bytes Byte(uint8_t b)
{
    return Bytes{b};
}

inline Bytes Word(uint32_t v)
{
    Bytes b;
    Put32(b, v);
    return b;
}

} // namespace pfxtest
