/*
 * Checks how UI events pack their callback keys, carry data and compare, and how a widget tree
 * delivers them. The dispatch tests put probe H under probe P, both writing to one shared log,
 * send an event to H and compare the order of the entries. At each level callbacks run first, then
 * the handler for the event's code, then in some cases the general handler, and the event climbs
 * to the parent. A result of 2 ends this walk.
 */
#include "ui_fixture.h"

using namespace uitest;

TEST(UIEventTest, CallbackKeysPackCategoryAndCodes)
{
    KeyboardEvent ctrlC;
    ctrlC.Modifiers = UIEvent::eModControl;
    ctrlC.KeyCode = 'C';
    ctrlC.EventCode = KeyboardEvent::eKeyDown;
    // The top four bits hold the type (0 for keyboard), the next four the modifiers, then come 16
    // bits of key code and 8 of event code: 0, 4, 0043, 01.
    EXPECT_EQ(ctrlC.GetCallbackKey(), 0x04004301u);

    KeyboardEvent wide;  // every field wider than its slot
    wide.Modifiers = 0x13;
    wide.KeyCode = 0x12345;
    wide.EventCode = 0x101;
    // Each field is cut to its slot and cannot spill into a neighbour: 0x13 leaves 3, 0x12345
    // leaves 0x2345 and 0x101 leaves 01.
    EXPECT_EQ(wide.GetCallbackKey(), 0x03234501u);

    MouseEvent dbl;
    dbl.ButtonID = MouseEvent::eButtonRight;
    dbl.EventCode = MouseEvent::eMouseDoubleClicked;
    dbl.Modifiers = UIEvent::eModShift;  // not part of a mouse key
    dbl.LocX = 77;
    EXPECT_EQ(dbl.GetCallbackKey(), 0x10000203u);

    EXPECT_EQ(MessageEvent(22).GetCallbackKey(), 0x20000016u);
    // A message code has 28 bits. Without the cut, bit 28 of 0x1FFFFFFF would turn the type digit
    // 2 into 3, the one animation events use.
    EXPECT_EQ(MessageEvent(0x1FFFFFFF).GetCallbackKey(), 0x2FFFFFFFu);
    AnimEvent anim;
    anim.AnimCode = 2;
    EXPECT_EQ(anim.GetCallbackKey(), 0x30000002u);
    UIEvent any;
    any.Type = UIEvent::eTypeAny;
    EXPECT_EQ(any.GetCallbackKey(), 0x50000000u);
}

TEST(UIEventTest, SetDataWidensEachByteToOneUnitAndDefaultsHold)
{
    MessageEvent m(MessageEvent::eMessageValueChanged);
    m.SetData("a", std::string("\xE9"));
    m.SetData("b", std::string("\xC3\xA9"));
    // Bytes are not decoded as UTF-8: E9 becomes one unit, while C3 A9 stays two units instead of
    // merging into the same letter.
    EXPECT_EQ(m.Data["a"], std::u16string(u"\u00E9"));
    EXPECT_EQ(m.Data["b"], (std::u16string{char16_t(0x00C3), char16_t(0x00A9)}));

    std::string text;
    m.GetStringRepr(text);
    EXPECT_EQ(text, "Unused");
    UIEvent base;
    base.GetStringRepr(text);
    EXPECT_EQ(text, "Default");
    EXPECT_EQ(base.Type, UIEvent::eTypeInvalid);
    MouseEvent mouse;
    EXPECT_EQ(mouse.EventCode, -1);
    EXPECT_EQ(mouse.Type, UIEvent::eTypeMouse);
    KeyboardEvent key;
    EXPECT_EQ(key.EventCode, KeyboardEvent::eKeyIME);

    MessageEvent a, b;
    a.Time = b.Time = 5;
    EXPECT_TRUE(a.IsEqual(b));
    b.Sequence = 1;
    EXPECT_FALSE(a.IsEqual(b));
}

namespace {

// Child H under parent P, each with a callback on the event's key.
struct Delivery {
    const char* name;
    std::function<UIEvent*(Probe* h, Probe* p)> make;
    Log expected;
};

}  // namespace

