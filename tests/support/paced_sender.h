#pragma once
// Sends numbered items from a thread of its own, each once the receiver has
// counted the one before, so that every item arrives while the receiver is
// busy looking for the next. A receiver that counts nothing for two seconds
// stalls the sender, which then stops.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace mvtest {

class PacedSender {
public:
    PacedSender(int count, std::function<void(int)> send)
        : m_thread([this, count, send = std::move(send)] {
              for (int i = 0; i < count && !stalled; ++i) {
                  send(i);
                  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
                  while (received.load() <= i && !stalled)
                      if (std::chrono::steady_clock::now() > until)
                          stalled = true;
              }
          })
    {
    }
    ~PacedSender() { Join(); }
    void Join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::atomic<int> received{0};  // the receiver's count
    std::atomic<bool> stalled{false};

private:
    std::thread m_thread;  // last: it starts once the counts exist
};

}  // namespace mvtest
