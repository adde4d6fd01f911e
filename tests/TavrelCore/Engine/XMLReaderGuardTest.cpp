#include "XMLReaderGuard.h"

#include "FeedEntityBudget.h"
#include "HTMLScanner.h"
#include "XMLInUtf7.h"

#include <QBuffer>
#include <QStringEncoder>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <variant>

namespace {

QByteArray utf16(const QString& text)
{
    QStringEncoder encoder(QStringEncoder::Utf16LE, QStringEncoder::Flag::WriteBom);
    return encoder.encode(text);
}

QString tagWithAttributes(int count)
{
    QString tag = QStringLiteral("<e");
    for (int i = 0; i < count; ++i) {
        tag += QStringLiteral(" a%1=\"v\"").arg(i);
    }
    return tag + QStringLiteral("/>");
}

TEST(XMLReaderGuard, DocumentsAsBooksWriteThemPass)
{
    const QString cases[] = {
        // Package documents, NCX with a public document type, XHTML.
        R"(<?xml version="1.0" encoding="UTF-8"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:title>T</dc:title></metadata>
<manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml" properties="nav scripted"/></manifest></package>)",
        R"(<?xml version="1.0"?><!DOCTYPE ncx PUBLIC "-//NISO//DTD ncx 2005-1//EN" "http://www.daisy.org/z3986/2005/ncx-2005-1.dtd">
<ncx><navMap><navPoint><navLabel><text>A</text></navLabel><content src="a.xhtml"/></navPoint></navMap></ncx>)",
        R"(<!DOCTYPE html><html><body><p title="a=b=c=d">x = y</p></body></html>)",
        // Drawing programs declare plain-text entities; a book may declare the HTML ones.
        R"(<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "svg11.dtd" [ <!ENTITY ns_svg "http://www.w3.org/2000/svg">
<!ENTITY nbsp "&#160;"> <!-- a comment with <tags> --> ]><svg xmlns="&ns_svg;"><text>a&nbsp;b</text></svg>)",
        // Markup-like text in comments, character data and attribute values counts for nothing.
        QStringLiteral("<r><!-- ") + tagWithAttributes(400) + QStringLiteral(" --><![CDATA[") + tagWithAttributes(400)
            + QStringLiteral("]]><e v=\"") + QStringLiteral("a=").repeated(400) + QStringLiteral("\"/></r>"),
        QStringLiteral("<r>") + tagWithAttributes(XMLReaderGuard::maxAttributesPerTag) + QStringLiteral("</r>"),
    };
    for (const QString& text : cases) {
        EXPECT_EQ(XMLReaderGuard::check(text.toUtf8()), std::nullopt) << text.left(80).toStdString();
        EXPECT_EQ(XMLReaderGuard::check(utf16(text)), std::nullopt) << "UTF-16: " << text.left(80).toStdString();
    }
}

TEST(XMLReaderGuard, DocumentsThatWouldTakeTheReaderQuadraticTimeAreRefused)
{
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        { "one tag over the attribute bound",
          QStringLiteral("<r>") + tagWithAttributes(XMLReaderGuard::maxAttributesPerTag + 1) + QStringLiteral("</r>") },
        { "a tag that never closes", QStringLiteral("<r><e ") + QStringLiteral("a='' ").repeated(1000) },
        { "attribute-list declaration",
          R"(<!DOCTYPE r [ <!ATTLIST e a CDATA "x" b CDATA "y"> ]><r><e/><e/></r>)" },
        { "entity holding markup", R"(<!DOCTYPE r [ <!ENTITY x "<e a='1' b='2'/>"> ]><r>&x;&x;</r>)" },
        { "entity holding markup as a decimal reference", R"(<!DOCTYPE r [ <!ENTITY x "&#60;e a='1'/>"> ]><r>&x;</r>)" },
        { "entity holding markup as a hexadecimal reference", R"(<!DOCTYPE r [ <!ENTITY x '&#x003c;e/>'> ]><r>&x;</r>)" },
        { "parameter entity declaring more", R"(<!DOCTYPE r [ <!ENTITY % p "<!ATTLIST e a CDATA 'x'>"> %p; ]><r/>)" },
        { "entities expanding past the budget",
          QStringLiteral("<!DOCTYPE r [ <!ENTITY x \"") + QString(4000, QLatin1Char('x')) + QStringLiteral("\"> ]><r>")
              + QStringLiteral("&x;").repeated(5000) + QStringLiteral("</r>") },
    };
    for (const auto& c : cases) {
        EXPECT_NE(XMLReaderGuard::check(c.text.toUtf8()), std::nullopt) << c.name;
        EXPECT_NE(XMLReaderGuard::check(utf16(c.text)), std::nullopt) << "UTF-16: " << c.name;
    }
}

