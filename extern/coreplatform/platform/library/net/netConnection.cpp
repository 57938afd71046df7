/*
 * Holds the connection's optional stream log, an encryptor that copies bytes unchanged, and a key
 * exchanger with fixed answers. SendLogged and ReceiveLogged wrap the connection's own Send and
 * Receive and write a record after a success, opening the log on first use. The encryptor and
 * exchanger keep an initialised flag, and the exchanger refuses to hand out keys until a prime and
 * generator have been set.
 */
#include "vorrak/net/netConnection.h"

#include "netReport.h"
#include "vorrak/msg/msgBuffer.h"

#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

namespace {

const char* const kSource = "net/netConnection";
const char kOpening[] = "Network stream logging started.\n";
const char kSent[] = "Message sent:";
const char kReceived[] = "Message received:";

// Loops because write may accept just part of the data; an error or a zero result abandons the
// rest without a report.
void WriteAll(int fd, const void* bytes, size_t n)
{
    const char* p = static_cast<const char*>(bytes);
    while (n != 0) {
        const ssize_t written = ::write(fd, p, n);
        if (written <= 0)
            return;
        p += written;
        n -= size_t(written);
    }
}

}  // namespace

netConnection::~netConnection()
{
    if (m_streamLogFile >= 0)
        ::close(m_streamLogFile);
}

void netConnection::OpenStreamLog()
{
    if (m_streamLogFile >= 0 || m_streamLogTried)
        return;
    // Set before the attempt, so a file that cannot be opened is reported once and not again for
    // each record.
    m_streamLogTried = true;
    // The file is emptied on opening, readable by its owner alone, not inherited across exec, and
    // refused if the name is a symbolic link.
    m_streamLogFile = ::open(m_streamLogName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_streamLogFile < 0) {
        NET_REPORT(kSource, corLevelError, "Unable to open file \"%s\" for writing", m_streamLogName.c_str());
        return;
    }
    WriteAll(m_streamLogFile, kOpening, sizeof kOpening - 1);
}

void netConnection::LogRecord(bool sent, const uint8_t* bytes, uint32_t n)
{
    if (!m_streamLog)
        return;
    OpenStreamLog();
    if (m_streamLogFile < 0)
        return;
    if (sent)
        WriteAll(m_streamLogFile, kSent, sizeof kSent - 1);
    else
        WriteAll(m_streamLogFile, kReceived, sizeof kReceived - 1);
    // An empty message still gets its label and newline.
    if (n != 0)
        WriteAll(m_streamLogFile, bytes, n);
    WriteAll(m_streamLogFile, "\n", 1);
}

void netConnection::LogRecord(bool sent, msgBuffer& message)
{
    LogRecord(sent, message.GetReadPointer(0), message.GetLength());
}

bool netConnection::SendLogged(msgBuffer& message, int32_t& status)
{
    // The record shows the bytes as they were handed over.
    if (m_streamLog) {
        msgBuffer copy(message);
        // A failed send leaves no record.
        if (!Send(message, status))
            return false;
        LogRecord(true, copy);
        return true;
    }
    return Send(message, status);
}

bool netConnection::ReceiveLogged(msgBuffer& message)
{
    if (!Receive(message))
        return false;
    LogRecord(false, message);
    return true;
}

int netPassThroughEncryptor::Init(const uint8_t*, uint32_t)
{
    m_initialised = true;
    return 0;
}

namespace {

// Returns 2 when the output is too small and may not grow: outputSize 8 with length 12 gives 2, or
// a new 12-byte array if mayGrow is set. The output must come from new[], because growing deletes
// it. On success outputSize holds the bytes written, no longer the capacity.
int CopyOut(uint8_t*& output, uint32_t& outputSize, const uint8_t* input, uint32_t length, bool mayGrow)
{
    if (outputSize < length) {
        if (!mayGrow)
            return 2;
        delete[] output;
        output = new uint8_t[length];
    }
    if (length != 0)
        memcpy(output, input, length);
    outputSize = length;
    return 0;
}

}  // namespace

int netPassThroughEncryptor::Encrypt(uint8_t*& output, uint32_t& outputSize, const uint8_t* input, uint32_t length,
                                     bool mayGrow)
{
    return CopyOut(output, outputSize, input, length, mayGrow);
}

int netPassThroughEncryptor::Decrypt(uint8_t*& output, uint32_t& outputSize, const uint8_t* input, uint32_t length,
                                     bool mayGrow)
{
    return CopyOut(output, outputSize, input, length, mayGrow);
}

