#include "ArticleExtractorEngine.h"
#include "HTMLScanner.h"
#include "LinearWorkCheck.h"

#include <gtest/gtest.h>

using Engine = ArticleExtractorEngine;

namespace {

QString q(const char* text)
{
    return QString::fromUtf8(text);
}

} // namespace

TEST(HTMLTextFunctions, DecodesEntitiesInOnePass)
{
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
        { "no references \t here  ", "no references \t here  " },
        { "a&nbsp;b", "a b" }, // an ordinary space, not U+00A0
        { "Tom &amp; Jerry", "Tom & Jerry" },
        { "&lt;p&gt; &quot;x&quot; &apos;y&#39;", "<p> \"x\" 'y'" },
        { "&mdash;&ndash;&hellip;&rsquo;&lsquo;&rdquo;&ldquo;", "\u2014\u2013\u2026\u2019\u2018\u201D\u201C" },
        { "&laquo;&raquo;&copy;&reg;&trade;&bull;&middot;", "\u00AB\u00BB\u00A9\u00AE\u2122\u2022\u00B7" },
        // Escaped references stay escaped once: decoding never runs twice over its output.
        { "&amp;lt;script&amp;gt;", "&lt;script&gt;" },
        { "&amp;#65;", "&#65;" },
        { "&amp;amp;", "&amp;" },
        // Every name of HTML, capitals too; unknown names stay as written.
        { "&AMP; &eacute; &unknown;", "& \u00E9 &unknown;" },
        { "&#x41;&#65;", "AA" },
        // Numeric references as browsers read them (HTMLCharacterReferencesTest has the rest).
        { "&#X41; &#65 &#xD800; &#x110000; &#99999999999;", "A A \uFFFD \uFFFD \uFFFD" },
        { "&#x1F600;", "\U0001F600" },
        { "&#4294967296;", "\uFFFD" },
        { "a & b && c &", "a & b && c &" },
        { "&&amp;", "&&" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Engine::decodeHTMLEntities(q(c.input)), q(c.expected)) << c.input;
    }
}

TEST(HTMLTextFunctions, CleansWhitespace)
{
    EXPECT_EQ(Engine::cleanWhitespace(q(" \t\n ")), QString());
    EXPECT_EQ(Engine::cleanWhitespace(q("  a\t\tb\n\nc\u00A0\u2003d  ")), q("a b c d"));
    EXPECT_EQ(Engine::cleanWhitespace(q("one")), q("one"));
    EXPECT_EQ(Engine::cleanWhitespace(QString()), QString());
}

TEST(HTMLTextFunctions, StripsTags)
{
    const QString html = q("a</p><p>b<br>c");
    EXPECT_EQ(Engine::stripHTMLTags(html, true), q("a\nb\nc"));
    EXPECT_EQ(Engine::stripHTMLTags(html, false), q("ab c"));
    EXPECT_EQ(Engine::stripHTMLTags(q("x<BR />y<br/>z</DIV>w</h3>v</tr>"), true), q("x\ny\nz\nw\nv\n"));
    EXPECT_EQ(Engine::stripHTMLTags(q("1 < 2 and more"), false), q("1 < 2 and more"));
    EXPECT_EQ(Engine::stripHTMLTags(q("a<!-- note -->b"), false), q("ab"));
    EXPECT_EQ(Engine::stripHTMLTags(q("a<!-- x > y -->b"), false), q("a y -->b"));
    EXPECT_EQ(Engine::stripHTMLTags(q("a<>b"), false), q("a<>b"));
    // Replacing <br> first changes where a stray '<' ends.
    EXPECT_EQ(Engine::stripHTMLTags(q("a <b <br> c> d"), false), q("a  d"));
    // Entities are not decoded, white space is not touched.
    EXPECT_EQ(Engine::stripHTMLTags(q("<b>&amp;  x</b>"), true), q("&amp;  x"));
}

// A card's text of hostile markup (tags that never close, deep nesting) costs time linear
// in its length.
TEST(HTMLTextFunctions, PlainTextOfHTMLWorksInLinearTime)
{
    const auto work = [](const QString& html) {
        const quint64 before = HTMLScanner::scanWork();
        Engine::plainTextOfHTML(html);
        return HTMLScanner::scanWork() - before;
    };
    for (const auto& shape : { std::pair { q("<p class=\"a "), q("") }, std::pair { q("<div><b>x<br"), q("</b></div>") },
                               std::pair { q("<blockquote"), q(">") }, std::pair { q("a < b "), q("<hr/>") },
                               std::pair { q("<script>x<style>"), q("") }, std::pair { q("<template>x"), q("</template>y") },
                               std::pair { q("<noscript><iframe>"), q("</scripts>") } }) {
        expectWorkGrowsLinearly(shape, work);
    }
}

