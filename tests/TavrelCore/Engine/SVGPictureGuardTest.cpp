// The rules an SVG picture meets before Qt's SVG module reads it: the size limit before and
// after unpacking (at the limit passes, one byte over does not), and which pictures within
// it the module may draw (inline raster data only, however the element and address are
// written). The hostile pictures themselves are decoded in ReaderCanvasImageLoaderTest.
#include "SVGPictureGuard.h"

#include "LoopbackHttpServer.h"
#include "XMLReaderGuard.h"

#include <gtest/gtest.h>

namespace {

QByteArray svgWith(const QByteArray& inner)
{
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"8\" "
           "height=\"8\">"
        + inner + "</svg>";
}

// `text` padded with a comment to exactly `size` bytes.
QByteArray paddedTo(const QByteArray& text, qsizetype size)
{
    return text + "<!--" + QByteArray(size - text.size() - 7, ' ') + "-->";
}

TEST(SVGPictureGuard, SizeIsLimitedBeforeAndAfterUnpacking)
{
    const qsizetype limit = 4096;
    const QByteArray atLimit = paddedTo(svgWith({}), limit);
    const QByteArray overLimit = paddedTo(svgWith({}), limit + 1);
    ASSERT_EQ(atLimit.size(), limit);
    EXPECT_EQ(SVGPictureGuard::checkedText(atLimit, limit).value_or("refused"), atLimit);
    EXPECT_FALSE(SVGPictureGuard::checkedText(overLimit, limit));
    // Unpacked, the text itself is handed on.
    EXPECT_EQ(SVGPictureGuard::checkedText(LoopbackHttpServer::gzip(atLimit), limit).value_or("refused"), atLimit);
    EXPECT_FALSE(SVGPictureGuard::checkedText(LoopbackHttpServer::gzip(overLimit), limit));
    // A broken or cut gzip stream is refused, not read in part.
    const QByteArray packed = LoopbackHttpServer::gzip(atLimit);
    EXPECT_FALSE(SVGPictureGuard::checkedText(packed.left(packed.size() / 2), limit));
    EXPECT_FALSE(SVGPictureGuard::checkedText(QByteArray("\x1f\x8b garbage", 10), limit));
    // Nesting is bounded as for every XML reader of outside files.
    const auto nested = [](int depth) {
        return svgWith(QByteArray("<g>").repeated(depth) + QByteArray("</g>").repeated(depth));
    };
    EXPECT_TRUE(SVGPictureGuard::checkedText(nested(XMLReaderGuard::maxElementDepth - 1)));
    EXPECT_FALSE(SVGPictureGuard::checkedText(nested(XMLReaderGuard::maxElementDepth)));
}

TEST(SVGPictureGuard, PicturesWithinArePlainInlineRasterData)
{
    // Only the format is looked at here: a PNG's signature stands for a raster picture.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16).toBase64();
    const QByteArray svg = svgWith({});
    struct Case {
        const char* name;
        QByteArray inner;
        bool accepted;
    };
    // An <image> of the picture, pointing at `address`.
    const auto image = [](const QByteArray& address) {
        return "<image width=\"2\" height=\"2\" href=\"" + address + "\"/>";
    };
    const Case cases[] = {
        { "inline PNG", "<image width=\"2\" height=\"2\" xlink:href=\"data:image/png;base64," + png + "\"/>", true },
        { "inline PNG, spaces around, plain href", image("  data:image/png;base64," + png + " "), true },
        { "links and uses within the picture", "<a href=\"https://example.org/\"><use href=\"#x\"/></a>", true },
        { "a relative file", "<image width=\"2\" height=\"2\" xlink:href=\"cover.jpg\"/>", false },
        { "a file whose name starts like data", image("database.png"), false },
        { "a web address", image("https://example.org/a.png"), false },
        { "data in capitals (read as a file name)", image("DATA:image/png;base64," + png), false },
        { "SVG behind a PNG's media type", image("data:image/png;base64," + svg.toBase64()), false },
        { "SVG percent-encoded", image("data:," + svg.toPercentEncoding()), false },
        { "gzip inline", image("data:;base64," + LoopbackHttpServer::gzip(svg).toBase64()), false },
        { "an undeclared prefix", "<x:image width=\"2\" height=\"2\" x:href=\"/etc/hostname\"/>", false },
        { "a filter's picture", "<filter><feImage href=\"/etc/hostname\"/></filter>", false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto checked = SVGPictureGuard::checkedText(svgWith(c.inner));
        EXPECT_EQ(checked.has_value(), c.accepted) << qPrintable(checked ? QString() : checked.error());
    }
}

} // namespace
