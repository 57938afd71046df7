// DirectSound capture on SDL's disk audio driver: the "microphone" is a file
// of known samples that SDL reads at the format's pace, so every byte the
// ring holds is known.
#include "compat/dsound/dsound.h"
#include "compat/win32/kernel.h"
#include "support/disk_audio_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// At 16-bit mono and 8000 Hz (16000 bytes a second) the ring lasts 2.048 seconds.
constexpr DWORD kRing = 32768;
// 1024 samples of 16 bits, or 128 ms at 8000 Hz. Sixteen chunks fill the ring exactly, which is
// why the first test sets sixteen notifications.
constexpr DWORD kChunk = 2048;
constexpr DWORD kWaitMs = 10000;   // SDL delivers a chunk in 128 ms; this only stops a hang

// The ramp: byte pair k of the file is the 16-bit sample k (little-endian).
uint8_t RampByte(uint64_t fileOffset)
{
    // The value repeats only after 65536 samples (131072 bytes), beyond the end of the fixture's
    // file, so data from the wrong pass cannot match. Offset 513, for example, is the high byte of
    // sample 256 (0x0100), giving 0x01.
    const uint16_t sample = uint16_t(fileOffset / 2);
    return fileOffset % 2 ? uint8_t(sample >> 8) : uint8_t(sample & 0xFF);
}

class DiskCapture : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::vector<uint8_t> ramp(kFileBytes);
        for (uint64_t i = 0; i < kFileBytes; ++i)
            ramp[i] = RampByte(i);
        ASSERT_TRUE(input_.Write(ramp));
    }

    // Mono PCM with the dependent fields worked out: 16 bits at 8000 Hz gives a block of 2 bytes
    // and 16000 bytes a second.
    static WAVEFORMATEX Format(WORD bits, DWORD rate)
    {
        WAVEFORMATEX f = {};
        f.wFormatTag = WAVE_FORMAT_PCM;
        f.nChannels = 1;
        f.nSamplesPerSec = rate;
        f.wBitsPerSample = bits;
        f.nBlockAlign = WORD(bits / 8);
        f.nAvgBytesPerSec = f.nBlockAlign * rate;
        return f;
    }

    // Two rings are compared by the first test. The third keeps real samples coming while its last
    // checks run.
    static constexpr uint64_t kFileBytes = 3 * kRing;
    // The process id keeps test processes that run at the same time from sharing a file.
    mvtest::DiskAudioInput input_{::testing::TempDir() + "capture_in_" + std::to_string(getpid()) + ".raw"};
};

// Owns one reference per non-null pointer and drops them in reverse order of creation. Because
// this happens in the destructor, an assertion that leaves a test early still releases everything.
struct Objects {
    IDirectSoundCapture* capture = nullptr;
    IDirectSoundCaptureBuffer* buffer = nullptr;
    IDirectSoundNotify* notify = nullptr;
    ~Objects()
    {
        if (notify)
            notify->Release();
        if (buffer)
            buffer->Release();
        if (capture)
            capture->Release();
    }
};

