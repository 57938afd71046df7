// IME compositions into an edit box through the window layer's real path:
// SDL text-editing and text-input events pushed into SDL's queue become the
// IME start, composition and end messages of a compat window and its input
// context; the window hands each to the box as the game client's window
// hook does (an eKeyIME event: the message as sub-code, wParam as key code,
// lParam as modifiers).
#include "compat/win32/ime.h"
#include "widget_fixture.h"

#include <SDL.h>

using namespace uitest;

namespace {

EditBox* g_box = nullptr;
std::vector<int> g_answers;

LRESULT Hook(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (g_box && (message == WM_IME_STARTCOMPOSITION || message == WM_IME_COMPOSITION ||
                  message == WM_IME_ENDCOMPOSITION || message == WM_IME_NOTIFY || message == WM_INPUTLANGCHANGE)) {
        KeyboardEvent k;
        k.EventCode = KeyboardEvent::eKeyIME;
        k.EventSubCode = message;
        k.KeyCode = int32_t(wParam);
        k.Modifiers = uint32_t(lParam);
        g_answers.push_back(g_box->OnKeyIME(&k));
        return 0;
    }
    return DefWindowProcA(hwnd, message, wParam, lParam);
}

class IMETest : public WidgetTest {
protected:
    void SetUp() override
    {
        WidgetTest::SetUp();
        WNDCLASSEXA wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Hook;
        wc.lpszClassName = "IMETestWindow";
        RegisterClassExA(&wc);
        hwnd = CreateWindowExA(0, "IMETestWindow", "IME", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                               nullptr, nullptr);
        ASSERT_NE(hwnd, nullptr);
        ASSERT_EQ(ui->Init(nullptr, hwnd, nullptr, utlPoint(1280, 960), utlPoint(1706, 960), &RecordSound, nullptr), 0);
        ui->SetResolution(1280, 960);
        LoadFonts("<LoadedFontFile>DejaVuSansMono.ttf</LoadedFontFile>");
        Define("<Font id=\"FontIDWide\">" + Entry(kFace, 12, "", 0, 65535) + "</Font>");
        DefineTextures({"Caret"});
        g_box = Make<EditBox>("<EditBox allowIME=\"1\"><FontID>Wide</FontID><Caret><textureDef>Caret</textureDef>"
                              "</Caret><size><width>200</width><height>24</height></size><enabled>true</enabled>"
                              "</EditBox>");
        ASSERT_NE(g_box, nullptr);
        Router()->SetKeyboardFocus(g_box);
        g_answers.clear();
    }
    void TearDown() override
    {
        g_box = nullptr;
        if (hwnd)
            DestroyWindow(hwnd);
        UnregisterClassA("IMETestWindow", nullptr);
        WidgetTest::TearDown();
    }
    void Push(Uint32 type, const char* utf8)
    {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_TEXTEDITING) {
            e.edit.windowID = mvcompat::SdlWindowIdOf(hwnd);
            SDL_strlcpy(e.edit.text, utf8, sizeof e.edit.text);
        } else {
            e.text.windowID = mvcompat::SdlWindowIdOf(hwnd);
            SDL_strlcpy(e.text.text, utf8, sizeof e.text.text);
        }
        SDL_PushEvent(&e);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message != WM_CHAR)
                DispatchMessageA(&msg);
    }
    HWND hwnd = nullptr;
};

TEST_F(IMETest, ACompositionShowsSelectedAndItsResultGoesInPlain)
{
    ASSERT_TRUE(g_box->GetAllowIME());
    g_box->SetText(u"ab");
    Push(SDL_TEXTEDITING, "\xE3\x81\x8B");  // U+304B
    EXPECT_TRUE(g_box->IsComposing());
    EXPECT_EQ(g_box->GetText(), u"ab\u304B");
    EXPECT_EQ(g_box->GetSelectionStart(), 2);
    EXPECT_EQ(g_box->GetSelectionEnd(), 3);
    EXPECT_EQ(g_box->GetCaret(), 3u);
    // Backspace while composing leaves the box alone.
    Send(KeyDown(8));
    EXPECT_EQ(g_box->GetText(), u"ab\u304B");
    // A longer composition replaces the shown one.
    Push(SDL_TEXTEDITING, "\xE3\x81\x8B\xE3\x82\x93");  // U+304B U+3093
    EXPECT_EQ(g_box->GetText(), u"ab\u304B\u3093");
    EXPECT_EQ(g_box->GetSelectionEnd(), 4);
    // The result, beyond 16 bits too, replaces the selection, unselected.
    Push(SDL_TEXTINPUT, "\xE6\xBC\xA2\xF0\x9F\x98\x80");  // U+6F22 U+1F600
    EXPECT_FALSE(g_box->IsComposing());
    EXPECT_EQ(g_box->GetText(), u"ab\u6F22\xD83D\xDE00");
    EXPECT_FALSE(g_box->HasSelection());
    EXPECT_EQ(g_box->GetCaret(), 5u);
    for (int answer : g_answers)
        EXPECT_EQ(answer, EventHandler::eNotHandled);  // the mapper still sees them
    EXPECT_GE(g_answers.size(), 5u);
}

