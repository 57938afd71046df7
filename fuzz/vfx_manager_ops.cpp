// Random operation sequences on the VFX manager over the engine device and
// the effects the build compiles: beams of 0 to 3 segments of 0 to 50
// points, quads, traces, blob shadows and afterimage trails anchored at
// fixed places (ordinary, huge or NaN), on four bodies or following one
// another; stops, body removals and updates of zero, negative, huge and NaN
// elapsed times. No crash; while every number given is finite, no vertex
// holds a NaN; a beam holds at most 65,536 vertices and a trace 100 samples;
// an id once gone never answers again; a source keeps at most 64
// afterimages.
//
// Input: operations of one byte each followed by their arguments; a value
// is a byte choosing 0, a small number from the next byte, a huge number, a
// NaN or an infinity.
#include "particle_world_fuzz.h"

#include "client/mv/graphics/noise.h"
#include "client/mv/graphics/scenebody.h"
#include "client/mv/graphics/worldscenemanager.h"
#include "client/mv/specialfx/vfxmanager.h"
#include "lumarc/graphics/gfxBody.h"
#include "lumarc/graphics/gfxGeometryPiece.h"
#include "ostrel2/math/matRandom.h"
#include "shared/mv/util/log.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <vector>

namespace {

// VfxWorld() compiles and loads each of these by name. Its held array and loop bound are both 3,
// so a change to this list must be made there too.
const char* const kVfxEffects[] = {"MVBeam.fx", "MVDiffMapNoLight.fx", "MVSurfaceTrace.fx"};

// Builds the state that every input shares. The initialiser of the static runs once per process,
// on the first input, so later calls cost nothing and the effects are not compiled again.
void VfxWorld()
{
    static bool made = [] {
        mvfuzz::ParticleWorld();
        const std::string folder = effDeviceServices::Get().settings.shaderCacheFolder;
        // Static, so the loaded effects stay referenced after the set-up returns, for every later
        // Run.
        static effEffect held[3];
        for (int i = 0; i < 3; ++i) {
            std::ifstream in(mvfuzz::EffectFolder() + kVfxEffects[i], std::ios::binary);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            // The source is also copied under its own name into the shader cache folder, before
            // Compile runs on the in-memory copy. If the copy cannot be opened it is skipped and
            // the set-up goes on.
            if (std::FILE* f = std::fopen((folder + "/" + kVfxEffects[i]).c_str(), "wb")) {
                std::fwrite(text.data(), 1, text.size(), f);
                std::fclose(f);
            }
            stoFileMemory source(int(text.size()) + 1);
            source.Write(text.data(), uint32_t(text.size()));
            // Writing leaves the position at the end of the text; Compile has to start reading at
            // the beginning.
            source.Rewind();
            stoFileMemory compiled(4096);
            effDeviceEffect::Compile(&source, assId(kVfxEffects[i]), &compiled, nullptr);
            held[i].Load(assId(kVfxEffects[i]));
        }
        // A fixed seed just before the tables are built, so whatever InitNoiseTables draws from
        // std::rand is the same in every process and a failing input can be replayed.
        std::srand(4357);
        Morvane::InitNoiseTables();
        return true;
    }();
    (void)made;
}

// Reads the fuzz bytes front to back without ever failing: once they run out, Byte() answers 0, so
// an operation cut short still gets all its arguments. The finite flag starts true and is only
// ever cleared, which turns off the NaN scan for the rest of the input.
struct Input {
    const uint8_t* p;
    size_t left;
    bool finite = true;
    uint8_t Byte()
    {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    // The low three bits of the first byte choose the kind and bit 3 the variant: 5 gives -1.0e30,
    // while 13 (also 5 modulo 8) gives 3.0e38. Kinds 1 to 4 take a second byte and map it to -32
    // to 31.75 in quarter steps, so 130 becomes 0.5. An exhausted input gives 0.
    float Value()
    {
        const uint8_t kind = Byte();
        switch (kind % 8) {
        case 0:
            return 0.0f;
        case 5:
            return kind & 8 ? 3.0e38f : -1.0e30f;
        case 6:
            finite = false;
            return std::nanf("");
        case 7:
            finite = false;
            return kind & 8 ? INFINITY : -INFINITY;
        default:
            return (float(Byte()) - 128.0f) * 0.25f;
        }
    }
    matVector3 Place() { return matVector3(Value(), Value(), Value()); }
};

// One world with its VFX manager and four bodies, living for a single input. Step() performs one
// operation and records the ids it is given; only the update operation calls Check(), so the
// effect of a stop or a body removal is examined at the next update.
class Run {
public:
    explicit Run(Input& in) : m_in(in), m_vfx(&m_world)
    {
        // Listening starts before the first body is added and ends after the last is removed, so
        // the manager is registered for every arrival and departure.
        m_world.AddListener(&m_vfx);
        for (SceneBody*& b : m_bodies)
            b = MakeBody();
    }
    ~Run()
    {
        for (SceneBody* b : m_bodies)
            End(b);
        m_world.RemoveListener(&m_vfx);
    }
    void Step(uint8_t op)
    {
        switch (op % 9) {
        case 0: {
            std::vector<Morvane::VfxSegment::Ptr> segments;
            const int count = m_in.Byte() % 4;
            for (int s = 0; s < count; ++s) {
                const int points = m_in.Byte() % 51;
                Morvane::VfxPoint::Ptr a = points > 0 ? Shared() : Morvane::VfxPoint::Ptr();
                // With one point the second end stays null, and with none both do, so the manager
                // also meets incomplete segments.
                Morvane::VfxPoint::Ptr b = points > 1 ? Shared() : Morvane::VfxPoint::Ptr();
                Morvane::VfxSegment::Ptr segment(new Morvane::VfxSegment(a, b));
                // Subdivide is given the number of gaps, not of points: 50 points mean 49.
                if (points > 2)
                    segment->Subdivide(points - 1);
                segments.push_back(segment);
            }
            // Separate declarators are evaluated left to right, whereas the order of function
            // arguments is unspecified. Reading the values here keeps each input byte tied to the
            // same parameter under any compiler.
            const float duration = m_in.Value(), speed = m_in.Value(), scale = m_in.Value(), width = m_in.Value();
            Note(m_beams, m_vfx.AddBeam(segments, assId(), duration, 1.0f, 1.0f, speed, scale, width, m_in.Byte() & 1));
            break;
        }
        case 1: {
            const Morvane::VfxPoint c0 = Point(), c1 = Point(), c2 = Point(), c3 = Point();
            Note(m_quads, m_vfx.AddQuad(c0, c1, c2, c3, assId(), m_in.Value()));
            break;
        }
        case 2: {
            const Morvane::VfxPoint a = Point(), b = Point();
            const float duration = m_in.Value(), fade = m_in.Value();
            Note(m_traces, m_vfx.AddTrace(a, b, assId(), duration, fade));
            break;
        }
        case 3:
            Note(m_blobs, m_vfx.AddBlobShadow(Body()));
            break;
        case 4: {
            SceneBody* body = Body();
            const float duration = m_in.Value(), interval = m_in.Value(), life = m_in.Value(), scale = m_in.Value();
            m_vfx.MotionBlur(body->GetGfxBody(), duration, interval, life, scale);
            break;
        }
        case 5: {
            // One byte makes two choices: the low two bits pick the kind of effect, and bit 2 adds
            // a motion blur stop. For example 6 stops a trace (6 % 4 is 2) and also the blur of a
            // body. The id list chosen below and the call after it must use the same mapping.
            const uint8_t which = m_in.Byte();
            const int64_t id = Pick(which % 4 == 0   ? m_beams
                                    : which % 4 == 1 ? m_quads
                                    : which % 4 == 2 ? m_traces
                                                     : m_blobs);
            if (which % 4 == 0)
                m_vfx.StopBeam(id);
            else if (which % 4 == 1)
                m_vfx.StopQuad(id);
            else if (which % 4 == 2)
                m_vfx.StopTrace(id);
            else
                m_vfx.RemoveBlobShadow(id);
            if (which & 4)
                m_vfx.StopMotionBlur(Body()->GetGfxBody());
            break;
        }
        // The slot is a reference, so the new body replaces the old pointer in m_bodies. Points
        // kept in m_points may still be anchored to the body that left, and later effects can
        // follow them.
        case 6: {
            // A body leaves the world for good; a new one takes its place.
            SceneBody*& slot = m_bodies[m_in.Byte() % 4];
            End(slot);
            slot = MakeBody();
            break;
        }
        case 7:
            Body()->GetGfxBody()->SetPosition(m_in.Place());
            break;
        default: {
            const float elapsed = m_in.Value();
            // Elapsed time may be negative, so the clock can run backwards. Once it is NaN it
            // stays NaN for the rest of the run.
            m_time += elapsed;
            // Nothing in this class draws the world, so the bodies are stamped with the current
            // frame counter by hand before the update.
            for (SceneBody* b : m_bodies)
                b->SetVisibilityStamp(m_world.GetFrameCounter());
            m_vfx.Update(m_time);
            // Finite steps can still overflow the sum: 3.0e38 twice exceeds the largest float and
            // gives infinity. The flag must be cleared before Check(), which would otherwise scan
            // vertices computed from that time.
            if (!std::isfinite(m_time))
                m_in.finite = false;
            Check();
            break;
        }
        }
    }

private:
    using SceneBody = Morvane::SceneBody;

