#pragma once
// The single-line text entry: a 16-bit text with a caret and a selection
// (start is the anchor, end follows the caret), a prompt drawn in front of
// it (the reserved text, never edited or masked), a length limit, an
// optional validator, horizontal scrolling that keeps the caret in view,
// its own key repeat (600 ms, then every 100 ms) and caret blink (500 ms),
// IME composition, and dropped text. Every insertion and every erase sends
// one ValueChanged to the box itself. Refused input (limit, validator, a
// character no glyph range holds, a control character) changes nothing and
// is still consumed. Two children of its own: the highlight behind the
// selection and the caret. The text's storage is wiped whenever it is
// cleared, replaced, grown or freed. Main thread only.
#include "client/mv/ui/base/widgetcomposite.h"
#include "client/mv/ui/input/inputevents.h"

#include <string>
#include <vector>

class InputValidator;
class UIBitmap;
class gfxFont;

class EditBox : public WidgetComposite {
public:
    struct Run {
        std::u16string text;
        bool highlighted = false;
        int32_t x = 0;
        int32_t y = 0;
    };
    static constexpr uint32_t kRepeatDelay = 600;
    static constexpr uint32_t kRepeatInterval = 100;
    static constexpr uint32_t kBlinkInterval = 500;

    EditBox(const utlPoint& size, bool visible, bool consumeAllKeyboardEvents = true);
    ~EditBox() override;

    Widget* GetWidgetAtPoint(const utlPoint& point) override;
    int OnKeyDown(KeyboardEvent* event) override;
    int OnKeyChar(KeyboardEvent* event) override;
    int OnKeyUp(KeyboardEvent* event) override;
    int OnKeyIME(KeyboardEvent* event) override;
    int OnMouseDown(MouseEvent* event) override;
    int OnMouseUp(MouseEvent* event) override;
    int OnMouseMove(MouseEvent* event) override;
    int OnMouseDrag(MouseEvent* event) override;
    int OnMouseEnter(MessageEvent* event) override;
    int OnMouseExit(MessageEvent* event) override;
    int OnKeyboardFocusReceived(MessageEvent* event) override;
    int OnKeyboardFocusLost(MessageEvent* event) override;
    int OnDNDEnter(MessageEvent* event) override;
    int OnDNDExit(MessageEvent* event) override;
    int OnDNDDrop(MessageEvent* event) override;
    int OnDNDEnd(MessageEvent* event) override;
    int Load(const TiXmlNode* node) override;
    void OnVisibilityChanged(Widget* origin, bool visible) override;
    void SetSize(const utlPoint& size) override;
    void Render(Window* window, RenderContext& context) override;
    void Relayout() override;
    void Enable(bool enable) override;
    void Update(uint32_t elapsedMilliseconds) override;
    PyObject* CreatePyUIObject() override;
    int InsertChild(Widget* child) override;
    int InsertChild(Widget* child, Widget* sibling) override;
    int RemoveChild(Widget* child) override;

    virtual char16_t GetDisplayChar(char16_t c) const { return c; }
    virtual std::u16string ToDisplayText(const std::u16string& text) const;

    // Script-facing operations.
    void Clear();
    const std::u16string& GetText() const { return m_text; }
    // Refused as a whole by the validator: nothing changes. Longer than the
    // limit: the box is left empty. One ValueChanged when it went in.
    void SetText(const std::u16string& text);
    void AddText(const std::u16string& text);
    const std::u16string& GetReservedText() const { return m_reserved; }
    void SetReservedText(const std::u16string& text);
    void SetLengthLimit(int32_t limit);
    int32_t GetLengthLimit() const { return m_lengthLimit; }
    // False, changing nothing, for a name the registry lacks.
    bool SetValidator(const std::string& name);
    InputValidator* GetValidator() const { return m_validator; }
    void SelectAll();
    void SetFont(const std::string& fontId);
    const std::string& GetFontID() const { return m_fontId; }
    void SetTextColors(uint32_t text, uint32_t highlighted);

