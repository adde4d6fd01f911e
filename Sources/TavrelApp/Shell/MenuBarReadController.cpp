#include "MenuBarReadController.h"

#include "LumiformTheme.h"
#include "PlimAppKitMainMenu.h"
#include "MenuBarReadPopoverView.h"
#include "MenuBarSymbols.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

MenuBarReadController::MenuBarReadController(ReadStudioViewModel& viewModel, std::function<void()> onOpenStudio,
                                             QObject* parent)
    : QObject(parent), m_viewModel(viewModel), m_onOpenStudio(std::move(onOpenStudio)),
      m_accent(PlimProductPalettes::accentColor(PlimProductPalette::deepAmber))
{
    onQuit = [] { QTimer::singleShot(0, qApp, &QCoreApplication::quit); };
    m_view = new MenuBarReadPopoverView(m_viewModel, [this] {
        closePopover();
        if (m_onOpenStudio)
            m_onOpenStudio();
    }, m_accent);
    m_view->onQuit = [this] {
        if (onQuit)
            onQuit();
    };
    m_popup = std::make_unique<MenuBarReadPopup>(m_view);
    m_menu = std::make_unique<QMenu>();
    m_menu->setObjectName(QStringLiteral("trayQuickMenu"));
    // Filled anew each time it opens, in the language of that moment.
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] {
        closePopover();
        fillQuickMenu(m_menu.get());
    });
    fillQuickMenu(m_menu.get());
    bindViewModel();
    renderStatusItem(); // makes the tray icon, with its picture and tooltip, where there is a tray
}

MenuBarReadController::~MenuBarReadController()
{
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    delete m_tray;
}

bool MenuBarReadController::hasTrayIcon() const
{
    return m_tray && m_tray->isVisible();
}

void MenuBarReadController::ensureStatusItem()
{
    if (m_tornDown)
        return;
    if (m_tray) {
        if (!m_tray->isVisible() && QSystemTrayIcon::isSystemTrayAvailable())
            m_tray->show();
        return;
    }
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        if (!m_warnedNoTray) {
            m_warnedNoTray = true;
            m_viewModel.logger().info(QStringLiteral("No system tray on this desktop; the tray item is not shown"),
                                      QStringLiteral("lifecycle"));
        }
        return;
    }
    m_tray = new QSystemTrayIcon(this);
    m_tray->setObjectName(QString::fromLatin1(statusItemName));
    m_tray->setContextMenu(m_menu.get());
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        switch (reason) {
        case QSystemTrayIcon::Context: closePopover(); break; // the quick menu opens by itself
        case QSystemTrayIcon::Trigger:
        case QSystemTrayIcon::DoubleClick:
        case QSystemTrayIcon::MiddleClick:
        case QSystemTrayIcon::Unknown: togglePopover(); break;
        }
    });
    if (!m_face.toolTip.isEmpty()) {
        m_tray->setIcon(m_face.icon);
        m_tray->setToolTip(m_face.toolTip);
    }
    m_tray->show();
}

void MenuBarReadController::bindViewModel()
{
    // Every change that moves the count, the read-aloud state or the language redraws the
    // item once, after the change has taken effect (bursts are gathered).
    const auto queue = [this] {
        if (m_renderQueued || m_tornDown)
            return;
        m_renderQueued = true;
        QTimer::singleShot(0, this, [this] {
            m_renderQueued = false;
            if (!m_tornDown)
                renderStatusItem();
        });
    };
    for (auto signal : { &ReadStudioViewModel::itemsChanged, &ReadStudioViewModel::speechStateChanged,
                         &ReadStudioViewModel::languageChanged, &ReadStudioViewModel::isLoadedChanged })
        m_connections << connect(&m_viewModel, signal, this, queue);
}

QIcon MenuBarReadController::makeIcon(const QString& symbol, const QColor& color, const QString& badge,
                                      const QColor& accent)
{
    QIcon icon;
    for (const int side : { 16, 22, 24, 32, 48, 64 }) {
        QPixmap canvas(side, side);
        canvas.fill(Qt::transparent);
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing, true);
        const qreal inset = side * 0.06;
        MenuBarSymbols::paint(p, QRectF(inset, inset, side - 2 * inset, side - 2 * inset), symbol, color);
        const QString digits = badge.trimmed();
        if (!digits.isEmpty()) {
            // A pill at the bottom trailing corner holding the count.
            QFont font = plimFont(side * 0.42, QFont::Bold);
            font.setPixelSize(std::max(6, static_cast<int>(side * 0.42)));
            const QFontMetricsF metrics(font);
            const qreal height = side * 0.52;
            const qreal width = std::min<qreal>(side, std::max(height, metrics.horizontalAdvance(digits) + side * 0.18));
            const QRectF pill(side - width, side - height, width, height);
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawRoundedRect(pill, height / 2, height / 2);
            p.setPen(plimColor(0x1A1208));
            p.setFont(font);
            p.drawText(pill, Qt::AlignCenter, metrics.elidedText(digits, Qt::ElideNone, width));
        }
        p.end();
        icon.addPixmap(canvas);
    }
    return icon;
}

