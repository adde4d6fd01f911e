/*
 * Lays out the typography controls and runs them in a loop with the view model: a click or drag
 * writes a setting through updateSettings(), and settingsChanged calls sync(), which puts the
 * stored values back into the controls. sync() blocks the signals of the font family control and
 * the sliders, so showing a value is not taken for a user's change. The theme tiles paint
 * themselves but do not move their own highlight. retranslate() fills in the texts and ends in
 * sync(), so the constructor calls it last, once the controls it touches exist.
 */
#include "ReaderTypographyPopover.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimTypography.h"
#include "ReadSettingsWords.h"
#include "ReadStudioViewModel.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

namespace {

QColor themeAccent()
{
    return PlimProductPalettes::accentColor(PlimProductPalette::deepAmber);
}

// The 14px handle is taller than the 4px groove, so it needs the margin of -5px to stand out above
// and below: 4 + 5 + 5 = 14. The accent goes in by its name(), which has the form #RRGGBB, so an
// alpha value in it would be lost.
QString sliderStyle(const QColor& accent)
{
    return QStringLiteral("QSlider::groove:horizontal { height: 4px; background: rgba(255,255,255,0.16);"
                          " border-radius: 2px; }"
                          "QSlider::sub-page:horizontal { background: %1; border-radius: 2px; }"
                          "QSlider::handle:horizontal { width: 14px; height: 14px; margin: -5px 0;"
                          " border-radius: 7px; background: #F4F1EC; }"
                          "QSlider::handle:horizontal:focus { border: 2px solid rgba(255,255,255,0.55); }")
        .arg(accent.name());
}

} // namespace

// ----- ReaderThemeTile ----------------------------------------------------------------------

ReaderThemeTile::ReaderThemeTile(ReaderTheme theme, const QColor& accent, QWidget* parent)
    : QAbstractButton(parent), m_theme(theme), m_accent(accent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The width stretches so that the two grid columns can fill the panel; the height stays at
    // what sizeHint() asks for.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// sync() calls this on every tile after each settings change, so an unchanged state returns before
// it costs a font change and a repaint.
void ReaderThemeTile::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    setFont(plimFont(PlimTextStyle::caption, selected ? QFont::Bold : QFont::Medium));
    update();
}

// Measured in bold whatever the state, so that selecting a tile does not change the size it asks
// for. The numbers match paintEvent(): margin 8, swatch 14, gap 7, text, margin 8. A name 60 wide
// and 16 high gives 97 by 28.
QSize ReaderThemeTile::sizeHint() const
{
    const QFontMetricsF fm(plimFont(PlimTextStyle::caption, QFont::Bold));
    return QSizeF(8 + 14 + 7 + fm.horizontalAdvance(text()) + 8, 6 + std::max<qreal>(14, fm.height()) + 6).toSize();
}

void ReaderThemeTile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half pixel taken off each side leaves room for antialiased edges within the widget; a
    // tile of 140 by 28 gives a shape of 139 by 27.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = m_selected ? m_accent : QColor(Qt::white);
    fill.setAlphaF(m_selected ? 0.18f : 0.06f);
    PlimSquircle::fill(painter, shape, 8, fill);
    if (m_selected)
        PlimSquircle::innerBorder(painter, shape, 8, m_accent, 1.2);
    if (hasFocus())
        PlimSquircle::focusRing(painter, shape, 8, plimColor(0xFFFFFF, 0.55));

    // Coordinates given to a painter are not mirrored by the layout direction, so the swatch is
    // placed by hand. In a tile 140 wide it starts at x = 8, or at 140 - 8 - 14 = 118 from right
    // to left.
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    const qreal swatchX = rtl ? width() - 8 - 14 : 8;
    const QRectF swatch(swatchX, (height() - 14) / 2.0, 14, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(plimColor(backgroundHex(m_theme)));
    painter.drawEllipse(swatch);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(plimColor(accentHex(m_theme)), 1.5));
    // Half of the 1.5 pen falls outside the path it draws, so the ellipse is drawn in by 0.75 and
    // the ring ends at the edge of the 14 wide swatch.
    painter.drawEllipse(swatch.adjusted(0.75, 0.75, -0.75, -0.75));

    painter.setPen(PlimGlassTokens::textPrimary());
    // The font is chosen here again because setSelected() sets the widget's font on a change of
    // state, so a tile that was not selected yet still has its default one.
    painter.setFont(plimFont(PlimTextStyle::caption, m_selected ? QFont::Bold : QFont::Medium));
    // Both rectangles leave out margins, swatch and gap, 37 in all. At a width of 140 the text
    // gets 103: from 29 to 132, or from 8 to 111 when the swatch starts at 118.
    const QRectF textRect = rtl ? QRectF(8, 0, width() - 8 - 14 - 7 - 8, height())
                                : QRectF(8 + 14 + 7, 0, width() - 8 - 14 - 7 - 8, height());
    // Needs the font set above, since fontMetrics() measures with the painter's current font. The
    // cast rounds down, so the shortened name is not given more room than the rectangle has.
    const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(textRect.width()));
    painter.drawText(textRect, Qt::AlignVCenter | (rtl ? Qt::AlignRight : Qt::AlignLeft) | Qt::TextSingleLine, shown);
}

