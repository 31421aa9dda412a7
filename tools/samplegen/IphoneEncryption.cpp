/*
 * Builds the encryption of a sample iPhone backup from a seed, so the same inputs always give the
 * same bytes. BackupSealer's constructor stretches the password with two PBKDF2 passes and draws
 * eleven class keys. It wraps each class key with the stretched key into a tag-length-value
 * keybag, then wraps a manifest key with class 4's key. seal gives each file a fresh key, wraps it
 * with class 3's key into an NSKeyedArchiver binary plist, and encrypts the file with AES-256-CBC;
 * sealManifest encrypts Manifest.db with the manifest key. Every key comes from newKey in call
 * order, so the order of seal calls fixes which key each file gets.
 */
#include "samplegen/IphoneEncryption.h"

#include "samplegen/Random.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace samplegen {

namespace {

// Protection classes 1 through 11 each get a class key in the keybag; kFileClass and
// kManifestClass index into that list, so both must stay within this range.
constexpr std::uint32_t kClasses = 11;

// Writes the low `bytes` bytes of value, most significant first, and drops any higher bytes;
// bigEndian(3, 4) gives 00 00 00 03.
std::string bigEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = bytes - 1; i >= 0; --i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// Four bytes, least significant first, as the class prefix in front of a wrapped key: class 3
// gives 03 00 00 00.
std::string littleEndian32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += char((value >> (8 * i)) & 0xFF);
    return out;
}

// Appends one keybag entry: the four-character tag, the value's length as four big-endian bytes,
// then the value, so a 20-byte SALT takes 28 bytes in all.
void record(std::string& bag, const char* tag, const std::string& value) {
    bag += std::string(tag, 4) + bigEndian(value.size(), 4) + value;
}

const unsigned char* bytesOf(const std::string& text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

using Context = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// One whole encryption with `cipher`: RFC 3394 wrap, or CBC with padding.
std::string encrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& clear) {
    Context context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context)
        throw std::runtime_error("OpenSSL could not encrypt");
    // EVP refuses the wrap ciphers unless this flag is set on the context; the CBC cipher ignores
    // it.
    EVP_CIPHER_CTX_set_flags(context.get(), EVP_CIPHER_CTX_FLAG_WRAP_ALLOW);
    static const unsigned char zeroIv[16] = {};
    // Leaves room for any growth: a wrap adds 8 bytes, so a 32-byte key becomes 40, and CBC
    // padding adds 1 to 16, both within the 32 spare bytes.
    std::string out(clear.size() + 32, '\0');
    int written = 0;
    int last = 0;
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    // A key of any length other than 32 bytes is refused before OpenSSL sees it; the wrap cipher
    // gets a null IV, which selects the RFC 3394 default, while CBC gets sixteen zero bytes.
    if (key.size() != 32 ||
        EVP_EncryptInit_ex(context.get(), cipher, nullptr, bytesOf(key),
                           cipher == EVP_aes_256_wrap() ? nullptr : zeroIv) != 1 ||
        EVP_EncryptUpdate(context.get(), to, &written, bytesOf(clear), int(clear.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), to + written, &last) != 1)
        throw std::runtime_error("OpenSSL could not encrypt");
    // Trims the buffer to what the update and final steps wrote together.
    out.resize(std::size_t(written + last));
    return out;
}

// Derives a 32-byte key with PBKDF2-HMAC over the given hash; any OpenSSL failure becomes an
// exception.
std::string pbkdf2(const std::string& secret, const std::string& salt, std::uint32_t rounds,
                   const EVP_MD* hash) {
    std::string key(32, '\0');
    if (PKCS5_PBKDF2_HMAC(secret.data(), int(secret.size()), bytesOf(salt), int(salt.size()), int(rounds),
                          hash, 32, reinterpret_cast<unsigned char*>(key.data())) != 1)
        throw std::runtime_error("OpenSSL could not make the key");
    return key;
}

