// Pictures by the address a reader sees once a page's scripts ran: lazy loading's real
// address instead of its placeholder, a srcset's candidate for the reader's column, a
// <picture> of sources only, the <noscript> copy of a lazy picture (once), and never a
// data: address; in saved pages and feed entries alike. And which addresses name one
// picture at different sizes.

#include "ArticleExtractorEngine.h"
#include "FeedParserEngine.h"
#include "PictureAddress.h"
#include "ReadingItem.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

// These two sentences are plain prose with no angle brackets, ampersands or quotes, so the helpers
// below can join them straight into HTML. They stand on both sides of the markup under test, which
// makes it part of an article's body and not the whole of it.
const QString story = QStringLiteral(
    "The lighthouse keeper climbed the hundred and twelve steps every evening to light the lamp for the boats.");
const QString storyMore = QStringLiteral(
    "In the winter storms the boats stayed in the harbour, but the lamp was lit all the same until spring came.");

// The addresses of the picture blocks.
QStringList pictures(const QList<ReadingContentBlock>& blocks)
{
    // Addresses are gathered in block order and repeats are kept. That is what lets a case check
    // "once": a picture shown twice gives a list of two, which differs from the wanted list of
    // one.
    QStringList addresses;
    for (const ReadingContentBlock& block : blocks) {
        if (block.kind == ReadingContentBlock::Kind::image) {
            addresses << block.url;
        }
    }
    return addresses;
}

// `snippet` between two paragraphs of a saved page's article.
QStringList savedPagePictures(const QString& snippet)
{
    // The snippet goes in unescaped, as markup of the article itself. The page has no other
    // picture, so an address in the result can come only from the snippet.
    const QString page = QStringLiteral("<!DOCTYPE html><html><head><title>The keeper</title></head><body>"
                                        "<article><h1>The keeper</h1><p>")
        + story + QStringLiteral("</p>") + snippet + QStringLiteral("<p>") + storyMore
        + QStringLiteral("</p></article></body></html>");
    return pictures(ArticleExtractorEngine::extract(page, QUrl(QStringLiteral("https://news.example/keeper"))).blocks);
}

// `snippet` between two paragraphs of an RSS entry's body, as the feed is read.
QStringList feedEntryPictures(const QString& snippet)
{
    // The body has the same paragraphs round the snippet as the saved page has, so one wanted list
    // can serve both readers.
    const QString body = QStringLiteral("<p>") + story + QStringLiteral("</p>") + snippet + QStringLiteral("<p>")
        + storyMore + QStringLiteral("</p>");
    // CDATA carries the body's tags and quotes through the XML without escaping. A snippet must
    // therefore not hold "]]>", which would end the section early. The entry's link equals the
    // saved page's address, so a relative picture is expected to resolve alike in both.
    const QString feed = QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Keepers</title>"
                                        "<link>https://news.example/</link><item><title>The keeper</title>"
                                        "<link>https://news.example/keeper</link><guid>k-1</guid><description><![CDATA[")
        + body + QStringLiteral("]]></description></item></channel></rss>");
    const auto parsed = FeedParserEngine::parse(feed.toUtf8(), QUrl(QStringLiteral("https://news.example/feed")));
    // The result is tested before it is dereferenced, and the size before front() is called below.
    // A fatal ASSERT cannot be used here, because it returns without a value and this helper
    // returns a list.
    if (!parsed || parsed->entries.size() != 1) {
        // The failure has to be recorded explicitly: the empty list returned next is just what the
        // cases without a picture want, and they would otherwise pass on a feed that was never
        // read.
        ADD_FAILURE() << "the feed is not read";
        return {};
    }
    return pictures(parsed->entries.front().toReadingItem(QUuid::createUuid(), QStringLiteral("Keepers"), 220).blocks);
}

// One snippet and what must remain of it. The html may hold the mark {gif}, so it has to pass
// through filled() before use. An empty wanted list means that no picture block may be left.
struct PictureCase {
    const char* name;
    const char* html;
    QStringList wanted; // the picture addresses kept, in order
};