// ----- ReaderTypographyPopover --------------------------------------------------------------

ReaderTypographyPopover::ReaderTypographyPopover(ReadStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(QStringLiteral("ReaderTypographyPopover"));
    // 300 points in the design; the wider fonts of Linux desktops need a little more for the theme names.
    setFixedWidth(320);
    const QColor accent = themeAccent();
    const QFont sectionFont = plimFont(PlimTextStyle::caption, QFont::DemiBold);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    // The labels start empty here and below; retranslate() gives them their words.
    m_title = plimLabel(QString(), plimFont(PlimTextStyle::headline), PlimGlassTokens::textPrimary(), this);
    column->addWidget(m_title);

    auto* themeSection = new QVBoxLayout;
    themeSection->setSpacing(6);
    m_themeTitle = plimLabel(QString(), sectionFont, PlimGlassTokens::textSecondary(), this);
    themeSection->addWidget(m_themeTitle);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(6);
    const auto& themes = allCases<ReaderTheme>();
    for (qsizetype i = 0; i < themes.size(); ++i) {
        auto* tile = new ReaderThemeTile(themes[i], accent, this);
        tile->setObjectName(QStringLiteral("typographyTheme_") + toString(themes[i]));
        // The handler runs long after this loop, so it keeps its own copy of the theme instead of
        // looking it up by i.
        const ReaderTheme theme = themes[i];
        connect(tile, &QAbstractButton::clicked, this, [this, theme] {
            m_viewModel.updateSettings([theme](ReadAppSettings& s) { s.typography.theme = theme; });
        });
        // Two tiles to a row: the tile with i = 3 goes to row 1, column 1, and i = 4 starts row 2.
        grid->addWidget(tile, static_cast<int>(i / 2), static_cast<int>(i % 2));
        m_tiles.append(tile);
    }
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    themeSection->addLayout(grid);
    column->addLayout(themeSection);

    auto* familySection = new QVBoxLayout;
    familySection->setSpacing(6);
    m_familyTitle = plimLabel(QString(), sectionFont, PlimGlassTokens::textSecondary(), this);
    familySection->addWidget(m_familyTitle);
    // The names are added in the order of allCases(), which lets both the handler below and sync()
    // use a segment's index as the index into that list.
    QStringList families;
    for (ReaderFontFamily family : allCases<ReaderFontFamily>())
        families << localizedName(family, m_viewModel.language());
    m_family = new PlimSegmentedControl(families, this);
    m_family->setObjectName(QStringLiteral("typographyFontFamily"));
    connect(m_family, &PlimSegmentedControl::selectionChanged, this, [this](int index) {
        const auto& all = allCases<ReaderFontFamily>();
        // Guards the lookup below, where an index outside the list, such as -1 for no selection,
        // would be out of bounds.
        if (index < 0 || index >= all.size())
            return;
        const ReaderFontFamily family = all[index];
        m_viewModel.updateSettings([family](ReadAppSettings& s) { s.typography.fontFamily = family; });
    });
    familySection->addWidget(m_family);
    column->addLayout(familySection);

    // Builds one row of name, value and slider and returns its three widgets for retranslate() and
    // sync(). The write function receives a whole slider step and turns it back into the setting's
    // own unit, the reverse of the matching Step function.
    const auto makeSlider = [&](const QString& name, int minimum, int maximum,
                                std::function<void(ReadAppSettings&, int)> write) {
        SliderRow row;
        auto* section = new QVBoxLayout;
        section->setSpacing(4);
        auto* header = new QHBoxLayout;
        header->setSpacing(6);
        row.label = plimLabel(QString(), sectionFont, PlimGlassTokens::textSecondary(), this);
        row.value = plimLabel(QString(), plimFont(PlimTextStyle::caption, QFont::Bold, true), PlimGlassTokens::textPrimary(), this);
        row.value->setObjectName(name + QStringLiteral("Value"));
        header->addWidget(row.label);
        header->addStretch(1);
        header->addWidget(row.value);
        section->addLayout(header);
        row.slider = new QSlider(Qt::Horizontal, this);
        row.slider->setObjectName(name);
        // Must come before valueChanged is connected: a range that leaves out 0 moves the new
        // slider to its minimum, and that signal would overwrite the stored setting.
        row.slider->setRange(minimum, maximum);
        row.slider->setSingleStep(1);
        // Two steps for a page key or a click in the groove: 1 pt of font size, 0.10 of line
        // height or 40 px of width.
        row.slider->setPageStep(2);
        row.slider->setStyleSheet(sliderStyle(accent));
        row.slider->setCursor(Qt::PointingHandCursor);
        connect(row.slider, &QSlider::valueChanged, this, [this, write](int value) {
            m_viewModel.updateSettings([write, value](ReadAppSettings& s) { write(s, value); });
        });
        section->addWidget(row.slider);
        column->addLayout(section);
        return row;
    };
    // A step is half a point: 18 pt sits at 36, and 37 writes 18.5.
    m_size = makeSlider(QStringLiteral("typographyFontSize"), fontSizeStep(ReaderTypographySettings::fontSizeRange.lower),
                        fontSizeStep(ReaderTypographySettings::fontSizeRange.upper),
                        [](ReadAppSettings& s, int step) { s.typography.fontSize = step / 2.0; });
    // A step is 0.05: a line height of 1.60 sits at 32, and 33 writes 1.65.
    m_lineHeight = makeSlider(QStringLiteral("typographyLineHeight"),
                              lineHeightStep(ReaderTypographySettings::lineHeightRange.lower),
                              lineHeightStep(ReaderTypographySettings::lineHeightRange.upper),
                              [](ReadAppSettings& s, int step) { s.typography.lineHeightMultiple = step / 20.0; });
    // A step is 20 px: a width of 720 sits at 36, and 37 writes 740.
    m_width = makeSlider(QStringLiteral("typographyColumnWidth"),
                         columnWidthStep(ReaderTypographySettings::columnWidthRange.lower),
                         columnWidthStep(ReaderTypographySettings::columnWidthRange.upper),
                         [](ReadAppSettings& s, int step) { s.typography.columnMaxWidth = step * 20.0; });

    connect(&m_viewModel, &ReadStudioViewModel::settingsChanged, this, &ReaderTypographyPopover::sync);
    connect(&m_viewModel, &ReadStudioViewModel::languageChanged, this, &ReaderTypographyPopover::retranslate);
    retranslate();
}