    uint32_t GetCaret() const { return m_caret; }
    int32_t GetSelectionStart() const { return m_selStart; }
    int32_t GetSelectionEnd() const { return m_selEnd; }
    bool HasSelection() const { return m_selStart != m_selEnd; }
    // Runs the layout now (Render does it first).
    void Layout();
    uint32_t GetFirstVisible() const { return m_firstVisible; }
    uint32_t GetLastVisible() const { return m_lastVisible; }
    const std::vector<Run>& GetRuns() const { return m_runs; }
    UIBitmap* GetCaretBitmap() const { return m_caretBitmap; }
    UIBitmap* GetHighlight() const { return m_highlight; }
    bool IsFocused() const { return m_focused; }
    bool IsComposing() const { return m_composing; }
    bool IsIMEActive() const { return m_imeActive; }
    bool GetAllowIME() const { return m_allowIME; }
    bool GetConsumeAllKeyboardEvents() const { return m_consumeAll; }
    void SetSoundIds(int32_t addChar, int32_t delChar, int32_t cursor);
    // The character index under a screen x in UI units.
    uint32_t IndexAtX(int32_t x) const;

protected:
    // The password box never takes IME compositions (they show in clear).
    bool m_imeForbidden = false;

private:
    const gfxFont* Font() const;
    int32_t Width(const std::u16string& display, size_t from, size_t to) const;
    int32_t ReservedWidth() const;
    bool Accepts(char16_t c) const;
    void Reset();
    void ClearSelection();
    void SetSelection(int32_t start, int32_t end);
    void ExtendSelection(int32_t anchor, int32_t end);
    void SetCaret(int32_t index);
    bool InsertText(uint32_t index, const std::u16string& text);
    bool InsertChar(uint32_t index, char16_t c);
    void EraseText(uint32_t index, uint32_t count);
    void DeleteSelection();
    void SendValueChanged();
    void Play(int32_t soundId) const;
    void RecomputeLast(const std::u16string& display);
    void RecomputeFirst(const std::u16string& display);
    void MoveCaret(int command, const KeyboardEvent& event);
    void ShowCaretNow();
    void ReadIMEState();
    void RemoveTextCursor();
    void RememberForRepeat(const KeyboardEvent& event);

    std::string m_fontId;
    uint32_t m_textColour = 0xFFFFFFFFu;
    uint32_t m_highlightColour = 0xFFFFFFFFu;
    InputValidator* m_validator = nullptr;
    int32_t m_lengthLimit = -1;
    bool m_allowIME = false;
    bool m_imeActive = false;
    bool m_composing = false;
    bool m_consumeAll;
    UIBitmap* m_caretBitmap = nullptr;
    UIBitmap* m_highlight = nullptr;
    std::u16string m_text;
    std::u16string m_reserved;
    std::vector<Run> m_runs;
    int32_t m_selStart = 0;
    int32_t m_selEnd = 0;
    uint32_t m_caret = 0;
    uint32_t m_blinkTime = 0;
    bool m_repeatArmed = false;
    uint32_t m_repeatTime = 0;
    KeyboardEvent m_repeatEvent;
    uint32_t m_firstVisible = 0;
    uint32_t m_lastVisible = 0;
    bool m_focused = false;
    bool m_caretDirty = true;
    bool m_runsDirty = true;
    bool m_mouseSelecting = false;
    int32_t m_addCharSound = 10000025;
    int32_t m_delCharSound = 10000025;
    int32_t m_cursorSound = 0;
};

// Shows a masking character (U+25CF unless "drawableChar" names another)
// for every character; the reserved text is shown as stored.
class PasswordBox : public EditBox {
public:
    PasswordBox(const utlPoint& size, bool visible);

    int OnMouseDrag(MouseEvent* event) override;
    int Load(const TiXmlNode* node) override;
    PyObject* CreatePyUIObject() override;
    char16_t GetDisplayChar(char16_t) const override { return m_drawableChar; }

    void SetDrawableChar(char16_t c) { m_drawableChar = c; }
    char16_t GetDrawableChar() const { return m_drawableChar; }

private:
    char16_t m_drawableChar = 0x25CF;
};

// Zeroes a text's whole buffer, then empties it.
void UIWipeText(std::u16string& text);