// What never shows is never text: the contents of scripts, styles, templates, noscript and
// an inline frame's fallback go with their tags, leaving the words around them apart.
TEST(HTMLTextFunctions, PlainTextOfHTMLLeavesOutWhatNeverShows)
{
    struct Case {
        const char* html;
        const char* text;
    };
    const Case cases[] = {
        { "<p>Blurb words.</p><script>alert(document.cookie); var Zscript = 1;</script>"
          "<style>p { color: red } .Zstyle {}</style><p>Second paragraph.</p>",
          "Blurb words. Second paragraph." },
        { "Blurb words.<script>alert(1)</script>Second<style>b{}</style>paragraph.", "Blurb words. Second paragraph." },
        { "One<noscript>Znoscript <img src=\"p.png\"></noscript>two<template><p>Ztemplate</p></template>three"
          "<iframe src=\"v.html\">Ziframe fallback</iframe>four",
          "One two three four" },
        // Script and style hold raw text: what looks like a tag inside runs to their end tag.
        { "<script>if (a < b) document.write(\"<p>Zin</p><style>\");</script>After", "After" },
        { "<style>/* </p> <script> */ a::after { content: \"Z\" }</style>After", "After" },
        // Any case, attributes, blanks before the end tag's '>'.
        { "A<SCRIPT type=\"text/javascript\">Zx()</SCRIPT >B<Style media=all>Zs</sTyle\n>C", "A B C" },
        // A template holds templates: it ends at its own end tag.
        { "<template><template>Zinner</template>Zouter</template>Shown", "Shown" },
        // Written self-closing it opens all the same, as HTML reads it.
        { "<script src=\"a.js\"/>Zcode()</script>Shown", "Shown" },
        // Never closed: only the tag goes.
        { "Words <script>more words", "Words more words" },
        // Names that only begin like theirs are other elements; escaped tags are text.
        { "<scripted>Kept</scripted> <styles>too</styles>", "Kept too" },
        { "&lt;script&gt;shown&lt;/script&gt;", "<script>shown</script>" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Engine::plainTextOfHTML(q(c.html)), q(c.text)) << c.html;
    }
}

// A title or other short text: the tags of inline elements go, every other "<" is the
// character it is, references are decoded once.
TEST(HTMLTextFunctions, ShortTextsDropOnlyTheTagsOfInlineElements)
{
    struct Case {
        const char* text;
        const char* shown;
    };
    const Case cases[] = {
        // Angle brackets that open no inline element's tag are text.
        { "Why 3 < 5 and 7 > 2 matter", "Why 3 < 5 and 7 > 2 matter" },
        { "Vector<int> or List<T>?", "Vector<int> or List<T>?" },
        { "std::vector<int> vs std::array<int, 3>", "std::vector<int> vs std::array<int, 3>" },
        { "The <dialog> element", "The <dialog> element" },
        { "Using <canvas> in games, <video> and <script>", "Using <canvas> in games, <video> and <script>" },
        { "<p>Block</p> and <div>x</div>", "<p>Block</p> and <div>x</div>" },
        { "a > b, 5 <= 6, <3 you, a<b", "a > b, 5 <= 6, <3 you, a<b" },
        { "<em", "<em" },
        { "x <em y=>z", "x <em y=>z" },
        { "<a href=\"never closed>z</a>", "<a href=\"never closed>z" },
        { "<b\"x\">bold</b>", "<b\"x\">bold" },
        { "</em x> stays", "</em x> stays" },
        // Inline elements' tags go, attributes (quoted values holding ">" too) and case aside.
        { "Fish &amp; chips <em>tonight</em>", "Fish & chips tonight" },
        { "<a href=\"https://x.example/?a=1&amp;b=2\" title='x > y'>Link</a> text", "Link text" },
        { "<SPAN class=x data-y>H<sub>2</sub>O</SPAN> and E = mc<sup >2</sup >", "H2O and E = mc2" },
        { "One<br>two<br/>three<BR />four", "One two three four" },
        { "<img src=\"e.png\" alt=\"smile\">Hi <i>there</i>", "Hi there" },
        // As browsers read it, an attribute may follow a quoted value without a blank.
        { "<a href=\"x\"title=\"y\">Klink</a> end", "Klink end" },
        { "<span class='a'id=b>S</span>", "S" },
        // References are decoded once, after the tags went.
        { "&lt;em&gt;escaped twice&lt;/em&gt; &amp;amp;", "<em>escaped twice</em> &amp;" },
        { "  Spaced\n\tout&nbsp; ", "Spaced out" },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Engine::plainTextOfInlineHTML(q(c.text)), q(c.shown)) << c.text;
    }
}

