#pragma once
// The server's accounts, kept in "accounts.cfg" beside its configuration:
// one account a line, "NAME ITERATIONS SALT HASH", the salt and the hash in
// hex; the hash is PBKDF2-HMAC-SHA256 of the password with that salt. No
// password is kept, in the file or in memory. The file is written with mode
// 0600 through a fresh file renamed over the old one, so a failed write
// leaves the old file whole. A damaged file loads nothing: every login is
// refused until it is mended. Main thread only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace Morvane::server {

class Accounts {
public:
    // PBKDF2 rounds for a new password.
    static constexpr std::uint32_t kIterations = 100000;
    // A stored count above this is taken for damage: it would stall every login.
    static constexpr std::uint32_t kMaxIterations = 10000000;
    static constexpr std::size_t kSaltBytes = 16;
    static constexpr std::size_t kHashBytes = 32;
    // The login block's fields: 14 bytes of name, 16 of password.
    static constexpr std::size_t kMaxNameBytes = 14;
    static constexpr std::size_t kMaxPasswordBytes = 16;
    // A larger file is refused unread.
    static constexpr std::size_t kMaxFileBytes = 1 << 20;

    enum class Check { Accepted, UnknownAccount, WrongPassword };

    // Empty when the name can be an account's, otherwise why not.
    static std::string NameProblem(const std::string& name);
    static std::string PasswordProblem(const std::string& password);
    // The hash of a password with a salt; empty when the hash cannot be made.
    static std::vector<std::uint8_t> Hash(const std::string& password, const std::vector<std::uint8_t>& salt,
                                          std::uint32_t iterations);

    // Reads the file; a missing file is an empty list. False, with the file
    // name and line in error, when the file is damaged: nothing is kept then.
    bool Load(const std::string& path, std::string& error);
    // Writes every account to the file with mode 0600.
    bool Save(const std::string& path, std::string& error) const;
    // Adds the account, or gives a known one a new salt and password.
    bool Set(const std::string& name, const std::string& password, std::string& error);
    Check Verify(const std::string& name, const std::string& password) const;
    bool Has(const std::string& name) const;
    std::size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        std::string name;
        std::uint32_t iterations = kIterations;
        std::vector<std::uint8_t> salt, hash;
    };
    std::vector<Entry> m_entries;
};

}  // namespace Morvane::server
