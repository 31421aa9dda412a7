// How XML backups are read: encodings, what comes out of them, values that
// span many reads, a stop inside a value, and what errors quote of the file.

#include "support/FormatsFixture.h"

#include "formats/BackupConversion.h"
#include "formats/SourceKind.h"
#include "formats/xml/XmlTokenizer.h"

#include <QBuffer>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace {

// The shared fixture for these tests, which gives writeFile, path and entries.
class XmlReadingTest : public FormatsFixture {};

// Writes each UTF-16 unit of text as two bytes in the order asked for, with no byte-order mark. It
// works unit by unit, so a lone surrogate placed in the QString is written as it is.
QByteArray utf16(const QString& text, bool bigEndian) {
    QByteArray bytes;
    for (const QChar c : text) {
        // The unit's upper eight bits; low holds the lower eight.
        const char high = static_cast<char>(c.unicode() >> 8);
        const char low = static_cast<char>(c.unicode() & 0xFF);
        bytes += bigEndian ? high : low;
        bytes += bigEndian ? low : high;
    }
    return bytes;
}

// The body goes into the attribute unescaped, so references and raw bytes reach the reader exactly
// as written.
QByteArray smsWithBody(const QByteArray& body) {
    return "<smses><sms address=\"1\" date=\"1609488000000\" type=\"1\" body=\"" + body + "\"/></smses>";
}

// One source file and the body its sms must hold once converted.
struct EncodingCase {
    const char* name;
    // The whole file, byte for byte, mark and declaration included.
    QByteArray file;
    QString body; // as stored, compared byte for byte in UTF-8
};

// Every case must be recognised as an XML backup and converted, and its body must hold exactly the
// expected UTF-8 bytes.
TEST_F(XmlReadingTest, EveryEncodingIsStoredAsValidUtf8) {
    // Built from UTF-8 bytes, so é and the emoji are already characters when utf16 writes them;
    // its UTF-16 declaration is what the case with no mark relies on.
    const QString document = QStringLiteral("<?xml version='1.0' encoding='UTF-16'?>\n") +
                             QString::fromUtf8(smsWithBody("caf\xC3\xA9 \xF0\x9F\x98\x80 &#55357;&#56832;"));
    // The raw UTF-8 emoji and the two references to its halves must give the same character.
    const QString decoded = QStringLiteral("caf\u00E9 \U0001F600 \U0001F600");
    // The lone D83D before x, and DE00 followed by D83D with nothing after it, each become U+FFFD.
    // In the broken UTF-8, an overlong, surrogate or out-of-range sequence gives one U+FFFD per
    // byte, while \xF0\x9F\x98, cut short by the closing quote, gives a single one.
    const EncodingCase cases[] = {
        {"UTF-16 little endian with its mark", "\xFF\xFE" + utf16(document, false), decoded},
        {"UTF-16 big endian with its mark", "\xFE\xFF" + utf16(document, true), decoded},
        {"UTF-16 without a mark, told by its declaration", utf16(document, false), decoded},
        {"UTF-16 with a lone surrogate and a reversed pair",
         "\xFF\xFE" + utf16(QString::fromUtf8(smsWithBody("BODY"))
                                .replace(QStringLiteral("BODY"), QStringLiteral("a") + QChar(0xD83D) +
                                                                     QStringLiteral("x") + QChar(0xDE00) +
                                                                     QChar(0xD83D)),
                            false),
         QStringLiteral("a\uFFFDx\uFFFD\uFFFD")},
        {"ISO-8859-1 as declared, its 0x80 is U+0080",
         "<?xml version='1.0' encoding='ISO-8859-1'?>" + smsWithBody("caf\xE9 \x80 \xFF"),
         QStringLiteral("caf\u00E9 \u0080 \u00FF")},
        {"windows-1252 as declared, a byte with no character is U+FFFD",
         "<?xml version=\"1.0\" encoding=\"Windows-1252\" standalone=\"yes\"?>" +
             smsWithBody("\x80 \x93q\x94 \x81 \xE9"),
         QStringLiteral("\u20AC \u201Cq\u201D \uFFFD \u00E9")},
        {"UTF-8 with bytes that are not UTF-8: one U+FFFD for each broken piece",
         smsWithBody("a\xFF"
                     "b \xC3( \xC0\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xF0\x9F\x98"),
         QStringLiteral("a\uFFFDb \uFFFD( \uFFFD\uFFFD \uFFFD\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD\uFFFD \uFFFD")},
        {"a UTF-8 mark outweighs a declaration of ISO-8859-1",
         "\xEF\xBB\xBF<?xml version='1.0' encoding='ISO-8859-1'?>" + smsWithBody("caf\xC3\xA9"),
         QStringLiteral("caf\u00E9")},
    };
    int index = 0;
    for (const EncodingCase& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = writeFile(QStringLiteral("e%1.xml").arg(index), c.file);
        const QString backup = path(QStringLiteral("e%1.db").arg(index++));
        // Recognition is checked on its own, so a case that fails it is reported even if the
        // conversion still succeeds.
        EXPECT_EQ(identifySource(source).kind, SourceKind::XmlBackup)
            << identifySource(source).reason.toStdString();
        BackupConversion conversion(source, backup);
        const ConversionResult result = conversion.run();
        ASSERT_EQ(result.status, ConversionResult::Status::Done) << result.error.toStdString();
        // Compared as upper-case hex, so bytes that render the same but differ are still caught.
        EXPECT_EQ(testdb::queryColumn(backup, QStringLiteral("select hex(body) from sms")),
                  QString::fromLatin1(c.body.toUtf8().toHex().toUpper()));
    }
}