// Whether a text plainly holds HTML: elements closed by their end tags, or empty ones.
TEST(HTMLTextFunctions, TellsTextThatPlainlyHoldsHTML)
{
    using Elements = Engine::HTMLElementsInText;
    struct Case {
        const char* text;
        Elements elements;
    };
    const Case cases[] = {
        { "Plain words & more", Elements::none },
        { "Why 3 < 5 and 7 > 2 matter; Vector<int>", Elements::none },
        { "In this episode: <tides> & boats", Elements::none },
        { "The <dialog> element and the <p> tag", Elements::none },
        { "stray </em> end tag", Elements::none },
        { "<em>closed before opened</em", Elements::none },
        // Elements named as words, an empty one's bare tag between blanks too.
        { "<code>: The Inline Code element", Elements::none },
        { "How the <em> element differs from <i>", Elements::none },
        { "if (a <b && c> d) return", Elements::none },
        { "Lazy <img> loading, the <br> tag and <hr>", Elements::none },
        { "<a href=\"x\"title=\"y\">Klink</a> end", Elements::inlineOnly },
        { "Lazy <img src=\"a.png\"> loading", Elements::inlineOnly },
        { "One<br>two", Elements::breakingLines },
        { "first <br/> second", Elements::breakingLines },
        { "<br>Intro", Elements::breakingLines },
        { "A <b>bold</b> word", Elements::inlineOnly },
        { "<a href=\"https://x.example/\">link</a>", Elements::inlineOnly },
        { "A picture <img src=\"a.png\" alt=\"a\">", Elements::inlineOnly },
        { "<p>Escaped <em>markup</em>\u2026", Elements::inlineOnly },
        { "<p>One</p><p>Two</p>", Elements::breakingLines },
        { "line<br>next", Elements::breakingLines },
        { "above<hr/>below", Elements::breakingLines },
        { "<em>x</em> then <DIV class=\"y\">z</div >", Elements::breakingLines },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Engine::htmlElementsIn(q(c.text)), c.elements) << c.text;
    }
}

// Reading the tags of a short text costs time linear in its length, however its quotes and
// unclosed tags fall.
TEST(HTMLTextFunctions, ShortTextMarkupWorksInLinearTime)
{
    const auto work = [](const QString& text) {
        const quint64 before = HTMLScanner::scanWork();
        Engine::plainTextOfInlineHTML(text);
        Engine::htmlElementsIn(text);
        return HTMLScanner::scanWork() - before;
    };
    for (const auto& shape : { std::pair { q("<a href=\""), q("\">") }, std::pair { q("<b x='1' y=\""), q("'") },
                               std::pair { q("<em "), q("</em>") }, std::pair { q("<p class=x>"), q("</p") } }) {
        expectWorkGrowsLinearly(shape, work);
    }
}

