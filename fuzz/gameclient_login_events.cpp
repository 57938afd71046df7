// The login-client glue on what a login server can send: the input's first
// byte picks the event (its top bit runs it before the entity manager
// exists), the rest is that message's fields read by the platform's own
// message class, as the login client reads a frame. Script calls reach a
// recording "client.entitymanager". Every server list entry and every
// blocked-account text (any UTF-16, lone surrogates included) must reach the
// scripts as it came, a text that could not be read must be reported, and
// nothing may crash.
#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/gameauthclientmanager.h"
#include "fuzz/client_fuzz_support.h"
#include "fuzz/script_values.h"
#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "vorrak/msg/msgMessage.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// Prints a pending Python exception after the message, since a script error is often the reason a
// check failed, then aborts so the fuzzer keeps the input.
[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "login events: %s\n", what);
    if (PyErr_Occurred())
        PyErr_Print();
    std::abort();
}

// Counts the unreadable-text warnings; anything FATAL ends the run.
class Reports : public Morvane::ErrorHandler {
public:
    int Handle(const char*, int, const char* function, int level, const char* message) override
    {
        if (level >= Morvane::LEVEL_FATAL) {
            std::fprintf(stderr, "FATAL report: %s\n", message ? message : "");
            std::abort();
        }
        // Matched by the exact function name in the report. If that method is renamed the count
        // stays at zero, and the blocked-text case then fails on the first entry without text.
        if (function && std::strcmp(function, "Morvane::GameAuthClientManager::OnBlockedAccountMsg") == 0)
            ++unreadableTexts;
        return Morvane::ANSWER_CONTINUE;
    }
    int unreadableTexts = 0;
};

// Built once and kept for the whole process, so the interpreter, the report handler and the
// recording module serve every input. What an input leaves in them has to be reset by the entry
// function.
struct Glue {
    Glue()
    {
        mvfuzz::StartInterpreter();
        mvfuzz::QuietClientReports();
        reports = new Reports;
        Morvane::AddErrorHandler(reports);
        // Both modules go into sys.modules, so an import of client.entitymanager finds the
        // recorder. The empty __path__ makes 'client' count as a package. RunMethods does nothing,
        // which leaves each recorded call in the list for the checks to read.
        PyRun_SimpleString("import sys, types\n"
                           "pkg = types.ModuleType('client')\n"
                           "pkg.__path__ = []\n"
                           "em = types.ModuleType('client.entitymanager')\n"
                           "em.calls = []\n"
                           "def _add(entity, name, arguments, passThrough):\n"
                           "    em.calls.append((int(entity), name, arguments))\n"
                           "em.AddMethodCall = _add\n"
                           "em.RunMethods = lambda: None\n"
                           "pkg.entitymanager = em\n"
                           "sys.modules['client'] = pkg\n"
                           "sys.modules['client.entitymanager'] = em\n");
        // AddModule returns the module already registered above as a borrowed reference; the
        // attribute is a new reference that is never released. This is the same list object _add
        // appends to, so it must be emptied in place and not replaced.
        calls = PyObject_GetAttrString(PyImport_AddModule("client.entitymanager"), "calls");
        if (!calls || !PyList_Check(calls))
            Fail("no call list");
        // Without keys the login client is not made; the events still arrive.
        AuthClientSettings settings;
        auth = new Morvane::GameAuthClientManager(settings);
    }
    Reports* reports = nullptr;
    PyObject* calls = nullptr;
    Morvane::GameAuthClientManager* auth = nullptr;
};

