// Bytes as a sequence of UI calls on a fixed tree of 21 widgets: queued mouse
// and keyboard events, focus, capture and modal changes, deferred
// destruction (also of a widget by itself from its click handler), moves
// between composites, enabling, hiding, event processing, updates and
// renders; beside them native widgets with pieces and pointers of their own
// (a spinner, a combo box with entries, a movie composite), driven by the
// same events and by their own calls, and a script destroying any widget or
// child of the tree at any moment. The address checks catch the router or a
// native holder reaching a freed widget; a composite's piece is never
// destroyed; the un-initialisation must leave no widget alive.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uieventrouter.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/widgethandle.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/input/inputevents.h"
#include "client/mv/ui/widgets/combobox.h"
#include "client/mv/ui/widgets/movie.h"
#include "client/mv/ui/widgets/spinner.h"
#include "fuzz/engine_fuzz_device.h"

namespace {

int g_alive = 0;

struct Model;

// A composite that counts itself and may ask for its own destruction when clicked.
class Probe : public Window {
public:
    Probe(Model* model, int index, const utlPoint& size) : Window(utlPoint(0, 0), size, true), m_model(model), m_index(index)
    {
        ++g_alive;
    }
    ~Probe() override { --g_alive; }
    int OnMouseClicked(MouseEvent*) override;
    bool selfDestroy = false;

private:
    Model* m_model;
    int m_index;
};

// What the target knows of the tree, so that it never names a widget it
// destroyed itself.
struct Model {
    std::vector<Probe*> widgets;
    std::vector<int> parents;  // -1: the root window
    std::vector<bool> alive;
    void Kill(int i)
    {
        if (!alive[size_t(i)])
            return;
        alive[size_t(i)] = false;
        for (size_t k = 0; k < widgets.size(); ++k)
            if (parents[k] == i)
                Kill(int(k));
    }
    bool IsAncestor(int a, int of) const
    {
        for (int p = of; p >= 0; p = parents[size_t(p)])
            if (p == a)
                return true;
        return false;
    }
};

// Every widget of the tree below `w`, itself included (pieces too).
void Walk(Widget* w, std::vector<Widget*>& out)
{
    out.push_back(w);
    if (auto* c = dynamic_cast<WidgetComposite*>(w))
        for (Widget* child : c->GetChildren())
            Walk(child, out);
}

int Probe::OnMouseClicked(MouseEvent*)
{
    if (selfDestroy && m_model->alive[size_t(m_index)]) {
        UIManager::GetInstance()->DestroyWidget(this, nullptr);
        m_model->Kill(m_index);
        return 2;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    static UIManager* ui = [] {
        mvfuzz::MakeBareEngineDevice();
        BuildKeyNameTable();
        BuildMouseActionTable();
        return new UIManager;
    }();
    // Without a texture factory the last step, the mouse mask, fails: the
    // root, router and cursor are up before it.
    ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr);
    UIEventRouter* router = ui->GetEventRouter();
    if (!router || !ui->GetRootWindow())
        std::abort();
    ui->SetResolution(640, 480);
    Model model;
    // Two windows, three composites in each, two leaves in each composite.
    auto add = [&](int parent, int x, int y, int w, int h) {
        const int index = int(model.widgets.size());
        auto* p = new Probe(&model, index, utlPoint(w, h));
        p->SetAnchorOffset(utlPoint(x, y));
        p->Enable(true);
        p->SetPickable(true);
        p->SetCaptureMouseInput(true);
        (parent < 0 ? static_cast<WidgetComposite*>(ui->GetRootWindow()) : model.widgets[size_t(parent)])
            ->InsertChild(p);
        model.widgets.push_back(p);
        model.parents.push_back(parent);
        model.alive.push_back(true);
        return index;
    };
    for (int w = 0; w < 2; ++w) {
        const int window = add(-1, 100 + w * 500, 100, 500, 600);
        for (int c = 0; c < 3; ++c) {
            const int composite = add(window, 20, 20 + c * 190, 400, 180);
            add(composite, 10, 10, 150, 100);
            add(composite, 100, 50, 150, 100);
        }
    }
    // The native widgets, each in a window of its own, held as their
    // native owners hold widgets a script can destroy.
    WidgetHandle<Spinner> spinner = dynamic_cast<Spinner*>(ui->CreateWidget("Spinner", nullptr));
    WidgetHandle<ComboBox> combo = dynamic_cast<ComboBox*>(ui->CreateWidget("ComboBox", nullptr));
    WidgetHandle<MovieComposite> movie = dynamic_cast<MovieComposite*>(ui->CreateWidget("MovieComposite", nullptr));
    if (!spinner || !combo || !movie)
        std::abort();
    spinner->SetRange(0, 5);
    int nativeSlot = 0;
    for (Widget* w : {static_cast<Widget*>(spinner), static_cast<Widget*>(combo), static_cast<Widget*>(movie)}) {
        w->SetAnchorOffset(utlPoint(20 + 200 * nativeSlot++, 20));
        w->SetSize(utlPoint(60, 40));
        w->Enable(true);
        w->SetPickable(true);
        model.widgets[size_t(nativeSlot % 2 ? 0 : 7)]->InsertChild(w);
    }
    mvfuzz::ByteCursor in{data, data + size};
    const int count = int(model.widgets.size());
    int steps = 0;
    while (in.p < in.end && ++steps < 4096) {
        const uint8_t op = in.Byte() % 19;
        const int i = in.Byte() % count, j = in.Byte() % count;
        Probe* w = model.alive[size_t(i)] ? model.widgets[size_t(i)] : nullptr;
        switch (op) {
        case 0: {
            auto* m = new MouseEvent;
            m->EventCode = int32_t(in.Byte() % 9) - 1;  // -1 and every code
            m->LocX = int32_t(in.U16() % 800) - 80;
            m->LocY = int32_t(in.U16() % 600) - 60;
            m->ButtonID = uint32_t(in.Byte() % 8);
            router->QueueEvent(m);
            break;
        }
        case 1: {
            auto* k = new KeyboardEvent;
            k->KeyCode = in.Byte();
            k->EventCode = in.Byte() % 4;
            router->QueueEvent(k);
            break;
        }
        case 2: router->SetKeyboardFocus(w); break;
        case 3: router->ReleaseKeyboardFocus(w); break;
        case 4: router->SetMouseCapture(w); break;
        case 5: router->ReleaseMouseCapture(w); break;
        case 6: router->SetModal(w); break;
        case 7: router->ReleaseModal(w); break;
        case 8:
            if (w) {
                ui->DestroyWidget(w, nullptr);
                model.Kill(i);
            }
            break;
        case 9:
            // Into another composite (refused for itself or an ancestor).
            if (w && model.alive[size_t(j)] && !model.IsAncestor(i, j) && model.widgets[size_t(j)]->InsertChild(w) == 0)
                model.parents[size_t(i)] = j;
            break;
        case 10:
            if (w)
                w->Enable(!w->IsEnabled());
            break;
        case 11:
            if (w)
                w->SetVisible(!w->IsVisible());
            break;
        case 12:
            if (w)
                w->selfDestroy = true;
            break;
        case 13: ui->ProcessInput(); break;
        case 14: ui->Update(16); break;
        case 16: {
            // A script destroys any widget of the tree or any child: pieces
            // are refused and stay in their composites.
            std::vector<Widget*> all;
            Walk(ui->GetRootWindow(), all);
            if (all.size() < 2)
                break;
            Widget* target = all[1 + size_t(in.U16()) % (all.size() - 1)];
            const bool piece = target->IsPiece();
            ui->DestroyWidget(target, nullptr);
            if (!ui->IsQueuedForDestruction(target))
                break;
            if (piece)
                std::abort();
            for (size_t k = 0; k < model.widgets.size(); ++k)
                if (model.widgets[k] == target)
                    model.Kill(int(k));
            // The model's widgets under a destroyed native widget: none
            // (they refuse outside children).
            break;
        }
        case 17: {
            // The native widgets' own calls.
            const uint8_t call = in.Byte() % 5;
            if (call == 0 && combo) {
                std::vector<std::u16string> strings(in.Byte() % 5, u"entry");
                combo->SetStringList(std::move(strings));
            } else if (call == 1 && combo) {
                combo->Open(in.Byte() & 1);
            } else if (call == 2 && movie) {
                movie->SetVisible(!movie->IsVisible());
            } else if (call == 3 && movie) {
                movie->GetMovie()->Stop();
            } else if (call == 4 && spinner) {
                spinner->SetValue(int64_t(in.Byte() % 8) - 1);
            }
            break;
        }
        case 18: {
            // A click on a native widget's area, pressing a piece.
            const uint8_t which = in.Byte() % 3;
            Widget* t = which == 0 ? static_cast<Widget*>(spinner) : which == 1 ? static_cast<Widget*>(combo)
                                                                                : static_cast<Widget*>(movie);
            const uint8_t dx = in.Byte(), dy = in.Byte(), kind = in.Byte();
            if (!t)
                break;
            // Pixels are half UI units at this resolution.
            const utlRect r = t->GetScreenRect();
            auto* m = new MouseEvent;
            m->EventCode = (kind & 1) ? MouseEvent::eMouseDown : MouseEvent::eMouseUp;
            m->ButtonID = MouseEvent::eButtonLeft;
            m->LocX = (r.left + dx % 64) / 2;
            m->LocY = (r.top + dy % 48) / 2;
            router->QueueEvent(m);
            break;
        }
        default: ui->Render(); break;
        }
    }
    ui->ProcessInput();
    ui->Update(16);
    ui->Render();
    ui->UnInit();
    if (g_alive != 0)
        std::abort();
    return 0;
}