// Columns count characters: in <sms body="😀é"></mms>, counting the emoji as one puts the end tag
// at columns 16 to 21, and the error is placed at 22, just past it. Counted in UTF-16 units it
// would be 23.
TEST_F(XmlReadingTest, ErrorInUtf16SaysLineAndColumnInCharacters) {
    const QString document = QStringLiteral("<smses>\n<sms body=\"\U0001F600\u00E9\"></mms>\n</smses>");
    const QString source = writeFile(QStringLiteral("bad.xml"), "\xFE\xFF" + utf16(document, true));
    BackupConversion conversion(source, path(QStringLiteral("bad.db")));
    const ConversionResult result = conversion.run();
    EXPECT_EQ(result.status, ConversionResult::Status::Failed);
    EXPECT_TRUE(result.error.contains(QLatin1String("</mms> where </sms> was expected at line 2, column 22")))
        << result.error.toStdString();
}

// Each file must be refused, with a reason that says what the file is.
TEST_F(XmlReadingTest, TextThatIsNoBackupIsSaidWhatItIs) {
    const struct {
        const char* name;
        QByteArray file;
        // The reason only has to contain this text.
        const char* reason; // a part of it
    } cases[] = {
        {"only a UTF-8 mark", "\xEF\xBB\xBF", "an empty text file: it holds only a byte-order mark"},
        {"only a UTF-16 mark and a line break", QByteArray("\xFF\xFE\n\0", 4),
         "an empty text file: it holds only a byte-order mark"},
        {"text before the root", "Backup of 3 May\n<?xml version='1.0'?><smses/>",
         "text before its first element, so not an XML backup: it starts with \"Backup of 3 May\""},
        {"UTF-16 text that is not XML", "\xFF\xFE" + utf16(QStringLiteral("hello"), false),
         "a text file, not a database or an XML backup: it starts with \"hello\""},
        {"an encoding that is not read", "<?xml version='1.0' encoding='Shift_JIS'?><smses/>",
         "in the encoding Shift_JIS, which Quillet cannot read"},
        {"UTF-32", QByteArray("\xFF\xFE\0\0<\0\0\0", 8), "a UTF-32 text file"},
        {"a control character is not quoted as it is", "<?xml version='1.0' encoding='x\x1b[2J'?><smses/>",
         "in the encoding x\uFFFD[2J, which"},
        {"not text at all", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16), "file is not a database"},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SourceInfo info = identifySource(writeFile(QStringLiteral("t%1").arg(index++), c.file));
        EXPECT_EQ(info.kind, SourceKind::Unsupported);
        EXPECT_TRUE(info.reason.contains(QString::fromUtf8(c.reason))) << info.reason.toStdString();
    }
}

