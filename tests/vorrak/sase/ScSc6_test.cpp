/*
 * Drives the SC6 speech codec through its C entry points and, for values those do not return,
 * through the encoder and decoder states behind the handles. Coding tests turn 160 samples into
 * one 8-byte layer or two, put the bytes into a ring and decode them, looking at samples, ring
 * positions or state in between. Layer tests use hand-made byte patterns instead, so a misplaced
 * byte or flag shows up by value. Schedule tests fill a decoder frame directly, call the start,
 * step and finish functions in that order and compare the recorded steps. Registry, detector and
 * signal tests build on the same handle wrappers.
 */
#include "vorrak/sase/ScCodec.h"

#include "vorrak/sase/ScRegistry.h"
#include "vorrak/sase/ScSc6.h"
#include "vorrak/sase/ScVad.h"

#include "SaseSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// ---------------------------------------------------------------- signals

using sase_test::NoiseFrames;
using sase_test::VowelFrames;

// Distance of a wrapped angle difference from 0.
double AngleError(double a, double b)
{
    // fmod keeps the sign of its first argument and stays within one turn of 0, so a single
    // correction either way lands in -pi to pi. For a = 6.2 and b = 0.1 the difference 6.1 exceeds
    // pi, becomes about -0.183 and is returned as 0.183.
    double d = std::fmod(a - b, kTwoPi);
    if (d > std::numbers::pi)
        d -= kTwoPi;
    if (d < -std::numbers::pi)
        d += kTwoPi;
    return std::fabs(d);
}

// ---------------------------------------------------------------- handles and records

struct Encoder {
    // Starts as null so that the destructor has something to test: a failed creation is recorded
    // by EXPECT_EQ, which does not stop the constructor.
    ScHandle* h = nullptr;
    Encoder() { EXPECT_EQ(SC6_CreateEncoder(&h), 0); }
    ~Encoder()
    {
        if (h)
            SC6_DestroyEncoder(h);
    }
    // Gives direct access to the encoder's state, which tests use to read analysis results and to
    // force conditions such as a missing second layer. The reference is valid as long as the
    // handle lives.
    sc6::EncoderState& State() { return *static_cast<sc6::EncoderState*>(h->state); }
    ScRegistry* Registry() { return static_cast<ScRegistry*>(h->registry); }
    // One frame into fresh bytes: 8 or 16 of them.
    std::vector<uint8_t> Encode(const std::vector<int16_t>& samples)
    {
        // The record's sample pointer is not const because decoding writes through the same field,
        // so the caller's const samples are copied first.
        std::vector<int16_t> in(samples);
        std::vector<uint8_t> bytes(32);
        ScFrameIo io{in.data(), 0, bytes.data(), 32, 0, 0, 0, 0};
        EXPECT_EQ(SC6_Encode(h, &io), 0);
        // Writing starts at index 0 and a frame takes at most 16 of the 32 bytes, so the write
        // index cannot wrap here and equals the frame's length. In a 16-byte ring a two-layer
        // frame would end at index 0 and look empty.
        bytes.resize(io.writeIndex);
        return bytes;
    }
};

// Owns a decoder handle together with the ring and sample buffer its record points to. The
// constructor stores the vectors' data pointers in io, so neither vector may be resized or
// replaced afterwards. The 160 samples hold the largest block one call delivers.
struct Decoder {
    ScHandle* h = nullptr;
    std::vector<uint8_t> ring = std::vector<uint8_t>(64);
    std::vector<int16_t> samples = std::vector<int16_t>(160);
    ScFrameIo io{};
    Decoder()
    {
        EXPECT_EQ(SC6_CreateDecoder(&h), 0);
        io.samples = samples.data();
        io.bytes = ring.data();
        io.size = 64;
    }
    ~Decoder()
    {
        if (h)
            SC6_DestroyDecoder(h);
    }
    sc6::DecoderState& State() { return *static_cast<sc6::DecoderState*>(h->state); }
    // The frame's bytes alone in the ring.
    void Put(const std::vector<uint8_t>& frame)
    {
        // Older bytes past the new frame stay in the ring but lie beyond the write index, so they
        // do not count as content. The frame must be shorter than 64 bytes to keep the write index
        // in range, and an empty one leaves both positions at 0, which is an empty ring.
        std::copy(frame.begin(), frame.end(), ring.begin());
        io.readIndex = 0;
        io.readBit = 0;
        io.writeIndex = uint16_t(frame.size());
        io.writeBit = 0;
    }
    bool Complete()
    {
        // 9 is neither answer, so an entry point that leaves the output untouched is not mistaken
        // for one reporting a complete frame.
        uint8_t done = 9;
        EXPECT_EQ(SC6_IsFrameComplete(h, &done), 0);
        return done == 1;
    }
    // Every sample a frame yields at the decoder's scale.
    std::vector<int16_t> DecodeFrame(const std::vector<uint8_t>& frame)
    {
        Put(frame);
        std::vector<int16_t> out;
        // One frame can need several calls, for example two at time scale 2, while its bytes are
        // put into the ring once. The limit of 16 ends the loop should completion never be
        // reported.
        for (int call = 0; call < 16; ++call) {
            EXPECT_EQ(SC6_Decode(h, &io), 0);
            // Takes sampleCount samples rather than the whole buffer, because a call below scale 1
            // may deliver none and would leave an earlier block in place.
            out.insert(out.end(), samples.begin(), samples.begin() + io.sampleCount);
            if (Complete())
                break;
        }
        return out;
    }
};

// A ring holding the given bytes from position start on.
struct Ring {
    std::vector<uint8_t> bytes;
    std::vector<int16_t> samples = std::vector<int16_t>(160);
    ScFrameIo io{};
    // Content is laid down modulo the ring size: 48 bytes from position 40 of a 50-byte ring end
    // at position 37, with the write index at 38. The content must be shorter than the ring, since
    // equal read and write indices mean empty. The filler 0xEE differs from the bytes the layer
    // tests expect to find.
    Ring(uint16_t size, const std::vector<uint8_t>& content, uint16_t start = 0) : bytes(size, 0xEE)
    {
        for (size_t i = 0; i < content.size(); ++i)
            bytes[(start + i) % size] = content[i];
        io.samples = samples.data();
        io.bytes = bytes.data();
        io.size = size;
        io.readIndex = start;
        io.writeIndex = uint16_t((start + content.size()) % size);
    }
    // The bytes between the read and write positions.
    std::vector<uint8_t> Held() const
    {
        std::vector<uint8_t> out;
        // Stops where the indices meet, so a ring filled to its last byte would read as empty.
        // This is why a ring holds one byte less than its size. Bit positions are not looked at;
        // the layers are whole bytes.
        for (uint16_t i = io.readIndex; i != io.writeIndex; i = uint16_t((i + 1) % io.size))
            out.push_back(bytes[i]);
        return out;
    }
};

// Two-layer frames made byte by byte: base bytes 8f+1.., the 8th with its top
// bit set; enhancement bytes 100+8f+1.., the 8th with its top bit clear.
std::vector<uint8_t> Base(int f)
{
    // Consecutive values make each byte traceable to its frame and place. The last byte is 8f + 8,
    // whose top bit is clear up to f = 14 (120); f = 15 would give 128 and set the flag.
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i)
        b[size_t(i)] = uint8_t(8 * f + i + 1);
    return b;
}

std::vector<uint8_t> Enhancement(int f)
{
    // The last byte is 100 + 8f + 8, so its top bit is clear only up to f = 2, where it is 124.
    // Frame 3 ends in 132, which has the bit set; the test that builds four frames cuts that layer
    // off again.
    std::vector<uint8_t> b(8);
    for (int i = 0; i < 8; ++i)
        b[size_t(i)] = uint8_t(100 + 8 * f + i + 1);
    return b;
}

std::vector<uint8_t> TwoLayerFrames(int frames)
{
    std::vector<uint8_t> out;
    for (int f = 0; f < frames; ++f) {
        std::vector<uint8_t> base = Base(f), enh = Enhancement(f);
        // Marks the base as followed by another layer, for frame 0 turning its last byte from 0x08
        // into 0x88. Base() itself returns the unmarked form, which is what extracting the first
        // layer alone has to give back.
        base[7] |= 0x80;
        out.insert(out.end(), base.begin(), base.end());
        out.insert(out.end(), enh.begin(), enh.end());
    }
    return out;
}

// ---------------------------------------------------------------- layers

TEST(Sc6Layers, EncodedFramesCarryTheirMoreLayersFlags)
{
    Encoder enc;
    const auto frames = VowelFrames(3, 80, 3000.0);
    // Both layers are sent without any prior setting, so this also covers the default mask. Byte 7
    // ends the base and announces the second layer, and byte 15 ends the frame with its flag
    // clear.
    const std::vector<uint8_t> two = enc.Encode(frames[0]);
    ASSERT_EQ(two.size(), 16u);
    EXPECT_EQ(two[7] & 0x80, 0x80);
    EXPECT_EQ(two[15] & 0x80, 0);
    EXPECT_EQ(SC6_SetEncodeLayers(enc.h, 1), 0);
    const std::vector<uint8_t> one = enc.Encode(frames[1]);
    ASSERT_EQ(one.size(), 8u);
    EXPECT_EQ(one[7] & 0x80, 0);
}