TEST_F(DiskCapture, TheRingFillsFromTheFileInOrderWithOneSignalPerNotificationAndPass)
{
    Objects o;
    ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &o.capture, nullptr), DS_OK);
    const WAVEFORMATEX format = Format(16, 8000);
    DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, kRing, 0, &format, 0, nullptr};
    ASSERT_EQ(o.capture->CreateCaptureBuffer(&desc, &o.buffer, nullptr), DS_OK);
    ASSERT_EQ(o.buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&o.notify)), DS_OK);

    HANDLE events[16];
    DSBPOSITIONNOTIFY positions[16];
    for (int i = 0; i < 16; ++i) {
        // Auto-reset and initially unsignalled: a successful wait consumes the signal, so the
        // second pass needs a fresh one from the capture.
        events[i] = CreateEventA(nullptr, FALSE, FALSE, nullptr);
        // Each offset is the last byte of its chunk, so the signal means that the chunk is
        // complete. The sixteenth is 32767, the last valid offset in the ring.
        positions[i] = {kChunk * DWORD(i + 1) - 1, events[i]};
    }
    EXPECT_EQ(positions[0].dwOffset, 2047u);
    EXPECT_EQ(positions[1].dwOffset, 4095u);
    ASSERT_EQ(o.notify->SetNotificationPositions(16, positions), DS_OK);
    // Starts non-zero so that the check below proves the call wrote the value.
    DWORD status = 1;
    ASSERT_EQ(o.buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    ASSERT_EQ(o.buffer->Start(DSCBSTART_LOOPING), DS_OK);
    ASSERT_EQ(o.buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, DSCBSTATUS_CAPTURING | DSCBSTATUS_LOOPING);
    // Positions are set only while stopped.
    EXPECT_EQ(o.notify->SetNotificationPositions(16, positions), DSERR_INVALIDCALL);

    bool sawWrap = false;
    DWORD lastPosition = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int i = 0; i < 16; ++i) {
            SCOPED_TRACE(testing::Message() << "pass " << pass << " notification " << i);
            // The wait sets the pace of the loop: the chunk is not read until its own notification
            // has fired.
            ASSERT_EQ(WaitForSingleObject(events[i], kWaitMs), WAIT_OBJECT_0);
            DWORD capture = 0, read = 0;
            ASSERT_EQ(o.buffer->GetCurrentPosition(&capture, &read), DS_OK);
            EXPECT_EQ(capture, read);
            EXPECT_LT(read, kRing);
            // The offset has been passed in this pass, and not long ago (half a
            // ring is a second of slack for a slow reader): a notification
            // signalled twice in a pass, or early, shows as a position outside.
            const DWORD offset = positions[i].dwOffset;
            // Distance travelled past the offset, going round the ring. For i = 15 and a position
            // of 100 it is (100 + 32768 - 32768) % 32768 = 100, which passes. An early signal for
            // i = 0 at position 2000 gives 32720 and fails.
            EXPECT_LT((read + kRing - (offset + 1)) % kRing, kRing / 2) << "at " << read;
            // The position only grows within a pass, so a smaller value means it has gone round
            // the end.
            if (read < lastPosition)
                sawWrap = true;
            lastPosition = read;
            // The chunk just passed holds this pass's bytes of the file.
            void* p1 = nullptr;
            void* p2 = nullptr;
            DWORD n1 = 0, n2 = 0;
            ASSERT_EQ(o.buffer->Lock(kChunk * DWORD(i), kChunk, &p1, &n1, &p2, &n2, 0), DS_OK);
            // A range that does not cross the end comes back as a single part, with the second
            // pointer null and its length zero.
            ASSERT_EQ(n1, kChunk);
            EXPECT_EQ(n2, 0u);
            EXPECT_EQ(p2, nullptr);
            const auto* bytes = static_cast<const uint8_t*>(p1);
            // Position in the file, not in the ring: pass 1, chunk 2 starts at 32768 + 4096 =
            // 36864.
            const uint64_t base = uint64_t(pass) * kRing + kChunk * uint64_t(i);
            // Mismatches are counted so that a bad chunk gives one failure instead of up to 2048.
            int wrong = 0;
            for (DWORD k = 0; k < n1; ++k)
                wrong += bytes[k] != RampByte(base + k);
            EXPECT_EQ(wrong, 0);
            ASSERT_EQ(o.buffer->Unlock(p1, n1, p2, n2), DS_OK);

            // At this moment the start of the ring already holds the second pass, while its last
            // chunk still holds the first, so a lock across the end should read as one unbroken
            // stretch of the file. Without pointers for the second part, such a lock is refused.
            if (pass == 1 && i == 1) {
                // Across the end: the first pass's last chunk, then this pass's first.
                EXPECT_EQ(o.buffer->Lock(kRing - kChunk, 2 * kChunk, &p1, &n1, nullptr, nullptr, 0),
                          DSERR_INVALIDPARAM);
                // 4096 bytes from offset 30720 split into 2048 up to the end and 2048 from the
                // start.
                ASSERT_EQ(o.buffer->Lock(kRing - kChunk, 2 * kChunk, &p1, &n1, &p2, &n2, 0), DS_OK);
                ASSERT_EQ(n1, kChunk);
                ASSERT_EQ(n2, kChunk);
                wrong = 0;
                for (DWORD k = 0; k < kChunk; ++k) {
                    wrong += static_cast<const uint8_t*>(p1)[k] != RampByte(kRing - kChunk + k);
                    // The second part continues the file at byte 32768, although it sits at ring
                    // offset 0.
                    wrong += static_cast<const uint8_t*>(p2)[k] != RampByte(kRing + k);
                }
                EXPECT_EQ(wrong, 0);
                // One lock at a time.
                void* q1 = nullptr;
                DWORD m1 = 0;
                EXPECT_EQ(o.buffer->Lock(0, 16, &q1, &m1, nullptr, nullptr, 0), DSERR_INVALIDCALL);
                ASSERT_EQ(o.buffer->Unlock(p1, n1, p2, n2), DS_OK);
                // The first Unlock ended the lock, so the same pointers no longer match anything
                // held.
                EXPECT_EQ(o.buffer->Unlock(p1, n1, p2, n2), DSERR_INVALIDPARAM);
            }
        }
    }
    EXPECT_TRUE(sawWrap) << "the position never went round the ring";

    // Stop ends the delivery: no notification fires and the position stays.
    ASSERT_EQ(o.buffer->Stop(), DS_OK);
    // A signal raised before Stop stays set until someone waits on it, and would be mistaken for a
    // later one.
    for (HANDLE e : events)
        ResetEvent(e);
    DWORD stopped = 0;
    // Either position may be left out by passing null.
    ASSERT_EQ(o.buffer->GetCurrentPosition(nullptr, &stopped), DS_OK);
    // Four chunks' time at SDL's pace: a running capture would signal in it.
    EXPECT_EQ(WaitForMultipleObjects(16, events, FALSE, 4 * 128 + 100), WAIT_TIMEOUT);
    DWORD after = 0;
    ASSERT_EQ(o.buffer->GetCurrentPosition(nullptr, &after), DS_OK);
    EXPECT_EQ(after, stopped);
    ASSERT_EQ(o.buffer->GetStatus(&status), DS_OK);
    EXPECT_EQ(status, 0u);
    for (HANDLE e : events)
        CloseHandle(e);
}

