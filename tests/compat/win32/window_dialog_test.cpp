/*
 * Runs modal dialogs without a user by answering the message box that stands in for them.
 * DialogBoxParamA sends WM_INITDIALOG to the dialog procedure, shows the texts through the
 * installed handler, and passes the handler's answer back to the procedure as WM_COMMAND. The
 * procedure then calls EndDialog, whose value DialogBoxParamA returns. The fixture installs the
 * handler and the global command list before each test and removes both afterwards.
 */
#include "compat/win32/clipboard.h"
#include "compat/win32/dialog.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/resources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Keeps the last request and a count of requests; answer is what the handler replies, IDOK unless
// a test changes it.
struct Box {
    std::string caption, text;
    int answer = IDOK;
    int shown = 0;
};

int Answer(const MessageBoxRequest& request, void* user)
{
    auto* box = static_cast<Box*>(user);
    box->caption = request.caption;
    box->text = request.text;
    ++box->shown;
    return box->answer;
}

// A dialog procedure has no user pointer, so CrashProc reaches the fixture's list through this
// global. It is valid only between SetUp and TearDown.
std::vector<WPARAM>* g_commands = nullptr;
int g_cursorShown = 0;

// A procedure shaped like the crash dialog's.
INT_PTR CrashProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        // lParam is the last argument of DialogBoxParamA, here the report text.
        SetDlgItemTextA(dialog, 1001, reinterpret_cast<const char*>(lParam));
        wchar_t notice[256];
        LoadStringW(nullptr, 118, notice, 256);
        SetDlgItemTextW(dialog, 1004, notice);
        SendDlgItemMessageA(dialog, 1004, EM_SETEVENTMASK, 0, ENM_LINK);
        SendDlgItemMessageA(dialog, 1004, EM_AUTOURLDETECT, TRUE, 0);
        // ShowCursor returns the new display count. The matching ShowCursor(FALSE) in WM_COMMAND
        // brings it back to 0.
        g_cursorShown = ShowCursor(TRUE);
        return TRUE;
    }
    case WM_COMMAND:
        g_commands->push_back(wParam);
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            g_cursorShown = ShowCursor(FALSE);
            EndDialog(dialog, LOWORD(wParam) == IDOK ? 1 : 2);
        }
        return TRUE;
    default:
        return FALSE;
    }
}

// Accepts WM_INITDIALOG, ignores every command and never calls EndDialog.
INT_PTR Deaf(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

class DialogTest : public testing::Test {
protected:
    void SetUp() override
    {
        g_commands = &commands_;
        previous_ = SetMessageBoxHandler(&Answer, &box_);
    }
    void TearDown() override
    {
        // box_ is a member, so the handler that points to it must be gone before the fixture is
        // destroyed.
        SetMessageBoxHandler(previous_, nullptr);
        g_commands = nullptr;
    }
    Box box_;
    std::vector<WPARAM> commands_;
    MessageBoxHandler previous_ = nullptr;
};

TEST_F(DialogTest, CrashDialogShowsItsTextsAndEndsOnOk)
{
    const char* report = "FATAL - main.cpp(12) : Unhandled exception!";
    INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(102), nullptr, &CrashProc,
                                     reinterpret_cast<LPARAM>(report));
    EXPECT_EQ(result, 1);
    ASSERT_EQ(commands_.size(), 1u);
    EXPECT_EQ(LOWORD(commands_[0]), 1);  // the default button's id
    EXPECT_EQ(box_.shown, 1);
    EXPECT_EQ(box_.caption, "Morvane");
    // rfind with start position 0 can match only at the beginning, which makes this a "starts
    // with" test.
    EXPECT_EQ(box_.text.rfind("This application has encountered a runtime error.", 0), 0u) << box_.text;
    EXPECT_NE(box_.text.find(report), std::string::npos);
    mvcompat::DialogRecord record = mvcompat::LastDialog();
    EXPECT_EQ(record.id, 102u);
    EXPECT_EQ(record.items[1001], report);
    // CrashProc never sets item 1, so this text comes from the template, while item 1001 was
    // filled during WM_INITDIALOG.
    EXPECT_EQ(record.items[1], "OK");
    EXPECT_EQ(g_cursorShown, 0);  // shown on opening, hidden again on closing
}

// IDCANCEL reaches CrashProc as a command; it ends the dialog with 2, and that becomes the result.
TEST_F(DialogTest, CancelledBoxIsTheDialogsCancel)
{
    box_.answer = IDCANCEL;
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(102), nullptr, &CrashProc,
                              reinterpret_cast<LPARAM>("x")),
              2);
    ASSERT_EQ(commands_.size(), 1u);
    EXPECT_EQ(LOWORD(commands_[0]), IDCANCEL);
}

TEST_F(DialogTest, UnknownTemplateAndDeafProcedure)
{
    // A missing template fails with -1 before any box is shown.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(999), nullptr, &CrashProc, 0), -1);
    EXPECT_EQ(box_.shown, 0);
    // A procedure that never ends the dialog does not hang its caller.
    EXPECT_EQ(DialogBoxParamA(nullptr, MAKEINTRESOURCEA(102), nullptr, &Deaf, 0), IDOK);
}

}  // namespace
