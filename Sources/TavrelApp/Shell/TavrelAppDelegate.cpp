#include "TavrelAppDelegate.h"

#include "MenuBarReadController.h"
#include "PlimAIKeyStore.h"
#include "PlimAppLogger.h"
#include "PlimAppVersion.h"
#include "PlimLockFile.h"
#include "PlimPaths.h"
#include "PlimQuitDeadline.h"
#include "PlimSingleInstance.h"
#include "PlimText.h"
#include "PlimTextUtils.h"
#include "PlimWindowActivation.h"
#include "PlimWorkerPools.h"
#include "ReadLibraryStore.h"
#include "ReadSettingsWords.h"
#include "ReadStudioViewModel.h"
#include "ReadStudioWindowController.h"
#include "ReadURLCommand.h"
#include "ReaderCanvasImageLoader.h"
#include "ReadingAnnotationStore.h"
#include "StudioFileDialogs.h"
#include "StudioServices.h"
#include "TavrelAutomationService.h"

#include <QApplication>
#include <QEvent>
#include <QFileInfo>
#include <QPointer>

namespace {

StudioServices realServices(const ReadLibraryStore& store)
{
    StudioServices services = makeStudioServices(store.booksDirectory());
    services.fileDialogs = std::make_unique<StudioFileDialogs>();
    return services;
}

// Runs `action` once the view model's `state` holds: now, or when `changed` first finds it.
void whenTrue(QObject* context, ReadStudioViewModel* viewModel, bool (ReadStudioViewModel::*state)() const,
              void (ReadStudioViewModel::*changed)(), std::function<void()> action)
{
    if ((viewModel->*state)()) {
        action();
        return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(viewModel, changed, context, [viewModel, state, connection, action] {
        if (!(viewModel->*state)())
            return;
        QObject::disconnect(*connection);
        action();
    });
}

// What of the settings file is still not saved (changed while another program held its
// lock, or while the file could not be written): one line in the view model's language,
// none when everything is saved. The keys go to the log.
QStringList unsavedSettingsLines(const ReadStudioViewModel& viewModel)
{
    const QString appName = PlimPaths::defaultsApplicationName();
    QStringList keys = PlimPaths::unsavedUserDefaults(appName);
    if (keys.isEmpty())
        return {};
    // The file's path and the holder's program are named as any name from outside (the
    // path whole, as the reader has to find it: no longer than a report's line).
    const QString file = PlimPaths::userDefaultsPath(appName);
    const QString path = PlimTextUtils::harmlessText(file, TavrelAppDelegate::reportLineLimit);
    viewModel.logger().warn(QStringLiteral("Settings not saved at the quit (%1): %2").arg(path, keys.join(QStringLiteral(", "))),
                            QStringLiteral("settings"));
    const PlimLanguage language = viewModel.language();
    // A change another program's later value stands over is said apart: neither a holder
    // nor the file's failure kept it out.
    const QStringList overwritten = PlimPaths::userDefaultsOverwrittenByAnother(appName);
    keys.removeIf([&overwritten](const QString& key) { return overwritten.contains(key); });
    QStringList lines;
    if (const QString line = TavrelAppDelegate::unsavedSettingsFileLine(
            keys, path, PlimTextUtils::harmlessText(PlimLockFile::holderOf(file + QStringLiteral(".lock")).text(language)),
            PlimPaths::userDefaultsFailure(appName), language);
        !line.isEmpty())
        lines << line;
    if (const QString line = TavrelAppDelegate::overwrittenSettingsLine(overwritten, path, language); !line.isEmpty())
        lines << line;
    return lines;
}

// The preferences `keys` name, as the Settings window names them: the interface language
// first, the window's frame, and a count of the others the reader set (the AI key store's
// bookkeeping and the window's in-use mark are none of them). Empty when none is the
// reader's.
QString settingsNames(const QStringList& keys, PlimLanguage language)
{
    QStringList names;
    qsizetype others = 0;
    for (const QString& key : keys) {
        if (key == QLatin1String(PlimLanguage::defaultsKey))
            names.prepend(ReadSettingsWords::interfaceLanguage.in(language));
        else if (key == QLatin1String(ReadStudioWindowController::frameAutosaveName))
            names << plimText(QStringLiteral("the window's size and place"), QStringLiteral("pencerenin boyutu ve yeri"), {},
                              language);
        else if (key != QLatin1String(ReadStudioWindowController::frameInUseName) && !PlimAIKeyStore::isBookkeepingKey(key))
            ++others;
    }
    if (others > 0)
        names << plimCountedText(plimEnglishCount(others, QStringLiteral("%1 other setting"), QStringLiteral("%1 other settings")),
                                 QStringLiteral("%1 other setting(s)").arg(others),
                                 QStringLiteral("%1 diğer ayar").arg(others), {}, language);
    return names.join(QStringLiteral(", "));
}

} // namespace

QString TavrelAppDelegate::unsavedSettingsFileLine(const QStringList& keys, const QString& path, const QString& holder,
                                               std::optional<PlimPaths::UserDefaultsFailure> failure, PlimLanguage language)
{
    const auto t = [language](const QString& en, const QString& tr) { return plimText(en, tr, {}, language); };
    const QString notSaved = settingsNames(keys, language);
    if (notSaved.isEmpty())
        return {};
    // Held: the holder is what the reader acts on. Free, yet not written: the file itself
    // is, and why it could not be written.
    if (!holder.isEmpty())
        return t(QStringLiteral("Another program holds Tavrel's settings file (%1), so these were not saved: %2"),
                 QStringLiteral("Tavrel'in ayar dosyasını başka bir program tutuyor (%1); bu yüzden şunlar kaydedilmedi: %2"))
            .arg(holder, notSaved);
    switch (failure.value_or(PlimPaths::UserDefaultsFailure::unknown)) {
    case PlimPaths::UserDefaultsFailure::full:
        return t(QStringLiteral("Tavrel's settings file %1 could not be written because the disk is full, so these were not saved: %2"),
                 QStringLiteral("Tavrel'in ayar dosyası %1 disk dolu olduğu için yazılamadı; bu yüzden şunlar kaydedilmedi: %2"))
            .arg(path, notSaved);
    case PlimPaths::UserDefaultsFailure::notWritable:
        return t(QStringLiteral("Tavrel's settings file %1 could not be written because the settings folder cannot be written, so "
                                "these were not saved: %2"),
                 QStringLiteral("Tavrel'in ayar dosyası %1 ayar klasörüne yazılamadığı için yazılamadı; bu yüzden şunlar "
                                "kaydedilmedi: %2"))
            .arg(path, notSaved);
    case PlimPaths::UserDefaultsFailure::notReplaceable:
        return t(QStringLiteral("Tavrel's settings file %1 cannot be replaced because it is read-only or locked by the system, so "
                                "these were not saved: %2"),
                 QStringLiteral("Tavrel'in ayar dosyası %1 salt okunur ya da sistem tarafından kilitli olduğu için "
                                "değiştirilemiyor; bu yüzden şunlar kaydedilmedi: %2"))
            .arg(path, notSaved);
    case PlimPaths::UserDefaultsFailure::unknown:
        break;
    }
    return t(QStringLiteral("Tavrel's settings file %1 could not be written, so these were not saved: %2"),
             QStringLiteral("Tavrel'in ayar dosyası %1 yazılamadı; bu yüzden şunlar kaydedilmedi: %2"))
        .arg(path, notSaved);
}

QStringList TavrelAppDelegate::shownReport(const QStringList& lines, std::optional<PlimLanguage> language)
{
    const qsizetype shown = lines.size() > maxReportLines ? maxReportLines - 1 : lines.size();
    QStringList report;
    report.reserve(shown + 1);
    for (qsizetype i = 0; i < shown; ++i)
        report << PlimTextUtils::harmlessText(lines.at(i), reportLineLimit);
    if (shown < lines.size())
        report << plimText(QStringLiteral("and %1 more"), QStringLiteral("ve %1 tane daha"), {}, language).arg(lines.size() - shown);
    return report;
}

QString TavrelAppDelegate::overwrittenSettingsLine(const QStringList& keys, const QString& path, PlimLanguage language)
{
    const QString notSaved = settingsNames(keys, language);
    if (notSaved.isEmpty())
        return {};
    return plimText(QStringLiteral("Another program wrote these to Tavrel's settings file %1 after they were changed here, so its "
                                   "values were kept and these changes were not saved: %2"),
                    QStringLiteral("Başka bir program, bunlar burada değiştirildikten sonra Tavrel'in ayar dosyasına (%1) yazdı; "
                                   "bu yüzden onun değerleri korundu ve şu değişiklikler kaydedilmedi: %2"),
                    {}, language)
        .arg(path, notSaved);
}

TavrelAppDelegate::TavrelAppDelegate() : TavrelAppDelegate(std::nullopt, StudioServices {}) { }

TavrelAppDelegate::TavrelAppDelegate(const std::optional<QString>& libraryDirectory, StudioServices services)
{
    auto libraryStore = std::make_unique<ReadLibraryStore>(libraryDirectory);
    auto annotationStore = std::make_unique<ReadingAnnotationStore>(libraryDirectory);
    if (!services.feedSync)
        services = realServices(*libraryStore);
    m_ownedViewModel = std::make_unique<ReadStudioViewModel>(std::move(libraryStore), std::move(annotationStore),
                                                             std::move(services));
    m_viewModel = m_ownedViewModel.get();
    m_viewModel->start();
}

TavrelAppDelegate::TavrelAppDelegate(ReadStudioViewModel& viewModel) : m_viewModel(&viewModel) { }

TavrelAppDelegate::~TavrelAppDelegate()
{
    if (m_viewModel) {
        m_viewModel->onOpenStudioRequested = nullptr;
        m_viewModel->onHideDockIconChanged = nullptr;
    }
    // The controllers go before the view model they observe.
    m_menuBarController.reset();
    m_studioWindowController.reset();
}

void TavrelAppDelegate::openStudioWindow()
{
    if (m_studioWindowController)
        m_studioWindowController->showWindow();
}

void TavrelAppDelegate::applicationDidFinishLaunching()
{
    if (m_launched)
        return;
    m_launched = true;
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const PlimAppVersion version = PlimAppVersion::current(QStringLiteral("1.0.0"), QStringLiteral("100"));
    m_viewModel->logger().info(PlimAppActivationDelegate::launchMessage(QStringLiteral("Tavrel"), version),
                               QStringLiteral("lifecycle"));

    m_studioWindowController = std::make_unique<ReadStudioWindowController>(*m_viewModel);
    QPointer<TavrelAppDelegate> self(this);
    m_menuBarController = std::make_unique<MenuBarReadController>(*m_viewModel, [self] {
        if (self)
            self->openStudioWindow();
    });
    // Linux has no dock icon: the setting leaves the window out of the taskbar instead,
    // while the tray item offers the way back to it.
    m_viewModel->onHideDockIconChanged = [self](bool) {
        if (self)
            self->applyTaskbarPresence();
    };
    connect(m_studioWindowController.get(), &ReadStudioWindowController::windowClosed, this,
            &TavrelAppDelegate::studioWindowClosed);
    m_viewModel->onOpenStudioRequested = [self] {
        if (self)
            self->openStudioWindow();
    };
    // A command from a URL or another application waits for the user in its prefilled
    // sheet: the window comes forward with the sheet open, nothing is fetched before.
    connect(m_viewModel, &ReadStudioViewModel::pendingConfirmationChanged, this,
            &TavrelAppDelegate::routePendingConfirmation);
    connect(qApp, &QCoreApplication::aboutToQuit, this, &TavrelAppDelegate::applicationWillTerminate);
    // A quit closes the windows before the event loop ends, and the studio window saves its
    // frame as it hides: the quit's deadline begins with the quit request itself.
    qApp->installEventFilter(this);

    m_automation = std::make_unique<TavrelAutomationService>(*this);
    m_automation->registerIfRequested();

    // The window opens as soon as the settings are known (its theme, its language, whether
    // the program starts in the tray), and lists the library while it is still loading.
    auto showWindow = [self] {
        if (!self)
            return;
        self->applyTaskbarPresence();
        if (!self->m_viewModel->settings().startInMenuBarOnly || !self->m_menuBarController->hasTrayIcon())
            self->openStudioWindow();
    };
    // A command received at launch waits for the whole library.
    auto finish = [self] {
        if (!self)
            return;
        const QList<QUrl> urls = std::exchange(self->m_launchURLs, {});
        if (!urls.isEmpty())
            self->openURLs(urls);
        self->routePendingConfirmation();
    };
    whenTrue(this, m_viewModel, &ReadStudioViewModel::hasSettings, &ReadStudioViewModel::hasSettingsChanged, showWindow);
    whenTrue(this, m_viewModel, &ReadStudioViewModel::isLoaded, &ReadStudioViewModel::isLoadedChanged, finish);
}

void TavrelAppDelegate::applyTaskbarPresence()
{
    if (!m_studioWindowController || !m_menuBarController)
        return;
    m_studioWindowController->setSkipsTaskbar(m_viewModel->settings().hideDockIcon
                                              && m_menuBarController->hasTrayIcon());
}

void TavrelAppDelegate::studioWindowClosed()
{
    // With a tray item the application goes on there; without one nothing could bring the
    // window back but a new launch, so closing it ends the application (which saves first).
    if (m_terminated || (m_menuBarController && m_menuBarController->hasTrayIcon()))
        return;
    m_viewModel->logger().info(QStringLiteral("Studio window closed without a tray: quitting"),
                               QStringLiteral("lifecycle"));
    if (onQuit)
        onQuit();
    else
        QCoreApplication::quit();
}

void TavrelAppDelegate::routePendingConfirmation()
{
    const auto& request = m_viewModel->pendingConfirmation();
    if (!request || !m_launched)
        return;
    openStudioWindow();
    if (request->kind == StudioConfirmationRequest::Kind::saveURL)
        m_viewModel->setShowSaveURLSheet(true);
    else
        m_viewModel->setShowAddFeedSheet(true);
}

bool TavrelAppDelegate::applicationShouldHandleReopen(bool)
{
    openStudioWindow();
    return true;
}

void TavrelAppDelegate::attachSingleInstance(PlimSingleInstance& instance)
{
    connect(&instance, &PlimSingleInstance::activateRequested, this, [this] {
        applicationShouldHandleReopen(PlimAppActivationDelegate::hasVisibleWindows());
    });
    connect(&instance, &PlimSingleInstance::openRequested, this, [this](const QList<QUrl>& urls) {
        if (m_launched && m_viewModel->isLoaded())
            openURLs(urls);
        else
            m_launchURLs += urls;
    });
}

void TavrelAppDelegate::openURLs(const QList<QUrl>& urls)
{
    QStringList books;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) {
            if (const auto command = ReadURLCommand::parse(url))
                m_viewModel->handleURLCommand(*command);
            continue;
        }
        const QString path = url.toLocalFile();
        const QString suffix = QFileInfo(path).suffix().toLower();
        if (suffix == QStringLiteral("epub") || suffix == QStringLiteral("cbz")) {
            books << path;
        } else if (suffix == QStringLiteral("opml") || suffix == QStringLiteral("xml")) {
            openStudioWindow();
            m_viewModel->importOPML(path);
        }
    }
    if (!books.isEmpty()) {
        openStudioWindow();
        m_viewModel->importBookFiles(books);
    }
}

