#include "backup/FileHash.h"

#include "platform/LocalPath.h"

#include <QCryptographicHash>
#include <QFile>

#include <openssl/evp.h>

#include <vector>

namespace {

// SHA-256 through the system's crypto library where there is one: it uses the
// processor's own SHA instructions and hashes a large source several times
// faster than Qt's portable code, which is used elsewhere.
class Sha256 {
public:
    Sha256() : m_context(EVP_MD_CTX_new()) { EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr); }
    ~Sha256() { EVP_MD_CTX_free(m_context); }
    void add(const char* data, qint64 size) { EVP_DigestUpdate(m_context, data, std::size_t(size)); }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, digest, &length);
        return QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex().toStdString();
    }

private:
    EVP_MD_CTX* m_context;
};

} // namespace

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
        hash.add(buffer.data(), read);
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
