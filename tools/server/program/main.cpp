// morvane-server: the local server for running and testing the client. It
// serves the login service and the game service, which plays the zone
// "start" for many clients at once, on the loopback address (or --listen
// ADDR), from the configuration file given by --config (default
// "morvane-server.cfg"; a missing file is all defaults), with the accounts
// of "accounts.cfg" beside it, and the voice service the players' voice
// chat logs into. The game tickets the login service issues are
// the ones the game service takes. One line to standard output per
// connection event; SIGINT and SIGTERM end it with status 0.
//
//   morvane-server [--config FILE] [--listen ADDR]
//   morvane-server [--config FILE] --add-account NAME [--password-env VAR]
#include "shared/mv/util/config.h"
#include "tools/server/accounts.h"
#include "tools/server/gameservice.h"
#include "tools/server/loginserver.h"
#include "tools/server/voiceserver.h"

#include <openssl/crypto.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using Morvane::server::Accounts;

// What the client's login.cfg leaves unsaid: the ports of this server.
constexpr int kDefaultLoginPort = 7770;
constexpr int kDefaultGamePort = 7777;
// The voice service's stream and datagram port (one number) is the game
// port's second neighbour unless the configuration names one: 7779.
constexpr int kVoicePortAfterGame = 2;
// The game connection's encryption: the lite Blowfish with Diffie-Hellman.
constexpr int kGameEncryption = 2;
// A pass sleeps this long when nothing was due.
constexpr long kIdleNanoseconds = 5 * 1000 * 1000;

volatile std::sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int Fail(const std::string& message)
{
    std::fprintf(stderr, "morvane-server: %s\n", message.c_str());
    return 1;
}

int Usage()
{
    std::fprintf(stderr, "usage: morvane-server [--config FILE] [--listen ADDR]\n"
                         "       morvane-server [--config FILE] --add-account NAME [--password-env VAR]\n");
    return 1;
}

std::string Beside(const std::string& config, const std::string& name)
{
    const std::size_t slash = config.rfind('/');
    return slash == std::string::npos ? name : config.substr(0, slash + 1) + name;
}

// One line from the terminal without echo; false without a terminal.
bool ReadHidden(const char* prompt, std::string& out)
{
    FILE* tty = std::fopen("/dev/tty", "r+");
    if (!tty)
        return false;
    std::fputs(prompt, tty);
    std::fflush(tty);
    termios saved{};
    const bool isTerminal = tcgetattr(fileno(tty), &saved) == 0;
    if (isTerminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(fileno(tty), TCSAFLUSH, &quiet);
    }
    out.clear();
    int c = 0;
    while ((c = std::fgetc(tty)) != EOF && c != '\n' && out.size() <= Accounts::kMaxPasswordBytes)
        out += char(c);
    while (c != EOF && c != '\n')
        c = std::fgetc(tty);
    if (isTerminal)
        tcsetattr(fileno(tty), TCSAFLUSH, &saved);
    std::fputs("\n", tty);
    std::fclose(tty);
    return true;
}

void Forget(std::string& secret)
{
    if (!secret.empty())
        OPENSSL_cleanse(&secret[0], secret.size());
    secret.clear();
}

int AddAccount(const std::string& accountsPath, const std::string& name, const char* passwordEnv)
{
    const std::string problem = Accounts::NameProblem(name);
    if (!problem.empty())
        return Fail(problem);
    std::string password;
    if (passwordEnv) {
        const char* value = std::getenv(passwordEnv);
        if (!value || !*value)
            return Fail(std::string("the environment variable ") + passwordEnv + " holds no password");
        password = value;
    } else {
        std::string again;
        if (!ReadHidden(("Password for " + name + ": ").c_str(), password) || !ReadHidden("Again: ", again))
            return Fail("no terminal to read the password from (--password-env VAR reads it from the environment)");
        const bool same = password == again;
        Forget(again);
        if (!same) {
            Forget(password);
            return Fail("the passwords differ");
        }
    }
    Accounts accounts;
    std::string error;
    const bool ok = accounts.Load(accountsPath, error) && accounts.Set(name, password, error) &&
                    accounts.Save(accountsPath, error);
    Forget(password);
    if (!ok)
        return Fail(error);
    std::printf("morvane-server: account %s saved in %s\n", name.c_str(), accountsPath.c_str());
    return 0;
}

std::string Dotted(std::uint32_t host)
{
    return std::to_string(host >> 24) + "." + std::to_string(host >> 16 & 255) + "." + std::to_string(host >> 8 & 255) +
           "." + std::to_string(host & 255);
}

// Four decimal parts from 0 to 255, dotted; host order.
bool ParseAddress(const std::string& text, std::uint32_t& out)
{
    std::uint32_t value = 0;
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::uint32_t part = 0;
        std::size_t digits = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4; ++i, ++digits)
            part = part * 10 + std::uint32_t(text[i] - '0');
        if (digits == 0 || digits > 3 || part > 255)
            return false;
        value = value << 8 | part;
        ++parts;
        if (parts < 4) {
            if (i >= text.size() || text[i] != '.')
                return false;
            ++i;
        }
    }
    if (i != text.size())
        return false;
    out = value;
    return true;
}