// An error quoting a long token must stop after 80 characters with an ellipsis, must never split a
// character, and must stay under 300 characters in all.
TEST_F(XmlReadingTest, ErrorsQuoteAtMostEightyCharactersOfTheFile) {
    // Two-byte characters, so that a cut inside one would show.
    const QByteArray longName = QByteArray("\xC3\xA9").repeated(1500);
    // A megabyte-long name checks that the quote is cut however long the token grows.
    const QByteArray hugeName = QByteArray("n").repeated(1 << 20);
    // The first 160 bytes are 80 two-byte characters, followed by the ellipsis.
    const QString quoted = QString::fromUtf8(longName.left(160)) + QChar(0x2026);
    const struct {
        const char* name;
        QByteArray file;
        QString quote;
    } cases[] = {
        {"a long root", "<" + longName + "/>", quoted},
        {"a long end tag", "<smses><sms></" + longName + "></smses>", quoted},
        {"long unknown markup", "<smses><!" + longName + "></smses>", quoted},
        {"a name of a megabyte", "<smses><" + hugeName + " a='1'/></smses>",
         QString(80, QLatin1Char('n')) + QChar(0x2026)},
        {"a long encoding name", "<?xml version='1.0' encoding='" + longName + "'?><smses/>", quoted},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString source = writeFile(QStringLiteral("n%1.xml").arg(index), c.file);
        BackupConversion conversion(source, path(QStringLiteral("n%1.db").arg(index++)));
        const ConversionResult result = conversion.run();
        // The run may fail or refuse the file, but it must not finish.
        ASSERT_NE(result.status, ConversionResult::Status::Done);
        EXPECT_TRUE(result.error.contains(c.quote)) << result.error.toStdString();
        EXPECT_LT(result.error.size(), 300) << result.error.left(300).toStdString();
        // A U+FFFD here would mean a two-byte character had been cut in half.
        EXPECT_FALSE(result.error.contains(QChar(0xFFFD)));
    }
}

// A value of `count` references to both halves of U+1F600 with other text
// between them, after `pad` bytes: long enough to span several reads, and
// shifted so that reads end at every place within a reference.
TEST_F(XmlReadingTest, ValuesSpanningManyReadsComeOutWhole) {
    // The repeated unit is 23 bytes (8 + 8 + 5 + 2), so 23 shifts place any fixed read boundary at
    // every offset within a unit.
    for (int pad = 0; pad < 23; ++pad) {
        SCOPED_TRACE(pad);
        QByteArray document = "<smses><sms body=\"" + QByteArray(pad, 'x');
        std::string expected(pad, 'x');
        // 30000 units make about 690000 bytes, enough to span many reads.
        for (int i = 0; i < 30000; ++i) {
            document += "&#55357;&#56832;&amp;\xC3\xA9";
            expected += "\U0001F600&\u00E9";
        }
        document += "\" date=\"5\"/></smses>";
        QBuffer device(&document);
        device.open(QIODevice::ReadOnly);
        XmlTokenizer tokenizer(device);
        // The first start element is smses; the second is sms, whose attributes value() then
        // reads.
        ASSERT_EQ(tokenizer.next(), XmlTokenizer::Token::StartElement);
        ASSERT_EQ(tokenizer.next(), XmlTokenizer::Token::StartElement);
        // value() gives a null pointer for an attribute that is absent.
        ASSERT_NE(tokenizer.value("body"), nullptr);
        // A failure prints only the size, not hundreds of kilobytes of text.
        EXPECT_TRUE(*tokenizer.value("body") == expected) << tokenizer.value("body")->size();
        ASSERT_NE(tokenizer.value("date"), nullptr);
        // The attribute after the long one must also come out whole.
        EXPECT_EQ(*tokenizer.value("date"), "5");
    }
}

TEST_F(XmlReadingTest, CharactersCutBetweenTwoReadsOfTheFileComeOutWhole) {
    // The unit is 9 bytes in UTF-8 (2 + 4 + 3) and 8 in UTF-16, so nine shifts cut between reads
    // at every byte of a character in either encoding.
    const QString text = QStringLiteral("\u00E9\U0001F600\u20AC").repeated(40000);
    for (const bool sixteen : {false, true}) {
        for (int pad = 0; pad < 9; ++pad) {
            SCOPED_TRACE(testing::Message() << (sixteen ? "UTF-16 " : "UTF-8 ") << pad);
            const QString document = QStringLiteral("<smses><sms body=\"") + QString(pad, QLatin1Char('x')) +
                                     text + QStringLiteral("\"/></smses>");
            // The UTF-16 form gets a little-endian mark, matching utf16's byte order.
            QByteArray bytes = sixteen ? "\xFF\xFE" + utf16(document, false) : document.toUtf8();
            QBuffer device(&bytes);
            device.open(QIODevice::ReadOnly);
            XmlTokenizer tokenizer(device);
            // Steps to the sms element, which holds the body.
            tokenizer.next();
            tokenizer.next();
            ASSERT_NE(tokenizer.value("body"), nullptr);
            EXPECT_TRUE(*tokenizer.value("body") == (QString(pad, QLatin1Char('x')) + text).toStdString());
        }
    }
}