TEST(Sc6Layers, CountFindAndStreamLayers)
{
    ScHandle* dec = nullptr;
    ASSERT_EQ(SC6_CreateDecoder(&dec), 0);
    // A one-layer frame: its 8th byte's top bit clear.
    std::vector<uint8_t> mixed = Base(7);
    // Put after a one-layer frame, this makes 24 bytes holding two frames of different length. The
    // stream's mask is 3 even though the first frame lacks the second layer, so the answer cannot
    // come from the first frame alone.
    const std::vector<uint8_t> two = TwoLayerFrames(1);
    mixed.insert(mixed.end(), two.begin(), two.end());
    std::vector<uint8_t> topOnLast = TwoLayerFrames(1);
    // The second layer now announces a third one that the layer table does not have. Padding to 24
    // bytes puts eight bytes behind it, so the refusal comes from the sequence itself and not from
    // a frame that is merely cut short.
    topOnLast[15] |= 0x80;
    topOnLast.resize(24, 1);
    std::vector<uint8_t> halfFrame = TwoLayerFrames(1);
    // Keeps the base whose flag promises a second layer and drops that layer. Such a frame counts
    // as not yet complete, giving no frame, rather than as malformed.
    halfFrame.resize(8);

    struct Row {
        const char* what;
        std::vector<uint8_t> content;
        uint16_t ringSize;
        uint16_t start;
        // Counting differs from the other two queries on a malformed stream: it stops before the
        // bad frame and still returns 0, while finding a frame end and asking for the layers
        // return the sequence error.
        int countResult;
        uint32_t count;
        uint16_t countPosition;   // relative to start
        int findResult;           // one frame
        int layersResult;
        uint32_t layers;
    };
    // In the wrapping row, 48 bytes start at 40 in a 50-byte ring, so the expected end is (40 +
    // 48) mod 50 = 38. In the partial row, 56 bytes are three frames of 16 and one base, and the
    // count position stays at 48.
    const Row rows[] = {
        {"three two-layer frames", TwoLayerFrames(3), 64, 0, 0, 3, 48, 0, 0, 3},
        {"wrapping round the ring", TwoLayerFrames(3), 50, 40, 0, 3, 48, 0, 0, 3},
        {"one layer then two", mixed, 64, 0, 0, 2, 24, 0, 0, 3},
        {"one layer alone", Base(0), 64, 0, 0, 1, 8, 0, 0, 1},
        {"an empty ring", {}, 64, 0, 0, 0, 0, kScNoFrame, 0, 0},
        {"a base announcing a layer that is not there", halfFrame, 64, 0, 0, 0, 0, kScNoFrame, 0, 0},
        {"three frames and a partial fourth", [] {
             auto s = TwoLayerFrames(4);
             s.resize(56);
             return s;
         }(), 64, 0, 0, 3, 48, 0, 0, 3},
        {"the table's last layer announcing another", topOnLast, 64, 0, 0, 0, 0, kScBadLayerSequence,
         kScBadLayerSequence, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Ring ring(row.ringSize, row.content, row.start);
        // The starting values 99, 999 and 9 match no expected result, so an output that is left
        // unwritten fails the comparison, also in the rows that expect zero.
        uint32_t count = 99;
        uint16_t position = 999;
        uint8_t bit = 9;
        EXPECT_EQ(SC6_CountFrames(dec, &ring.io, &count, &position, &bit), row.countResult);
        EXPECT_EQ(count, row.count);
        EXPECT_EQ(position, (row.start + row.countPosition) % row.ringSize);
        EXPECT_EQ(bit, 0);
        position = 999;
        EXPECT_EQ(SC6_FindFrameEnd(dec, &ring.io, 1, &position, &bit), row.findResult);
        // The first frame alone decides this position: 16 bytes when its base carries the flag,
        // otherwise 8. Reading content[7] is within bounds because a frame was found, which needs
        // at least eight bytes.
        if (row.findResult == 0)
            EXPECT_EQ(position, (row.start + (row.content[7] & 0x80 ? 16 : 8)) % row.ringSize);
        uint32_t layers = 99;
        EXPECT_EQ(SC6_GetStreamLayers(dec, &ring.io, &layers), row.layersResult);
        if (row.layersResult == 0)
            EXPECT_EQ(layers, row.layers);
        // No operation moves the source's read position.
        EXPECT_EQ(ring.io.readIndex, row.start);
        EXPECT_EQ(ring.Held(), row.content);
    }
    // Three frames found by number; a fourth is not there.
    Ring ring(64, TwoLayerFrames(3));
    uint16_t position = 0;
    uint8_t bit = 0;
    EXPECT_EQ(SC6_FindFrameEnd(dec, &ring.io, 3, &position, &bit), 0);
    EXPECT_EQ(position, 48);
    EXPECT_EQ(SC6_FindFrameEnd(dec, &ring.io, 4, &position, &bit), kScNoFrame);
    EXPECT_EQ(SC6_DestroyDecoder(dec), 0);
}

TEST(Sc6Layers, ExtractAndMergeGiveBackTheFrames)
{
    ScHandle* dec = nullptr;
    ASSERT_EQ(SC6_CreateDecoder(&dec), 0);
    const std::vector<uint8_t> original = TwoLayerFrames(3);
    // Starting at 30, the 48 bytes run past the end of the 64-byte ring and stop at index 14, so
    // the extractions below read across the wrap.
    Ring source(64, original, 30);

    Ring base(64, {}, 5);
    ASSERT_EQ(SC6_ExtractLayers(dec, &source.io, &base.io, 1), 0);
    std::vector<uint8_t> expectBase;
    for (int f = 0; f < 3; ++f) {
        const auto b = Base(f);   // its 8th byte's top bit clear
        expectBase.insert(expectBase.end(), b.begin(), b.end());
    }
    EXPECT_EQ(base.Held(), expectBase);

    // The three bytes at 60 to 62 must be gone afterwards, since extraction replaces what the
    // destination holds. Merging differs: it appends, as its space checks in the refusal test
    // show.
    Ring upper(64, {9, 9, 9}, 60);   // emptied first
    ASSERT_EQ(SC6_ExtractLayers(dec, &source.io, &upper.io, 2), 0);
    std::vector<uint8_t> expectUpper;
    for (int f = 0; f < 3; ++f) {
        const auto e = Enhancement(f);
        expectUpper.insert(expectUpper.end(), e.begin(), e.end());
    }
    EXPECT_EQ(upper.Held(), expectUpper);
    EXPECT_EQ(source.Held(), original);
    EXPECT_EQ(source.io.readIndex, 30);

    Ring whole(64, {}, 0);
    // With both layers chosen the flags stay as they were. Extracting the base alone has to clear
    // them, because no layer follows it any more.
    ASSERT_EQ(SC6_ExtractLayers(dec, &source.io, &whole.io, 3), 0);
    EXPECT_EQ(whole.Held(), original);

    // Merged in either order of the arguments, the base stream goes first.
    Ring merged(64, {}, 50);
    // Neither input has a flag set, yet the result must equal the original, so merging has to set
    // the top bit of each base's last byte again.
    ASSERT_EQ(SC6_MergeLayers(dec, &base.io, &upper.io, &merged.io, 1, 2), 0);
    EXPECT_EQ(merged.Held(), original);
    Ring swapped(64, {}, 0);
    // The masks change places together with the streams. It is the mask, not the argument
    // position, that says which layer a stream holds.
    ASSERT_EQ(SC6_MergeLayers(dec, &upper.io, &base.io, &swapped.io, 2, 1), 0);
    EXPECT_EQ(swapped.Held(), original);
    EXPECT_EQ(base.Held(), expectBase);
    EXPECT_EQ(upper.Held(), expectUpper);
    EXPECT_EQ(SC6_DestroyDecoder(dec), 0);
}

TEST(Sc6Layers, MasksSpaceAndMalformedStreamsAreRefused)
{
    ScHandle* dec = nullptr;
    ASSERT_EQ(SC6_CreateDecoder(&dec), 0);
    Ring source(64, TwoLayerFrames(3));
    std::vector<uint8_t> bases;
    for (int f = 0; f < 3; ++f) {
        const auto b = Base(f);
        bases.insert(bases.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> uppers;
    for (int f = 0; f < 3; ++f) {
        const auto e = Enhancement(f);
        uppers.insert(uppers.end(), e.begin(), e.end());
    }
    Ring base(64, bases), upper(64, uppers);

    struct ExtractRow {
        uint32_t mask;
        uint16_t destinationSize;
        int result;
    };
    // Masks 5 and 4 name a third layer, which the two-layer table lacks. Three bases are 24 bytes
    // and need a ring of 25, because a completely full ring would look empty; both layers are 48
    // bytes and need 49.
    const ExtractRow extracts[] = {
        {0, 64, kScBadLayerMask}, {5, 64, kScBadLayerMask}, {4, 64, kScBadLayerMask},
        {1, 24, kScBufferFull},   {1, 25, 0},               {3, 48, kScBufferFull},
        {3, 49, 0},
    };
    for (const ExtractRow& row : extracts) {
        // Packs both inputs into one number for the failure message: 1025 stands for mask 1 with a
        // destination of 25 bytes.
        SCOPED_TRACE(row.mask * 1000 + row.destinationSize);
        // The held byte 7 does two jobs. It must survive a refusal, and it must not count against
        // the space, as 24 new bytes fit a ring of 25 only if it is dropped first.
        Ring destination(row.destinationSize, {7}, 0);
        EXPECT_EQ(SC6_ExtractLayers(dec, &source.io, &destination.io, row.mask), row.result);
        if (row.result != 0)
            EXPECT_EQ(destination.Held(), std::vector<uint8_t>{7});
    }

    struct MergeRow {
        const char* what;
        uint32_t mask1;
        uint32_t mask2;
        uint16_t destinationSize;
        std::vector<uint8_t> held;   // already in the destination
        int result;
    };
    // Masks 1 and 3 share the first layer, and 2 with 0 leaves the first layer out of the union.
    // Merged bytes are added behind the held ones: 2 + 48 = 50 bytes need a ring of 51, so 50 is
    // refused.
    const MergeRow merges[] = {
        {"overlapping masks", 1, 3, 64, {}, kScBadLayerMask},
        {"a union that is not a prefix", 2, 0, 64, {}, kScBadLayerMask},
        {"no room beyond the bytes", 1, 2, 48, {}, kScBufferFull},
        {"room taken by what is held", 1, 2, 50, {1, 2}, kScBufferFull},
        {"one byte more than the bytes", 1, 2, 51, {1, 2}, 0},
    };
    for (const MergeRow& row : merges) {
        SCOPED_TRACE(row.what);
        Ring destination(row.destinationSize, row.held, 0);
        EXPECT_EQ(SC6_MergeLayers(dec, &base.io, &upper.io, &destination.io, row.mask1, row.mask2), row.result);
        if (row.result != 0)
            EXPECT_EQ(destination.Held(), row.held);
    }

    // Different frame counts; a stream that is not whole frames of its mask.
    Ring twoUppers(64, std::vector<uint8_t>(uppers.begin(), uppers.begin() + 16));
    // The bases make three frames and these upper layers two. The mismatch is reported with the
    // same code as missing space, although this destination is large and empty.
    Ring destination(64, {});
    EXPECT_EQ(SC6_MergeLayers(dec, &base.io, &twoUppers.io, &destination.io, 1, 2), kScBufferFull);
    // 20 bytes are two upper layers of eight and half of a third, so the stream does not divide
    // into whole frames of its mask.
    Ring ragged(64, std::vector<uint8_t>(uppers.begin(), uppers.begin() + 20));
    EXPECT_EQ(SC6_MergeLayers(dec, &base.io, &ragged.io, &destination.io, 1, 2), kScBadLayerSequence);

    // A malformed source is refused whole, the destination untouched.
    std::vector<uint8_t> bad = TwoLayerFrames(2);
    // Byte 31 ends the second frame, and its set bit announces a layer outside the table. The byte
    // added next puts something behind it. The first frame is sound, so the untouched destination
    // shows that the whole source is examined before anything is written.
    bad[31] |= 0x80;
    bad.push_back(0);
    Ring malformed(64, bad);
    Ring kept(64, {7});
    EXPECT_EQ(SC6_ExtractLayers(dec, &malformed.io, &kept.io, 1), kScBadLayerSequence);
    EXPECT_EQ(kept.Held(), std::vector<uint8_t>{7});

    // Handles and records are checked.
    EXPECT_EQ(SC6_ExtractLayers(nullptr, &source.io, &kept.io, 1), kScNotHandle);
    Ring noSamples(64, {});
    noSamples.io.samples = nullptr;
    EXPECT_EQ(SC6_ExtractLayers(dec, &source.io, &noSamples.io, 1), kScNoSamples);
    // Valid indices run from 0 to 63 in a 64-byte ring. The index error comes back even though the
    // three outputs are null.
    source.io.readIndex = 64;
    EXPECT_EQ(SC6_CountFrames(dec, &source.io, nullptr, nullptr, nullptr), kScBadReadIndex);
    EXPECT_EQ(SC6_DestroyDecoder(dec), 0);
}

TEST(Sc6Layers, EncodeLayersAndBitRates)
{
    Encoder enc;
    const auto frames = VowelFrames(4, 80, 3000.0);
    uint32_t mask = 0;
    EXPECT_EQ(SC6_GetEncodeLayers(enc.h, &mask), 0);
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(SC6_SetEncodeLayers(enc.h, 1), 0);
    EXPECT_EQ(SC6_GetEncodeLayers(enc.h, &mask), 0);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(enc.Encode(frames[0]).size(), 8u);
    EXPECT_EQ(SC6_SetEncodeLayers(enc.h, 3), 0);
    EXPECT_EQ(SC6_GetEncodeLayers(enc.h, &mask), 0);
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(enc.Encode(frames[1]).size(), 16u);
    // An encode mask has to be a run of layers from the base upwards: 2 has no base and 0 has
    // nothing to send.
    EXPECT_EQ(SC6_SetEncodeLayers(enc.h, 2), kScBadLayerMask);
    EXPECT_EQ(SC6_SetEncodeLayers(enc.h, 0), kScBadLayerMask);
    // A third layer is no request for two: the encoder falls back to the base.
    EXPECT_EQ(SC6_SetEncodeLayers(enc.h, 7), kScLayersUnavailable);
    EXPECT_EQ(SC6_GetEncodeLayers(enc.h, &mask), 0);
    EXPECT_EQ(mask, 1u);
    // The fallback left the mask at 1, so it is raised to 3 first. Otherwise the next request
    // could not show that it lowers the mask by itself.
    EXPECT_EQ(SC6_SetEncodeLayers(enc.h, 3), 0);
    // Without the second layer available a request for both switches to one.
    enc.State().available = 1;
    // The error return and the switch to the base go together: a caller that gets this code is
    // left with a working one-layer encoder, not with its former setting.
    EXPECT_EQ(SC6_SetEncodeLayers(enc.h, 3), kScLayersUnavailable);
    EXPECT_EQ(SC6_GetEncodeLayers(enc.h, &mask), 0);
    EXPECT_EQ(mask, 1u);
    EXPECT_EQ(SC6_GetAvailableLayers(enc.h, &mask), 0);
    EXPECT_EQ(mask, 1u);
    enc.State().available = 3;

    // A handle of neither kind has no layers.
    enc.h->kind = 12;
    // A value other than the expected 0 shows that the output is cleared even when the handle is
    // refused.
    mask = 9;
    EXPECT_EQ(SC6_GetAvailableLayers(enc.h, &mask), kScIncompatibleHandle);
    EXPECT_EQ(mask, 0u);
    // The kind has to be right again before enc goes out of scope, because its destructor calls
    // SC6_DestroyEncoder, which checks for an encoder handle.
    enc.h->kind = kScEncoderKind;

    Decoder dec;
    EXPECT_EQ(SC6_SetEncodeLayers(dec.h, 1), kScNotEncoder);
    EXPECT_EQ(SC6_GetEncodeLayers(dec.h, &mask), kScNotEncoder);
    EXPECT_EQ(SC6_GetAvailableLayers(dec.h, &mask), 0);
    EXPECT_EQ(mask, 3u);

    struct RateRow {
        uint32_t mask;
        uint16_t rate;
    };
    // A layer is 8 bytes, or 64 bits, and 160 samples at 8000 Hz make 50 frames a second, so one
    // layer costs 64 x 50 = 3200 bit/s. This conversion also accepts masks that cannot be encoded,
    // such as 2 alone and 0.
    for (const RateRow& row : {RateRow{3, 6400}, RateRow{1, 3200}, RateRow{2, 3200}, RateRow{0, 0}}) {
        uint16_t rate = 1;
        EXPECT_EQ(SC6_LayersToBitRate(enc.h, row.mask, &rate), 0);
        EXPECT_EQ(rate, row.rate) << row.mask;
    }
    struct LayerRow {
        uint16_t rate;
        uint32_t mask;
    };
    // A rate buys as many layers from the base upwards as fit within it, rounded down: 6399 is one
    // short of two layers and gives the base alone, and 3199 does not pay for even one.
    for (const LayerRow& row : {LayerRow{5000, 1}, LayerRow{6400, 3}, LayerRow{3200, 1}, LayerRow{3199, 0},
                                LayerRow{6399, 1}, LayerRow{65535, 3}}) {
        uint32_t got = 9;
        EXPECT_EQ(SC6_BitRateToLayers(dec.h, row.rate, &got), 0);
        EXPECT_EQ(got, row.mask) << row.rate;
    }
}

TEST(Sc6Layers, TheLayerInterfaceCarriesItsOrderAndATableOfSizes)
{
    Decoder dec;
    EXPECT_EQ(SC6_CreateLayerInterface(nullptr), kScNotHandle);
    ASSERT_EQ(SC6_CreateLayerInterface(dec.h), 0);
    auto* table = static_cast<ScLayerInterface*>(dec.h->layerTable);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->isFrameComplete, &SC6_IsFrameComplete);
    EXPECT_EQ(table->setTimeScale, &SC6_SetTimeScale);
    EXPECT_EQ(table->getTimeScale, &SC6_GetTimeScale);
    EXPECT_EQ(table->markFrameLost, &SC6_MarkFrameLost);
    EXPECT_EQ(table->getLevel, &SC6_GetLevel);
    EXPECT_EQ(table->countFrames, &SC6_CountFrames);
    EXPECT_EQ(table->findFrameEnd, &SC6_FindFrameEnd);
    EXPECT_EQ(table->armPhaseReset, &SC6_ArmPhaseReset);
    EXPECT_EQ(table->markGap, &SC6_MarkGap);
    EXPECT_EQ(table->extractLayers, &SC6_ExtractLayers);
    EXPECT_EQ(table->mergeLayers, &SC6_MergeLayers);
    EXPECT_EQ(table->getStreamLayers, &SC6_GetStreamLayers);
    EXPECT_EQ(table->setEncodeLayers, &SC6_SetEncodeLayers);
    EXPECT_EQ(table->getEncodeLayers, &SC6_GetEncodeLayers);
    EXPECT_EQ(table->getAvailableLayers, &SC6_GetAvailableLayers);
    EXPECT_EQ(table->layersToBitRate, &SC6_LayersToBitRate);
    EXPECT_EQ(table->bitRateToLayers, &SC6_BitRateToLayers);
    EXPECT_EQ(table->layerSizes, nullptr);

    // Three layers of 4, 2 and 6 bytes: 12 bytes, top bits at 4, 6 and 12.
    static const uint16_t sizes[] = {4, 2, 6, 0};
    // The table holds a bare pointer, so the array must outlive its use, which its static storage
    // ensures. The zero at the end closes the list of sizes.
    table->layerSizes = sizes;
    std::vector<uint8_t> stream(24, 1);
    stream[3] |= 0x80;
    stream[5] |= 0x80;   // frame 1: three layers
    stream[15] |= 0x80;  // frame 2: two layers (4 + 2, ends at byte 18)
    // Cut after 22 bytes, the stream holds a third frame in bytes 18 to 21. Byte 21 has its top
    // bit clear, so that frame is the 4-byte layer alone, and the three frames end at 12, 18 and
    // 22.
    Ring ring(64, std::vector<uint8_t>(stream.begin(), stream.begin() + 22));
    uint32_t count = 0, mask = 0;
    uint16_t position = 0;
    uint8_t bit = 0;
    EXPECT_EQ(SC6_CountFrames(dec.h, &ring.io, &count, &position, &bit), 0);
    EXPECT_EQ(count, 3u);   // 12, 6 and a one-layer frame of 4
    EXPECT_EQ(position, 22);
    EXPECT_EQ(SC6_GetStreamLayers(dec.h, &ring.io, &mask), 0);
    EXPECT_EQ(mask, 7u);
    uint16_t rate = 0;
    // Layers 1 and 3 are 4 + 6 = 10 bytes, and 10 x 8 x 50 = 4000 bit/s. In the other direction
    // 2400 bit/s is 6 bytes a frame, which covers the first two layers, while all three would need
    // 4800.
    EXPECT_EQ(SC6_LayersToBitRate(dec.h, 5, &rate), 0);
    EXPECT_EQ(rate, 4000);   // 10 bytes
    EXPECT_EQ(SC6_BitRateToLayers(dec.h, 2400, &mask), 0);
    EXPECT_EQ(mask, 3u);   // 6 bytes
    // The single upper layer: 6 bytes from the three-layer frame only.
    Ring third(64, {});
    // Frames without the chosen layer add nothing to the output and are no error, so the two
    // shorter frames pass silently.
    EXPECT_EQ(SC6_ExtractLayers(dec.h, &ring.io, &third.io, 4), 0);
    EXPECT_EQ(third.Held(), std::vector<uint8_t>(6, 1));
    EXPECT_EQ(SC6_DestroyLayerInterface(dec.h), 0);
    EXPECT_EQ(dec.h->layerTable, nullptr);
}

// ---------------------------------------------------------------- phase codes

TEST(Sc6PhaseCodes, CodesAndThePermutation)
{
    struct Row {
        uint32_t field;
        float phase;
        float offset;
    };
    // Bit 6 of the field has two meanings. In the plain classes it adds one step of 2 pi / 32:
    // field 94 is 64 + 30, class 15, and so 2 x 15 + 1 = 31 steps, about 6.2795 and just under 2
    // pi. In the book classes it leaves the phase alone and negates the offset, as fields 1 and 65
    // show.
    const Row rows[] = {
        {0, 0.1927f, 0.0f},
        {64, 0.38904955f, 0.0f},                       // 0.1927 + 2 pi / 32
        {2, 0.1927f + 2.0f * 0.19634955f, 0.0f},       // class 1
        {64 + 30, 0.1927f + 31.0f * 0.19634955f, 0.0f},   // class 15, sign: below 2 pi
        {1, 4.4514f, 0.4410f},                          // class 16: the book's first row
        {65, 4.4514f, -0.4410f},
        {3, 1.5677f, 0.4346f},                          // class 17
        {8, 5.5283f, 0.4796f},                          // class 18
    };
    for (const Row& row : rows) {
        float phase = -1.0f, offset = -1.0f;
        sc6::DecodePhase(row.field, phase, offset);
        EXPECT_NEAR(phase, row.phase, 1e-5f) << row.field;
        EXPECT_NEAR(offset, row.offset, 1e-6f) << row.field;
    }
    // Every 6-bit code through the permutation and back, each class once.
    std::vector<int> seen(64, 0);
    for (uint32_t code = 0; code < 64; ++code) {
        const uint32_t c = sc6::kCodePermutation[code];
        // The permutation has to be one to one, or two codes would decode to the same class and
        // the way back could not be unique. The range check comes first because c is used as an
        // index right after it.
        ASSERT_LT(c, 64u);
        ++seen[c];
        EXPECT_EQ(sc6::CodeOfClass(c), code);
    }
    for (int c = 0; c < 64; ++c)
        EXPECT_EQ(seen[size_t(c)], 1) << c;
}

TEST(Sc6PhaseCodes, MeasuredPhasesComeBackWithinTheQuantiserStep)
{
    // The quantiser's cells: the plain phase code is 2 pi / 32 wide (the
    // offset below the threshold is sent as 0); the book's rings lie at most
    // 0.4 apart in magnitude and its phases a twelfth of the circle apart.
    const float kPlainPhase = float(std::numbers::pi / 32.0) + 1e-4f;
    const float kBookPhase = 0.57f;
    const float kBookOffset = 0.57f;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> angle(0.0f, float(kTwoPi));
    std::uniform_real_distribution<float> pitch(20.0f, 160.0f);
    int plain = 0, book = 0;
    for (int n = 0; n < 4000; ++n) {
        const float phaseA = angle(rng), phaseB = angle(rng);
        // Cycles through harmonics 1 to 8. Each has its own expected advance k x delta between the
        // two windows, so both the quantiser and the check below need k.
        const int k = 1 + n % 8;
        const float delta = sc6::PhaseStep(pitch(rng), pitch(rng));
        const uint32_t field = sc6::QuantisePhase(phaseA, phaseB, k, delta);
        ASSERT_LT(field, 128u);
        float phase = 0.0f, offset = 0.0f;
        sc6::DecodePhase(field, phase, offset);
        // The part of the phase change that the pitch does not explain, brought to the nearest
        // turn by std::remainder. The decoder gets phaseA back as phase - k x delta - offset, so
        // errors of phase and offset add up there.
        double d = std::remainder(double(phaseB) - k * double(delta) - phaseA, kTwoPi);
        // The same threshold separates the two kinds of code: below it the offset is sent as
        // exactly 0, and from it on a book entry carries phase and offset together.
        if (std::fabs(d) >= 0.217237) {
            ++book;
            EXPECT_LE(AngleError(phase, phaseB), kBookPhase);
            EXPECT_LE(std::fabs(offset - d), kBookOffset) << d;
        } else {
            ++plain;
            EXPECT_LE(AngleError(phase, phaseB), kPlainPhase);
            EXPECT_EQ(offset, 0.0f);
        }
        // The starting phase the decoder rebuilds is the transition window's.
        EXPECT_LE(AngleError(phase - k * delta - offset, phaseA), kBookPhase + kBookOffset);
    }
    // Guards against a test that passes by never reaching one branch. With phases spread evenly
    // about 0.217237 / pi, or 7 percent, of the 4000 trials fall below the threshold, some 277, so
    // 50 leaves a wide margin.
    EXPECT_GT(plain, 50);
    EXPECT_GT(book, 50);
}

TEST(Sc6PhaseCodes, RefinementsAddTheirEntriesToCoefficientsNineToTwelve)
{
    sc6::DecodedFrame frame{};
    frame.P = 80.0f;
    frame.Pt = 80.0f;
    for (int i = 0; i < 12; ++i)
        frame.A[i] = 0.1f * float(i);
    sc6::Enhancement layer{};
    layer.refine5 = 3;
    layer.refine6 = 6;
    sc6::DecodeEnhancement(layer, frame);
    // Exact equality is meant: these eight values must not be touched, and the expected value
    // repeats the computation that set them. The last four are sums and get a floating-point
    // tolerance.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(frame.A[i], 0.1f * float(i));
    EXPECT_FLOAT_EQ(frame.A[8], 0.8f + sc6::kRefineBooks[0][3][0]);
    EXPECT_FLOAT_EQ(frame.A[9], 0.9f + sc6::kRefineBooks[0][3][1]);
    EXPECT_FLOAT_EQ(frame.A[10], 1.0f + sc6::kRefineBooks[1][6][0]);
    EXPECT_FLOAT_EQ(frame.A[11], 1.1f + sc6::kRefineBooks[1][6][1]);
    EXPECT_EQ(frame.layers, 2);
}

TEST(Sc6PhaseCodes, LayerFieldsLieWhereTheFormatsSay)
{
    // Pitch index 0xA5 in bits 0-7, gain 0x2B in 8-13, voicing 0xD in 14-17,
    // pair 1's first stage 0x1F in 18-22, the flag in bit 63.
    sc3::Fields fields{};
    fields.v[sc3::kPitch] = 0xA5;
    fields.v[sc3::kGain] = 0x2B;
    fields.v[sc3::kVoicing] = 0xD;
    fields.v[sc3::kFirst1] = 0x1F;
    fields.v[sc3::kMoreLayers] = 1;
    uint8_t bytes[8] = {};
    ScFrameIo io{};
    io.bytes = bytes;
    // Twice the layer's length, so that the write index ends at 8. In a ring of 8 bytes it would
    // wrap to 0 and could not be told from no writing at all.
    io.size = 16;
    sc6::WriteBase(io, fields);
    EXPECT_EQ(io.writeIndex, 8);
    // 0xA5 | 0x2B << 8 | 0xD << 14 | 0x1F << 18 = 0x7F6BA5
    EXPECT_EQ(bytes[0], 0xA5);
    EXPECT_EQ(bytes[1], 0x6B);
    EXPECT_EQ(bytes[2], 0x7F);
    EXPECT_EQ(bytes[7], 0x80);
    sc3::Fields back{};
    io.readIndex = 0;
    sc6::ReadBase(io, back);
    for (int i = 0; i < sc3::kFieldCount; ++i)
        EXPECT_EQ(back.v[i], fields.v[i]) << i;

    // Enhancement: refinements 5 and 2 in bits 0-5, harmonic 1's phase 0x7F in
    // 6-12, harmonic 8's 0x41 in 55-61.
    sc6::Enhancement layer{};
    layer.refine5 = 5;
    layer.refine6 = 2;
    // Harmonic k starts at bit 6 + 7(k - 1), so the first lies at 6 and the eighth at 55. Setting
    // just these two, both across a byte boundary, checks the ends of the row and the
    // low-bit-first order.
    layer.phase[0] = 0x7F;
    layer.phase[7] = 0x41;
    uint8_t upper[8] = {};
    ScFrameIo up{};
    up.bytes = upper;
    up.size = 16;
    sc6::WriteEnhancement(up, layer);
    EXPECT_EQ(upper[0], 0xD5);   // 5 | 2 << 3 | (0x7F & 3) << 6
    EXPECT_EQ(upper[1], 0x1F);   // the rest of 0x7F
    EXPECT_EQ(upper[6], 0x80);   // bit 55: 0x41's low bit
    EXPECT_EQ(upper[7], 0x20);   // bit 61: its top bit; the flag clear
}

// ---------------------------------------------------------------- schedule

// A decoder state for the step schedule with a frame of its own.
struct Schedule {
    // Declared before the decoder state and created before the constructor body runs, which passes
    // it to InitDecoder. The destructor takes it down again.
    ScRegistry* registry = ScRegistry_Create();
    std::unique_ptr<sc6::DecoderState> d = std::make_unique<sc6::DecoderState>();
    Schedule() { EXPECT_TRUE(sc6::InitDecoder(*d, registry)); }
    ~Schedule() { ScRegistry_Destroy(registry); }
    void Frame(float P, float Pt, float V, float Vt, int layers)
    {
        // Writes into the state's own frame, where StartFrame finds what decoding would have left.
        // Everything is zeroed first, so nothing of the previous frame carries over. Call it just
        // before a Call with start set, not in the middle of a frame.
        sc6::DecodedFrame& f = d->frame;
        f = {};
        f.P = P;
        f.Pt = Pt;
        f.V1 = V;
        f.V2 = Vt;
        f.G = 6.0f;
        std::memcpy(f.A, sc6::kConcealCoefficients, sizeof f.A);
        for (int k = 0; k < 8; ++k) {
            // The two records get different slopes, 0.5 and 0.25 per harmonic, so a step that took
            // the wrong record's phases is noticed. Harmonic 1 has phase 0 in both.
            f.phases[k] = 0.5f * float(k);
            f.transition[k] = 0.25f * float(k);
        }
        f.layers = layers;
    }
    // One call: the steps' traces; complete tells whether the frame ended.
    std::vector<sc6::StepTrace> Call(bool start, bool& complete)
    {
        // Must happen once per frame, on its first call. Later calls of a long frame continue the
        // schedule, and starting again would repeat the frame from its beginning.
        if (start)
            sc6::StartFrame(*d);
        // A call runs at most two steps of 80 samples, which fixes the sizes of this buffer and of
        // the trace array. RunSteps returns how many were run, and just that part is checked and
        // handed on.
        float out[160];
        sc6::StepTrace trace[2];
        const int n = sc6::RunSteps(*d, out, trace);
        for (int i = 0; i < 80 * n; ++i)
            EXPECT_TRUE(std::isfinite(out[i]));
        // Closes the call before the completion flag is read. A frame that needs several calls has
        // to go through this after each of them.
        sc6::FinishCall(*d);
        complete = d->frameComplete != 0;
        return std::vector<sc6::StepTrace>(trace, trace + n);
    }
};

TEST(Sc6Schedule, TimeScaleTwoRepeatsEachRecordAndAdvancesThePhaseTrack)
{
    Schedule s;
    s.d->timeScale = 2.0f;
    s.Frame(80.0f, 90.0f, 1.0f, 1.0f, 2);
    bool complete = true;
    const auto first = s.Call(true, complete);
    EXPECT_FALSE(complete);
    const auto second = s.Call(false, complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    // The phase advance is 2 pi / pitch x 80 samples: about 5.585 at pitch 90 and one full turn,
    // 6.283, at pitch 80. The different pitches tell which record's pitch was used.
    const float advanceAtPt = float(kTwoPi) / 90.0f * 80.0f, advanceAtP = float(kTwoPi) / 80.0f * 80.0f;
    struct Row {
        sc6::StepTrace step;
        int record;
        float t;
        float a;
        float psi;
    };
    // Scale 2 makes 320 samples, four steps of 80, so t grows by 0.25. The first step of a record
    // advances nothing and its repeat advances 80 samples. The track keeps its sum across records:
    // 0, 5.585, 5.585 and 11.868.
    const Row rows[] = {
        {first[0], 1, 0.25f, 0.0f, 0.0f},
        {first[1], 1, 0.5f, 80.0f, advanceAtPt},
        {second[0], 2, 0.75f, 0.0f, advanceAtPt},
        {second[1], 2, 1.0f, 80.0f, advanceAtPt + advanceAtP},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.step.record, row.record);
        EXPECT_FLOAT_EQ(row.step.t, row.t);
        EXPECT_EQ(row.step.a, row.a);
        EXPECT_NEAR(row.step.psi, row.psi, 1e-5f);
        // Harmonic k: k psi on top of the record's own phase.
        const sc6::DecodedFrame& f = s.d->frame;
        for (int k = 1; k <= 8; ++k) {
            // For harmonic 2 in the second step this gives 2 x 5.585 + 0.25, about 11.42. The
            // phases are compared without wrapping, so a value reduced to one turn would fail
            // here.
            const float own = row.record == 1 ? f.transition[k - 1] : f.phases[k - 1];
            EXPECT_NEAR(row.step.phases[k - 1], float(k) * row.psi + own, 1e-4f) << k;
        }
    }
    // The counters move on: the transition's to K0, the current's to K1.
    EXPECT_EQ(s.d->K[0], 2);
    EXPECT_EQ(s.d->K[1], 2);
    EXPECT_EQ(s.d->K[2], 0);
    EXPECT_EQ(s.d->K[3], 0);
    EXPECT_EQ(s.d->timePosition, 80.0f);
}

TEST(Sc6Schedule, TimeScaleHalfSkipsTheTransitionAndMovesThePhaseBack)
{
    Schedule s;
    s.d->timeScale = 0.5f;
    s.Frame(80.0f, 90.0f, 1.0f, 1.0f, 2);
    bool complete = false;
    // Half of 160 samples is a single step of 80, which ends the frame at t = 1 and therefore
    // takes the current record. Leaving out the transition means 80 samples were not played, hence
    // the negative advance.
    const auto steps = s.Call(true, complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].record, 2);
    EXPECT_EQ(steps[0].t, 1.0f);
    EXPECT_EQ(steps[0].a, -80.0f);
    // Back by 80 samples at the predecessor's pitch, this frame's Pt.
    EXPECT_NEAR(steps[0].psi, -float(kTwoPi) / 90.0f * 80.0f, 1e-5f);
}

TEST(Sc6Schedule, TimeScaleOneRunsTransitionAndCurrentWithoutAdvance)
{
    Schedule s;
    // Four frames with slowly changing pitch, because an unwanted advance might start small and
    // build up. At scale 1 both records are played once each and the track has to stay at exactly
    // 0.
    for (int f = 0; f < 4; ++f) {
        s.Frame(70.0f + float(f), 75.0f, 1.0f, 1.0f, 2);
        bool complete = false;
        const auto steps = s.Call(true, complete);
        EXPECT_TRUE(complete);
        ASSERT_EQ(steps.size(), 2u);
        EXPECT_EQ(steps[0].record, 1);
        EXPECT_EQ(steps[0].t, 0.5f);
        EXPECT_EQ(steps[1].record, 2);
        EXPECT_EQ(steps[1].t, 1.0f);
        EXPECT_EQ(steps[0].a, 0.0f);
        EXPECT_EQ(steps[1].a, 0.0f);
        EXPECT_EQ(steps[1].psi, 0.0f);
        // Each record's own phases reach synthesis unchanged.
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(steps[0].phases[k], s.d->frame.transition[k]);
            EXPECT_EQ(steps[1].phases[k], s.d->frame.phases[k]);
        }
    }
}