// Put in wherever a case writes {gif}. The cases are plain C string literals, which cannot have a
// QString spliced into them, hence the mark.
const QString placeholderGIF = QStringLiteral("data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7");

// Both readers are run over this one table, so a new row binds saved pages and feed entries alike.
// For widths the rows want a middling candidate: 768 out of 320, 768 and 1600, 800 out of 480, 800
// and 1400, but 700 out of 700 and 1400. For densities they want the highest, 3x, though it is
// written before 2x.
std::vector<PictureCase> pictureCases()
{
    const QString real = QStringLiteral("https://cdn.example/keeper.jpg");
    // Order matters within a snippet: where a picture already shows, its own address is wanted and
    // the noscript copy goes, even if the copy is larger. A lazy picture with no address but its
    // placeholder takes the copy's. Finding a real address is not enough to be kept, as the
    // pixel.gif row shows, which wants nothing.
    return {
        { "data placeholder, data-src", "<img src=\"{gif}\" data-src=\"https://cdn.example/keeper.jpg\" alt=\"The keeper\">", { real } },
        { "data-src written first", "<img data-src=\"https://cdn.example/keeper.jpg\" src=\"{gif}\">", { real } },
        { "data-lazy-src", "<img src=\"{gif}\" data-lazy-src=\"https://cdn.example/keeper.jpg\">", { real } },
        { "data-original", "<img src=\"{gif}\" data-original=\"https://cdn.example/keeper.jpg\">", { real } },
        { "relative data-src", "<img src=\"{gif}\" data-src=\"/media/keeper.jpg\">", { QStringLiteral("https://news.example/media/keeper.jpg") } },
        { "placeholder file, data-src", "<img src=\"/static/placeholder.png\" data-src=\"https://cdn.example/keeper.jpg\">", { real } },
        { "lazy file, data-src", "<img src=\"/img/lazy.gif\" data-src=\"https://cdn.example/keeper.jpg\">", { real } },
        { "1x1 file, data-src", "<img src=\"/img/1x1.gif\" data-src=\"https://cdn.example/keeper.jpg\">", { real } },
        { "data-srcset, nearest the column",
          "<img src=\"{gif}\" data-srcset=\"https://cdn.example/k-320.jpg 320w, https://cdn.example/k-768.jpg 768w, "
          "https://cdn.example/k-1600.jpg 1600w\">",
          { QStringLiteral("https://cdn.example/k-768.jpg") } },
        { "data-lazy-srcset", "<img src=\"{gif}\" data-lazy-srcset=\"https://cdn.example/keeper.jpg 1x\">", { real } },
        { "srcset only, widths", "<img srcset=\"https://cdn.example/s.jpg 480w,https://cdn.example/m.jpg 800w,https://cdn.example/l.jpg 1400w\" sizes=\"100vw\">",
          { QStringLiteral("https://cdn.example/m.jpg") } },
        { "srcset only, densities", "<img srcset=\"https://cdn.example/a.jpg, https://cdn.example/a3.jpg 3x, https://cdn.example/a2.jpg 2x\">",
          { QStringLiteral("https://cdn.example/a3.jpg") } },
        { "srcset with commas in addresses",
          "<img srcset=\"https://cdn.example/up/w_400,c_fill/k.jpg 400w, https://cdn.example/up/w_700,c_fill/k.jpg 700w\">",
          { QStringLiteral("https://cdn.example/up/w_700,c_fill/k.jpg") } },
        { "srcset with a wrong descriptor", "<img srcset=\"https://cdn.example/bad.jpg 2q, https://cdn.example/good.jpg 300w\">",
          { QStringLiteral("https://cdn.example/good.jpg") } },
        { "placeholder src beside a srcset", "<img src=\"/img/lazy-placeholder.gif\" srcset=\"https://cdn.example/keeper.jpg 900w\">", { real } },
        { "picture of sources only",
          "<picture><source type=\"image/avif\" srcset=\"https://cdn.example/keeper.avif\">"
          "<source srcset=\"https://cdn.example/k-700.jpg 700w, https://cdn.example/k-1400.jpg 1400w\"></picture>",
          { QStringLiteral("https://cdn.example/k-700.jpg") } },
        { "picture with a lazy img",
          "<picture><source data-srcset=\"https://cdn.example/keeper.jpg 1x\"><img src=\"{gif}\" alt=\"The keeper\"></picture>", { real } },
        { "picture with a real img", "<picture><source srcset=\"https://cdn.example/other.webp\" type=\"image/webp\">"
          "<img src=\"https://cdn.example/keeper.jpg\"></picture>", { real } },
        { "noscript after a lazy img",
          "<img src=\"{gif}\" class=\"lazyload\"><noscript><img src=\"https://cdn.example/keeper.jpg\"></noscript>", { real } },
        { "noscript after a data-src img, once",
          "<img src=\"{gif}\" data-src=\"https://cdn.example/keeper.jpg\">\n<noscript><img src=\"https://cdn.example/keeper.jpg\"></noscript>",
          { real } },
        { "noscript of another size after a picture that shows, once",
          "<picture><source srcset=\"https://cdn.example/keeper.jpg\"><img src=\"{gif}\"></picture>"
          "<noscript><img src=\"https://cdn.example/keeper-1600.jpg\"></noscript>",
          { real } },
        { "data placeholder alone", "<img src=\"{gif}\" alt=\"The keeper\">", {} },
        { "picture written into the page", "<img src=\"data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==\" alt=\"Dot\">", {} },
        { "data srcset candidates", "<img srcset=\"data:image/png;base64,AAAA 1x\">", {} },
        { "tracker behind data-src", "<img src=\"{gif}\" data-src=\"https://stats.example/pixel.gif\">", {} },
        { "ordinary picture", "<img src=\"https://cdn.example/keeper.jpg\" alt=\"The keeper\">", { real } },
    };
}

