/*
 * Answers calls from outside over the session D-Bus about the running application: its view
 * model's state, its studio window, and the menus and dialogs on screen. Nothing is exported until
 * registerIfRequested() finds its switch in the environment. The service keeps no state of its
 * own: each call goes through the delegate to the live view model or window, or to Qt's list of
 * top-level widgets. The slots that need the window check IsWindowVisible() first and return an
 * empty value or false without it. FocusWidget and SetSettingsControl act on the window, the
 * others only read.
 */
#include "TavrelAutomationService.h"

#include "PlimLanguagePicker.h"
#include "ReadStudioViewModel.h"
#include "ReadStudioWindowController.h"
#include "TavrelAppDelegate.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QDBusConnection>
#include <QDialog>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>

// Keeps a reference, so the delegate must outlive the service. The window controller is asked for
// at each call because it is null until launching has finished.
TavrelAutomationService::TavrelAutomationService(TavrelAppDelegate& delegate, QObject* parent)
    : QObject(parent), m_delegate(delegate)
{
}

bool TavrelAutomationService::registerIfRequested()
{
    // Only the exact value "1" turns the service on; unset, empty or "true" leaves it off.
    if (qEnvironmentVariable(environmentSwitch) != QStringLiteral("1"))
        return false;
    // Exports just the slots marked scriptable. The result is false too when the bus refuses the
    // registration, for instance because the path is already taken.
    return QDBusConnection::sessionBus().registerObject(QString::fromLatin1(objectPath), this,
                                                        QDBusConnection::ExportScriptableSlots);
}

bool TavrelAutomationService::IsLoaded() const
{
    return m_delegate.viewModel().isLoaded();
}

// The guard for the window slots: once it is true, they may use the controller and its window
// without null checks. Qt also counts a covered or minimized window as visible.
bool TavrelAutomationService::IsWindowVisible() const
{
    const auto* controller = m_delegate.studioWindowController();
    return controller && controller->window() && controller->window()->isVisible();
}

QStringList TavrelAutomationService::ItemTitles() const
{
    QStringList titles;
    for (const ReadingItem& item : m_delegate.viewModel().items())
        titles << item.title;
    return titles;
}

qlonglong TavrelAutomationService::UnreadCount() const
{
    return m_delegate.viewModel().unreadTotalCount();
}

// The kind, one space, then the URL, so a caller splits at the first space. Empty when nothing
// waits for confirmation.
QString TavrelAutomationService::PendingConfirmation() const
{
    const auto& request = m_delegate.viewModel().pendingConfirmation();
    if (!request)
        return {};
    return (request->kind == StudioConfirmationRequest::Kind::saveURL ? QStringLiteral("saveURL ")
                                                                       : QStringLiteral("subscribeFeed "))
        + request->url;
}

QByteArray TavrelAutomationService::GrabWindow() const
{
    if (!IsWindowVisible())
        return {};
    // Qt renders the widget itself, so other windows lying over it are not in the picture.
    const QPixmap picture = m_delegate.studioWindowController()->window()->grab();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return bytes;
}

bool TavrelAutomationService::IsSyncingFeeds() const
{
    return m_delegate.viewModel().isSyncingFeeds();
}

bool TavrelAutomationService::IsImportingBook() const
{
    return m_delegate.viewModel().isImportingBook();
}

QString TavrelAutomationService::ToastMessage() const
{
    return m_delegate.viewModel().toastMessageText();
}

bool TavrelAutomationService::ToastIsError() const
{
    return m_delegate.viewModel().toastIsError();
}

QStringList TavrelAutomationService::ShownMenus() const
{
    QStringList titles;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* menu = qobject_cast<QMenu*>(top); menu && menu->isVisible())
            titles << menu->title();
    return titles;
}

// Class names rather than titles, so the answer does not depend on the interface language. A
// dialog embedded in another widget is not top-level and is not listed.
QStringList TavrelAutomationService::ShownDialogs() const
{
    QStringList classes;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible())
            classes << QString::fromLatin1(dialog->metaObject()->className());
    return classes;
}

QString TavrelAutomationService::WidgetGeometry(const QString& name) const
{
    if (!IsWindowVisible())
        return {};
    QWidget* widget = m_delegate.studioWindowController()->window()->findChild<QWidget*>(name);
    if (!widget || !widget->isVisible())
        return {};
    const QPoint corner = widget->mapToGlobal(QPoint(0, 0));
    return QStringLiteral("%1 %2 %3 %4").arg(corner.x()).arg(corner.y()).arg(widget->width()).arg(widget->height());
}

