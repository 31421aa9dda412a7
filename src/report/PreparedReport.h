#pragma once

#include "report/PreparedPage.h"
#include "report/ReportTextStyle.h"

#include <QSizeF>

#include <memory>
#include <vector>

class QTemporaryFile;

// The pages a run of the builder made. Finished pages go to a temporary file
// at once and only their index stays in memory, so a report of a hundred
// thousand pages costs little more memory than one of ten; a few recently
// read pages are kept decoded so paging through the preview stays instant.
class PreparedReport {
public:
    PreparedReport();
    ~PreparedReport();
    PreparedReport(const PreparedReport&) = delete;
    PreparedReport& operator=(const PreparedReport&) = delete;

    void clear();

    int pageCount() const { return int(m_offsets.size()); }
    QSizeF pageSize(int index) const { return m_sizes[m_sizeOf[size_t(index)]]; }
    // Throws std::runtime_error when the page file cannot be read back.
    std::shared_ptr<const PreparedPage> page(int index) const;
    // Throws std::runtime_error when the page file cannot be written.
    void appendPage(const PreparedPage& page);
    // Puts a changed page in place of page `index`. Throws like appendPage.
    void replacePage(int index, const PreparedPage& page);
    // Exchanges the pages and styles of two reports (opening a saved one).
    void swap(PreparedReport& other) noexcept;
    // True when some page holds an object that shows only part of its text.
    bool hasPartialTexts() const { return m_partialPages > 0; }
    // Bytes the pages take in the page file.
    qint64 pageFileBytes() const { return m_end; }

    // The style table that every page's objects index.
    quint16 addStyle(const ReportTextStyle& style);
    const ReportTextStyle& style(int index) const { return m_styles[size_t(index)]; }
    const std::vector<ReportTextStyle>& styles() const { return m_styles; }

private:
    std::shared_ptr<const PreparedPage> cached(int index) const;
    void remember(int index, std::shared_ptr<const PreparedPage> page) const;

    std::vector<ReportTextStyle> m_styles;
    struct Stored {
        qint64 offset;
        quint32 length;
    };
    // Writes the page at the end of the page file.
    Stored store(const PreparedPage& page);
    quint16 sizeIndex(QSizeF size);

    // The index: where each page lies in the file and which of the few
    // distinct paper sizes it has; 14 bytes a page.
    std::vector<qint64> m_offsets;
    std::vector<quint32> m_lengths;
    std::vector<quint16> m_sizeOf;
    std::vector<QSizeF> m_sizes;
    std::vector<bool> m_partial; // per page: an object shows part of its text
    int m_partialPages = 0;
    qint64 m_end = 0;
    std::unique_ptr<QTemporaryFile> m_file;
    mutable std::vector<std::pair<int, std::shared_ptr<const PreparedPage>>> m_cache; // most recent last
};