QString filled(const char* html)
{
    // Each {gif} in the text is replaced, however many there are, which the gallery test relies
    // on. Text without the mark comes back unchanged.
    return QString::fromUtf8(html).replace(QStringLiteral("{gif}"), placeholderGIF);
}

} // namespace

TEST(LazyPictures, SavedPagesKeepTheRealAddress)
{
    for (const PictureCase& c : pictureCases()) {
        // EXPECT lets the loop go on after a mismatch, so one run reports all failing rows; the
        // name tells which they are.
        EXPECT_EQ(savedPagePictures(filled(c.html)), c.wanted) << c.name;
    }
}

TEST(LazyPictures, FeedEntriesKeepTheRealAddress)
{
    for (const PictureCase& c : pictureCases()) {
        // The same rows as for saved pages, now passing through the feed parser and
        // toReadingItem(). A row that fails in just one of the two tests points to a difference
        // between those paths.
        EXPECT_EQ(feedEntryPictures(filled(c.html)), c.wanted) << c.name;
    }
}

// However many pictures a gallery holds, each shows once: the noscript copy of each, naming
// the picture at another size, is never shown beside it.
TEST(LazyPictures, GalleriesOfAnySizeShowEachPictureOnce)
{
    QString gallery;
    QStringList wanted;
    // The number in the address keeps the pictures distinct, so none may be dropped as a repeat of
    // its neighbour. Within one round the two addresses differ just in the size: 7-800.jpg and
    // 7-1600.jpg name one picture, 8-800.jpg another.
    for (int i = 1; i <= 260; ++i) {
        const QString address = QStringLiteral("https://cdn.example/gallery/%1-800.jpg").arg(i);
        // Each arg() call fills the lowest-numbered marker left: the first puts the address at %1,
        // the second the number at %2. This holds because the address itself contains no percent
        // sign; one followed by a digit would be taken for a marker by the second call.
        gallery += QStringLiteral("<img src=\"{gif}\" data-src=\"%1\" alt=\"\"><noscript><img src=\"https://cdn.example/gallery/"
                                  "%2-1600.jpg\" alt=\"\"></noscript>\n")
                       .arg(address)
                       .arg(i);
        // Only the 800 address is wanted, in page order. Comparing whole lists then catches a
        // picture that is missing, doubled or out of place.
        wanted << address;
    }
    // The bytes from toUtf8() are a temporary that lives until the end of this statement. That is
    // long enough, since filled() makes its own string from them before returning.
    gallery = filled(gallery.toUtf8().constData());
    EXPECT_EQ(savedPagePictures(gallery), wanted);
    EXPECT_EQ(feedEntryPictures(gallery), wanted);
}

