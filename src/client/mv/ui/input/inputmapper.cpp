/*
 * Holds commands by set and event text and runs the one that fits an incoming event. Texts are
 * lowered when a binding is added or removed and when the set is chosen, while HandleEvent joins
 * the chosen set and the event's own text without lowering them. The map owns its commands, so
 * removing a binding deletes its command.
 */
#include "client/mv/ui/input/inputmapper.h"

#include "client/mv/ui/base/uievent.h"
#include "client/mv/ui/input/mappedcommand.h"

namespace {

std::string MakeKey(const std::string& set, const std::string& eventText)
{
    std::string key;
    key.reserve(set.size() + 1 + eventText.size());
    key += set;
    key += '.';
    key += eventText;
    for (char& c : key)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return key;
}

} // namespace

InputMapper::InputMapper() : m_bindings(100) {}

InputMapper::~InputMapper()
{
    ClearMappings();
}

MappedCommand* InputMapper::Find(const std::string& key) const
{
    auto found = m_bindings.find(key);
    return found == m_bindings.end() ? nullptr : found->second.get();
}

bool InputMapper::HandleEvent(UIEvent* event)
{
    if (!event)
        return false;
    // The set's catch-all comes first and hides its exact bindings: with "default.keyboard.any"
    // bound, "default.keyboard.f1" is not reached.
    const char* any = event->Type == UIEvent::eTypeKeyboard ? ".keyboard.any"
                      : event->Type == UIEvent::eTypeMouse  ? ".mouse.any"
                                                            : nullptr;
    if (any) {
        m_lookup.assign(m_set).append(any);
        if (MappedCommand* command = Find(m_lookup)) {
            command->Execute(event);
            return true;
        }
    }
    event->GetStringRepr(m_text);
    m_lookup.assign(m_set).append(1, '.').append(m_text);
    if (MappedCommand* command = Find(m_lookup)) {
        command->Execute(event);
        return true;
    }
    return false;
}

void InputMapper::AddMapping(const std::string& set, const std::string& eventText, MappedCommand* command)
{
    // Refused commands are deleted too: the caller gave them up.
    std::unique_ptr<MappedCommand> owned(command);
    if (!command || eventText.empty())
        return;
    m_bindings.try_emplace(MakeKey(set, eventText), std::move(owned));
    // try_emplace leaves `owned` holding the command when the key was bound.
}

// The text is fixed at binding time, so the name tables must be built by then: F1 bound without
// them is stored as "keyboard.112" and later misses "keyboard.f1".
void InputMapper::AddMapping(const std::string& set, const UIEvent& event, MappedCommand* command)
{
    std::string text;
    event.GetStringRepr(text);
    AddMapping(set, text, command);
}

void InputMapper::RemoveMapping(const std::string& set, const std::string& eventText)
{
    if (eventText.empty())
        return;
    // An unbound key is no error; erasing it does nothing.
    m_bindings.erase(MakeKey(set, eventText));
}

void InputMapper::RemoveMapping(const std::string& set, const UIEvent& event)
{
    std::string text;
    event.GetStringRepr(text);
    RemoveMapping(set, text);
}

void InputMapper::SetMappingSet(const std::string& name)
{
    m_set = name;
    for (char& c : m_set)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
}

void InputMapper::ClearMappings()
{
    // A command's destructor may reach the mapper; empty the map first.
    auto bindings = std::move(m_bindings);
    // A moved-from map is valid but its contents are unspecified, so it is cleared to be surely
    // empty before the commands die.
    m_bindings.clear();
    bindings.clear();
}