    SceneBody* MakeBody()
    {
        auto* engine = new gfxBody;
        engine->SetNumBones(1);
        auto* body = new SceneBody;
        body->Acquire();
        body->SetGfxBody(engine);
        m_world.AddBody(body);
        return body;
    }
    // The extra reference keeps the body alive through RemoveBody and Destroy, and the final
    // Release gives it back. The caller must not use the pointer afterwards.
    void End(SceneBody* body)
    {
        body->Acquire();
        m_world.RemoveBody(body);
        body->Destroy();
        body->Release();
    }
    SceneBody* Body() { return m_bodies[m_in.Byte() % 4]; }
    // Makes an anchor of one of three kinds: on a body, following an earlier shared point, or at a
    // fixed place. A follow request while no shared point exists falls through to the fixed place,
    // so kind 4 (1 modulo 3) follows only if m_points has an entry.
    Morvane::VfxPoint Point()
    {
        const uint8_t kind = m_in.Byte();
        Morvane::VfxPoint p;
        if (kind % 3 == 0) {
            p.SetBody(Body()->GetGfxBody(), 0);
        } else if (kind % 3 == 1 && !m_points.empty()) {
            p.SetFollowPoint(m_points[m_in.Byte() % m_points.size()]);
        } else {
            p = Morvane::VfxPoint(m_in.Place());
        }
        return p;
    }
    Morvane::VfxPoint::Ptr Shared()
    {
        // Point() runs before the new point joins the pool, so a point can follow only older ones
        // and the chains built here never form a loop.
        Morvane::VfxPoint::Ptr p(new Morvane::VfxPoint(Point()));
        // Only the first 16 are kept as targets for following; later ones are still used by their
        // segment.
        if (m_points.size() < 16)
            m_points.push_back(p);
        return p;
    }
    static void Note(std::vector<int64_t>& ids, int64_t id)
    {
        // A negative id stands for no effect and is not tracked. Ids are never taken out of these
        // lists, so one that was stopped can be stopped again and goes on being checked.
        if (id >= 0)
            ids.push_back(id);
    }
    // The byte is read even when the list is empty, so the bytes after it keep their meaning. The
    // -1 then exercises a stop for an id that was never handed out.
    int64_t Pick(const std::vector<int64_t>& ids)
    {
        const uint8_t b = m_in.Byte();
        return ids.empty() ? -1 : ids[b % ids.size()];
    }