bool TavrelAppDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == qApp && event->type() == QEvent::Quit)
        PlimQuitDeadline::begin();
    return QObject::eventFilter(watched, event);
}

void TavrelAppDelegate::applicationWillTerminate()
{
    if (m_terminated)
        return;
    m_terminated = true;
    // One deadline for the whole quit (begun by the quit request where there was one): the
    // frame, the settings and the library each wait for a lock another program may hold,
    // and together no longer than it.
    PlimQuitDeadline::begin();
    // First, so that a library write already waiting for its lock stops waiting by the
    // quit's deadline while the frame and the settings are saved.
    m_viewModel->prepareForTermination();
    // Before the settings kept while their lock was held are saved: the mark's removal is
    // saved with them.
    if (m_studioWindowController) {
        if (m_windowEndsInOrder)
            m_studioWindowController->endUseInOrder();
        else
            m_studioWindowController->saveFrame();
    }
    // Settings changed while another program held their lock or their file could not be
    // written: written now if it is free by the quit's deadline, else said unsaved, in the
    // reader's words by the quit's report where this delegate makes one (the settings' own
    // line, with the keys, goes to the log).
    if (m_ownedViewModel)
        PlimPaths::setUnsavedUserDefaultsReportedByApplication(true);
    PlimPaths::saveHeldUserDefaults(PlimPaths::defaultsApplicationName(), PlimQuitDeadline::deadline());
    if (m_menuBarController)
        m_menuBarController->tearDown();
}

