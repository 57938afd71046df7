// Bytes as a sequence of edit-box and drag calls in a real font: keys with
// any modifiers, typed units (surrogates and controls among them), text
// calls, limits and validators, clicks and moves, drops of text from the
// box itself or another widget, drags a script would accept, defer or
// reject at any moment, updates and layouts, and a script destroying the
// box, the other widget or one of their children at any moment. After every
// step the caret and the selection lie inside the text, and after a layout
// the first and last visible characters bracket the caret inside it; the
// box's own pieces are never destroyed; every drag's source hears of its
// end exactly once while it lives. The address checks catch a freed drag
// or widget reached.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgethandle.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "client/mv/ui/widgets/dndwidget.h"
#include "client/mv/ui/widgets/editbox.h"
#include "fuzz/engine_fuzz_device.h"
#include "lumarc/graphics/gfxFont.h"

namespace {

// Counts the drag ends that reach a widget.
class EndCounter : public MappedCommand {
public:
    explicit EndCounter(int* ends) : m_ends(ends) {}
    int Execute(UIEvent* event) override
    {
        if (event->Type == UIEvent::eTypeMessage &&
            static_cast<MessageEvent*>(event)->MessageCode == MessageEvent::eMessageDNDEnd)
            ++*m_ends;
        return 0;
    }

private:
    int* m_ends;
};

#define CHECK(condition)                                                   \
    do {                                                                   \
        if (!(condition)) {                                                \
            std::fprintf(stderr, "ui_edit_box_events: %s\n", #condition); \
            std::abort();                                                  \
        }                                                                  \
    } while (0)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static UIManager* ui = [] {
        mvfuzz::MakeBareEngineDevice();
        new gfxFontFactory;
        return new UIManager;
    }();
    ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr);
    UIEventRouter* router = ui->GetEventRouter();
    CHECK(router && ui->GetRootWindow());
    ui->SetResolution(1280, 960);
    mvfuzz::ByteCursor in{data, data + size};
    const bool password = in.Byte() & 1;
    // Held as a native owner holds a widget a script can destroy.
    WidgetHandle<EditBox> box =
        password ? new PasswordBox(utlPoint(160, 24), true) : new EditBox(utlPoint(160, 24), true);
    box->Load(nullptr);
    box->SetAnchorOffset(utlPoint(100, 100));
    box->Enable(true);
    box->SetPickable(true);
    ui->GetRootWindow()->InsertChild(box);
    WidgetHandle<WidgetComposite> other = new WidgetComposite(utlPoint(40, 40), true);
    other->Enable(true);
    other->SetPickable(true);
    ui->GetRootWindow()->InsertChild(other);
    int ends = 0, drags = 0;
    UIEvent any;
    any.Type = UIEvent::eTypeAny;
    box->AddCallback(any, new EndCounter(&ends));
    other->AddCallback(any, new EndCounter(&ends));
    router->SetKeyboardFocus(box);
    std::vector<DNDWidget*> live;  // drags not yet ended, so never freed
    bool sourceGone = false;
    static const char* const validators[] = {"Unrestricted", "AlphaNumeric", "Password", "Numeric", "NoSuch"};
    int steps = 0;
    while (in.p < in.end && ++steps < 2048) {
        const uint8_t op = in.Byte() % 17;
        // Once a script destroyed the box, only the calls that need no box.
        const bool needsBox = op <= 7 || op == 13 || op == 15;
        switch (needsBox && !box ? 255 : op) {
        case 255: break;
        case 0:
        case 1:
        case 2: {
            KeyboardEvent k;
            k.EventCode = op == 0 ? KeyboardEvent::eKeyDown : op == 1 ? KeyboardEvent::eKeyChar : KeyboardEvent::eKeyUp;
            k.KeyCode = in.Byte();
            k.Modifiers = in.Byte() & 7;
            k.Char = char16_t(in.U16());
            k.Phase = op == 2 ? UIEvent::ePhaseOff : UIEvent::ePhaseOn;
            box->HandleEvent(&k);
            break;
        }
        case 3: {
            std::u16string s(in.Byte() % 24, u'\0');
            for (char16_t& c : s)
                c = char16_t(in.U16());
            const uint8_t how = in.Byte() % 3;
            if (how == 0)
                box->SetText(s);
            else if (how == 1)
                box->AddText(s);
            else
                box->SetReservedText(s);
            break;
        }
        case 4: box->SelectAll(); break;
        case 5: box->Clear(); break;
        case 6: box->SetLengthLimit(int32_t(in.Byte() % 40) - 1); break;
        case 7: box->SetValidator(validators[in.Byte() % 5]); break;
        case 8: {
            auto* m = new MouseEvent;
            const uint8_t kind = in.Byte() % 3;
            m->EventCode = kind == 0 ? MouseEvent::eMouseDown : kind == 1 ? MouseEvent::eMouseUp : MouseEvent::eMouseMove;
            m->ButtonID = MouseEvent::eButtonLeft;
            m->Modifiers = in.Byte() & 1;
            m->LocX = 80 + int32_t(in.Byte());
            m->LocY = 90 + int32_t(in.Byte() % 40);
            router->QueueEvent(m);
            ui->ProcessInput();
            break;
        }
        case 9: {
            // A drag of text from the box or the other widget.
            Widget* source = (in.Byte() & 1) ? static_cast<Widget*>(box) : other;
            if (!source)
                break;
            auto* d = new DNDWidget(utlPoint(0, 0), nullptr, source);
            d->Data["type"] = u"text";
            std::u16string s(in.Byte() % 8, u'w');
            d->Data["text"] = s;
            d->SetArmed(in.Byte() & 1);
            live.push_back(d);
            ++drags;
            break;
        }
        case 10:
        case 11: {
            // A script's answer to a live drag at any moment.
            if (live.empty())
                break;
            DNDWidget* d = live[in.Byte() % live.size()];
            const uint8_t answer = in.Byte() % 4;
            if (answer == 0)
                d->AcceptDrop();
            else if (answer == 1)
                d->RejectDrop();
            else if (answer == 2)
                d->DeferDrop();
            else
                d->Drop(utlPoint(80 + int32_t(in.Byte()), 110));
            break;
        }
        case 12: ui->Update(in.Byte()); break;
        case 13: box->Layout(); break;
        case 14: ui->EndAllDrags(); break;
        case 16: {
            // A script destroys a widget or a child of one: the box's pieces
            // are refused and stay.
            std::vector<Widget*> targets;
            for (WidgetComposite* c : {static_cast<WidgetComposite*>(box), static_cast<WidgetComposite*>(other)})
                if (c) {
                    targets.push_back(c);
                    targets.insert(targets.end(), c->GetChildren().begin(), c->GetChildren().end());
                }
            if (targets.empty())
                break;
            Widget* target = targets[in.Byte() % targets.size()];
            const bool piece = target->IsPiece();
            const bool wasBox = target == box.Get(), wasOther = target == other.Get();
            ui->DestroyWidget(target, nullptr);
            CHECK(!piece || !ui->IsQueuedForDestruction(target));
            if ((wasBox || wasOther) && ui->IsQueuedForDestruction(target)) {
                sourceGone = true;
                // The handles heard of it.
                CHECK(wasBox ? !box : !other);
            }
            break;
        }
        default: {
            KeyboardEvent k;
            k.EventCode = KeyboardEvent::eKeyIME;
            k.EventSubCode = 0x10D + in.Byte() % 3;
            box->HandleEvent(&k);
            break;
        }
        }
        // Ended drags are deleted by the next update: forget them now.
        for (size_t i = 0; i < live.size();)
            if (live[i]->HasEnded())
                live.erase(live.begin() + long(i));
            else
                ++i;
        if (!box)
            continue;
        const size_t length = box->GetText().size();
        CHECK(box->GetCaret() <= length);
        CHECK(size_t(box->GetSelectionStart()) <= length && size_t(box->GetSelectionEnd()) <= length);
        if (op == 13) {
            CHECK(box->GetFirstVisible() <= box->GetCaret());
            CHECK(box->GetCaret() <= box->GetLastVisible());
            CHECK(box->GetLastVisible() <= length);
        }
    }
    ui->EndAllDrags();
    // Each drag ended once, its source told once while it lived.
    CHECK(sourceGone ? ends <= drags : ends == drags);
    ui->UnInit();
    return 0;
}
