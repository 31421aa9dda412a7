#include "formats/iphone/BackupKeys.h"

#include "backup/ConversionError.h"

#include <QIODevice>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

namespace iphone {

namespace {

constexpr std::size_t kKeyBytes = 32;
// RFC 3394 adds one 8-byte block to what it wraps.
constexpr qsizetype kWrappedKeyBytes = kKeyBytes + 8;

std::uint32_t bigEndian(const QByteArray& bytes) {
    std::uint32_t value = 0;
    for (const char c : bytes)
        value = (value << 8) | static_cast<unsigned char>(c);
    return value;
}

[[noreturn]] void damagedBag(const std::string& why) {
    throw ConversionError("the backup's keybag is damaged: " + why);
}

// RFC 3394 unwrap of a 32-byte key with a 32-byte one; empty when the
// integrity check fails (a wrong key, or damaged bytes).
SecretBytes unwrapKey(const SecretBytes& with, QByteArrayView wrapped) {
    if (with.size() != kKeyBytes || wrapped.size() != kWrappedKeyBytes)
        return {};
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(),
                                                                            EVP_CIPHER_CTX_free);
    if (!context)
        throw std::bad_alloc();
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    // The output needs room for a whole input block more than the key.
    SecretBytes out(std::size_t(wrapped.size()) + 16);
    int written = 0;
    int last = 0;
    if (EVP_DecryptInit_ex(context.get(), EVP_aes_256_wrap(), nullptr, with.data(), nullptr) != 1 ||
        EVP_DecryptUpdate(context.get(), out.data(), &written,
                          reinterpret_cast<const unsigned char*>(wrapped.data()), int(wrapped.size())) != 1 ||
        written != int(kKeyBytes) || EVP_DecryptFinal_ex(context.get(), out.data() + written, &last) != 1)
        return {};
    SecretBytes key(reinterpret_cast<const char*>(out.data()), kKeyBytes);
    return key;
}

std::atomic<int> g_keysBeingMade{0};

// What a key's thread works on: copies of its own, shared with the unlock()
// that waits for it, so that a wait given up on Cancel leaves the thread
// nothing freed to touch. The secrets are wiped as the last owner lets go.
struct KeyWork {
    SecretBytes password;
    QByteArray passwordSalt;
    QByteArray salt;
    std::uint32_t passwordRounds = 0;
    std::uint32_t rounds = 0;

    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;      // the thread has finished with it
    bool abandoned = false; // no one waits for the key any more
    bool made = false;
    SecretBytes key;
};

// The password's key: PBKDF2-HMAC-SHA256 over the password with DPSL and
// DPIC (a bag of a phone before iOS 10.2 has no such step), then
// PBKDF2-HMAC-SHA1 over that with SALT and ITER.
bool makeKey(const KeyWork& work, SecretBytes& key) {
    SecretBytes first;
    const unsigned char* secret = work.password.data();
    int secretSize = int(work.password.size());
    if (work.passwordRounds != 0) {
        first = SecretBytes(kKeyBytes);
        if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret), secretSize,
                              reinterpret_cast<const unsigned char*>(work.passwordSalt.constData()),
                              int(work.passwordSalt.size()), int(work.passwordRounds), EVP_sha256(),
                              int(kKeyBytes), first.data()) != 1)
            return false;
        secret = first.data();
        secretSize = int(first.size());
    }
    return PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(secret), secretSize,
                             reinterpret_cast<const unsigned char*>(work.salt.constData()),
                             int(work.salt.size()), int(work.rounds), EVP_sha1(), int(kKeyBytes),
                             key.data()) == 1;
}

void startKeyWork(std::shared_ptr<KeyWork> work) {
    ++g_keysBeingMade;
    try {
        std::thread([work]() mutable {
            SecretBytes key(kKeyBytes);
            const bool made = makeKey(*work, key);
            --g_keysBeingMade;
            {
                const std::lock_guard lock(work->mutex);
                work->password.wipe();
                if (!work->abandoned) {
                    work->key = std::move(key);
                    work->made = made;
                }
                work->done = true;
                work->finished.notify_all();
            }
            // Given up on, this is the last owner: the copies go, wiped.
        }).detach();
    } catch (const std::system_error&) {
        --g_keysBeingMade;
        throw ConversionError("the key to the backup could not be made: no thread could be started");
    }
}

} // namespace

int keysBeingMade() {
    return g_keysBeingMade.load();
}

void keepCryptoPastExit() {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

SecretBytes::SecretBytes(const char* bytes, std::size_t size) : m_bytes(size) {
    if (size)
        std::copy(bytes, bytes + size, m_bytes.begin());
}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
        wipe();
        m_bytes = std::move(other.m_bytes);
    }
    return *this;
}