TEST_F(DiskCapture, AfterTheFileEndsTheRingHoldsTheFormatsSilence)
{
    // An 8-bit file of 3000 bytes of 0x11 at 8000 Hz; then SDL's silence (0x80).
    input_.Write(std::vector<uint8_t>(3000, 0x11));
    Objects o;
    ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &o.capture, nullptr), DS_OK);
    const WAVEFORMATEX format = Format(8, 8000);
    DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, kRing, 0, &format, 0, nullptr};
    ASSERT_EQ(o.capture->CreateCaptureBuffer(&desc, &o.buffer, nullptr), DS_OK);
    ASSERT_EQ(o.buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&o.notify)), DS_OK);
    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // The last byte of the third chunk. At one byte a sample, 6144 bytes take 768 ms and cover the
    // file's 3000 bytes plus 3144 of silence.
    const DSBPOSITIONNOTIFY at = {6143, event};
    ASSERT_EQ(o.notify->SetNotificationPositions(1, &at), DS_OK);
    ASSERT_EQ(o.buffer->Start(DSCBSTART_LOOPING), DS_OK);
    ASSERT_EQ(WaitForSingleObject(event, kWaitMs), WAIT_OBJECT_0);
    void* p1 = nullptr;
    DWORD n1 = 0;
    // The range starts at 0 and stays inside the ring, so no pointers are needed for a second
    // part.
    ASSERT_EQ(o.buffer->Lock(0, 6144, &p1, &n1, nullptr, nullptr, 0), DS_OK);
    ASSERT_EQ(n1, 6144u);
    const auto* bytes = static_cast<const uint8_t*>(p1);
    int wrong = 0;
    for (DWORD k = 0; k < n1; ++k)
        wrong += bytes[k] != (k < 3000 ? 0x11 : 0x80);
    EXPECT_EQ(wrong, 0);
    o.buffer->Unlock(p1, n1, nullptr, 0);
    WAVEFORMATEX back = {};
    DWORD written = 0;
    ASSERT_EQ(o.buffer->GetFormat(&back, sizeof back, &written), DS_OK);
    // GetFormat also reports how many bytes it filled in, here the whole structure.
    EXPECT_EQ(written, sizeof(WAVEFORMATEX));
    EXPECT_EQ(back.wBitsPerSample, 8);
    EXPECT_EQ(back.nSamplesPerSec, 8000u);
    CloseHandle(event);
}

