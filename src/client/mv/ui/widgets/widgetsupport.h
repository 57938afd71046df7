#pragma once
// Small pieces the button and entry widgets share: messages to themselves,
// sounds that only a visible widget plays, the router's capture, and
// refused child changes.
#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widget.h"
#include "ostrel2/core/corErrorHandler.h"

#include <string>

namespace uiwidgets {

// A message about the widget, from the widget (or from nobody, so that the
// ancestors' script callbacks see it as well), handed to its own handlers.
inline int SendToSelf(Widget* w, int code, int32_t phase, bool withSource = true, uint32_t modifiers = 0)
{
    MessageEvent message(code);
    message.Source = withSource ? w : nullptr;
    message.Phase = phase;
    message.Modifiers = modifiers;
    return w->HandleEvent(&message);
}

inline void PlayIfVisible(const Widget* w, int32_t soundId)
{
    if (!w->IsVisible())
        return;
    if (UIManager* ui = UIManager::GetInstance())
        ui->PlaySound(soundId);
}

inline bool HoldsCapture(const Widget* w)
{
    UIEventRouter* router = UIEventRouter::GetInstance();
    return router && router->GetMouseCapture() == w;
}

inline void Capture(Widget* w)
{
    if (UIEventRouter* router = UIEventRouter::GetInstance())
        router->SetMouseCapture(w);
}

inline void ReleaseCapture(Widget* w)
{
    if (UIEventRouter* router = UIEventRouter::GetInstance())
        router->ReleaseMouseCapture(w);
}

inline int Refuse(const char* source, int line, const char* what)
{
    corReportErrorOrAbort(source, line, corLevelError, what);
    return -1;
}

// A child made through the factory by type name, or `fallback()` when the
// factory has no such type (a bare manager in a tool).
template <class W, class Fallback>
W* MakeChild(const char* type, Fallback fallback)
{
    UIManager* ui = UIManager::GetInstance();
    Widget* w = ui ? ui->CreateWidgetInstance(type) : nullptr;
    W* typed = dynamic_cast<W*>(w);
    if (!typed) {
        delete w;
        typed = fallback();
    }
    return typed;
}

}  // namespace uiwidgets