void SecretBytes::wipe() {
    if (!m_bytes.empty())
        OPENSSL_cleanse(m_bytes.data(), m_bytes.size());
    m_bytes.clear();
}

void wipeBytes(QByteArray& bytes) {
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), std::size_t(bytes.size()));
    bytes.clear();
}

BackupKeyBag::BackupKeyBag(const QByteArray& bag) {
    bool ownUuid = false; // the first UUID is the bag's, each after it starts a class
    qsizetype at = 0;
    while (at < bag.size()) {
        if (bag.size() - at < 8)
            damagedBag("it ends inside a record");
        const QByteArray tag = bag.mid(at, 4);
        const std::uint32_t size = bigEndian(bag.mid(at + 4, 4));
        at += 8;
        if (size > std::uint64_t(bag.size() - at))
            damagedBag("its record " + tag.toStdString() + " runs past its end");
        const QByteArray value = bag.mid(at, qsizetype(size));
        at += qsizetype(size);
        const bool number = size == 4;
        if (tag == "UUID") {
            if (ownUuid)
                m_classes.emplace_back();
            ownUuid = true;
        } else if (m_classes.empty()) {
            if (tag == "SALT")
                m_salt = value;
            else if (tag == "DPSL")
                m_passwordSalt = value;
            else if (tag == "ITER" && number)
                m_rounds = bigEndian(value);
            else if (tag == "DPIC" && number)
                m_passwordRounds = bigEndian(value);
        } else {
            ClassKey& key = m_classes.back();
            if (tag == "CLAS" && number)
                key.protectionClass = bigEndian(value);
            else if (tag == "WRAP" && number)
                key.wrap = bigEndian(value);
            else if (tag == "WPKY")
                key.wrapped = value;
        }
    }
    if (m_salt.isEmpty() || m_rounds == 0)
        damagedBag("it has no salt or no count of rounds");
    // Backups of phones before iOS 10.2 make the key in one step, and say
    // nothing of the first.
    if (m_passwordSalt.isEmpty() != (m_passwordRounds == 0))
        damagedBag("it has half of the first step's salt and rounds");
    if (const std::uint32_t most = std::max(m_rounds, m_passwordRounds); most > kMostRounds)
        damagedBag("it asks for " + std::to_string(most) +
                   " rounds to make its key, more than ten times what phones ask");
    if (m_classes.empty())
        damagedBag("it holds no class keys");
    for (const ClassKey& key : m_classes) {
        if (key.protectionClass == 0 || key.wrapped.isEmpty())
            damagedBag("a class key has no class or no wrapped key");
    }
}

BackupKeyBag::~BackupKeyBag() = default;

bool BackupKeyBag::unlock(QByteArrayView password, const std::atomic<bool>* cancel) {
    if (password.size() > std::numeric_limits<int>::max())
        return false;
    const std::shared_ptr<KeyWork> work = std::make_shared<KeyWork>();
    work->password = SecretBytes(password.data(), std::size_t(password.size()));
    work->passwordSalt = m_passwordSalt;
    work->salt = m_salt;
    work->passwordRounds = m_passwordRounds;
    work->rounds = m_rounds;
    startKeyWork(work);
    SecretBytes key;
    {
        std::unique_lock lock(work->mutex);
        while (!work->done) {
            if (cancel && cancel->load(std::memory_order_relaxed)) {
                work->abandoned = true;
                throw ConversionError("cancelled");
            }
            work->finished.wait_for(lock, std::chrono::milliseconds(20));
        }
        if (!work->made)
            throw ConversionError("the key to the backup could not be made");
        key = std::move(work->key);
    }

    int unwrapped = 0;
    int wrappedWithPassword = 0;
    for (ClassKey& classKey : m_classes) {
        // Only keys wrapped with the password's key (WRAP bit 2) are in reach;
        // a key bound to the device cannot be unwrapped off it.
        if ((classKey.wrap & 2) == 0)
            continue;
        ++wrappedWithPassword;
        classKey.key = unwrapKey(key, QByteArrayView(classKey.wrapped));
        if (!classKey.key.empty())
            ++unwrapped;
    }
    if (unwrapped == 0)
        return false;
    if (unwrapped != wrappedWithPassword) {
        for (ClassKey& classKey : m_classes)
            classKey.key.wipe();
        damagedBag("some of its class keys do not unwrap with the password's key");
    }
    return true;
}

