/*
 * Implements a text entry box, a password variant of it, and the Python methods that scripts call
 * on both. Key, mouse, input method and drop handlers edit one string together with a caret index
 * and a selection, then mark the caret or the drawn runs dirty. Render first calls Layout, which
 * turns those marks into a visible window of characters, a list of positioned runs and places for
 * the caret and highlight bitmaps. Strings that held the text are zeroed in many places before
 * their storage goes. Load must run before the box has a caret or highlight to show.
 */
#include "client/mv/ui/widgets/editbox.h"

#include "client/mv/ui/base/pytext.h"
#include "client/mv/ui/base/pyuiobject.h"
#include "client/mv/ui/base/rendercontext.h"
#include "client/mv/ui/base/uiattributes.h"
#include "client/mv/ui/base/uifont.h"
#include "client/mv/ui/base/uimath.h"
#include "client/mv/ui/base/widgetmethods.h"
#include "client/mv/ui/base/window.h"
#include "client/mv/ui/drawables/uibitmap.h"
#include "client/mv/ui/input/uicursor.h"
#include "client/mv/ui/widgets/dndwidget.h"
#include "client/mv/ui/widgets/inputvalidator.h"
#include "client/mv/ui/widgets/widgetsupport.h"
#include "compat/win32/ime.h"
#include "lumarc/graphics/gfxUIWindow.h"

#include <Python.h>
#include <tinyxml.h>

#include <algorithm>
#include <cstring>