// A lead picture is kept as the body's pictures are: never a data: placeholder, and a
// relative address read against the page or entry it came with.
TEST(LazyPictures, LeadPicturesAreWebAddressesOnly)
{
    // An absent wanted value means that the item must have no lead picture at all, which is not
    // the same as an empty address.
    struct LeadCase {
        const char* name;
        const char* address;
        std::optional<QString> wanted;
    };
    const std::vector<LeadCase> cases = {
        { "absolute", "https://cdn.example/lead.jpg", QStringLiteral("https://cdn.example/lead.jpg") },
        { "relative", "/img/lead.jpg", QStringLiteral("https://news.example/img/lead.jpg") },
        { "placeholder", "{gif}", std::nullopt },
        { "inline svg", "data:image/svg+xml,%3Csvg%3E%3C/svg%3E", std::nullopt },
        { "other scheme", "file:///etc/hostname", std::nullopt },
    };
    for (const LeadCase& c : cases) {
        // The address lands in a double-quoted attribute in HTML and again in XML. The escapes
        // made here for ampersand, angle brackets and quote mean the same in both, so one escaped
        // string serves the two documents.
        const QString address = filled(c.address).toHtmlEscaped();
        // The pieces are joined with + and not filled in by arg(), because the inline svg address
        // holds "%3C", whose "%3" arg() would read as a marker. The body has no picture, so a lead
        // can come only from the meta element.
        const QString page = QStringLiteral("<html><head><title>The keeper</title><meta property=\"og:image\" content=\"")
            + address + QStringLiteral("\"></head><body><article><p>") + story + QStringLiteral("</p><p>") + storyMore
            + QStringLiteral("</p></article></body></html>");
        EXPECT_EQ(ArticleExtractorEngine::extract(page, QUrl(QStringLiteral("https://news.example/keeper"))).leadImageURL,
                  c.wanted)
            << "saved page, " << c.name;

        // The media prefix has to be declared on the root element, or the thumbnail's name would
        // not be valid namespaced XML. The description is escaped text here and not CDATA, and
        // holds no picture, leaving the thumbnail as the sole source of a lead.
        const QString feed = QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\" "
                                            "xmlns:media=\"http://search.yahoo.com/mrss/\"><channel><title>Keepers</title>"
                                            "<item><title>The keeper</title><link>https://news.example/keeper</link>"
                                            "<guid>k-1</guid><media:thumbnail url=\"")
            + address + QStringLiteral("\"/><description>") + story.toHtmlEscaped()
            + QStringLiteral("</description></item></channel></rss>");
        const auto parsed = FeedParserEngine::parse(feed.toUtf8(), QUrl(QStringLiteral("https://news.example/feed")));
        // Fatal on purpose: front() on an empty list is undefined behaviour. It leaves the whole
        // test, so the rows after a feed that cannot be read are not run.
        ASSERT_TRUE(parsed && parsed->entries.size() == 1) << c.name;
        EXPECT_EQ(parsed->entries.front().toReadingItem(QUuid::createUuid(), QStringLiteral("Keepers"), 220).leadImageURL,
                  c.wanted)
            << "feed entry, " << c.name;
    }
}