TEST(Sc6Schedule, ANewScaleWaitsForTheNextFrame)
{
    Schedule s;
    s.d->timeScale = 2.0f;
    s.Frame(80.0f, 80.0f, 1.0f, 1.0f, 2);
    bool complete = true;
    s.Call(true, complete);
    // Changed while half of the frame is still to come. The remaining steps keep the old length,
    // 240 / 320 = 0.75 and then 1, and the next frame starts at 80 / 160 = 0.5.
    s.d->timeScale = 1.0f;
    const auto rest = s.Call(false, complete);
    EXPECT_TRUE(complete);
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0].t, 0.75f);   // still of 320 samples
    EXPECT_EQ(rest[1].t, 1.0f);
    s.Frame(80.0f, 80.0f, 1.0f, 1.0f, 2);
    const auto next = s.Call(true, complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].t, 0.5f);
}

TEST(Sc6Schedule, TheLayerSwitchWaitsForALowVoicing)
{
    Schedule s;
    // A voiced one-layer frame comes first to put the decoder into one-layer synthesis. The steps
    // report the layers used for synthesis, which may differ from those the frame carries.
    s.Frame(80.0f, 80.0f, 1.0f, 1.0f, 1);
    bool complete = false;
    for (const auto& step : s.Call(true, complete))
        EXPECT_EQ(step.layers, 1);
    // Two-layer frames during voiced speech stay with one layer...
    s.Frame(80.0f, 80.0f, 1.0f, 1.0f, 2);
    for (const auto& step : s.Call(true, complete))
        EXPECT_EQ(step.layers, 1);
    // ...until a step's record has V <= 0.125: here the transition record.
    s.Frame(80.0f, 80.0f, 0.9f, 0.125f, 2);
    // The first step uses the transition voicing 0.125, which just meets the limit, and switches.
    // The second step has voicing 0.9 and still runs with two layers, so a switch once made is
    // kept.
    const auto steps = s.Call(true, complete);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].layers, 2);
    EXPECT_EQ(steps[1].layers, 2);
}