// A binary property list written object by object, references of one byte.
class PlistWriter {
public:
    // Objects are kept in the order they are added, and each method returns the new object's
    // index, which other objects use as their one-byte reference; an integer is always marker 0x13
    // and eight big-endian bytes.
    int integer(std::int64_t value) { return add("\x13" + bigEndian(std::uint64_t(value), 8)); }
    int ascii(const std::string& text) { return add(head(0x50, text.size()) + text); }
    int data(const std::string& bytes) { return add(head(0x40, bytes.size()) + bytes); }
    // A UID holds a single byte, so it can point only at $objects entries 0 to 255.
    int uid(int index) { return add(std::string("\x80") + char(index)); }
    int array(const std::vector<int>& items) {
        std::string object = head(0xA0, items.size());
        for (const int item : items)
            object += char(item);
        return add(object);
    }
    // The key strings are added after the value objects, which the caller has already built as
    // arguments, and before the dict itself; the dict then lists every key reference, then every
    // value reference.
    int dict(const std::vector<std::pair<std::string, int>>& entries) {
        std::vector<int> keys;
        for (const auto& entry : entries)
            keys.push_back(ascii(entry.first));
        std::string object = head(0xD0, entries.size());
        for (const int key : keys)
            object += char(key);
        for (const auto& entry : entries)
            object += char(entry.second);
        return add(object);
    }
    // Lays out the header, then each object with its four-byte offset noted, then the offset table
    // and the trailer: six zero bytes, offset size 4, reference size 1, the object count, the top
    // object's index and the table's offset.
    std::string finish(int top) const {
        std::string out = "bplist00";
        std::string offsets;
        for (const std::string& object : m_objects) {
            offsets += bigEndian(out.size(), 4);
            out += object;
        }
        const std::size_t table = out.size();
        return out + offsets + std::string(6, '\0') + '\x04' + '\x01' + bigEndian(m_objects.size(), 8) +
               bigEndian(std::uint64_t(top), 8) + bigEndian(table, 8);
    }

private:
    // A count below 15 goes in the marker's low nibble; a larger count sets the nibble to 0x0F and
    // follows it with an eight-byte integer, so 20 bytes of data start 0x4F 0x13.
    static std::string head(int type, std::size_t count) {
        if (count < 15)
            return std::string(1, char(type | int(count)));
        return std::string(1, char(type | 0x0F)) + '\x13' + bigEndian(count, 8);
    }
    // References are one byte, so a 256th object could not be pointed at.
    int add(std::string object) {
        if (m_objects.size() >= 255)
            throw std::runtime_error("too many objects for one-byte references");
        m_objects.push_back(std::move(object));
        return int(m_objects.size() - 1);
    }
    std::vector<std::string> m_objects;
};

// The archived MBFile (NSKeyedArchiver) of a file: its wrapped key as
// NSData, its protection class and size.
std::vector<char> archivedFile(const std::string& storedKey, std::uint32_t protectionClass, std::int64_t size,
                               const std::string& relativePath) {
    // The UIDs below point into the $objects array built further down, not at plist indices: 1 is
    // root, 2 the key, 3 MBFile's class, 4 the path and 5 NSMutableData's class. Reordering that
    // array means changing these numbers.
    PlistWriter plist;
    const int null = plist.ascii("$null");
    const int root = plist.dict({{"$class", plist.uid(3)},
                                 {"EncryptionKey", plist.uid(2)},
                                 {"ProtectionClass", plist.integer(protectionClass)},
                                 {"Size", plist.integer(size)},
                                 {"RelativePath", plist.uid(4)}});
    const int key = plist.dict({{"NS.data", plist.data(storedKey)}, {"$class", plist.uid(5)}});
    const int fileClass =
        plist.dict({{"$classname", plist.ascii("MBFile")},
                    {"$classes", plist.array({plist.ascii("MBFile"), plist.ascii("NSObject")})}});
    const int path = plist.ascii(relativePath);
    const int dataClass = plist.dict(
        {{"$classname", plist.ascii("NSMutableData")},
         {"$classes",
          plist.array({plist.ascii("NSMutableData"), plist.ascii("NSData"), plist.ascii("NSObject")})}});
    const int objects = plist.array({null, root, key, fileClass, path, dataClass});
    const int top = plist.dict({{"$version", plist.integer(100000)},
                                {"$archiver", plist.ascii("NSKeyedArchiver")},
                                {"$top", plist.dict({{"root", plist.uid(1)}})},
                                {"$objects", objects}});
    const std::string bytes = plist.finish(top);
    return {bytes.begin(), bytes.end()};
}

} // namespace

