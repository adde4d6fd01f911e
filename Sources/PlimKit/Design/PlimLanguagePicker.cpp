#include "PlimLanguagePicker.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QRegularExpression>
#include <QSet>

#include <mutex>

Qt::LayoutDirection plimLayoutDirection(PlimLanguage language)
{
    return language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight;
}

void plimLocaleEnvironment(QWidget* widget, PlimLanguage language)
{
    if (widget) {
        widget->setLocale(language.locale());
    }
}

void plimContentLayoutDirection(QWidget* widget, PlimLanguage language)
{
    if (widget) {
        widget->setLayoutDirection(plimLayoutDirection(language));
    }
}

namespace {

QtMessageHandler g_nextMessageHandler = nullptr;

// The scripts the languages' own names are written in, beyond the common marks.
const QSet<int>& languageNameScripts()
{
    static const QSet<int> scripts = [] {
        QSet<int> found;
        for (const PlimLanguage language : PlimLanguage::allCases())
            for (const QChar c : language.nativeName())
                if (c.script() > QChar::Script_Common)
                    found.insert(c.script());
        return found;
    }();
    return scripts;
}

void dropLanguageNameFontWarnings(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (type == QtWarningMsg && plimIsLanguageNameFontWarning(message))
        return;
    g_nextMessageHandler(type, context, message);
}

} // namespace

bool plimIsLanguageNameFontWarning(const QString& message)
{
    static const QRegularExpression warning(QStringLiteral("^\\s*OpenType support missing for .*, script (\\d+)\\s*$"));
    const QRegularExpressionMatch match = warning.match(message);
    return match.hasMatch() && languageNameScripts().contains(match.captured(1).toInt());
}

void plimQuietLanguageNameFontWarnings()
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        languageNameScripts();
        // Qt answers the default handler when none was installed before.
        g_nextMessageHandler = qInstallMessageHandler(dropLanguageNameFontWarnings);
    });
}

PlimLanguagePickerState::PlimLanguagePickerState(QObject* parent)
    : QObject(parent), m_following(PlimLanguage::isFollowingSystem())
{
}

void PlimLanguagePickerState::setFollowingSystem(bool following)
{
    if (following != m_following) {
        m_following = following;
        emit followingSystemChanged(following);
    }
}

void PlimLanguagePickerState::syncFromDefaults()
{
    setFollowingSystem(PlimLanguage::isFollowingSystem());
}

namespace PlimLanguageTexts {

QString systemMenuLabel(PlimLanguage language)
{
    return plimText(QStringLiteral("System Language"), QStringLiteral("Sistem Dili"), {}, language) + QStringLiteral(" (")
           + PlimLanguage::systemResolved().nativeName() + QStringLiteral(")");
}

QString languageTitle(PlimLanguage language)
{
    return plimText(QStringLiteral("Language"), QStringLiteral("Dil"), {}, language);
}

} // namespace PlimLanguageTexts

namespace PlimLanguageSelectionWriter {

void chooseSystem(PlimLanguagePickerState* state, const std::function<void(PlimLanguage)>& onSelect)
{
    state->setFollowingSystem(true);
    PlimLanguage::applyFollowSystem([onSelect] {
        if (onSelect) {
            onSelect(PlimLanguage::systemResolved());
        }
    });
}

void chooseLanguage(PlimLanguagePickerState* state, PlimLanguage language,
                    const std::function<void(PlimLanguage)>& onSelect)
{
    PlimLanguage::setCurrent(language);
    state->setFollowingSystem(false);
    if (onSelect) {
        onSelect(language);
    }
}

} // namespace PlimLanguageSelectionWriter

// --- picker -----------------------------------------------------------------------------------

namespace {

const QString kSystemTag = QStringLiteral("system");

} // namespace

PlimLanguagePicker::PlimLanguagePicker(const QString& title, PlimLanguage language, bool showTitle,
                                       std::function<void(PlimLanguage)> onSelect, QWidget* parent)
    : QWidget(parent), m_language(language), m_onSelect(std::move(onSelect)), m_state(new PlimLanguagePickerState(this))
{
    build(title.isEmpty() ? PlimLanguageTexts::languageTitle(language) : title, showTitle);
}

PlimLanguagePicker::PlimLanguagePicker(PlimLanguage language, bool showTitle,
                                       std::function<void(PlimLanguage)> onSelect, QWidget* parent)
    : PlimLanguagePicker(QString(), language, showTitle, std::move(onSelect), parent)
{
}

void PlimLanguagePicker::build(const QString& title, bool showTitle)
{
    plimQuietLanguageNameFontWarnings();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    m_title = plimLabel(title, plimFont(PlimTextStyle::body), PlimGlassTokens::textPrimary(), this);
    m_title->setVisible(showTitle);
    m_combo = new PlimGlassComboBox(this);
    m_combo->setObjectName(QStringLiteral("plimLanguageCombo"));
    m_combo->setAccessibleName(title);
    m_combo->addItem(PlimLanguageTexts::systemMenuLabel(m_language), kSystemTag);
    m_combo->insertSeparator(1);
    for (const PlimLanguage language : PlimLanguage::sortedCases()) {
        m_combo->addItem(language.displayName(), language.rawValue());
    }
    m_title->setBuddy(m_combo);
    if (showTitle) {
        layout->addWidget(m_title);
        layout->addStretch(1);
        layout->addWidget(m_combo);
    } else {
        m_combo->setMinimumWidth(190);
        m_combo->setMaximumWidth(260);
        layout->addWidget(m_combo, 0, Qt::AlignCenter);
    }
    showSelection();
    connect(m_combo, &QComboBox::activated, this, [this](int index) {
        const QString tag = m_combo->itemData(index).toString();
        if (tag == kSystemTag) {
            choose(PlimLanguageSelection::system());
        } else if (const auto language = PlimLanguage::fromRawValue(tag)) {
            choose(PlimLanguageSelection::explicitLanguage(*language));
        }
    });
    connect(m_state, &PlimLanguagePickerState::followingSystemChanged, this, [this] { showSelection(); });
}

