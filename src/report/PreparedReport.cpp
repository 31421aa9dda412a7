/*
 * Stores a report's pages in a temporary file that is created on the first store, and keeps a
 * compact index for each page in memory: its offset, its byte length, an index into a table of
 * distinct paper sizes, and a partial-text flag. appendPage and replacePage serialise a page with
 * PreparedPage's QDataStream operators and write it at m_end. page() reads those bytes back,
 * decodes them and keeps the result in a most-recently-used list. Text styles are kept once each,
 * in a table that objects' `style` field indexes.
 */
#include "report/PreparedReport.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryFile>

#include <algorithm>
#include <stdexcept>

namespace {
// This is the largest number of decoded pages held by the most-recently-used list.
constexpr size_t kCachedPages = 12;

bool showsPartialText(const PreparedPage& page) {
    return std::any_of(page.objects.begin(), page.objects.end(),
                       [](const PreparedObject& o) { return o.showsPart(); });
}
} // namespace

PreparedReport::PreparedReport() = default;
PreparedReport::~PreparedReport() = default;

// `shrink_to_fit` frees the index memory of a large report; resetting `m_file` drops the temporary
// page file.
void PreparedReport::clear() {
    m_styles.clear();
    m_offsets.clear();
    m_offsets.shrink_to_fit();
    m_lengths.clear();
    m_lengths.shrink_to_fit();
    m_sizeOf.clear();
    m_sizeOf.shrink_to_fit();
    m_sizes.clear();
    m_partial.clear();
    m_partial.shrink_to_fit();
    m_partialPages = 0;
    m_end = 0;
    m_cache.clear();
    m_file.reset();
}

quint16 PreparedReport::addStyle(const ReportTextStyle& style) {
    // An equal style returns its existing index, so each style is stored only once. The 0xFFFF
    // limit keeps every index within quint16.
    for (size_t i = 0; i < m_styles.size(); ++i) {
        if (m_styles[i] == style)
            return quint16(i);
    }
    if (m_styles.size() >= 0xFFFF)
        throw std::runtime_error("Too many different text styles in one report");
    m_styles.push_back(style);
    return quint16(m_styles.size() - 1);
}

PreparedReport::Stored PreparedReport::store(const PreparedPage& page) {
    // The page file is opened on the first page stored and then reused; QTemporaryFile fills in
    // the XXXXXX part.
    if (!m_file) {
        auto file =
            std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/quillet-pages-XXXXXX"));
        if (!file->open())
            throw std::runtime_error("Cannot create a temporary file for the report pages: " +
                                     file->errorString().toStdString());
        m_file = std::move(file);
    }
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        out << page;
    }
    // Seeking to `m_end` is needed because page() moves the file position when it reads.
    if (!m_file->seek(m_end) || m_file->write(bytes) != bytes.size())
        throw std::runtime_error("Cannot write the report pages: " + m_file->errorString().toStdString());
    // If the first page encodes to 500 bytes, it is stored as {0, 500} and the next page starts at
    // 500.
    const Stored stored{m_end, quint32(bytes.size())};
    m_end += bytes.size();
    return stored;
}

quint16 PreparedReport::sizeIndex(QSizeF size) {
    const auto found = std::find(m_sizes.begin(), m_sizes.end(), size);
    if (found != m_sizes.end())
        return quint16(found - m_sizes.begin());
    if (m_sizes.size() >= 0xFFFF)
        throw std::runtime_error("Too many different paper sizes in one report");
    m_sizes.push_back(size);
    return quint16(m_sizes.size() - 1);
}

void PreparedReport::appendPage(const PreparedPage& page) {
    const quint16 size = sizeIndex(page.size);
    const Stored stored = store(page);
    m_offsets.push_back(stored.offset);
    m_lengths.push_back(stored.length);
    m_sizeOf.push_back(size);
    m_partial.push_back(showsPartialText(page));
    // The running count keeps hasPartialTexts constant-time.
    m_partialPages += m_partial.back();
}

void PreparedReport::replacePage(int index, const PreparedPage& page) {
    if (index < 0 || index >= pageCount())
        throw std::out_of_range("No such report page");
    // The new bytes go to the end of the page file; the old ones are left
    // unused rather than moving every page after them.
    const quint16 size = sizeIndex(page.size);
    const Stored stored = store(page);
    m_offsets[size_t(index)] = stored.offset;
    m_lengths[size_t(index)] = stored.length;
    m_sizeOf[size_t(index)] = size;
    const bool partial = showsPartialText(page);
    // When a partial page is replaced by one that is not partial, the count drops by one.
    m_partialPages += int(partial) - int(m_partial[size_t(index)]);
    m_partial[size_t(index)] = partial;
    // The cache may hold the old decoded page, so it is emptied.
    m_cache.clear();
}

void PreparedReport::swap(PreparedReport& other) noexcept {
    m_styles.swap(other.m_styles);
    m_offsets.swap(other.m_offsets);
    m_lengths.swap(other.m_lengths);
    m_sizeOf.swap(other.m_sizeOf);
    m_sizes.swap(other.m_sizes);
    m_partial.swap(other.m_partial);
    std::swap(m_partialPages, other.m_partialPages);
    std::swap(m_end, other.m_end);
    m_file.swap(other.m_file);
    // The cache moves with the pages because its entries are decoded pages of that report.
    m_cache.swap(other.m_cache);
}

std::shared_ptr<const PreparedPage> PreparedReport::page(int index) const {
    if (index < 0 || index >= pageCount())
        throw std::out_of_range("No such report page");
    if (auto hit = cached(index))
        return hit;
    const qint64 offset = m_offsets[size_t(index)];
    const qint64 length = m_lengths[size_t(index)];
    // Flushing first makes bytes that QFile still holds in its write buffer readable, such as a
    // page that was just appended.
    if (!m_file->flush() || !m_file->seek(offset))
        throw std::runtime_error("Cannot read the report pages: " + m_file->errorString().toStdString());
    const QByteArray bytes = m_file->read(length);
    if (bytes.size() != length)
        throw std::runtime_error("Cannot read the report pages: " + m_file->errorString().toStdString());
    auto page = std::make_shared<PreparedPage>();
    QDataStream in(bytes);
    in >> *page;
    // A short or garbled record leaves the stream in a failed state, and this check turns that
    // into an error.
    if (in.status() != QDataStream::Ok)
        throw std::runtime_error("The report pages are damaged");
    remember(index, page);
    return page;
}

std::shared_ptr<const PreparedPage> PreparedReport::cached(int index) const {
    // A hit moves to the back, which marks it as most recent.
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it) {
        if (it->first == index) {
            auto page = it->second;
            m_cache.erase(it);
            m_cache.emplace_back(index, page);
            return page;
        }
    }
    return nullptr;
}

void PreparedReport::remember(int index, std::shared_ptr<const PreparedPage> page) const {
    if (m_cache.size() >= kCachedPages)
        m_cache.erase(m_cache.begin());
    m_cache.emplace_back(index, std::move(page));
}
