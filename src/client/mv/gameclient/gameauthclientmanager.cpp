/*
 * Carries login requests from the scripts to the login client and its events back. Going out, an
 * operation tests the connection state, calls the login client and turns a negative result into
 * false. Coming in, Pump runs the login client, and its events become script calls queued on the
 * input state. Both directions share the ticket pair: OnLoginOk stores it, and the server list,
 * server choice and logout requests send it, so those belong after an accepted login.
 */
#include "client/mv/gameclient/gameauthclientmanager.h"

#include "client/mv/gameclient/entitymanager.h"
#include "client/mv/gameclient/sysentity.h"
#include "compat/win32/debugoutput.h"
#include "compat/winsock/winsock.h"
#include "shared/mv/util/errorreport.h"
#include "vorrak/net/netSocket.h"

#include <Python.h>

#include <cstdio>
#include <cwchar>
#include <vector>

namespace Morvane {

namespace {

const char kSource[] = "src/client/mv/gameclient/gameclient";

// Returns false so that an operation can report and leave in one statement.
bool Refuse(const char* function, int line, const char* message)
{
    ReportErrorOrAbort(LEVEL_ERROR, function, message, kSource, line);
    return false;
}

template <class... Values>
void QueueOnInputState(const char* method, const char* format, Values... values)
{
    EntityManager::Queue(CurrentInputStateId, 0, method, format, values...);
}

// A wide text as the scripts' str: UTF-16 pairs joined, a lone surrogate
// kept as it is, so that every text reaches the scripts.
PyObject* WideText(const wchar_t* text)
{
    std::vector<Py_UCS4> points;
    for (size_t i = 0, n = std::wcslen(text); i < n; ++i) {
        uint32_t unit = uint32_t(text[i]);
        // A high surrogate joins only with a low one right after it: 0xD83D, 0xDE00 gives 0x10000
        // + (0x3D << 10) + 0x200 = 0x1F600. The index test keeps a high surrogate at the end of
        // the text from reading past it.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < n && uint32_t(text[i + 1]) >= 0xDC00 &&
            uint32_t(text[i + 1]) < 0xE000) {
            unit = 0x10000 + ((unit - 0xD800) << 10) + (uint32_t(text[i + 1]) - 0xDC00);
            ++i;
        } else if (unit > 0x10FFFF) {
            // Python strings hold nothing above 0x10FFFF, so such a unit becomes the replacement
            // character.
            unit = 0xFFFD;
        }
        points.push_back(unit);
    }
    return PyUnicode_FromKindAndData(PyUnicode_4BYTE_KIND, points.data(), Py_ssize_t(points.size()));
}

}  // namespace

GameAuthClientManager::GameAuthClientManager(const AuthClientSettings& settings)
{
    Create(settings);
}

GameAuthClientManager::~GameAuthClientManager()
{
    // Closing here tells the scripts while this object is still whole.
    if (GetImpl() && GetState() != AuthClientImpl::StateDisconnected)
        Disconnect();
}

bool GameAuthClientManager::IsConnected() const
{
    return GetImpl() && GetState() == AuthClientImpl::StateConnected;
}

bool GameAuthClientManager::ConnectToAuthServer(const char* host, int port)
{
    static const char kFunction[] = "Morvane::GameClient::ConnectToAuthServer";
    if (IsConnected())
        return Refuse(kFunction, __LINE__, "ConnectToAuthServer - already connected");
    char line[512];
    std::snprintf(line, sizeof line, "ConnectToAuthServer: host=%s:%d\n", host, port);
    OutputDebugStringA(line);
    if (!GetImpl())
        return false;
    sockaddr_in address{};
    // The range is tested before the cast, which would otherwise wrap: 65537 would become port 1.
    if (port < 0 || port > 65535 || netSocket::ResolveAddress(host, uint16_t(port), true, address) < 0)
        return false;
    // True says only that Connect accepted the request; the outcome arrives as OnConnected or
    // OnConnectionFailed.
    return Connect(address) >= 0;
}

bool GameAuthClientManager::LoginToAuthServer(const char* name, const char* password, uint32_t value1,
                                              uint32_t value2)
{
    if (!IsConnected())
        return Refuse("Morvane::GameClient::LoginToAuthServer", __LINE__, "LoginToAuthServer - not connected");
    char line[512];
    // The debug line carries the name and leaves the password out.
    std::snprintf(line, sizeof line, "LoginToAuthServer username=%s\n", name);
    OutputDebugStringA(line);
    // Of value2 only the low 16 bits go on: 0x12345 is sent as 0x2345.
    return Login(name, password, value1, uint16_t(value2)) >= 0;
}

bool GameAuthClientManager::AuthRequestServerList()
{
    if (!IsConnected())
        return Refuse("Morvane::GameClient::AuthRequestServerList", __LINE__, "AuthRequestSeverList - not connected");
    // Until OnLoginOk has run, both ticket words are 0.
    return RequestServerList(m_ticket[0], m_ticket[1]) >= 0;
}

bool GameAuthClientManager::AuthSelectServer(int serverId)
{
    if (!IsConnected())
        return Refuse("Morvane::GameClient::AuthSelectServer", __LINE__, "AuthSelectServer - not connected");
    return SelectServer(m_ticket[0], m_ticket[1], uint8_t(serverId)) >= 0;
}

bool GameAuthClientManager::AuthLogout()
{
    if (!IsConnected())
        return Refuse("Morvane::GameClient::AuthLogout", __LINE__, "AuthLogout - not connected");
    return Logout(m_ticket[0], m_ticket[1]) >= 0;
}

