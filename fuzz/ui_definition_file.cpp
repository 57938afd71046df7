// Arbitrary text as the UI definition file, read from memory through the
// asset system and loaded whole (every section, every registered type,
// textures that name the two small art files), then stepped, rendered and
// hit-tested over a grid. The manager's UnInit must leave no widget behind:
// no update-set entry and no id of the text's elements.
#include "ui_fuzz_world.h"

#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "shared/mv/util/xmlload.h"

#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

void CollectIds(const TiXmlNode* node, std::vector<std::string>& ids)
{
    for (const TiXmlElement* e = node->FirstChildElement(); e; e = e->NextSiblingElement()) {
        if (const char* id = e->Attribute("uiid"))
            ids.push_back(id);
        CollectIds(e, ids);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    mvfuzz::MakeUIWorld();
    static UIManager* ui = new UIManager;
    const std::string text(reinterpret_cast<const char*>(data), size);
    mvfuzz::MemoryFiles()["Morvane_UI_EXPORT.xml"] = text;
    if (ui->Init(nullptr, nullptr, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), nullptr, nullptr) < 0)
        std::abort();
    ui->SetResolution(1280, 960);
    ui->LoadDefinitions("Morvane_UI_EXPORT.xml", nullptr);
    {
        ui->Update(0);
        ui->Render();
        for (int y = -32; y < 1000; y += 53)
            for (int x = -32; x < 1320; x += 59)
                ui->GetRootWindow()->GetWidgetAtPoint(utlPoint(x, y));
        ui->Update(250);
        ui->GetRootWindow()->Invalidate(true);
        ui->Render();
        ui->Update(100000);
        ui->Render();
    }
    if (ui->UnInit() < 0)
        std::abort();
    TiXmlDocument doc;
    std::vector<std::string> ids;
    if (Morvane::ParseXmlText(doc, text))
        CollectIds(&doc, ids);
    for (const std::string& id : ids)
        if (!id.empty() && Widget::FindByID(id))
            std::abort();
    if (!Widget::UpdateSet().empty())
        std::abort();
    return 0;
}
