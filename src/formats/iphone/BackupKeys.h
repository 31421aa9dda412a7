#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QIODevice;
struct evp_cipher_ctx_st;

namespace iphone {

// Bytes of a password or a key, wiped when they go; never copied, so that no
// copy is left behind unwiped.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(std::size_t size) : m_bytes(size) {}
    SecretBytes(const char* bytes, std::size_t size);
    ~SecretBytes() { wipe(); }
    SecretBytes(SecretBytes&& other) noexcept = default;
    SecretBytes& operator=(SecretBytes&& other) noexcept;
    SecretBytes(const SecretBytes&) = delete;
    SecretBytes& operator=(const SecretBytes&) = delete;

    unsigned char* data() { return m_bytes.data(); }
    const unsigned char* data() const { return m_bytes.data(); }
    std::size_t size() const { return m_bytes.size(); }
    bool empty() const { return m_bytes.empty(); }
    void wipe();

private:
    std::vector<unsigned char> m_bytes;
};

// Wipes the bytes of `bytes` (a password read into it) and empties it.
void wipeBytes(QByteArray& bytes);

// How many keys are still being made on their threads, also for an unlock()
// that was cancelled.
int keysBeingMade();

// Keeps OpenSSL's state until the process ends, rather than freeing it on
// exit: a key still being made after a Cancel must not find it gone. Call it
// before anything else uses OpenSSL.
void keepCryptoPastExit();

// The keys of an encrypted iPhone backup, as the public descriptions of the
// format give them. Its keybag (Manifest.plist's BackupKeyBag) holds a key
// for each protection class, wrapped (RFC 3394) with a key made from the
// password; every file's own key is wrapped with its class's key. All the
// cryptography is OpenSSL's.
class BackupKeyBag {
public:
    // Reads the keybag's records. Throws ConversionError with the reason when
    // they are not a keybag's.
    explicit BackupKeyBag(const QByteArray& bag);
    ~BackupKeyBag();
    BackupKeyBag(const BackupKeyBag&) = delete;
    BackupKeyBag& operator=(const BackupKeyBag&) = delete;

    // Makes the key from `password` (UTF-8), as many rounds as the bag says
    // (seconds at the phone's 10 million), and unwraps every class key with
    // it. False when none unwraps: the password is not this backup's. Throws
    // ConversionError when some do and others do not.
    //
    // The key is made on a thread of its own, since OpenSSL's PBKDF2 cannot
    // be stopped: when `cancel` is raised, unlock() stops waiting within a
    // few milliseconds and throws ConversionError("cancelled"), and the
    // thread finishes alone on copies of its own, which it wipes.
    bool unlock(QByteArrayView password, const std::atomic<bool>* cancel = nullptr);

    // The most rounds a keybag may ask of either step: ten times what
    // phones ask. More is a damaged bag, not a wait of hours.
    static constexpr std::uint32_t kMostRounds = 100'000'000;

    // A key of the backup's (`ManifestKey`, a file's `EncryptionKey`):
    // `wrapped` unwrapped with the key of `protectionClass`. Throws
    // ConversionError naming `what` when it does not unwrap, or the class has
    // no key.
    SecretBytes unwrap(std::uint32_t protectionClass, QByteArrayView wrapped, const char* what) const;

private:
    struct ClassKey {
        std::uint32_t protectionClass = 0;
        std::uint32_t wrap = 0;
        QByteArray wrapped;
        SecretBytes key;
    };

    QByteArray m_salt;
    QByteArray m_passwordSalt; // DPSL: the first, SHA-256 step's salt
    std::uint32_t m_rounds = 0;
    std::uint32_t m_passwordRounds = 0;
    std::vector<ClassKey> m_classes;
};

// A wrapped key as the backup stores it: a 4-byte little-endian protection
// class, then the key wrapped with that class's key (ManifestKey, and an
// archived file's EncryptionKey).
struct StoredKey {
    std::uint32_t protectionClass = 0;
    QByteArray wrapped;
};
// Throws ConversionError naming `what` when the bytes are too short.
StoredKey splitStoredKey(const QByteArray& bytes, const char* what);

// The decryption of the backup's files: AES-256-CBC with a zero IV and
// PKCS#7 padding. One serves file after file, each with its own key: the
// cipher context and the buffers are made once, not for every attachment.
class FileDecryption {
public:
    // The clear bytes are handed on in pieces of `piece` bytes.
    explicit FileDecryption(qsizetype piece = 1 << 20);
    // Wipes the clear bytes it still holds.
    ~FileDecryption();
    FileDecryption(const FileDecryption&) = delete;
    FileDecryption& operator=(const FileDecryption&) = delete;

    // Starts a file with its key, whatever was left of the one before.
    // Throws ConversionError when the key is not one of 32 bytes.
    void start(const SecretBytes& key);

    struct Result {
        std::string damage;    // why the clear bytes are not whole, or nothing
        std::string_view last; // the last clear bytes, valid until the next start()
    };
    // Decrypts all of `in` with the key of start(): at most `size` clear
    // bytes, all when `size` is negative. Every piece but the last goes to
    // `take`, each of `piece` bytes unless `size` ends it; the last (shorter,
    // maybe empty) is returned, with why the bytes are not whole (a padding
    // that is none, fewer bytes than `size`). Throws ConversionError naming
    // `what` when `in` cannot be read or the bytes cannot be decrypted.
    Result decrypt(QIODevice& in, std::int64_t size, const char* what,
                   const std::function<void(std::string_view)>& take);

private:
    qsizetype m_piece;
    evp_cipher_ctx_st* m_context = nullptr;
    QByteArray m_in;    // read from the file
    QByteArray m_clear; // a piece and what the cipher gives beyond it
};

} // namespace iphone
