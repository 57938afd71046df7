#pragma once
// The mark an owned part (an operator, a value generator, a space) carries
// while a holder owns it: a part has one holder, which destroys it, so a
// second holder must refuse it.
class pfxOwnedPart {
public:
    pfxOwnedPart() = default;
    // A copy belongs to nobody yet.
    pfxOwnedPart(const pfxOwnedPart&) {}
    pfxOwnedPart& operator=(const pfxOwnedPart&) { return *this; }

    bool IsOwned() const { return m_owned; }
    void SetOwned(bool owned) { m_owned = owned; }

private:
    bool m_owned = false;
};

// Replaces an owned part: the one held goes (unmarked, then destroyed)
// unless it is the one given, which is marked owned.
template <class G>
void pfxReplaceOwned(G*& slot, G* value)
{
    if (slot != value) {
        if (slot)
            slot->SetOwned(false);
        delete slot;
        slot = value;
    }
    if (slot)
        slot->SetOwned(true);
}