namespace {

const char kSource[] = "src/client/mv/ui/widgets/editbox";
// Pushed on mouse enter and removed by the same name later, so both sides have to use this one
// constant.
const char kTextCursor[] = "TextEntry";

// Declared early because both CreatePyUIObject methods need the chain, while its table can only
// follow the Python functions at the end.
const PyUIMethodChain* EditBoxMethodChain();

// Grows the text into a fresh buffer and wipes the old one, so no copy of
// the text is left behind in freed storage.
void Reserve(std::u16string& text, size_t size)
{
    if (size <= text.capacity())
        return;
    // At least doubling the capacity keeps repeated typing cheap: a full buffer of 20 units asked
    // for 21 reserves 40.
    std::u16string grown;
    grown.reserve(std::max(size, text.capacity() * 2));
    grown.assign(text);
    UIWipeText(text);
    // The swap leaves the old, already zeroed buffer in grown, which frees it on return.
    text.swap(grown);
}

bool IsControl(char16_t c)
{
    return c < 0x20 || c == 0x7F;
}

// The text up to its first zero unit.
std::u16string UpToZero(const std::u16string& text)
{
    const size_t zero = text.find(u'\0');
    return zero == std::u16string::npos ? text : text.substr(0, zero);
}

// Zeroes a local string on every way out of a scope, early returns included. It holds a reference,
// so declare it after the string: locals are destroyed in reverse order, and the wipe then runs
// while the string is still alive.
struct WipeOnExit {
    std::u16string& text;
    ~WipeOnExit() { UIWipeText(text); }
};

// One of the input method's strings as 16-bit units: read into a
// zero-filled buffer of its byte length and a unit more, wide characters
// beyond 16 bits split into surrogate pairs.
std::u16string ReadComposition(HIMC context, DWORD which)
{
    const LONG bytes = ImmGetCompositionStringW(context, which, nullptr, 0);
    if (bytes <= 0)
        return std::u16string();
    std::wstring wide(size_t(bytes) / sizeof(wchar_t) + 1, L'\0');
    const LONG got = ImmGetCompositionStringW(context, which, wide.data(), DWORD(bytes));
    // Cuts the buffer to what the second call delivered; a negative error code becomes length 0
    // and yields an empty string.
    wide.resize(size_t(std::max<LONG>(got, 0)) / sizeof(wchar_t));
    std::u16string out;
    for (wchar_t w : wide) {
        const uint32_t c = uint32_t(w);
        // Example: 0x1F600 less 0x10000 is 0xF600; its upper bits give 0x3D and its low ten bits
        // 0x200, so the pair is 0xD83D, 0xDE00.
        if (c > 0xFFFF && c <= 0x10FFFF) {
            out.push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    std::fill(wide.begin(), wide.end(), L'\0');
    return out;
}

// Compares Time and Sequence but leaves out Source and Dest. Callers that want to match a key
// regardless of when it was pressed must zero Time and Sequence first, as the repeat code does.
bool SameKey(const KeyboardEvent& a, const KeyboardEvent& b)
{
    return a.Phase == b.Phase && a.Type == b.Type && a.Modifiers == b.Modifiers && a.Time == b.Time &&
           a.Sequence == b.Sequence && a.KeyCode == b.KeyCode && a.EventCode == b.EventCode &&
           a.EventSubCode == b.EventSubCode && a.Char == b.Char;
}

}  // namespace

void UIWipeText(std::u16string& text)
{
    // Growing to the capacity reaches units left over beyond the current length, and it cannot
    // reallocate, so the zeroes land in the same buffer. The string ends up empty with its
    // capacity kept.
    text.resize(text.capacity());
    std::fill(text.begin(), text.end(), u'\0');
    // Keeps the compiler from dropping the stores to a buffer about to be emptied.
    asm volatile("" : : "r"(text.data()) : "memory");
    text.clear();
}

EditBox::EditBox(const utlPoint& size, bool visible, bool consumeAllKeyboardEvents)
    : WidgetComposite(size, visible), m_consumeAll(consumeAllKeyboardEvents)
{
}

EditBox::~EditBox()
{
    // The box may be destroyed with the pointer still over it, when no mouse exit will come to
    // take the text cursor away.
    RemoveTextCursor();
    // The box owns its validator; SetValidator and Load delete the former one in the same way.
    delete m_validator;
    m_validator = nullptr;
    UIWipeText(m_text);
    UIWipeText(m_reserved);
    // The runs hold their own copies of the displayed characters, apart from m_text.
    for (Run& r : m_runs)
        UIWipeText(r.text);
}

// The child list is fixed: Load puts in the highlight and caret bitmaps through InsertPiece, and
// all three public child calls are refused.
int EditBox::InsertChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int EditBox::InsertChild(Widget*, Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "InsertChild disallowed");
}

int EditBox::RemoveChild(Widget*)
{
    return uiwidgets::Refuse(kSource, __LINE__, "RemoveChild disallowed");
}

// Looked up by id at each call and not cached, so there is no font pointer to refresh when the id
// changes. Null without a UI manager.
const gfxFont* EditBox::Font() const
{
    UIManager* ui = UIManager::GetInstance();
    return ui ? ui->GetFont(m_fontId) : nullptr;
}

// Gives exactly one display unit per text unit. Caret, selection and window indices therefore mean
// the same position in m_text and in the display string, and code here moves between the two
// without converting.
std::u16string EditBox::ToDisplayText(const std::u16string& text) const
{
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = GetDisplayChar(text[i]);
    return out;
}

// Measures the half-open range from..to. It reads straight from the string's data, so to must not
// exceed the length; an empty or reversed range is 0 wide.
int32_t EditBox::Width(const std::u16string& display, size_t from, size_t to) const
{
    if (to <= from)
        return 0;
    return UIFont::GetTextWidth(Font(), display.data() + from, to - from).first;
}

// The reserved text sits at the left edge and takes this much from the width; the editable text,
// the caret and hit testing all start after it.
int32_t EditBox::ReservedWidth() const
{
    return m_reserved.empty() ? 0 : UIFont::GetTextWidth(Font(), m_reserved).first;
}

// Answers with the box itself and does not ask the children, so a click on the caret or highlight
// bitmap still reaches the box.
Widget* EditBox::GetWidgetAtPoint(const utlPoint& point)
{
    if (IsEnabled() && IsVisible() && IsPickable() && ContainsPoint(point))
        return this;
    return nullptr;
}

void EditBox::Play(int32_t soundId) const
{
    // A sound id of zero or less means silence.
    if (soundId > 0)
        uiwidgets::PlayIfVisible(this, soundId);
}

void EditBox::SendValueChanged()
{
    uiwidgets::SendToSelf(this, MessageEvent::eMessageValueChanged, UIEvent::ePhaseOn);
}

// Forgets caret, selection, scroll position and runs but leaves m_text alone; callers wipe or
// refill it themselves.
void EditBox::Reset()
{
    m_selStart = m_selEnd = 0;
    m_caret = 0;
    m_firstVisible = m_lastVisible = 0;
    for (Run& r : m_runs)
        UIWipeText(r.text);
    m_runs.clear();
    m_caretDirty = m_runsDirty = true;
    Invalidate(false);
}

void EditBox::ClearSelection()
{
    // Leaving early keeps a call without a selection from causing a redraw, so handlers can call
    // this freely.
    if (!HasSelection())
        return;
    m_selStart = m_selEnd = 0;
    m_runsDirty = true;
    Invalidate(false);
}

void EditBox::SetSelection(int32_t start, int32_t end)
{
    ClearSelection();
    ExtendSelection(start, end);
}

// The start is the fixed anchor and the end the moving side, so the end may be the smaller. Anchor
// 5 with end 2 is stored as it is, and readers take min and max to get 2 to 5. The caret is not
// moved here.
void EditBox::ExtendSelection(int32_t anchor, int32_t end)
{
    // An empty selection keeps no stale ends: a later erase could leave
    // them past the text.
    m_selStart = anchor == end ? 0 : anchor;
    m_selEnd = anchor == end ? 0 : end;
    m_runsDirty = true;
    Invalidate(false);
}

void EditBox::SetCaret(int32_t index)
{
    ClearSelection();
    // Any negative index means the end, and larger ones are cut to it: with four characters both
    // -1 and 9 give 4.
    m_caret = index < 0 ? uint32_t(m_text.size()) : std::min<uint32_t>(uint32_t(index), uint32_t(m_text.size()));
    m_caretDirty = true;
    Invalidate(false);
}

// Inserts all of the text or nothing; false means the length limit refused it. A limit of -1 means
// none. With a limit of 10 and eight characters present, three more make 11 and are refused. Caret
// and selection are left to the caller.
bool EditBox::InsertText(uint32_t index, const std::u16string& text)
{
    if (m_lengthLimit != -1 && int64_t(m_text.size()) + int64_t(text.size()) > m_lengthLimit)
        return false;
    index = std::min<uint32_t>(index, uint32_t(m_text.size()));
    // With room made beforehand, the insert below does not reallocate, which would free a buffer
    // still holding the text.
    Reserve(m_text, m_text.size() + text.size());
    m_text.insert(index, text);
    SendValueChanged();
    RecomputeLast(ToDisplayText(m_text));
    m_runsDirty = true;
    Invalidate(false);
    return true;
}

// The one-character form of InsertText, with the same limit rule: a box already at its limit takes
// nothing.
bool EditBox::InsertChar(uint32_t index, char16_t c)
{
    if (m_lengthLimit != -1 && int64_t(m_text.size()) >= m_lengthLimit)
        return false;
    index = std::min<uint32_t>(index, uint32_t(m_text.size()));
    Reserve(m_text, m_text.size() + 1);
    m_text.insert(m_text.begin() + index, c);
    SendValueChanged();
    RecomputeLast(ToDisplayText(m_text));
    m_runsDirty = true;
    Invalidate(false);
    return true;
}

// Takes out up to count units, cut to what is there; an index at or past the end changes nothing
// and sends no message. The caret and selection keep their values, so callers must adjust them.
void EditBox::EraseText(uint32_t index, uint32_t count)
{
    if (index >= m_text.size())
        return;
    count = std::min<uint32_t>(count, uint32_t(m_text.size()) - index);
    const size_t old = m_text.size();
    m_text.erase(index, count);
    // The units the erase moved down leave copies in their old places.
    const size_t now = m_text.size();
    // Erasing two units at 1 from "abcdef" leaves "adef" with old units behind it. Growing back to
    // 6 writes zeroes over them, and the next line returns to length 4.
    m_text.resize(old, u'\0');
    m_text.resize(now);
    SendValueChanged();
    m_runsDirty = true;
    Invalidate(false);
}

void EditBox::DeleteSelection()
{
    if (!HasSelection())
        return;
    const int32_t lo = std::min(m_selStart, m_selEnd), hi = std::max(m_selStart, m_selEnd);
    // The caret goes to the lower end before the erase, so it is already inside the shortened text
    // when EraseText announces the change.
    m_caret = uint32_t(lo);
    EraseText(uint32_t(lo), uint32_t(hi - lo));
    m_selStart = m_selEnd = 0;
    m_caretDirty = m_runsDirty = true;
    Invalidate(false);
}

// Also drops the reserved text. Unlike an erase or insert, it sends no value-changed message.
void EditBox::Clear()
{
    UIWipeText(m_text);
    UIWipeText(m_reserved);
    Reset();
}

// Replaces the whole text and puts the caret at its end. A text the validator refuses leaves the
// box as it was. The argument must not be m_text itself, which is wiped before the insert reads
// the argument; SetFont and AddText pass copies for that reason.
void EditBox::SetText(const std::u16string& text)
{
    if (m_validator && !m_validator->IsValid(text))
        return;
    Reset();
    UIWipeText(m_text);
    InsertText(0, text);
    SetCaret(-1);
    Invalidate(false);
}

void EditBox::AddText(const std::u16string& text)
{
    std::u16string joined;
    WipeOnExit wipe{joined};
    // Reserving the full length first keeps the appends from reallocating and leaving a partial
    // copy behind; WipeOnExit clears just the final buffer.
    joined.reserve(m_text.size() + text.size());
    joined.append(m_text).append(text);
    // Going through SetText lets the validator judge the joined text as a whole.
    SetText(joined);
}

void EditBox::SetReservedText(const std::u16string& text)
{
    // The editable text stays, but its room has changed. Reset sets the window to 0..0, and the
    // caret at the end then makes Layout fit a new window.
    Reset();
    m_reserved = text;
    SetCaret(-1);
    Invalidate(false);
}

void EditBox::SetLengthLimit(int32_t limit)
{
    // Starting from an empty box means no present text can exceed the new limit.
    Clear();
    m_lengthLimit = limit;
}

// Creates the new validator before deleting the old, so an unknown name returns false and keeps
// the one in use. Text already in the box is not checked again.
bool EditBox::SetValidator(const std::string& name)
{
    InputValidator* v = InputValidatorRegistry::Get().Create(name);
    if (!v)
        return false;
    delete m_validator;
    m_validator = v;
    return true;
}

void EditBox::SelectAll()
{
    // Selects from 0 to the end while the caret stays where it is; a later Shift move therefore
    // extends from 0.
    SetSelection(0, int32_t(m_text.size()));
}

void EditBox::SetFont(const std::string& fontId)
{
    m_fontId = fontId;
    // Setting the same text again makes the visible window be measured with the new font. As a
    // side effect the caret goes to the end, the selection is dropped and a value-changed message
    // is sent.
    std::u16string again = m_text;
    WipeOnExit wipe{again};
    SetText(again);
    if (m_caretBitmap)
        m_caretBitmap->SetSize(utlPoint(3, UIFont::GetScaledHeight(Font())));
    Invalidate(false);
}

void EditBox::SetTextColors(uint32_t text, uint32_t highlighted)
{
    m_textColour = text;
    m_highlightColour = highlighted;
    Invalidate(false);
}

void EditBox::SetSoundIds(int32_t addChar, int32_t delChar, int32_t cursor)
{
    m_addCharSound = addChar;
    m_delCharSound = delChar;
    m_cursorSound = cursor;
}

// Tells whether a typed character may go in: the font must have it, the validator must allow it,
// and the text that would result must be valid too. The length limit is left to InsertChar.
bool EditBox::Accepts(char16_t c) const
{
    const gfxFont* font = Font();
    if (!font || !UIFont::FindFontForChar(font, c))
        return false;
    if (!m_validator)
        return true;
    if (!m_validator->IsValidChar(c))
        return false;
    std::u16string would = m_text;
    WipeOnExit wipe{would};
    // Builds the result the way OnKeyChar will: with 1 to 3 selected in "1234", typing 9 is judged
    // as "194".
    if (HasSelection()) {
        const int32_t lo = std::min(m_selStart, m_selEnd), hi = std::max(m_selStart, m_selEnd);
        would.replace(size_t(lo), size_t(hi - lo), 1, c);
    } else {
        would.insert(would.begin() + std::min<size_t>(m_caret, would.size()), c);
    }
    return m_validator->IsValid(would);
}

// Keeps the window's first character and finds its end, which is exclusive. With room for 50,
// characters 10 wide and the first at 2, the range up to 7 fits and one more makes 60, so the last
// becomes 7.
void EditBox::RecomputeLast(const std::u16string& display)
{
    const int32_t avail = GetWidth() - ReservedWidth();
    const size_t n = display.size();
    m_firstVisible = std::min<uint32_t>(m_firstVisible, uint32_t(n));
    m_lastVisible = uint32_t(n);
    for (size_t i = m_firstVisible; i < n; ++i)
        if (Width(display, m_firstVisible, i + 1) > avail) {
            m_lastVisible = uint32_t(i);
            break;
        }
}

// The mirror of RecomputeLast: keeps the end and moves the start back as far as fits. With the
// same widths and an end of 12, six characters from 6 are too wide, so the first becomes 7. It
// stays 0 when everything fits.
void EditBox::RecomputeFirst(const std::u16string& display)
{
    const int32_t avail = GetWidth() - ReservedWidth();
    m_lastVisible = std::min<uint32_t>(m_lastVisible, uint32_t(display.size()));
    m_firstVisible = 0;
    // The test reads f before lowering it, so index 0 is tried as well and the body never sees a
    // wrapped value.
    for (size_t f = m_lastVisible; f-- > 0;)
        if (Width(display, f, m_lastVisible) > avail) {
            m_firstVisible = uint32_t(f + 1);
            break;
        }
}

// Brings window, runs and caret up to date in that order: the caret may scroll the window, the
// runs are cut from the window, and the caret's place is measured from the window's start.
void EditBox::Layout()
{
    const std::u16string display = ToDisplayText(m_text);
    const gfxFont* font = Font();
    if (m_caretDirty) {
        const uint32_t firstBefore = m_firstVisible, lastBefore = m_lastVisible;
        // A caret left of the window becomes its start and one right of it becomes its end; a
        // caret inside does not scroll.
        if (m_caret < m_firstVisible) {
            m_firstVisible = m_caret;
            RecomputeLast(display);
        } else if (m_caret > m_lastVisible) {
            m_lastVisible = m_caret;
            RecomputeFirst(display);
        }
        // After an erase the window can end past the text. With room for five characters, a window
        // of 7 to 12 on a text cut to 9 becomes 4 to 9, bringing earlier characters back into
        // view.
        if (m_lastVisible > display.size()) {
            m_lastVisible = uint32_t(display.size());
            RecomputeFirst(display);
        }
        // The runs show the visible window: when it moved they are drawn
        // anew, or the text stays scrolled where the caret no longer is.
        if (m_firstVisible != firstBefore || m_lastVisible != lastBefore) {
            m_runsDirty = true;
            if (!NeedsRedraw())
                Invalidate(false);
        }
    }
    const int32_t reserved = ReservedWidth();
    const int32_t vOffset = (GetHeight() - UIFont::GetScaledHeight(font)) / 2;
    // The runs can be dirty without the caret, so the stored window may lie beyond a shortened
    // text. Clamped copies keep substr in range, as it throws when the start is past the end.
    const uint32_t first = std::min<uint32_t>(m_firstVisible, uint32_t(display.size()));
    const uint32_t last = std::max(first, std::min<uint32_t>(m_lastVisible, uint32_t(display.size())));
    if (m_runsDirty) {
        m_runs.clear();
        int32_t x = reserved;
        if (!HasSelection()) {
            if (m_highlight)
                m_highlight->SetVisible(false);
            m_runs.push_back({display.substr(first, last - first), false, x, vOffset});
        } else {
            // A selection inside the window gives three runs: with window 2 to 10 and selection 4
            // to 7 they are 2 to 4, 4 to 7 highlighted, and 7 to 10. x moves on by the width of
            // each.
            const uint32_t lo = uint32_t(std::min(m_selStart, m_selEnd));
            const uint32_t hi = std::min<uint32_t>(uint32_t(std::max(m_selStart, m_selEnd)), uint32_t(display.size()));
            // A selection that begins left of the window is drawn from the window's first
            // character.
            const uint32_t start = std::max(lo, first);
            if (first < start) {
                const uint32_t end = std::min(start, last);
                m_runs.push_back({display.substr(first, end - first), false, x, vOffset});
                x += Width(display, first, end);
            }
            if (start < hi) {
                // This run goes to the selection's end even beyond the window; Render's clip
                // rectangle cuts off what sticks out.
                const std::u16string selected = display.substr(start, hi - start);
                const auto extent = UIFont::GetTextWidth(font, selected);
                m_runs.push_back({selected, true, x, vOffset});
                if (m_highlight) {
                    m_highlight->SetSize(utlPoint(extent.first, extent.second));
                    m_highlight->SetAnchorOffset(utlPoint(x, vOffset));
                    m_highlight->SetVisible(true);
                }
                x += extent.first;
            } else if (m_highlight) {
                m_highlight->SetVisible(false);
            }
            if (hi < last)
                m_runs.push_back({display.substr(hi, last - hi), false, x, vOffset});
        }
        m_runsDirty = false;
    }
    if (m_caretDirty) {
        // The upper bound is never below first, as std::clamp requires.
        const uint32_t caret = std::clamp(m_caret, first, std::max(first, uint32_t(display.size())));
        if (m_caretBitmap)
            m_caretBitmap->SetAnchorOffset(utlPoint(reserved + Width(display, first, caret), vOffset));
        // Each caret move restarts the blink, so the caret stays lit while the user types or moves
        // it.
        if (m_focused)
            ShowCaretNow();
        m_caretDirty = false;
    }
}

void EditBox::ShowCaretNow()
{
    // Starting the blink time at zero gives the caret a full interval before Update hides it.
    m_blinkTime = 0;
    if (m_caretBitmap && !m_caretBitmap->IsVisible())
        m_caretBitmap->SetVisible(true);
}

void EditBox::Render(Window* window, RenderContext& context)
{
    // Has to come before NeedsRedraw is read, since a scrolled window makes Layout invalidate the
    // box.
    Layout();
    if (!IsVisible())
        return;
    gfxUIWindow* engine = window ? window->GetEngineWindow() : nullptr;
    UIManager* ui = UIManager::GetInstance();
    const gfxFont* font = Font();
    if (!engine || !ui)
        return;
    const uint32_t tint = UIColorProduct(GetDrawColor(), context.tint);
    const uint32_t textColour = UIColorProduct(m_textColour, tint);
    const uint32_t highlightColour = UIColorProduct(m_highlightColour, tint);
    // The children's pass marks this widget drawn: ask first.
    const bool redraw = NeedsRedraw();
    // Highlight and caret are drawn ahead of the text, so the characters come after the highlight
    // behind them.
    RenderChildren(window, context);
    const utlRect place = DrawRectFor(window, context);
    utlRect clip = place;
    // The text may show only where the box and the clip already in force overlap. This push is
    // matched by the pop at the end, so nothing in between may return.
    clip.ClipTo(ui->UnscaleClipRect(engine->GetClipRect()));
    ui->PushScaledClipRect(clip, engine);
    if (redraw && font) {
        if (ReservedWidth() > 0)
            DrawText(utlPoint(place.left, UISaturate(int64_t(place.top) + (GetHeight() - UIFont::GetScaledHeight(font)) / 2)),
                     *font, m_reserved, -1, nullptr, 0.0f, textColour, GetEffect());
        // A run's x already includes the reserved width, so only the box's corner is added, in 64
        // bits and saturated so that extreme positions do not overflow.
        for (const Run& r : m_runs)
            if (!r.text.empty())
                DrawText(utlPoint(UISaturate(int64_t(place.left) + r.x), UISaturate(int64_t(place.top) + r.y)), *font,
                         r.text, -1, nullptr, 0.0f, r.highlighted ? highlightColour : textColour, GetEffect());
        SetNeedsRedraw(false);
    } else {
        TouchDrawItems();
    }
    ui->PopClipRect(engine);
}

void EditBox::SetSize(const utlPoint& size)
{
    Widget::SetSize(size);
    // The first visible character stays and the end moves with the new width.
    RecomputeLast(ToDisplayText(m_text));
    m_runsDirty = true;
}

void EditBox::Relayout()
{
    // Setting the current font again is enough to remeasure the text and the caret's height.
    SetFont(m_fontId);
}

void EditBox::Enable(bool enable)
{
    if (enable == IsEnabled())
        return;
    WidgetComposite::Enable(enable);
    // A disabled box ignores key-up, so a repeat left armed here would go on after the key was
    // released.
    m_repeatArmed = false;
    m_repeatTime = 0;
}

void EditBox::Update(uint32_t elapsed)
{
    if (m_focused && m_caretBitmap) {
        m_blinkTime += elapsed;
        if (m_blinkTime >= kBlinkInterval) {
            m_caretBitmap->SetVisible(!m_caretBitmap->IsVisible());
            // The remainder carries over, so uneven frame times do not slow the blink down.
            m_blinkTime %= kBlinkInterval;
        }
    }
    if (m_repeatArmed) {
        m_repeatTime += elapsed;
        if (m_repeatTime >= kRepeatDelay) {
            // Taking off one interval, not clearing the time, makes the first repeat wait the long
            // delay and later ones the short interval. With 500 and 50 as the two, the time drops
            // to 450 and is due again after 50 more. The interval must not exceed the delay, or
            // the unsigned time could wrap.
            m_repeatTime -= kRepeatInterval;
            // The handlers get a copy, so nothing they do to the event changes the stored one.
            KeyboardEvent again = m_repeatEvent;
            HandleEvent(&again);
        }
    }
}

// Arms the repeat for a key just handled. The stored event has zero Time and Sequence: a fresh
// press with its own stamps differs from it and restarts the delay, while the copy replayed by
// Update matches and keeps the running time.
void EditBox::RememberForRepeat(const KeyboardEvent& event)
{
    if (!SameKey(event, m_repeatEvent)) {
        m_repeatTime = 0;
        m_repeatEvent = event;
        m_repeatEvent.Time = 0;
        m_repeatEvent.Sequence = 0;
        m_repeatEvent.Source = nullptr;
        m_repeatEvent.Dest = nullptr;
    }
    m_repeatArmed = true;
    m_caretDirty = true;
    Invalidate(false);
}

void EditBox::MoveCaret(int command, const KeyboardEvent& event)
{
    const uint32_t length = uint32_t(m_text.size());
    const uint32_t old = m_caret;
    uint32_t caret = old;
    switch (command) {
    // With Ctrl, left and right go to the start and end of the text, not word by word.
    case KeyboardEvent::eCaretLeft: caret = event.IsControlDown() ? 0 : (old > 0 ? old - 1 : 0); break;
    case KeyboardEvent::eCaretRight: caret = event.IsControlDown() ? length : std::min(old + 1, length); break;
    case KeyboardEvent::eCaretHome: caret = 0; break;
    case KeyboardEvent::eCaretEnd: caret = length; break;
    default: break;
    }
    const bool numLock = (GetKeyState(VK_NUMLOCK) & 1) != 0;
    // With NumLock on, Shift is what turns the number pad's digits into caret keys, so there it
    // does not mean extending the selection.
    if (!event.IsShiftDown() || (event.IsNumPadKey() && numLock)) {
        ClearSelection();
    } else {
        // An existing selection keeps its anchor; otherwise the old caret position becomes it.
        // From 5, two Shift+Left presses select 5 to 4 and then 5 to 3.
        const int32_t anchor = HasSelection() ? m_selStart : int32_t(old);
        ExtendSelection(anchor, int32_t(caret));
    }
    m_caret = caret;
    Play(m_cursorSound);
    m_caretDirty = true;
    Invalidate(false);
}

// Carries out caret and edit commands and arms their repeat. Other keys leave early, unless the
// input method is active; text itself arrives through OnKeyChar.
int EditBox::OnKeyDown(KeyboardEvent* event)
{
    if (!IsEnabled())
        return eNotHandled;
    int command = 0;
    if (event->GetCaretCommand(command)) {
        MoveCaret(command, *event);
    } else if (event->GetEditCommand(command)) {
        if (command == KeyboardEvent::eEditDelete) {
            if (HasSelection()) {
                DeleteSelection();
                Play(m_delCharSound);
            } else if (m_caret < m_text.size()) {
                EraseText(m_caret, 1);
                Play(m_delCharSound);
            }
        } else if (command == KeyboardEvent::eEditBackspace) {
            // While a composition is open, Backspace belongs to the input method, which sends its
            // shortened string as a new composition.
            if (!m_composing) {
                if (HasSelection()) {
                    DeleteSelection();
                    Play(m_delCharSound);
                } else if (m_caret > 0) {
                    // Moving the caret first gives the index of the character before it, and keeps
                    // the caret within the text after the erase.
                    --m_caret;
                    EraseText(m_caret, 1);
                    Play(m_delCharSound);
                }
            }
        }
        // Cut, copy and paste: recognised and consumed; the box has no clipboard.
    } else if (!m_imeActive) {
        return m_consumeAll ? eHandledStop : eNotHandled;
    }
    RememberForRepeat(*event);
    return eHandledStop;
}

int EditBox::OnKeyUp(KeyboardEvent* event)
{
    if (!IsEnabled())
        return eNotHandled;
    // Rebuilds the key-down that belongs to this release, with the same fields zeroed as in the
    // stored event. Only the key being repeated then stops the repeat; releasing another key
    // leaves it running.
    KeyboardEvent down = *event;
    down.Phase = UIEvent::ePhaseOn;
    down.EventCode = KeyboardEvent::eKeyDown;
    down.Time = 0;
    down.Sequence = 0;
    down.Source = nullptr;
    down.Dest = nullptr;
    if (SameKey(down, m_repeatEvent)) {
        m_repeatArmed = false;
        m_repeatTime = 0;
    }
    return m_consumeAll ? eHandledStop : eNotHandled;
}

int EditBox::OnKeyChar(KeyboardEvent* event)
{
    if (!IsEnabled())
        return eNotHandled;
    const char16_t c = event->Char;
    if (c == 0)
        return m_consumeAll ? eHandledStop : eNotHandled;
    // Backspace, Tab, Enter, Escape and Ctrl+letter come back as characters
    // after their key-down: never text.
    if (!IsControl(c) && Accepts(c)) {
        if (m_focused)
            ShowCaretNow();
        // Deleted only once the character is accepted, so a refused one leaves the selection
        // alone. Deleting before the insert also makes room in a box at its limit.
        DeleteSelection();
        if (InsertChar(m_caret, c)) {
            m_caret = std::min<uint32_t>(m_caret + 1, uint32_t(m_text.size()));
            Play(m_addCharSound);
        }
    }
    m_caretDirty = true;
    Invalidate(false);
    // Refused and control characters are consumed too, even when m_consumeAll is off.
    return eHandledStop;
}

// Finds the gap between characters nearest to a screen x. A character's left half gives the
// position before it, its right half the one after: with characters 10 wide from 0, x 14 gives 1
// and x 16 gives 2. Anything past the text gives its length.
uint32_t EditBox::IndexAtX(int32_t x) const
{
    const std::u16string display = ToDisplayText(m_text);
    const int64_t left = int64_t(const_cast<EditBox*>(this)->GetScreenRect().left) + ReservedWidth();
    for (size_t i = m_firstVisible; i < display.size(); ++i) {
        const int64_t prefix = Width(display, m_firstVisible, i + 1);
        const int64_t own = Width(display, i, i + 1);
        if (left + prefix - own / 2 >= x)
            return uint32_t(i);
    }
    return uint32_t(display.size());
}

int EditBox::OnMouseDown(MouseEvent* event)
{
    if (!IsEnabled() || event->ButtonID != MouseEvent::eButtonLeft)
        return eNotHandled;
    if (UIEventRouter* router = UIEventRouter::GetInstance()) {
        router->SetKeyboardFocus(this);
        // The capture keeps moves and the release coming here when the pointer leaves the box
        // during a selection.
        router->SetMouseCapture(this);
    }
    const uint32_t index = IndexAtX(event->LocX);
    // Shift extends from the anchor to the click; a plain click, or one at the caret itself, drops
    // the selection.
    if (event->IsShiftDown() && index != m_caret) {
        const int32_t anchor = HasSelection() ? m_selStart : int32_t(m_caret);
        ExtendSelection(anchor, int32_t(index));
    } else {
        ClearSelection();
    }
    m_caret = index;
    m_caretDirty = true;
    m_mouseSelecting = true;
    Invalidate(false);
    return eHandledStop;
}

int EditBox::OnMouseMove(MouseEvent* event)
{
    if (!IsEnabled() || !m_mouseSelecting)
        return eNotHandled;
    const uint32_t index = IndexAtX(event->LocX);
    if (index != m_caret) {
        // The first move away from the press takes the caret set by OnMouseDown as its anchor;
        // later moves keep it.
        const int32_t anchor = HasSelection() ? m_selStart : int32_t(m_caret);
        ExtendSelection(anchor, int32_t(index));
        m_caret = index;
        m_caretDirty = m_runsDirty = true;
        Invalidate(false);
    }
    return eHandledStop;
}

int EditBox::OnMouseUp(MouseEvent* event)
{
    if (!IsEnabled() || event->ButtonID != MouseEvent::eButtonLeft)
        return eNotHandled;
    // A release that ends a press begun in this box keeps what was selected; one without such a
    // press clears the selection.
    if (!m_mouseSelecting)
        ClearSelection();
    m_mouseSelecting = false;
    uiwidgets::ReleaseCapture(this);
    return eHandledStop;
}

int EditBox::OnMouseDrag(MouseEvent*)
{
    return eNotHandled;
}

// Also called by the destructor and on hiding, so it can run when no text cursor was pushed.
void EditBox::RemoveTextCursor()
{
    UIManager* ui = UIManager::GetInstance();
    if (UICursor* cursor = ui ? ui->GetCursor() : nullptr) {
        cursor->RemoveCursor(kTextCursor);
        cursor->ApplyCursor();
    }
}

int EditBox::OnMouseEnter(MessageEvent*)
{
    if (!IsEnabled())
        return eNotHandled;
    UIManager* ui = UIManager::GetInstance();
    if (UICursor* cursor = ui ? ui->GetCursor() : nullptr)
        cursor->PushCursor(kTextCursor);
    return eHandledStop;
}

int EditBox::OnMouseExit(MessageEvent*)
{
    if (!IsEnabled())
        return eNotHandled;
    RemoveTextCursor();
    return eHandledStop;
}

void EditBox::OnVisibilityChanged(Widget* origin, bool visible)
{
    WidgetComposite::OnVisibilityChanged(origin, visible);
    // The box's own hiding counts in any case; hiding that started at another widget counts only
    // if this box still reports itself visible.
    if (!visible && (origin != this ? IsVisible() : true)) {
        RemoveTextCursor();
        // A box nobody sees takes no keys: they go on to the game's commands.
        if (UIEventRouter* router = UIEventRouter::GetInstance())
            router->ReleaseKeyboardFocus(this);
    }
}

int EditBox::OnKeyboardFocusReceived(MessageEvent*)
{
    if (!IsEnabled())
        return eNotHandled;
    // Update blinks the caret only while this is set, and Layout lights it up after a move only
    // then.
    m_focused = true;
    ShowCaretNow();
    // The keyboard layout or the input method may have been switched while the box had no focus.
    ReadIMEState();
    return eHandledStop;
}

int EditBox::OnKeyboardFocusLost(MessageEvent*)
{
    if (!IsEnabled())
        return eNotHandled;
    m_focused = false;
    if (m_caretBitmap)
        m_caretBitmap->SetVisible(false);
    ReadIMEState();
    return eHandledStop;
}

// Decides whether keys should count as input method keys. Forbidden input methods, and a layout in
// the user's default language, give false; otherwise it follows the method's open state.
void EditBox::ReadIMEState()
{
    if (!m_allowIME) {
        m_imeActive = false;
        return;
    }
    UIManager* ui = UIManager::GetInstance();
    HWND window = ui ? ui->GetWindowHandle() : nullptr;
    HIMC context = ImmGetContext(window);
    // The low word of a layout handle is its language id, and PRIMARYLANGID drops the regional
    // part: 0x0409 and 0x0809 both give 0x09 and count as the same language.
    const WORD layout = WORD(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)) & 0xFFFF);
    if (PRIMARYLANGID(layout) == PRIMARYLANGID(GetUserDefaultLangID()))
        m_imeActive = false;
    else
        m_imeActive = ImmGetOpenStatus(context) && m_allowIME;
    ImmReleaseContext(window, context);
}

