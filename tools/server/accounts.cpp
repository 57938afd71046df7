/*
 * Keeps the account list in memory, moves it to and from a text file, and checks logins against
 * it. Load parses the file into a separate list and takes it over only when each line has passed;
 * Save writes the list back in the same form. Set and Verify both derive hashes through Hash, Set
 * with a fresh random salt and Verify with the salt and count stored in the entry. Set changes
 * memory only, so a caller must call Save afterwards to keep the change.
 */
#include "tools/server/accounts.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace Morvane::server {

namespace {

// Two lowercase digits a byte, high half first, so 10 becomes "0a"; FromHex reads the same form
// back.
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The text must have exactly two digits for each expected byte. On a bad digit, out is left partly
// filled, so callers use it only after true.
bool FromHex(const std::string& text, std::size_t bytes, std::vector<std::uint8_t>& out)
{
    if (text.size() != bytes * 2)
        return false;
    out.assign(bytes, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        int v = -1;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        if (v < 0)
            return false;
        // The first digit of a pair moves up when the second arrives: "a7" makes 0x0a, then 0xa7.
        out[i / 2] = std::uint8_t(out[i / 2] << 4 | v);
    }
    return true;
}

bool ReadCount(const std::string& text, std::uint32_t& out)
{
    // Eight digits reach at most 99999999, so the sum below cannot overflow 32 bits.
    if (text.empty() || text.size() > 8)
        return false;
    std::uint32_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + std::uint32_t(c - '0');
    }
    out = v;
    return true;
}

}  // namespace

std::string Accounts::NameProblem(const std::string& name)
{
    if (name.empty())
        return "an account name cannot be empty";
    if (name.size() > kMaxNameBytes)
        return "an account name has at most 14 characters";
    // A space would split the name into two fields of the file, and a leading '#' would turn its
    // line into a comment. Bytes from 0x80 up fail one of the first two tests, whether char is
    // signed or not.
    for (char c : name)
        if (c <= ' ' || c > '~' || c == '#')
            return "an account name is letters, digits and punctuation other than '#', without spaces";
    return {};
}

std::string Accounts::PasswordProblem(const std::string& password)
{
    if (password.empty())
        return "a password cannot be empty";
    if (password.size() > kMaxPasswordBytes)
        return "a password has at most 16 characters";
    if (password.find('\0') != std::string::npos)
        return "a password cannot hold a zero byte";
    return {};
}

// PBKDF2 fills the whole output or fails. The empty result on failure makes Set report an error
// and Verify refuse the login.
std::vector<std::uint8_t> Accounts::Hash(const std::string& password, const std::vector<std::uint8_t>& salt,
                                         std::uint32_t iterations)
{
    std::vector<std::uint8_t> out(kHashBytes);
    if (PKCS5_PBKDF2_HMAC(password.data(), int(password.size()), salt.data(), int(salt.size()), int(iterations),
                          EVP_sha256(), int(out.size()), out.data()) != 1)
        out.clear();
    return out;
}

bool Accounts::Load(const std::string& path, std::string& error)
{
    // Cleared before anything can fail, so after a false return no earlier accounts remain.
    m_entries.clear();
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (errno == ENOENT)
            return true;
        error = path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    char chunk[4096];
    std::size_t n = 0;
    bool tooLarge = false;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        // Checked before appending, so text never grows past the limit; a file of exactly that
        // size is still read.
        if (text.size() + n > kMaxFileBytes) {
            tooLarge = true;
            break;
        }
        text.append(chunk, n);
    }
    std::fclose(f);
    if (tooLarge) {
        error = path + ": larger than 1 MiB, not an accounts file";
        return false;
    }
    std::vector<Entry> entries;
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    while (std::getline(lines, line)) {
        ++number;
        // Accepts files with CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        // The count is read as text, so that ReadCount can refuse forms such as "-5" or "12x".
        std::string iterations, salt, hash, extra;
        Entry e;
        fields >> e.name >> iterations >> salt >> hash;
        // The hash is the fourth field and stays empty when any field is lacking; a fifth field
        // makes the line invalid too.
        const bool complete = !hash.empty() && !(fields >> extra);
        const auto fail = [&](const std::string& why) {
            error = path + " line " + std::to_string(number) + ": " + why;
            return false;
        };
        if (!complete)
            return fail("not \"NAME ITERATIONS SALT HASH\"");
        if (!NameProblem(e.name).empty())
            return fail("not an account name");
        if (!ReadCount(iterations, e.iterations) || e.iterations == 0 || e.iterations > kMaxIterations)
            return fail("the iteration count is not a number from 1 to 10000000");
        if (!FromHex(salt, kSaltBytes, e.salt))
            return fail("the salt is not 32 hex digits");
        if (!FromHex(hash, kHashBytes, e.hash))
            return fail("the hash is not 64 hex digits");
        // Names are compared exactly, so names differing only in case are separate accounts.
        for (const Entry& other : entries)
            if (other.name == e.name)
                return fail("the account " + e.name + " is listed twice");
        entries.push_back(std::move(e));
    }
    m_entries = std::move(entries);
    return true;
}

