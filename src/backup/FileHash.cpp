#include "backup/FileHash.h"

#include "platform/LocalPath.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

// Through the system's crypto library: it uses the
// processor's own SHA instructions and hashes several times faster than Qt's
// portable code, which is used elsewhere.
//
// Setting up a digest costs about as much as hashing a short text: the
// algorithm is looked up once, and each thread keeps the contexts of its
// finished hashes to start the next ones in (a merge hashes a few short
// texts per message).
namespace {

const EVP_MD* sha256Algorithm() {
    static const std::unique_ptr<EVP_MD, decltype(&EVP_MD_free)> algorithm(
        EVP_MD_fetch(nullptr, "SHA256", nullptr), &EVP_MD_free);
    return algorithm ? algorithm.get() : EVP_sha256();
}

struct FreeContexts {
    ~FreeContexts() {
        for (EVP_MD_CTX* context : contexts)
            EVP_MD_CTX_free(context);
    }
    std::vector<EVP_MD_CTX*> contexts;
};

thread_local FreeContexts t_free;

} // namespace

struct Sha256::State {
    State() {
        if (t_free.contexts.empty()) {
            context = EVP_MD_CTX_new();
        } else {
            context = t_free.contexts.back();
            t_free.contexts.pop_back();
        }
        EVP_DigestInit_ex2(context, sha256Algorithm(), nullptr);
    }
    ~State() {
        // A few are enough: hashes are rarely nested deeper.
        if (t_free.contexts.size() < 4)
            t_free.contexts.push_back(context);
        else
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
    : m_thread([this, path, cancel] { m_hash = fileSha256(path, cancel, &m_stop); }) {}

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