namespace {

QByteArray encoded(const char* encoding, const QString& text, bool bom = false)
{
    QStringEncoder encoder(encoding, bom ? QStringEncoder::Flag::WriteBom : QStringEncoder::Flag::Default);
    return encoder.encode(text);
}

// An ASCII XML declaration naming `encoding`, and the rest written in it: the reader decodes
// the whole again with the encoding named and reads on after the declaration.
QByteArray declaredAndWrittenIn(const char* encoding, const QString& body)
{
    return "<?xml version=\"1.0\" encoding=\"" + QByteArray(encoding) + "\"?>" + encoded(encoding, body);
}

// What the reader makes of `document`, read through a device as the feeds are: the local
// names of the elements and the number of attributes of each, or its error.
QString readerView(const QByteArray& document)
{
    QByteArray bytes = document;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&buffer);
    QString view;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            view += QStringLiteral("%1:%2 ").arg(reader.name()).arg(reader.attributes().size());
        }
    }
    return reader.hasError() ? QStringLiteral("error: ") + reader.errorString() : view;
}

} // namespace

// The reader decodes what the byte-order mark or the first "<" shows, then again with the
// encoding the XML declaration names, whatever it is (a character reference, the last of
// two, an ASCII declaration before EBCDIC). The guard reads the same characters: "=" written
// as "+AD0-" in UTF-7 is an attribute to the reader and counts as one.
TEST(XMLReaderGuard, TheCheckReadsTheCharactersTheReaderDecodes)
{
    const QString crowded = QStringLiteral("<r>") + tagWithAttributes(XMLReaderGuard::maxAttributesPerTag + 1)
        + QStringLiteral("</r>");
    const QString expanding = QStringLiteral("<!DOCTYPE r [ <!ENTITY x \"") + QString(4000, QLatin1Char('x'))
        + QStringLiteral("\"> ]><r>") + QStringLiteral("&x;").repeated(5000) + QStringLiteral("</r>");
    const QString markup = R"(<!DOCTYPE r [ <!ENTITY x "<e a='1' b='2'/>"> ]><r>&x;&x;</r>)";
    using Kind = XMLReaderGuard::Problem::Kind;
    const struct {
        const char* name;
        std::function<QByteArray(const QString&)> write;
    } encodings[] = {
        { "UTF-7", [](const QString& text) { return xmlInUtf7(text.toUtf8()); } },
        { "UTF-7 named through a character reference",
          [](const QString& text) { return xmlInUtf7(text.toUtf8()).replace("\"utf-7\"", "\"&#117;tf-7\""); } },
        { "UTF-7 named second",
          [](const QString& text) { return xmlInUtf7(text.toUtf8()).replace("encoding=", "encoding=\"utf-8\" encoding="); } },
        // The reader decodes the block it holds again; a declaration padded past the first
        // block it takes from a device ends in another one.
        { "UTF-7 after a declaration of 9,000 blanks",
          [](const QString& text) { return xmlInUtf7(text.toUtf8()).replace("?>", QByteArray(9000, ' ') + "?>"); } },
        { "EBCDIC after an ASCII declaration", [](const QString& text) { return declaredAndWrittenIn("IBM037", text); } },
        { "UTF-16LE with a byte-order mark", [](const QString& text) { return encoded("UTF-16LE", text, true); } },
        { "UTF-16BE without one", [](const QString& text) { return encoded("UTF-16BE", text); } },
        { "UTF-32LE with a byte-order mark", [](const QString& text) { return encoded("UTF-32LE", text, true); } },
        { "UTF-32BE without one", [](const QString& text) { return encoded("UTF-32BE", text); } },
    };
    for (const auto& encoding : encodings) {
        SCOPED_TRACE(encoding.name);
        // The reader does see the attributes: the document is the hostile one it looks like.
        EXPECT_EQ(readerView(encoding.write(crowded)),
                  QStringLiteral("r:0 e:%1 ").arg(XMLReaderGuard::maxAttributesPerTag + 1));
        for (const auto& [text, kind] : { std::pair { crowded, Kind::attributesPerTag },
                                          std::pair { expanding, Kind::entityExpansion },
                                          std::pair { markup, Kind::markupDeclarations } }) {
            const auto problem = XMLReaderGuard::check(encoding.write(text));
            EXPECT_TRUE(problem && problem->kind == kind) << text.left(40).toStdString();
        }
        const QString fine = QStringLiteral("<r>") + tagWithAttributes(XMLReaderGuard::maxAttributesPerTag)
            + QStringLiteral("<p>caf\u00e9 a=b</p></r>");
        EXPECT_EQ(XMLReaderGuard::check(encoding.write(fine)), std::nullopt);
    }

    // Text handed to the reader is read as it stands, whatever its declaration says, after
    // a byte-order mark (which it drops).
    EXPECT_EQ(XMLReaderGuard::check(QString::fromUtf8(xmlInUtf7(crowded.toUtf8()))), std::nullopt);
    EXPECT_NE(XMLReaderGuard::check(crowded), std::nullopt);
    EXPECT_NE(XMLReaderGuard::check(QChar(QChar::ByteOrderMark) + expanding), std::nullopt);
}