// Handles window messages of the input method. It returns not handled even after using one, so the
// event goes on. Cases must break, not return, for the context to be released at the end.
int EditBox::OnKeyIME(KeyboardEvent* event)
{
    if (!m_allowIME || !IsEnabled())
        return eNotHandled;
    UIManager* ui = UIManager::GetInstance();
    HWND window = ui ? ui->GetWindowHandle() : nullptr;
    HIMC context = ImmGetContext(window);
    // The event carries the raw window message in borrowed fields: the message number in
    // EventSubCode, wParam in KeyCode and lParam in Modifiers.
    const uint32_t message = event->EventSubCode;
    const uint32_t wParam = uint32_t(event->KeyCode);
    const uint32_t lParam = event->Modifiers;
    switch (message) {
    case WM_INPUTLANGCHANGE: ReadIMEState(); break;
    case WM_IME_STARTCOMPOSITION: m_composing = true; break;
    case WM_IME_ENDCOMPOSITION: m_composing = false; break;
    case WM_IME_COMPOSITION:
        if (lParam & GCS_COMPSTR) {
            // The unfinished string is kept selected in the text, so deleting the selection
            // removes its former state. With "ab" selected at 3 to 5, an update to "abc" deletes
            // it, inserts at 3 and selects 3 to 6.
            DeleteSelection();
            std::u16string text = ReadComposition(context, GCS_COMPSTR);
            WipeOnExit wipe{text};
            const uint32_t at = m_caret;
            if (InsertText(at, text)) {
                SetSelection(int32_t(at), int32_t(at + text.size()));
                m_caret = at + uint32_t(text.size());
            } else {
                // No room within the limit: the input method's own string is emptied too, so that
                // it matches the box.
                ImmSetCompositionStringW(context, SCS_SETSTR, L"", 0, nullptr, 0);
            }
            m_caretDirty = true;
        }
        // The finished text replaces the selected composition. It follows the block above because
        // one message may carry both flags.
        if (lParam & GCS_RESULTSTR) {
            std::u16string text = ReadComposition(context, GCS_RESULTSTR);
            WipeOnExit wipe{text};
            const uint32_t lo = HasSelection() ? uint32_t(std::min(m_selStart, m_selEnd)) : m_caret;
            DeleteSelection();
            if (InsertText(lo, text))
                m_caret = lo + uint32_t(text.size());
            else
                m_caret = std::min<uint32_t>(lo, uint32_t(m_text.size()));
            // The finished text must not stay selected, or the next composition would delete it.
            ClearSelection();
            m_caretDirty = true;
        }
        Invalidate(false);
        break;
    case WM_IME_NOTIFY:
        // Keyed by name: the two notifications' numbers differ between tables.
        if (wParam == IMN_SETOPENSTATUS)
            ReadIMEState();
        else if (wParam == IMN_SETCONVERSIONMODE)
            m_imeActive = ImmGetOpenStatus(context) && m_allowIME;
        break;
    default: break;
    }
    ImmReleaseContext(window, context);
    return eNotHandled;
}