TEST(Sc6Schedule, PhaseResetsGoWithTheFirstStepFromAQuarter)
{
    struct Row {
        const char* what;
        float scale;
        bool arm;
        int gapsBefore;
        // -1 expects no reset at all. -2 expects exactly one but leaves its index open; it then
        // has to satisfy just the rules on t in the loop below.
        int resetStep;   // -1: none
    };
    const Row rows[] = {
        {"armed, scale 1", 1.0f, true, 0, 0},
        {"armed, scale 5: the previous record's steps wait", 5.0f, true, 0, -2},
        {"after two gap frames", 1.0f, false, 2, 0},
        {"nothing asked", 1.0f, false, 0, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Schedule s;
        bool complete = false;
        for (int g = 0; g < row.gapsBefore; ++g) {
            // The mark applies to one frame, so it is set again for each. Two marked frames in a
            // row make the next ordinary frame carry a reset that nobody requested.
            s.d->gapMark = 1;
            s.Frame(80.0f, 80.0f, 0.0f, 0.0f, 2);
            s.Call(true, complete);
            EXPECT_EQ(s.d->gapCount, g + 1);
        }
        s.d->timeScale = row.scale;
        s.d->resetRequest = row.arm ? 1 : 0;
        s.Frame(80.0f, 80.0f, 1.0f, 1.0f, 2);
        std::vector<sc6::StepTrace> all;
        bool start = true;
        for (int call = 0; call < 8; ++call) {
            const auto steps = s.Call(start, complete);
            start = false;
            all.insert(all.end(), steps.begin(), steps.end());
            if (complete)
                break;
        }
        EXPECT_EQ(s.d->gapCount, 0);
        int carried = 0;
        for (size_t i = 0; i < all.size(); ++i) {
            // At scale 5 a frame has 800 samples and ten steps, with t at 0.1, 0.2 and 0.3. The
            // reset waits for the third step, the first to reach 0.25, and the later ones must not
            // repeat it. At scale 1 the first step is already at 0.5.
            if (!all[i].reset)
                continue;
            ++carried;
            EXPECT_GE(all[i].t, 0.25f);
            if (row.resetStep >= 0)
                EXPECT_EQ(int(i), row.resetStep);
            if (i > 0)
                EXPECT_LT(all[i - 1].t, 0.25f);
        }
        EXPECT_EQ(carried, row.resetStep == -1 ? 0 : 1);
    }
}

// ---------------------------------------------------------------- decoding

TEST(Sc6Decode, TimeScalesThroughTheEntryPoints)
{
    Encoder enc;
    const auto frames = VowelFrames(6, 80, 3000.0);
    std::vector<std::vector<uint8_t>> coded;
    for (const auto& f : frames)
        coded.push_back(enc.Encode(f));

    Decoder dec;
    // The accepted range is 0.5 to 5 with both ends included. NaN compares false with everything,
    // so a check written as two rejecting comparisons would let it through.
    EXPECT_EQ(SC6_SetTimeScale(dec.h, 0.4f), kScBadTimeScale);
    EXPECT_EQ(SC6_SetTimeScale(dec.h, 5.01f), kScBadTimeScale);
    EXPECT_EQ(SC6_SetTimeScale(dec.h, std::nanf("")), kScBadTimeScale);
    EXPECT_EQ(SC6_SetTimeScale(dec.h, 5.0f), 0);
    float scale = 0.0f;
    EXPECT_EQ(SC6_GetTimeScale(dec.h, &scale), 0);
    EXPECT_EQ(scale, 5.0f);

    // Scale 2: two calls of 160 samples per frame, the frame read at the first.
    EXPECT_EQ(SC6_SetTimeScale(dec.h, 2.0f), 0);
    dec.Put(coded[0]);
    ASSERT_EQ(SC6_Decode(dec.h, &dec.io), 0);
    EXPECT_EQ(dec.io.sampleCount, 160);
    EXPECT_EQ(dec.io.readIndex, 16);
    EXPECT_FALSE(dec.Complete());
    ASSERT_EQ(SC6_Decode(dec.h, &dec.io), 0);
    EXPECT_EQ(dec.io.sampleCount, 160);
    EXPECT_TRUE(dec.Complete());

    // Scale 0.5: a frame per call, a block every second call.
    EXPECT_EQ(SC6_SetTimeScale(dec.h, 0.5f), 0);
    // At half scale a frame gives 80 samples, but output leaves in blocks of 160. One call stores
    // its half and reports 0 samples, the next completes the block. The frame is still complete
    // after each call.
    std::vector<int> counts;
    for (int f = 1; f < 5; ++f) {
        dec.Put(coded[size_t(f)]);
        ASSERT_EQ(SC6_Decode(dec.h, &dec.io), 0);
        EXPECT_TRUE(dec.Complete());
        counts.push_back(dec.io.sampleCount);
    }
    EXPECT_EQ(counts, (std::vector<int>{0, 160, 0, 160}));
    for (int16_t s : dec.samples)
        EXPECT_LE(std::abs(int(s)), 32767);
}

TEST(Sc6Decode, EntryPointChecksAndCodes)
{
    Encoder enc;
    const auto frames = VowelFrames(2, 80, 3000.0);
    const auto two = enc.Encode(frames[0]);
    Decoder dec;

    // Decoding on an encoder, encoding on a decoder, null handles.
    EXPECT_EQ(SC6_Decode(enc.h, &dec.io), kScNotDecoder);
    EXPECT_EQ(SC6_Encode(dec.h, &dec.io), kScNotEncoder);
    EXPECT_EQ(SC6_Decode(nullptr, &dec.io), kScNotHandle);
    EXPECT_EQ(SC6_DestroyEncoder(dec.h), kScNotEncoder);
    EXPECT_EQ(SC6_DestroyDecoder(enc.h), kScNotDecoder);
    // A null handle is reported differently when destroying than when decoding: as a null argument
    // here, as no handle there.
    EXPECT_EQ(SC6_DestroyDecoder(nullptr), kScNullArgument);
    EXPECT_EQ(SC6_CreateDecoder(nullptr), kScNullArgument);

    // No complete frame: 6155, nothing written or moved.
    dec.Put({});
    // 77 is a marker. Its survival through the next two failures shows that a refused call leaves
    // the sample count alone.
    dec.io.sampleCount = 77;
    EXPECT_EQ(SC6_Decode(dec.h, &dec.io), kScNoFrame);
    EXPECT_EQ(dec.io.sampleCount, 77);

    // A frame holding a layer the decoder does not take: 6500 without output.
    dec.State().available = 1;
    dec.Put(two);
    EXPECT_EQ(SC6_Decode(dec.h, &dec.io), kScLayerMismatch);
    EXPECT_EQ(dec.io.sampleCount, 77);
    EXPECT_EQ(dec.io.readIndex, 0);
    dec.State().available = 3;
    // The refusal left the read index at 0, so the same bytes decode as soon as the second layer
    // is available again, without being put into the ring anew.
    EXPECT_EQ(SC6_Decode(dec.h, &dec.io), 0);
    EXPECT_EQ(dec.io.sampleCount, 160);

    // A present frame gets the whole record check; a lost one checks only
    // the samples.
    ScFrameIo bare{};
    std::vector<int16_t> out(160);
    bare.samples = out.data();
    EXPECT_EQ(SC6_Decode(dec.h, &bare), kScNoBytes);
    EXPECT_EQ(SC6_DecodeLostFrame(dec.h, &bare), 0);
    EXPECT_EQ(bare.sampleCount, 160);
    bare.samples = nullptr;
    EXPECT_EQ(SC6_DecodeLostFrame(dec.h, &bare), kScNoSamples);

    // Encoding without the second layer available.
    enc.State().available = 1;
    std::vector<int16_t> in(frames[1]);
    std::vector<uint8_t> bytes(32);
    ScFrameIo io{in.data(), 0, bytes.data(), 32, 0, 0, 0, 0};
    // The encode mask still asks for both layers, and lowering the available ones behind its back
    // does not change it. The encoder refuses instead of quietly sending the base, and writes
    // nothing.
    EXPECT_EQ(SC6_Encode(enc.h, &io), kScLayerMismatch);
    EXPECT_EQ(io.writeIndex, 0);
    enc.State().available = 3;
}

// A one-layer frame of the given voicing code, gain and coefficient indices.
std::vector<uint8_t> BaseFrame(uint32_t voicing, uint32_t gain, uint32_t first)
{
    sc3::Fields fields{};
    fields.v[sc3::kPitch] = 60;
    fields.v[sc3::kGain] = gain;
    fields.v[sc3::kVoicing] = voicing;
    // First-stage and second-stage indices alternate in the field list, so steps of two reach the
    // first stages and leave the second ones at 0. The modulo keeps each index within five bits: a
    // start of 30 would give 30, 31, 0, 1, 2 and 3.
    for (int pair = 0; pair < 6; ++pair)
        fields.v[sc3::kFirst1 + 2 * pair] = (first + uint32_t(pair)) % 32;
    std::vector<uint8_t> bytes(8);
    ScFrameIo io{};
    io.bytes = bytes.data();
    io.size = 8;
    sc6::WriteBase(io, fields);
    return bytes;
}

TEST(Sc6Decode, ConcealmentTakesTheLastUnvoicedEnvelope)
{
    Decoder dec;
    // Unvoiced: level 0 with the transition flag, so both voicings are 0.
    dec.DecodeFrame(BaseFrame(8, 20, 3));
    dec.DecodeFrame(BaseFrame(8, 25, 9));
    const sc6::DecodedFrame lastUnvoiced = dec.State().frame;
    ASSERT_EQ(lastUnvoiced.V1, 0.0f);
    ASSERT_EQ(lastUnvoiced.V2, 0.0f);
    // Both above the remembered gain, which starts at the lowest level: it
    // rose twice.
    const float remembered = sc3::kGainLevels[0] + 0.014355f + 0.014355f;
    // The lowest level is -2.67846, and two rises of 0.014355 bring it to about -2.64975. The
    // gains sent were far higher, so a quiet background estimate is not pulled up by a few louder
    // frames.
    EXPECT_FLOAT_EQ(dec.State().rememberedGain, remembered);
    // These frames differ from the unvoiced ones in gain and coefficients. If concealment copied
    // the latest frame instead of the remembered envelope, the checks below would see it.
    for (int f = 0; f < 3; ++f)
        dec.DecodeFrame(BaseFrame(15, 50, 17));   // voiced, level 1.0
    ASSERT_EQ(dec.State().frame.V1, 1.0f);
    // No bytes and no ring size are set, because a lost frame is made from the decoder's memory
    // and does not read the record's byte side.
    ScFrameIo lost{};
    std::vector<int16_t> out(160);
    lost.samples = out.data();
    ASSERT_EQ(SC6_DecodeLostFrame(dec.h, &lost), 0);
    EXPECT_EQ(lost.sampleCount, 160);
    const sc6::DecodedFrame& f = dec.State().frame;
    EXPECT_EQ(f.V1, 0.0f);
    EXPECT_EQ(f.V2, 0.0f);
    EXPECT_EQ(f.P, 125.0f);
    EXPECT_EQ(f.Pt, 125.0f);
    EXPECT_FLOAT_EQ(f.G, remembered);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(f.A[i], lastUnvoiced.A[i]) << i;
    for (int16_t s : out)
        EXPECT_LE(std::abs(int(s)), 32767);
}

TEST(Sc6Decode, UnvoicedFramesUpdateTheRememberedGain)
{
    Schedule s;
    struct Row {
        float V1;
        float V2;
        float G;
        float expect;
    };
    s.d->rememberedGain = 2.0f;
    // The rows build on one another, starting from 2: the lower gain 1 is taken at once, the
    // higher 3 raises it to 1.014355, and the last two leave it there, since one nonzero voicing
    // of the pair is enough to count as voiced.
    const Row rows[] = {
        {0.0f, 0.0f, 1.0f, 1.0f},              // lower: replaces
        {0.0f, 0.0f, 3.0f, 1.0f + 0.014355f},  // higher: raises a little
        {0.143f, 0.0f, 0.0f, 1.0f + 0.014355f},  // voiced: kept
        {0.0f, 0.143f, 0.0f, 1.0f + 0.014355f},
    };
    for (const Row& row : rows) {
        sc6::DecodedFrame f{};
        f.V1 = row.V1;
        f.V2 = row.V2;
        f.G = row.G;
        // Labels the coefficients with the row's gain. The final check finds 3, the second row's
        // label, so an unvoiced frame replaces the coefficients even when the gain merely creeps
        // up.
        f.A[0] = row.G;
        sc6::RememberUnvoiced(*s.d, f);
        EXPECT_FLOAT_EQ(s.d->rememberedGain, row.expect);
    }
    EXPECT_EQ(s.d->rememberedA[0], 3.0f);   // the last unvoiced frame's
}

TEST(Sc6Decode, AConcealedFrameStaysConcealedForAllItsCalls)
{
    Encoder enc;
    const auto frames = VowelFrames(2, 80, 3000.0);
    const auto coded = enc.Encode(frames[0]);
    Decoder a, b;
    for (Decoder* d : {&a, &b})
        ASSERT_EQ(SC6_SetTimeScale(d->h, 2.0f), 0);
    a.Put(coded);
    b.Put(coded);
    ASSERT_EQ(SC6_DecodeLostFrame(a.h, &a.io), 0);
    ASSERT_EQ(SC6_MarkFrameLost(b.h), 0);
    ASSERT_EQ(SC6_Decode(b.h, &b.io), 0);
    // Both ways of declaring a loss must give the same output: one call that conceals directly, or
    // a mark followed by an ordinary decode. Both rings hold a good frame, which either way has to
    // ignore.
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_FALSE(a.Complete());
    // The second call of the lost frame does not read the record either.
    ASSERT_EQ(SC6_Decode(a.h, &a.io), 0);
    EXPECT_TRUE(a.Complete());
    // The bytes were never consumed and still lie at index 0. That lets the last decode of this
    // test read them as the following frame.
    EXPECT_EQ(a.io.readIndex, 0);
    EXPECT_EQ(a.State().frame.P, 125.0f);
    // The next frame is read again.
    ASSERT_EQ(SC6_Decode(a.h, &a.io), 0);
    EXPECT_EQ(a.io.readIndex, 16);
}

TEST(Sc6Decode, ResetsAndGapsAskedThroughTheEntryPointsGoWithTheNextFrame)
{
    Encoder enc;
    Decoder dec;
    const auto frames = VowelFrames(4, 80, 3000.0);
    dec.DecodeFrame(enc.Encode(frames[0]));
    ASSERT_EQ(SC6_ArmPhaseReset(dec.h, 1), 0);
    EXPECT_EQ(dec.State().resetRequest, 1);
    dec.DecodeFrame(enc.Encode(frames[1]));
    // Taken at the frame start and carried by its first step.
    EXPECT_EQ(dec.State().resetRequest, 0);
    EXPECT_EQ(dec.State().pendingReset, 0);
    ASSERT_EQ(SC6_MarkGap(dec.h), 0);
    dec.DecodeFrame(enc.Encode(frames[2]));
    EXPECT_EQ(dec.State().gapCount, 1);
    EXPECT_EQ(dec.State().gapMark, 0);
    dec.DecodeFrame(enc.Encode(frames[3]));
    EXPECT_EQ(dec.State().gapCount, 0);
    EXPECT_EQ(SC6_ArmPhaseReset(enc.h, 1), kScNotDecoder);
    EXPECT_EQ(SC6_MarkGap(nullptr), kScNotHandle);
}

// ---------------------------------------------------------------- encoder

TEST(Sc6Encoder, TheHighPassFilterRemovesAConstant)
{
    Encoder enc;
    // A constant input jumps from silence to 1000 and then dies away by one percent per sample:
    // 1000, 990, 980.1 and about 202 at the end of the frame.
    enc.Encode(std::vector<int16_t>(160, 1000));
    const ScAnalysisState& a = enc.State().analysis;
    // The last 160 ring entries: 1000 x 0.99^n.
    for (int n = 0; n < 160; ++n) {
        // The ring position is where the next sample goes, so the frame just encoded is the 160
        // entries before it. Adding the ring length keeps the index from going negative when the
        // position has wrapped.
        const int at = (a.ringPosition - 160 + n + kScRingLength) % kScRingLength;
        EXPECT_NEAR(a.ring[at], 1000.0 * std::pow(0.99, n), 1e-3 * std::pow(0.99, n) + 1e-2) << n;
    }
    // A remembered output below 0.00001 starts the next frame at 0.
    Encoder quiet;
    // With silent input a kept remainder would linger as 0.99 x 0.000009 and ever smaller values.
    // The exact zeros show that it is dropped at the start of the frame.
    quiet.State().analysis.highPassOut = 0.000009f;
    quiet.Encode(std::vector<int16_t>(160, 0));
    const ScAnalysisState& q = quiet.State().analysis;
    for (int n = 0; n < 160; ++n)
        EXPECT_EQ(q.ring[(q.ringPosition - 160 + n + kScRingLength) % kScRingLength], 0.0f);
}

TEST(Sc6Encoder, HarmonicPhasesSurviveTheRoundTrip)
{
    Encoder enc;
    Decoder dec;
    const auto frames = VowelFrames(12, 64, 3000.0);
    int checked = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        const auto coded = enc.Encode(frames[f]);
        ASSERT_EQ(coded.size(), 16u);
        // Refers to the encoder's own record of the frame, which the next Encode replaces, so it
        // is compared within the same round. Its pitch and coefficients are those the decoder
        // arrives at, while the phases are the measured ones and need a tolerance.
        const ScAnalysisFrame& sent = enc.State().last;
        dec.DecodeFrame(coded);
        const sc6::DecodedFrame& got = dec.State().frame;
        ASSERT_EQ(got.layers, 2);
        EXPECT_FLOAT_EQ(got.P, sent.P);
        EXPECT_FLOAT_EQ(got.Pt, sent.Pt) << "the encoder's transition pitch is the decoder's";
        for (int i = 0; i < 12; ++i)
            EXPECT_FLOAT_EQ(got.A[i], sent.A[i]) << i;
        if (f < 3)
            continue;   // the trackers settle
        for (int k = 0; k < 8; ++k) {
            EXPECT_LE(AngleError(got.phases[k], sent.phaseB[k]), 0.57) << f << " " << k;
            // Twice the tolerance of the current phases: the transition phase is rebuilt from the
            // decoded phase and the decoded offset, and each may be off by 0.57.
            EXPECT_LE(AngleError(got.transition[k], sent.phaseA[k]), 1.14) << f << " " << k;
            ++checked;
        }
    }
    // Nine frames after the three skipped ones, with eight harmonics each, make 72. The count
    // shows that the loop was not cut short.
    EXPECT_EQ(checked, 72);
}

