// The read-aloud bar over the real view model with the fake speech port: play, pause,
// resume and stop reach the service; the speed menu's labels show the speeds they set; the
// voice picker stores the choice; the status shows title, percent and snippet. Without
// sound output (the real engine and service) the bar says so instead of pretending to play.
#include "StudioSampleLibrary.h"

#include "ESpeakSpeechEngine.h"
#include "LumiformTheme.h"
#include "MissingService.h"
#include "PlimGlassComponents.h"
#include "ReaderAudioTransportBar.h"
#include "ReaderControls.h"
#include "StudioServices.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QTest>
#include <QToolButton>

#include <limits>

namespace {

struct BarFixture {
    StudioSampleSession session;
    ReaderAudioTransportBar bar;

    explicit BarFixture(PlimLanguage language = PlimLanguage::en)
        : session(true, language)
        , bar(session.viewModel(), PlimProductPalettes::accentColor(PlimProductPalette::deepAmber))
    {
        bar.resize(800, 60);
        bar.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&bar));
    }
    ReadStudioViewModel& vm() { return session.viewModel(); }
    FakeSpeech& speech() { return *session.fakes().speech; }
    template <typename T>
    T* child(const QString& name) { return bar.findChild<T*>(name); }
    QString playSymbol() { return child<PlimStyledButton>(QStringLiteral("audioPlayPause"))->symbol(); }
};

// The pixels where `image` has ink (alpha over a quarter), as a mask.
QImage inkMask(const QImage& image)
{
    QImage mask(image.size(), QImage::Format_Mono);
    mask.fill(0);
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(argb.pixel(x, y)) > 64)
                mask.setPixel(x, y, 1);
    return mask;
}

// The leftmost and rightmost columns with ink, or {-1, -1}.
std::pair<int, int> inkedColumns(const QImage& mask)
{
    int first = -1;
    int last = -1;
    for (int x = 0; x < mask.width(); ++x)
        for (int y = 0; y < mask.height(); ++y)
            if (mask.pixelIndex(x, y)) {
                first = first < 0 ? x : first;
                last = x;
                break;
            }
    return { first, last };
}

} // namespace

TEST(ReaderAudioTransportBar, PlayPauseResumeStop)
{
    BarFixture f;
    ReadStudioViewModel& vm = f.vm();
    vm.selectItem(f.session.contents().feedArticleID);
    auto* play = f.child<QAbstractButton>(QStringLiteral("audioPlayPause"));
    auto* stop = f.child<QAbstractButton>(QStringLiteral("audioStop"));
    EXPECT_EQ(f.playSymbol(), QStringLiteral("play.fill"));

    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(f.speech().plays, 1);
    EXPECT_TRUE(vm.showAudioTransportBar());
    EXPECT_EQ(f.playSymbol(), QStringLiteral("pause.fill"));
    EXPECT_EQ(f.child<ReaderElidedLabel>(QStringLiteral("audioTitle"))->text(), vm.selectedItem()->title);

    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(f.speech().toggles, 1);
    EXPECT_TRUE(f.speech().paused);
    EXPECT_EQ(f.playSymbol(), QStringLiteral("play.fill"));
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_EQ(f.speech().toggles, 2);
    EXPECT_EQ(f.speech().plays, 1);

    // Stop while paused: back to play, 0%, and the bar's flag cleared.
    QTest::mouseClick(play, Qt::LeftButton);
    f.speech().progressValue = 0.5;
    f.speech().changed();
    EXPECT_EQ(f.child<QLabel>(QStringLiteral("audioPercent"))->text(), QStringLiteral("50%"));
    QTest::mouseClick(stop, Qt::LeftButton);
    EXPECT_EQ(f.speech().stops, 1);
    EXPECT_FALSE(vm.showAudioTransportBar());
    EXPECT_EQ(f.playSymbol(), QStringLiteral("play.fill"));
    EXPECT_EQ(f.child<QLabel>(QStringLiteral("audioPercent"))->text(), QStringLiteral("0%"));
}