// Marks the box as a valid target only for a drag whose "type" entry is "text"; other drags pass
// unhandled.
int EditBox::OnDNDEnter(MessageEvent* event)
{
    auto* dnd = dynamic_cast<DNDWidget*>(event->Source);
    std::u16string type;
    if (!dnd || !dnd->GetDataText("type", type) || type != u"text")
        return eNotHandled;
    dnd->SetTargetValid(true);
    return eHandledContinue;
}

int EditBox::OnDNDExit(MessageEvent*)
{
    return eNotHandled;
}

int EditBox::OnDNDEnd(MessageEvent*)
{
    return eNotHandled;
}

int EditBox::OnDNDDrop(MessageEvent* event)
{
    auto* dnd = dynamic_cast<DNDWidget*>(event->Source);
    std::u16string dropped;
    WipeOnExit wipe{dropped};
    if (!dnd || !dnd->GetDataText("text", dropped))
        return eNotHandled;
    // Checked before anything changes, so a refused drop leaves text and selection as they were.
    if (m_lengthLimit != -1 && int64_t(m_text.size()) + int64_t(dropped.size()) > m_lengthLimit) {
        dnd->RejectDrop();
        return eHandledStop;
    }
    uint32_t index = IndexAtX(dnd->GetDropPosition().x);
    if (dnd->GetSource() == this) {
        const int32_t lo = std::min(m_selStart, m_selEnd), hi = std::max(m_selStart, m_selEnd);
        // Dropping a selection onto itself, its edges included, moves nothing and only clears the
        // selection.
        if (lo == hi || (int32_t(index) >= lo && int32_t(index) <= hi)) {
            ClearSelection();
        } else {
            std::u16string moved = m_text.substr(size_t(lo), size_t(hi - lo));
            WipeOnExit wipeMoved{moved};
            // The erase shifts everything after the selection to the left. Moving 1 to 3 of
            // "abcdef" to 5 gives index 3: "adef" becomes "adebcf", with 3 to 5 selected.
            if (int32_t(index) > hi)
                index -= uint32_t(hi - lo);
            ClearSelection();
            EraseText(uint32_t(lo), uint32_t(hi - lo));
            InsertText(index, moved);
            SetSelection(int32_t(index), int32_t(index + moved.size()));
            m_caret = index + uint32_t(moved.size());
            m_caretDirty = true;
        }
    } else {
        ClearSelection();
        if (InsertText(index, dropped)) {
            SetSelection(int32_t(index), int32_t(index + dropped.size()));
            m_caret = index + uint32_t(dropped.size());
            m_caretDirty = true;
        }
    }
    dnd->AcceptDrop();
    return eHandledStop;
}