namespace {

// The characters the reader hands over for `document`, read through a device as the feeds
// are (or from the string, as navigation documents are), or -1 when it fails.
qsizetype readerCharacters(const std::variant<QByteArray, QString>& document)
{
    QByteArray bytes = std::holds_alternative<QByteArray>(document) ? std::get<QByteArray>(document) : QByteArray();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QXmlStreamReader reader;
    if (std::holds_alternative<QString>(document)) {
        reader.addData(std::get<QString>(document));
    } else {
        reader.setDevice(&buffer);
    }
    qsizetype characters = 0;
    while (!reader.atEnd()) {
        if (reader.readNext() == QXmlStreamReader::Characters) {
            characters += reader.text().size();
        }
    }
    return reader.hasError() ? -1 : characters;
}

} // namespace

// The reader tells entity names apart by every UTF-16 unit and resolves the character
// references of an entity's value when it is declared. A reference to the long entity of
// each pair below is measured at its own length, never at the one-character entity whose
// name differs from it only outside ASCII, or at the length of the value that names it
// through character references: 5,000 references to 4,000 characters are refused in every
// form the reader is given the document in.
TEST(XMLReaderGuard, EntityNamesAreToldApartAsTheReaderTellsThem)
{
    const QString value(4000, QLatin1Char('L'));
    const QChar nul(0);
    const struct {
        const char* name;
        QString declarations;
        QString reference;
    } cases[] = {
        { "é declared before ü", QStringLiteral("<!ENTITY \u00e9 \"x\"><!ENTITY \u00fc \"%1\">").arg(value),
          QStringLiteral("&\u00fc;") },
        { "names apart in a character beyond the BMP",
          QStringLiteral("<!ENTITY a\U00010000 \"x\"><!ENTITY a\U00010001 \"%1\">").arg(value),
          QStringLiteral("&a\U00010001;") },
        { "a NUL where the other has a character outside ASCII",
          QStringLiteral("<!ENTITY a") + nul + QStringLiteral("b \"x\"><!ENTITY a\u00e9b \"%1\">").arg(value),
          QStringLiteral("&a\u00e9b;") },
        { "names apart in a lone surrogate",
          QStringLiteral("<!ENTITY a") + QChar(0xD800) + QStringLiteral(" \"x\"><!ENTITY a") + QChar(0xDC00)
              + QStringLiteral(" \"%1\">").arg(value),
          QStringLiteral("&a") + QChar(0xDC00) + QLatin1Char(';') },
        { "a reference written as a character reference in a value",
          QStringLiteral("<!ENTITY b \"%1\"><!ENTITY a \"&#38;b;\">").arg(value), QStringLiteral("&a;") },
        { "the name and the semicolon written so too",
          QStringLiteral("<!ENTITY \u00fc \"%1\"><!ENTITY a \"&#x26;&#252;&#0059;\">").arg(value), QStringLiteral("&a;") },
    };
    // Only UTF-16 carries a lone surrogate to the reader; Latin-1 carries no more than its
    // 256 characters.
    const auto paired = [](const QString& text) { return QStringView(text).isValidUtf16(); };
    const auto latin1 = [](const QString& text) {
        return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
    };
    const auto any = [](const QString&) { return true; };
    const struct {
        const char* name;
        std::function<std::variant<QByteArray, QString>(const QString&)> write;
        std::function<bool(const QString&)> carries;
    } forms[] = {
        { "UTF-8", [](const QString& text) { return text.toUtf8(); }, paired },
        { "UTF-16LE with a byte-order mark", [](const QString& text) { return utf16(text); }, any },
        { "UTF-16BE without one", [](const QString& text) { return encoded("UTF-16BE", text); }, any },
        { "UTF-32BE", [](const QString& text) { return encoded("UTF-32BE", text); }, paired },
        { "ISO-8859-1, as its declaration says", [](const QString& text) { return declaredAndWrittenIn("ISO-8859-1", text); },
          latin1 },
        { "a string", [](const QString& text) { return text; }, paired },
    };
    const auto document = [](const QString& declarations, const QString& references) {
        return QStringLiteral("<!DOCTYPE r [") + declarations + QStringLiteral("]><r>") + references
            + QStringLiteral("</r>");
    };
    for (const auto& c : cases) {
        for (const auto& form : forms) {
            if (!form.carries(c.declarations + c.reference)) {
                continue;
            }
            SCOPED_TRACE(testing::Message() << c.name << " in " << form.name);
            // The reader takes each reference to the long value: the document is the hostile
            // one it looks like.
            EXPECT_EQ(readerCharacters(form.write(document(c.declarations, c.reference.repeated(3)))), 3 * value.size());
            const auto hostile = form.write(document(c.declarations, c.reference.repeated(5000)));
            const auto problem = std::holds_alternative<QString>(hostile) ? XMLReaderGuard::check(std::get<QString>(hostile))
                                                                          : XMLReaderGuard::check(std::get<QByteArray>(hostile));
            EXPECT_TRUE(problem && problem->kind == XMLReaderGuard::Problem::Kind::entityExpansion)
                << (problem ? problem->message.toStdString() : std::string("not refused"));
            if (const auto* bytes = std::get_if<QByteArray>(&hostile)) {
                EXPECT_GT(FeedEntityBudget::expandedCharacters(*bytes), FeedEntityBudget::maxExpandedCharacters);
            }
        }
    }
}

