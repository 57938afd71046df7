/*
 * Sends each report through a chain of registered handlers and returns the highest answer, on
 * which the caller acts. The handlers print to the debug output, show dialogs, ask for an abort or
 * write a log file in which repeats are folded. The chain holds plain pointers and has no lock
 * here, so handlers must be removed before they are destroyed, and changes must be kept apart from
 * reports. Fatal signals bypass the chain: their handler writes a call stack to standard error and
 * hands the signal to the action installed before it.
 */
#include "shared/mv/util/errorreport.h"

#include "compat/dbghelp/dbghelp.h"
#include "compat/win32/clipboard.h"
#include "compat/win32/dialog.h"
#include "compat/win32/messagebox.h"
#include "compat/win32/resources.h"
#include "compat/win32/winuser.h"
#include "compat/win32/processexit.h"
#include "compat/win32/process.h"
#include "compat/win32/debugoutput.h"
#include "ostrel2/core/corDebugOutput.h"
#include "shared/mv/util/stackframes.h"

#include <cctype>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <strings.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace Morvane {

namespace {

const char* LevelName(int level)
{
    static const char* const kNames[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "ASSERT", "FATAL"};
    return level >= 0 && level <= LEVEL_FATAL ? kNames[level] : "none";
}

std::vector<ErrorHandler*>& Chain()
{
    // Never destroyed, so handlers with static lifetime may still report.
    static auto* chain = new std::vector<ErrorHandler*>;
    return *chain;
}

}  // namespace

// The places one handler has been told to ignore. Files are compared by pointer, not by text, so
// the same name at two addresses is two places; InternSourceFile gives callers one pointer per
// text. The mutex guards this set and not the handler chain.
struct ErrorHandler::SuppressionSet {
    struct Place {
        const char* file;
        int line;
        bool operator==(const Place& other) const { return file == other.file && line == other.line; }
    };
    struct PlaceHash {
        size_t operator()(const Place& p) const
        {
            return std::hash<uintptr_t>()(reinterpret_cast<uintptr_t>(p.file) * 31u + static_cast<unsigned>(p.line));
        }
    };
    std::mutex mutex;
    std::unordered_set<Place, PlaceHash> places{100};
};

// A threshold under LEVEL_WARNING is raised to it, matching ReportError, which drops lower levels
// anyway. Without suppression the set stays null, and IsSuppressed and Suppress then do nothing.
ErrorHandler::ErrorHandler(int threshold, bool withSuppression)
    : m_threshold(threshold < LEVEL_WARNING ? LEVEL_WARNING : threshold),
      m_suppressed(withSuppression ? new SuppressionSet : nullptr)
{
}

// Does not take the handler out of the chain; RemoveErrorHandler must come first, or later reports
// would call a destroyed object.
ErrorHandler::~ErrorHandler()
{
    delete m_suppressed;
}

bool ErrorHandler::IsSuppressed(const char* file, int line) const
{
    if (!m_suppressed)
        return false;
    std::lock_guard<std::mutex> lock(m_suppressed->mutex);
    return m_suppressed->places.count({file, line}) != 0;
}

void ErrorHandler::Suppress(const char* file, int line)
{
    if (!m_suppressed)
        return;
    std::lock_guard<std::mutex> lock(m_suppressed->mutex);
    m_suppressed->places.insert({file, line});
}

// Handlers are called in the order added. One added twice is called twice, and RemoveErrorHandler
// takes out both entries.
void AddErrorHandler(ErrorHandler* handler)
{
    if (handler)
        Chain().push_back(handler);
}

void RemoveErrorHandler(ErrorHandler* handler)
{
    auto& chain = Chain();
    for (auto it = chain.begin(); it != chain.end();)
        it = *it == handler ? chain.erase(it) : it + 1;
}

int ErrorHandlerCount()
{
    return static_cast<int>(Chain().size());
}

ErrorHandler* GetErrorHandler(int index)
{
    auto& chain = Chain();
    return index >= 0 && index < static_cast<int>(chain.size()) ? chain[index] : nullptr;
}