// Reads the settings from the layout and builds the caret and highlight. Missing elements keep the
// present values. A null node still builds both pieces, so a box made in code can call this too.
int EditBox::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    auto text = [element](const char* name) -> const char* {
        const TiXmlElement* e = element ? element->FirstChildElement(name) : nullptr;
        return e ? e->GetText() : nullptr;
    };
    UIManager* ui = UIManager::GetInstance();
    if (const char* font = text("FontID"))
        m_fontId = font;
    // Colours are given by id, which only the UI manager can resolve; without one the present
    // colour stays.
    if (const char* colour = text("TextColor"); colour && ui)
        m_textColour = ui->GetColorByID(colour);
    if (const char* colour = text("TextColorHighlighted"); colour && ui)
        m_highlightColour = ui->GetColorByID(colour);
    if (const char* name = text("InputValidator")) {
        delete m_validator;
        m_validator = InputValidatorRegistry::Get().Create(name);
    }
    int32_t v = 0;
    if (UIParseInt(text("AddCharSound"), v))
        m_addCharSound = v;
    if (UIParseInt(text("DelCharSound"), v))
        m_delCharSound = v;
    if (UIParseInt(text("CursorSound"), v))
        m_cursorSound = v;
    auto bitmap = [] {
        return uiwidgets::MakeChild<UIBitmap>("Bitmap", [] {
            return new UIBitmap(utlPoint(0, 0), true, 0xFFFFFFFFu, UIBitmap::kWholeTexture, 0, false);
        });
    };
    // The pieces are made and loaded from the layout just once, so a second Load does not add them
    // again.
    if (!m_caretBitmap) {
        m_caretBitmap = bitmap();
        if (const TiXmlElement* e = element ? element->FirstChildElement("Caret") : nullptr)
            m_caretBitmap->Load(e);
    }
    if (!m_highlight) {
        m_highlight = bitmap();
        if (const TiXmlElement* e = element ? element->FirstChildElement("Highlight") : nullptr)
            m_highlight->Load(e);
        m_highlight->SetVisible(false);
        // The highlight goes in ahead of the caret, which puts the caret later among the children.
        InsertPiece(m_highlight);
        InsertPiece(m_caretBitmap);
    }
    // Comes after FontID was read, since the caret's height follows the font.
    m_caretBitmap->SetSize(utlPoint(3, UIFont::GetScaledHeight(Font())));
    m_caretBitmap->SetChildAnchor(eWidgetAnchor_Top);
    m_caretBitmap->SetVisible(false);
    if (element) {
        if (UIParseInt(element->Attribute("allowIME"), v))
            m_allowIME = v != 0;
        if (UIParseInt(element->Attribute("consumeAllKeyboardEvents"), v))
            m_consumeAll = v != 0;
        if (UIParseInt(element->Attribute("lengthLimit"), v))
            m_lengthLimit = v;
    }
    // Placed after the attributes so that allowIME="1" in a layout cannot override the ban.
    if (m_imeForbidden)
        m_allowIME = false;
    if (m_allowIME)
        ReadIMEState();
    UpdateSet().insert(this);
    m_caretDirty = m_runsDirty = true;
    return node ? Widget::Load(node) : 0;
}