BackupSealer::BackupSealer(const IphoneEncryption& encryption, std::uint64_t seed)
    : m_damagedKeyOf(encryption.damagedKeyOf), m_state(seed ^ 0x5EA1ED) {
    // Both salts are the first 20 bytes of fresh 32-byte draws.
    const std::string salt = newKey().substr(0, 20);
    const std::string passwordSalt = newKey().substr(0, 20);
    // The password is stretched first with SHA-256 over passwordRounds and passwordSalt, then that
    // result with SHA-1 over rounds and salt. These are the DPIC/DPSL and ITER/SALT values
    // recorded below, so the keybag describes exactly how this key was made.
    const std::string key =
        pbkdf2(pbkdf2(encryption.password, passwordSalt, encryption.passwordRounds, EVP_sha256()), salt,
               encryption.rounds, EVP_sha1());
    record(m_keyBag, "VERS", bigEndian(3, 4));
    record(m_keyBag, "TYPE", bigEndian(1, 4));
    record(m_keyBag, "UUID", newKey().substr(0, 16));
    // 40 bytes: one whole draw and the first eight bytes of another.
    record(m_keyBag, "HMCK", newKey() + newKey().substr(0, 8));
    record(m_keyBag, "WRAP", bigEndian(0, 4));
    record(m_keyBag, "SALT", salt);
    record(m_keyBag, "ITER", bigEndian(encryption.rounds, 4));
    record(m_keyBag, "DPWT", bigEndian(1, 4));
    record(m_keyBag, "DPIC", bigEndian(encryption.passwordRounds, 4));
    record(m_keyBag, "DPSL", passwordSalt);
    // Each class key is appended before its WPKY entry is written, so m_classKeys[class - 1] holds
    // that class's clear key and its wrapped copy in the keybag is 40 bytes.
    for (std::uint32_t protectionClass = 1; protectionClass <= kClasses; ++protectionClass) {
        m_classKeys.push_back(newKey());
        record(m_keyBag, "UUID", newKey().substr(0, 16));
        record(m_keyBag, "CLAS", bigEndian(protectionClass, 4));
        record(m_keyBag, "WRAP", bigEndian(2, 4));
        record(m_keyBag, "KTYP", bigEndian(0, 4));
        record(m_keyBag, "WPKY", encrypt(EVP_aes_256_wrap(), key, m_classKeys.back()));
    }
    // The manifest key is prefixed with its class as four little-endian bytes and wrapped with
    // class 4's key, giving 44 bytes.
    m_manifestClear = newKey();
    m_manifestKey = littleEndian32(kManifestClass) +
                    encrypt(EVP_aes_256_wrap(), m_classKeys[kManifestClass - 1], m_manifestClear);
}

BackupSealer::~BackupSealer() = default;

// Seeds a Random with the current state, keeps its first value as the next state and turns the
// next four into 32 key bytes, so each call gives a new key and the whole sequence follows from
// the seed.
std::string BackupSealer::newKey() {
    Random random(m_state);
    m_state = random.next();
    std::string key;
    for (int i = 0; i < 4; ++i)
        key += bigEndian(random.next(), 8);
    return key;
}

BackupSealer::Sealed BackupSealer::seal(const std::string& clear, const std::string& relativePath) {
    // Each file gets a fresh key; stored is the 4 class bytes followed by the 40 wrapped bytes.
    const std::string fileKey = newKey();
    std::string stored =
        littleEndian32(kFileClass) + encrypt(EVP_aes_256_wrap(), m_classKeys[kFileClass - 1], fileKey);
    // Flipping one bit at offset 10 of stored, 6 bytes into the wrapped data, makes the RFC 3394
    // integrity check fail on unwrap, while the file's content is still encrypted with the good
    // key.
    if (relativePath == m_damagedKeyOf)
        stored[10] = char(stored[10] ^ 0x20);
    // The record carries the clear size, not the padded size of the encrypted bytes.
    return {archivedFile(stored, kFileClass, std::int64_t(clear.size()), relativePath),
            encrypt(EVP_aes_256_cbc(), fileKey, clear)};
}

// Uses the clear manifest key kept from the constructor and draws no key, so calling it does not
// change later file keys.
std::string BackupSealer::sealManifest(const std::string& clear) const {
    return encrypt(EVP_aes_256_cbc(), m_manifestClear, clear);
}

} // namespace samplegen
