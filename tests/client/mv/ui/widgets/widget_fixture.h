#pragma once
// The widget tests' UI: the bundled monospace font ("Mono12", 32..126 and
// the circle the password box masks with), a recording sound callback, and
// a log of the messages a widget's handlers see, in order.
#include "client/mv/ui/ui_font_fixture.h"
#include "client/mv/ui/widgets/dndwidget.h"
#include "client/mv/ui/widgets/editbox.h"
#include "client/mv/ui/widgets/pushbutton.h"
#include "client/mv/ui/widgets/togglebutton.h"

#include <tinyxml.h>

#include <memory>
#include <string>
#include <vector>

namespace uitest {

inline std::vector<int32_t>& Sounds()
{
    static std::vector<int32_t> sounds;
    return sounds;
}

inline int RecordSound(int32_t id)
{
    Sounds().push_back(id);
    return 0;
}

inline const char* MessageName(int code)
{
    switch (code) {
    case MessageEvent::eMessageButtonUp: return "ButtonUp";
    case MessageEvent::eMessageButtonDown: return "ButtonDown";
    case MessageEvent::eMessageButtonPressed: return "ButtonPressed";
    case MessageEvent::eMessageButtonHighlighted: return "ButtonHighlighted";
    case MessageEvent::eMessageValueChanged: return "ValueChanged";
    case MessageEvent::eMessageDNDEnter: return "DNDEnter";
    case MessageEvent::eMessageDNDExit: return "DNDExit";
    case MessageEvent::eMessageDNDDrop: return "DNDDrop";
    case MessageEvent::eMessageDNDEnd: return "DNDEnd";
    default: return nullptr;
    }
}

// Records the messages of interest that reach it (as a callback on every
// event of a widget), with their phase and "value" data when they have one:
// "ButtonHighlighted(on)", "ValueChanged=1".
class MessageLog : public MappedCommand {
public:
    MessageLog(std::vector<std::string>* out, std::string prefix = "") : m_out(out), m_prefix(std::move(prefix)) {}
    int Execute(UIEvent* event) override
    {
        if (event->Type != UIEvent::eTypeMessage)
            return 0;
        auto* m = static_cast<MessageEvent*>(event);
        const char* name = MessageName(m->MessageCode);
        if (!name)
            return 0;
        std::string entry = m_prefix + name;
        if (m->MessageCode == MessageEvent::eMessageButtonHighlighted)
            entry += m->Phase == UIEvent::ePhaseOn ? "(on)" : "(off)";
        auto it = m->Data.find("value");
        if (it != m->Data.end())
            entry += "=" + std::string(it->second.begin(), it->second.end());
        m_out->push_back(entry);
        return 0;
    }

private:
    std::vector<std::string>* m_out;
    std::string m_prefix;
};

class WidgetTest : public UIFontTest {
protected:
    void SetUp() override
    {
        UIFontTest::SetUp();
        Define("<Font id=\"FontIDMono12\">" + Entry(kFace, 12, "", 32, 126) + Entry(kFace, 12, "", 0x25CF, 0x25CF) +
               "</Font>");
        advance = LoadFtEm(FontFile(), 16, 'a').advance;
        ui->SetSoundCallback(&RecordSound);
        Sounds().clear();
        messages.clear();
        reports.messages.clear();
    }
    // Texture definitions over the bundled front-end art, one per id.
    void DefineTextures(const std::vector<std::string>& ids)
    {
        std::string xml = "<Textures>";
        for (const std::string& id : ids)
            xml += "<Texture><ID>" + id + "</ID><textureName>ui_frontend_art.dds</textureName></Texture>";
        xml += "</Textures>";
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(doc, xml));
        ASSERT_EQ(ui->LoadTextures(doc.RootElement()), 0);
    }
    void TearDown() override
    {
        ui->SetSoundCallback(nullptr);
        UIFontTest::TearDown();
    }
    // A widget from an element's text through the factory, appended to the root.
    template <class W>
    W* Make(const std::string& xml)
    {
        TiXmlDocument doc;
        EXPECT_TRUE(Morvane::ParseXmlText(doc, xml)) << xml;
        Widget* w = ui->CreateWidgetFromXML(doc.RootElement());
        auto* typed = dynamic_cast<W*>(w);
        EXPECT_NE(typed, nullptr) << xml;
        if (!typed) {
            delete w;
            return nullptr;
        }
        Root()->InsertChild(typed);
        return typed;
    }
    // Every message the widget's handlers see (its own callbacks, and those
    // of the messages without a source through an ancestor).
    void Listen(Widget* w, const std::string& prefix = "")
    {
        UIEvent any;
        any.Type = UIEvent::eTypeAny;
        w->AddCallback(any, new MessageLog(&messages, prefix));
    }
    void Move(int x, int y) { Send(Mouse(MouseEvent::eMouseMove, x, y)); }
    void Press(int x, int y, uint32_t button = MouseEvent::eButtonLeft)
    {
        Send(Mouse(MouseEvent::eMouseDown, x, y, button));
    }
    void Release(int x, int y, uint32_t button = MouseEvent::eButtonLeft)
    {
        Send(Mouse(MouseEvent::eMouseUp, x, y, button));
    }
    void Send(UIEvent* e)
    {
        Queue(e);
        Router()->ProcessEvents();
    }
    static KeyboardEvent* KeyDown(int key, uint32_t modifiers = 0)
    {
        auto* k = Key(key, KeyboardEvent::eKeyDown);
        k->Phase = UIEvent::ePhaseOn;
        k->Modifiers = modifiers;
        k->Time = ++s_time;
        k->Sequence = s_time;
        return k;
    }
    static KeyboardEvent* KeyUp(int key, uint32_t modifiers = 0)
    {
        auto* k = Key(key, KeyboardEvent::eKeyUp);
        k->Phase = UIEvent::ePhaseOff;
        k->Modifiers = modifiers;
        k->Time = ++s_time;
        k->Sequence = s_time;
        return k;
    }
    static KeyboardEvent* Char(char16_t c, uint32_t modifiers = 0)
    {
        auto* k = Key(0, KeyboardEvent::eKeyChar);
        k->Phase = UIEvent::ePhaseOn;
        k->Char = c;
        k->Modifiers = modifiers;
        k->Time = ++s_time;
        k->Sequence = s_time;
        return k;
    }
    void Type(const std::u16string& text)
    {
        for (char16_t c : text)
            Send(Char(c));
    }

    int advance = 0;
    std::vector<std::string> messages;
    static inline uint32_t s_time = 1000;
};

}  // namespace uitest
