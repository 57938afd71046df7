// Arbitrary text as one UI animation element of either kind. Whatever the
// animation manager accepts is saved and loaded again by a second manager,
// which must give the same name, playback type, anchor and tracks: times
// exact, floats as their six-decimal written form, colours and texture
// names exact. Both are evaluated over the animation's length.
#include "fuzz_support.h"

#include "client/mv/ui/anim/animdata.h"
#include "client/mv/ui/anim/animmanager.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Written(float v)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(v));
    return text;
}

bool Same(float a, float b)
{
    return Written(a) == Written(b);
}
bool Same(const matVector2& a, const matVector2& b)
{
    return Same(a.x, b.x) && Same(a.y, b.y);
}
bool Same(const matVector4& a, const matVector4& b)
{
    return Same(a.x, b.x) && Same(a.y, b.y) && Same(a.z, b.z) && Same(a.w, b.w);
}
bool Same(const matColorInt& a, const matColorInt& b)
{
    return a == b;
}
bool Same(const std::string& a, const std::string& b)
{
    return a == b;
}

template <typename T>
void Check(const AnimTrack<T>& a, const AnimTrack<T>& b)
{
    // An empty bitmap track is written without "discrete" (and the rotation
    // track without its anchor), which matter only once there are frames.
    if (a.GetFrameCount() != b.GetFrameCount() || (a.GetFrameCount() > 0 && a.IsDiscrete() != b.IsDiscrete()))
        std::abort();
    auto j = b.m_Frames.begin();
    for (const auto& f : a.m_Frames) {
        if (f.m_Time != j->m_Time || !Same(f.m_Value, j->m_Value))
            std::abort();
        ++j;
    }
}

void Evaluate(const AnimData& anim)
{
    const uint32_t length = anim.GetLength();
    WidgetAnimFrameData w;
    BitmapAnimFrameData b;
    AnimFrameData* frame = anim.GetAnimType() == AnimData::eAnimTypeWidget ? static_cast<AnimFrameData*>(&w) : &b;
    for (uint32_t step = 0; step <= 8; ++step) {
        const uint32_t t = uint32_t(uint64_t(length) * step / 8);
        ComputeFrame(anim, frame, t == 0 ? 0 : t - 1, t);
    }
    ComputeFrame(anim, frame, 0xFFFFFF00u, 0x100u);  // across the wrap
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    TiXmlDocument doc;
    if (!Morvane::ParseXmlText(doc, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    const TiXmlElement* element = doc.RootElement();
    if (!element)
        return 0;
    AnimManager first;
    if (first.LoadXMLAnimation(element) < 0 || first.GetNumAnimations() != 1)
        return 0;
    const AnimData* anim = first.GetAnimationAt(0);
    TiXmlElement saved("Animation");
    if (anim->Save(&saved) < 0)
        std::abort();
    AnimManager second;
    if (second.LoadXMLAnimation(&saved) < 0 || second.GetNumAnimations() != 1)
        std::abort();
    const AnimData* back = second.GetAnimationAt(0);
    if (back->GetName() != anim->GetName() || back->GetAnimType() != anim->GetAnimType() ||
        back->GetPlaybackType() != anim->GetPlaybackType() || back->GetLength() != anim->GetLength())
        std::abort();
    if (anim->GetAnimType() == AnimData::eAnimTypeWidget) {
        const auto& a = static_cast<const WidgetAnimData&>(*anim);
        const auto& b = static_cast<const WidgetAnimData&>(*back);
        Check(a.m_ScaleTrack, b.m_ScaleTrack);
        Check(a.m_TransTrack, b.m_TransTrack);
        Check(a.m_ColorTrack, b.m_ColorTrack);
    } else {
        const auto& a = static_cast<const BitmapAnimData&>(*anim);
        const auto& b = static_cast<const BitmapAnimData&>(*back);
        Check(a.m_UVTrack, b.m_UVTrack);
        Check(a.m_RotTrack, b.m_RotTrack);
        Check(a.m_TextureTrack, b.m_TextureTrack);
        if (a.m_RotTrack.GetFrameCount() > 0 && !Same(a.m_RotAnchor, b.m_RotAnchor))
            std::abort();
    }
    Evaluate(*anim);
    Evaluate(*back);
    return 0;
}
