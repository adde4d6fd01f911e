#include "PlimVersionAndLogsView.h"
#include "TestEnvironment.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QStringList texts(QWidget* root, const QString& objectName)
{
    QStringList list;
    for (QLabel* label : root->findChildren<QLabel*>(objectName)) {
        list << label->text();
    }
    return list;
}

PlimReleaseLogRecord record(const QString& version, qint64 build, const QString& app = QStringLiteral("Tavrel"))
{
    PlimReleaseLogRecord r;
    r.timestamp = QStringLiteral("2026-10-0%1T10:00:00Z").arg(build % 9 + 1);
    r.app = app;
    r.toVersion = version;
    r.toBuild = build;
    r.summary = QStringLiteral("Summary ") + version;
    return r;
}

class VersionViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        directory = TestEnvironment::makeTempDirectory(QStringLiteral("logs"));
        logger = std::make_unique<PlimAppLogger>(QStringLiteral("Tavrel"), directory);
    }
    QString directory;
    std::unique_ptr<PlimAppLogger> logger;
};

} // namespace

TEST_F(VersionViewTest, FiltersCapsListAndCopiesTheNewestAtTheLevel)
{
    for (int i = 0; i < 1000; ++i) {
        logger->log(PlimLogLevel::info, QStringLiteral("feeds"), QStringLiteral("info %1").arg(i));
        if (i % 10 < 3) {
            logger->log(PlimLogLevel::error, QStringLiteral("library"), QStringLiteral("error %1").arg(i));
        }
    }
    PlimVersionAndLogsView view(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                *logger, PlimProductPalette::deepAmber, PlimLanguage::en);
    view.setReleaseLoader([](const QString&) { return QList<PlimReleaseLogRecord>(); });
    view.show();
    EXPECT_EQ(view.entries().size(), PlimVersionAndLogsView::listLimit);
    view.selectMinimumLevel(PlimLogLevel::error);
    ASSERT_EQ(view.entries().size(), 120);
    EXPECT_EQ(view.entries().first().message, QStringLiteral("error 992"));
    for (const PlimLogEntry& entry : view.entries()) {
        EXPECT_EQ(entry.level, PlimLogLevel::error);
    }
    EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("plimLogRow")).size(), 120);

    view.copyLogs();
    const QStringList lines = QApplication::clipboard()->text().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 250);
    EXPECT_TRUE(lines.first().endsWith(QStringLiteral("[library] error 162"))) << qPrintable(lines.first());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("[library] error 992")));
    EXPECT_TRUE(lines.last().contains(QStringLiteral("] [ERROR] [v")));
    EXPECT_TRUE(view.copiedToast());
    auto* copy = view.findChild<QAbstractButton*>(QStringLiteral("plimCopyLogs"));
    EXPECT_EQ(copy->text(), QStringLiteral("Copied"));
    view.refresh();
    EXPECT_EQ(copy->text(), QStringLiteral("Copied")); // stays for the life of the view
}

