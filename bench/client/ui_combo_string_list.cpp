// A combo box's SetStringList of 200 strings (the old entries queued for
// deletion and deleted by the next update, 200 entries copied from the
// entry template, labelled and inserted) against making 200 push buttons
// from the same template element through the widget factory, labelling
// and inserting them into a composite. Compare the two times.
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/uitext.h"
#include "client/mv/ui/widgets/combobox.h"
#include "client/mv/ui/widgets/pushbutton.h"
#include "compat/d3d9/d3d9.h"
#include "lumarc/graphics/gfxDevice.h"
#include "lumarc/graphics/gfxFont.h"

#include "../lumarc/bench_quiet.h"
#include "ui_bench_device.h"

#include <benchmark/benchmark.h>
#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Used for both the list built and the items-processed count, so the two rates stay per string if
// it changes.
constexpr int kStrings = 200;

// The Entry element is used twice: the combo box copies it for each string, and the plain
// benchmark hands the same element to the factory. A change to it alters both sides alike.
const char kCombo[] =
    "<ComboBox><Button><size><width>20</width><height>20</height></size></Button>"
    "<DropDown><anchorOffset><x>0</x><y>20</y></anchorOffset></DropDown>"
    "<Entry><Text></Text><size><width>160</width><height>16</height></size></Entry>"
    "<size><width>180</width><height>20</height></size></ComboBox>";

// Members are destroyed in reverse order, so the UI manager goes before the font factory it was
// built after.
struct Environment {
    Environment()
    {
        device = MakeUIBenchDevice(d3d);
        fonts = std::make_unique<gfxFontFactory>();
        ui = std::make_unique<UIManager>();
        ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr);
        ui->SetResolution(1280, 960);
        combo.Parse(kCombo);
    }

    mvbench::QuietReports quiet;
    IDirect3D9* d3d = nullptr;
    gfxDevice* device = nullptr;
    std::unique_ptr<gfxFontFactory> fonts;
    std::unique_ptr<UIManager> ui;
    TiXmlDocument combo;
};

Environment& Env()
{
    static Environment env;
    return env;
}

std::vector<std::u16string> Strings()
{
    std::vector<std::u16string> out;
    for (int i = 0; i < kStrings; ++i) {
        const std::string s = "Option " + std::to_string(i);
        // Widens each char to one UTF-16 unit, which is enough because the text is plain ASCII.
        out.emplace_back(s.begin(), s.end());
    }
    return out;
}

void BM_ComboSetStringList(benchmark::State& state)
{
    Environment& env = Env();
    std::unique_ptr<Widget> made(env.ui->CreateWidgetFromXML(env.combo.RootElement()));
    auto* combo = dynamic_cast<ComboBox*>(made.get());
    const std::vector<std::u16string> strings = Strings();
    for (auto _ : state) {
        combo->SetStringList(strings);
        // Keeps the deletion of the replaced entries inside the timed work, and stops the queue
        // from growing from one pass to the next.
        env.ui->Update(0);
        benchmark::DoNotOptimize(combo->GetEntries().data());
    }
    // Empties the combo box and flushes the queue while it is still alive, so the last 200 entries
    // are not left for a later benchmark's update.
    combo->SetStringList({});
    env.ui->Update(0);
    state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(BM_ComboSetStringList);

void BM_PlainFactoryButtons(benchmark::State& state)
{
    Environment& env = Env();
    // Points into the static environment's document, so it stays valid for the whole run.
    const TiXmlElement* entry = env.combo.RootElement()->FirstChildElement("Entry");
    const std::vector<std::u16string> strings = Strings();
    WidgetComposite list(utlPoint(160, 0), true);
    std::vector<PushButton*> buttons;
    for (auto _ : state) {
        // Empty on the first pass. Later passes pay for removing the previous 200 buttons, as the
        // combo box does for its old entries.
        for (PushButton* b : buttons) {
            list.RemoveChild(b);
            delete b;
        }
        buttons.clear();
        int32_t y = 0;
        for (const std::u16string& s : strings) {
            // The unchecked cast relies on the name passed here selecting a PushButton.
            auto* b = static_cast<PushButton*>(env.ui->CreateWidget("PushButton", entry));
            b->SetAnchorOffset(utlPoint(0, y));
            b->GetLabel()->SetText(s);
            list.InsertChild(b);
            buttons.push_back(b);
            // Matches the template's entry height of 16, so the buttons stack without gaps: the
            // last of 200 starts at 199 * 16 = 3184.
            y += 16;
        }
        benchmark::DoNotOptimize(buttons.data());
    }
    // The final pass leaves its buttons in the composite. They are detached and deleted before the
    // composite goes out of scope.
    for (PushButton* b : buttons) {
        list.RemoveChild(b);
        delete b;
    }
    state.SetItemsProcessed(state.iterations() * kStrings);
}
BENCHMARK(BM_PlainFactoryButtons);

}  // namespace
