#pragma once
// Named UI animations: passive track data evaluated by players into a
// frame-data record. A widget animation scales, moves and tints a widget; a
// bitmap animation changes a bitmap's texture coordinates, rotation and
// texture. Times are unsigned milliseconds.
#include "client/mv/ui/anim/animframedata.h"
#include "client/mv/ui/anim/animtrack.h"

#include <cstdint>
#include <string>

class TiXmlNode;

class AnimData {
public:
    enum : int32_t { eAnimTypeWidget = 0, eAnimTypeBitmap = 1 };

    AnimData() = default;
    virtual ~AnimData() = default;
    // The name and every track's frames; the playback type and the discrete flags stay.
    virtual void Clear();
    // 0 (also for a node that is not an element) or -1 after its report.
    virtual int Load(const TiXmlNode* node);
    // Appends the written form to the element; 0.
    virtual int Save(TiXmlNode* node) const;
    virtual int GetAnimType() const { return -1; }
    virtual uint32_t GetLength() const { return 0; }
    // Every frame time times the factor, truncated; values and order kept.
    virtual void ScaleTime(float factor) { (void)factor; }
    virtual void GetTrackData(AnimFrameData* data, uint32_t time) const
    {
        (void)data;
        (void)time;
    }

    std::string GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    int32_t GetPlaybackType() const { return m_PlaybackType; }
    void SetPlaybackType(int32_t type) { m_PlaybackType = type; }

protected:
    AnimData(const AnimData&) = default;
    AnimData& operator=(const AnimData&) = default;

    std::string m_Name;
    int32_t m_PlaybackType = eAnimPlayStall;
};

class WidgetAnimData : public AnimData {
public:
    WidgetAnimData() = default;
    WidgetAnimData(const WidgetAnimData&) = default;
    WidgetAnimData& operator=(const WidgetAnimData&) = default;

    void Clear() override;
    int Load(const TiXmlNode* node) override;
    int Save(TiXmlNode* node) const override;
    int GetAnimType() const override { return eAnimTypeWidget; }
    uint32_t GetLength() const override;
    void ScaleTime(float factor) override;
    // `data` is a WidgetAnimFrameData.
    void GetTrackData(AnimFrameData* data, uint32_t time) const override;

    AnimTrack<matVector2> m_ScaleTrack;
    AnimTrack<matVector2> m_TransTrack;
    AnimTrack<matColorInt> m_ColorTrack;
};

class BitmapAnimData : public AnimData {
public:
    BitmapAnimData() { m_TextureTrack.SetDiscrete(true); }
    BitmapAnimData(const BitmapAnimData&) = default;
    BitmapAnimData& operator=(const BitmapAnimData&) = default;

    void Clear() override;
    int Load(const TiXmlNode* node) override;
    int Save(TiXmlNode* node) const override;
    int GetAnimType() const override { return eAnimTypeBitmap; }
    uint32_t GetLength() const override;
    void ScaleTime(float factor) override;
    // `data` is a BitmapAnimFrameData.
    void GetTrackData(AnimFrameData* data, uint32_t time) const override;

    AnimTrack<matVector4> m_UVTrack;
    AnimTrack<float> m_RotTrack;
    AnimTrack<std::string> m_TextureTrack;
    matVector2 m_RotAnchor{0.5f, 0.5f};
};

// Evaluates the animation at the time its playback type makes of the two
// player times; true when this step reached the end. A length of 0 is
// finished without evaluating anything.
bool ComputeFrame(const AnimData& anim, AnimFrameData* data, uint32_t previous, uint32_t current);