TEST_F(VersionViewTest, ClearEmptiesTheListAndCopyOfNothingIsEmpty)
{
    logger->log(PlimLogLevel::warn, QStringLiteral("feeds"), QStringLiteral("<img src=\"file:///etc/passwd\"> slow"));
    PlimVersionAndLogsView view(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                *logger, PlimProductPalette::deepAmber, PlimLanguage::tr);
    view.setReleaseLoader([](const QString&) { return QList<PlimReleaseLogRecord>(); });
    view.show();
    // Outside text stays plain.
    auto* message = view.findChild<QLabel*>(QStringLiteral("plimLogMessage"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->textFormat(), Qt::PlainText);
    EXPECT_EQ(message->text(), QStringLiteral("<img src=\"file:///etc/passwd\"> slow"));

    view.clearLogs();
    EXPECT_TRUE(view.entries().isEmpty());
    EXPECT_EQ(texts(&view, QStringLiteral("plimNoEntries")), QStringList{QStringLiteral("Filtreye uyan çalışma logu henüz yok.")});
    view.copyLogs();
    EXPECT_EQ(QApplication::clipboard()->text(), QString());
    EXPECT_EQ(view.findChild<QAbstractButton*>(QStringLiteral("plimCopyLogs"))->text(), QStringLiteral("Kopyalandı"));
    // Turkish chip titles, "Build" unchanged.
    EXPECT_EQ(texts(&view, QStringLiteral("plimInfoChipTitle")), (QStringList{QStringLiteral("Sürüm:"), QStringLiteral("Build:")}));
}

TEST_F(VersionViewTest, ReleaseHistoryFallsBackAndHeaderOnlyStandingAlone)
{
    int closed = 0;
    PlimVersionAndLogsView alone(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                 *logger, PlimProductPalette::deepAmber, PlimLanguage::en,
                                 {record(QStringLiteral("1.2.0"), 40), record(QStringLiteral("1.3.0"), 45)},
                                 [&] { ++closed; });
    alone.setReleaseLoader([](const QString&) { return QList<PlimReleaseLogRecord>(); });
    alone.show();
    ASSERT_EQ(alone.releases().size(), 2);
    EXPECT_EQ(alone.releases()[0].toVersion, QStringLiteral("1.2.0")); // given order
    EXPECT_TRUE(alone.findChild<QWidget*>(QStringLiteral("plimVersionHeader")));
    EXPECT_EQ(texts(&alone, QStringLiteral("plimVersionTitle")), QStringList{QStringLiteral("Tavrel · Version & Logs")});
    QTest::keyClick(&alone, Qt::Key_Escape);
    EXPECT_EQ(closed, 1);

    PlimVersionAndLogsView embedded(QStringLiteral("Tavrel"), PlimAppVersion(QStringLiteral("1.4.0"), QStringLiteral("57")),
                                    *logger, PlimProductPalette::deepAmber, PlimLanguage::en);
    embedded.setReleaseLoader([](const QString&) { return QList<PlimReleaseLogRecord>{record(QStringLiteral("2.0.0"), 90)}; });
    embedded.show();
    EXPECT_FALSE(embedded.findChild<QWidget*>(QStringLiteral("plimVersionHeader")));
    EXPECT_FALSE(embedded.findChild<QWidget*>(QStringLiteral("plimCloseButton")));
    EXPECT_EQ(embedded.releases().size(), 1);
    embedded.setReleaseLoader([](const QString&) { return QList<PlimReleaseLogRecord>(); });
    embedded.reloadAll();
    EXPECT_EQ(texts(&embedded, QStringLiteral("plimNoReleases")),
              QStringList{QStringLiteral("No release log records found for this build.")});
}

TEST_F(VersionViewTest, TimeColumnAndBadge)
{
    EXPECT_EQ(PlimVersionAndLogsView::timeColumn(QStringLiteral("2026-12-13T11:05:09.123Z")), QStringLiteral("11:05:09"));
    EXPECT_EQ(PlimVersionAndLogsView::timeColumn(QStringLiteral("13/12/2026 11:05")), QStringLiteral("13/12/20"));
    EXPECT_EQ(PlimVersionAndLogsView::timeColumn(QStringLiteral("T12")), QStringLiteral("12"));

    const PlimAppVersion version(QStringLiteral("1.4.0"), QStringLiteral("57"));
    PlimVersionBadgeButton badge(QStringLiteral("Tavrel"), version, logger.get(), PlimProductPalette::deepAmber,
                                 PlimLanguage::en, false, true);
    EXPECT_EQ(badge.badge()->text(), QStringLiteral("v1.4.0"));
    EXPECT_EQ(PlimVersionBadgeButton::tooltipText(version, PlimLanguage::en),
              QStringLiteral("Version v1.4.0 (57) — Click to view Release History & Logs"));
    EXPECT_EQ(PlimVersionBadgeButton::tooltipText(version, PlimLanguage::tr),
              QStringLiteral("Sürüm v1.4.0 (57) — Sürüm Geçmişi ve Logları görmek için tıklayın"));
    ASSERT_TRUE(badge.feedbackButton());
    badge.show();
    badge.badge()->click();
    ASSERT_TRUE(badge.isPresented());
    auto* sheet = qobject_cast<QDialog*>(badge.presentSheet());
    ASSERT_TRUE(sheet);
    EXPECT_GE(sheet->minimumWidth(), 720);
    EXPECT_GE(sheet->minimumHeight(), 560);
    sheet->findChild<QAbstractButton*>(QStringLiteral("plimCloseButton"))->click();
    EXPECT_FALSE(badge.isPresented());

    PlimVersionBadgeButton noFeedback(QStringLiteral("Tavrel"), version, logger.get(), PlimProductPalette::deepAmber,
                                      PlimLanguage::en, true, false);
    EXPECT_EQ(noFeedback.badge()->text(), QStringLiteral("v1.4.0 (57)"));
    EXPECT_FALSE(noFeedback.feedbackButton());
}