PlimLanguageSelection PlimLanguagePicker::selection() const
{
    return m_state->isFollowingSystem() ? PlimLanguageSelection::system()
                                        : PlimLanguageSelection::explicitLanguage(m_language);
}

void PlimLanguagePicker::showSelection()
{
    const PlimLanguageSelection current = selection();
    const QString tag = current.isSystem() ? kSystemTag : current.explicitValue()->rawValue();
    const int index = m_combo->findData(tag);
    QSignalBlocker blocker(m_combo);
    m_combo->setCurrentIndex(index);
}

void PlimLanguagePicker::choose(const PlimLanguageSelection& choice)
{
    if (choice.isSystem()) {
        PlimLanguageSelectionWriter::chooseSystem(m_state, m_onSelect);
    } else {
        PlimLanguageSelectionWriter::chooseLanguage(m_state, *choice.explicitValue(), m_onSelect);
        m_language = *choice.explicitValue();
    }
    showSelection();
}

void PlimLanguagePicker::showEvent(QShowEvent* event)
{
    m_state->syncFromDefaults();
    showSelection();
    QWidget::showEvent(event);
}

// --- globe menu button ------------------------------------------------------------------------

PlimLanguageMenuButton::PlimLanguageMenuButton(PlimLanguage language, std::function<void(PlimLanguage)> onSelect,
                                               QWidget* parent)
    : QAbstractButton(parent), m_language(language), m_onSelect(std::move(onSelect)),
      m_state(new PlimLanguagePickerState(this)), m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("plimLanguageMenuButton"));
    plimQuietLanguageNameFontWarnings();
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(plimFont(11, QFont::DemiBold, false, true));
    setText(language.shortCode());
    setToolTip(plimToolTip(PlimLanguageTexts::languageTitle(language)));
    setAccessibleName(PlimLanguageTexts::languageTitle(language));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    connect(m_menu, &QMenu::aboutToShow, this, [this] {
        m_state->syncFromDefaults();
        rebuildMenu();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        const QPoint below = mapToGlobal(QPoint(layoutDirection() == Qt::RightToLeft ? width() : 0, height() + 4));
        m_menu->popup(below);
    });
    rebuildMenu();
}

void PlimLanguageMenuButton::rebuildMenu()
{
    m_menu->clear();
    const bool following = m_state->isFollowingSystem();
    const QIcon check = PlimSymbol::icon(QStringLiteral("checkmark"));
    QAction* system = m_menu->addAction(PlimLanguageTexts::systemMenuLabel(m_language));
    if (following) {
        system->setIcon(check);
    }
    connect(system, &QAction::triggered, this, [this] { PlimLanguageSelectionWriter::chooseSystem(m_state, m_onSelect); });
    m_menu->addSeparator();
    for (const PlimLanguage language : PlimLanguage::sortedCases()) {
        QAction* action = m_menu->addAction(language.displayName());
        action->setData(language.rawValue());
        if (!following && language == m_language) {
            action->setIcon(check);
        }
        connect(action, &QAction::triggered, this, [this, language] {
            PlimLanguageSelectionWriter::chooseLanguage(m_state, language, m_onSelect);
        });
    }
}

QSize PlimLanguageMenuButton::sizeHint() const
{
    const QFontMetricsF fm(font());
    const qreal glyph = 11;
    return QSizeF(std::ceil(8 + glyph + 4 + fm.horizontalAdvance(text()) + 8 + 6),
                  std::ceil(4 + std::max(glyph, fm.height()) + 4 + 6))
        .toSize();
}

void PlimLanguageMenuButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = QRectF(rect()).adjusted(3, 3, -3, -3);
    if (hasFocus()) {
        PlimSquircle::focusRing(painter, shape, -1, plimColor(0xFFFFFF, 0.55));
    }
    PlimSquircle::fill(painter, shape, -1, PlimGlassTokens::surface2());
    PlimSquircle::innerBorder(painter, shape, -1, PlimGlassTokens::borderSubtle());
    const QFontMetricsF fm(font());
    const qreal glyph = 11;
    const qreal textWidth = fm.horizontalAdvance(text());
    const qreal total = glyph + 4 + textWidth;
    const qreal x = shape.center().x() - total / 2;
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const QRectF globe(rtl ? x + textWidth + 4 : x, shape.center().y() - glyph / 2, glyph, glyph);
    const QRectF label(rtl ? x : x + glyph + 4, shape.top(), textWidth, shape.height());
    PlimSymbol::paint(painter, globe, QStringLiteral("globe"), PlimGlassTokens::textPrimary());
    painter.setPen(PlimGlassTokens::textPrimary());
    painter.setFont(font());
    painter.drawText(label, Qt::AlignCenter, text());
}

void PlimLanguageMenuButton::showEvent(QShowEvent* event)
{
    m_state->syncFromDefaults();
    QAbstractButton::showEvent(event);
}

void PlimLanguageMenuButton::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Down) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}