// Runs of letters are words; Han, Hiragana, Katakana and Hangul are counted, and reading
// times taken, by the character. The page scanners' word index counts alike.
TEST(HTMLTextFunctions, CountsWords)
{
    struct Case {
        const char* text;
        qint64 words;
    };
    const Case cases[] = {
        { "", 0 },
        { "   ", 0 },
        { "one two  three", 3 },
        { "don't", 2 },
        { "e-mail", 2 },
        { "3.14", 2 },
        { "cafe\u0301 au lait", 3 },
        { "Türkçe çalışır", 2 },
        { "½ and ²", 3 },
        { "\U0001D7D8\U0001D7D9 x", 2 },
        { "— • …", 0 },
        { "The quick brown fox, jumped.", 5 },
        { "日本語", 3 },
        { "吾輩は猫である。名前はまだ無い。", 14 }, // kanji and hiragana; 。 separates
        { "コーヒーを飲む", 7 },                   // katakana with the prolonged sound mark
        { "か\u3099き", 2 },                     // a combining voiced mark belongs to its kana
        { "ｶﾞｲﾄﾞ", 3 },                          // half-width kana with their voiced marks
        { "한국어 텍스트입니다", 9 },               // Hangul syllables
        { "\u1112\u1161\u11AB글", 2 },           // conjoining jamo make one syllable
        { "我们吃\U00020BB7野家", 6 },             // Extension B, outside the BMP
        { "\U00020000\U0002A6D6", 2 },
        { "Tavrel は日本語の reader です", 9 },      // Latin words between CJK characters
        { "2024年3月に read-aloud", 7 },
        { "ＡＢＣと全角", 4 },                      // full-width Latin is a run of letters
        // ASCII runs next to other characters: the state before a run carries into it.
        { "naïve café", 2 },
        { "日本abc", 3 },
        { "abc日本", 3 },
        { "x日y", 3 },
        { "abc\u0301def", 1 },                    // a mark inside a word keeps it one
        { "\u0301abc", 1 },                       // a leading mark starts the word
        { "é a é", 3 },                            // one-character ASCII runs
        { "a\u00A0b\u2003c", 3 },                  // separators beyond ASCII end words
        { "abc\u00A0", 1 },
        { "Ωmega 12ab Ω", 3 },
        { "one \u0301two", 2 },                    // after the space a mark starts a word
        // Invisible joiners keep a word one; alone they are no word.
        { "Zeit\u00ADungs\u00ADartikel", 1 },      // soft hyphens (&shy;)
        { "\u0915\u094D\u200D\u0937 a\u200Cb c\u2060d", 3 },
        { "\u00AD \u200D x \u00ADy", 2 },
        // Long ASCII runs, read several characters at a time: words across their groups.
        { "abcdefghijklmnopq rs", 2 },
        { "a b c d e f g h i j k l m n o p", 16 },
        { "........a.......b", 2 },
        { "1234567890123456é7890", 1 },
        { "12345678 abcdefg\u0301hijklmnop", 2 },
        { "[\\]^_`{|}~@/:;<=>?!\"#$%&'()*+,-. ", 0 },
        { "ZZZZZZZZ@@@@@@@@zzzzzzzz````````00000000", 3 },
    };
    for (const Case& c : cases) {
        const QString text = q(c.text);
        EXPECT_EQ(Engine::countWords(text), c.words) << c.text;
        EXPECT_EQ(HTMLScanner::WordIndex(text).total(), c.words) << c.text;
    }
    // A Japanese chapter of 11,500 characters reads in 53 minutes at 220 words a minute.
    const QString chapter = QStringLiteral("吾輩は猫である名前は").repeated(1150);
    EXPECT_EQ(Engine::countWords(chapter), 11500);
    EXPECT_EQ(Engine::estimateReadingTime(Engine::countWords(chapter), 220), 53);
}

TEST(HTMLTextFunctions, EstimatesReadingTime)
{
    EXPECT_EQ(Engine::estimateReadingTime(0, 220), 1);
    EXPECT_EQ(Engine::estimateReadingTime(-5, 220), 1);
    EXPECT_EQ(Engine::estimateReadingTime(220, 220), 1);
    EXPECT_EQ(Engine::estimateReadingTime(221, 220), 2);
    EXPECT_EQ(Engine::estimateReadingTime(1000, 50), 13);
    EXPECT_EQ(Engine::estimateReadingTime(1000, 0), 13);
    EXPECT_EQ(Engine::estimateReadingTime(1000, -100), 13);
    EXPECT_EQ(Engine::estimateReadingTime(1, 1000), 1);
}

TEST(HTMLTextFunctions, ExtractsAttributes)
{
    struct Case {
        const char* name;
        const char* attributes;
        std::optional<const char*> expected;
    };
    const Case cases[] = {
        { "src", R"( src="a.png" alt="x")", "a.png" },
        { "SRC", R"( Src='b.png')", "b.png" },
        { "src", R"( src=c.png width=3)", "c.png" },
        { "src", R"( src = "spaced" )", "spaced" },
        { "src", R"( data-src="lazy.png")", "lazy.png" },              // word boundary after '-'
        { "src", R"( data-src="first.png" src="second.png")", "first.png" },
        { "src", R"( src="first.png" data-src="second.png")", "first.png" },
        { "alt", R"( alt="")", "" },                                      // present, empty
        { "alt", R"( alt)", std::nullopt },                               // no value: absent
        { "alt", R"( title="x")", std::nullopt },
        { "class", R"( class="  Two  words ")", "  Two  words " },       // as written
        { "href", R"( href="a&amp;b")", "a&amp;b" },                     // not decoded
        { "src", R"( xsrc="no" src="yes")", "yes" },                      // no boundary in xsrc
        { "src", R"( src="unclosed)", std::nullopt },
        { "id", R"( id=main>)", "main" },
    };
    for (const Case& c : cases) {
        const auto value = Engine::extractAttribute(q(c.name), q(c.attributes));
        if (c.expected) {
            ASSERT_TRUE(value.has_value()) << c.attributes;
            EXPECT_EQ(*value, q(*c.expected)) << c.attributes;
        } else {
            EXPECT_FALSE(value.has_value()) << c.attributes;
        }
    }
}

