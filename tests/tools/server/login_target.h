/*
 * Turns the login service's callbacks into a running list of short strings, and keeps beside it
 * the reply, server list and game ticket that came with them. Callers pump Process(), wait for the
 * list to grow, then compare the newest string and pass the kept words into the next request.
 */
#pragma once
// A login client that keeps only what the login's answers say.
#include "vorrak/auth/AuthClient.h"

#include <string>
#include <vector>

namespace mvtest {

class LoginTarget : public netAuthClientTarget {
public:
    void OnConnected(const sockaddr_in*) override { connected = true; }
    void OnDisconnected() override {}
    void OnConnectionFailed(int) override {}
    // to_string takes the reason as an int, so 3 gives "refused 3", text the tests compare
    // exactly.
    void OnLoginFail(uint8_t reason) override { answers.push_back("refused " + std::to_string(reason)); }
    void OnBlockedAccount(uint32_t) override { answers.push_back("blocked"); }
    void OnLoginOk(const AuthLoginReply* r) override
    {
        answers.push_back("accepted");
        // Kept because the later list and server requests both hand back words[0] and words[1].
        reply = *r;
    }
    void OnServerListEx(uint8_t, const std::vector<AuthServerEntry>* list) override
    {
        answers.push_back("server list");
        // Replaces any earlier list and may be empty, so check before taking servers[0].
        servers = *list;
    }
    void OnServerFail(uint8_t reason) override { answers.push_back("server fail " + std::to_string(reason)); }
    void OnPlayFail(uint8_t) override {}
    void OnPlayOk(uint32_t value1, uint32_t value2, uint8_t server) override
    {
        answers.push_back("play " + std::to_string(server));
        play[0] = value1;
        play[1] = value2;
    }
    void OnAccountKicked(uint8_t) override { answers.push_back("kicked"); }
    void OnBlockedAccountMsg(const std::vector<AuthBlockedText>*) override { answers.push_back("blocked"); }
    void OnServerMessage10(uint32_t, uint16_t) override {}
    void OnServerMessage11(const std::vector<AuthServerMessage11Entry>*) override {}
    void OnServerMessage12(uint32_t, uint32_t, uint8_t) override {}
    void OnSessionConnected(const sockaddr_in*) override {}
    void OnSessionClosed() override {}
    void OnSessionFailed(uint32_t) override {}
    void OnSessionMessage13(uint32_t, uint32_t) override {}
    void OnSessionMessage14(const sockaddr_in*, uint32_t, uint32_t) override {}

    bool connected = false;
    bool loginSent = false;
    // In order of arrival, one entry per recorded callback; Journey steps on the exact size, so an
    // extra entry would stall it.
    std::vector<std::string> answers;
    AuthLoginReply reply;
    std::vector<AuthServerEntry> servers;
    uint32_t play[2] = {};  // the game ticket of play accepted
};

}  // namespace mvtest