void Say(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int Serve(const std::string& configPath, const std::string& accountsPath, std::uint32_t host)
{
    Morvane::Config config;
    if (access(configPath.c_str(), F_OK) == 0 && !config.ImportFile(configPath, false))
        return Fail(configPath + ": not a configuration file");
    const int loginPort = config.GetItemAsInt("Server", "LoginPort", kDefaultLoginPort);
    const int gamePort = config.GetItemAsInt("Server", "GamePort", kDefaultGamePort);
    if (loginPort < 1 || loginPort > 65535 || gamePort < 1 || gamePort > 65535 || loginPort == gamePort)
        return Fail(configPath + ": LoginPort and GamePort must be two different ports from 1 to 65535");

    Accounts accounts;
    std::string error;
    if (!accounts.Load(accountsPath, error))
        return Fail(error);
    if (accounts.Size() == 0)
        Say("morvane-server: no accounts in " + accountsPath + " (morvane-server --add-account NAME adds one)");

    // The keys are the client's: section [Auth] of its login.cfg.
    Morvane::server::LoginServer login(config.GetItemAsString("Auth", "DesKey", ""),
                                       config.GetItemAsString("Auth", "BlowfishKey", ""), host,
                                       std::uint16_t(loginPort));
    if (!login.Listening())
        return Fail("cannot listen on " + Dotted(host) + ":" + std::to_string(loginPort) + " (login): " +
                    std::strerror(login.ListenError()));
    Morvane::server::TicketBook tickets;
    Morvane::server::GameService game(tickets, kGameEncryption, Morvane::server::FixedGroupPrime(), host,
                                      std::uint16_t(gamePort));
    if (!game.Listening())
        return Fail("cannot listen on " + Dotted(host) + ":" + std::to_string(gamePort) + " (game): " +
                    std::strerror(game.ListenError()));
    // Where the players enter: the zone's centre unless the configuration
    // puts them elsewhere in it.
    using Morvane::server::Zone;
    if (!game.SetSpawn(float(config.GetItemAsFloat("Server", "SpawnX", double(Zone::kSpawnX))),
                       float(config.GetItemAsFloat("Server", "SpawnZ", double(Zone::kSpawnZ)))))
        return Fail(configPath + ": SpawnX and SpawnZ must lie in the zone, from " + std::to_string(int(Zone::kMinX)) +
                    " to " + std::to_string(int(Zone::kMaxX)));
    int voicePort = config.GetItemAsInt("Server", "VoicePort", 0);
    if (voicePort == 0) {
        voicePort = gamePort <= 65535 - kVoicePortAfterGame ? gamePort + kVoicePortAfterGame : gamePort - kVoicePortAfterGame;
        if (voicePort == loginPort)
            ++voicePort;
    }
    if (voicePort < 1 || voicePort > 65535 || voicePort == loginPort || voicePort == gamePort)
        return Fail(configPath + ": VoicePort must be a port from 1 to 65535 other than LoginPort and GamePort");
    // The game goes on without voice when the port is taken.
    Morvane::server::VoiceServer voice(host, std::uint16_t(voicePort), std::uint16_t(voicePort));
    const std::string voiceProblem = voice.Listening() ? "" : std::strerror(errno);
    voice.log = Say;
    // A voice login is the player's own: in the zone through a game session
    // from the same address.
    voice.verifyPlayer = [&game](std::uint32_t player, std::uint32_t address) {
        return game.PlayerAt(player, address);
    };
    login.accounts = &accounts;
    login.freshTickets = true;
    login.gameTickets = &tickets;
    login.log = Say;
    game.log = Say;
    AuthServerEntry entry;
    entry.id = 1;
    entry.address = htonl(host == INADDR_ANY ? INADDR_LOOPBACK : host);
    entry.value1 = std::uint32_t(gamePort);
    entry.value6 = 1;
    login.servers = {entry};

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    Say("morvane-server: listening on " + Dotted(host) + ", login port " + std::to_string(loginPort) +
        ", game port " + std::to_string(gamePort));
    if (voice.Listening())
        Say("morvane-server: voice port " + std::to_string(voicePort));
    else
        Say("morvane-server: warning: no voice service, cannot listen on " + Dotted(host) + ":" +
            std::to_string(voicePort) + ": " + voiceProblem);
    while (!g_stop) {
        login.Process();
        game.Pump();
        if (voice.Listening())
            voice.Process();
        const timespec idle{0, kIdleNanoseconds};
        nanosleep(&idle, nullptr);
    }
    login.CloseClient();
    game.CloseAll();
    Say("morvane-server: stopped");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string configPath = "morvane-server.cfg";
    std::string addName;
    bool adding = false;
    const char* passwordEnv = nullptr;
    std::uint32_t host = INADDR_LOOPBACK;
    bool listenGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--config" && hasValue) {
            configPath = argv[++i];
        } else if (arg == "--listen" && hasValue) {
            if (!ParseAddress(argv[++i], host))
                return Fail(std::string("--listen: ") + argv[i] + " is not an IPv4 address");
            listenGiven = true;
        } else if (arg == "--add-account" && hasValue) {
            addName = argv[++i];
            adding = true;
        } else if (arg == "--password-env" && hasValue) {
            passwordEnv = argv[++i];
        } else {
            return Usage();
        }
    }
    const std::string accountsPath = Beside(configPath, "accounts.cfg");
    if (adding)
        return AddAccount(accountsPath, addName, passwordEnv);
    if (passwordEnv)
        return Usage();
    if (listenGiven && (host >> 24) != 127)
        Say("morvane-server: warning: listening on " + Dotted(host) + ", reachable from the network");
    return Serve(configPath, accountsPath, host);
}