TEST(HTMLTextFunctions, ResolvesURLs)
{
    const QUrl base(QStringLiteral("https://example.com/news/story.html?x=1"));
    EXPECT_FALSE(Engine::resolveURL(q(""), base).has_value());
    EXPECT_FALSE(Engine::resolveURL(q("  \n "), base).has_value());
    EXPECT_EQ(Engine::resolveURL(q("img/a.png"), base), q("https://example.com/news/img/a.png"));
    EXPECT_EQ(Engine::resolveURL(q("/img/a.png"), base), q("https://example.com/img/a.png"));
    EXPECT_EQ(Engine::resolveURL(q("//cdn.example.net/a.png"), base), q("https://cdn.example.net/a.png"));
    EXPECT_EQ(Engine::resolveURL(q("../up.png"), base), q("https://example.com/up.png"));
    EXPECT_EQ(Engine::resolveURL(q(" a.png?x=1&amp;y=2 "), base), q("https://example.com/news/a.png?x=1&y=2"));
    EXPECT_EQ(Engine::resolveURL(q("http://other.org/p.jpg"), base), q("http://other.org/p.jpg"));
    EXPECT_EQ(Engine::resolveURL(q("http://other.org/p.jpg")), q("http://other.org/p.jpg"));
    EXPECT_FALSE(Engine::resolveURL(q("img/a.png")).has_value());
    EXPECT_FALSE(Engine::resolveURL(q("/img/a.png")).has_value());
}

TEST(HTMLTextFunctions, AllowsOnlyWebAndDataImages)
{
    EXPECT_TRUE(Engine::isAllowedImageURL(u"https://example.com/a.png"));
    EXPECT_TRUE(Engine::isAllowedImageURL(u"HTTP://example.com/a.png"));
    EXPECT_TRUE(Engine::isAllowedImageURL(u"data:image/png;base64,AAAA"));
    EXPECT_FALSE(Engine::isAllowedImageURL(u"file:///etc/passwd"));
    EXPECT_FALSE(Engine::isAllowedImageURL(u"javascript:alert(1)"));
    EXPECT_FALSE(Engine::isAllowedImageURL(u"ftp://example.com/a.png"));
}

TEST(HTMLTextFunctions, FindsLiteralsAsIndexOfDoes)
{
    struct Case {
        const char* text;
        const char* needle;
        qsizetype from;
        qsizetype expected;
    };
    const Case cases[] = {
        { "<!-- a -->", "<!--", 0, 0 },
        { "text <!-- a -->", "<!--", 0, 5 },
        { "<!-<!--", "<!--", 0, 3 },    // a first character that starts no match
        { "<<<!--", "<!--", 0, 2 },
        { "a <!- b <! c <!--", "<!--", 0, 13 },
        { "<!-- one --> <!-- two -->", "<!--", 1, 13 },
        { "<!-- one --> <!-- two -->", "-->", 5, 9 },
        { "--->", "-->", 0, 1 },
        { "- -- --->", "-->", 0, 6 },
        { "ends with <!-", "<!--", 0, -1 }, // cut short at the end
        { "<!--", "<!--", 1, -1 },
        { "", "<!--", 0, -1 },
        { "<!", "<!--", 0, -1 },        // needle longer than the text
        { "ağaç <!-- ü --> ğ", "-->", 0, 12 },
        { "<!-- x", "<!--", -3, 0 },
        { "<!-- x", "<!--", 40, -1 },
    };
    for (const Case& c : cases) {
        const QString text = q(c.text);
        const QLatin1StringView needle(c.needle);
        EXPECT_EQ(HTMLScanner::indexOfLiteral(text, needle, c.from), c.expected) << c.text << " / " << c.needle;
        if (c.from >= 0 && c.from <= text.size()) {
            EXPECT_EQ(HTMLScanner::indexOfLiteral(text, needle, c.from), QStringView(text).indexOf(needle, c.from))
                << c.text << " / " << c.needle;
        }
    }
}