// The one call the event queued on the input state (entity 6), or none
// without an entity manager; its arguments.
PyObject* QueuedCall(Glue& glue, const char* name, bool managed)
{
    // Counts only this input's calls, because the entry function empties the list at the end of
    // every run.
    const Py_ssize_t n = PyList_GET_SIZE(glue.calls);
    if (!managed) {
        if (n != 0)
            Fail("a call queued without an entity manager");
        // Null tells the caller that there are no arguments to compare.
        return nullptr;
    }
    if (n != 1)
        Fail("not one call queued");
    // Borrowed from the list, as are the arguments returned below: they stay valid only until the
    // list is emptied, so callers finish their checks before that.
    PyObject* call = PyList_GET_ITEM(glue.calls, 0);
    if (PyLong_AsLong(PyTuple_GET_ITEM(call, 0)) != 6)
        Fail("not on the input state");
    if (std::strcmp(PyUnicode_AsUTF8(PyTuple_GET_ITEM(call, 1)), name) != 0)
        Fail("another method");
    PyObject* arguments = PyTuple_GET_ITEM(call, 2);
    if (!PyTuple_Check(arguments))
        Fail("arguments not a tuple");
    return arguments;
}

// The first argument of both list events is a Python list with one item per message entry.
// Checking its length here keeps the callers' index loops in range.
PyObject* ListArgument(PyObject* arguments, size_t count)
{
    PyObject* list = PyTuple_GET_ITEM(arguments, 0);
    if (!PyList_Check(list) || size_t(PyList_GET_SIZE(list)) != count)
        Fail("an entry lost");
    return list;
}

