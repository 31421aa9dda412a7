#include "report/PreparedReport.h"

#include <QBuffer>
#include <QDir>
#include <QTemporaryFile>

#include <stdexcept>

namespace {
constexpr size_t kCachedPages = 12;
}

PreparedReport::PreparedReport() = default;
PreparedReport::~PreparedReport() = default;

void PreparedReport::clear() {
    m_styles.clear();
    m_index.clear();
    m_cache.clear();
    m_file.reset();
}

quint16 PreparedReport::addStyle(const ReportTextStyle& style) {
    for (size_t i = 0; i < m_styles.size(); ++i) {
        if (m_styles[i] == style)
            return quint16(i);
    }
    if (m_styles.size() >= 0xFFFF)
        throw std::runtime_error("Too many different text styles in one report");
    m_styles.push_back(style);
    return quint16(m_styles.size() - 1);
}

void PreparedReport::appendPage(const PreparedPage& page) {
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
    IndexEntry entry;
    entry.offset = m_file->size();
    entry.length = bytes.size();
    entry.size = page.size;
    if (!m_file->seek(entry.offset) || m_file->write(bytes) != bytes.size())
        throw std::runtime_error("Cannot write the report pages: " + m_file->errorString().toStdString());
    m_index.push_back(entry);
}

void PreparedReport::replacePage(int index, const PreparedPage& page) {
    if (index < 0 || index >= pageCount())
        throw std::out_of_range("No such report page");
    // The new bytes go to the end of the page file; the old ones are left
    // unused rather than moving every page after them.
    const IndexEntry kept = m_index[size_t(index)];
    m_index.erase(m_index.begin() + index);
    try {
        appendPage(page);
    } catch (...) {
        m_index.insert(m_index.begin() + index, kept);
        throw;
    }
    const IndexEntry entry = m_index.back();
    m_index.pop_back();
    m_index.insert(m_index.begin() + index, entry);
    m_cache.clear();
}

void PreparedReport::swap(PreparedReport& other) noexcept {
    m_styles.swap(other.m_styles);
    m_index.swap(other.m_index);
    m_file.swap(other.m_file);
    m_cache.swap(other.m_cache);
}

std::shared_ptr<const PreparedPage> PreparedReport::page(int index) const {
    if (index < 0 || index >= pageCount())
        throw std::out_of_range("No such report page");
    if (auto hit = cached(index))
        return hit;
    const IndexEntry& entry = m_index[size_t(index)];
    if (!m_file->flush() || !m_file->seek(entry.offset))
        throw std::runtime_error("Cannot read the report pages: " + m_file->errorString().toStdString());
    const QByteArray bytes = m_file->read(entry.length);
    if (bytes.size() != entry.length)
        throw std::runtime_error("Cannot read the report pages: " + m_file->errorString().toStdString());
    auto page = std::make_shared<PreparedPage>();
    QDataStream in(bytes);
    in >> *page;
    if (in.status() != QDataStream::Ok)
        throw std::runtime_error("The report pages are damaged");
    remember(index, page);
    return page;
}

std::shared_ptr<const PreparedPage> PreparedReport::cached(int index) const {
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