// Asks the handlers in turn, even after a strong answer, and returns the numerically highest, so
// the order of the ANSWER values decides which wins. A handler whose threshold is not met answers
// ANSWER_NONE. ANSWER_IGNORE from Handle silences that place for that handler alone; the others
// still see it.
int ReportError(const char* file, int line, const char* function, int level, const char* message)
{
    if (level < LEVEL_WARNING)
        return ANSWER_NONE;
    // Handlers use these strings without checking them, so nulls are replaced before the chain
    // runs.
    if (!file)
        file = "???";
    if (!function)
        function = "???";
    if (!message)
        message = "???";

    auto& chain = Chain();
    // With no handler the report goes to the debug output and the level alone decides: warnings
    // and errors continue, asserts and fatal errors ask for an abort.
    if (chain.empty()) {
        if (level > LEVEL_FATAL)
            return ANSWER_IGNORE;
        DebugPrintf("%s(%d): [%s] %s: %s\n", file, line, function, LevelName(level), message);
        return level >= LEVEL_ASSERT ? ANSWER_ABORT : ANSWER_CONTINUE;
    }

    int result = ANSWER_NONE;
    // Handle must not add or remove handlers, since changing the vector would invalidate this
    // loop's iterators.
    for (ErrorHandler* handler : chain) {
        int answer;
        if (level < handler->GetThreshold())
            answer = ANSWER_NONE;
        else if (handler->IsSuppressed(file, line))
            answer = ANSWER_IGNORE;
        else {
            answer = handler->Handle(file, line, function, level, message);
            if (answer == ANSWER_IGNORE)
                handler->Suppress(file, line);
        }
        if (answer > result)
            result = answer;
    }
    return result;
}

int ReportErrorOrAbort(int level, const char* function, const char* message, const char* file, int line)
{
    if (level < LEVEL_WARNING)
        return level;
    int answer = ReportError(file, line, function, level, message);
    // The C run time's abort on Windows: SIGABRT, then exit code 3.
    if (answer == ANSWER_BREAK || answer == ANSWER_ABORT)
        AbortProcessWithExitCode();
    return answer;
}

// Returns one lasting pointer per distinct text, which suppression by pointer relies on. The set's
// elements do not move when it grows and none is erased, so earlier results stay valid.
const char* InternSourceFile(const char* file)
{
    if (!file)
        return nullptr;
    static std::mutex mutex;
    // Never destroyed: the texts stay valid for reports made during exit.
    static auto* table = new std::unordered_set<std::string>;
    std::lock_guard<std::mutex> lock(mutex);
    return table->insert(file).first->c_str();
}

ErrorHandlerLog::ErrorHandlerLog(int threshold) : ErrorHandler(threshold, false) {}

int ErrorHandlerLog::Handle(const char* file, int line, const char*, int level, const char* message)
{
    DebugPrintf("%s(%d) : %s: %s\n", file, line, LevelName(level), message);
    return ANSWER_CONTINUE;
}

namespace {

enum {
    kCrashDialog = 102,
    kCrashIcon = 101,
    kCrashIntroString = 118,
    kCrashTextBox = 1001,
    kCrashIconBox = 1003,
    kCrashIntroBox = 1004,
    kCrashCopyButton = 1005,
};

// The text of the crash dialog last opened on this thread, for its Copy
// button: the report goes to the clipboard only when the user asks.
thread_local std::string t_crashText;

// Once SetClipboardData succeeds the system owns the block, so the pointer is cleared to skip the
// final GlobalFree. On the other paths the block is still ours and is freed. The extra byte
// carries the NUL that CF_TEXT needs.
void CopyToClipboard(const std::string& text)
{
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    if (!block)
        return;
    void* bytes = GlobalLock(block);
    if (bytes) {
        std::memcpy(bytes, text.c_str(), text.size() + 1);
        GlobalUnlock(block);
    }
    if (bytes && OpenClipboard(nullptr)) {
        EmptyClipboard();
        if (SetClipboardData(CF_TEXT, block))
            block = nullptr;
        CloseClipboard();
    }
    if (block)
        GlobalFree(block);
}

// What a rich-edit box sends its parent about a link.
struct LinkNotify {
    // Order and types must match the system's link notification, because DialogProc casts lParam
    // to this struct. The first three fields form the header common to WM_NOTIFY messages.
    HWND from;
    UINT_PTR id;
    UINT code;
    UINT message;  // the mouse message over the link
    WPARAM wParam;
    LPARAM lParam;
    LONG firstChar, lastChar;
};

std::mutex g_supportSiteMutex;
std::string g_supportSite = "https://support.morvane.example/";

// Borrowed by the dialog while it opens. It can live on Handle's stack because DialogBoxParamA
// returns only after the dialog has closed.
struct CrashDialogParams {
    const char* text;
    int level;
    HINSTANCE instance;
};

}  // namespace

