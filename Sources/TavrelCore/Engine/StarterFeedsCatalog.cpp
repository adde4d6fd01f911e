#include "StarterFeedsCatalog.h"

#include "ArticleExtractorEngine.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "ReadingBookStructures.h"

#include <QDateTime>

namespace {

struct StarterFeed {
    const char* title;
    const char* folder;
    const char* feedURL;
    const char* siteURL;
};

constexpr StarterFeed starterFeeds[] = {
    { "Swift.org Blog", "Swift & Apple", "https://www.swift.org/atom.xml", "https://www.swift.org/blog/" },
    { "Daring Fireball", "Swift & Apple", "https://daringfireball.net/feeds/json", "https://daringfireball.net/" },
    { "Ars Technica", "Tech", "https://feeds.arstechnica.com/arstechnica/index", "https://arstechnica.com/" },
    { "Hacker News Frontpage", "Tech", "https://hnrss.org/frontpage", "https://news.ycombinator.com/" },
    { "Quanta Magazine", "Science", "https://www.quantamagazine.org/feed/", "https://www.quantamagazine.org/" },
    { "Nature News", "Science", "https://www.nature.com/nature.rss", "https://www.nature.com/nature" },
};

// The application's page on the maker's web site.
constexpr const char* applicationPageURL = "https://korvahn.com/tavrel";

} // namespace

namespace StarterFeedsCatalog {

QList<FeedSubscription> defaultStarterFeeds()
{
    QList<FeedSubscription> feeds;
    feeds.reserve(std::size(starterFeeds));
    for (const StarterFeed& feed : starterFeeds) {
        feeds.append(FeedSubscription(PlimTextUtils::newUuid(), QString::fromUtf8(feed.title),
                                      QString::fromUtf8(feed.feedURL), QString::fromUtf8(feed.siteURL),
                                      QString::fromUtf8(feed.folder), std::nullopt, std::nullopt, std::nullopt, true));
    }
    return feeds;
}

ReadingItem welcomeGuideItem(PlimLanguage language)
{
    const auto text = [language](const char* en, const char* tr) {
        return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), QString(), language);
    };
    const auto id = [] { return PlimTextUtils::newUuid(); };

    const StarterFeed& first = starterFeeds[0];
    const QString automation = QStringLiteral("# Automation via tavrel:// URL Scheme\n"
                                              "xdg-open \"tavrel://save?url=%1\"\n"
                                              "xdg-open \"tavrel://subscribe?url=%2\"")
                                   .arg(QString::fromUtf8(first.siteURL), QString::fromUtf8(first.feedURL));

    const QList<ReadingContentBlock> blocks = {
        ReadingContentBlock::heading(id(), 2,
            text("Calm, Distraction-Free Reading on Linux",
                 "Linux'ta Sakin, Dikkat Dağıtmayan Okuma Deneyimi")),
        ReadingContentBlock::paragraph(id(),
            text("Welcome to Tavrel — your unified native library for RSS 2.0, Atom 1.0, and JSON Feeds, offline "
                 "Read-Later web archives, EPUB e-books, and CBZ comics. Everything is stored locally on your "
                 "computer with zero cloud lock-in.",
                 "Tavrel'e hoş geldiniz — RSS 2.0, Atom 1.0 ve JSON beslemeleri, çevrimdışı Sonra Oku web "
                 "arşivleri, EPUB e-kitaplar ve CBZ çizgi romanlar için tek çatı altında yerel kütüphaneniz. Her "
                 "şey bulut zorunluluğu olmadan bilgisayarınızda güvenle saklanır.")),
        ReadingContentBlock::quote(id(),
            text("Great tools disappear when you read: switch effortlessly between Deep Sea Glass, Warm Paper, "
                 "Sepia, and Obsidian Midnight while keeping highlights synced to clean Markdown.",
                 "İyi araçlar okurken görünmez olur: Deep Sea Glass, Sıcak Kağıt, Sepya ve Obsidyen Gece temaları "
                 "arasında tek tıkla geçiş yapın ve vurgularınızı temiz Markdown olarak dışa aktarın.")),
        ReadingContentBlock::heading(id(), 3,
            text("Quick Power-User Workflows", "Hızlı İleri Düzey İş Akışları")),
        ReadingContentBlock::listItem(id(),
            text("Save any web page offline via the system tray clipboard button, Ctrl+L, or "
                 "tavrel://save?url=https://...",
                 "Sistem tepsisindeki pano butonu, Ctrl+L veya tavrel://save?url=https://... ile herhangi bir web "
                 "sayfasını çevrimdışı kaydedin.")),
        ReadingContentBlock::listItem(id(),
            text("Import EPUB e-books and CBZ comics via Ctrl+I or drag-and-drop; Tavrel tracks your exact chapter "
                 "and page progress.",
                 "EPUB e-kitapları ve CBZ çizgi romanları Ctrl+I ile içe aktarın; Tavrel kaldığınız bölümü ve "
                 "sayfayı otomatik kaydeder.")),
        ReadingContentBlock::listItem(id(),
            text("Hover over any paragraph to highlight in Amber, Emerald, Cyan, or Coral, add margin notes, and "
                 "export Obsidian-ready YAML Markdown.",
                 "Herhangi bir paragrafın üzerine gelip Kehribar, Zümrüt, Camgöbeği veya Mercan rengiyle "
                 "vurgulayın, kenar notu ekleyin ve Obsidian uyumlu Markdown olarak aktarın.")),
        ReadingContentBlock::listItem(id(),
            text("Tap the speaker button for built-in TR/EN Audio Read-Aloud (0.75×–2.0×) or open the AI drawer "
                 "for local Ollama 5-bullet takeaways and Q&A.",
                 "Yerleşik TR/EN Sesli Okuma (0.75×–2.0×) için hoparlör düğmesine basın veya yerel Ollama ile 5 "
                 "maddelik özet ve soru-cevap için AI çekmecesini açın.")),
        ReadingContentBlock::codeBlock(id(), automation),
    };

    const qint64 wordCount = ArticleExtractorEngine::countWords(ReadModelCoding::joinedPlainText(blocks));
    const qint64 minutes = ArticleExtractorEngine::estimateReadingTime(wordCount, 220);
    const QDateTime now = QDateTime::currentDateTimeUtc();

    return ReadingItem(PlimTextUtils::newUuid(), ReadingSourceKind::webArticle, std::nullopt,
                       QStringLiteral("Tavrel Guide"), QString::fromLatin1(welcomeGuideGUID),
                       text("Welcome to Tavrel — Offline Reading Studio",
                            "Tavrel'e Hoş Geldiniz — Çevrimdışı Okuma Stüdyosu"),
                       QStringLiteral("Korvahn"), QString::fromLatin1(applicationPageURL), std::nullopt, std::nullopt,
                       text("Unified RSS/Atom/JSON reader, offline web archiver, EPUB/CBZ book reader, Obsidian "
                            "Markdown highlights, audio read-aloud, and local AI assistant.",
                            "Birleşik RSS/Atom/JSON okuyucu, çevrimdışı web arşivleyici, EPUB/CBZ kitap okuyucu, "
                            "Obsidian Markdown vurguları, sesli okuma ve yerel AI asistanı."),
                       blocks, std::nullopt, {}, {}, {}, now, now, std::nullopt, false, true, wordCount, minutes, 0,
                       0, 0, QStringList { QStringLiteral("guide"), QStringLiteral("tavrel") });
}

} // namespace StarterFeedsCatalog
