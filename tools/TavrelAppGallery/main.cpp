// Renders the application's views in their main states into PNG files, for people to look
// at (scripts/screenshots.sh). The device pixel ratio comes from QT_SCALE_FACTOR; the
// platform should be offscreen.
#include "TavrelAppGallery.h"

#include "PlimSymbol.h"
#include "ReaderArticleCanvasView.h"
#include "TestEnvironment.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <map>

namespace {

QString g_out;
int g_count = 0;

std::map<QString, std::function<void(const TavrelGalleryContext&)>>& pages()
{
    static std::map<QString, std::function<void(const TavrelGalleryContext&)>> registry;
    return registry;
}

} // namespace

TavrelGalleryPage::TavrelGalleryPage(const char* area, std::function<void(const TavrelGalleryContext&)> render)
{
    pages()[QString::fromLatin1(area)] = std::move(render);
}

void TavrelGalleryPage::renderAll(const TavrelGalleryContext& context)
{
    for (const auto& [area, render] : pages()) {
        std::printf("  %s\n", qPrintable(area));
        render(context);
    }
}

void TavrelGalleryContext::shoot(QWidget* widget, const QString& name, QSize size) const
{
    widget->setLayoutDirection(direction);
    if (size.isValid())
        widget->resize(size);
    else
        widget->adjustSize();
    widget->show();
    // Pages are built and pictures decoded on worker threads: the picture is taken once no
    // canvas is building and three grabs in a row show the same pixels (5 s at the most).
    const auto settled = [widget] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        for (const auto* canvas : widget->findChildren<ReaderArticleCanvasView*>())
            if (canvas->isBuilding())
                return QImage();
        return widget->grab().toImage();
    };
    QImage last = settled();
    int sameInARow = 0;
    QElapsedTimer waited;
    waited.start();
    while (sameInARow < 2 && waited.elapsed() < 5000) {
        QThread::msleep(30);
        const QImage now = settled();
        sameInARow = (!now.isNull() && now == last) ? sameInARow + 1 : 0;
        last = now;
    }
    const QPixmap pixmap = widget->grab();
    const QString path = QDir(g_out).filePath(prefix + name + QStringLiteral(".png"));
    if (!pixmap.save(path))
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
    ++g_count;
    widget->hide();
}

int main(int argc, char** argv)
{
    // The sample libraries live in a private home, never the user's.
    TestEnvironment::isolateHome();
    QApplication app(argc, argv);
    PlimSymbol::ensureIconTheme();
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: tavrel-app-gallery <output folder> [en] [tr] [ar]\n");
        return 2;
    }
    g_out = args.at(1);
    QDir().mkpath(g_out);
    QStringList languages = args.mid(2);
    if (languages.isEmpty())
        languages = { QStringLiteral("en"), QStringLiteral("tr") };
    for (const QString& code : languages) {
        TavrelGalleryContext context;
        context.language = code == QStringLiteral("tr") ? PlimLanguage::tr : PlimLanguage::en;
        context.direction = code == QStringLiteral("ar") ? Qt::RightToLeft : Qt::LeftToRight;
        context.prefix = code + QLatin1Char('_');
        PlimLanguage::setCurrent(context.language);
        std::printf("%s:\n", qPrintable(code));
        TavrelGalleryPage::renderAll(context);
    }
    TestEnvironment::cleanUp();
    std::printf("%d screenshots in %s\n", g_count, qPrintable(g_out));
    return 0;
}
