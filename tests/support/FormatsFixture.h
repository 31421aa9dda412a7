#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "support/QtPrinters.h"
#include "support/TestDb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

// A folder to put sources and backups in, and the machine's time zone set to
// one with summer time for the duration of a test.
class FormatsFixture : public ::testing::Test {
public:
    void SetUp() override {
#ifdef _WIN32
        // The zone is the system's there; the Wine test run makes it this one.
        const auto offset = [](int month) {
            return QDateTime(QDate(2021, month, 1), QTime(12, 0), Qt::UTC).toLocalTime().offsetFromUtc();
        };
        ASSERT_TRUE(offset(1) == 3600 && offset(7) == 7200)
            << "these tests need the system's zone to be Central European Time (Wine takes it from TZ)";
#else
        const char* zone = std::getenv("TZ");
        m_savedZone = zone ? QByteArray(zone) : QByteArray();
        m_hadZone = zone != nullptr;
        // Central European Time written out, so no zone database is needed.
        qputenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
#endif
    }
    void TearDown() override {
#ifndef _WIN32
        if (m_hadZone)
            qputenv("TZ", m_savedZone);
        else
            qunsetenv("TZ");
        tzset();
#endif
    }

    QString path(const QString& name) const {
        return m_dir.filePath(name);
    }

    QString db(const QString& name, const QString& sql) const {
        testdb::makeDb(path(name), sql);
        return path(name);
    }

    QString writeFile(const QString& name, const QByteArray& content) const {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return file.fileName();
    }

    static QByteArray bytes(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QStringList entries() const {
        return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }

    QTemporaryDir m_dir;

private:
    QByteArray m_savedZone;
    bool m_hadZone = false;
};

// An XML backup around `elements`.
inline QByteArray xmlBackup(const QByteArray& elements) {
    return "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n<smses>\n" + elements + "</smses>\n";
}