// ---------------------------------------------------------------- entry points

TEST(Sc6EntryPoints, InfoQueryAndRanges)
{
    ScCodecInfo info{};
    ASSERT_EQ(SC6_GetInfo(&info), 0);
    EXPECT_EQ(info.recordVersion, 4);
    EXPECT_STREQ(info.versionText, "SC6.01.08.03");
    EXPECT_EQ(info.infoWord1, 0x3000006u);
    EXPECT_EQ(info.infoWord2, 0x3010003u);
    EXPECT_EQ(info.sampleRate, 8000);
    EXPECT_EQ(info.bitsPerSample, 16);
    EXPECT_EQ(info.frameLength, 160);
    EXPECT_EQ(info.word1, 1);
    EXPECT_EQ(info.word2, 1);
    // 128 bits per frame at 50 frames a second. The figures describe both layers together, not the
    // mask an encoder currently uses.
    EXPECT_EQ(info.bitRate, 6400u);
    for (uint32_t bits : info.frameBits)
        EXPECT_EQ(bits, 128u);
    EXPECT_EQ(info.delayFrames, 1);
    EXPECT_EQ(info.delayRemainder, 15);

    ScQueryFunction query = SC6_GetQueryFunction();
    ASSERT_NE(query, nullptr);
    for (int type = 0; type <= 5; ++type) {
        uint32_t version = 0;
        // Types 1, 2 and 4 report a record size of 20 and the others 0, yet the version is written
        // for all of them.
        EXPECT_EQ(query(type, &version), type == 1 || type == 2 || type == 4 ? 20 : 0) << type;
        EXPECT_EQ(version, 0x3000006u);
    }

    ScTimeScaleRange range{};
    ASSERT_EQ(SC6_GetTimeScaleRange(&range), 0);
    EXPECT_EQ(range.steps, 251);
    EXPECT_EQ(range.minimum, 0.5f);
    EXPECT_EQ(range.maximum, 5.0f);
}