TEST(ReaderAudioTransportBar, StatusShowsTitlePercentAndSnippet)
{
    BarFixture f(PlimLanguage::tr);
    ReadStudioViewModel& vm = f.vm();
    vm.setSelectedItemID(std::nullopt);
    f.speech().changed();
    // Nothing known: the same title in every language.
    EXPECT_EQ(f.child<ReaderElidedLabel>(QStringLiteral("audioTitle"))->text(), QStringLiteral("Read Aloud"));
    EXPECT_FALSE(f.child<QWidget>(QStringLiteral("audioSnippet"))->isVisibleTo(&f.bar));

    const QList<std::pair<double, QString>> percents { { 0.424, QStringLiteral("42%") }, { 0.125, QStringLiteral("13%") },
                                                       { 1.0, QStringLiteral("100%") }, { 0, QStringLiteral("0%") } };
    f.speech().title = QStringLiteral("Another item — Chapter 2");
    f.speech().snippet = QStringLiteral("the words now");
    for (const auto& [progress, text] : percents) {
        f.speech().progressValue = progress;
        f.speech().changed();
        EXPECT_EQ(f.child<QLabel>(QStringLiteral("audioPercent"))->text(), text) << progress;
        EXPECT_DOUBLE_EQ(f.child<ReaderMiniProgressBar>(QStringLiteral("audioProgressBar"))->value(), progress);
    }
    // The title being read wins over the selected item's.
    vm.selectItem(f.session.contents().webArticleID);
    EXPECT_EQ(f.child<ReaderElidedLabel>(QStringLiteral("audioTitle"))->text(), QStringLiteral("Another item — Chapter 2"));
    EXPECT_EQ(f.child<ReaderElidedLabel>(QStringLiteral("audioSnippet"))->text(), QString::fromUtf8("“the words now”"));
    EXPECT_TRUE(f.child<QWidget>(QStringLiteral("audioSnippet"))->isVisibleTo(&f.bar));
}

TEST(ReaderAudioTransportBar, SpeedLabelsShowTheSpeedsTheySet)
{
    BarFixture f;
    ReadStudioViewModel& vm = f.vm();
    auto* speed = f.child<QToolButton>(QStringLiteral("audioSpeedMenu"));
    const QList<QAction*> actions = speed->menu()->actions();
    const QStringList expected { QString::fromUtf8("0.75×"), QString::fromUtf8("1×"), QString::fromUtf8("1.25×"),
                                 QString::fromUtf8("1.5×"), QString::fromUtf8("1.75×"), QString::fromUtf8("2×") };
    ASSERT_EQ(actions.size(), expected.size());
    for (qsizetype i = 0; i < actions.size(); ++i) {
        EXPECT_EQ(actions[i]->text(), expected[i]);
        actions[i]->trigger();
        EXPECT_DOUBLE_EQ(vm.settings().speechRate, ReaderAudioTransportBar::speedChoices()[i]);
        EXPECT_DOUBLE_EQ(f.speech().rate, ReaderAudioTransportBar::speedChoices()[i]);
        // The label shows the value it set.
        EXPECT_EQ(speed->text(), expected[i]);
    }
    // A stored speed off the menu's steps shows as stored.
    vm.setSpeechRate(1.1);
    EXPECT_EQ(speed->text(), QString::fromUtf8("1.1×"));
    // While reading, a new speed restarts the reading.
    vm.selectItem(f.session.contents().feedArticleID);
    vm.playSelectedItemAloud();
    actions[2]->trigger();
    EXPECT_EQ(f.speech().restarts, 1);
}

TEST(ReaderAudioTransportBar, VoicePickerStoresTheChoice)
{
    BarFixture f;
    ReadStudioViewModel& vm = f.vm();
    f.speech().voices = { { QStringLiteral("tr"), QStringLiteral("Turkish"), QStringLiteral("tr"), 2 },
                          { QStringLiteral("en-us"), QStringLiteral("English"), QStringLiteral("en"), 1 } };
    f.speech().changed();
    auto* voice = f.child<QComboBox>(QStringLiteral("audioVoicePicker"));
    ASSERT_EQ(voice->count(), 3);
    EXPECT_EQ(voice->itemText(0), QStringLiteral("Auto Voice (TR/EN)"));
    EXPECT_EQ(voice->itemText(1), f.speech().voices[0].displayName());
    EXPECT_EQ(voice->currentIndex(), 0);
    EXPECT_GE(voice->width(), 170);

    vm.selectItem(f.session.contents().feedArticleID);
    vm.playSelectedItemAloud();
    voice->setCurrentIndex(2);
    emit voice->activated(2);
    EXPECT_EQ(vm.settings().preferredVoiceIdentifier, QStringLiteral("en-us"));
    EXPECT_EQ(f.speech().voice, QStringLiteral("en-us"));
    EXPECT_EQ(f.speech().restarts, 1);

    // The automatic entry stores no voice and restarts the reading with it.
    voice->setCurrentIndex(0);
    emit voice->activated(0);
    EXPECT_EQ(vm.settings().preferredVoiceIdentifier, std::nullopt);
    EXPECT_EQ(f.speech().voice, std::nullopt);
    EXPECT_EQ(f.speech().restarts, 2);

    // A stored voice that is not installed leaves the picker without a match.
    vm.setSpeechVoice(QStringLiteral("gone"));
    EXPECT_EQ(voice->currentIndex(), -1);
    vm.setLanguage(PlimLanguage::tr);
    EXPECT_EQ(voice->itemText(0), QStringLiteral("Otomatik Ses (TR/EN)"));
}