bool GameAuthClientManager::CloseAuth()
{
    if (!IsConnected())
        return Refuse("Morvane::GameClient::CloseAuth", __LINE__, "CloseAuth - not connected");
    return Disconnect() >= 0;
}

void GameAuthClientManager::Pump()
{
    // The events raised in Process queue their script calls at once, so pumping before the entity
    // manager's RunMethods lets them run in the same frame.
    if (GetImpl())
        Process();
}

void GameAuthClientManager::OnConnected(const sockaddr_in*)
{
    QueueOnInputState("AuthOnConnected", "()");
}

void GameAuthClientManager::OnDisconnected()
{
    QueueOnInputState("AuthOnDisconnected", "()");
}

void GameAuthClientManager::OnConnectionFailed(int)
{
    QueueOnInputState("AuthOnConnectionFailed", "()");
}

void GameAuthClientManager::OnLoginFail(uint8_t reason)
{
    QueueOnInputState("AuthRecvLoginFail", "(i)", int(reason));
}

void GameAuthClientManager::OnBlockedAccount(uint32_t value)
{
    // The scripts get a signed number: 0xFFFFFFFF reaches them as -1.
    QueueOnInputState("AuthRecvBlockedAccount", "(i)", int(value));
}

void GameAuthClientManager::OnLoginOk(const AuthLoginReply* reply)
{
    if (!reply)
        return;
    // Kept even while nothing can be told of it.
    m_ticket[0] = reply->words[0];
    m_ticket[1] = reply->words[1];
    // Words 4 to 8 of the reply go to the scripts; the ticket words stay here, readable through
    // GetTicket.
    QueueOnInputState("AuthRecvLoginOk", "(iiiii)", int(reply->words[4]), int(reply->words[5]), int(reply->words[6]),
                      int(reply->words[7]), int(reply->words[8]));
}

void GameAuthClientManager::OnServerListEx(uint8_t extra, const std::vector<AuthServerEntry>* servers)
{
    // Tested before any Python object is built, as without an entity manager there is nobody to
    // queue the call on.
    if (!EntityManager::Get())
        return;
    // A null list counts as an empty one, and the scripts are still called.
    const size_t count = servers ? servers->size() : 0;
    PyObject* list = PyList_New(Py_ssize_t(count));
    for (size_t i = 0; list && i < count; ++i) {
        const AuthServerEntry& s = (*servers)[i];
        // The first octet is the first byte in memory.
        const auto* b = reinterpret_cast<const uint8_t*>(&s.address);
        char address[16];
        std::snprintf(address, sizeof address, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
        PyObject* entry = Py_BuildValue("(isi(iiiii))", int(s.id), address, int(s.value1), int(s.value2),
                                        int(s.value3), int(s.value4), int(s.value5), int(s.value6));
        if (!entry) {
            // One failed entry gives up the whole list. Clearing it frees the entries already
            // placed and ends the loop, and the unset slots are null, which a list allows.
            Py_CLEAR(list);
            break;
        }
        // The list takes over the reference to the entry, so the entry is not released here.
        PyList_SET_ITEM(list, Py_ssize_t(i), entry);
    }
    if (!list) {
        // Prints and clears the Python error; left pending, it would surface in some later,
        // unrelated call.
        PyErr_Print();
        return;
    }
    QueueOnInputState("AuthRecvServerListEx", "(Oi)", list, int(extra));
    Py_DECREF(list);
}

void GameAuthClientManager::OnServerFail(uint8_t reason)
{
    QueueOnInputState("AuthRecvServerFail", "(i)", int(reason));
}

void GameAuthClientManager::OnPlayFail(uint8_t reason)
{
    QueueOnInputState("AuthRecvPlayFail", "(i)", int(reason));
}

void GameAuthClientManager::OnPlayOk(uint32_t value1, uint32_t value2, uint8_t value3)
{
    QueueOnInputState("AuthRecvPlayOk", "(iii)", int(value1), int(value2), int(value3));
}

void GameAuthClientManager::OnAccountKicked(uint8_t reason)
{
    QueueOnInputState("AuthRecvAccountKicked", "(i)", int(reason));
}

void GameAuthClientManager::OnBlockedAccountMsg(const std::vector<AuthBlockedText>* texts)
{
    if (!EntityManager::Get())
        return;
    const size_t count = texts ? texts->size() : 0;
    PyObject* list = PyList_New(Py_ssize_t(count));
    for (size_t i = 0; list && i < count; ++i) {
        const AuthBlockedText& t = (*texts)[i];
        if (!t.text) {
            ReportErrorOrAbort(LEVEL_WARNING, "Morvane::GameAuthClientManager::OnBlockedAccountMsg",
                               "A blocked-account text could not be read; the scripts get an empty one", kSource,
                               __LINE__);
        }
        PyObject* text = WideText(t.text ? t.text.get() : L"");
        PyObject* entry = text ? Py_BuildValue("(iO)", int(t.value), text) : nullptr;
        // The tuple holds its own reference to the text, so ours goes whether or not the tuple was
        // made; the X form accepts the null of a failed WideText.
        Py_XDECREF(text);
        if (!entry) {
            Py_CLEAR(list);
            break;
        }
        PyList_SET_ITEM(list, Py_ssize_t(i), entry);
    }
    if (!list) {
        PyErr_Print();
        return;
    }
    QueueOnInputState("AuthRecvBlockedAccountMsg", "(O)", list);
    Py_DECREF(list);
}

}  // namespace Morvane
