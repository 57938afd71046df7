#include "tools/server/loginserver.h"

#include "ostrel2/storage/stoChunk.h"
#include "ostrel2/storage/stoFileMemory.h"
#include "vorrak/msg/msgBuffer.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Morvane::server {

std::unique_ptr<netSocket> Listen(int type, sockaddr_in& address, uint32_t host, uint16_t port)
{
    netSocket::InitializeSockets();
    auto listener = std::make_unique<netSocket>();
    if (!listener->Create(type))
        return nullptr;
    listener->SetBoolOption(SOL_SOCKET, SO_REUSEADDR, true);
    if (listener->Bind(netSocket::MakeAddress(host, port)) != 0)
        return nullptr;
    if (type == 1 && listener->Listen(8) != 0)
        return nullptr;
    listener->SetNonBlocking(true);
    listener->GetLocalAddress(address);
    return listener;
}

LoginServer::LoginServer(const std::string& desText, const std::string& blowfishKey, uint32_t host, uint16_t port)
{
    m_listener = Listen(1, m_address, host, port);
    m_listenError = m_listener ? 0 : errno;
    // The key is the text with its terminating zero, as the client sets it.
    m_blowfish.SetKey(reinterpret_cast<const uint8_t*>(blowfishKey.c_str()),
                      uint32_t(std::min<size_t>(blowfishKey.size() + 1, 56)));
    m_des.SetKey(desText.c_str());
    for (uint32_t i = 0; i < 9; ++i)
        reply.words[i] = 0x1000 + i;
    reply.flag = 5;
    AuthServerEntry first;
    first.id = 1;
    first.address = htonl(INADDR_LOOPBACK);
    first.value1 = 7777;
    first.value6 = 1;
    AuthServerEntry second = first;
    second.id = 2;
    second.value4 = 500;
    servers = {first, second};
}

LoginServer::~LoginServer() = default;

void LoginServer::Log(const std::string& line) const
{
    if (log)
        log("login: " + line);
}

std::string LoginServer::Printable(const std::string& text)
{
    std::string out = text;
    for (char& c : out)
        if (c < ' ' || c > '~')
            c = '?';
    return out;
}

void LoginServer::CloseClient()
{
    if (m_client)
        Log("left");
    if (m_stream)
        m_stream->Close();
    m_stream.reset();
    m_client.reset();
    m_initSent = false;
}

void LoginServer::SendInit()
{
    AuthInitMessage init;
    init.first = initWords[0];
    init.second = initWords[1];
    msgBuffer bytes;
    init.Serialize(bytes);
    m_stream->Enqueue(bytes.GetReadPointer(0), bytes.GetLength());
    m_stream->SetCipher(initWords[0]);
    m_initSent = true;
    if (frameAfterInit) {
        AuthServerMessage10 next;
        next.value1 = 0xFEED;
        next.value2 = 9;
        SendMessage(next);
    }
    if (shortFrame) {
        m_stream->Pump();
        const uint8_t broken[] = {1, 0, 0, 0};
        m_client->SendAll(broken, sizeof broken);
    }
}

void LoginServer::ReleaseInit()
{
    if (m_stream && !m_initSent)
        SendInit();
}

void LoginServer::SendBytes(const std::vector<uint8_t>& record)
{
    if (m_stream)
        m_stream->Enqueue(record.data(), uint32_t(record.size()));
}

void LoginServer::SendMessage(msgMessage& message)
{
    msgBuffer bytes;
    message.Serialize(bytes);
    if (!badCheckWord) {
        m_stream->Enqueue(bytes.GetReadPointer(0), bytes.GetLength());
        return;
    }
    // The frame a sender with a wrong check word would make.
    badCheckWord = false;
    const uint32_t n = bytes.GetLength();
    const uint32_t padded = (n + 7) & ~7u;
    std::vector<uint8_t> frame(2 + padded + 8, 0);
    frame[0] = uint8_t(frame.size());
    frame[1] = uint8_t(frame.size() >> 8);
    memcpy(frame.data() + 2, bytes.GetReadPointer(0), n);
    frame[2 + padded] = 0x5A;  // the XOR of the words is something else
    m_blowfish.Encipher(frame.data() + 2, padded + 8);
    m_stream->Pump();
    m_client->SendAll(frame.data(), uint32_t(frame.size()));
}

bool LoginServer::TicketMatches(uint32_t word1, uint32_t word2) const
{
    return word1 == reply.words[0] && word2 == reply.words[1];
}