TEST(PictureAddress, SamePictureAtOtherSizes)
{
    struct Pair {
        const char* first;
        const char* second;
        bool same;
    };
    // The matching rows differ in scheme, host case, fragment or a size, which may be a path
    // segment (s72-c, w640-h400), a suffix after "=", a "-300x200" ending or a query such as
    // w=150. The others show the limits: "-2" is no size, id=1 and id=2 are different pictures,
    // and so are en and de folders or jpg and png. Two empty addresses do not match, though they
    // are equal.
    const Pair pairs[] = {
        { "https://a.example/p/keeper.jpg", "https://a.example/p/keeper.jpg", true },
        { "http://a.example/p/keeper.jpg", "https://A.example/p/keeper.jpg#top", true },
        { "https://bp.blogspot.example/-x1/AAA/s72-c/keeper.jpg", "https://bp.blogspot.example/-x1/AAA/s320/keeper.jpg", true },
        { "https://bp.blogspot.example/-x1/AAA/s1600/keeper.jpg", "https://bp.blogspot.example/-x1/AAA/w640-h400/keeper.jpg", true },
        { "https://bp.blogspot.example/-x1/AAA/s72-c/keeper.jpg", "https://bp.blogspot.example/-x1/AAA/keeper.jpg", true },
        { "https://img.example/AVvXsEh9abc=s72-c", "https://img.example/AVvXsEh9abc=w640-h400", true },
        { "https://wp.example/uploads/2024/05/keeper-150x150.jpg", "https://wp.example/uploads/2024/05/keeper.jpg", true },
        { "https://wp.example/uploads/2024/05/keeper-300x200.jpg", "https://wp.example/uploads/2024/05/keeper-1024x683.jpg", true },
        { "https://wp.example/keeper.jpg?w=150", "https://wp.example/keeper.jpg?w=1200&h=800&crop=1", true },
        { "https://i0.wp.example/keeper.jpg?resize=300%2C200&ssl=1", "https://i0.wp.example/keeper.jpg", true },
        { "https://a.example/p/keeper.jpg", "https://a.example/p/lighthouse.jpg", false },
        { "https://a.example/p/keeper.jpg", "https://b.example/p/keeper.jpg", false },
        { "https://bp.blogspot.example/-x1/AAA/s72-c/keeper.jpg", "https://bp.blogspot.example/-x2/BBB/s320/keeper.jpg", false },
        { "https://wp.example/uploads/keeper-150x150.jpg", "https://wp.example/uploads/keeper-2.jpg", false },
        { "https://a.example/picture?id=1", "https://a.example/picture?id=2", false },
        { "https://a.example/p/keeper.jpg", "https://a.example/p/keeper.png", false },
        { "https://a.example/en/keeper.jpg", "https://a.example/de/keeper.jpg", false },
        { "", "", false },
    };
    for (const Pair& pair : pairs) {
        const QString first = QString::fromUtf8(pair.first);
        const QString second = QString::fromUtf8(pair.second);
        EXPECT_EQ(PictureAddress::isSamePicture(first, second), pair.same) << pair.first << " / " << pair.second;
        // Asked again the other way round, since the answer must not depend on which address comes
        // first, for instance when just one of them carries a size.
        EXPECT_EQ(PictureAddress::isSamePicture(second, first), pair.same) << pair.second << " / " << pair.first;
    }
}

TEST(PictureAddress, SizeTheAddressAsksFor)
{
    // Where an address gives width and height, the width is wanted: 640 from w640-h400, 480 from
    // "480%2C320", whose comma is percent-encoded. Numbers that are no size must give no value, as
    // with the folders 2024/05.
    const std::pair<const char*, std::optional<int>> sizes[] = {
        { "https://bp.blogspot.example/-x1/AAA/s72-c/keeper.jpg", 72 },
        { "https://bp.blogspot.example/-x1/AAA/w640-h400/keeper.jpg", 640 },
        { "https://img.example/AVvXsEh9abc=s1600", 1600 },
        { "https://wp.example/uploads/keeper-150x150.jpg", 150 },
        { "https://wp.example/keeper.jpg?w=300", 300 },
        { "https://i0.wp.example/keeper.jpg?resize=480%2C320", 480 },
        { "https://wp.example/uploads/keeper.jpg", std::nullopt },
        { "https://a.example/2024/05/keeper.jpg", std::nullopt },
    };
    for (const auto& [address, size] : sizes) {
        // The comparison is between optionals, so an address without a size has to yield no value;
        // a zero would fail.
        EXPECT_EQ(PictureAddress::requestedSize(QString::fromUtf8(address)), size) << address;
    }
}
