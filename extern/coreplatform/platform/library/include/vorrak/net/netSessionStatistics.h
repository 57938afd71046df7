/*
 * Gathers traffic totals, size extremes and call times in public fields, through the Count methods
 * and the StartCall and EndCall pair.
 */
#pragma once
// Counters of one platform session, kept once its owner enables them.
#include "vorrak/net/netClock.h"

#include <cstdint>

class netSessionStatistics {
public:
    netSessionStatistics();

    // Restarts the one shared timer, so a nested call would lose the outer call's start.
    void StartCall() { callTimer.Start(); }
    void EndCall();
    // Zeroes the traffic counters; the extremes, the longest call and the timers stay.
    void Reset();
    void Merge(const netSessionStatistics& other);

    void CountPacketReceived(uint32_t bytes);
    void CountPacketSent(uint32_t bytes);
    void CountMessageQueued(uint32_t bytes);
    void CountMessageDelivered(uint32_t bytes);

    // The totals are 32 bits wide: a byte count returns to 0 after 4294967296 bytes.
    uint32_t bytesReceived = 0, bytesSent = 0, packetsReceived = 0, packetsSent = 0;
    uint32_t largestPacketReceived = 0, largestPacketSent = 0;
    // Starts at the largest value so that a first real size is below it; reading 0xFFFFFFFF means
    // no packet was counted yet.
    uint32_t smallestPacketReceived = 0xFFFFFFFFu, smallestPacketSent = 0xFFFFFFFFu;
    uint32_t messageBytesDelivered = 0, messageBytesQueued = 0, messagesDelivered = 0, messagesQueued = 0;
    uint32_t largestMessageDelivered = 0, largestMessageQueued = 0;
    uint32_t smallestMessageDelivered = 0xFFFFFFFFu, smallestMessageQueued = 0xFFFFFFFFu;
    uint32_t fragmentsReceived = 0, fragmentsSent = 0, messagesReassembled = 0, messagesFragmented = 0;
    uint32_t bundlesReceived = 0, bundlesSent = 0, bundledEntriesReceived = 0, bundledEntriesSent = 0;
    uint32_t resends = 0, keepAlivesSent = 0, ackOnlySent = 0, outOfSequence = 0;
    int32_t totalCallTime = 0, longestCall = 0;
    uint32_t incomingTime = 0, outgoingTime = 0, connectionTime = 0;
    // Counts milliseconds from construction: 2.5 seconds read as 2500.
    netTimer ageTimer{1000};
    netTimer callTimer{1000};
};