bool Accounts::Save(const std::string& path, std::string& error) const
{
    std::string text = "# The server's accounts: name, PBKDF2-HMAC-SHA256 iterations, salt, hash.\n";
    for (const Entry& e : m_entries)
        text += e.name + " " + std::to_string(e.iterations) + " " + Hex(e.salt) + " " + Hex(e.hash) + "\n";
    const std::string fresh = path + ".new";
    ::unlink(fresh.c_str());
    // O_EXCL insists on a newly created file, which is why a leftover from an earlier run is
    // unlinked first. The file starts with mode 0600, so its contents are at no moment readable by
    // others.
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = fresh + ": " + std::strerror(errno);
        return false;
    }
    // The umask may have removed bits from the mode given to open; this sets it exactly.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t done = 0;
    // A write may take only part of the text, so the loop goes on from done; one interrupted by a
    // signal is tried again.
    while (ok && done < text.size()) {
        const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        if (ok)
            done += std::size_t(w);
    }
    // The data must reach the disk before the rename, or a crash could leave the real name on an
    // incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // Kept because close may change errno before the message is made.
    const int saved = errno;
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(fresh.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(ok ? errno : saved);
        ::unlink(fresh.c_str());
        return false;
    }
    return true;
}

bool Accounts::Set(const std::string& name, const std::string& password, std::string& error)
{
    error = NameProblem(name);
    if (error.empty())
        error = PasswordProblem(password);
    if (!error.empty())
        return false;
    // The entry starts with kIterations, so setting a password again also moves an old account to
    // the current count.
    Entry e;
    e.name = name;
    e.salt.resize(kSaltBytes);
    if (RAND_bytes(e.salt.data(), int(e.salt.size())) != 1) {
        error = "no random bytes for the salt";
        return false;
    }
    e.hash = Hash(password, e.salt, e.iterations);
    if (e.hash.empty()) {
        error = "the password hash cannot be made";
        return false;
    }
    // Only reached once the hash exists, so a failure above leaves a known account with its old
    // password. A known account keeps its place in the list.
    for (Entry& other : m_entries)
        if (other.name == name) {
            other = std::move(e);
            return true;
        }
    m_entries.push_back(std::move(e));
    return true;
}

bool Accounts::Has(const std::string& name) const
{
    for (const Entry& e : m_entries)
        if (e.name == name)
            return true;
    return false;
}

Accounts::Check Accounts::Verify(const std::string& name, const std::string& password) const
{
    for (const Entry& e : m_entries) {
        if (e.name != name)
            continue;
        // Uses the entry's own count, so accounts stored with another count than kIterations still
        // verify.
        const std::vector<std::uint8_t> hash = Hash(password, e.salt, e.iterations);
        // The size test catches a failed, empty hash before the comparison. CRYPTO_memcmp takes
        // the same time wherever the bytes differ.
        return hash.size() == e.hash.size() && CRYPTO_memcmp(hash.data(), e.hash.data(), hash.size()) == 0
                   ? Check::Accepted
                   : Check::WrongPassword;
    }
    // The same work as a known name, so that the answer's time does not tell
    // which names exist.
    const std::vector<std::uint8_t> salt(kSaltBytes, 0);
    Hash(password, salt, kIterations);
    return Check::UnknownAccount;
}

}  // namespace Morvane::server