    // Aborts on a NaN in the first count vertices of stream 0; infinities pass. Each four bytes
    // are taken as a float, so Vertex must consist of floats only: a packed integer such as
    // 0xFFFFFFFF would read as a NaN.
    template <class Vertex>
    void Scan(gfxGeometryPiece* piece, uint32_t count)
    {
        gfxVertexBufferImpl* stream = piece ? piece->GetStream(0).Get() : nullptr;
        if (!stream || count == 0 || !m_in.finite)
            return;
        // The callers derive count from the number of faces, so it is limited to what the buffer
        // holds before locking.
        count = std::min(count, stream->GetCount());
        const uint8_t* bytes = stream->Lock(0, count, D3DLOCK_READONLY);
        if (!bytes)
            return;
        std::vector<float> values(size_t(count) * sizeof(Vertex) / 4);
        std::memcpy(values.data(), bytes, values.size() * 4);
        stream->Unlock();
        for (float v : values)
            if (std::isnan(v))
                std::abort();
    }
    // Present, or gone for good.
    template <class Has>
    void Ids(const std::vector<int64_t>& ids, std::set<int64_t>& gone, Has has)
    {
        // An id seen missing once goes into gone for the rest of the run, and finding it present
        // at a later check aborts.
        for (int64_t id : ids) {
            const bool present = has(id);
            if (present && gone.count(id))
                std::abort();
            if (!present)
                gone.insert(id);
        }
    }
    void Check()
    {
        Ids(m_beams, m_goneBeams, [&](int64_t id) { return m_vfx.HasBeam(id); });
        Ids(m_quads, m_goneQuads, [&](int64_t id) { return m_vfx.HasQuad(id); });
        Ids(m_traces, m_goneTraces, [&](int64_t id) { return m_vfx.HasTrace(id); });
        Ids(m_blobs, m_goneBlobs, [&](int64_t id) { return m_vfx.HasBlobShadow(id); });
        for (int64_t id : m_beams)
            if (const Morvane::SegmentedBeamInstance* beam = m_vfx.GetBeamManager().FindBeam(id)) {
                // The two limits agree: 2 * 16384 faces at two vertices per face make 65536
                // vertices.
                if (beam->piece->GetStream(0).GetCount() > 65536u || beam->piece->GetNumFaces() > 2 * 16384)
                    std::abort();
                Scan<Morvane::BeamVertex>(beam->piece, uint32_t(beam->piece->GetNumFaces()) * 2);
            }
        for (int64_t id : m_quads)
            if (const Morvane::DynamicQuadInstance* quad = m_vfx.GetQuadManager().FindQuad(id))
                Scan<Morvane::VfxTexturedVertex>(quad->piece, 4);
        for (int64_t id : m_traces)
            if (const Morvane::SurfaceTraceInstance* trace = m_vfx.GetTraceManager().FindTrace(id)) {
                if (trace->samples.size() > Morvane::SurfaceTraceManager::kMaxSamples)
                    std::abort();
                // A strip of n triangles has n + 2 vertices, unlike the beams and blob shadows,
                // which use two vertices per face.
                Scan<Morvane::VfxTexturedVertex>(trace->piece, uint32_t(trace->piece->GetNumFaces()) + 2);
            }
        gfxGeometryPiece* shared = m_vfx.GetBlobShadowManager().GetSharedPiece();
        if (shared)
            Scan<Morvane::VfxTexturedVertex>(shared, uint32_t(shared->GetNumFaces()) * 2);
        std::map<const gfxBodyBase*, size_t> perSource;
        // The source pointer serves only as a key and is not dereferenced. A new key starts at 0,
        // so the abort comes at the first image beyond the limit.
        for (const Morvane::MotionBlurAfterimage& image : m_vfx.GetMotionBlurManager().GetAfterimages())
            if (++perSource[image.source] > Morvane::MotionBlurManager::kMaxAfterimagesPerSource)
                std::abort();
    }

    Input& m_in;
    // m_vfx is constructed with a pointer to m_world, so the world must be declared first; it is
    // then also destroyed last.
    Morvane::WorldSceneManager m_world;
    Morvane::VfxManager m_vfx;
    SceneBody* m_bodies[4] = {};
    std::vector<Morvane::VfxPoint::Ptr> m_points;
    std::vector<int64_t> m_beams, m_quads, m_traces, m_blobs;
    std::set<int64_t> m_goneBeams, m_goneQuads, m_goneTraces, m_goneBlobs;
    float m_time = 0.0f;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    VfxWorld();
    Morvane::SetLogLevel(7);
    if (size > 4096)
        return 0;
    // The generator is global and outlives each input, so it is seeded anew here to make a result
    // independent of the inputs run before.
    Morvane::g_MersenneTwister.Seed(4357u);
    Input in{data, size};
    {
        Run run(in);
        int ops = 0;
        // At most 256 operations run, even if bytes are left over.
        while (in.left && ops++ < 256)
            run.Step(in.Byte());
    }
    return 0;
}
