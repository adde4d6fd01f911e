// The two ways through an XML feed: FeedXMLTokenizer for the plain well-formed UTF-8 documents
// nearly every feed is, QXmlStreamReader for the rest. Whatever the tokenizer takes must read
// exactly as the reader reads it, and it must decline every document the reader refuses.

#include "FeedParserEngine.h"
#include "FeedTestFixtures.h"
#include "FeedXMLMapper.h"
#include "FeedXMLTokenizer.h"
#include "XMLReaderGuard.h"

#include <gtest/gtest.h>

using namespace FeedTestFixtures;

namespace {

using Result = std::expected<ParsedFeed, FeedParseError>;

// Dates the documents give all lie before 2025; a later one is the time of parsing, which
// differs between two readings.
bool isParseTime(const QDateTime& date)
{
    // An invalid date has year 0, so it counts as a given date and is compared as it stands. A
    // date of 2025 or later written into a document would pass for the time of parsing, and a
    // wrong reading of it could go unnoticed, so new cases must keep to earlier years.
    return date.date().year() >= 2025;
}

// Empty when both readings agree, else what differs.
std::string difference(const Result& taken, const Result& read)
{
    // This test comes first because everything below relies on it: once it passes, both results
    // hold a feed or both hold an error, so read.error() and *read can be used after looking at
    // taken alone.
    if (taken.has_value() != read.has_value()) {
        return taken ? "the tokenizer read it, the reader failed: " + read.error().message().toStdString()
                     : "the reader read it, the tokenizer failed";
    }
    // Two failures agree only when their errors compare equal. Failing for another reason is a
    // difference too.
    if (!taken) {
        return taken.error() == read.error() ? std::string() : "different errors";
    }
    // A copy, because the loop below overwrites dates in it. The other side is only read, so a
    // reference is enough.
    ParsedFeed a = *taken;
    const ParsedFeed& b = *read;
    // The sizes must match before the loop, which uses the same index into both lists.
    if (a.entries.size() != b.entries.size()) {
        return "entry counts " + std::to_string(a.entries.size()) + " and " + std::to_string(b.entries.size());
    }
    for (qsizetype i = 0; i < a.entries.size(); ++i) {
        // Both dates must be times of parsing before one is overwritten with the other. If one
        // reading gives 2024-05-02 and the other gives the current time, a date was lost in one of
        // them; the dates are left alone and the entries compare unequal.
        if (isParseTime(a.entries[i].publishedAt) && isParseTime(b.entries[i].publishedAt)) {
            a.entries[i].publishedAt = b.entries[i].publishedAt;
        }
        // Taken after the date was evened out, so the comparison below sees the changed entry.
        const ParsedFeedEntry& x = a.entries[i];
        const ParsedFeedEntry& y = b.entries[i];
        // The comparison covers whatever the entry's operator== covers, while the message prints
        // only title, summary, content and link. A message whose pairs all look alike therefore
        // points to another field, such as publishedAt.
        if (!(x == y)) {
            return "entry " + std::to_string(i) + ": title [" + x.title.toStdString() + "] / [" + y.title.toStdString()
                + "], summary [" + x.summaryHTML.toStdString() + "] / [" + y.summaryHTML.toStdString() + "], content ["
                + x.contentHTML.toStdString() + "] / [" + y.contentHTML.toStdString() + "], link ["
                + x.link.value_or(QString()).toStdString() + "] / [" + y.link.value_or(QString()).toStdString() + "]";
        }
    }
    // The entries were found equal one by one and their dates evened out in a, so a difference
    // here comes from the feed's own fields. Only the title is printed, though another field may
    // be the one that differs.
    if (!(a == b)) {
        return "feed fields: title [" + a.title.toStdString() + "] / [" + b.title.toStdString() + "]";
    }
    return {};
}

QByteArray atomDocument(const QByteArray& entries, const QByteArray& head = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n")
{
    // The head goes directly before the root element. Passing {} gives a document with no
    // declaration, which XML reads as UTF-8, and lets a case put its own prolog in front. One case
    // replaces the exact text "<title>Atom &amp;amp; Co</title>", so changing the title here would
    // turn that replacement into one that does nothing.
    return head + "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>Atom &amp; Co</title>"
                  "<link href=\"https://example.com/\"/><link rel=\"self\" href=\"https://example.com/atom.xml\"/>"
                  "<id>urn:feed</id><updated>2024-05-01T08:00:00Z</updated><author><name>Team</name></author>\n"
        + entries + "</feed>\n";
}

QByteArray atomEntry(const QByteArray& inside)
{
    // The id and date are fixed, so cases need to write only the part they are about. The date
    // lies before 2025 and is thus compared exactly, not evened out as a time of parsing.
    return "<entry><id>urn:1</id><updated>2024-05-02T09:00:00Z</updated>" + inside + "</entry>\n";
}

QByteArray rssDocument(const QByteArray& items)
{
    // Only the content and dc prefixes are declared. Cases that use foo: or media: rely on those
    // being undeclared. A case with raw markup replaces the exact text "<title>RSS</title>", so
    // the title must stay as it is or that case loses its feed title markup.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
           "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<channel><title>RSS</title><link>https://example.com/</link>\n"
        + items + "</channel></rss>\n";
}

// `count` attributes, each with a blank before it.
QByteArray attributes(int count)
{
    QByteArray text;
    for (int i = 0; i < count; ++i) {
        // The index makes every name different, so a long list tests the bound on their number and
        // is not turned down for a duplicate attribute. A count of 2 gives ' a0="0" a1="1"'.
        text += " a" + QByteArray::number(i) + "=\"" + QByteArray::number(i) + "\"";
    }
    return text;
}

struct DocumentCase {
    const char* name;
    // Bytes, not a string, since cases hold invalid UTF-8, other encodings and, in the UTF-16 one,
    // NUL bytes. That case gives its length, 14, because a plain literal would end at the first
    // NUL.
    QByteArray document;
    bool taken; // whether the tokenizer reads it (else the reader does)
};

} // namespace

TEST(FeedXMLTokenizerTest, DocumentsReadTheSameEitherWay)
{
    // Escaped twice where HTML needs its own escape. Reading the XML turns "One &amp;amp;amp; two"
    // into "One &amp;amp; two", which is still a reference for the HTML to decode; the link's
    // "a=1&amp;amp;amp;b=2" likewise becomes "a=1&amp;amp;b=2". A tokenizer that decoded twice
    // would differ from the reader here.
    const QByteArray escaped = "&lt;p&gt;One &amp;amp; two &lt;a href=&quot;https://example.com/?a=1&amp;amp;b=2&quot;&gt;"
                               "link&lt;/a&gt; &lt;img src=&quot;x.png&quot; alt=&quot;&quot;&gt;&lt;/p&gt;";
    // False means that the tokenizer declines, not that the document is bad: the reader still
    // reads some of these, such as the one with undeclared HTML entities. The attribute cases take
    // their limit from XMLReaderGuard, with the full number taken and one more declined. The
    // nesting case writes its 1100 levels out itself, so a change to the depth bound has to be
    // checked against that number by hand.
    const QList<DocumentCase> cases = {
        // Shapes feeds are written in.
        { "atom with escaped html", atomDocument(atomEntry("<title type=\"html\">A &amp;amp; B</title>"
                                                           "<link rel=\"alternate\" type=\"text/html\" href=\"/posts/1\"/>"
                                                           "<summary type=\"html\">" + escaped + "</summary>"
                                                           "<content type=\"html\">" + escaped + escaped + "</content>")),
          true },
        { "atom with xhtml constructs",
          atomDocument(atomEntry("<title type=\"xhtml\"><div xmlns=\"http://www.w3.org/1999/xhtml\">Big <b>news</b></div></title>"
                                 "<summary type=\"xhtml\"><xhtml:div xmlns:xhtml=\"http://www.w3.org/1999/xhtml\">"
                                 "<xhtml:p>Sum &amp; more</xhtml:p></xhtml:div></summary>"
                                 "<content type='xhtml'><div xmlns=\"http://www.w3.org/1999/xhtml\"><p class=\"lead\">One</p>"
                                 "<img src=\"a.png\" alt=\"A &quot;pic&quot;\"/><br/><![CDATA[a < b]]>"
                                 "<p>Two <a href=\"x?a=1&amp;b=2\">link</a></p></div></content>")),
          true },
        { "xhtml with text beside the wrapper",
          atomDocument(atomEntry("<content type=\"xhtml\">lead <div><p>x</p></div> tail</content>")), true },
        { "character references", atomDocument(atomEntry("<title>caf&#233; &#x1F600; &#X41;x&#10;y &#13;z &#0065;</title>"
                                                          "<summary>&#x3C;b&#x3E;bold&#60;/b&#62;</summary>")),
          false }, // "&#X41;" is not a reference XML knows
        { "valid character references", atomDocument(atomEntry("<title>caf&#233; &#x1F600; x&#10;y&#9;&#13;z &#0065;</title>"
                                                                "<summary>&#x3C;b&#x3E;bold&#60;/b&#62; a&#13;b&#10;c&#9;d&#xd;&#xA;e</summary>")),
          true },
        { "attribute values normalised",
          atomDocument(atomEntry("<link href=\" /a?x=1&amp;y=2\r\n\tz \" rel=\"alternate\"/>"
                                 "<category term=\"one&#10;two\"/><category term='it&apos;s &quot;q&quot; &gt; &lt;'/>"
                                 "<link rel=\"enclosure\" type=\"image/png\" href=\"i.png\"/>")),
          true },
        { "line ends in text and sections", atomDocument(atomEntry("<title>a\r\nb\rc</title><summary>x\r\n<![CDATA[y\r\nz\r]]>\r</summary>")),
          true },
        { "prolog and epilog", "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8' standalone='yes' ?>\n"
                               "<?xml-stylesheet type=\"text/xsl\" href=\"s.xsl\"?><!-- made by hand -->\n"
                               + atomDocument(atomEntry("<!-- c --><title>t<!-- inside -->u<?pi x?></title>"), {})
                               + "<!-- after -->\n<?done?>\n  ",
          true },
        { "no declaration, wider characters", atomDocument(atomEntry("<title>Işık ğüşö — 漢字 😀</title>"), {}), true },
        { "brackets and greater-than in text", atomDocument(atomEntry("<title>a ]] b ] c > d ]]</title>")), true },
        { "rss with CDATA bodies",
          rssDocument("<item><title>One</title><link>https://example.com/1</link><guid isPermaLink=\"false\">1</guid>"
                      "<pubDate>Wed, 01 May 2024 08:10:00 +0200</pubDate><dc:creator>Ada</dc:creator>"
                      "<description>" + escaped + "</description><content:encoded><![CDATA[<p>body</p>]]></content:encoded>"
                      "<enclosure url=\"https://example.com/a.jpg\" type=\"image/jpeg\" length=\"1\"/></item>"),
          true },
        { "rdf", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\">"
                 "<channel><title>R</title></channel><item><title>I</title><link>https://r.example/a</link></item></rdf:RDF>",
          true },
        { "atom under a prefix", "<a:feed xmlns:a=\"http://www.w3.org/2005/Atom\"><a:title>T</a:title></a:feed>", true },
        { "undeclared prefix", rssDocument("<item><title>x</title><foo:bar baz:q=\"1\">y</foo:bar></item>"), true },
        { "empty root", "<rss/>", true },
        { "namespace declarations", "<rss xmlns=\"\" xmlns:a=\"urn:a\" xmlns:b=''><channel xmlns:xml=\"http://www.w3.org/XML/1998/namespace\">"
                                    "<title xml:lang=\"en\">T</title></channel></rss>",
          true },
        { "leading blank lines", "\n\n  <rss><channel><title>T</title></channel></rss>", true },
        { "encoding named utf8", "<?xml version=\"1.0\" encoding=\"utf8\"?><rss><channel><title>\xC3\xBC</title></channel></rss>",
          true },
        { "encoding in capitals", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><rss><channel><title>\xC3\xBC</title></channel></rss>",
          true },
        { "blanks in tags", "<rss version = \"2.0\" ><channel ><title >T</title ><item><title>x</title></item></channel></rss >",
          true },
        { "CDATA beginning with U+FEFF",
          rssDocument("<item><title><![CDATA[\xEF\xBB\xBFTitle]]></title><guid>g</guid>"
                      "<content:encoded><![CDATA[\xEF\xBB\xBF<p>body</p>]]></content:encoded></item>"),
          true },
        { "raw markup in bodies and titles",
          rssDocument("<item><title>A <b>bold</b> <![CDATA[&]]> plain title</title><guid>g<x/>1</guid>"
                      "<description>Before <em class=\"k\">inline</em> after &amp;amp; <br/>end</description>"
                      "<content:encoded><![CDATA[<p>cdata</p>]]>\n<p>raw &lt;3</p><img src=\"i.png\" alt=\"a&quot;b\"/>"
                      "<p/><![CDATA[<p>tail</p>]]></content:encoded><category>x<i>y</i>z</category></item>")
              .replace("<title>RSS</title>", "<title>R <i>S</i> S</title><description>Feed <b>about</b> things</description>"),
          true },
        { "raw markup in atom text constructs",
          atomDocument(atomEntry("<title type=\"text\">T <b>b</b> t</title><summary type=\"html\">s <b>b</b> &lt;i&gt;s&lt;/i&gt;</summary>"
                                 "<content type=\"text/html\"><a href=\"/x?a=1&amp;b=2\">link</a> text<p>p</p>\n</content>"))
              .replace("<title>Atom &amp; Co</title>", "<title>Atom <em>&amp;</em> Co</title><subtitle>Sub <i>title</i></subtitle>"),
          true },
        { "raw markup read by the reader", rssDocument("<item><title>A&nbsp;<b>bold</b> title</title><guid>g</guid>"
                                                       "<description>Before <em>inline</em>&mdash;after</description></item>"),
          false },
        // The reader's business.
        { "doctype", "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY n \"N\">]><rss><channel><title>&n;</title></channel></rss>",
          false },
        { "undeclared html entity", rssDocument("<item><title>A&nbsp;&mdash;&nbsp;B</title></item>"), false },
        { "windows-1252", "<?xml version=\"1.0\" encoding=\"windows-1252\"?><rss><channel><title>caf\xE9</title></channel></rss>",
          false },
        { "latin-1 byte in utf-8", rssDocument("<item><title>Caf\xE9</title></item>"), false },
        { "surrogate written in utf-8", rssDocument("<item><guid>x\xED\xA0\xBD</guid><title>t\xED\xB8\x80</title></item>"),
          false },
        { "bom with another declared encoding", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"iso-8859-1\"?><rss><channel>"
                                                "<title>Ü</title></channel></rss>",
          false },
        { "utf-16", QByteArray("\xFF\xFE<\0r\0s\0s\0/\0>\0", 14), false },
        { "version 1.1", "<?xml version=\"1.1\"?><rss/>", false },
        { "name outside ascii", rssDocument("<item><títle>x</títle><title>y</title></item>"), false },
        { "nesting past the bound", "<rss>" + QByteArray("<a>").repeated(1100) + QByteArray("</a>").repeated(1100) + "</rss>",
          false },
        { "attributes past the bound", rssDocument("<item><guid" + attributes(XMLReaderGuard::maxAttributesPerTag + 1)
                                                   + ">g</guid></item>"),
          false },
        { "attributes up to the bound", rssDocument("<item><guid" + attributes(XMLReaderGuard::maxAttributesPerTag)
                                                    + ">g</guid></item>"),
          true },
        { "reference to nothing", rssDocument("<item><title>a &#0; b</title></item>"), false },
        { "reference to a surrogate", rssDocument("<item><title>&#xD800;</title></item>"), false },
        { "reference to U+FFFE", rssDocument("<item><title>&#xFFFE;</title></item>"), false },
        { "reference past unicode", rssDocument("<item><title>&#x110000;</title></item>"), false },
        { "U+FFFF in text", rssDocument("<item><title>a\xEF\xBF\xBF</title></item>"), false },
        { "mismatched tags", rssDocument("<item><title>x</titel></item>"), false },
        { "unclosed root", "<rss><channel><title>x</title>", false },
        { "two roots", "<rss/><rss/>", false },
        { "text after the root", "<rss/>x", false },
        { "text before the root", "x<rss/>", false },
        { "]]> in text", rssDocument("<item><title>a ]]> b</title></item>"), false },
        { "duplicate attribute", rssDocument("<item><guid a=\"1\" a=\"2\">g</guid></item>"), false },
        { "attribute without value", rssDocument("<item><guid isPermaLink>g</guid></item>"), false },
        { "< in attribute", rssDocument("<item><guid a=\"<\">g</guid></item>"), false },
        { "unquoted attribute", rssDocument("<item><guid a=1>g</guid></item>"), false },
        { "attributes run together", rssDocument("<item><guid a=\"1\"b=\"2\">g</guid></item>"), false },
        { "bare ampersand", rssDocument("<item><title>Tom & Jerry</title></item>"), false },
        { "double dash in a comment", rssDocument("<!-- a -- b --><item><title>x</title></item>"), false },
        { "declaration in the middle", rssDocument("<?xml version=\"1.0\"?><item/>"), false },
        { "declaration-like markup", rssDocument("<!ELEMENT x ANY><item/>"), false },
        { "CDATA never closed", rssDocument("<item><title><![CDATA[open</title></item>"), false },
        { "CDATA outside the root", "<![CDATA[x]]><rss/>", false },
        { "name with two colons", rssDocument("<a:b:c>x</a:b:c>"), false },
        { "nothing but a declaration", "<?xml version=\"1.0\"?>", false },
    };
    // Each document is read three times: by the tokenizer alone, by the reader alone, and by
    // parseXMLFeed, the general entry point. The reader's result is the yardstick for the other
    // two.
    for (const DocumentCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto taken = FeedParserEngine::parseXMLFeedWithTokenizer(c.document);
        const Result read = FeedParserEngine::parseXMLFeedWithReader(c.document);
        const Result parsed = FeedParserEngine::parseXMLFeed(c.document);
        // An assertion, so the first document taken or declined against expectation ends the whole
        // test and later cases do not run. The trace above names the case.
        ASSERT_EQ(taken.has_value(), c.taken);
        // Checked for declined documents as well. There parseXMLFeed must still end where the
        // reader ends, with the same feed or with an equal error, so a declined document is never
        // lost on the way.
        EXPECT_EQ(difference(parsed, read), "");
        if (taken) {
            // The tokenizer's own result is compared too, so a fault in it shows even if
            // parseXMLFeed gave the right feed by another way.
            EXPECT_EQ(difference(*taken, read), "");
        }
    }
    // U+FEFF at the start of a section is text, not a byte-order mark: both ways keep it.
    const QByteArray marked = rssDocument("<item><guid>g</guid><content:encoded><![CDATA[\xEF\xBB\xBF<p>b</p>]]>"
                                          "</content:encoded></item>");
    for (const Result& result : { FeedParserEngine::parseXMLFeed(marked), FeedParserEngine::parseXMLFeedWithReader(marked) }) {
        ASSERT_TRUE(result.has_value());
        // Comparing the two readings with each other would also pass if both dropped the
        // character, so the expected text is written out. On an empty list value(0) gives a
        // default entry, which makes this a plain mismatch and not an access out of range.
        EXPECT_EQ(result->entries.value(0).contentHTML, QStringLiteral("\uFEFF<p>b</p>"));
    }
}

TEST(FeedXMLTokenizerTest, FixturesReadTheSameEitherWay)
{
    const struct {
        const char* file;
        bool taken;
    } cases[] = {
        { "rss2-quirks.xml", false }, // undeclared HTML entities
        { "rss2-bom.xml", true },
        { "rss2-windows1252.xml", false },
        { "rss1-rdf.xml", true },
        { "atom-relative.xml", true },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray document = fixture(c.file);
        const auto taken = FeedParserEngine::parseXMLFeedWithTokenizer(document);
        // The expectation is checked before the comparison, since a fixture the tokenizer declined
        // would otherwise skip the comparison below and pass without testing anything.
        ASSERT_EQ(taken.has_value(), c.taken);
        if (taken) {
            EXPECT_EQ(difference(*taken, FeedParserEngine::parseXMLFeedWithReader(document)), "");
        }
    }
}

// Every small damage to a real-shaped document, at every place: cut short, one byte replaced
// by a character that matters to XML, one byte dropped. Whenever the tokenizer takes the
// damaged document it must read it as the reader does, and it must never take one the
// reader refuses.
TEST(FeedXMLTokenizerTest, DamagedDocumentsAreTakenOnlyWhenTheReaderAgrees)
{
    const QByteArray documents[] = {
        atomDocument(atomEntry("<title type=\"html\">A &amp;amp; B &#233;</title><link href=\"/p?a=1&amp;b=2\"/>"
                               "<category term='x'/><summary>&lt;p&gt;s&lt;/p&gt;</summary>"
                               "<content type=\"xhtml\"><div><p a=\"1\">c</p><br/></div></content><!-- n -->")),
        rssDocument("<item><title>T ü</title><guid>g</guid><description><![CDATA[<b>d</b>]]></description>"
                    "<?pi x?><media:thumbnail url=\"u.jpg\"/></item>"),
        rssDocument("<item><title>A <b>b</b></title><guid>g</guid><description>d <em x=\"1\">e</em><br/>"
                    "<![CDATA[<i>f</i>]]></description></item>"),
    };
    // The last one is the first byte of a two-byte UTF-8 sequence. Put before an ASCII letter it
    // makes the document invalid UTF-8; put over the second byte of "ü" (C3 BC) it gives C3 C3,
    // invalid as well. The others can open, close or split markup, references and names, and 'x'
    // can make a start tag and its end tag differ.
    const char replacements[] = { '<', '>', '&', '"', '\'', ']', '/', '-', '=', '?', '!', ' ', ';', '#', ':', 'x', '\xC3' };
    int taken = 0;
    int refusedByReader = 0;
    for (const QByteArray& original : documents) {
        QList<QByteArray> damaged;
        // A position yields up to 19 documents: one cut, one with the byte dropped, and one for
        // each of the 17 replacements that differs from the byte there. An 'a' gives 19, a '<'
        // gives 18.
        for (qsizetype at = 0; at < original.size(); ++at) {
            // At position 0 this is the empty document, so empty input is tested too. The whole
            // original never appears, as the longest cut lacks the last byte.
            damaged.append(original.left(at));
            // For "abc" at position 1 this gives "ac". At the last position mid() returns nothing,
            // and the result equals the cut above.
            damaged.append(original.left(at) + original.mid(at + 1));
            for (const char replacement : replacements) {
                // Replacing a byte with itself would add the undamaged document, which would raise
                // the count of taken ones without testing any damage.
                if (original[at] != replacement) {
                    QByteArray copy = original;
                    copy[at] = replacement;
                    damaged.append(copy);
                }
            }
        }
        for (const QByteArray& document : damaged) {
            const auto byTokenizer = FeedParserEngine::parseXMLFeedWithTokenizer(document);
            const Result byReader = FeedParserEngine::parseXMLFeedWithReader(document);
            // Only this kind of error counts as a refusal. A damaged document that fails with
            // another kind is left out of the count but still compared below if the tokenizer
            // takes it.
            if (!byReader && byReader.error().kind() == FeedParseError::Kind::xmlParseFailed) {
                ++refusedByReader;
            }
            // Nothing is asked of a declined document. Declining one the reader can read is
            // allowed; only taking one commits the tokenizer to the reader's result.
            if (byTokenizer) {
                ++taken;
                // This one check covers both promises. If the tokenizer gave a feed where the
                // reader failed, difference() returns text and not an empty string, just as it
                // does for two unlike feeds. The damaged document is printed because no trace
                // names it.
                ASSERT_EQ(difference(*byTokenizer, byReader), "") << document.toStdString();
            }
        }
    }
    // Both kinds were met, so the comparison above meant something.
    EXPECT_GT(taken, 1000);
    // Counted whether or not the tokenizer took the document. Both thousands are floors, not
    // expected totals; they depend on the length of the documents and on the number of
    // replacements, so shortening either list can bring a count below them.
    EXPECT_GT(refusedByReader, 1000);
}

TEST(FeedXMLTokenizerTest, StrictUtf8)
{
    // Valid means both well-formed UTF-8 and characters XML allows, so U+FFFE and the control
    // character fail although their bytes are correct UTF-8. Markup is not looked at: a bare "&"
    // passes. The limits sit next to each other: F4 8F BF BF is U+10FFFF and passes, F4 90 80 80
    // would be U+110000 and fails. ED A0 80 would be the surrogate U+D800, and C0 AF and E0 80 AF
    // are longer spellings of "/".
    const struct {
        const char* name;
        // The length is part of the value, which the NUL case needs: built without its 5, the
        // array would end at "ab" and be valid.
        QByteArray bytes;
        bool valid;
    } cases[] = {
        { "ascii", "plain <text> & more\t\r\n", true },
        { "two to four bytes", "\xC3\xA7 \xE2\x80\x93 \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF", true },
        { "long ascii run then a sequence", QByteArray(37, 'a') + "\xC3\xA7" + QByteArray(9, 'b'), true },
        { "U+FFFD", "\xEF\xBF\xBD", true },
        { "lone continuation", "a\x80", false },
        { "overlong two bytes", "\xC0\xAF", false },
        { "overlong three bytes", "\xE0\x80\xAF", false },
        { "surrogate", "\xED\xA0\x80", false },
        { "past U+10FFFF", "\xF4\x90\x80\x80", false },
        { "cut short", QByteArray(20, 'a') + "\xE2\x80", false },
        { "U+FFFE", "\xEF\xBF\xBE", false },
        { "U+FFFF", "\xEF\xBF\xBF", false },
        { "control character", QByteArray(12, 'a') + '\x01' + QByteArray(12, 'a'), false },
        { "NUL", QByteArray("ab\0cd", 5), false },
    };
    for (const auto& c : cases) {
        // An expectation, not an assertion, so one run reports every case that fails, each by its
        // name.
        EXPECT_EQ(FeedXMLTokenizer::isXmlUtf8(c.bytes), c.valid) << c.name;
    }
}