// Unlike WidgetGeometry, the corner is relative to the window: a 300 by 24 widget at (10, 20)
// inside it gives "10 20 300 24" wherever the window stands.
QString TavrelAutomationService::WidgetInWindow(const QString& name) const
{
    if (!IsWindowVisible())
        return {};
    QWidget* window = m_delegate.studioWindowController()->window();
    QWidget* widget = window->findChild<QWidget*>(name);
    if (!widget || !widget->isVisible())
        return {};
    const QPoint corner = widget->mapTo(window, QPoint(0, 0));
    return QStringLiteral("%1 %2 %3 %4").arg(corner.x()).arg(corner.y()).arg(widget->width()).arg(widget->height());
}

bool TavrelAutomationService::FocusWidget(const QString& name)
{
    if (!IsWindowVisible())
        return false;
    QWidget* widget = m_delegate.studioWindowController()->window()->findChild<QWidget*>(name);
    if (!widget || !widget->isVisible() || !widget->isEnabled() || widget->focusPolicy() == Qt::NoFocus)
        return false;
    widget->setFocus(Qt::ShortcutFocusReason);
    // In an inactive window the widget does not have the application's focus yet; being its
    // window's focus widget, which gets the keys on activation, counts as success too.
    return widget->hasFocus() || QApplication::focusWidget() == widget || widget->window()->focusWidget() == widget;
}

QString TavrelAutomationService::MenuBarTitlePosition(int index) const
{
    if (!IsWindowVisible())
        return {};
    auto* window = qobject_cast<QMainWindow*>(m_delegate.studioWindowController()->window());
    if (!window)
        return {};
    QMenuBar* bar = window->menuBar();
    const QList<QAction*> titles = bar->actions();
    if (index < 0 || index >= titles.size())
        return {};
    // A title at (40, 0) sized 60 by 24 has its integer centre at (69, 11); with the bar's corner
    // at (100, 50) on screen the answer is "169 61".
    const QPoint middle = bar->mapToGlobal(bar->actionGeometry(titles.at(index)).center());
    return QStringLiteral("%1 %2").arg(middle.x()).arg(middle.y());
}

QString TavrelAutomationService::WindowFrame() const
{
    if (!IsWindowVisible())
        return {};
    // Includes the window manager's title bar and borders, which the widget coordinates leave out.
    const QRect frame = m_delegate.studioWindowController()->window()->frameGeometry();
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

// Opens the settings sheet, which stays open even when false is returned, and handles the control
// by the first type that matches its name. The check box must be tried before the general button,
// since QCheckBox is a QAbstractButton and would otherwise accept only "click".
bool TavrelAutomationService::SetSettingsControl(const QString& control, const QString& value)
{
    if (!IsWindowVisible())
        return false;
    m_delegate.viewModel().setShowSettingsSheet(true);
    QWidget* window = m_delegate.studioWindowController()->window();
    bool set = false;
    if (auto* picker = window->findChild<PlimLanguagePicker*>(control)) {
        if (const auto language = PlimLanguage::fromRawValue(value)) {
            picker->choose(PlimLanguageSelection::explicitLanguage(*language));
            set = true;
        }
    } else if (auto* box = window->findChild<QCheckBox*>(control)) {
        if (value == QStringLiteral("true") || value == QStringLiteral("false")) {
            // A click toggles, so it is sent only when the state differs: "true" on a checked box
            // changes nothing and still succeeds.
            if (box->isChecked() != (value == QStringLiteral("true")))
                box->click();
            set = true;
        }
    } else if (auto* button = window->findChild<QAbstractButton*>(control)) {
        if (value == QStringLiteral("click") && button->isEnabled()) {
            button->click();
            set = true;
        }
    } else if (auto* field = window->findChild<QLineEdit*>(control)) {
        // Typed over what the field holds: an edit of the reader's, which the field reports.
        if (field->isEnabled() && !field->isReadOnly()) {
            // Selecting everything first makes the insertion replace the old text instead of
            // adding to it at the cursor.
            field->selectAll();
            field->insert(value);
            set = true;
        }
    }
    return set;
}