// The budget counts the characters the reader holds (UTF-16 units), not the bytes they take
// in any encoding: a value of 4,000 é is 4,000 characters, one of 2,000 characters beyond the
// BMP 4,000. Names written apart by their characters outside ASCII stay usable.
TEST(XMLReaderGuard, TheBudgetCountsTheCharactersTheReaderHolds)
{
    const auto document = [](const QString& value, int references) {
        return QStringLiteral("<!DOCTYPE r [<!ENTITY \u00e9 \"%1\"><!ENTITY \u00fc \"\u00fc\">]><r>").arg(value)
            + QStringLiteral("&\u00e9;").repeated(references) + QStringLiteral("&\u00fc;</r>");
    };
    const QString latin(4000, QChar(0xE9));
    const QString astral = QStringLiteral("\U0001F30A").repeated(2000);
    const struct {
        const char* name;
        QString text;
        bool refused;
    } cases[] = {
        { "7.2 million characters of é (14.4 MB in UTF-8)", document(latin, 1800), false },
        { "8 million UTF-16 units beyond the BMP", document(astral, 2000), false },
        { "8.8 million of them (4.4 million characters)", document(astral, 2200), true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& problem : { XMLReaderGuard::check(c.text), XMLReaderGuard::check(c.text.toUtf8()),
                                     XMLReaderGuard::check(utf16(c.text)) }) {
            EXPECT_EQ(problem.has_value(), c.refused) << (problem ? problem->message.toStdString() : std::string());
        }
    }
}