// A document made as it is read: a body of surrogate-pair references of
// `size` bytes, which sets `cancel` once `cancelAt` bytes are handed out.
class EndlessReferences : public QIODevice {
public:
    // Opened unbuffered, so every byte the tokenizer asks for passes through readData, and
    // handedOut counts exactly what was pulled.
    EndlessReferences(qint64 size, qint64 cancelAt, std::atomic<bool>& cancel)
        : m_size(size), m_cancelAt(cancelAt), m_cancel(cancel) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    // Sequential: it has no size and cannot seek, so the reader can only read forward.
    bool isSequential() const override { return true; }
    qint64 handedOut() const { return m_handedOut; }

protected:
    // The head, then the pair repeated; the quote is never closed, so without a stop the body runs
    // to m_size.
    qint64 readData(char* data, qint64 maxSize) override {
        static const QByteArray head = "<smses><sms body=\"";
        static const QByteArray pair = "&#55357;&#56832;";
        qint64 n = 0;
        // Stops at maxSize or at m_size, whichever comes first; after m_size it returns 0, the end
        // of the data.
        for (; n < maxSize && m_handedOut < m_size; ++n, ++m_handedOut) {
            data[n] = m_handedOut < head.size() ? head[m_handedOut]
                                                : pair[(m_handedOut - head.size()) % pair.size()];
        }
        // Checked after the chunk is filled, so cancel is set during the read that passes
        // m_cancelAt.
        if (m_handedOut >= m_cancelAt)
            m_cancel = true;
        return n;
    }
    // Writing is refused, with -1 as the error.
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    // Total bytes the device hands out before it reports the end.
    qint64 m_size;
    // Bytes handed out, after which the cancel flag is set.
    qint64 m_cancelAt;
    // Shared with the tokenizer, which polls the same flag.
    std::atomic<bool>& m_cancel;
    // Bytes handed out so far, across every read.
    qint64 m_handedOut = 0;
};

// A cancel set while a single long value is being read must stop the tokenizer with Cancelled, and
// soon after.
TEST_F(XmlReadingTest, StopAnswersInsideAValue) {
    std::atomic<bool> cancel{false};
    // 2 MiB; the device holds 16 MiB, so only the cancel ends the value early.
    constexpr qint64 kCancelAt = 2 << 20;
    EndlessReferences device(16 << 20, kCancelAt, cancel);
    XmlTokenizer tokenizer(device);
    // The tokenizer reads the same flag that the device sets.
    tokenizer.setCancelFlag(&cancel);
    // smses, whose tag is complete within the head.
    ASSERT_EQ(tokenizer.next(), XmlTokenizer::Token::StartElement);
    try {
        // Returning sms would mean reading its whole body, so the only way out before 16 MiB is
        // the cancel.
        tokenizer.next();
        FAIL() << "read on to byte " << device.handedOut();
    } catch (const XmlError& error) {
        EXPECT_EQ(error.kind(), XmlError::Kind::Cancelled) << error.what();
    }
    // At most 1 MiB may be read after the flag is set.
    EXPECT_LE(device.handedOut() - kCancelAt, 1 << 20);
}

// The conversion hands its cancel to the reader: a stop asked for before a
// long value, in a file that ends inside it, is a stop and not a file that
// ends early.
TEST_F(XmlReadingTest, ConversionStopsInsideAValue) {
    // 256 short messages, then one sms whose body never ends.
    QByteArray elements;
    // The first progress comes after 256 messages: just before the long one.
    for (int i = 0; i < 256; ++i)
        elements += "<sms address=\"1\" date=\"1\" type=\"1\" body=\"x\"/>";
    // The file ends inside the body, with no closing quote or tag, so reading to the end would
    // fail rather than cancel.
    const QString source =
        writeFile(QStringLiteral("long.xml"),
                  "<smses>" + elements + "<sms body=\"" + QByteArray("&#55357;&#56832;").repeated(4 << 16));
    BackupConversion conversion(source, path(QStringLiteral("long.db")));
    // The first progress report asks for the stop.
    conversion.setProgressCallback([&](double) { conversion.cancel(); });
    // Cancelled, not Failed: the stop must be noticed inside the value, before the end of the file
    // is reached.
    EXPECT_EQ(conversion.run().status, ConversionResult::Status::Cancelled);
    // Only the source remains in the folder, so long.db must not be left behind after the cancel.
    EXPECT_EQ(entries(), QStringList(QStringLiteral("long.xml")));
}

} // namespace
