#include "report/PreparedPage.h"

// Texts are stored as UTF-8: a page file of a big report is mostly text.
QDataStream& operator<<(QDataStream& out, const PreparedObject& o) {
    return out << o.rect << o.textOffset << o.style << o.text.toUtf8() << qint64(o.shownStart)
               << qint64(o.shownEnd);
}

QDataStream& operator>>(QDataStream& in, PreparedObject& o) {
    QByteArray text;
    qint64 shownStart = 0;
    qint64 shownEnd = -1;
    in >> o.rect >> o.textOffset >> o.style >> text >> shownStart >> shownEnd;
    o.text = QString::fromUtf8(text);
    o.shownStart = qsizetype(shownStart);
    o.shownEnd = qsizetype(shownEnd);
    return in;
}

QDataStream& operator<<(QDataStream& out, const PreparedPage& page) {
    out << page.size << page.margins << quint32(page.objects.size());
    for (const PreparedObject& o : page.objects)
        out << o;
    return out;
}

QDataStream& operator>>(QDataStream& in, PreparedPage& page) {
    quint32 count = 0;
    in >> page.size >> page.margins >> count;
    page.objects.clear();
    // A damaged count must not make us reserve gigabytes up front.
    page.objects.reserve(std::min<quint32>(count, 4096));
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        PreparedObject o;
        in >> o;
        page.objects.push_back(std::move(o));
    }
    return in;
}
