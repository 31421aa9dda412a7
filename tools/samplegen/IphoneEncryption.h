#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace samplegen {

// The password of an encrypted iPhone backup, and how many rounds make its
// key: a phone takes 10,000,000 and 10,000; tests take far fewer.
struct IphoneEncryption {
    std::string password = "sample password";  // UTF-8
    std::uint32_t passwordRounds = 10'000'000; // the first step, PBKDF2-HMAC-SHA256 (DPIC)
    std::uint32_t rounds = 10'000;             // the second, PBKDF2-HMAC-SHA1 (ITER)
    // The file (relative path) whose key is stored damaged, for the tests of
    // a key that does not unwrap.
    std::string damagedKeyOf;
};

// Encrypts a backup's files as the public descriptions of the format say,
// with OpenSSL: a keybag whose class keys are wrapped (RFC 3394) with the key
// made from the password, and each file AES-256-CBC (zero IV, PKCS#7) under a
// key of its own, wrapped with its class's key.
class BackupSealer {
public:
    // The protection class every file is given, and Manifest.db's.
    static constexpr std::uint32_t kFileClass = 3;
    static constexpr std::uint32_t kManifestClass = 4;

    BackupSealer(const IphoneEncryption& encryption, std::uint64_t seed);
    ~BackupSealer();
    BackupSealer(const BackupSealer&) = delete;
    BackupSealer& operator=(const BackupSealer&) = delete;

    struct Sealed {
        std::vector<char> record; // the archived MBFile for Manifest.db's `file` column
        std::string bytes;        // what the backup stores
    };
    Sealed seal(const std::string& clear, const std::string& relativePath);

    const std::string& keyBag() const { return m_keyBag; }
    // Manifest.plist's ManifestKey, and Manifest.db's bytes encrypted with it.
    const std::string& manifestKey() const { return m_manifestKey; }
    std::string sealManifest(const std::string& clear) const;

private:
    std::string newKey();

    std::string m_damagedKeyOf;
    std::uint64_t m_state;
    std::vector<std::string> m_classKeys; // index: class - 1
    std::string m_keyBag;
    std::string m_manifestKey;
    std::string m_manifestClear;
};

} // namespace samplegen