PyObject* EditBox::CreatePyUIObject()
{
    return ::CreatePyUIObject("EditBox", static_cast<Widget*>(this), EditBoxMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

PasswordBox::PasswordBox(const utlPoint& size, bool visible) : EditBox(size, visible, false)
{
    // EditBox::Load reads this flag and switches input methods off whatever the layout says.
    m_imeForbidden = true;
}

int PasswordBox::OnMouseDrag(MouseEvent*)
{
    // Ends the event here, where EditBox lets it pass on unhandled.
    return eHandledStop;
}

int PasswordBox::Load(const TiXmlNode* node)
{
    const TiXmlElement* element = node ? node->ToElement() : nullptr;
    int32_t v = 0;
    if (element && UIParseInt(element->Attribute("drawableChar"), v))
        m_drawableChar = char16_t(v);
    return EditBox::Load(node);
}

PyObject* PasswordBox::CreatePyUIObject()
{
    return ::CreatePyUIObject("PasswordBox", static_cast<Widget*>(this), EditBoxMethodChain(),
                              new PyAttributeFunctor<WidgetComposite>(this, &WidgetComposite::GetAttribute), nullptr);
}

namespace {

// On null the callers return null at once without setting an exception, so they rely on
// PyWidgetSelf for it.
EditBox* Self(PyObject* self)
{
    return PyWidgetSelf<EditBox>(self);
}

// A str argument up to its first zero unit; TypeError for anything else.
bool TextArgument(PyObject* object, std::u16string& out)
{
    if (!PyTextToUtf16(object, out)) {
        PyErr_SetString(PyExc_TypeError, "argument must be a str");
        return false;
    }
    out = UpToZero(out);
    return true;
}

PyObject* PyClear(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":Clear"))
        return nullptr;
    EditBox* box = Self(self);
    if (!box)
        return nullptr;
    box->Clear();
    Py_RETURN_NONE;
}

PyObject* PyGetText(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetText"))
        return nullptr;
    EditBox* box = Self(self);
    return box ? PyTextFromUtf16(box->GetText()) : nullptr;
}

// One body for the three setters that take a text. The method is a template argument, and the
// format carries the name Python shows in argument errors. The converted text is wiped on failure
// as well as on success.
template <void (EditBox::*Set)(const std::u16string&)>
PyObject* PySetTextLike(PyObject* self, PyObject* args, const char* format)
{
    PyObject* object = nullptr;
    if (!PyArg_ParseTuple(args, format, &object))
        return nullptr;
    EditBox* box = Self(self);
    if (!box)
        return nullptr;
    std::u16string text;
    WipeOnExit wipe{text};
    if (!TextArgument(object, text))
        return nullptr;
    (box->*Set)(text);
    Py_RETURN_NONE;
}

PyObject* PySetText(PyObject* s, PyObject* a)
{
    return PySetTextLike<&EditBox::SetText>(s, a, "O:SetText");
}

PyObject* PyAddText(PyObject* s, PyObject* a)
{
    return PySetTextLike<&EditBox::AddText>(s, a, "O:AddText");
}

PyObject* PySetReservedText(PyObject* s, PyObject* a)
{
    return PySetTextLike<&EditBox::SetReservedText>(s, a, "O:SetReservedText");
}

PyObject* PyGetReservedText(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":GetReservedText"))
        return nullptr;
    EditBox* box = Self(self);
    return box ? PyTextFromUtf16(box->GetReservedText()) : nullptr;
}

