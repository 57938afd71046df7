/*
 * Accumulates traffic and timing figures for a session. The counting methods share one helper that
 * updates a total, a count and both extremes, and Merge folds another set of figures into this
 * one. Totals add up, while the largest, smallest and longest values are combined by comparison.
 * The counters are plain fields with no locking here.
 */
#include "vorrak/net/netSessionStatistics.h"

#include <algorithm>

netSessionStatistics::netSessionStatistics() = default;

// Relies on callTimer having been started when the call began; the elapsed time is narrowed to 32
// bits, then added to the sum and compared with the longest call.
void netSessionStatistics::EndCall()
{
    const int32_t ms = int32_t(callTimer.GetElapsed());
    totalCallTime += ms;
    longestCall = std::max(longestCall, ms);
}

// Zeroes totals, counts and times only. The largest and smallest sizes and longestCall keep their
// values across a reset.
void netSessionStatistics::Reset()
{
    bytesReceived = bytesSent = packetsReceived = packetsSent = 0;
    messageBytesDelivered = messageBytesQueued = messagesDelivered = messagesQueued = 0;
    fragmentsReceived = fragmentsSent = messagesReassembled = messagesFragmented = 0;
    bundlesReceived = bundlesSent = bundledEntriesReceived = bundledEntriesSent = 0;
    resends = keepAlivesSent = ackOnlySent = outOfSequence = 0;
    totalCallTime = 0;
    incomingTime = outgoingTime = connectionTime = 0;
}

// Sums add and extremes compare: 100 and 50 bytes sent give 150, while largest packets of 60 and
// 40 stay at 60. The other object is left unchanged.
void netSessionStatistics::Merge(const netSessionStatistics& o)
{
    bytesReceived += o.bytesReceived;
    bytesSent += o.bytesSent;
    packetsReceived += o.packetsReceived;
    packetsSent += o.packetsSent;
    largestPacketReceived = std::max(largestPacketReceived, o.largestPacketReceived);
    largestPacketSent = std::max(largestPacketSent, o.largestPacketSent);
    smallestPacketReceived = std::min(smallestPacketReceived, o.smallestPacketReceived);
    smallestPacketSent = std::min(smallestPacketSent, o.smallestPacketSent);
    messageBytesDelivered += o.messageBytesDelivered;
    messageBytesQueued += o.messageBytesQueued;
    messagesDelivered += o.messagesDelivered;
    messagesQueued += o.messagesQueued;
    largestMessageDelivered = std::max(largestMessageDelivered, o.largestMessageDelivered);
    largestMessageQueued = std::max(largestMessageQueued, o.largestMessageQueued);
    smallestMessageDelivered = std::min(smallestMessageDelivered, o.smallestMessageDelivered);
    smallestMessageQueued = std::min(smallestMessageQueued, o.smallestMessageQueued);
    fragmentsReceived += o.fragmentsReceived;
    fragmentsSent += o.fragmentsSent;
    messagesReassembled += o.messagesReassembled;
    messagesFragmented += o.messagesFragmented;
    bundlesReceived += o.bundlesReceived;
    bundlesSent += o.bundlesSent;
    bundledEntriesReceived += o.bundledEntriesReceived;
    bundledEntriesSent += o.bundledEntriesSent;
    resends += o.resends;
    keepAlivesSent += o.keepAlivesSent;
    ackOnlySent += o.ackOnlySent;
    outOfSequence += o.outOfSequence;
    totalCallTime += o.totalCallTime;
    longestCall = std::max(longestCall, o.longestCall);
    incomingTime += o.incomingTime;
    outgoingTime += o.outgoingTime;
    connectionTime += o.connectionTime;
}

namespace {
// With total 100, count 2, largest 60 and smallest 50, a 40-byte item gives 140, 3, 60 and 40. The
// smallest value can only fall, so it has to start above real sizes; starting at 0 it would stay
// there. Totals are 32-bit and wrap on overflow.
void Count(uint32_t bytes, uint32_t& total, uint32_t& count, uint32_t& largest, uint32_t& smallest)
{
    total += bytes;
    ++count;
    largest = std::max(largest, bytes);
    smallest = std::min(smallest, bytes);
}
}  // namespace

void netSessionStatistics::CountPacketReceived(uint32_t bytes)
{
    Count(bytes, bytesReceived, packetsReceived, largestPacketReceived, smallestPacketReceived);
}

void netSessionStatistics::CountPacketSent(uint32_t bytes)
{
    Count(bytes, bytesSent, packetsSent, largestPacketSent, smallestPacketSent);
}

void netSessionStatistics::CountMessageQueued(uint32_t bytes)
{
    Count(bytes, messageBytesQueued, messagesQueued, largestMessageQueued, smallestMessageQueued);
}

void netSessionStatistics::CountMessageDelivered(uint32_t bytes)
{
    Count(bytes, messageBytesDelivered, messagesDelivered, largestMessageDelivered, smallestMessageDelivered);
}
