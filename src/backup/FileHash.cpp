#include "backup/FileHash.h"

#include "platform/LocalPath.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

// Through the system's crypto library: it uses the
// processor's own SHA instructions and hashes several times faster than Qt's
// portable code, which is used elsewhere.
//
// Setting up a digest costs about as much as hashing a short text: the
// algorithm is looked up once, and the contexts of finished hashes are kept
// to start the next ones in (a merge hashes a few short texts per message).
// Both stay for the process's life: freed at its exit they could go after
// the library's own clean-up, and a thread's own store of them is freed at
// the thread's end in a way not every C++ runtime does safely.
namespace {

const EVP_MD* sha256Algorithm() {
    static const EVP_MD* const algorithm = [] {
        const EVP_MD* fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        return fetched ? fetched : EVP_sha256();
    }();
    return algorithm;
}

// A few are enough: hashes are rarely running on more threads at once.
constexpr std::size_t kContextsKept = 8;

struct FreeContexts {
    std::mutex mutex;
    std::vector<EVP_MD_CTX*> contexts;
};

FreeContexts& freeContexts() {
    static FreeContexts* const contexts = new FreeContexts;
    return *contexts;
}

} // namespace

struct Sha256::State {
    State() {
        FreeContexts& free = freeContexts();
        {
            const std::lock_guard lock(free.mutex);
            if (!free.contexts.empty()) {
                context = free.contexts.back();
                free.contexts.pop_back();
            }
        }
        if (!context)
            context = EVP_MD_CTX_new();
        EVP_DigestInit_ex2(context, sha256Algorithm(), nullptr);
    }
    ~State() {
        FreeContexts& free = freeContexts();
        {
            const std::lock_guard lock(free.mutex);
            if (free.contexts.size() < kContextsKept) {
                free.contexts.push_back(context);
                return;
            }
        }
        EVP_MD_CTX_free(context);
    }
    EVP_MD_CTX* context = nullptr;
};

void Sha256::add(const char* data, std::size_t size) {
    EVP_DigestUpdate(m_state->context, data, size);
}

std::array<unsigned char, 32> Sha256::digest() {
    std::array<unsigned char, 32> digest{};
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_state->context, full, &length);
    std::copy(full, full + std::min<std::size_t>(length, digest.size()), digest.begin());
    return digest;
}

Sha256::Sha256() : m_state(std::make_unique<State>()) {}
Sha256::~Sha256() = default;

std::string Sha256::hex() {
    const std::array<unsigned char, 32> bytes = digest();
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()))
        .toHex()
        .toStdString();
}

std::string fileSha256(const QString& path, const std::atomic<bool>* cancel, const std::atomic<bool>* stop) {
    QFile file;
    if (!openRegularFile(file, path, QIODevice::ReadOnly | QIODevice::Unbuffered))
        return {};
    Sha256 hash;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        if ((cancel && cancel->load(std::memory_order_relaxed)) ||
            (stop && stop->load(std::memory_order_relaxed)))
            return {};
        const qint64 read = file.read(buffer.data(), qint64(buffer.size()));
        if (read < 0)
            return {};
        if (read == 0)
            break;
        hash.add(buffer.data(), std::size_t(read));
    }
    return hash.hex();
}

BackgroundFileHash::BackgroundFileHash(const QString& path, const std::atomic<bool>* cancel)
    : m_thread([this, path, cancel] {
          m_hash = fileSha256(path, cancel, &m_stop);
          m_ready.store(true, std::memory_order_release);
      }) {}

// A conversion that failed does not wait for the hash of a large source.
BackgroundFileHash::~BackgroundFileHash() {
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
}

std::string BackgroundFileHash::result() {
    if (m_thread.joinable())
        m_thread.join();
    return m_hash;
}