TEST_F(IMETest, ACompositionTheLimitRefusesClearsTheInputMethodsString)
{
    g_box->SetLengthLimit(2);
    g_box->SetText(u"ab");
    HIMC context = ImmGetContext(hwnd);
    ASSERT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, L"zz", 2 * sizeof(wchar_t), nullptr, 0));
    ASSERT_EQ(mvcompat::LastSetCompositionString(), L"zz");
    Push(SDL_TEXTEDITING, "x");
    EXPECT_EQ(g_box->GetText(), u"ab");
    EXPECT_EQ(mvcompat::LastSetCompositionString(), L"");
    ImmReleaseContext(hwnd, context);
}

// The keyboard layout's language against the user's: the window layer gives
// both from the user's locale, so a language change turns the IME state
// off; a conversion-mode change sets it to the open status.
TEST_F(IMETest, TheIMEStateFollowsTheNotifications)
{
    KeyboardEvent k;
    k.EventCode = KeyboardEvent::eKeyIME;
    k.EventSubCode = WM_IME_NOTIFY;
    k.KeyCode = IMN_SETCONVERSIONMODE;
    EXPECT_EQ(g_box->OnKeyIME(&k), EventHandler::eNotHandled);
    EXPECT_TRUE(g_box->IsIMEActive());  // open
    k.EventSubCode = WM_INPUTLANGCHANGE;
    k.KeyCode = 0;
    EXPECT_EQ(g_box->OnKeyIME(&k), EventHandler::eNotHandled);
    EXPECT_FALSE(g_box->IsIMEActive());
    k.EventSubCode = WM_IME_NOTIFY;
    k.KeyCode = IMN_SETCONVERSIONMODE;
    g_box->OnKeyIME(&k);
    k.KeyCode = IMN_SETOPENSTATUS;  // re-read: the same language, off
    g_box->OnKeyIME(&k);
    EXPECT_FALSE(g_box->IsIMEActive());
    EXPECT_EQ(PRIMARYLANGID(LOWORD(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)))),
              PRIMARYLANGID(GetUserDefaultLangID()));
}

}  // namespace

namespace {

// With NumLock on, the numpad's 4 types a digit (its character comes after)
// and moves nothing; held with shift it moves the caret, and being a numpad
// key with NumLock on it keeps no selection.
TEST_F(IMETest, TheNumpadWithNumLockOn)
{
    auto numLock = [this](bool on) {
        SDL_Event e{};
        e.type = SDL_KEYUP;
        e.key.windowID = mvcompat::SdlWindowIdOf(hwnd);
        e.key.state = SDL_RELEASED;
        e.key.keysym.scancode = SDL_SCANCODE_F24;
        e.key.keysym.sym = SDL_GetKeyFromScancode(SDL_SCANCODE_F24);
        e.key.keysym.mod = on ? KMOD_NUM : 0;
        SDL_PushEvent(&e);
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&msg);
        return (GetKeyState(VK_NUMLOCK) & 1) != 0;
    };
    ASSERT_TRUE(numLock(true));
    g_box->SetText(u"abc");
    Send(KeyDown(100));
    EXPECT_EQ(g_box->GetCaret(), 3u);
    Send(KeyDown(100, UIEvent::eModShift));
    EXPECT_EQ(g_box->GetCaret(), 2u);
    EXPECT_FALSE(g_box->HasSelection());
    Send(KeyDown(37, UIEvent::eModShift));  // the arrow key selects
    EXPECT_TRUE(g_box->HasSelection());
    ASSERT_FALSE(numLock(false));
}

}  // namespace