// A narrower bar first narrows the voice picker, then lets it go, then the speed menu; the
// title and the progress keep room for about ten characters whatever the width.
TEST(ReaderAudioTransportBar, NarrowBarsGiveUpTheVoicePickerBeforeTheStatus)
{
    BarFixture f;
    auto* voice = f.child<QComboBox>(QStringLiteral("audioVoicePicker"));
    auto* status = f.child<QWidget>(QStringLiteral("audioStatus"));
    auto* title = f.child<ReaderElidedLabel>(QStringLiteral("audioTitle"));
    auto* progress = f.child<QWidget>(QStringLiteral("audioProgressBar"));
    ASSERT_TRUE(voice && status && title && progress);
    auto* speed = f.child<QWidget>(QStringLiteral("audioSpeedMenu"));
    ASSERT_TRUE(speed);
    const int words = title->fontMetrics().averageCharWidth() * 10;
    int previous = std::numeric_limits<int>::max();
    bool narrowed = false;
    bool gone = false;
    bool speedGone = false;
    for (int width = 800; width >= 200; width -= 10) {
        SCOPED_TRACE(width);
        f.bar.resize(width, 60);
        QCoreApplication::processEvents();
        // Below what play, stop and the shortest status need together, nothing fits.
        if (width < f.bar.minimumWidth())
            break;
        EXPECT_EQ(voice->isVisibleTo(&f.bar), f.bar.showsVoicePicker());
        EXPECT_GE(status->width(), status->minimumWidth());
        EXPECT_GE(title->width(), words);
        EXPECT_GE(progress->width(), words);
        if (!speed->isVisibleTo(&f.bar)) {
            EXPECT_FALSE(f.bar.showsVoicePicker()) << "the speed menu left before the voice picker";
            speedGone = true;
        } else {
            EXPECT_FALSE(speedGone) << "the speed menu came back in a narrower bar";
        }
        if (f.bar.showsVoicePicker()) {
            EXPECT_FALSE(gone) << "the picker came back in a narrower bar";
            EXPECT_GE(voice->width(), 110);
            EXPECT_LE(voice->width(), previous);
            narrowed = narrowed || (previous != std::numeric_limits<int>::max() && voice->width() < previous);
            previous = voice->width();
        } else {
            gone = true;
        }
        for (QWidget* control : f.bar.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (control->isVisibleTo(&f.bar)) {
                EXPECT_TRUE(f.bar.rect().contains(control->geometry())) << control->objectName().toStdString();
            }
        }
    }
    EXPECT_TRUE(narrowed);
    EXPECT_TRUE(gone);
    EXPECT_TRUE(speedGone);
    f.bar.resize(800, 60);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.bar.showsVoicePicker());
    EXPECT_GE(voice->width(), 170);
}

// Without sound output (a sound device that cannot be opened, through the real speech
// engine and service): the bar says so in the interface language where the spoken words
// would be, drawn in the warning colour, and neither the percentage nor the bar moves.
TEST(ReaderAudioTransportBar, WithoutSoundOutputTheBarSaysSoAndNothingMoves)
{
    if (!ESpeakSpeechEngine::isAvailable()) {
        SKIP_MISSING_SERVICE() << "espeak-ng data is not installed (espeak-ng-data)";
    }
    const struct {
        PlimLanguage language;
        QString notice;
    } cases[] = {
        { PlimLanguage::en, QStringLiteral("No sound output: nothing can be heard. Check the sound device, then press Play again.") },
        { PlimLanguage::tr, QStringLiteral("Ses çıkışı yok: hiçbir şey duyulamıyor. Ses aygıtını denetleyip yeniden Oynat'a basın.") },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language.rawValue().toStdString());
        ESpeakSpeechEngine* engine = nullptr;
        StudioSampleLibrary::Options options;
        options.speech = [&engine] {
            auto owned = std::make_unique<ESpeakSpeechEngine>(ESpeakSpeechEngine::Output::audioDevice,
                                                              QStringLiteral("tavrel-test-no-such-device"));
            engine = owned.get();
            return makeStudioSpeechPort(std::move(owned));
        };
        StudioSampleSession session(true, c.language, options);
        ReadStudioViewModel& vm = session.viewModel();
        ReaderAudioTransportBar bar(vm, PlimProductPalettes::accentColor(PlimProductPalette::deepAmber));
        bar.resize(800, 80);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        vm.selectItem(session.contents().feedArticleID);
        auto* notice = bar.findChild<QLabel*>(QStringLiteral("audioNoOutputNotice"));
        auto* percent = bar.findChild<QLabel*>(QStringLiteral("audioPercent"));
        auto* progress = bar.findChild<ReaderMiniProgressBar*>(QStringLiteral("audioProgressBar"));
        auto* snippet = bar.findChild<QWidget*>(QStringLiteral("audioSnippet"));
        ASSERT_TRUE(notice && percent && progress && snippet && engine);
        EXPECT_FALSE(notice->isVisible());
        QList<double> progressSeen;
        QObject::connect(&vm, &ReadStudioViewModel::speechStateChanged, &bar, [&] { progressSeen << progress->value(); });

        QTest::mouseClick(bar.findChild<QAbstractButton*>(QStringLiteral("audioPlayPause")), Qt::LeftButton);
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return notice->isVisible(); }));
        ASSERT_TRUE(StudioSampleSession::waitFor([&] { return !engine->isSpeaking(); }));
        QCoreApplication::sendPostedEvents();
        EXPECT_EQ(notice->text(), c.notice);
        EXPECT_FALSE(snippet->isVisible()) << "no words pretend to be spoken";
        EXPECT_EQ(bar.findChild<PlimStyledButton*>(QStringLiteral("audioPlayPause"))->symbol(), QStringLiteral("play.fill"));
        EXPECT_EQ(percent->text(), QStringLiteral("0%"));
        EXPECT_EQ(progress->value(), 0.0);
        for (const double value : progressSeen) {
            EXPECT_EQ(value, 0.0);
        }

        // Drawn: the notice's area shows text in the warning colour.
        const QImage image = bar.grab(QRect(notice->mapTo(&bar, QPoint(0, 0)), notice->size())).toImage();
        const QColor warning = PlimGlassTokens::warning();
        int warm = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                warm += std::abs(pixel.red() - warning.red()) < 40 && std::abs(pixel.green() - warning.green()) < 40
                    && std::abs(pixel.blue() - warning.blue()) < 60;
            }
        EXPECT_GT(warm, 30) << "notice pixels in the warning colour";
    }
}