void TavrelAppDelegate::releaseResources()
{
    applicationWillTerminate();
    m_automation.reset();
    m_menuBarController.reset();
    m_studioWindowController.reset();
    if (m_viewModel) {
        m_viewModel->onOpenStudioRequested = nullptr;
        m_viewModel->onHideDockIconChanged = nullptr;
    }
    finishWork(true);
}

void TavrelAppDelegate::finishKeepingObjects(bool windowEndsInOrder)
{
    m_windowEndsInOrder = windowEndsInOrder;
    applicationWillTerminate();
    finishWork(false);
}

void TavrelAppDelegate::finishWork(bool releaseViewModel)
{
    PlimAppLogger* logger = m_viewModel ? &m_viewModel->logger() : nullptr;
    if (m_ownedViewModel) {
        m_unsavedAtQuit = m_ownedViewModel->finishForQuit();
        m_unsavedAtQuit << unsavedSettingsLines(*m_ownedViewModel);
        if (releaseViewModel) {
            m_ownedViewModel.reset();
            m_viewModel = nullptr;
        }
    }
    // No view asks for pictures any more (the views are gone, or never get another event),
    // and the view model has cancelled its imports and dropped the articles still being
    // archived, naming each among its lines: the workers still running end now, while the
    // application can still serve them, yet no later than the quit's deadline. What is still running then is left behind, and is one of three:
    // work that writes nothing of the reader's (a lookup, a fetch, a picture, a keyring that
    // does not answer whether a key is there); a write marked from the moment it was asked
    // for (PlimWorkerPools::Writing: a key being saved, removed or moved in the keyring, a
    // budget change, feedback, a suite command that changes something), still queued,
    // running or cut by the quit, whose sentence joins the report here; or a book import the
    // view model dropped and named, which writes only into its own marked folder, swept at
    // the next start.
    const bool picturesEnded = ReaderCanvasImageLoader::shared().stopAndWait(PlimQuitDeadline::within(5000));
    const PlimWorkerPools::Unfinished workers = PlimWorkerPools::waitForAll(PlimQuitDeadline::deadline());
    m_unsavedAtQuit << workers.writes;
    m_leftWorkBehind = !picturesEnded || workers.leftBehind;
    if (m_leftWorkBehind && logger) {
        QStringList left;
        if (!picturesEnded)
            left << QStringLiteral("picture loads");
        if (workers.leftBehind)
            left << QStringLiteral("calls on the workers (%1 of them writing)").arg(workers.writes.size());
        logger->warn(QStringLiteral("Left behind at the quit's deadline: ") + left.join(QStringLiteral(", ")),
                     QStringLiteral("quit"));
    }
}