// The check moves forward through the text and never goes back: for shapes where a scan
// that started over at each opening would pass the rest of the document again, four times
// the document costs four times the work (sixteen times if it went back).
TEST(XMLReaderGuard, TheCheckIsLinearInTheDocument)
{
    const struct {
        const char* name;
        QByteArray prefix;
        QByteArray unit; // repeated
        QByteArray suffix;
    } shapes[] = {
        { "tags never closed", "<r>", "<e a='1' b", "</r>" },
        { "quotes never closed", "<r>", "<e a='", "" },
        { "comments never closed", "<r>", "<!--", "" },
        { "CDATA never closed", "<r>", "<![CDATA[", "" },
        { "processing instructions never closed", "<r>", "<?p", "" },
        { "DOCTYPEs never closed", "", "<!DOCTYPE r ", "" },
        { "declarations never closed", "<!DOCTYPE r [", "<!ELEMENT e ANY", "" },
        { "comments in the internal subset never closed", "<!DOCTYPE r [", "<!--", "" },
        { "character references in an entity", "<!DOCTYPE r [<!ENTITY e \"", "&#x3", "\">]><r/>" },
        { "references to an entity", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>", "&e;", "</r>" },
        { "references never ended", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>", "&e", "</r>" },
        { "references to names outside ASCII", "<!DOCTYPE r [<!ENTITY \xE9 \"x\"><!ENTITY \xFC \"y\">]><r>", "&\xFC;&\xE9;",
          "</r>" },
        { "references written as character references in an entity",
          "<!DOCTYPE r [<!ENTITY e \"x\"><!ENTITY f \"", "&#38;e;", "\">]><r>&f;</r>" },
    };
    const auto work = [](const QByteArray& document) {
        const quint64 before = HTMLScanner::scanWork();
        const auto problem = XMLReaderGuard::check(document);
        EXPECT_EQ(problem, std::nullopt) << problem->message.toStdString();
        return HTMLScanner::scanWork() - before;
    };
    for (const auto& shape : shapes) {
        const QByteArray small = shape.prefix + shape.unit.repeated(2000) + shape.suffix;
        const QByteArray large = shape.prefix + shape.unit.repeated(8000) + shape.suffix;
        for (const bool wide : { false, true }) {
            SCOPED_TRACE(testing::Message() << shape.name << (wide ? " (UTF-16)" : ""));
            const QByteArray smallDocument = wide ? utf16(QString::fromLatin1(small)) : small;
            const QByteArray largeDocument = wide ? utf16(QString::fromLatin1(large)) : large;
            const quint64 smallWork = work(smallDocument);
            const quint64 largeWork = work(largeDocument);
            EXPECT_GE(smallWork, quint64(small.size() / 2)); // the document was looked at
            EXPECT_LT(double(largeWork) / double(smallWork), 6.0) << smallWork << " -> " << largeWork;
        }
    }
}

} // namespace
