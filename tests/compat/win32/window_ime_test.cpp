/*
 * Drives input-method composition by pushing SDL editing and text events at the fixture's window
 * and checking the WM_IME messages, the strings held by the input context and the WM_CHAR messages
 * that follow. An editing event opens or updates a composition; a text event commits it, and an
 * empty editing event cancels it. With no context associated, editing events produce no messages,
 * but committed text still arrives as characters.
 */
#include "window_fixture.h"

#include "compat/win32/ime.h"

#include <string>

namespace {

class ImeTest : public WindowTest {
protected:
    SDL_Event Editing(const char* utf8)
    {
        SDL_Event e{};
        e.type = SDL_TEXTEDITING;
        e.edit.windowID = mvcompat::SdlWindowIdOf(hwnd_);
        SDL_strlcpy(e.edit.text, utf8, sizeof(e.edit.text));
        return e;
    }
    // Asks twice: a null buffer yields the size in bytes, then the string is filled. The size is
    // divided by sizeof(wchar_t) for the length, and an error, which is negative, reads as an
    // empty string.
    std::wstring Read(DWORD which)
    {
        HIMC context = ImmGetContext(hwnd_);
        LONG bytes = ImmGetCompositionStringW(context, which, nullptr, 0);
        std::wstring s(static_cast<size_t>(bytes > 0 ? bytes : 0) / sizeof(wchar_t), L'\0');
        if (bytes > 0)
            ImmGetCompositionStringW(context, which, s.data(), static_cast<DWORD>(bytes));
        ImmReleaseContext(hwnd_, context);
        return s;
    }
};

TEST_F(ImeTest, CompositionThenResultThenCharacters)
{
    Push(Editing("\xE3\x81\x8B"));  // U+304B
    Drain();
    auto start = Only({WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION});
    ASSERT_EQ(start.size(), 2u);
    EXPECT_EQ(start[0].message, static_cast<UINT>(WM_IME_STARTCOMPOSITION));
    // The lParam flags tell which string changed: GCS_COMPSTR while composing, GCS_RESULTSTR on
    // commit.
    EXPECT_EQ(start[1].lParam & GCS_COMPSTR, GCS_COMPSTR);
    EXPECT_EQ(Read(GCS_COMPSTR), L"\u304B");

    seen_.clear();
    Push(Text("\xE6\xBC\xA2\xF0\x9F\x98\x80"));  // U+6F22 U+1F600 committed
    Drain();
    auto end = Only({WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION});
    ASSERT_EQ(end.size(), 2u);
    EXPECT_EQ(end[0].lParam & GCS_RESULTSTR, GCS_RESULTSTR);
    EXPECT_EQ(end[1].message, static_cast<UINT>(WM_IME_ENDCOMPOSITION));
    EXPECT_EQ(Read(GCS_RESULTSTR), L"\u6F22\U0001F600");
    EXPECT_EQ(Read(GCS_COMPSTR), L"");
    // Left to the default procedure, the result arrives as UTF-16 characters.
    std::u16string chars;
    // Each WM_CHAR carries one UTF-16 unit. U+1F600 lies above 0xFFFF and arrives as the pair D83D
    // DE00, so two committed characters give three messages.
    for (const Seen& s : Only({WM_CHAR}))
        chars += static_cast<char16_t>(s.wParam);
    EXPECT_EQ(chars, u"\u6F22\xD83D\xDE00");
}

TEST_F(ImeTest, CancelledCompositionEndsEmpty)
{
    Push(Editing("ab"));
    // Empty editing text means the composition was abandoned, so it ends and leaves no composition
    // string.
    Push(Editing(""));
    Drain();
    auto flow = Only({WM_IME_STARTCOMPOSITION, WM_IME_ENDCOMPOSITION});
    ASSERT_EQ(flow.size(), 2u);
    EXPECT_EQ(flow[1].message, static_cast<UINT>(WM_IME_ENDCOMPOSITION));
    EXPECT_EQ(Read(GCS_COMPSTR), L"");
}

TEST_F(ImeTest, WithoutAContextTypingStillGivesCharactersAndCompositionIsOff)
{
    // Associating null detaches the window's context and returns it, and own is needed to put it
    // back later. SDL text input has to stay active, or plain typing would stop as well.
    HIMC own = ImmAssociateContext(hwnd_, nullptr);
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(SDL_IsTextInputActive());
    Push(Editing("\xE3\x81\x8B"));  // would start a composition with a context
    Push(Text("a\xC3\xA9"));          // plain typing: 'a' U+00E9
    Drain();
    EXPECT_TRUE(Only({WM_IME_STARTCOMPOSITION, WM_IME_COMPOSITION, WM_IME_ENDCOMPOSITION}).empty());
    std::u16string chars;
    for (const Seen& s : Only({WM_CHAR}))
        chars += static_cast<char16_t>(s.wParam);
    EXPECT_EQ(chars, u"a\u00E9");

    // Giving the context back brings composition back.
    EXPECT_EQ(ImmAssociateContext(hwnd_, own), nullptr);
    seen_.clear();
    Push(Editing("ab"));
    Drain();
    EXPECT_EQ(Only({WM_IME_STARTCOMPOSITION}).size(), 1u);
    // Ends the composition just opened, so none is still running when the window is destroyed.
    Push(Editing(""));
    Drain();
}

// Uses a context that belongs to no window.
TEST(ImeContext, ModesAreRecordedAndAssociationRestores)
{
    HIMC context = ImmCreateContext();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(ImmSetConversionStatus(context, IME_CMODE_NATIVE, IME_SMODE_AUTOMATIC));
    DWORD conversion = 0, sentence = 0;
    ASSERT_TRUE(ImmGetConversionStatus(context, &conversion, &sentence));
    EXPECT_EQ(conversion, static_cast<DWORD>(IME_CMODE_NATIVE));
    EXPECT_EQ(sentence, static_cast<DWORD>(IME_SMODE_AUTOMATIC));
    wchar_t empty = 0;
    EXPECT_TRUE(ImmSetCompositionStringW(context, SCS_SETSTR, &empty, 0, nullptr, 0));
    EXPECT_EQ(mvcompat::LastSetCompositionString(), L"");
    EXPECT_TRUE(ImmDestroyContext(context));
    EXPECT_FALSE(ImmDestroyContext(context));
    // A destroyed context gives an error code rather than 0, which would mean an empty
    // composition.
    EXPECT_EQ(ImmGetCompositionStringW(context, GCS_COMPSTR, nullptr, 0), IMM_ERROR_GENERAL);
    // The low word of a keyboard layout handle is a language id. Only the primary language is
    // compared, so regional variants may differ.
    EXPECT_EQ(PRIMARYLANGID(LOWORD(reinterpret_cast<uintptr_t>(GetKeyboardLayout(0)))),
              PRIMARYLANGID(GetUserDefaultLangID()));
}

}  // namespace