// Before anything is captured the ring holds the format's silence: a
// reader that starts behind the capture position reads quiet.
TEST_F(DiskCapture, ARingNotYetCapturedIntoHoldsTheFormatsSilence)
{
    // 8-bit PCM is unsigned, with its midpoint at 0x80; 16-bit PCM is signed, with both bytes of a
    // quiet sample zero. One byte value per row is therefore enough.
    const struct {
        WORD bits;
        uint8_t silence;
    } rows[] = {{8, 0x80}, {16, 0x00}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bits);
        // Declared inside the loop so that one row's buffer is released before the next row opens
        // its own.
        Objects o;
        ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &o.capture, nullptr), DS_OK);
        const WAVEFORMATEX format = Format(row.bits, 8000);
        DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, kRing, 0, &format, 0, nullptr};
        ASSERT_EQ(o.capture->CreateCaptureBuffer(&desc, &o.buffer, nullptr), DS_OK);
        void* p1 = nullptr;
        DWORD n1 = 0;
        // The flag overrides the length: zero bytes lock the full ring here, while the same length
        // without the flag is refused in the next test. Start has not been called, so the contents
        // come from creation alone.
        ASSERT_EQ(o.buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, DSCBLOCK_ENTIREBUFFER), DS_OK);
        ASSERT_EQ(n1, kRing);
        const auto* bytes = static_cast<const uint8_t*>(p1);
        int wrong = 0;
        for (DWORD k = 0; k < n1; ++k)
            wrong += bytes[k] != row.silence;
        EXPECT_EQ(wrong, 0);
        o.buffer->Unlock(p1, n1, nullptr, 0);
    }
}

