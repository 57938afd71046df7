#pragma once
// The time line of one animated value: keyframes in ascending time (no two
// at one time) and the rule between them. Numbers and vectors interpolate
// linearly or hold when the track is discrete; colours always interpolate
// per channel; strings always hold until the next keyframe's time.
#include "ostrel2/math/matColor.h"
#include "ostrel2/math/matVector2.h"
#include "ostrel2/math/matVector4.h"

#include <cmath>
#include <cstdint>
#include <iterator>
#include <list>
#include <string>

template <class T>
class AnimTrackFrame {
public:
    AnimTrackFrame() = default;
    AnimTrackFrame(const T& value, uint32_t time) : m_Value(value), m_Time(time) {}
    virtual ~AnimTrackFrame() = default;
    AnimTrackFrame(const AnimTrackFrame&) = default;
    AnimTrackFrame& operator=(const AnimTrackFrame&) = default;

    T m_Value{};
    uint32_t m_Time = 0;
};

namespace animtrack {

// prev + (next - prev) x u, or a held value where interpolation does not apply.
inline float Between(const float& a, const float& b, double u, bool discrete)
{
    if (discrete)
        return u == 1.0 ? b : a;
    return float(double(a) + (double(b) - double(a)) * u);
}

inline matVector2 Between(const matVector2& a, const matVector2& b, double u, bool discrete)
{
    return matVector2(Between(a.x, b.x, u, discrete), Between(a.y, b.y, u, discrete));
}

inline matVector4 Between(const matVector4& a, const matVector4& b, double u, bool discrete)
{
    return matVector4(Between(a.x, b.x, u, discrete), Between(a.y, b.y, u, discrete), Between(a.z, b.z, u, discrete),
                      Between(a.w, b.w, u, discrete));
}

// Always per channel, rounded half to even and limited to 0..255; the
// discrete flag does not apply. In double precision, so that a channel half
// way between two integers rounds to the even one exactly.
inline matColorInt Between(const matColorInt& a, const matColorInt& b, double u, bool)
{
    u = u < 0.0 ? 0.0 : u > 1.0 ? 1.0 : u;
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const double from = double((a.value >> shift) & 0xFFu), to = double((b.value >> shift) & 0xFFu);
        double c = std::nearbyint(from + u * (to - from));
        c = c < 0.0 ? 0.0 : c > 255.0 ? 255.0 : c;
        out |= uint32_t(c) << shift;
    }
    return matColorInt(out);
}

// Always held until the next keyframe's time.
inline std::string Between(const std::string& a, const std::string& b, double u, bool)
{
    return u == 1.0 ? b : a;
}

}  // namespace animtrack

template <class T>
class AnimTrack {
public:
    AnimTrack() = default;
    virtual ~AnimTrack() = default;
    AnimTrack(const AnimTrack&) = default;
    AnimTrack& operator=(const AnimTrack&) = default;

    // False, changing nothing, when a frame at that time exists.
    bool AddFrame(uint32_t time, const T& value)
    {
        auto it = m_Frames.begin();
        for (; it != m_Frames.end(); ++it) {
            if (it->m_Time == time)
                return false;
            if (it->m_Time > time)
                break;
        }
        m_Frames.insert(it, AnimTrackFrame<T>(value, time));
        return true;
    }

    // False, leaving `out` as it was, when the track has no frames.
    bool GetData(uint32_t time, T& out) const
    {
        if (m_Frames.empty())
            return false;
        const AnimTrackFrame<T>& first = m_Frames.front();
        const AnimTrackFrame<T>& last = m_Frames.back();
        if (m_Frames.size() == 1 || time <= first.m_Time) {
            out = first.m_Value;
            return true;
        }
        if (time >= last.m_Time) {
            out = last.m_Value;
            return true;
        }
        auto next = m_Frames.begin();
        while (next->m_Time < time)
            ++next;
        const AnimTrackFrame<T>& prev = *std::prev(next);
        const double span = double(next->m_Time) - double(prev.m_Time);
        const double u = span == 0.0 ? 0.0 : (double(time) - double(prev.m_Time)) / span;
        out = animtrack::Between(prev.m_Value, next->m_Value, u, m_Discrete);
        return true;
    }

    bool GetFrame(uint32_t index, T& value, uint32_t& time) const
    {
        if (index >= m_Frames.size())
            return false;
        const AnimTrackFrame<T>& f = *std::next(m_Frames.begin(), std::ptrdiff_t(index));
        value = f.m_Value;
        time = f.m_Time;
        return true;
    }

    // In place, without re-sorting.
    bool SetFrame(uint32_t index, const T& value, uint32_t time)
    {
        if (index >= m_Frames.size())
            return false;
        AnimTrackFrame<T>& f = *std::next(m_Frames.begin(), std::ptrdiff_t(index));
        f.m_Value = value;
        f.m_Time = time;
        return true;
    }

    uint32_t GetLastTime() const { return m_Frames.empty() ? 0 : m_Frames.back().m_Time; }
    uint32_t GetFrameCount() const { return uint32_t(m_Frames.size()); }
    void Clear() { m_Frames.clear(); }
    bool IsDiscrete() const { return m_Discrete; }
    void SetDiscrete(bool discrete) { m_Discrete = discrete; }

    std::list<AnimTrackFrame<T>> m_Frames;
    bool m_Discrete = false;
};

// The playback types of an animation.
enum : int32_t { eAnimPlayStall = 0, eAnimPlayRepeat = 1, eAnimPlayPingPong = 2 };

// An animation's time from a player's previous and current times (unsigned
// 32-bit arithmetic throughout); true when this step crossed the end (once a
// cycle under repeat and ping-pong). A length of 0 is finished at once and
// `time` is left alone: nothing is to be evaluated.
inline bool AnimTimeFor(uint32_t previous, uint32_t current, uint32_t length, int32_t playback, uint32_t& time)
{
    if (length == 0)
        return true;
    if (playback == eAnimPlayRepeat) {
        time = current % length;
        return previous % length > current % length;
    }
    if (playback == eAnimPlayPingPong) {
        // Twice the length wraps as unsigned arithmetic does; a length of
        // 2^31 wraps to 0, which is taken as the whole 2^32 cycle instead of
        // dividing by it.
        const uint32_t cycle = 2u * length;
        time = cycle == 0 ? current : current % cycle;
        const bool finished = cycle == 0 ? previous > current : previous % cycle > current % cycle;
        if (time > length)
            time = cycle - time;
        return finished;
    }
    time = current;
    return previous < length && length <= current;
}
