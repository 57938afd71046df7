/*
 * Checks how the input mapper finds, owns and drops its commands. Bindings are stored per mapping
 * set under a lower-cased text, and an event is looked up by its own text in the current set.
 * Recording commands note their runs and their deletion in a Log, so a test sees both which
 * binding answered and whether the mapper released it. The last test calls a member-function
 * command directly, without a mapper.
 */
#include <string>
#include <vector>

#include "client/mv/ui/input/inputmapper.h"
#include "client/mv/ui/input/mappedcommand.h"
#include "input_fixture.h"

namespace {

// Records each run under its name and counts deletions.
struct Log {
    std::vector<std::string> runs;
    int deleted = 0;
};

class Recording : public MappedCommand {
public:
    Recording(Log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
    ~Recording() override { ++m_log.deleted; }
    int Execute(UIEvent*) override
    {
        m_log.runs.push_back(m_name);
        return 1;
    }

private:
    Log& m_log;
    std::string m_name;
};

// The unnamed namespace keeps these helpers local to this source, so equally named ones elsewhere
// do not clash.
KeyboardEvent Key(int code, int eventCode, std::uint32_t modifiers = 0)
{
    KeyboardEvent e;
    e.KeyCode = code;
    e.EventCode = eventCode;
    e.Modifiers = modifiers;
    return e;
}

MouseEvent Mouse(std::uint32_t button, int code)
{
    MouseEvent e;
    e.ButtonID = button;
    e.EventCode = code;
    return e;
}

class Mapper : public InputTest {
protected:
    // Destroyed after the test body has ended, and therefore after a mapper that is local to the
    // body.
    Log log;
};

TEST_F(Mapper, LookUps)
{
    KeyboardEvent w = Key('W', KeyboardEvent::eKeyDown);
    KeyboardEvent wUp = Key('W', KeyboardEvent::eKeyUp);
    KeyboardEvent typed = Key(-1, KeyboardEvent::eKeyChar);
    MouseEvent up = Mouse(MouseEvent::eButtonLeft, MouseEvent::eMouseUp);
    MouseEvent clicked = Mouse(MouseEvent::eButtonLeft, MouseEvent::eMouseClicked);
    // Bindings are added in the order listed. In the first two cases the "any" binding wins over
    // the specific one for its own device, and leaves the other device's bindings working.
    struct Binding {
        const char* set;
        const char* text;
        const char* name;
    };
    struct Case {
        const char* name;
        std::vector<Binding> bindings;
        const char* current;  // null: the default set untouched
        std::vector<UIEvent*> events;
        // Matches events by index, so both lists need the same length. The runs can be fewer,
        // because an unhandled event adds none.
        std::vector<bool> handled;
        std::vector<std::string> runs;
    } cases[] = {
        {"keyboard.any shadows the keyboard bindings",
         {{"default", "keyboard.any", "any"}, {"default", "keyboard.w", "w"}, {"default", "mouse.buttonleft-up", "up"}},
         nullptr,
         {&w, &wUp, &typed, &up},
         {true, true, true, true},
         {"any", "any", "any", "up"}},
        {"mouse.any shadows the mouse bindings",
         {{"default", "mouse.any", "any"}, {"default", "mouse.buttonleft-up", "up"}, {"default", "keyboard.w", "w"}},
         nullptr,
         {&up, &clicked, &w},
         {true, true, true},
         {"any", "any", "w"}},
        {"names are lower-cased when stored; a key's up reads as its down",
         {{"Default", "Keyboard.W", "w"}}, "DEFAULT", {&w, &wUp, &typed}, {true, true, false}, {"w", "w"}},
        {"a set without bindings", {{"default", "keyboard.w", "w"}}, "combat", {&w, &up}, {false, false}, {}},
        {"sets stay apart", {{"combat", "keyboard.w", "attack"}, {"default", "keyboard.w", "walk"}}, "Combat", {&w},
         {true}, {"attack"}},
        {"a click runs the up binding, then the clicked one",
         {{"default", "mouse.buttonleft-up", "up"}, {"default", "mouse.buttonleft-clicked", "clicked"}},
         nullptr,
         {&up, &clicked},
         {true, true},
         {"up", "clicked"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives outside the inner block so that the deletions can be counted after the mapper is
        // gone.
        Log caseLog;
        {
            InputMapper mapper;
            EXPECT_EQ(mapper.GetMappingSet(), "default");
            for (const Binding& b : c.bindings)
                mapper.AddMapping(b.set, b.text, new Recording(caseLog, b.name));
            if (c.current)
                mapper.SetMappingSet(c.current);
            // In the lower-casing case, "Keyboard.W" is stored as "keyboard.w". W down and W up
            // both read as that text and run it, while the typed character reads as "keyboard.-1"
            // and is not handled.
            for (size_t i = 0; i < c.events.size(); ++i)
                EXPECT_EQ(mapper.HandleEvent(c.events[i]), c.handled[i]) << i;
            EXPECT_EQ(caseLog.runs, c.runs);
        }
        // An exact count catches a command that was leaked as well as one deleted twice.
        EXPECT_EQ(caseLog.deleted, static_cast<int>(c.bindings.size())) << "the mapper deletes its commands";
    }
}

TEST_F(Mapper, BindingsOwnedAndRemoved)
{
    InputMapper mapper;
    auto* first = new Recording(log, "first");
    mapper.AddMapping("default", "keyboard.w", first);
    // The texts differ only in case, so this is a duplicate. The first binding stays, and the
    // newcomer is deleted during the call, so a caller must not use the pointer afterwards.
    mapper.AddMapping("default", "KEYBOARD.W", new Recording(log, "second"));
    EXPECT_EQ(log.deleted, 1) << "the second command is deleted";
    KeyboardEvent w = Key('W', KeyboardEvent::eKeyDown);
    EXPECT_TRUE(mapper.HandleEvent(&w));
    EXPECT_EQ(log.runs, std::vector<std::string>{"first"});

    // An empty text is refused and its command deleted, taking the count from 1 to 2. A null
    // command adds no binding and has nothing to delete.
    mapper.AddMapping("default", "", new Recording(log, "empty"));
    mapper.AddMapping("default", "keyboard.x", nullptr);
    EXPECT_EQ(log.deleted, 2) << "a refused command is deleted too";
    EXPECT_EQ(mapper.GetMappingCount(), 1u);

    const KeyboardEvent f1 = Key(112, KeyboardEvent::eKeyDown, UIEvent::eModControl);
    // Binding by event uses the event's text, here "keyboard.ctrl-f1". That is why the removal by
    // text further down finds it.
    mapper.AddMapping("combat", f1, new Recording(log, "f1"));
    mapper.SetMappingSet("combat");
    // HandleEvent takes a non-const event, so the constant one is copied.
    KeyboardEvent pressed = f1;
    EXPECT_TRUE(mapper.HandleEvent(&pressed));
    mapper.RemoveMapping("Combat", "keyboard.CTRL-F1");
    EXPECT_EQ(log.deleted, 3);
    EXPECT_FALSE(mapper.HandleEvent(&pressed));
    // The first two removals match nothing and must do no harm. Only the third deletes a command,
    // the "first" one still bound in the default set, which makes 4.
    mapper.RemoveMapping("combat", "");
    mapper.RemoveMapping("combat", "keyboard.nothing");
    mapper.RemoveMapping("default", w);
    EXPECT_EQ(log.deleted, 4);

    const std::string longText(10000, 'k');
    mapper.AddMapping("default", longText, new Recording(log, "long"));
    mapper.AddMapping("default", "keyboard.y", new Recording(log, "y"));
    EXPECT_EQ(mapper.GetMappingCount(), 2u) << "a long text is bound as given";
    // Both earlier bindings are gone by now, so the two just added are the ones deleted, and the
    // count goes from 4 to 6.
    mapper.ClearMappings();
    EXPECT_EQ(mapper.GetMappingCount(), 0u);
    EXPECT_EQ(log.deleted, 6);
}

struct Target {
    int calls = 0;
    int OnEvent(UIEvent* event)
    {
        ++calls;
        // The answer depends on the pointer, so the test can tell that the command passes both the
        // event and the result through unchanged.
        return event ? 2 : 1;
    }
};

TEST_F(Mapper, NativeMemberCommand)
{
    Target target;
    // Lives on the stack and is not given to a mapper, which would delete it.
    MappedCommandC<Target> command(&target, &Target::OnEvent);
    EXPECT_FALSE(command.IsAttached());
    KeyboardEvent e;
    EXPECT_EQ(command.Execute(&e), 2);
    EXPECT_EQ(command.Execute(nullptr), 1);
    EXPECT_EQ(target.calls, 2);
}

} // namespace