// A title of a megabyte, words of both directions in turn, costs the bar what a line of it
// costs: the title label measures and draws only a bounded start (its size hint and its
// painting), its tooltip holds what the reading window shows of a title, and it paints
// exactly the title's start, elided at its end, within its own width.
TEST(ReaderAudioTransportBar, AHugeTitleShowsItsStartAndLaysOutOnlyALineOfIt)
{
    BarFixture f;
    QString huge;
    for (int i = 0; huge.size() < 1'000'000; ++i)
        huge += QString::fromUtf8("Lantern harbour %1 שלום עולם مرحبا بالعالم ").arg(i);
    ReadingItem item = f.session.contents().items.first();
    item.id = QUuid::createUuid();
    item.guid = item.url = QStringLiteral("https://harbour.example/") + item.id.toString(QUuid::WithoutBraces);
    item.title = huge;
    ASSERT_TRUE(f.session.addItems({ item }));
    auto* title = f.child<ReaderElidedLabel>(QStringLiteral("audioTitle"));
    ASSERT_TRUE(title);
    const quint64 before = title->charactersLaidOut();

    f.vm().selectItem(item.id);
    ASSERT_TRUE(StudioSampleSession::waitFor([&] { return title->text() == huge && title->width() > 0; }));
    QCoreApplication::processEvents();
    QImage painted(title->size(), QImage::Format_ARGB32_Premultiplied);
    painted.fill(Qt::transparent);
    title->render(&painted, QPoint(), QRegion(), QWidget::RenderFlags());
    // Measured and painted: a few lines' worth at the most (a line holds at most four code
    // units a pixel), nowhere near the megabyte.
    EXPECT_LE(title->sizeHint().width(), ReaderElidedLabel::widestHint + 1);
    EXPECT_LT(title->charactersLaidOut() - before, 50'000u);
    EXPECT_LE(title->toolTip().size(), shownTitleCharacterLimit + 100);
    EXPECT_TRUE(title->toolTip().contains(QStringLiteral("Lantern harbour 0")));

    // What it painted is the start of the title as one line of the label's width shows it.
    QImage expected(title->size(), QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    {
        QPainter painter(&expected);
        painter.setRenderHint(QPainter::TextAntialiasing, true);
        painter.setPen(PlimGlassTokens::textPrimary());
        painter.setFont(title->font());
        painter.drawText(QRect(QPoint(), title->size()), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
                         QFontMetricsF(title->font()).elidedText(huge.left(5000), Qt::ElideRight, title->width()));
    }
    const QImage mask = inkMask(painted);
    EXPECT_EQ(mask, inkMask(expected));
    const auto [left, right] = inkedColumns(mask);
    EXPECT_GE(left, 0) << "nothing painted";
    EXPECT_LE(left, 3) << "the title's start";
    EXPECT_GE(right, title->width() - 3 * title->fontMetrics().averageCharWidth()) << "a full line, elided";
}
