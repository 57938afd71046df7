// The edit box against a plain model of its text, caret and selection over
// a 16-bit string, written from its rules: random keys (with shift and
// control, the numpad with NumLock off), typed units (surrogates and
// controls among them), SetText, AddText, SelectAll and Clear, under a
// length limit or none. After every step the two agree, and the laid-out
// first and last visible characters bracket the caret inside the text.
#include "widget_fixture.h"

#include <random>

using namespace uitest;

namespace {

// Positions count 16-bit units. selStart is the fixed end of the selection and selEnd the moving
// one, so selStart may be the larger; equal values mean no selection. A limit of -1 means none.
struct Model {
    std::u16string text;
    uint32_t caret = 0;
    int32_t selStart = 0, selEnd = 0;
    int32_t limit = -1;

    bool HasSelection() const { return selStart != selEnd; }
    // The caret goes to the lower end whichever way the selection was made: with 4 to 2 selected,
    // units 2 and 3 go and the caret lands on 2.
    void DeleteSelection()
    {
        if (!HasSelection())
            return;
        const int32_t lo = std::min(selStart, selEnd), hi = std::max(selStart, selEnd);
        caret = uint32_t(lo);
        text.erase(size_t(lo), size_t(hi - lo));
        selStart = selEnd = 0;
    }
    void ClearSelection()
    {
        if (HasSelection())
            selStart = selEnd = 0;
    }
    // Control characters return before the selection is touched, so they change nothing. The
    // selection is deleted before the limit is checked, so typing over one works in a full box: 12
    // units with 3 selected drop to 9, then grow to 10.
    void Type(char16_t c)
    {
        if (c < 0x20 || c == 0x7F)
            return;
        DeleteSelection();
        if (limit == -1 || int32_t(text.size()) < limit) {
            text.insert(text.begin() + caret, c);
            ++caret;
        }
    }
    // Left 37, right 39, home 36, end 35 and the numpad's 100, 102, 103, 97.
    void Move(int key, bool shift, bool control)
    {
        const uint32_t length = uint32_t(text.size()), old = caret;
        uint32_t to = old;
        // Control matters only for left and right. Both ends are clamped, so a move at the edge of
        // the text leaves the caret in place.
        if (key == 37 || key == 100)
            to = control ? 0 : (old ? old - 1 : 0);
        else if (key == 39 || key == 102)
            to = control ? length : std::min(old + 1, length);
        else if (key == 36 || key == 103)
            to = 0;
        else
            to = length;
        // Without shift the selection is dropped and the move still starts from the caret, not
        // from an edge of the selection. With shift the anchor stays: from caret 2, two Rights
        // give 2 to 3, then 2 to 4.
        if (!shift) {
            ClearSelection();
        } else {
            const int32_t anchor = HasSelection() ? selStart : int32_t(old);
            selStart = anchor;
            selEnd = int32_t(to);
        }
        caret = to;
    }
    void Delete()
    {
        if (HasSelection())
            DeleteSelection();
        else if (caret < text.size())
            text.erase(caret, 1);
    }
    void Backspace()
    {
        if (HasSelection()) {
            DeleteSelection();
        } else if (caret > 0) {
            // The caret steps back first, so the unit erased is the one before it. A surrogate
            // pair loses one half at a time.
            --caret;
            text.erase(caret, 1);
        }
    }
    // Text over the limit is not cut but replaced by nothing: 13 units under a limit of 12 leave
    // the box empty with the caret at 0.
    void SetText(const std::u16string& s)
    {
        selStart = selEnd = 0;
        text = limit != -1 && int32_t(s.size()) > limit ? std::u16string() : s;
        caret = uint32_t(text.size());
    }
};

class EditBoxModelTest : public WidgetTest {};

TEST_F(EditBoxModelTest, RandomEditsAgreeWithThePlainModel)
{
    // Every 16-bit unit has a glyph range.
    Define("<Font id=\"FontIDWide\">" + Entry(kFace, 12, "", 0, 65535) + "</Font>");
    DefineTextures({"Caret"});
    // The fixed seed makes a failure repeatable. The generator is not restarted for the second
    // limit, so that run gets other steps.
    std::mt19937 random(20261220);
    auto pick = [&](uint32_t n) { return uint32_t(random() % n); };
    const char16_t units[] = {u'a', u'Z', u'5', u' ', u'.', u'\u00E9', 0xD83D, 0xDE00, 0x0007, 0x007F, u'\t', u'x'};
    for (int32_t limit : {-1, 12}) {
        TiXmlDocument doc;
        ASSERT_TRUE(Morvane::ParseXmlText(
            doc, "<EditBox lengthLimit=\"" + std::to_string(limit) +
                     "\"><FontID>Wide</FontID><Caret><textureDef>Caret</textureDef></Caret>"
                     "<size><width>120</width><height>24</height></size><enabled>true</enabled></EditBox>"));
        std::unique_ptr<EditBox> box(dynamic_cast<EditBox*>(ui->CreateWidgetFromXML(doc.RootElement())));
        ASSERT_TRUE(box);
        Router()->SetKeyboardFocus(box.get());
        Model model;
        model.limit = limit;
        std::string steps;
        bool scrolled = false;
        for (int step = 0; step < 3000; ++step) {
            const uint32_t what = pick(14);
            const bool shift = pick(2), control = pick(4) == 0;
            const uint32_t modifiers = (shift ? UIEvent::eModShift : 0u) | (control ? UIEvent::eModControl : 0u);
            // Of 14 equal chances, 5 type a unit, 4 move the caret, 2 delete, and 1 each goes to
            // setting or adding text, selecting all, and clearing or laying out.
            if (what < 5) {
                const char16_t c = units[pick(sizeof units / sizeof units[0])];
                KeyboardEvent k;
                k.EventCode = KeyboardEvent::eKeyChar;
                k.Char = c;
                box->HandleEvent(&k);
                model.Type(c);
                steps += "c" + std::to_string(int(c)) + " ";
            } else if (what < 9) {
                const int keys[] = {37, 39, 36, 35, 100, 102, 103, 97};
                const int key = keys[pick(8)];
                KeyboardEvent k;
                k.EventCode = KeyboardEvent::eKeyDown;
                k.KeyCode = key;
                k.Modifiers = modifiers;
                box->HandleEvent(&k);
                model.Move(key, shift, control);
                steps += "k" + std::to_string(key) + (shift ? "s" : "") + (control ? "c" : "") + " ";
            } else if (what < 11) {
                const int key = pick(2) ? 46 : 8;
                KeyboardEvent k;
                k.EventCode = KeyboardEvent::eKeyDown;
                k.KeyCode = key;
                box->HandleEvent(&k);
                key == 46 ? model.Delete() : model.Backspace();
                steps += key == 46 ? "del " : "bs ";
            } else if (what == 11) {
                std::u16string s(pick(16), u'q');
                if (pick(2)) {
                    box->AddText(s);
                    // AddText follows the rules of SetText on the joined text: the selection goes,
                    // the caret moves to the end, and 8 + 6 units under a limit of 12 empty the
                    // box.
                    model.SetText(model.text + s);
                    steps += "add" + std::to_string(s.size()) + " ";
                } else {
                    box->SetText(s);
                    model.SetText(s);
                    steps += "set" + std::to_string(s.size()) + " ";
                }
            } else if (what == 12) {
                box->SelectAll();
                // The caret stays where it was, so a later shifted move keeps anchor 0 but steps
                // from the old caret. On empty text this selects nothing.
                model.selStart = 0;
                model.selEnd = int32_t(model.text.size());
                steps += "all ";
            } else {
                if (pick(8) == 0) {
                    box->Clear();
                    model.text.clear();
                    model.caret = 0;
                    model.selStart = model.selEnd = 0;
                    steps += "clear ";
                } else {
                    box->Layout();
                    steps += "layout ";
                }
            }
            ASSERT_EQ(box->GetText(), model.text) << steps;
            ASSERT_EQ(box->GetCaret(), model.caret) << steps;
            ASSERT_EQ(box->HasSelection(), model.HasSelection()) << steps;
            // Positions are compared only while something is selected, as the model may hold any
            // equal pair otherwise.
            if (model.HasSelection()) {
                ASSERT_EQ(box->GetSelectionStart(), model.selStart) << steps;
                ASSERT_EQ(box->GetSelectionEnd(), model.selEnd) << steps;
            }
            // Brings the visible range up to date with this step's edit before it is checked
            // against the caret.
            box->Layout();
            ASSERT_LE(box->GetFirstVisible(), box->GetCaret()) << steps;
            ASSERT_LE(box->GetCaret(), box->GetLastVisible()) << steps;
            ASSERT_LE(box->GetLastVisible(), box->GetText().size()) << steps;
            scrolled |= box->GetFirstVisible() > 0;
            // Keeps just the last 400 characters of the step log for the failure message; the cut
            // may fall inside a step.
            if (steps.size() > 400)
                steps.erase(0, steps.size() - 400);
        }
        // Only the unlimited run has to have scrolled; 12 units need not outgrow the box.
        EXPECT_TRUE(scrolled || limit != -1) << "the text outgrew the box at some point";
    }
}

}  // namespace
