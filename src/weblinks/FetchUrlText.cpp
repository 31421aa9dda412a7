/*
 * Fetches one http or https URL with libcurl and returns the body as text, or the empty text on
 * any failure. fetch checks and trims the URL, builds the fixed header list and sets up a fresh
 * handle with no proxy, no redirects and a cap on the body. It then performs one GET, and only a
 * 2xx answer is decoded, by decodeBody. FetchUrlText wraps fetch so that no exception leaves it.
 */
#include "weblinks/FetchUrlText.h"

#include <QStringDecoder>
#include <QUrl>

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace weblinks {

namespace {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

struct CurlListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlList = std::unique_ptr<curl_slist, CurlListDeleter>;

// The exact header lines the site has always been sent, in this order and no others. A "Host" line of
// our own makes libcurl drop its own, and our "Accept" replaces its "Accept: */*".
CurlList requestHeaders(const QUrl& url) {
    // Example: host "h" on port 8080 over http gives "Host: h:8080", while port 80, the default,
    // gives "Host: h". A host holding ':' is an IPv6 literal, which the header writes in brackets.
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    if (host.contains(':'))
        host = '[' + host + ']';
    const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
    if (url.port() != -1 && url.port() != defaultPort)
        host += ':' + QByteArray::number(url.port());

    CurlList list;
    for (const QByteArray& line : {QByteArray("Host: ") + host, QByteArray("Accept: text/html, */*"),
                                   QByteArray("Accept-Encoding: identity"),
                                   QByteArray("User-Agent: Mozilla/3.0 (compatible; Indy Library)")}) {
        // curl_slist_append returns the list head, so `list` releases it before taking it back and
        // never frees the nodes. On failure the old list stays in `list` and is freed on return.
        curl_slist* longer = curl_slist_append(list.get(), line.constData());
        if (!longer)
            return {};
        list.release();
        list.reset(longer);
    }
    return list;
}

size_t appendBody(char* data, size_t size, size_t count, void* target) {
    // Returning short makes libcurl abort the transfer: so ends a body over the limit, read no further,
    // and so does an exception, which must not cross libcurl's C frames.
    auto* body = static_cast<QByteArray*>(target);
    const size_t bytes = size * count;
    // Example: with 1,048,000 bytes held, a 1,000-byte chunk is more than the 576 still allowed,
    // so 0 is returned and curl_easy_perform fails.
    if (bytes > size_t(kMaxBodyBytes - body->size()))
        return 0;
    try {
        body->append(data, static_cast<qsizetype>(bytes));
        return bytes;
    } catch (...) {
        return 0;
    }
}

QString fetch(const QString& address) {
    QUrl url(address);
    const QString scheme = url.scheme();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return {};
    // Credentials written in the URL are dropped so they are not sent, and so is the fragment.
    url.setUserInfo({});
    url.setFragment({});

    prepareHttpClient();
    const CurlEasy curl(curl_easy_init());
    const CurlList headers = requestHeaders(url);
    if (!curl || !headers)
        return {};

    // `encoded`, `headers` and `body` all live until the function returns, past curl_easy_perform,
    // which uses them through the pointers given to the options.
    const QByteArray encoded = url.toEncoded();
    QByteArray body;
    CURL* h = curl.get();
    // The && chain stops at the first option libcurl rejects, and any rejection ends the fetch
    // with the empty text.
    const bool configured =
        curl_easy_setopt(h, CURLOPT_URL, encoded.constData()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_PROXY, "") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*") == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
        // A declared length over the limit fails before any of the body is read.
        curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxBodyBytes)) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody) == CURLE_OK &&
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body) == CURLE_OK;
    if (!configured || curl_easy_perform(h) != CURLE_OK)
        return {};

    long status = 0;
    const char* contentType = nullptr;
    // Redirects are not followed, so a 3xx answer also ends here with the empty text.
    if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 || status > 299)
        return {};
    // The content type string belongs to the handle and is copied while the handle still lives.
    // Without the header it stays null, which gives an empty array and Latin-1 decoding.
    if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType) != CURLE_OK)
        contentType = nullptr;
    return decodeBody(body, QByteArray(contentType));
}

} // namespace

void prepareHttpClient() {
    // Never paired with curl_global_cleanup: a lookup may still be inside libcurl when the program exits.
    static std::once_flag once;
    // call_once runs the init a single time, even when several threads call this at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

QString FetchUrlText(const QString& url) {
    try {
        return fetch(url);
    } catch (...) {
        return {};
    }
}

// Example: "text/html; Charset=\"utf-8\"" splits into two parts; the second's name lowercases to
// "charset", and its quoted value becomes utf-8. Only the first charset parameter counts, and a
// name QStringDecoder does not know falls back to Latin-1.
QString decodeBody(const QByteArray& body, const QByteArray& contentType) {
    QByteArray charset;
    const QList<QByteArray> parts = contentType.split(';');
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals > 0 && parameter.left(equals).trimmed().toLower() == "charset") {
            charset = parameter.mid(equals + 1).trimmed();
            if (charset.size() >= 2 && charset.startsWith('"') && charset.endsWith('"'))
                charset = charset.mid(1, charset.size() - 2).trimmed();
            break;
        }
    }
    if (!charset.isEmpty()) {
        QStringDecoder decoder(charset.constData());
        if (decoder.isValid())
            return decoder.decode(body);
    }
    return QString::fromLatin1(body);
}

} // namespace weblinks