// Query functions of other versions and record sizes.
uint32_t gVersion = 0;
// Shared with the query through globals, because a plain function pointer has no room for context.
// The test loop sets both before each check.
int gSize = 0;
int FakeQuery(int32_t type, uint32_t* version)
{
    *version = gVersion;
    // Answers with the size for type 2 alone, so the interface check passes only if it asks for
    // that record type.
    return type == 2 ? gSize : -1;
}

TEST(Sc6EntryPoints, CheckInterfaceAcceptsTheKnownVersions)
{
    struct Row {
        uint32_t version;
        int size;
        int result;
    };
    // 6500 refuses the version, 6501 a record that is too small and 6502 one that is too large.
    // The version is judged first: the last row has both an unknown version and a short record and
    // gives 6500. Neighbours of accepted versions are included because the accepted set is a list
    // with gaps, not a range.
    const Row rows[] = {
        {0x1000001, 20, 0},         {0x1000010, 20, 0},         {0x1000011, 20, 0},
        {0x1000012, 20, 0},         {0x1000013, 20, 0},         {0x3000003, 20, 0},
        {0x3000006, 20, 0},         {0x1000014, 20, 6500},      {0x100000F, 20, 6500},
        {0x1000002, 20, 6500},      {0x3000005, 20, 6500},      {0, 20, 6500},
        {0x3000006, 19, 6501},      {0x3000006, 21, 6502},      {0x1000001, 0, 6501},
        {0x9999999, 19, 6500},
    };
    for (const Row& row : rows) {
        gVersion = row.version;
        gSize = row.size;
        EXPECT_EQ(SC6_CheckInterface(FakeQuery), row.result) << std::hex << row.version << " " << row.size;
    }
    EXPECT_EQ(SC6_CheckInterface(SC6_GetQueryFunction()), 0);
}

