/*
 * Makes real loopback TCP endpoints for tests, both helpers starting from a temporary listener.
 */
#include "support/vorrak_login_server.h"

namespace vortest {

const char kTestDesText[] = "loopback des text";
const char kTestBlowfishKey[] = "Loopback20CharKey!!#";

bool ConnectedPair(std::unique_ptr<netSocket>& a, std::unique_ptr<netSocket>& b)
{
    sockaddr_in address{};
    std::unique_ptr<netSocket> listener = Listen(1, address);
    if (!listener)
        return false;
    a = std::make_unique<netSocket>();
    int pending = 0;
    if (!a->Create(1) || a->ConnectNonBlocking(address, pending) != 0)
        return false;
    for (int i = 0; i < 2000; ++i) {
        // A negative handle means no connection was accepted yet, so the loop waits briefly and
        // tries again, up to 2000 times.
        const int handle = listener->Accept(nullptr);
        if (handle >= 0) {
            b = std::make_unique<netSocket>(handle);
            b->SetNonBlocking(true);
            bool error = false;
            for (int j = 0; j < 2000 && !a->IsConnectComplete(error); ++j)
                a->Wait(2, 1);
            return !error;
        }
        listener->Wait(1, 1);
    }
    return false;
}

sockaddr_in ClosedPort()
{
    sockaddr_in address{};
    std::unique_ptr<netSocket> probe = Listen(1, address);
    // Destroying the listener closes its port, while address still holds the number it had.
    probe.reset();
    return address;
}

}  // namespace vortest
