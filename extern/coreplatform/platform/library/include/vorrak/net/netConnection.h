#pragma once
// The platform connection interface, its pluggable encryptor and key
// exchanger with the installed implementations, and the stream log.
#include <cstdint>
struct sockaddr_in;
#include <string>

class msgBuffer;

// Send status of connections and sockets.
enum netSendStatus : int32_t {
    netSendComplete = 0,
    netSendPartial = 1,
    netSendWouldBlock = 2,
    netSendTooBig = 3,
};

class netConnection {
public:
    netConnection() = default;
    virtual ~netConnection();
    virtual bool Process() = 0;
    virtual bool Close() = 0;
    virtual bool Open(const sockaddr_in& remote, const sockaddr_in& local) = 0;
    virtual bool Connect(const sockaddr_in& remote) = 0;
    virtual bool IsConnected() const = 0;
    virtual sockaddr_in GetRemoteAddress() const = 0;
    virtual sockaddr_in GetLocalAddress() const = 0;
    virtual void SetSkipNegotiation(bool skip) = 0;
    virtual void SetEncryptor(class netEncryptor* encryptor, bool owned) = 0;
    virtual void SetKeyExchanger(class netKeyExchanger* exchanger, bool owned) = 0;
    virtual uint32_t PendingOutput() const = 0;
    virtual int SetSocketBufferSize(int32_t bytes) = 0;
    virtual uint32_t GetMaxPacketSize() const = 0;
    virtual bool Send(msgBuffer& message, int32_t& status) = 0;
    virtual bool Receive(msgBuffer& message) = 0;

    // Send and Receive with a stream-log record of what went or came.
    bool SendLogged(msgBuffer& message, int32_t& status);
    bool ReceiveLogged(msgBuffer& message);

    // The stream log is off unless the owner turns it on. The file is created
    // for the owner only and never through a symbolic link.
    void SetStreamLog(bool on) { m_streamLog = on; }
    bool IsStreamLogOn() const { return m_streamLog; }
    void SetStreamLogName(const std::string& name) { m_streamLogName = name; }
    void OpenStreamLog();
    // "Message sent:" / "Message received:", the bytes, a line feed.
    void LogRecord(bool sent, const uint8_t* bytes, uint32_t n);
    // What the caller hands in: for the sessions that log around their own calls.
    void LogRecord(bool sent, msgBuffer& message);

    netConnection(const netConnection&) = delete;
    netConnection& operator=(const netConnection&) = delete;

private:
    bool m_streamLog = false;
    std::string m_streamLogName = "net_streams.log";
    int m_streamLogFile = -1;
    bool m_streamLogTried = false;
};

class netEncryptor {
public:
    virtual ~netEncryptor() = default;
    virtual int Init(const uint8_t* key, uint32_t length) = 0;
    virtual uint32_t GetEncryptedSize(uint32_t n) = 0;
    virtual int Encrypt(uint8_t*& output, uint32_t& outputSize, const uint8_t* input, uint32_t length, bool mayGrow) = 0;
    virtual uint32_t GetDecryptedSize(uint32_t n) = 0;
    virtual int Decrypt(uint8_t*& output, uint32_t& outputSize, const uint8_t* input, uint32_t length, bool mayGrow) = 0;
    virtual uint32_t PlainDigest(const uint8_t* bytes, uint32_t n) = 0;
    virtual bool CheckPlainDigest(const uint8_t* bytes, uint32_t n, uint32_t digest) = 0;
    virtual uint32_t KeyedDigest(const uint8_t* bytes, uint32_t n) = 0;
    virtual bool CheckKeyedDigest(const uint8_t* bytes, uint32_t n, uint32_t digest) = 0;
};

// Copies bytes unchanged; both digests are Adler-32 (0 for no bytes). Output
// blocks are new[] arrays.
class netPassThroughEncryptor : public netEncryptor {
public:
    int Init(const uint8_t* key, uint32_t length) override;
    uint32_t GetEncryptedSize(uint32_t n) override { return n; }
    int Encrypt(uint8_t*& output, uint32_t& outputSize, const uint8_t* input, uint32_t length, bool mayGrow) override;
    uint32_t GetDecryptedSize(uint32_t n) override { return n; }
    int Decrypt(uint8_t*& output, uint32_t& outputSize, const uint8_t* input, uint32_t length, bool mayGrow) override;
    uint32_t PlainDigest(const uint8_t* bytes, uint32_t n) override;
    bool CheckPlainDigest(const uint8_t* bytes, uint32_t n, uint32_t digest) override;
    uint32_t KeyedDigest(const uint8_t* bytes, uint32_t n) override;
    bool CheckKeyedDigest(const uint8_t* bytes, uint32_t n, uint32_t digest) override;
    bool IsInitialised() const { return m_initialised; }

    static uint32_t Adler32(const uint8_t* bytes, uint32_t n);

private:
    bool m_initialised = false;
};

// Result codes of the platform key exchangers.
enum netKeyResult : int {
    netKeyOk = 0,
    netKeyNoGenerator = 1,
    netKeyNoPrime = 2,
    netKeyBadPublicKey = 3,
    netKeyNotInitialised = 4,
    netKeyOutputTooSmall = 5,
    netKeyAlreadyInitialised = 6,
    netKeyComputeFailed = 7,
};

class netKeyExchanger {
public:
    virtual ~netKeyExchanger() = default;
    virtual uint32_t GetPublicKeySize() = 0;
    virtual uint32_t GetPrimeSize() = 0;
    virtual uint32_t GetGeneratorSize() = 0;
    virtual int GetPublicKey(uint8_t* out, uint32_t& size) = 0;
    virtual int GetPrime(uint8_t* out, uint32_t& size) = 0;
    virtual int GetGenerator(uint8_t* out, uint32_t& size) = 0;
    virtual int SetPrimeAndGenerator(const uint8_t* prime, uint32_t primeLength, const uint8_t* generator,
                                     uint32_t generatorLength) = 0;
    virtual int ComputeSharedKey(const uint8_t* remoteKey, uint32_t length, std::string& key) = 0;
};

// Fixed public key "ZANOVI47" and shared key "GRISNOL!".
class netNullKeyExchanger : public netKeyExchanger {
public:
    netNullKeyExchanger() = default;
    netNullKeyExchanger(const netNullKeyExchanger& other);
    netNullKeyExchanger& operator=(const netNullKeyExchanger& other);
    ~netNullKeyExchanger() override;
    uint32_t GetPublicKeySize() override { return 8; }
    uint32_t GetPrimeSize() override { return m_primeLength; }
    uint32_t GetGeneratorSize() override { return m_generatorLength; }
    int GetPublicKey(uint8_t* out, uint32_t& size) override;
    int GetPrime(uint8_t* out, uint32_t& size) override;
    int GetGenerator(uint8_t* out, uint32_t& size) override;
    int SetPrimeAndGenerator(const uint8_t* prime, uint32_t primeLength, const uint8_t* generator,
                             uint32_t generatorLength) override;
    int ComputeSharedKey(const uint8_t* remoteKey, uint32_t length, std::string& key) override;

private:
    bool m_initialised = false;
    uint8_t* m_prime = nullptr;
    uint8_t* m_generator = nullptr;
    uint32_t m_primeLength = 0;
    uint32_t m_generatorLength = 0;
};