QString ReaderTypographyPopover::fontSizeText(double size)
{
    return QString::number(std::isfinite(size) ? std::lround(size) : 0) + QStringLiteral(" pt");
}

// asprintf() writes a decimal point whatever the system's locale; the character added after it is
// the multiplication sign.
QString ReaderTypographyPopover::lineHeightText(double multiple)
{
    return QString::asprintf("%.2f", std::isfinite(multiple) ? multiple : 0.0) + QChar(0x00D7);
}

QString ReaderTypographyPopover::columnWidthText(double width)
{
    return QString::number(std::isfinite(width) ? std::lround(width) : 0) + QStringLiteral(" px");
}

// Also serves as the first fill of the panel, where the sync() at its end shows the stored
// settings for the first time.
void ReaderTypographyPopover::retranslate()
{
    m_title->setText(m_viewModel.t(QStringLiteral("Reading Typography & Theme"), QStringLiteral("Okuma Tipografisi ve Tema")));
    const PlimLanguage language = m_viewModel.language();
    m_themeTitle->setText(ReadSettingsWords::theme.in(language));
    m_familyTitle->setText(ReadSettingsWords::fontFamily.in(language));
    m_size.label->setText(ReadSettingsWords::fontSize.in(language));
    m_lineHeight.label->setText(ReadSettingsWords::lineHeight.in(language));
    m_width.label->setText(ReadSettingsWords::readingWidth.in(language));
    for (ReaderThemeTile* tile : std::as_const(m_tiles))
        tile->setText(localizedName(tile->theme(), language));
    sync();
}

// Reads the settings and writes none, so it may run at any time after the constructor has built
// the controls.
void ReaderTypographyPopover::sync()
{
    const ReaderTypographySettings& typography = m_viewModel.settings().typography;
    for (ReaderThemeTile* tile : std::as_const(m_tiles))
        tile->setSelected(tile->theme() == typography.theme);
    {
        // Without the blocker a selectionChanged sent from here would write the font family back
        // while it is being shown.
        const QSignalBlocker block(m_family);
        m_family->setSelectedIndex(static_cast<int>(allCases<ReaderFontFamily>().indexOf(typography.fontFamily)));
    }
    const auto show = [](const SliderRow& row, int step, const QString& text) {
        // The slider can show whole steps alone, while the text uses the stored number. A width of
        // 730 puts the slider at 37, which stands for 740, beside the text "730 px"; unblocked,
        // valueChanged would then store 740.
        const QSignalBlocker block(row.slider);
        row.slider->setValue(step);
        row.value->setText(text);
    };
    show(m_size, fontSizeStep(typography.fontSize), fontSizeText(typography.fontSize));
    show(m_lineHeight, lineHeightStep(typography.lineHeightMultiple), lineHeightText(typography.lineHeightMultiple));
    show(m_width, columnWidthStep(typography.columnMaxWidth), columnWidthText(typography.columnMaxWidth));
}