TEST(EventHandlerTest, DeliveryTable)
{
    Log log;
    auto msg = [](int code, Widget* source) {
        auto* m = new MessageEvent(code);
        m->Source = source;
        return m;
    };
    Probe other(&log, "other");
    const Delivery cases[] = {
        {"source H: H's callbacks, P's handlers only",
         [&](Probe* h, Probe*) { return msg(MessageEvent::eMessageValueChanged, h); },
         {"cb:H", "H:ValueChanged", "P:ValueChanged"}},
        {"source null: both levels' callbacks",
         [&](Probe*, Probe*) { return msg(MessageEvent::eMessageValueChanged, nullptr); },
         {"cb:H", "H:ValueChanged", "cb:P", "P:ValueChanged"}},
        {"another source, drag and drop: both",
         [&](Probe*, Probe*) { return msg(MessageEvent::eMessageDNDEnter, &other); },
         {"cbdnd:H", "H:DNDEnter", "cbdnd:P", "P:DNDEnter"}},
        {"another source, code 22: neither",
         [&](Probe*, Probe*) { return msg(MessageEvent::eMessageValueChanged, &other); },
         {"H:ValueChanged", "P:ValueChanged"}},
        {"message 20 reaches only OnMessageEvent", [&](Probe*, Probe*) { return msg(20, &other); },
         {"H:Message", "P:Message"}},
        {"message 23 likewise", [&](Probe*, Probe*) { return msg(23, &other); }, {"H:Message", "P:Message"}},
        {"mouse code -1 reaches only OnMouseEvent",
         [&](Probe*, Probe*) {
             auto* m = new MouseEvent;
             m->Source = &other;
             return m;
         },
         {"H:Mouse", "P:Mouse"}},
    };
    for (const Delivery& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        Probe p(&log, "P");
        auto* h = new Probe(&log, "H");
        ASSERT_EQ(p.InsertChild(h), 0);
        MessageEvent key22(MessageEvent::eMessageValueChanged);
        MessageEvent dnd(MessageEvent::eMessageDNDEnter);
        // The 0 and 1 returned by these recorders both let the widget's handlers run. Code 22 also
        // needs a source that is null or the widget itself, while drag and drop callbacks run for
        // a foreign source too.
        h->AddCallback(key22, new Recorder(&log, "cb:H", 0));
        p.AddCallback(key22, new Recorder(&log, "cb:P", 0));
        h->AddCallback(dnd, new Recorder(&log, "cbdnd:H", 1));
        p.AddCallback(dnd, new Recorder(&log, "cbdnd:P", 1));
        std::unique_ptr<UIEvent> e(c.make(h, &p));
        log.clear();
        h->HandleEvent(e.get());
        EXPECT_EQ(log, c.expected);
    }
}

TEST(EventHandlerTest, ResultsOrderAndTheAnyEventList)
{
    Log log;
    Probe p(&log, "P");
    auto* h = new Probe(&log, "H");
    p.InsertChild(h);
    MessageEvent key(MessageEvent::eMessageValueChanged);

    // Two on one key: the later first; 1 lets dispatch and bubbling go on.
    h->AddCallback(key, new Recorder(&log, "first", 1));
    h->AddCallback(key, new Recorder(&log, "second", 1));
    MessageEvent e(MessageEvent::eMessageValueChanged);
    EXPECT_EQ(h->HandleEvent(&e), 1);  // the last level's result: P's handler
    EXPECT_EQ(log, (Log{"second", "first", "H:ValueChanged", "P:ValueChanged"}));

    // 2 ends everything.
    auto* stop = new Recorder(&log, "stop", 2);
    h->AddCallback(key, stop);
    log.clear();
    EXPECT_EQ(h->HandleEvent(&e), 2);
    EXPECT_EQ(log, Log{"stop"});
    // RemoveCallback only detaches: the recorder still belongs to the caller, who deletes it.
    h->RemoveCallback(key, stop);
    EXPECT_FALSE(stop->IsAttached());
    delete stop;

    // An any-event list replaces the key's list, for every event.
    UIEvent any;
    any.Type = UIEvent::eTypeAny;
    h->AddCallback(any, new Recorder(&log, "any", 0));
    log.clear();
    h->HandleEvent(&e);
    MouseEvent m;
    m.EventCode = MouseEvent::eMouseDown;
    h->HandleEvent(&m);
    // The two recorders left on the message key stay silent. The mouse event finds the same
    // any-event list although its key differs, and the 0 returned lets both levels' handlers
    // follow.
    EXPECT_EQ(log, (Log{"any", "H:ValueChanged", "P:ValueChanged", "any", "H:MouseDown", "H:Mouse", "P:MouseDown",
                        "P:Mouse"}));
}

TEST(EventHandlerTest, KeyDownFallsBackOrStopsAndBubbles)
{
    Log log;
    Probe p(&log, "P");
    auto* h = new Probe(&log, "H");
    p.InsertChild(h);
    KeyboardEvent k;
    k.EventCode = KeyboardEvent::eKeyDown;

    // What the key-down handler returns decides the rest: 0 also tries the general keyboard
    // handler, 1 skips that but still goes up to P, and 2 stops before P.
    h->keyDown = 0;
    h->HandleEvent(&k);
    EXPECT_EQ(log, (Log{"H:KeyDown", "H:Keyboard", "P:KeyDown", "P:Keyboard"}));
    log.clear();
    h->keyDown = 1;
    h->HandleEvent(&k);
    EXPECT_EQ(log, (Log{"H:KeyDown", "P:KeyDown", "P:Keyboard"}));
    log.clear();
    h->keyDown = 2;
    EXPECT_EQ(h->HandleEvent(&k), 2);
    EXPECT_EQ(log, Log{"H:KeyDown"});

    // A keyboard callback for modifiers 0 stays silent while shift is held.
    h->keyDown = 0;
    KeyboardEvent plain;
    plain.EventCode = KeyboardEvent::eKeyDown;
    h->AddCallback(plain, new Recorder(&log, "cb", 0));
    KeyboardEvent shifted = plain;
    shifted.Modifiers = UIEvent::eModShift;
    log.clear();
    h->HandleEvent(&shifted);
    // Callbacks run before handlers, so a matching one would have put "cb" first. Modifiers are
    // part of the key, so the shifted event looks up a different one.
    EXPECT_EQ(log.front(), "H:KeyDown");
}
