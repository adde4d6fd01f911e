/*
 * Turns design sizes into fonts, and makes labels and tooltips show text literally. A size goes
 * from style to points to a QFont scaled by the primary screen's density. plimLabel passes each
 * new label through plimMakePlainLabel, which hooks it to one shared event filter; that filter
 * realigns the label when its direction or parent changes and keeps its only state on the label
 * itself, as a dynamic property.
 */
#include "PlimTypography.h"

#include "PlimTextFit.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace {

// The result is finite and above zero, so plimFont can divide by it; without a screen it is 96.
qreal logicalDpi()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    return (std::isfinite(dpi) && dpi > 0) ? dpi : 96.0;
}

} // namespace

QFont plimFont(qreal points, QFont::Weight weight, bool monospaced, bool rounded)
{
    QFont font = monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    if (rounded && !monospaced) {
        font.setStyleHint(QFont::SansSerif);
    }
    // At 96 dpi, 13 design points become 13 * 72 / 96 = 9.75 typographic points, which draw 13
    // logical pixels high. The floor of 1 keeps the size positive, as QFont requires.
    font.setPointSizeF(std::max<qreal>(1.0, points) * 72.0 / logicalDpi());
    font.setWeight(weight);
    font.setKerning(true);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

qreal plimTextStylePoints(PlimTextStyle style)
{
    switch (style) {
    case PlimTextStyle::caption2: return 10;
    case PlimTextStyle::caption: return 10.5;
    case PlimTextStyle::footnote: return 10.5;
    case PlimTextStyle::subheadline: return 11;
    case PlimTextStyle::callout: return 12;
    case PlimTextStyle::body: return 13;
    case PlimTextStyle::headline: return 13;
    case PlimTextStyle::title3: return 15;
    }
    return 13;
}

QFont plimFont(PlimTextStyle style, std::optional<QFont::Weight> weight, bool monospaced)
{
    // Headline and body share the size 13; only this default weight sets them apart.
    const QFont::Weight fallback = style == PlimTextStyle::headline ? QFont::DemiBold : QFont::Normal;
    return plimFont(plimTextStylePoints(style), weight.value_or(fallback), monospaced);
}

namespace {

// Keeps a label's leading alignment on the interface's leading side. QLabel aligns plain
// text by the text's own direction, so an untranslated (left-to-right) text in a
// right-to-left window would stay on the left. A label aligned left (the default) or last
// aligned by this filter follows its layout direction; explicit centre or right alignments
// are left alone.
class LeadingAlignment : public QObject {
public:
    // Never destroyed: labels still alive at the program's end may still filter through it.
    static LeadingAlignment& shared()
    {
        static auto* const filter = new LeadingAlignment;
        return *filter;
    }
    static void apply(QLabel* label)
    {
        const Qt::Alignment alignment = label->alignment();
        const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
        // An unset property reads as 0, an empty alignment, which marks a label this filter has
        // not aligned yet.
        const Qt::Alignment owned = Qt::Alignment::fromInt(label->property(kOwned).toInt());
        if (horizontal != Qt::AlignLeft && (owned == Qt::Alignment() || horizontal != owned)) {
            return;
        }
        // AlignAbsolute stops Qt from mirroring the side again, and also tells the filter's own
        // right alignment from a plain AlignRight chosen by a caller.
        const Qt::Alignment wanted =
            Qt::AlignAbsolute | (label->layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft);
        label->setProperty(kOwned, int(wanted));
        if (horizontal != wanted) {
            label->setAlignment(wanted | (alignment & Qt::AlignVertical_Mask));
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
        case QEvent::LayoutDirectionChange:
        case QEvent::ParentChange:
            if (auto* label = qobject_cast<QLabel*>(watched)) {
                apply(label);
            }
            break;
        default:
            break;
        }
        return false;
    }

private:
    static constexpr const char* kOwned = "plimLeadingAlignment";
};

} // namespace

void plimMakePlainLabel(QLabel* label, const QColor& color)
{
    label->installEventFilter(&LeadingAlignment::shared());
    // Applied at once as well, since a label already polished may get no further event that
    // triggers the filter.
    LeadingAlignment::apply(label);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    label->setPalette(palette);
}

QLabel* plimLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // The plain format is set before the text, so the text is never tested for markup.
    plimMakePlainLabel(label, color);
    label->setFont(font);
    label->setText(text);
    return label;
}

QString plimToolTip(const QString& text)
{
    // Converting an empty text would give a non-empty paragraph, and so an empty tooltip box.
    // Marks are bounded before the markup is added.
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(plimBoundedMarks(text), Qt::WhiteSpaceNormal);
}