void LoginServer::Handle(const std::vector<uint8_t>& frame)
{
    if (frame.empty())
        return;
    stoFileMemory memory(frame.data() + 1, int(frame.size() - 1));
    stoChunkReader reader(&memory, stoChunkBinary, false);
    switch (frame[0]) {
    case AuthLoginRequest::kType: {
        AuthLoginRequest request;
        request.Read(reader);
        uint8_t block[30];
        memcpy(block, request.name, 14);
        memcpy(block + 14, request.password, 16);
        if (keepArrivals)
            blocks.emplace_back(block, block + 30);
        m_des.Decipher(block, 24);
        const std::string given(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), 14));
        std::string secret(reinterpret_cast<const char*>(block + 14),
                           strnlen(reinterpret_cast<const char*>(block + 14), 16));
        OPENSSL_cleanse(block, sizeof block);
        if (keepArrivals) {
            names.push_back(given);
            passwords.push_back(secret);
        }
        value32 = request.value32;
        value16 = request.value16;
        bool known = false;
        const char* why = "wrong password";
        if (accounts) {
            const Accounts::Check check = accounts->Verify(given, secret);
            known = check == Accounts::Check::Accepted;
            if (check == Accounts::Check::UnknownAccount)
                why = "unknown account";
        } else {
            known = !name.empty() && given == name && secret == password;
        }
        if (!secret.empty())
            OPENSSL_cleanse(&secret[0], secret.size());
        Log(known && answer == Answer::Ok ? "logged in as " + Printable(given)
                                          : "refused " + Printable(given) + ": " + (known ? "account barred" : why));
        if (answer == Answer::Ok && known) {
            if (freshTickets)
                RAND_bytes(reinterpret_cast<unsigned char*>(reply.words), int(2 * sizeof reply.words[0]));
            AuthLoginOkMessage ok;
            ok.reply = reply;
            SendMessage(ok);
            if (unsolicited) {
                AuthServerMessage10 m10;
                m10.value1 = 10;
                m10.value2 = 1;
                AuthServerMessage11 m11;
                m11.entries.resize(2);
                m11.entries[1].value4 = 11;
                AuthServerMessage12 m12;
                m12.value3 = 12;
                SendMessage(m10);
                SendMessage(m11);
                SendMessage(m12);
            }
        } else if (answer == Answer::Blocked) {
            AuthBlockedAccountMessage blocked;
            blocked.value = blockedValue;
            SendMessage(blocked);
        } else if (answer == Answer::BlockedTexts) {
            AuthBlockedAccountTextMessage texts;
            texts.entries.resize(2);
            texts.entries[0].kind = 1;
            texts.entries[0].value = 30;
            texts.entries[0].text.reset(new wchar_t[7]{L'B', L'a', L'n', L'n', L'e', L'd', 0});
            texts.entries[1].kind = 2;
            texts.entries[1].text.reset(new wchar_t[3]{L'\u00e9', L'\U0001F600', 0});
            SendMessage(texts);
        } else if (answer == Answer::Kicked) {
            AuthAccountKickedMessage kicked;
            kicked.reason = kickReason;
            SendMessage(kicked);
        } else {
            AuthLoginFailMessage fail;
            fail.reason = refuseReason;
            SendMessage(fail);
        }
        break;
    }
    case AuthServerListRequest::kType: {
        AuthServerListRequest request;
        request.Read(reader);
        ++listRequests;
        listFlag = request.flag;
        if (TicketMatches(request.word1, request.word2)) {
            AuthServerListMessage list;
            list.extra = serverListExtra;
            list.servers = servers;
            SendMessage(list);
        } else {
            AuthServerFailMessage fail;
            fail.reason = 1;
            SendMessage(fail);
        }
        break;
    }
    case AuthSelectServerRequest::kType: {
        AuthSelectServerRequest request;
        request.Read(reader);
        ++selects;
        selectedServer = request.serverId;
        bool known = false;
        for (const AuthServerEntry& e : servers)
            known = known || e.id == request.serverId;
        if (TicketMatches(request.word1, request.word2) && known) {
            AuthPlayOkMessage ok;
            ok.value1 = 0xAAAA0000u | request.serverId;
            ok.value2 = 0xBBBB;
            ok.value3 = request.serverId;
            SendMessage(ok);
        } else if (!known) {
            AuthPlayFailMessage fail;
            fail.reason = 4;
            SendMessage(fail);
        } else {
            AuthServerFailMessage fail;
            fail.reason = 2;
            SendMessage(fail);
        }
        break;
    }
    case AuthLogoutRequest::kType: {
        AuthLogoutRequest request;
        request.Read(reader);
        ++logouts;
        if (closeAfterLogout) {
            m_stream->Pump();
            CloseClient();
        }
        break;
    }
    default:
        break;
    }
}

void LoginServer::Process()
{
    if (!m_client && m_listener) {
        const int handle = m_listener->Accept(nullptr);
        if (handle >= 0) {
            ++accepted;
            m_client = std::make_unique<netSocket>(handle);
            sockaddr_in peer{};
            Log(m_client->GetPeerAddress(peer) == 0 ? "connected from " + netSocket::FormatAddress(peer) : "connected");
            m_client->SetNonBlocking(true);
            m_stream = std::make_unique<AuthTcpStream>(*m_client, m_blowfish);
            if (!dropInit && !holdInit)
                SendInit();
        }
    }
    if (!m_stream)
        return;
    if (!m_stream->Pump()) {
        CloseClient();
        return;
    }
    std::vector<uint8_t> frame;
    while (m_stream && m_stream->PopFrame(frame))
        Handle(frame);
    if (m_stream)
        m_stream->Pump();
}

}  // namespace Morvane::server
