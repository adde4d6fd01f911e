#include "XMLReaderGuard.h"

#include "HTMLScanner.h"

#include <QStringEncoder>

#include <gtest/gtest.h>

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
