#include "StudioSheetFrame.h"

#include "LumiformTheme.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimTypography.h"
#include "StudioFocusInSight.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The frame's content column: as tall as its content where there is room (its size hint
// follows the content's height at its width), down to a few rows where there is not, when
// it scrolls.
class SheetBody : public PlimVerticalScrollArea {
public:
    explicit SheetBody(QWidget* parent) : PlimVerticalScrollArea(parent)
    {
        setObjectName(QStringLiteral("sheetBody"));
        setFocusPolicy(Qt::NoFocus);
        auto* content = new QWidget(this);
        content->setObjectName(QStringLiteral("sheetBodyContent"));
        m_column = new QVBoxLayout(content);
        m_column->setContentsMargins(0, 0, 0, 0);
        m_column->setSpacing(14);
        setContent(content);
        // A field given the focus (the first one as the sheet opens, a click, a shortcut)
        // is scrolled into sight, not only one reached by Tab, also as the column gets its
        // size after the focus.
        new StudioFocusInSight(this);
    }
    QVBoxLayout* column() const { return m_column; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        const QWidget* content = widget();
        return content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height();
    }
    QSize sizeHint() const override
    {
        const QSize content = widget()->sizeHint();
        return { content.width(), heightForWidth(content.width()) };
    }
    QSize minimumSizeHint() const override
    {
        // Room for about one captioned field before it scrolls.
        return { widget()->minimumSizeHint().width(), std::min(sizeHint().height(), 56) };
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The content grew or shrank (a note shown): the frame asks its host for a new size.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return PlimVerticalScrollArea::eventFilter(watched, event);
    }

private:
    QVBoxLayout* m_column;
};

} // namespace

StudioSheetFrame::StudioSheetFrame(const QString& symbol, int width, QWidget* parent)
    : QWidget(parent)
{
    setFixedWidth(width);
    setAttribute(Qt::WA_StyledBackground, false);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(new PlimSymbolView(symbol, 15, PlimGlassTokens::textPrimary(), this));
    m_title = plimLabel(QString(), plimFont(PlimTextStyle::headline), PlimGlassTokens::textPrimary(), this);
    m_title->setObjectName(QStringLiteral("sheetTitle"));
    header->addWidget(m_title, 1);
    m_close = new PlimSymbolButton(QStringLiteral("xmark.circle.fill"), 16, PlimGlassTokens::textSecondary(), QString(), this);
    m_close->setObjectName(QStringLiteral("sheetCloseButton"));
    header->addWidget(m_close);
    column->addLayout(header);

    auto* body = new SheetBody(this);
    m_content = body->column();
    column->addWidget(body, 1);
    m_footer = new QVBoxLayout;
    m_footer->setSpacing(14);
    column->addLayout(m_footer);

    connect(m_close, &QAbstractButton::clicked, this, &StudioSheetFrame::closeRequested);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &StudioSheetFrame::closeRequested);
}

void StudioSheetFrame::setTitle(const QString& title)
{
    m_title->setText(title);
}

QString StudioSheetFrame::title() const
{
    return m_title->text();
}

QLabel* StudioSheetFrame::addCaptionedField(const QString& caption, QWidget* field)
{
    auto* group = new QVBoxLayout;
    group->setSpacing(6);
    QLabel* label = plimLabel(caption, plimFont(PlimTextStyle::caption, QFont::DemiBold), PlimGlassTokens::textSecondary(), this);
    label->setBuddy(field);
    group->addWidget(label);
    group->addWidget(field);
    m_content->addLayout(group);
    return label;
}

QHBoxLayout* StudioSheetFrame::addButtonRow(const QList<QWidget*>& leading, const QList<QWidget*>& trailing)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (QWidget* widget : leading)
        row->addWidget(widget);
    row->addStretch(1);
    for (QWidget* widget : trailing)
        row->addWidget(widget);
    m_footer->addLayout(row);
    return row;
}

QLineEdit* StudioSheetFrame::makeField(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setPlaceholderText(placeholder);
    plimGlassInputField(field, 7, 10, 7);
    return field;
}

void StudioSheetFrame::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF shape = QRectF(rect());
    painter.save();
    painter.setClipPath(PlimSquircle::roundedRect(shape, cornerRadius));
    PlimGroundBackground::paint(painter, shape, PlimProductPalette::deepAmber, layoutDirection());
    painter.restore();
    PlimSquircle::innerBorder(painter, shape, cornerRadius, PlimGlassTokens::borderStrong());
}
