// Arbitrary text as a widget element: parsed, made into a widget of every
// registered type and of its own type, loaded, laid out, rendered into an
// engine window, hit-tested over a grid and deleted. Nothing may crash or
// stay behind: no update-set entry and no id of the text's elements after
// the deletion (the leak check sees the rest).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uimanager.h"
#include "client/mv/ui/base/window.h"
#include "fuzz/engine_fuzz_device.h"
#include "shared/mv/util/xmlload.h"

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
    static UIManager* ui = [] {
        mvfuzz::MakeBareEngineDevice();
        auto* manager = new UIManager;
        manager->RegisterWidgetTypes();
        return manager;
    }();
    TiXmlDocument doc;
    if (!Morvane::ParseXmlText(doc, std::string(reinterpret_cast<const char*>(data), size)))
        return 0;
    const TiXmlElement* element = doc.RootElement();
    if (!element)
        return 0;
    {
        Window window(utlPoint(0, 0), utlPoint(1280, 960), true);
        window.Enable(true);
        window.SetPickable(true);
        for (const std::string& type : ui->GetWidgetTypeNames())
            if (Widget* w = ui->CreateWidget(type, element))
                window.InsertChild(w);
        if (Widget* w = ui->CreateWidgetFromXML(element))
            window.InsertChild(w);
        for (Widget* w : window.GetChildren())
            w->GetScreenRect();
        RenderContext context(0, 0, 0, 0xFFFFFFFFu);
        window.Render(nullptr, context);
        for (int y = -64; y < 1100; y += 61)
            for (int x = -64; x < 1400; x += 67)
                window.GetWidgetAtPoint(utlPoint(x, y));
        window.Invalidate(true);
        window.Render(nullptr, context);
    }
    std::vector<std::string> ids;
    ids.push_back(element->Attribute("uiid") ? element->Attribute("uiid") : "");
    CollectIds(element, ids);
    for (const std::string& id : ids)
        if (!id.empty() && Widget::FindByID(id))
            std::abort();
    if (!Widget::UpdateSet().empty())
        std::abort();
    return 0;
}