uint32_t netPassThroughEncryptor::Adler32(const uint8_t* bytes, uint32_t n)
{
    // Empty input gives 0, where zlib's adler32 seeded with 1 would give 1; both ends must keep
    // this special case for their digests to match.
    if (n == 0)
        return 0;
    return uint32_t(adler32(1, bytes, n));
}

uint32_t netPassThroughEncryptor::PlainDigest(const uint8_t* bytes, uint32_t n)
{
    return Adler32(bytes, n);
}

bool netPassThroughEncryptor::CheckPlainDigest(const uint8_t* bytes, uint32_t n, uint32_t digest)
{
    return Adler32(bytes, n) == digest;
}

// Uses the same sum as PlainDigest, so the two agree for equal bytes.
uint32_t netPassThroughEncryptor::KeyedDigest(const uint8_t* bytes, uint32_t n)
{
    return Adler32(bytes, n);
}

bool netPassThroughEncryptor::CheckKeyedDigest(const uint8_t* bytes, uint32_t n, uint32_t digest)
{
    return Adler32(bytes, n) == digest;
}

namespace {

// Null or empty input becomes a null pointer, which the assignment operator then pairs with a
// length of 0.
uint8_t* CopyBytes(const uint8_t* bytes, uint32_t n)
{
    if (!bytes || n == 0)
        return nullptr;
    uint8_t* copy = new uint8_t[n];
    memcpy(copy, bytes, n);
    return copy;
}

}  // namespace

// Delegates to assignment, which deletes the old arrays first, so both pointers must already be
// null from their member initialisers.
netNullKeyExchanger::netNullKeyExchanger(const netNullKeyExchanger& other)
{
    *this = other;
}

netNullKeyExchanger& netNullKeyExchanger::operator=(const netNullKeyExchanger& other)
{
    // Without this test, self-assignment would free the arrays it is about to copy.
    if (this != &other) {
        delete[] m_prime;
        delete[] m_generator;
        m_initialised = other.m_initialised;
        m_prime = CopyBytes(other.m_prime, other.m_primeLength);
        m_generator = CopyBytes(other.m_generator, other.m_generatorLength);
        m_primeLength = m_prime ? other.m_primeLength : 0;
        m_generatorLength = m_generator ? other.m_generatorLength : 0;
    }
    return *this;
}

netNullKeyExchanger::~netNullKeyExchanger()
{
    delete[] m_prime;
    delete[] m_generator;
}

// In all three getters size is the capacity on entry and the bytes written on success; on an error
// it is left unchanged.
int netNullKeyExchanger::GetPublicKey(uint8_t* out, uint32_t& size)
{
    if (!m_initialised)
        return netKeyNotInitialised;
    if (size < 8)
        return netKeyOutputTooSmall;
    memcpy(out, "ZANOVI47", 8);
    size = 8;
    return netKeyOk;
}

int netNullKeyExchanger::GetPrime(uint8_t* out, uint32_t& size)
{
    if (!m_initialised)
        return netKeyNotInitialised;
    if (size < m_primeLength)
        return netKeyOutputTooSmall;
    memcpy(out, m_prime, m_primeLength);
    size = m_primeLength;
    return netKeyOk;
}

int netNullKeyExchanger::GetGenerator(uint8_t* out, uint32_t& size)
{
    if (!m_initialised)
        return netKeyNotInitialised;
    if (size < m_generatorLength)
        return netKeyOutputTooSmall;
    memcpy(out, m_generator, m_generatorLength);
    size = m_generatorLength;
    return netKeyOk;
}

int netNullKeyExchanger::SetPrimeAndGenerator(const uint8_t* prime, uint32_t primeLength, const uint8_t* generator,
                                              uint32_t generatorLength)
{
    // The values can be set once, so the pointers assigned below never overwrite arrays still in
    // use.
    if (m_initialised)
        return netKeyAlreadyInitialised;
    if (!prime || primeLength == 0)
        return netKeyNoPrime;
    if (!generator || generatorLength == 0)
        return netKeyNoGenerator;
    m_prime = CopyBytes(prime, primeLength);
    m_generator = CopyBytes(generator, generatorLength);
    m_primeLength = primeLength;
    m_generatorLength = generatorLength;
    m_initialised = true;
    return netKeyOk;
}

// Ignores the peer's key and gives the same result on both sides.
int netNullKeyExchanger::ComputeSharedKey(const uint8_t*, uint32_t, std::string& key)
{
    if (!m_initialised)
        return netKeyNotInitialised;
    key = "GRISNOL!";
    return netKeyOk;
}