void MenuBarReadController::renderStatusItem()
{
    if (m_tornDown)
        return;
    const qsizetype count = m_viewModel.unreadTotalCount();
    const StudioSpeechPort& speech = m_viewModel.speech();
    const bool active = speech.isSpeaking() && !speech.isPaused();
    Face face;
    face.symbol = active ? QStringLiteral("speaker.wave.2.fill") : QStringLiteral("book.pages.fill");
    face.isTemplate = !active;
    face.badge = count < 1 ? QString() : u' ' + QString::number(std::min<qsizetype>(count, 999));
    face.toolTip = QStringLiteral("Tavrel · ") + QString::number(count)
        + m_viewModel.t(QStringLiteral(" unread"), QStringLiteral(" okunmamış")) + QStringLiteral(" · ")
        + m_viewModel.t(QStringLiteral("Right-click for quick menu"), QStringLiteral("Hızlı menü için sağ tık"));
    // The book follows the panel's text colour; the speaker keeps its amber.
    const QColor color = active ? QColor::fromRgbF(1.0f, 0.66f, 0.36f) : QGuiApplication::palette().color(QPalette::WindowText);
    const bool changed = face.symbol != m_face.symbol || face.badge != m_face.badge || face.isTemplate != m_face.isTemplate
        || m_face.icon.isNull();
    face.icon = changed ? makeIcon(face.symbol, color, face.badge, m_accent) : m_face.icon;
    m_face = face;
    // A tray icon made now is shown with this face (never blank first).
    ensureStatusItem();
    if (m_tray) {
        if (changed)
            m_tray->setIcon(m_face.icon);
        m_tray->setToolTip(m_face.toolTip);
    }
}

bool MenuBarReadController::isPopoverShown() const
{
    return m_popup && m_popup->isVisible();
}

void MenuBarReadController::showPopover()
{
    if (m_tornDown || isPopoverShown())
        return;
    ensureStatusItem();
    m_view->refresh();
    m_popup->adjustSize();
    const QSize size = m_popup->sizeHint();
    // Below the tray icon when the tray tells where it is, else at the pointer; kept on
    // the screen, and above the icon when the panel sits at the bottom.
    QRect anchor = m_tray ? m_tray->geometry() : QRect();
    if (!anchor.isValid() || anchor.isEmpty())
        anchor = QRect(QCursor::pos(), QSize(1, 1));
    QScreen* screen = QGuiApplication::screenAt(anchor.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size);
    QPoint origin(anchor.center().x() - size.width() / 2, anchor.bottom() + 6);
    if (origin.y() + size.height() > available.bottom())
        origin.setY(anchor.top() - 6 - size.height());
    origin.setX(std::clamp(origin.x(), available.left(), std::max(available.left(), available.right() - size.width())));
    origin.setY(std::clamp(origin.y(), available.top(), std::max(available.top(), available.bottom() - size.height())));
    m_popup->move(origin);
    m_popup->show();
    m_popup->raise();
    m_popup->activateWindow();
}

void MenuBarReadController::closePopover()
{
    if (m_popup && m_popup->isVisible())
        m_popup->hide();
}

void MenuBarReadController::togglePopover()
{
    if (isPopoverShown())
        closePopover();
    else if (!m_popup->closedByLeavingJustNow())
        showPopover();
}

void MenuBarReadController::toggleAudio()
{
    StudioSpeechPort& speech = m_viewModel.speech();
    if (speech.isSpeaking() || speech.isPaused())
        speech.togglePlayPause();
    else
        m_viewModel.playSelectedItemAloud();
}

QMenu* MenuBarReadController::quickMenu()
{
    fillQuickMenu(m_menu.get());
    return m_menu.get();
}

void MenuBarReadController::fillQuickMenu(QMenu* menu)
{
    menu->clear();
    const auto t = [this](const char* en, const char* tr) {
        return plimMenuText(m_viewModel.t(QString::fromUtf8(en), QString::fromUtf8(tr)));
    };
    const StudioSpeechPort& speech = m_viewModel.speech();
    const bool active = speech.isSpeaking() && !speech.isPaused();
    auto add = [&](const QString& title, const char* name, auto slot) {
        QAction* action = menu->addAction(title);
        action->setObjectName(QString::fromLatin1(name));
        connect(action, &QAction::triggered, this, slot);
        return action;
    };
    add(t("Save URL from Clipboard", "Panodaki URL'yi Kaydet"), "traySaveClipboard",
        [this] { m_viewModel.saveURLFromClipboard(); });
    add(t("Resume Last Read", "Son Okunana Devam Et"), "trayResume", [this] { m_viewModel.resumeLastRead(); });
    add(active ? t("Pause Audio Read-Aloud", "Sesli Okumayı Duraklat") : t("Play Audio Read-Aloud", "Sesli Okumayı Başlat"),
        "trayToggleAudio", [this] { toggleAudio(); });
    add(t("Refresh Feeds Now", "Beslemeleri Şimdi Yenile"), "trayRefresh", [this] { m_viewModel.refreshAllFeeds(false); });
    menu->addSeparator();
    add(t("Open Tavrel Studio", "Tavrel Stüdyoyu Aç"), "trayOpenStudio", [this] {
        if (m_onOpenStudio)
            m_onOpenStudio();
    });
    QAction* quit = add(t("Quit Tavrel", "Tavrel'den Çık"), "trayQuit", [this] {
        if (onQuit)
            onQuit();
    });
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WidgetShortcut);
}

void MenuBarReadController::tearDown()
{
    closePopover();
    for (const auto& connection : std::as_const(m_connections))
        disconnect(connection);
    m_connections.clear();
    m_tornDown = true;
    if (m_tray) {
        m_tray->hide();
        delete m_tray;
    }
}