PyObject* PySetLengthLimit(PyObject* self, PyObject* args)
{
    int limit = 0;
    if (!PyArg_ParseTuple(args, "i:SetLengthLimit", &limit))
        return nullptr;
    EditBox* box = Self(self);
    if (!box)
        return nullptr;
    box->SetLengthLimit(limit);
    Py_RETURN_NONE;
}

PyObject* PySetValidator(PyObject* self, PyObject* args)
{
    const char* name = nullptr;
    if (!PyArg_ParseTuple(args, "s:SetValidator ", &name))
        return nullptr;
    EditBox* box = Self(self);
    if (!box)
        return nullptr;
    // The result is not passed on: an unknown name keeps the current validator and raises nothing.
    box->SetValidator(name);
    Py_RETURN_NONE;
}

PyObject* PySetNumericValidatorLimits(PyObject* self, PyObject* args)
{
    int minimum = 0, maximum = 0;
    if (!PyArg_ParseTuple(args, "ii:SetNumericValidatorLimits", &minimum, &maximum))
        return nullptr;
    EditBox* box = Self(self);
    if (!box)
        return nullptr;
    // A box without a validator raises RuntimeError, while a validator of another kind than
    // numeric is left alone and the call succeeds.
    if (!box->GetValidator()) {
        corReportErrorOrAbort(kSource, __LINE__, corLevelError, "SetNumericValidatorLimits: the box has no validator");
        PyErr_SetString(PyExc_RuntimeError, "the edit box has no validator");
        return nullptr;
    }
    if (auto* numeric = dynamic_cast<InputValidatorNumeric*>(box->GetValidator()))
        numeric->SetLimits(minimum, maximum);
    Py_RETURN_NONE;
}