TEST(Sc6EntryPoints, LevelsOfEncoderAndDecoder)
{
    Encoder enc;
    Decoder dec;
    const auto frames = VowelFrames(3, 80, 3000.0);
    uint16_t level = 1;
    for (const auto& f : frames) {
        const auto coded = enc.Encode(f);
        ASSERT_EQ(SC6_GetLevel(enc.h, &level), 0);
        const double x = enc.State().energy;
        // The added 1 keeps silence at level 0 instead of minus infinity. An energy of 999 gives
        // 28.333334 x 3, or 85. The result is cut, not rounded.
        EXPECT_EQ(level, uint16_t(std::trunc(28.333334 * std::log10(x + 1.0)))) << x;
        dec.DecodeFrame(coded);
        double sum = 0.0;
        for (int16_t s : dec.samples)
            sum += double(s) * double(s);
        ASSERT_EQ(SC6_GetLevel(dec.h, &level), 0);
        // Here the energy is recomputed from the finished integer samples, so it can differ
        // slightly from the decoder's own figure and fall on the other side of a whole number. One
        // level of difference is therefore allowed.
        EXPECT_NEAR(level, std::trunc(28.333334 * std::log10(sum / 160.0 + 1.0)), 1.0);
    }
    EXPECT_EQ(SC6_GetLevel(nullptr, &level), kScNotHandle);
    // No block in a call: level 0.
    ASSERT_EQ(SC6_SetTimeScale(dec.h, 0.5f), 0);
    dec.Put(enc.Encode(frames[0]));
    ASSERT_EQ(SC6_Decode(dec.h, &dec.io), 0);
    ASSERT_EQ(dec.io.sampleCount, 0);
    ASSERT_EQ(SC6_GetLevel(dec.h, &level), 0);
    EXPECT_EQ(level, 0);
}

TEST(Sc6EntryPoints, DestroyClearsTheMagicAndReleasesEverything)
{
    ScHandle* enc = nullptr;
    ASSERT_EQ(SC6_CreateEncoder(&enc), 0);
    ASSERT_EQ(enc->kind, kScEncoderKind);
    auto* entries = static_cast<ScSc6EntryTable*>(enc->entryTable);
    ASSERT_NE(entries, nullptr);
    EXPECT_EQ(entries->getInfo, &SC6_GetInfo);
    EXPECT_EQ(entries->encode, &SC6_Encode);
    EXPECT_EQ(entries->decode, &SC6_Decode);
    EXPECT_EQ(entries->createEncoder, &SC6_CreateEncoder);
    EXPECT_EQ(entries->createDecoder, &SC6_CreateDecoder);
    EXPECT_EQ(entries->destroyEncoder, &SC6_DestroyEncoder);
    EXPECT_EQ(entries->destroyDecoder, &SC6_DestroyDecoder);
    // With a layer interface and a detector attached: the leak check sees
    // every part released.
    ASSERT_EQ(SC6_CreateLayerInterface(enc), 0);
    ASSERT_EQ(SC6_CreateVad(enc), 0);
    // Kept for comparing addresses. After the call the memory behind both pointers is gone and
    // neither may be followed.
    ScHandle* kept = enc;
    EXPECT_EQ(SC6_DestroyEncoder(enc), 0);
    EXPECT_EQ(enc, kept);   // the caller's pointer is left as it was
}

