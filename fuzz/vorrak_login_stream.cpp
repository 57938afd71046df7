// The login stream's frames from any bytes, with the cipher off and on (the
// first input byte chooses): frames are delivered, dropped or the stream is
// marked broken, never read outside the received bytes.
#include "compat/winsock/winsock.h"
#include "fuzz_support.h"
#include "vorrak/auth/AuthCiphers.h"
#include "vorrak/auth/AuthTcpStream.h"
#include "vorrak/net/netSocket.h"

#include <cstdlib>
#include <memory>
#include <vector>

namespace {

// One loopback connection for the whole run.
struct Pair {
    std::unique_ptr<netSocket> writer, reader;
    AuthBlowfishCipher cipher;
    Pair()
    {
        netSocket::InitializeSockets();
        netSocket listener;
        listener.Create(1);
        listener.Bind(netSocket::MakeAddress(INADDR_LOOPBACK, 0));
        listener.Listen(1);
        sockaddr_in address{};
        listener.GetLocalAddress(address);
        writer = std::make_unique<netSocket>();
        writer->Create(1);
        writer->Connect(address);
        reader = std::make_unique<netSocket>(listener.Accept(nullptr));
        reader->SetNonBlocking(true);
        const uint8_t key[21] = "Fuzzing20CharKeyText";
        cipher.SetKey(key, 21);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mvfuzz::QuietEngineReports();
    static Pair pair;
    if (size < 1 || size > 60000)
        return 0;
    AuthTcpStream stream(*pair.reader, pair.cipher);
    if (data[0] & 1)
        stream.SetCipher(1);
    if (size > 1 && pair.writer->SendAll(data + 1, uint32_t(size - 1)) != 0)
        std::abort();
    for (int i = 0; i < 10000 && stream.UnreadBytes() < size - 1; ++i) {
        if (!stream.Pump())
            std::abort();
        pair.reader->Wait(1, 1);
    }
    std::vector<uint8_t> payload;
    uint32_t taken = 0;
    for (int i = 0; i < 70000 && stream.UnreadBytes() != 0 && !stream.IsBroken(); ++i) {
        const uint32_t before = stream.UnreadBytes();
        if (stream.PopFrame(payload)) {
            if (payload.size() + 2 > before)
                std::abort();
        } else if (stream.UnreadBytes() == before) {
            break;  // an incomplete frame waits for more bytes
        }
        taken += before - stream.UnreadBytes();
    }
    if (taken > size - 1)
        std::abort();
    // Bytes of an incomplete frame stay in the socket-side buffer of this stream only.
    return 0;
}