INT_PTR ErrorHandlerDialog::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG: {
        const auto* params = reinterpret_cast<const CrashDialogParams*>(lParam);
        t_crashText = params->text;
        SetDlgItemTextA(dialog, kCrashTextBox, params->text);
        // The introduction is the program's string 118 (it points at Copy).
        wchar_t intro[1024];
        if (LoadStringW(params->instance, kCrashIntroString, intro, 1024) > 0)
            SetDlgItemTextW(dialog, kCrashIntroBox, intro);
        if (params->level == LEVEL_FATAL)
            SendDlgItemMessageA(dialog, kCrashIconBox, STM_SETICON,
                                reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_ERROR)), 0);
        // Both messages are needed for clickable links: one makes the control detect addresses,
        // the other makes it send EN_LINK to this procedure.
        SendDlgItemMessageA(dialog, kCrashIntroBox, EM_SETEVENTMASK, 0, ENM_LINK);
        SendDlgItemMessageA(dialog, kCrashIntroBox, EM_AUTOURLDETECT, TRUE, 0);
        // ShowCursor keeps a count, so this call is balanced by the one made when the dialog
        // closes.
        ShowCursor(TRUE);
        return TRUE;
    }
    case WM_NOTIFY: {
        const auto* link = reinterpret_cast<const LinkNotify*>(lParam);
        // The id and code are tested before the message field is read, as only a link notification
        // carries that field.
        if (link && link->id == kCrashIntroBox && link->code == EN_LINK) {
            // Whatever link was clicked, only the configured site is opened.
            if (link->message == WM_LBUTTONUP)
                OpenSupportSite();
            return TRUE;
        }
        break;
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == kCrashCopyButton) {
            CopyToClipboard(t_crashText);
            return TRUE;
        }
        if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
            ShowCursor(FALSE);
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        break;
    }
    return FALSE;
}

namespace {

void RegisterCrashDialog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        // Handle's DialogProc finds the controls by these ids. The layout leaves a margin of 7 in
        // the 347 by 193 dialog: the text box ends at 7 + 333 = 340 and the buttons at 172 + 14 =
        // 186.
        static const mvcompat::DialogControl controls[] = {
            {IDOK, "Button", "OK", 0, 148, 172, 50, 14},
            {kCrashCopyButton, "Button", "Copy", 0, 92, 172, 50, 14},
            {kCrashTextBox, "Edit", "", ES_MULTILINE | ES_READONLY, 7, 59, 333, 107},
            {kCrashIconBox, "Static", "", SS_ICON, 7, 7, 21, 20},
            {kCrashIntroBox, "RichEdit20A", "", ES_MULTILINE | ES_READONLY, 38, 7, 288, 44},
        };
        mvcompat::RegisterDialogResource(kCrashDialog, "Morvane", 347, 193, controls,
                                         static_cast<int>(sizeof controls / sizeof controls[0]));
    });
}

}  // namespace

// Checks the address from left to right: scheme, host, optional port, then the rest. A user part
// is refused because the host scan stops at its '@' or ':', and neither an '@' nor a ':' without
// digits is accepted there.
bool IsPlainWebAddress(const char* address)
{
    if (!address)
        return false;
    size_t schemeLength;
    if (strncasecmp(address, "https://", 8) == 0)
        schemeLength = 8;
    else if (strncasecmp(address, "http://", 7) == 0)
        schemeLength = 7;
    else
        return false;
    const size_t length = std::strlen(address);
    if (length > 2048)
        return false;
    // Host: letters, digits, "-" and "." with an optional port; no user part.
    size_t i = schemeLength, hostStart = i;
    while (i < length && (std::isalnum(static_cast<unsigned char>(address[i])) || address[i] == '-' ||
                          address[i] == '.'))
        ++i;
    if (i == hostStart || address[hostStart] == '-' || address[hostStart] == '.')
        return false;
    // A port needs one to five digits: for :443 the difference is 3 and passes, while a lone colon
    // fails.
    if (i < length && address[i] == ':') {
        size_t portStart = ++i;
        while (i < length && std::isdigit(static_cast<unsigned char>(address[i])))
            ++i;
        if (i == portStart || i - portStart > 5)
            return false;
    }
    if (i < length && address[i] != '/' && address[i] != '?' && address[i] != '#')
        return false;
    // The rest: visible characters only, nothing a shell or a browser's
    // command line could read as a separator.
    for (; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (c <= 0x20 || c >= 0x7F || c == '"' || c == '\\' || c == '`' || c == '<' || c == '>')
            return false;
    }
    return true;
}

