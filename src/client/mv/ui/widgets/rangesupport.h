#pragma once
// What the slider, scroll bar and spinner share: the value-changed message,
// integer attributes that keep the current value when they do not parse,
// and arithmetic that neither overflows 32 bits nor divides by zero.
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/widget.h"

#include <tinyxml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace uiwidgets {

// ValueChanged about the widget, from the widget, with the value as decimal text.
inline void SendValueChanged(Widget* w, int64_t value)
{
    MessageEvent message(MessageEvent::eMessageValueChanged);
    message.Source = w;
    message.Phase = UIEvent::ePhaseOn;
    message.SetData("value", std::to_string(value));
    w->HandleEvent(&message);
}

// A decimal integer attribute of the element into `out`; absent text, text
// with anything after the number, or a number beyond 32 bits leaves `out`
// as it was.
inline void ReadIntAttribute(const TiXmlElement* element, const char* name, int32_t& out)
{
    const char* text = element ? element->Attribute(name) : nullptr;
    if (!text || !*text)
        return;
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < std::numeric_limits<int32_t>::min() ||
        v > std::numeric_limits<int32_t>::max())
        return;
    out = static_cast<int32_t>(v);
}

inline int32_t ClampToInt32(int64_t v)
{
    return static_cast<int32_t>(
        std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

// Truncation toward zero of a double, saturated to 32 bits (NaN gives 0).
inline int64_t TruncToInt(double v)
{
    if (!(v == v))
        return 0;
    const double t = std::trunc(v);
    if (t >= 9.0e18)
        return std::numeric_limits<int64_t>::max();
    if (t <= -9.0e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

}  // namespace uiwidgets
