/*
 * Checks the Win32 message box calls: which button is the default for each button set, what an
 * injected handler receives, how wide text is converted, and what is printed when headless. In the
 * fixture tests a box goes to Record, which stores its fields in script_ and returns the answer
 * preset there. A test therefore sets script_.answer, makes the call, and then reads script_.seen.
 * The two plain TESTs install no handler.
 */
#include "compat/win32/messagebox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Seen {
    std::string text, caption;
    UINT type = 0;
    int defaultAnswer = 0;
    HWND owner = nullptr;
};

struct Script {
    std::vector<Seen> seen;
    int answer = 0;
};

// Copies the box into the Script behind user. Seen owns its strings, so the entries stay readable
// after the box itself is gone.
int Record(const MessageBoxRequest& box, void* user)
{
    auto* s = static_cast<Script*>(user);
    s->seen.push_back({box.text, box.caption, box.type, box.defaultAnswer, box.owner});
    return s->answer;
}

class MessageBoxTest : public testing::Test {
protected:
    // The handler is given the address of a fixture member, so TearDown has to replace it before
    // script_ is destroyed.
    void SetUp() override { previous_ = SetMessageBoxHandler(&Record, &script_); }
    void TearDown() override { SetMessageBoxHandler(previous_, nullptr); }
    Script script_;
    MessageBoxHandler previous_ = nullptr;
};

TEST(MessageBoxDefaults, DefaultButtonOfEachSet)
{
    // The low four bits choose the button set and bits 8 to 11 the default button. MB_YESNO |
    // MB_DEFBUTTON2 is 0x104 and gives the second button, IDNO; icon and modality bits must not
    // change the result.
    struct Case {
        UINT type;
        int answer;
    } cases[] = {
        {MB_OK, IDOK},
        {MB_OKCANCEL, IDOK},
        {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {MB_ABORTRETRYIGNORE | MB_ICONHAND | MB_TASKMODAL, IDABORT},
        {MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        {MB_YESNO | MB_ICONQUESTION, IDYES},
        {MB_YESNO | MB_DEFBUTTON2, IDNO},
        // A default beyond the set falls back to the first button.
        {MB_YESNO | MB_DEFBUTTON3, IDYES},
        {MB_OK | MB_DEFBUTTON4, IDOK},
        {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {MB_RETRYCANCEL, IDRETRY},
        {MB_CANCELTRYCONTINUE | MB_DEFBUTTON2, IDTRYAGAIN},
        {0x7, 0},  // no such set
    };
    for (const Case& c : cases)
        EXPECT_EQ(mvcompat::MessageBoxDefaultAnswer(c.type), c.answer) << std::hex << c.type;
}

TEST_F(MessageBoxTest, InjectedAnswerReachesCallerWithTheBox)
{
    HWND owner = reinterpret_cast<HWND>(0x1234);
    script_.answer = IDCANCEL;
    EXPECT_EQ(MessageBoxA(owner, "ERROR - a.cpp(7) : broken", "Program error", MB_OKCANCEL), IDCANCEL);
    script_.answer = IDRETRY;
    EXPECT_EQ(MessageBoxExA(nullptr, "assert", "x Application Error!",
                            MB_ABORTRETRYIGNORE | MB_ICONHAND | MB_TASKMODAL | MB_SETFOREGROUND |
                                MB_TOPMOST,
                            0),
              IDRETRY);
    ASSERT_EQ(script_.seen.size(), 2u);
    EXPECT_EQ(script_.seen[0].text, "ERROR - a.cpp(7) : broken");
    EXPECT_EQ(script_.seen[0].caption, "Program error");
    EXPECT_EQ(script_.seen[0].type, MB_OKCANCEL);
    EXPECT_EQ(script_.seen[0].defaultAnswer, IDOK);
    EXPECT_EQ(script_.seen[0].owner, owner);
    EXPECT_EQ(script_.seen[1].type & MB_TOPMOST, MB_TOPMOST);
}

TEST_F(MessageBoxTest, WideTextArrivesAsUtf8AndMissingCaptionIsError)
{
    script_.answer = IDYES;
    EXPECT_EQ(MessageBoxW(nullptr, L"Gr\u00FC\u00DFe \U0001F600", nullptr, MB_YESNO), IDYES);
    ASSERT_EQ(script_.seen.size(), 1u);
    // The literal is split because a hex escape swallows every hex digit after it: without the
    // break, \x9F and the letter e would be read as one escape.
    EXPECT_EQ(script_.seen[0].text, "Gr\xC3\xBC\xC3\x9F" "e \xF0\x9F\x98\x80");
    EXPECT_EQ(script_.seen[0].caption, "Error");
}

TEST_F(MessageBoxTest, UnknownButtonSetFailsWithoutAsking)
{
    // Zero is also the script's preset answer here, so the empty seen list is what proves the
    // handler was not asked.
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", 0x9), 0);
    EXPECT_TRUE(script_.seen.empty());
}

TEST(MessageBoxHeadless, PrintsToStderrAndAnswersDefault)
{
    ASSERT_TRUE(mvcompat::IsHeadless());  // the test runner sets MV_HEADLESS=1
    testing::internal::CaptureStderr();
    int answer = MessageBoxA(nullptr, "Do you wish to continue anyway?", "Morvane",
                             MB_YESNO | MB_ICONWARNING | MB_TOPMOST | MB_DEFBUTTON2);
    std::string err = testing::internal::GetCapturedStderr();
    // MB_DEFBUTTON2 on a Yes/No box makes No the default.
    EXPECT_EQ(answer, IDNO);
    EXPECT_NE(err.find("Morvane: Do you wish to continue anyway?"), std::string::npos) << err;
    EXPECT_NE(err.find("answered No"), std::string::npos) << err;
}

}  // namespace