void SetSupportSiteAddress(const char* address)
{
    std::lock_guard<std::mutex> lock(g_supportSiteMutex);
    g_supportSite = address ? address : "";
}

std::string SupportSiteAddress()
{
    std::lock_guard<std::mutex> lock(g_supportSiteMutex);
    return g_supportSite;
}

// The address is tested at each opening because SetSupportSiteAddress stores it unchecked.
// ShellExecuteA signals success with a value above 32.
bool OpenSupportSite()
{
    const std::string address = SupportSiteAddress();
    if (!IsPlainWebAddress(address.c_str()))
        return false;
    return reinterpret_cast<uintptr_t>(ShellExecuteA(nullptr, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

ErrorHandlerDialog::ErrorHandlerDialog(int threshold, void* instance)
    : ErrorHandler(threshold, false), m_instance(instance)
{
}

// A line below 1 means that no place is known, so the message stands alone.
void ErrorHandlerDialog::FormatReport(const char* file, int line, const char* message, char* out, unsigned size)
{
    if (line < 1)
        std::snprintf(out, size, "%s", message);
    else
        std::snprintf(out, size, "File: %s\r\nLine: %d\r\n%s", file, line, message);
}

int ErrorHandlerDialog::Handle(const char* file, int line, const char*, int level, const char* message)
{
    if (level == LEVEL_ASSERT)
        return ANSWER_NONE;
    // The fatal start-up report carries whole log files.
    std::string text(std::strlen(message) + std::strlen(file) + 64, '\0');
    // The 64 spare bytes cover the fixed text: two labels of 6, two line ends of 2, up to 10
    // digits and the NUL make 27. The resize then cuts the string to what was written.
    FormatReport(file, line, message, text.data(), static_cast<unsigned>(text.size()));
    text.resize(std::strlen(text.c_str()));
    // The report stays off the clipboard: it can hold the whole log, and the
    // dialog's Copy button puts it there when the user wants.
    RegisterCrashDialog();
    CrashDialogParams params{text.c_str(), level, static_cast<HINSTANCE>(m_instance)};
    // This library registers the RichEdit20A class used by the introduction box, so it must be
    // loaded before the dialog is created and released after it closes.
    HMODULE richEdit = LoadLibraryA("Riched20.dll");
    DialogBoxParamA(params.instance, MAKEINTRESOURCEA(kCrashDialog), nullptr, &ErrorHandlerDialog::DialogProc,
                    reinterpret_cast<LPARAM>(&params));
    if (richEdit)
        FreeLibrary(richEdit);
    return ANSWER_CONTINUE;
}

// The one handler here with a suppression set: when its Handle answers ANSWER_IGNORE, ReportError
// records the place and this box does not appear for it again.
DebugAssert::DebugAssert(int threshold) : ErrorHandler(threshold, true) {}

int DebugAssert::Handle(const char* file, int line, const char*, int level, const char* message)
{
    if (level != LEVEL_ASSERT)
        return ANSWER_NONE;
    uintptr_t frames[12];
    int count = CaptureStackFrames(5, nullptr, frames, 12);
    char stack[2048];
    stack[0] = '\0';
    FormatStackFrames(stack, sizeof stack, frames, count);

    std::string text = message;
    text += "\n\n";
    char place[PATH_MAX + 64];
    std::snprintf(place, sizeof place, "File: %s\nLine: %d\n\n", file, line);
    text += place;
    if (stack[0]) {
        text += "Call stack:\n";
        text += stack;
    }

    char exe[PATH_MAX];
    // readlink adds no NUL, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string caption = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string("morvane");
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name. A
    // path /opt/x/game.bin becomes game; a dot at the very start is not treated as an extension.
    caption = caption.substr(caption.rfind('/') + 1);
    size_t dot = caption.rfind('.');
    if (dot != std::string::npos && dot > 0)
        caption.resize(dot);
    caption += " Application Error!";

    CopyToClipboard(text);
    // Retry maps to ANSWER_BREAK and Ignore leads to the second question. Whatever else comes
    // back, including 0 from a box that could not be shown, counts as an abort.
    int answer = MessageBoxExA(GetActiveWindow(), text.c_str(), caption.c_str(),
                               MB_ICONERROR | MB_ABORTRETRYIGNORE | MB_TASKMODAL | MB_SETFOREGROUND | MB_TOPMOST, 0);
    if (answer == IDRETRY)
        return ANSWER_BREAK;
    if (answer != IDIGNORE)
        return ANSWER_ABORT;
    std::string question = "Ignore this error for the remainder of this session?\n\n";
    question += message;
    question += "\n\nALL BUGS OR FAILURES AFTER THIS POINT ARE INVALID!!\n";
    answer = MessageBoxA(nullptr, question.c_str(), "Ignore Error?",
                         MB_ICONQUESTION | MB_YESNO | MB_TASKMODAL | MB_SETFOREGROUND);
    // Yes silences this place; No continues once, and the next failure there asks again.
    return answer == IDYES ? ANSWER_IGNORE : ANSWER_CONTINUE;
}

ErrorHandlerExit::ErrorHandlerExit(int threshold) : ErrorHandler(threshold, false) {}

// Does not end the process itself; it only votes, and the caller of ReportError carries out the
// abort.
int ErrorHandlerExit::Handle(const char*, int, const char*, int level, const char*)
{
    return level >= LEVEL_ASSERT ? ANSWER_ABORT : ANSWER_NONE;
}

namespace {

volatile sig_atomic_t g_fatalSignalSeen = 0;

// write may take just part of the text, so the rest is sent in further rounds; an error gives up
// quietly.
void WriteAll(const char* text, size_t length)
{
    while (length > 0) {
        ssize_t n = write(STDERR_FILENO, text, length);
        if (n <= 0)
            return;
        text += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteHex(uintptr_t value)
{
    // Fixed width, with leading zeros and no NUL: with 8-byte pointers 2 + 16 + 2 = 20 bytes. The
    // shift runs from 60 down to 0, highest digit first, so 0x1F ends in 1F after fourteen zeros.
    char text[2 + 2 * sizeof(uintptr_t) + 2];
    text[0] = '0';
    text[1] = 'x';
    for (size_t i = 0; i < 2 * sizeof(uintptr_t); ++i)
        text[2 + i] = "0123456789ABCDEF"[(value >> (4 * (2 * sizeof(uintptr_t) - 1 - i))) & 0xF];
    text[2 + 2 * sizeof(uintptr_t)] = '\r';
    text[3 + 2 * sizeof(uintptr_t)] = '\n';
    WriteAll(text, sizeof text);
}

// The symbol look-up allocates and locks, which a signal handler must not:
// a forked copy of the process does it and hands the text back through a
// pipe, under an alarm, so a lock the crashed thread held can only cost the
// names. Without a clean text from it the raw addresses are written.
bool WriteSymbolisedStack(const uintptr_t* frames, int count, size_t room)
{
    // Static to spare the signal stack. After the fork the child fills its own copy, which is why
    // the text must come back through the pipe.
    static char text[2048];
    if (room > sizeof text)
        room = sizeof text;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return false;
    // _Fork runs no atfork handlers, which fork would do and which might need locks held by the
    // crashed thread.
    const pid_t child = _Fork();
    if (child == 0) {
        close(pipeEnds[0]);
        // The alarm must be able to kill the child even if the program handles or blocks SIGALRM,
        // so the default action is restored and the signal unblocked first.
        signal(SIGALRM, SIG_DFL);
        sigset_t alarmOnly;
        sigemptyset(&alarmOnly);
        sigaddset(&alarmOnly, SIGALRM);
        sigprocmask(SIG_UNBLOCK, &alarmOnly, nullptr);
        alarm(5);
        // Source lines only while they leave time for the rest.
        mvcompat::SetLineLookupTimeout(3000);
        const int n = FormatStackFrames(text, room, frames, count);
        size_t done = 0;
        while (n > 0 && done < static_cast<size_t>(n)) {
            const ssize_t w = write(pipeEnds[1], text + done, static_cast<size_t>(n) - done);
            if (w <= 0)
                _exit(1);
            done += static_cast<size_t>(w);
        }
        // _exit skips exit handlers and stdio flushing, which belong to the parent and must not
        // run twice.
        _exit(n > 0 ? 0 : 1);
    }
    // The parent has to close its own write end, or read would not see the end of the text when
    // the child exits.
    close(pipeEnds[1]);
    size_t length = 0;
    if (child > 0) {
        while (length < room) {
            const ssize_t r = read(pipeEnds[0], text + length, room - length);
            if (r > 0)
                length += static_cast<size_t>(r);
            else if (r == 0 || errno != EINTR)
                break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    bool clean = false;
    if (child > 0) {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        clean = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    // Text from a child that was killed or failed may be cut short, so it is dropped and the
    // caller writes raw addresses.
    if (!clean || length == 0)
        return false;
    WriteAll(text, length);
    return true;
}

// The actions that were there before ours, by signal.
struct sigaction g_previousActions[NSIG];

// Hands the signal to the action that was installed before ours (the
// default one ends the process with the signal). A fault returns into the
// faulting instruction, which faults again into that action with its own
// details; a signal sent by another process is raised again, so it never
// returns into the code.
void PassOn(int signal, const siginfo_t* info)
{
    sigaction(signal, &g_previousActions[signal], nullptr);
    // A si_code of 0 or less marks a signal sent by a process rather than raised by a fault. No
    // instruction would fault again, so it has to be raised here.
    if (!info || info->si_code <= 0)
        raise(signal);
}

// Runs inside a fatal signal, on the alternate stack (so a stack overflow is
// reported too): write(2), the checked frame walk, and fork, pipe and wait
// for the symbolised text; no allocation, no locks, no formatted output in
// this process.
void FatalSignalReport(int signal, siginfo_t* info, void* context)
{
    // A second fault, for example in the frame walk below, arrives here because SA_NODEFER leaves
    // the signal unblocked. It skips the report and goes straight to the earlier action.
    if (g_fatalSignalSeen) {
        PassOn(signal, info);
        return;
    }
    g_fatalSignalSeen = 1;
    static const char header[] = "Unhandled exception! (MV Build " __DATE__ " " __TIME__ ")\r\n Call Stack:\r\n";
    WriteAll(header, sizeof header - 1);
    StackContext stackContext{};
    const StackContext* start = nullptr;
#if defined(__x86_64__)
    // Starting from the registers saved at the fault makes the trace begin in the faulting code
    // instead of in this handler.
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        stackContext.instructionPointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
        stackContext.framePointer = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
        start = &stackContext;
    }
#endif
    uintptr_t frames[12];
    int count = CaptureStackFrames(0, start, frames, 12);
    const int savedErrno = errno;
    // The room left after the header keeps header and stack within 2048 bytes together. Zero
    // frames are skipped in the raw list.
    if (!WriteSymbolisedStack(frames, count, 2048 - (sizeof header - 1)))
        for (int i = 0; i < count; ++i)
            if (frames[i])
                WriteHex(frames[i]);
    errno = savedErrno;
    PassOn(signal, info);
}

// The report forks and symbolises on this stack, so it is far larger than
// the minimum.
constexpr size_t kAlternateStackBytes = 256 * 1024;

// Gives the calling thread an alternate signal stack unless it has one at
// least as large (a sanitizer's own may already be there).
void EnsureAlternateStack()
{
    // An alternate stack belongs to one thread, so this serves the calling thread alone.
    // SS_DISABLE means that it has none yet.
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE) &&
        current.ss_size >= kAlternateStackBytes)
        return;
    void* memory = mmap(nullptr, kAlternateStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackBytes;
    // Kept for the process's life: the thread may fault at any time.
    if (sigaltstack(&stack, nullptr) != 0)
        munmap(memory, kAlternateStackBytes);
}

}  // namespace

void InstallFatalSignalReport()
{
    static bool installed = false;
    // A second installation would record our own handler as the previous action, and PassOn would
    // then hand the signal back to itself.
    if (installed)
        return;
    installed = true;
    EnsureAlternateStack();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    // This three-argument form needs SA_SIGINFO, which supplies the details that PassOn and the
    // frame walk read. SA_ONSTACK selects the stack prepared above.
    action.sa_sigaction = &FatalSignalReport;
    // No reset on entry: the handler itself puts the previous action back.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE})
        sigaction(signal, &action, &g_previousActions[signal]);
}

// Opens nothing yet: WriteLine opens the file at the first line, so a run without reports does not
// create it.
GameErrorHandler::GameErrorHandler(int threshold, const char* path, bool append)
    : ErrorHandler(threshold, false), m_path(path ? path : ""), m_append(append), m_engine(*this)
{
}

GameErrorHandler::~GameErrorHandler()
{
    // Uninstalled before closing, so that no engine report arrives while the file is being shut.
    if (m_engine.IsInstalled())
        m_engine.Uninstall();
    Close();
}

int GameErrorHandler::Handle(const char* file, int line, const char*, int, const char* message)
{
    char text[4096];
    std::snprintf(text, sizeof text, "%s(%d) : %s", file, line, message);
    Fold(file, line, text);
    return ANSWER_CONTINUE;
}

int GameErrorHandler::EngineHandler::Handle(const char* file, int line, int, const char*, const char* message)
{
    // Engine reports do not pass through ReportError, so nulls are replaced here. The debug output
    // is written before folding and therefore shows repeats that the file only counts.
    char text[4096];
    std::snprintf(text, sizeof text, "%s(%d) : %s", file ? file : "???", line, message ? message : "???");
    std::string shown = text;
    if (shown.empty() || shown.back() != '\n')
        shown += '\n';
    OutputDebugStringA(shown.c_str());
    m_owner.Fold(file ? file : "???", line, text);
    return corAnswerContinue;
}

void GameErrorHandler::Open()
{
    // The mutex is recursive because WriteLine calls this while holding it. If fopen fails, m_file
    // stays null and the next line written tries again.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_file && !m_path.empty())
        m_file = std::fopen(m_path.c_str(), m_append ? "ab" : "wb");
}

void GameErrorHandler::FlushRepeatsLocked()
{
    // The caller holds the lock. m_repeats leaves out the copy already written: three equal lines
    // in a row give one line and a count of 2.
    if (m_repeats == 0)
        return;
    char repeat[64];
    std::snprintf(repeat, sizeof repeat, "[last message repeated %u times]", m_repeats);
    m_repeats = 0;
    WriteLine(std::string(repeat) + "\r\n");
}

void GameErrorHandler::Close()
{
    // Pending counts are written before the file closes. With all set, the time is not looked at,
    // so 0 will do.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    FlushRepeatsLocked();
    EndPlaceWindowsLocked(0, true);
    if (m_file) {
        std::fclose(m_file);
        m_file = nullptr;
    }
}

std::int64_t GameErrorHandler::NowMilliseconds() const
{
    // m_clock replaces the time source when set. The steady clock keeps windows right when the
    // system time is changed.
    if (m_clock)
        return m_clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The caller holds the lock. Removes the places whose window has run out, or the whole list with
// all, and writes how many reports each left out. A removed place starts afresh with its full
// allowance.
void GameErrorHandler::EndPlaceWindowsLocked(std::int64_t now, bool all)
{
    for (auto it = m_places.begin(); it != m_places.end();) {
        if (!all && now - it->second.windowStart < kPlaceWindowMilliseconds) {
            ++it;
            continue;
        }
        if (it->second.leftOut != 0) {
            // These repeats belong to the line written last, so their count must come before this
            // one.
            FlushRepeatsLocked();
            char repeat[64];
            std::snprintf(repeat, sizeof repeat, "[last message repeated %u times]", it->second.leftOut);
            // The next line is never folded into the one before the count.
            m_lastLine.clear();
            WriteLine(std::string(repeat) + "\r\n");
        }
        it = m_places.erase(it);
    }
}

// Two limits work together: equal lines in a row are counted, and a place may write only so many
// lines per window. For A, A, B from one place, A is written, the second A raises m_repeats to 1,
// then B writes that count and itself, leaving written at 2.
void GameErrorHandler::Fold(const char* file, int line, const std::string& text)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const std::int64_t now = NowMilliseconds();
    EndPlaceWindowsLocked(now, false);
    if (text == m_lastLine) {
        ++m_repeats;
        return;
    }
    auto found = m_places.try_emplace(std::make_pair(std::string(file ? file : ""), line));
    Place& place = found.first->second;
    if (found.second)
        place.windowStart = now;
    // Returns before the flush, so m_lastLine and its repeat count still refer to the last line
    // that reached the file.
    if (place.written >= kReportsPerPlaceAndMinute) {
        ++place.leftOut;
        return;
    }
    ++place.written;
    FlushRepeatsLocked();
    m_lastLine = text;
    WriteLine(text + "\r\n");
}

void GameErrorHandler::WriteLine(const std::string& line)
{
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_file)
        Open();
    if (!m_file)
        return;
    // Flushed after each line, so that the log holds what was reported even if the process dies
    // right afterwards.
    std::fwrite(line.data(), 1, line.size(), m_file);
    std::fflush(m_file);
}

}  // namespace Morvane
