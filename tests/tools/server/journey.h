#pragma once
// One client's way from the login service into the game, a step at each
// call, as the bundled scripts go: log in, ask for the server list, select
// the first server, connect to its game port and log in with the game
// ticket of play accepted. Many go side by side on the test's thread.
#include "game_test_client.h"
#include "login_target.h"

#include <memory>
#include <string>

namespace mvtest {

class Journey {
public:
    Journey(std::string account, std::string password, bool datagrams)
        : m_account(std::move(account)), m_password(std::move(password)), m_datagrams(datagrams)
    {
    }

    bool Start(const AuthClientSettings& keys, const sockaddr_in& login)
    {
        return auth.Create(keys) == 0 && auth.Connect(login) == 0;
    }

    // Pumps the clients and takes the next step when its answer came; what
    // went wrong in failure.
    void Step()
    {
        auth.Process();
        if (game)
            game->Pump();
        const std::size_t answers = auth.answers.size();
        if (m_step == 0 && auth.GetState() == 2) {
            if (auth.Login(m_account.c_str(), m_password.c_str(), 1, 1) != 0)
                failure = "login not sent";
            m_step = 1;
        } else if (m_step == 1 && answers == 1) {
            if (auth.answers[0] != "accepted")
                failure = "login: " + auth.answers[0];
            auth.RequestServerList(auth.reply.words[0], auth.reply.words[1]);
            m_step = 2;
        } else if (m_step == 2 && answers == 2) {
            if (auth.answers[1] != "server list" || auth.servers.empty())
                failure = "server list: " + auth.answers[1];
            else
                auth.SelectServer(auth.reply.words[0], auth.reply.words[1], auth.servers[0].id);
            m_step = 3;
        } else if (m_step == 3 && answers == 3) {
            if (auth.answers[2].rfind("play ", 0) != 0)
                failure = "select: " + auth.answers[2];
            game = std::make_unique<GameTestClient>(m_datagrams);
            if (!game->Open(std::uint16_t(auth.servers[0].value1)))
                failure = "game connection not opened";
            m_step = 4;
        } else if (m_step == 4 && game->Connected()) {
            Morvane::GameLoginMessage m(1);
            m.firstValue = auth.play[0];
            m.secondValue = auth.play[1];
            m.version = "0.17.1.0";
            if (!game->Send(m))
                failure = "game login not sent";
            m_step = 5;
        }
    }

    // Told the map and at least the four entities there at its entering.
    bool Entered() const
    {
        return game && game->LoginResult() && !game->Calls("EnterMap").empty() &&
               game->Calls("CreateEntity").size() >= 4;
    }

    LoginTarget auth;
    std::unique_ptr<GameTestClient> game;
    std::string failure;

private:
    std::string m_account, m_password;
    bool m_datagrams;
    int m_step = 0;
};

}  // namespace mvtest
