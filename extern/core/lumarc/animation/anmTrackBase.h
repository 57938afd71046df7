#pragma once
// The face a clock sees of its per-instance tracks: their length and the
// address of the weight the clock keeps for each.
class anmAnimEvents;

class anmTrackBase {
public:
    virtual ~anmTrackBase() = default;

    // The time of the track's last key; 0 without keys.
    virtual float GetLength() const = 0;
    // The index of this track's own event list in the set, or -1.
    virtual int FindEvents(const anmAnimEvents& events) { (void)events; return -1; }

    void SetWeightPointer(const float* weight) { m_weight = weight; }
    const float* GetWeightPointer() const { return m_weight; }

protected:
    const float* m_weight = nullptr;
};