TEST_F(DiskCapture, BadRequestsAreRefused)
{
    Objects o;
    const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // Deliberately non-null and never used as an object. Finding null afterwards proves that the
    // refused call cleared it.
    IDirectSoundCapture* refused = reinterpret_cast<IDirectSoundCapture*>(&o);
    EXPECT_EQ(DirectSoundCaptureCreate(&other, &refused, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(DirectSoundCaptureCreate(nullptr, nullptr, nullptr), DSERR_INVALIDPARAM);
    const GUID zero = {};
    // A zeroed GUID is accepted like a null one, while the unknown GUID above is not.
    ASSERT_EQ(DirectSoundCaptureCreate(&zero, &o.capture, nullptr), DS_OK);

    struct Row {
        const char* name;
        WORD tag, bits, channels, align;
        DWORD rate, bytes, flags, fx;
        HRESULT expected;
    };
    // Each row breaks one rule and keeps the rest valid, so the result code belongs to that rule.
    // The 24-bit row asks for 3072 bytes, for instance, a multiple of its 3-byte block. Format
    // errors answer DSERR_BADFORMAT; size, flag and effect errors answer DSERR_INVALIDPARAM.
    const Row rows[] = {
        {"not PCM", 0x31, 16, 1, 2, 8000, kRing, 0, 0, DSERR_BADFORMAT},
        {"24-bit", WAVE_FORMAT_PCM, 24, 1, 3, 8000, 3 * 1024, 0, 0, DSERR_BADFORMAT},
        {"three channels", WAVE_FORMAT_PCM, 16, 3, 6, 8000, 6 * 1024, 0, 0, DSERR_BADFORMAT},
        {"block align wrong", WAVE_FORMAT_PCM, 16, 1, 1, 8000, kRing, 0, 0, DSERR_BADFORMAT},
        {"rate too high", WAVE_FORMAT_PCM, 16, 1, 2, 400000, kRing, 0, 0, DSERR_BADFORMAT},
        {"no bytes", WAVE_FORMAT_PCM, 16, 1, 2, 8000, 0, 0, 0, DSERR_INVALIDPARAM},
        {"half a sample", WAVE_FORMAT_PCM, 16, 1, 2, 8000, 32767, 0, 0, DSERR_INVALIDPARAM},
        {"beyond the bound", WAVE_FORMAT_PCM, 16, 1, 2, 8000, 0x40000000, 0, 0, DSERR_INVALIDPARAM},
        {"flags", WAVE_FORMAT_PCM, 16, 1, 2, 8000, kRing, 1, 0, DSERR_INVALIDPARAM},
        {"effects", WAVE_FORMAT_PCM, 16, 1, 2, 8000, kRing, 0, 1, DSERR_INVALIDPARAM},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The byte rate is worked out from the row's own block align, so it never adds a second
        // error.
        WAVEFORMATEX f = {row.tag, row.channels, row.rate, DWORD(row.align) * row.rate, row.align, row.bits, 0};
        DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), row.flags, row.bytes, 0, &f, row.fx, nullptr};
        IDirectSoundCaptureBuffer* buffer = reinterpret_cast<IDirectSoundCaptureBuffer*>(&o);
        EXPECT_EQ(o.capture->CreateCaptureBuffer(&desc, &buffer, nullptr), row.expected);
        EXPECT_EQ(buffer, nullptr);
    }

    const WAVEFORMATEX format = Format(16, 8000);
    DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, kRing, 0, &format, 0, nullptr};
    ASSERT_EQ(o.capture->CreateCaptureBuffer(&desc, &o.buffer, nullptr), DS_OK);
    // The notify interface is the buffer itself, counted with it.
    ASSERT_EQ(o.buffer->QueryInterface(IID_IDirectSoundNotify, reinterpret_cast<void**>(&o.notify)), DS_OK);
    // One reference from creation, one from QueryInterface and this one make three.
    EXPECT_EQ(o.buffer->AddRef(), 3u);
    EXPECT_EQ(o.buffer->Release(), 2u);
    void* none = &o;
    EXPECT_EQ(o.buffer->QueryInterface(IID_IDirectSound, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);

    HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // Valid offsets run from 0 to 32767, so the ring's size is the first one outside.
    const DSBPOSITIONNOTIFY outside = {kRing, event};
    EXPECT_EQ(o.notify->SetNotificationPositions(1, &outside), DSERR_INVALIDPARAM);
    const DSBPOSITIONNOTIFY noEvent = {0, nullptr};
    EXPECT_EQ(o.notify->SetNotificationPositions(1, &noEvent), DSERR_INVALIDPARAM);
    EXPECT_EQ(o.notify->SetNotificationPositions(1, nullptr), DSERR_INVALIDPARAM);
    // A null array is accepted when the count is zero, though not with a count of one.
    EXPECT_EQ(o.notify->SetNotificationPositions(0, nullptr), DS_OK);

    void* p1 = nullptr;
    DWORD n1 = 0;
    // The bounds of a lock in turn: an offset just past the end, a length one byte over the ring,
    // and no bytes at all.
    EXPECT_EQ(o.buffer->Lock(kRing, 1, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(o.buffer->Lock(0, kRing + 1, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    EXPECT_EQ(o.buffer->Lock(0, 0, &p1, &n1, nullptr, nullptr, 0), DSERR_INVALIDPARAM);
    // A start flag other than DSCBSTART_LOOPING is refused.
    EXPECT_EQ(o.buffer->Start(2), DSERR_INVALIDPARAM);
    CloseHandle(event);
}

TEST_F(DiskCapture, AnInputThatCannotOpenFailsTheBuffer)
{
    // Set before the buffer is made, because the input is opened at that point:
    // DirectSoundCaptureCreate still succeeds with the bad path, and only CreateCaptureBuffer
    // fails.
    setenv("SDL_DISKAUDIOFILEIN", "no/such/folder/capture.raw", 1);
    Objects o;
    ASSERT_EQ(DirectSoundCaptureCreate(nullptr, &o.capture, nullptr), DS_OK);
    const WAVEFORMATEX format = Format(16, 8000);
    DSCBUFFERDESC desc = {sizeof(DSCBUFFERDESC), 0, kRing, 0, &format, 0, nullptr};
    IDirectSoundCaptureBuffer* buffer = nullptr;
    EXPECT_EQ(o.capture->CreateCaptureBuffer(&desc, &buffer, nullptr), DSERR_NODRIVER);
    EXPECT_EQ(buffer, nullptr);
}

}  // namespace