SecretBytes BackupKeyBag::unwrap(std::uint32_t protectionClass, QByteArrayView wrapped,
                                 const char* what) const {
    for (const ClassKey& classKey : m_classes) {
        if (classKey.protectionClass != protectionClass || classKey.key.empty())
            continue;
        SecretBytes key = unwrapKey(classKey.key, wrapped);
        if (key.empty())
            throw ConversionError(std::string(what) +
                                  " does not unwrap with the key of its protection class");
        return key;
    }
    throw ConversionError(std::string(what) + " names protection class " + std::to_string(protectionClass) +
                          ", whose key the backup does not hold");
}

StoredKey splitStoredKey(const QByteArray& bytes, const char* what) {
    if (bytes.size() <= 4)
        throw ConversionError(std::string(what) + " is too short to hold a key");
    std::uint32_t protectionClass = 0;
    for (int i = 3; i >= 0; --i)
        protectionClass = (protectionClass << 8) | static_cast<unsigned char>(bytes[i]);
    return {protectionClass, bytes.mid(4)};
}

namespace {
constexpr qsizetype kBlock = 16;
}

FileDecryption::FileDecryption(qsizetype piece) : m_piece(std::max(piece, kBlock)) {}

FileDecryption::~FileDecryption() {
    // Frees the key schedule too, wiped.
    EVP_CIPHER_CTX_free(m_context);
    OPENSSL_cleanse(m_clear.data(), std::size_t(m_clear.size()));
}

void FileDecryption::start(const SecretBytes& key) {
    if (key.size() != kKeyBytes)
        throw ConversionError("a file's key is not one of 32 bytes");
    static const unsigned char zeroIv[16] = {};
    if (m_context) {
        // A new key and IV on the same context also drop any block held back.
        if (EVP_DecryptInit_ex(m_context, nullptr, nullptr, key.data(), zeroIv) != 1)
            throw ConversionError("the decryption of a file could not be started");
        return;
    }
    m_context = EVP_CIPHER_CTX_new();
    if (!m_context)
        throw std::bad_alloc();
    if (EVP_DecryptInit_ex(m_context, EVP_aes_256_cbc(), nullptr, key.data(), zeroIv) != 1) {
        EVP_CIPHER_CTX_free(m_context);
        m_context = nullptr;
        throw ConversionError("the decryption of a file could not be started");
    }
    m_in.resize(m_piece);
    // The cipher gives up to a block more than it is fed (the one it held back).
    m_clear.resize(m_piece + 2 * kBlock);
}

FileDecryption::Result FileDecryption::decrypt(QIODevice& in, std::int64_t size, const char* what,
                                               const std::function<void(std::string_view)>& take) {
    if (!m_context)
        throw ConversionError("the decryption of a file was not started");
    std::int64_t left = size < 0 ? std::numeric_limits<std::int64_t>::max() : size;
    auto* const clear = reinterpret_cast<unsigned char*>(m_clear.data());
    qsizetype held = 0; // clear bytes not yet handed on
    const auto kept = [&](qsizetype n) {
        const auto k = qsizetype(std::min<std::int64_t>(left, n));
        left -= k;
        return std::string_view(m_clear.constData(), std::size_t(k));
    };
    // A whole piece goes on; the few bytes beyond it start the next.
    const auto handOnAPiece = [&] {
        if (const std::string_view piece = kept(m_piece); !piece.empty())
            take(piece);
        held -= m_piece;
        std::memmove(clear, clear + m_piece, std::size_t(held));
    };
    // Each read fills the piece being made, so that the clear bytes leave in
    // whole pieces, straight from this buffer.
    for (qint64 read; (read = in.read(m_in.data(), m_piece - held)) != 0;) {
        if (read < 0)
            throw ConversionError(std::string(what) + " cannot be read: " + in.errorString().toStdString());
        int written = 0;
        if (EVP_DecryptUpdate(m_context, clear + held, &written,
                              reinterpret_cast<const unsigned char*>(m_in.constData()), int(read)) != 1)
            throw ConversionError("a file of the backup could not be decrypted");
        held += written;
        if (held >= m_piece)
            handOnAPiece();
    }
    int written = 0;
    const bool padded = EVP_DecryptFinal_ex(m_context, clear + held, &written) == 1;
    held += padded ? written : 0;
    if (held >= m_piece)
        handOnAPiece();
    Result result{{}, kept(held)};
    if (!padded)
        result.damage = "its padding is wrong: the file is damaged or cut short";
    else if (size >= 0 && left > 0)
        result.damage = "it holds fewer bytes than the backup's list says";
    return result;
}

} // namespace iphone