// ---------------------------------------------------------------- registry and detector

TEST(Sc6Registry, TheEncoderPublishesItsParametersAndStages)
{
    Encoder enc;
    // The dump functions print to standard output, so it is captured around them to get the text
    // as a string.
    testing::internal::CaptureStdout();
    ScRegistry_DumpParameters(enc.Registry());
    ScRegistry_DumpStates(enc.Registry());
    const std::string dump = testing::internal::GetCapturedStdout();
    // Names are padded on the left to ten characters, and a longer one such as "frame length" is
    // printed whole. The blanks inside the quotes are therefore part of what is searched for.
    for (const char* line : {"\n   \"frame length\" : const short", "\n   \"      rate\" : const short",
                             "\n   \"    energy\" : float", "\n   \"        pv\" : float",
                             "\n   \"post encode\"", "\n   \"post pack\""})
        EXPECT_NE(dump.find(line), std::string::npos) << line << " in " << dump;

    Decoder dec;
    EXPECT_NE(ScRegistry_FindState(static_cast<ScRegistry*>(dec.h->registry), "pre decode"), nullptr);
    EXPECT_EQ(ScRegistry_FindParameter(static_cast<ScRegistry*>(dec.h->registry), "rate"), nullptr);
}

TEST(Sc6Registry, TheDetectorRunsAsAnExtensionOnPostEncode)
{
    Encoder enc;
    int16_t active = 5;
    EXPECT_EQ(SC6_GetVoiceActive(enc.h, &active), kScNotFound);
    EXPECT_EQ(SC6_SetVadHangover(enc.h, 300), kScNotFound);
    EXPECT_EQ(SC6_DestroyVad(enc.h), kScNotFound);
    // There is no detector at this point either, yet the null output is reported first, so
    // arguments are checked before the detector is looked up.
    EXPECT_EQ(SC6_GetVoiceActive(enc.h, nullptr), kScNullArgument);
    ASSERT_EQ(SC6_CreateVad(enc.h), 0);
    ASSERT_EQ(SC6_CreateVad(enc.h), 0);   // the first stays
    ScExtension* extension = ScRegistry_FindExtension(enc.Registry(), "vad agc");
    ASSERT_NE(extension, nullptr);
    EXPECT_EQ(ScRegistry_GetExtensionFunction(extension), &ScVadAgcExtension);

    // At 150 on "post encode": between extensions at 151 and 149.
    static int calls = 0;
    calls = 0;
    // The lambdas capture nothing and so convert to plain function pointers. They can reach the
    // counter because it is static, and for that reason it is set to 0 by hand before use.
    auto high = [](void*, ScState*) { ++calls; return 0; };
    auto low = [](void*, ScState*) { ++calls; return 0; };
    ScState* postEncode = ScRegistry_FindState(enc.Registry(), "post encode");
    ScExtension* h = ScRegistry_RegisterExtension(enc.Registry(), "high", high, nullptr, nullptr);
    ScExtension* l = ScRegistry_RegisterExtension(enc.Registry(), "low", low, nullptr, nullptr);
    // Attached in the reverse of the running order. The dump must list high, detector, low, so the
    // priority number decides and not the order of attachment.
    ASSERT_EQ(ScRegistry_Attach(postEncode, l, 149), 0);
    ASSERT_EQ(ScRegistry_Attach(postEncode, h, 151), 0);
    testing::internal::CaptureStdout();
    ScRegistry_DumpStates(enc.Registry());
    const std::string dump = testing::internal::GetCapturedStdout();
    EXPECT_NE(dump.find("\"post encode\"\n      Status: enabled\n      Attached Extensions: \n         \"high\""
                        "\n         \"vad agc\"\n         \"low\""),
              std::string::npos)
        << dump;

    // The detector decides on the encoded frames.
    EXPECT_EQ(SC6_SetVadHangover(enc.h, 300), 0);
    EXPECT_EQ(SC6_SetVadThreshold(enc.h, 300), 0);   // any value is stored
    uint16_t threshold = 0;
    EXPECT_EQ(SC6_GetVadThreshold(enc.h, &threshold), 0);
    EXPECT_EQ(threshold, 300);
    EXPECT_EQ(SC6_SetVadThreshold(enc.h, 100), 0);
    // Twenty frames of very faint noise must leave the detector inactive; ten loud vowel frames
    // afterwards must turn it on. The order also gives it quiet frames to start from.
    for (const auto& f : NoiseFrames(20, 2.0, 5))
        enc.Encode(f);
    EXPECT_EQ(SC6_GetVoiceActive(enc.h, &active), 0);
    EXPECT_EQ(active, 0);
    for (const auto& f : VowelFrames(10, 80, 8000.0))
        enc.Encode(f);
    EXPECT_EQ(SC6_GetVoiceActive(enc.h, &active), 0);
    EXPECT_EQ(active, 1);
    // Thirty frames were encoded and both extensions count each one. The one at 149 runs behind
    // the detector, so the detector does not stop the chain.
    EXPECT_EQ(calls, 2 * 30);
    const ScVad* vad = static_cast<const ScVad*>(ScRegistry_GetExtensionMemory(extension));
    EXPECT_EQ(vad->owner, enc.h);

    // Without its memory the accessors answer 6120; removed, 6200.
    ScRegistry_SetExtensionMemory(extension, nullptr);
    EXPECT_EQ(SC6_GetVoiceActive(enc.h, &active), kScNoDetector);
    // Puts the detector's memory back so that SC6_DestroyVad below meets the extension as it was
    // created.
    ScRegistry_SetExtensionMemory(extension, const_cast<ScVad*>(vad));
    EXPECT_EQ(SC6_DestroyVad(enc.h), 0);
    EXPECT_EQ(ScRegistry_FindExtension(enc.Registry(), "vad agc"), nullptr);
    EXPECT_EQ(SC6_GetVoiceActive(enc.h, &active), kScNotFound);
}

TEST(Sc6Registry, CreateVadNeedsItsParameters)
{
    for (const char* missing : {"frame length", "rate", "energy", "pv"}) {
        Encoder enc;
        ScParameter* p = ScRegistry_FindParameter(enc.Registry(), missing);
        ASSERT_NE(p, nullptr) << missing;
        ASSERT_EQ(ScRegistry_DestroyParameter(enc.Registry(), p), 0);
        EXPECT_EQ(SC6_CreateVad(enc.h), kScNotFound) << missing;
        // A failed creation must leave nothing behind. An extension registered before the
        // parameter lookup would have to be removed again. Each round takes a new encoder because
        // the parameter is really destroyed.
        EXPECT_EQ(ScRegistry_FindExtension(enc.Registry(), "vad agc"), nullptr);
    }
    Decoder dec;
    EXPECT_EQ(SC6_CreateVad(dec.h), kScNotEncoder);
}

// ---------------------------------------------------------------- signal

// Mean log-spectral distance in dB between Hann-windowed 256-sample stretches
// of two signals (bins 4..95, 125..3000 Hz), from the third frame on.
double LogSpectralDistance(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    double total = 0.0;
    int frames = 0;
    // Begins two frames in, at 320, and moves on by one frame. A stretch needs 256 samples in both
    // signals, so at least 576 samples are required for one result, and 25 frames give 22.
    for (size_t at = 320; at + 256 <= a.size() && at + 256 <= b.size(); at += 160) {
        double sum = 0.0;
        // Bins are 8000 / 256 = 31.25 Hz apart, so 4 to 95 cover 125 to about 2969 Hz. These are
        // the 92 bins the mean below divides by.
        for (int k = 4; k < 96; ++k) {
            std::complex<double> x = 0.0, y = 0.0;
            for (int n = 0; n < 256; ++n) {
                const double w = 0.5 - 0.5 * std::cos(kTwoPi * n / 255.0);
                const std::complex<double> e = std::polar(1.0, -kTwoPi * k * n / 256.0);
                x += w * double(a[at + size_t(n)]) * e;
                y += w * double(b[at + size_t(n)]) * e;
            }
            // std::norm is the squared magnitude, hence the factor 10. The added 1 keeps the
            // quotient and logarithm finite when a bin is empty, and two silent stretches come out
            // as 0 dB apart.
            const double d = 10.0 * std::log10((std::norm(x) + 1.0) / (std::norm(y) + 1.0));
            sum += d * d;
        }
        total += std::sqrt(sum / 92.0);
        ++frames;
    }
    // Signals too short to compare get a huge distance, so that they cannot pass for a perfect
    // match.
    return frames ? total / frames : 1e9;
}

TEST(Sc6Signal, BothLayersComeCloserThanTheBaseAlone)
{
    struct Row {
        const char* what;
        std::vector<std::vector<int16_t>> frames;
    };
    const Row rows[] = {
        {"vowel", VowelFrames(25, 72, 4000.0)},
        {"noise", NoiseFrames(25, 3000.0, 11)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Encoder enc;
        Decoder full, base;
        std::vector<int16_t> input, outFull, outBase;
        // The layer operations want a handle but work on the rings passed to them, so one of the
        // decoders is borrowed instead of creating a third.
        ScHandle* cutter = full.h;
        for (const auto& f : row.frames) {
            input.insert(input.end(), f.begin(), f.end());
            const auto coded = enc.Encode(f);
            // The base alone, cut by the layer operation.
            Ring source(64, coded);
            Ring cut(64, {});
            ASSERT_EQ(SC6_ExtractLayers(cutter, &source.io, &cut.io, 1), 0);
            // Both decoders get the same encoded frame, one whole and one reduced to its base, so
            // the second layer is their only difference. Taking the first eight bytes as they are
            // would not do: their flag would still announce a second layer, and no complete frame
            // would be found.
            const auto a = full.DecodeFrame(coded);
            const auto b = base.DecodeFrame(cut.Held());
            outFull.insert(outFull.end(), a.begin(), a.end());
            outBase.insert(outBase.end(), b.begin(), b.end());
        }
        // At scale 1 every frame of 160 samples comes back as 160. The distance function compares
        // equal positions, so a missing block would shift the output against the input and spoil
        // both figures.
        ASSERT_EQ(outFull.size(), input.size());
        ASSERT_EQ(outBase.size(), input.size());
        for (int16_t s : outFull)
            EXPECT_LE(std::abs(int(s)), 32767);
        const double dFull = LogSpectralDistance(outFull, input);
        const double dBase = LogSpectralDistance(outBase, input);
        EXPECT_TRUE(std::isfinite(dFull));
        EXPECT_TRUE(std::isfinite(dBase));
        EXPECT_LT(dFull, dBase) << dFull << " " << dBase;
    }
}

}   // namespace