// Each script entry is read as id, dotted address and first value, in the order the message held
// them.
void CheckServerList(const AuthServerListMessage& m, PyObject* arguments)
{
    PyObject* list = ListArgument(arguments, m.servers.size());
    if (PyLong_AsLong(PyTuple_GET_ITEM(arguments, 1)) != long(m.extra))
        Fail("extra byte changed");
    for (size_t i = 0; i < m.servers.size(); ++i) {
        const AuthServerEntry& s = m.servers[i];
        PyObject* entry = PyList_GET_ITEM(list, Py_ssize_t(i));
        const auto* b = reinterpret_cast<const uint8_t*>(&s.address);
        char address[16];
        std::snprintf(address, sizeof address, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        // The value goes through int, so a 32-bit value with its top bit set is expected as a
        // negative number: 0xFFFFFFFF as -1.
        if (PyLong_AsLong(PyTuple_GET_ITEM(entry, 0)) != long(s.id) ||
            std::strcmp(PyUnicode_AsUTF8(PyTuple_GET_ITEM(entry, 1)), address) != 0 ||
            PyLong_AsLong(PyTuple_GET_ITEM(entry, 2)) != long(int(s.value1)))
            Fail("a server entry changed");
    }
}

// An entry whose text could not be read still has to arrive, with its value and an empty string.
void CheckBlockedTexts(const AuthBlockedAccountTextMessage& m, PyObject* arguments)
{
    PyObject* list = ListArgument(arguments, m.entries.size());
    for (size_t i = 0; i < m.entries.size(); ++i) {
        const AuthBlockedText& t = m.entries[i];
        PyObject* entry = PyList_GET_ITEM(list, Py_ssize_t(i));
        PyObject* text = PyTuple_GET_ITEM(entry, 1);
        if (PyLong_AsLong(PyTuple_GET_ITEM(entry, 0)) != long(int(t.value)) || !PyUnicode_Check(text))
            Fail("a blocked-account entry changed");
        // One code point per wide character, lone surrogates as they came.
        const wchar_t* wide = t.text ? t.text.get() : L"";
        const size_t n = std::wcslen(wide);
        // Compared before the loop, so that reading characters up to n stays inside the Python
        // string.
        if (size_t(PyUnicode_GET_LENGTH(text)) != n)
            Fail("a text's length changed");
        for (size_t k = 0; k < n; ++k)
            if (PyUnicode_READ_CHAR(text, Py_ssize_t(k)) != Py_UCS4(uint32_t(wide[k])))
                Fail("a text changed");
    }
}

// Nothing looks at whether the read succeeded: a message cut short still goes to its event with
// the fields it ended up with. The size fits an int because the entry function refuses larger
// inputs.
template <class M>
void Read(M& message, const uint8_t* data, size_t size)
{
    stoFileMemory memory(data, int(size));
    stoChunkReader reader(&memory, stoChunkBinary, false);
    message.Read(reader);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Glue* glue = new Glue;
    // One byte is needed to pick the event, and 65536 bytes is the most accepted, that byte
    // included.
    if (size < 1 || size > (1u << 16))
        return 0;
    const bool managed = (data[0] & 0x80) == 0;
    // The manager outlives an input, so it is created or destroyed only when this input wants the
    // other state than the last one left.
    if (managed != (Morvane::EntityManager::Get() != nullptr)) {
        if (managed && !Morvane::EntityManager::Create())
            Fail("no entity manager");
        if (!managed)
            Morvane::EntityManager::Destroy();
    }
    const uint8_t* fields = data + 1;
    const size_t length = size - 1;
    // The handler is shared by all inputs, so the count starts again here, before the event runs.
    glue->reports->unreadableTexts = 0;
    Morvane::GameAuthClientManager& auth = *glue->auth;
    // The top bit is masked off and the rest taken modulo 8. For 0x8A that is 10 % 8 = 2, a
    // login-ok event without an entity manager.
    switch ((data[0] & 0x7F) % 8) {
    case 0: {
        AuthServerListMessage m;
        Read(m, fields, length);
        auth.OnServerListEx(m.extra, &m.servers);
        if (PyObject* arguments = QueuedCall(*glue, "AuthRecvServerListEx", managed))
            CheckServerList(m, arguments);
        break;
    }
    case 1: {
        AuthBlockedAccountTextMessage m;
        Read(m, fields, length);
        auth.OnBlockedAccountMsg(&m.entries);
        if (PyObject* arguments = QueuedCall(*glue, "AuthRecvBlockedAccountMsg", managed)) {
            CheckBlockedTexts(m, arguments);
            // One report is expected for each entry without text: three entries with two
            // unreadable texts must give exactly two.
            int unreadable = 0;
            for (const AuthBlockedText& t : m.entries)
                unreadable += t.text ? 0 : 1;
            if (glue->reports->unreadableTexts != unreadable)
                Fail("an unreadable text not reported once");
        }
        break;
    }
    case 2: {
        AuthLoginOkMessage m;
        Read(m, fields, length);
        auth.OnLoginOk(&m.reply);
        QueuedCall(*glue, "AuthRecvLoginOk", managed);
        // Kept with or without anyone to tell.
        if (auth.GetTicket(0) != m.reply.words[0] || auth.GetTicket(1) != m.reply.words[1])
            Fail("the ticket was not kept");
        break;
    }
    case 3: {
        AuthLoginFailMessage m;
        Read(m, fields, length);
        auth.OnLoginFail(m.reason);
        // For this event and the other single-value ones, only the call's name, entity and tuple
        // form are checked, not the values in it.
        QueuedCall(*glue, "AuthRecvLoginFail", managed);
        break;
    }
    case 4: {
        AuthBlockedAccountMessage m;
        Read(m, fields, length);
        auth.OnBlockedAccount(m.value);
        QueuedCall(*glue, "AuthRecvBlockedAccount", managed);
        break;
    }
    case 5: {
        AuthPlayOkMessage m;
        Read(m, fields, length);
        auth.OnPlayOk(m.value1, m.value2, m.value3);
        QueuedCall(*glue, "AuthRecvPlayOk", managed);
        break;
    }
    case 6: {
        AuthServerFailMessage m;
        Read(m, fields, length);
        auth.OnServerFail(m.reason);
        QueuedCall(*glue, "AuthRecvServerFail", managed);
        break;
    }
    // Reached only by remainder 7.
    default: {
        AuthAccountKickedMessage m;
        Read(m, fields, length);
        auth.OnAccountKicked(m.reason);
        QueuedCall(*glue, "AuthRecvAccountKicked", managed);
        break;
    }
    }
    // Checked on every input, since an exception left set would otherwise surface during a later
    // one and be blamed on it.
    if (PyErr_Occurred())
        Fail("a script error left set");
    // Clears the shared list in place, which also lets go of the argument objects checked above.
    PyList_SetSlice(glue->calls, 0, PyList_GET_SIZE(glue->calls), nullptr);
    return 0;
}