PyObject* PySelectAll(PyObject* self, PyObject* args)
{
    if (!PyArg_ParseTuple(args, ":SelectAll"))
        return nullptr;
    EditBox* box = Self(self);
    if (!box)
        return nullptr;
    box->SelectAll();
    Py_RETURN_NONE;
}

// Python reads the table up to the row of nulls, which must stay last. METH_VARARGS makes the
// arguments a tuple even when there are none, as PyArg_ParseTuple needs.
PyMethodDef g_editMethods[] = {
    {"Clear", PyClear, METH_VARARGS, nullptr},
    {"GetText", PyGetText, METH_VARARGS, nullptr},
    {"SetText", PySetText, METH_VARARGS, nullptr},
    {"GetReservedText", PyGetReservedText, METH_VARARGS, nullptr},
    {"SetReservedText", PySetReservedText, METH_VARARGS, nullptr},
    {"AddText", PyAddText, METH_VARARGS, nullptr},
    {"SetLengthLimit", PySetLengthLimit, METH_VARARGS, nullptr},
    {"SetValidator", PySetValidator, METH_VARARGS, nullptr},
    {"SetNumericValidatorLimits", PySetNumericValidatorLimits, METH_VARARGS, nullptr},
    {"SelectAll", PySelectAll, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

const PyUIMethodChain* EditBoxMethodChain()
{
    // Built at the first call and kept for the life of the program, so the pointer handed to each
    // Python object stays valid. It links these methods to the general widget ones.
    static const PyUIMethodChain chain{g_editMethods, WidgetMethodChain()};
    return &chain;
}

}  // namespace
