/*
 * Builds a feedback form, sends its contents through the shared feedback port and then swaps the
 * form for a receipt. The sheet's state sits in members such as m_kind, m_hint, m_error,
 * m_screenshots, m_submitting and m_receipt; the slots change these and then have refresh(), or a
 * narrower helper, write them into the widgets. The answer to a submission comes back through a
 * callback guarded by a shared flag, because the sheet may be gone by then. The small classes at
 * the top paint the kind buttons, the accent button and the thumbnails.
 */
#include "PlimFeedbackSheet.h"

#include "PlimAppIdentity.h"
#include "PlimFileIO.h"
#include "PlimGlassComponents.h"
#include "PlimSquircle.h"
#include "PlimSymbol.h"
#include "PlimText.h"
#include "PlimTypography.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QBuffer>

namespace {

// One kind of the kind grid: symbol, title, selected look in the accent colour.
class KindButton : public QAbstractButton {
public:
    KindButton(PlimFeedbackPort::Kind kind, QString title, QColor accent, QWidget* parent)
        : QAbstractButton(parent), kind(kind), m_accent(accent)
    {
        setText(title);
        // Checkable, but in no button group: a click on the kind already selected first unchecks
        // it, and the sheet's refreshKinds() then restores the check from m_kind. Without that
        // step the grid could show no selection.
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        // Measured in the demi-bold font of the selected state, although an unselected button
        // paints in medium, so the hint does not change when the selection moves.
        const QFontMetricsF fm(plimFont(PlimTextStyle::caption, QFont::DemiBold));
        // Across: 10 padding, 13 symbol, 8 gap, the text and 10 padding, so a text 80 wide asks
        // for 121. The same numbers return in paintEvent(), where 21 is symbol plus gap; change
        // them together.
        return QSizeF(10 + 13 + 8 + fm.horizontalAdvance(text()) + 10, 8 + std::max<qreal>(13, fm.height()) + 8).toSize();
    }
    const PlimFeedbackPort::Kind kind;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF shape = QRectF(rect()).adjusted(1, 1, -1, -1);
        const bool selected = isChecked();
        if (hasFocus()) {
            // The ring's rectangle is 2 smaller on each side than the button's shape, and its
            // radius 8 is the shape's 10 less those 2, which keeps the two corner curves parallel.
            PlimSquircle::focusRing(painter, shape.adjusted(2, 2, -2, -2), 8, plimColor(0xFFFFFF, 0.55));
        }
        PlimSquircle::fill(painter, shape, 10, selected ? PlimGlassTokens::surface3() : PlimGlassTokens::surface1());
        QColor edge = m_accent;
        edge.setAlphaF(0.85f);
        PlimSquircle::innerBorder(painter, shape, 10, selected ? edge : PlimGlassTokens::borderSubtle());
        const QRectF content = shape.adjusted(10, 8, -10, -8);
        const bool rtl = layoutDirection() == Qt::RightToLeft;
        // Painter coordinates are not mirrored for right-to-left layouts, so the symbol is placed
        // by hand. With content from 0 to 100 it starts at 0, or at 87 in right-to-left.
        const QRectF symbol(rtl ? content.right() - 13 : content.left(), content.center().y() - 6.5, 13, 13);
        PlimSymbol::paint(painter, symbol, PlimFeedbackPort::symbolName(kind),
                          selected ? m_accent : PlimGlassTokens::textSecondary());
        const QFont font = plimFont(PlimTextStyle::caption, selected ? QFont::DemiBold : QFont::Medium);
        painter.setFont(font);
        painter.setPen(Qt::white);
        // The text gives up 21 on the symbol's side: with content from 0 to 100 it covers 21 to
        // 100, or 0 to 79 in right-to-left.
        const QRectF textRect = rtl ? QRectF(content.left(), content.top(), content.width() - 21, content.height())
                                    : QRectF(content.left() + 21, content.top(), content.width() - 21, content.height());
        // Eliding measures with the font just set on the painter; measuring with the other weight
        // could cut a title that fits or let one run over its rectangle.
        painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeading,
                         QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        // Return and Enter go through click(), so they emit the same clicked signal as the mouse
        // and reach setKind(). Other keys, Space among them, keep the base class's handling.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    QColor m_accent;
};

// The send and Done buttons: the platform's prominent button, tinted with the accent colour;
// while busy it shows a small spinning ring before its label.
class AccentButton : public PlimStyledButton {
public:
    AccentButton(const QString& text, QColor accent, QWidget* parent) : PlimStyledButton(text, parent), m_accent(accent)
    {
        setFont(plimFont(PlimTextStyle::callout, QFont::DemiBold));
        // A tick about every 16 ms turns the ring by 8 degrees, so one round takes 45 ticks,
        // roughly 0.7 seconds. The modulo keeps the angle below 360.
        m_spin.setInterval(16);
        QObject::connect(&m_spin, &QTimer::timeout, this, [this] {
            m_angle = (m_angle + 8) % 360;
            update();
        });
    }
    qreal cornerRadius() const override { return 8; }
    void setBusy(bool busy)
    {
        // The timer runs only while busy, so an idle button causes no repaints. The size hint
        // depends on m_busy, hence updateGeometry(): without it the layout would keep the old
        // width and the ring would take room from the label.
        m_busy = busy;
        busy ? m_spin.start() : m_spin.stop();
        updateGeometry();
        update();
    }
    QSize sizeHint() const override
    {
        // The extra 16 is the ring's 11 plus a gap of 5, the same amount by which paintEvent()
        // moves the label while busy.
        QSize size = PlimStyledButton::sizeHint();
        return m_busy ? size + QSize(16, 0) : size;
    }

protected:
    QMarginsF insets() const override { return {14, 7, 14, 7}; }
    // The sheet disables the send button while a submission runs. Testing m_busy as well keeps the
    // label at full strength then, so sending does not look like being unavailable; the fill below
    // follows the same rule.
    QColor labelColor() const override { return isEnabled() || m_busy ? plimColor(0x000000, 0.88) : plimColor(0x000000, 0.5); }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF shape = shapeRect();
        if (hasFocus()) {
            PlimSquircle::focusRing(painter, shape, cornerRadius(), plimColor(0xFFFFFF, 0.6));
        }
        QColor fill = m_accent;
        if (isDown()) {
            fill = fill.darker(112);
        }
        if (!isEnabled() && !m_busy) {
            fill.setAlphaF(0.45f);
        }
        PlimSquircle::fill(painter, shape, cornerRadius(), fill);
        QRectF label = shape.marginsRemoved(insets());
        if (m_busy) {
            const QRectF ring(label.left(), label.center().y() - 5.5, 11, 11);
            painter.setPen(QPen(plimColor(0x000000, 0.7), 1.6, Qt::SolidLine, Qt::RoundCap));
            // drawArc() counts in sixteenths of a degree and runs counter-clockwise for positive
            // values. The negated angle therefore makes the ring turn clockwise, and 270 * 16
            // draws three quarters of a circle.
            painter.drawArc(ring, -m_angle * 16, 270 * 16);
            label.setLeft(label.left() + 16);
        }
        paintLabel(painter, label);
    }

private:
    QColor m_accent;
    bool m_busy = false;
    int m_angle = 0;
    QTimer m_spin;
};

// A screenshot's thumbnail, scaled to fill 112 x 68 and clipped to radius 8.
class Thumbnail : public QWidget {
public:
    Thumbnail(QImage image, QWidget* parent) : QWidget(parent), m_image(std::move(image)) { setFixedSize(112, 68); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.setClipPath(PlimSquircle::roundedRect(QRectF(rect()), 8));
        // Scaling by expanding covers the whole tile and lets the longer side overflow. A 1920 x
        // 1080 image becomes about 120.9 x 68, is drawn from x = -4.4, and the clip path cuts the
        // overflow evenly on both sides.
        const QSizeF target = QSizeF(m_image.size()).scaled(QSizeF(size()), Qt::KeepAspectRatioByExpanding);
        const QRectF drawn(QPointF((width() - target.width()) / 2, (height() - target.height()) / 2), target);
        painter.drawImage(drawn, m_image);
    }

private:
    QImage m_image;
};

// The message field: asks for its minimum height only and grows into spare height, so a
// longer form (screenshots, an error) fits before anything has to scroll.
class MessageEdit : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    QSize sizeHint() const override { return QSize(QPlainTextEdit::sizeHint().width(), minimumHeight()); }
};

QLabel* caption(const QString& text, QWidget* parent)
{
    return plimLabel(text, plimFont(PlimTextStyle::caption, QFont::DemiBold), PlimGlassTokens::textSecondary(), parent);
}

// Stacks a caption over a field and returns the box around both. Adding the field to the layout
// makes the box its parent, so the field lives and dies with the box and not directly with the
// card it was created on. The title doubles as accessible name, as the caption is a separate
// widget.
QWidget* labelled(const QString& title, QWidget* field, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QLabel* label = caption(title, box);
    label->setBuddy(field);
    column->addWidget(label);
    // The stretch hands spare height to the field, not to the caption; the message field relies on
    // this to grow.
    column->addWidget(field, 1);
    field->setAccessibleName(title);
    return box;
}

void clearLayout(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Hidden at once, so the old widget does not linger on screen until the event loop
            // deletes it.
            widget->hide();
            // Deletion is deferred because the call can come from inside the widget's own click: a
            // thumbnail's remove button leads to removeScreenshot(), refresh() and back to here.
            // Deleting directly would destroy the button while its signal is still being
            // delivered.
            widget->deleteLater();
        }
        // takeAt() hands the item over to the caller, so it has to be deleted here; the widget it
        // pointed to is not deleted along with it.
        delete item;
    }
}

} // namespace

PlimFeedbackSheet::PlimFeedbackSheet(QString appName, PlimAppVersion version, PlimProductPalette palette,
                                     PlimLanguage language, std::optional<QString> baseURL,
                                     std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), m_appName(std::move(appName)), m_version(std::move(version)), m_palette(palette),
      m_language(language), m_baseURL(std::move(baseURL)), m_onClose(std::move(onClose))
{
    setObjectName(QStringLiteral("plimFeedbackSheet"));
    setLayoutDirection(language.isRTL() ? Qt::RightToLeft : Qt::LeftToRight);
    setLocale(language.locale());
    setMinimumSize(560, 540);
    // The default picker opens a native or Qt file dialog. It is a replaceable function, so that
    // setFilePicker() can supply paths without a dialog.
    m_filePicker = [this] {
        return QFileDialog::getOpenFileNames(this, t("Choose Image…", "Görsel Seç…"), QString(),
                                             QStringLiteral("%1 (*.png *.jpg *.jpeg *.webp *.gif)")
                                                 .arg(t("Images", "Görseller")));
    };

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new PlimVerticalScrollArea(this);
    outer->addWidget(scroll);
    auto* column = new QWidget(scroll);
    auto* layout = new QVBoxLayout(column);
    // The buttons below the scroll area keep the bottom margin.
    layout->setContentsMargins(20, 20, 20, 6);
    layout->setSpacing(16);
    layout->addWidget(buildHeader());
    // The form and the receipt share the place; only one is shown (and sized) at a time.
    m_form = buildForm();
    // buildForm() has to run before m_footer is added below, because it creates the footer as a
    // side effect.
    m_receiptCard = buildReceiptCard();
    layout->addWidget(m_form, 1);
    layout->addWidget(m_receiptCard);
    // This stretch has to stay the last item of the column: refresh() finds it by the index
    // count() - 1 and gives it the spare height while the receipt is shown.
    layout->addStretch(0);
    scroll->setContent(column);
    // The buttons sit outside the scroll area, so they stay in view however long the form gets.
    outer->addWidget(m_footer);
    if (m_onClose) {
        // Escape is bound only if there is something to close. The context includes child widgets,
        // so the key also works while the cursor is in a text field, but not from other parts of a
        // surrounding window.
        auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
        connect(escape, &QShortcut::activated, this, [this] { m_onClose(); });
    }
    // Has to come last: it writes to the labels, buttons and cards created above and would meet
    // unset pointers any earlier.
    refresh();
}

// Turns the shared flag off before the members are destroyed, which tells a submission callback
// that is still pending to leave the sheet alone.
PlimFeedbackSheet::~PlimFeedbackSheet()
{
    *m_alive = false;
}

// Picks the text for the sheet's language. The literals are decoded as UTF-8, which keeps the
// Turkish letters and the ellipsis intact.
QString PlimFeedbackSheet::t(const char* en, const char* tr) const
{
    return plimText(QString::fromUtf8(en), QString::fromUtf8(tr), {}, m_language);
}

// An empty function is accepted: pickScreenshotsFromDisk() then acts as if no file had been
// chosen.
void PlimFeedbackSheet::setFilePicker(std::function<QStringList()> picker)
{
    m_filePicker = std::move(picker);
}

QWidget* PlimFeedbackSheet::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    const auto identity = PlimAppIdentities::resolve(m_appName);
    // A name that resolves to no known identity falls back to the running application's mark, so
    // the header has a mark either way.
    row->addWidget(new PlimBrandMark(28, identity ? PlimBrandMarkStyle::app(*identity) : PlimBrandMarkStyle::currentApp(),
                                     header),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(4);
    QLabel* title = plimLabel(t("We continuously improve our programs by listening to you",
                                "Sizi dinleyerek programlarımızı sürekli geliştiriyoruz"),
                              plimFont(16, QFont::Bold), Qt::white, header);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    texts->addWidget(title);
    // Each language gets a whole sentence with the name joined in, because the name's place
    // differs: after "Spotted a bug in" in English, at the very start in Turkish.
    QLabel* subtitle = plimLabel(
        plimText(QStringLiteral("Spotted a bug in ") + m_appName
                     + QStringLiteral(", have a feature wish, or a new app idea? Share your email and an optional screenshot."),
                 m_appName
                     + QStringLiteral(" içinde bir hata mı gördünüz, özellik öneriniz ya da yeni bir program fikriniz mi var? E-postanız ve ekran görüntüsüyle bize yazın."),
                 {}, m_language),
        plimFont(PlimTextStyle::caption), PlimGlassTokens::textSecondary(), header);
    subtitle->setWordWrap(true);
    subtitle->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    texts->addWidget(subtitle);
    texts->addStretch(1);
    row->addLayout(texts, 1);
    if (m_onClose) {
        auto* close = new PlimSymbolButton(QStringLiteral("xmark.circle.fill"), 18, PlimGlassTokens::textSecondary(),
                                           t("Close", "Kapat"), header);
        close->setObjectName(QStringLiteral("plimCloseButton"));
        connect(close, &QAbstractButton::clicked, this, [this] { m_onClose(); });
        row->addWidget(close, 0, Qt::AlignTop);
    }
    return header;
}

// Returns the form but also creates m_footer, which is parented to the sheet and not to the form.
// The two therefore have to be shown and hidden separately, as refresh() does.
QWidget* PlimFeedbackSheet::buildForm()
{
    auto* form = new QWidget(this);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(buildKindCard());
    column->addWidget(buildContactCard(), 1);
    column->addWidget(buildScreenshotCard());

    // The lambda works on a copy of the danger colour, since the alpha has to be lowered before
    // the plate receives it.
    m_errorRow = new PlimGlassPlate([] { QColor c = PlimGlassTokens::danger(); c.setAlphaF(0.22f); return c; }(), 10, form);
    m_errorRow->setObjectName(QStringLiteral("plimFeedbackError"));
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(10, 10, 10, 10);
    errorLayout->setSpacing(8);
    errorLayout->addWidget(new PlimSymbolView(QStringLiteral("exclamationmark.triangle.fill"), 14,
                                              PlimGlassTokens::warning(), m_errorRow), 0, Qt::AlignTop);
    // Created empty; setError() and refresh() fill it and decide whether its row is visible.
    m_errorLabel = plimLabel(QString(), plimFont(PlimTextStyle::caption), Qt::white, m_errorRow);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setObjectName(QStringLiteral("plimFeedbackErrorText"));
    errorLayout->addWidget(m_errorLabel, 1);
    column->addWidget(m_errorRow);

    m_footer = new QWidget(this);
    m_footer->setObjectName(QStringLiteral("plimFeedbackButtons"));
    auto* buttons = new QHBoxLayout(m_footer);
    buttons->setContentsMargins(20, 10, 20, 16);
    buttons->setSpacing(10);
    auto* browser = plimCompactGlassButton(t("Open in Browser", "Tarayıcıda Aç"), QStringLiteral("safari"),
                                           QStringLiteral("plimOpenInBrowser"), m_footer);
    connect(browser, &QAbstractButton::clicked, this, &PlimFeedbackSheet::openInBrowser);
    buttons->addWidget(browser);
    buttons->addStretch(1);
    QLabel* footer = plimLabel(m_appName + QStringLiteral(" v") + m_version.shortVersion,
                               plimFont(PlimTextStyle::caption2, {}, true), PlimGlassTokens::textMuted(), m_footer);
    footer->setObjectName(QStringLiteral("plimFeedbackFooter"));
    buttons->addWidget(footer);
    auto* send = new AccentButton(t("Send Feedback", "Geri Bildirimi Gönder"), PlimProductPalettes::accentColor(m_palette),
                                  m_footer);
    send->setObjectName(QStringLiteral("plimSendFeedback"));
    connect(send, &QAbstractButton::clicked, this, &PlimFeedbackSheet::submitFeedback);
    m_send = send;
    buttons->addWidget(send);
    return form;
}

QWidget* PlimFeedbackSheet::buildKindCard()
{
    auto* card = new PlimGlassCard(14, 14, this);
    card->setObjectName(QStringLiteral("plimFeedbackKindCard"));
    card->contentLayout()->setSpacing(10);
    card->contentLayout()->addWidget(caption(t("What is this about?", "Konu türü"), card));
    auto* grid = new QGridLayout();
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(8);
    const QColor accent = PlimProductPalettes::accentColor(m_palette);
    int index = 0;
    // The buttons fill two columns row by row: index 2 lands in row 1, column 0, and an odd last
    // kind stands alone on the left of its row (on the right in right-to-left).
    for (const PlimFeedbackPort::Kind kind : PlimFeedbackPort::allKinds()) {
        auto* button = new KindButton(kind, PlimFeedbackPort::title(kind, m_language), accent, card);
        button->setObjectName(QStringLiteral("plimKind_") + PlimFeedbackPort::rawValue(kind));
        // The kind is captured by value because the loop variable is gone by the time of a click.
        connect(button, &QAbstractButton::clicked, this, [this, kind] { setKind(kind); });
        grid->addWidget(button, index / 2, index % 2);
        m_kindButtons.append(button);
        ++index;
    }
    // Equal stretch gives both columns the same width whatever the length of their titles.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    card->contentLayout()->addLayout(grid);
    return card;
}

QWidget* PlimFeedbackSheet::buildContactCard()
{
    auto* card = new PlimGlassCard(14, 14, this);
    card->setObjectName(QStringLiteral("plimFeedbackContactCard"));
    card->contentLayout()->setSpacing(12);
    m_email = new QLineEdit(card);
    m_email->setObjectName(QStringLiteral("plimFeedbackEmail"));
    m_email->setPlaceholderText(t("name@example.com", "adiniz@ornek.com"));
    m_name = new QLineEdit(card);
    m_name->setObjectName(QStringLiteral("plimFeedbackName"));
    m_name->setPlaceholderText(t("Optional", "Opsiyonel"));
    m_subject = new QLineEdit(card);
    m_subject->setObjectName(QStringLiteral("plimFeedbackSubject"));
    m_subject->setPlaceholderText(t("Summarize in one line…", "Konuyu tek cümlede özetleyin…"));
    for (QLineEdit* field : {m_email, m_name, m_subject}) {
        plimGlassInputField(field, 8, 9, 6);
    }
    m_message = new MessageEdit(card);
    m_message->setObjectName(QStringLiteral("plimFeedbackMessage"));
    // Tab moves on to the next widget and is not typed into the text, so the keyboard can leave
    // the message field.
    m_message->setTabChangesFocus(true);
    // MessageEdit also reports this minimum as its preferred height, so the one number sets both.
    m_message->setMinimumHeight(105);
    plimGlassInputField(m_message, 8, 6, 6, PlimGlassTokens::surface1());
    m_message->setFont(plimFont(13));

    auto* pair = new QHBoxLayout();
    pair->setSpacing(10);
    pair->addWidget(labelled(t("Your Email *", "E-posta Adresiniz *"), m_email, card), 1);
    pair->addWidget(labelled(t("Name (optional)", "Adınız (opsiyonel)"), m_name, card), 1);
    card->contentLayout()->addLayout(pair);
    card->contentLayout()->addWidget(labelled(t("Short Title *", "Kısa Başlık *"), m_subject, card));
    // Last link in a chain of stretch factors that runs from the sheet's column through the form
    // and this card to the message field. Dropping any one of them stops spare height from
    // reaching the field.
    card->contentLayout()->addWidget(labelled(t("Details *", "Detaylar / Fikriniz *"), m_message, card), 1);
    return card;
}

QWidget* PlimFeedbackSheet::buildScreenshotCard()
{
    auto* card = new PlimGlassCard(14, 14, this);
    card->setObjectName(QStringLiteral("plimFeedbackScreenshotCard"));
    card->contentLayout()->setSpacing(10);
    auto* top = new QHBoxLayout();
    top->setSpacing(8);
    // The 5 is written out in both texts, while the limit actually applied is
    // PlimFeedbackPort::maxScreenshots; a new limit has to be entered here too.
    QWidget* label = plimSymbolLabel(QStringLiteral("photo.on.rectangle.angled"),
                                     t("Screenshots (optional, up to 5)", "Ekran Görüntüleri (opsiyonel, en fazla 5)"),
                                     plimFont(PlimTextStyle::caption, QFont::DemiBold), Qt::white, Qt::white, card);
    // A long heading (Turkish) wraps beside the buttons instead of being cut.
    if (auto* text = label->findChild<QLabel*>(QStringLiteral("plimSymbolLabelText"))) {
        text->setWordWrap(true);
    }
    top->addWidget(label, 1);
    auto* paste = plimCompactGlassButton(t("Paste Clipboard", "Panodan Yapıştır"), QStringLiteral("doc.on.clipboard"),
                                         QStringLiteral("plimPasteClipboard"), card);
    connect(paste, &QAbstractButton::clicked, this, &PlimFeedbackSheet::pasteFromClipboard);
    auto* choose = plimCompactGlassButton(t("Choose Image…", "Görsel Seç…"), QStringLiteral("plus.circle"),
                                          QStringLiteral("plimChooseImage"), card);
    connect(choose, &QAbstractButton::clicked, this, &PlimFeedbackSheet::pickScreenshotsFromDisk);
    top->addWidget(paste);
    top->addWidget(choose);
    card->contentLayout()->addLayout(top);
    m_hintLabel = plimLabel(QString(), plimFont(PlimTextStyle::caption2), PlimGlassTokens::textSecondary(), card);
    m_hintLabel->setObjectName(QStringLiteral("plimFeedbackHint"));
    m_hintLabel->setWordWrap(true);
    card->contentLayout()->addWidget(m_hintLabel);
    auto* strip = new QScrollArea(card);
    strip->setObjectName(QStringLiteral("plimScreenshotStrip"));
    plimGlassScrollArea(strip);
    // Lets the row's size follow its contents as refreshScreenshots() adds and removes cards;
    // otherwise the row would keep its own size whatever it holds.
    strip->setWidgetResizable(true);
    strip->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    strip->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* row = new QWidget(strip);
    m_thumbRow = new QHBoxLayout(row);
    m_thumbRow->setContentsMargins(0, 0, 0, 0);
    m_thumbRow->setSpacing(10);
    strip->setWidget(row);
    row->setAutoFillBackground(false);
    // 68 is the thumbnail's height and 12 the card's upper and lower margins; the other 24 hold
    // the gap of 4 and the line with size and remove button.
    strip->setFixedHeight(68 + 12 + 24);
    m_thumbStrip = strip;
    card->contentLayout()->addWidget(strip);
    return card;
}

QWidget* PlimFeedbackSheet::buildReceiptCard()
{
    auto* card = new PlimGlassCard(20, 14, this);
    card->setObjectName(QStringLiteral("plimFeedbackReceipt"));
    // The card starts without content. Only its layout is kept, and refreshReceipt() fills it once
    // there is a receipt to show.
    m_receiptLayout = card->contentLayout();
    m_receiptLayout->setSpacing(12);
    return card;
}

// Updates the kind buttons alone; a full refresh() would also rebuild the thumbnail strip and
// decode its images again.
void PlimFeedbackSheet::setKind(PlimFeedbackPort::Kind kind)
{
    m_kind = kind;
    refreshKinds();
}

void PlimFeedbackSheet::refreshKinds()
{
    for (QAbstractButton* button : std::as_const(m_kindButtons)) {
        // The cast relies on m_kindButtons holding nothing but KindButton objects, which
        // buildKindCard() ensures. setChecked() does not emit clicked, so this cannot call
        // setKind() again.
        button->setChecked(static_cast<KindButton*>(button)->kind == m_kind);
        button->update();
    }
}

// Shows or, with no value, hides the error row at once, without a full refresh(). That is why
// callers can set an error and return directly.
void PlimFeedbackSheet::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorRow->setVisible(m_error.has_value());
}

// Brings the widgets in line with the state members and changes none of those members, so it can
// be called after any state change and repeated without harm.
void PlimFeedbackSheet::refresh()
{
    refreshKinds();
    m_hintLabel->setText(m_hint.value_or(QString()));
    m_hintLabel->setVisible(m_hint.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_errorRow->setVisible(m_error.has_value());
    // AccentButton is known only inside this source file, so m_send is cast back to reach
    // setBusy(). It must go on pointing to the button made in buildForm().
    auto* send = static_cast<AccentButton*>(m_send);
    send->setText(m_submitting ? t("Sending…", "Gönderiliyor…") : t("Send Feedback", "Geri Bildirimi Gönder"));
    send->setBusy(m_submitting);
    send->setEnabled(!m_submitting);
    refreshScreenshots();
    refreshReceipt();
    m_form->setVisible(!m_receipt);
    m_footer->setVisible(!m_receipt);
    // Spare height goes to the form's message field, or below the receipt (the last item).
    if (auto* column = qobject_cast<QBoxLayout*>(m_form->parentWidget()->layout())) {
        // Adding the form to the constructor's layout made the column widget its parent, which is
        // how that layout is found again here.
        column->setStretch(column->count() - 1, m_receipt ? 1 : 0);
    }
    m_receiptCard->setVisible(m_receipt.has_value());
}

// Rebuilds the strip from m_screenshots instead of patching it, so the cards cannot drift from the
// list. The price is that the images are decoded again on each full refresh().
void PlimFeedbackSheet::refreshScreenshots()
{
    clearLayout(m_thumbRow);
    m_thumbStrip->setVisible(!m_screenshots.isEmpty());
    for (const PlimFeedbackPort::Screenshot& shot : std::as_const(m_screenshots)) {
        auto* card = new PlimGlassPlate(PlimGlassTokens::surface1(), 10, m_thumbRow->parentWidget());
        card->setObjectName(QStringLiteral("plimScreenshotCard"));
        // The thumbnail's 112 plus the margins of 6 on both sides.
        card->setFixedWidth(124);
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(6, 6, 6, 6);
        column->setSpacing(4);
        QImage image;
        image.loadFromData(shot.data);
        // Data that Qt cannot decode, for instance in a format without an installed plugin, gets
        // no thumbnail. Its card still shows the size and the remove button, and the data is still
        // submitted.
        if (!image.isNull()) {
            column->addWidget(new Thumbnail(image, card));
        }
        auto* line = new QHBoxLayout();
        line->setSpacing(4);
        line->addWidget(plimLabel(shot.formattedSize(), plimFont(PlimTextStyle::caption2, {}, true),
                                  PlimGlassTokens::textMuted(), card));
        line->addStretch(1);
        auto* remove = new PlimSymbolButton(QStringLiteral("xmark.circle.fill"), 12, PlimGlassTokens::danger(),
                                            t("Remove", "Kaldır") + QStringLiteral(" ") + shot.filename, card);
        remove->setObjectName(QStringLiteral("plimRemoveScreenshot"));
        // The slot keeps a copy of the id and not a position: positions shift when an earlier
        // screenshot is removed, and shot itself is only a reference into the list.
        const QUuid id = shot.id;
        connect(remove, &QAbstractButton::clicked, this, [this, id] { removeScreenshot(id); });
        line->addWidget(remove);
        column->addLayout(line);
        m_thumbRow->addWidget(card);
    }
    // Keeps a few cards together at the leading edge. It is a layout item like the cards, so
    // clearLayout() takes it away before the next rebuild and the stretches do not pile up.
    m_thumbRow->addStretch(1);
}

// Runs as part of each refresh(), with or without a receipt. Past the early return m_receipt is
// known to hold a value, which the lines below rely on when they read it.
void PlimFeedbackSheet::refreshReceipt()
{
    clearLayout(m_receiptLayout);
    if (!m_receipt) {
        return;
    }
    QWidget* card = m_receiptCard;
    auto* head = new QHBoxLayout();
    head->setSpacing(8);
    head->addWidget(new PlimSymbolView(QStringLiteral("checkmark.seal.fill"), 22, PlimGlassTokens::success(), card));
    head->addWidget(plimLabel(t("Thank you for sharing!", "Zaman ayırıp yazdığınız için teşekkürler!"),
                              plimFont(PlimTextStyle::headline), Qt::white, card), 1);
    m_receiptLayout->addLayout(head);
    QLabel* message = plimLabel(m_receipt->message, plimFont(PlimTextStyle::callout), PlimGlassTokens::textSecondary(), card);
    message->setObjectName(QStringLiteral("plimReceiptMessage"));
    message->setWordWrap(true);
    m_receiptLayout->addWidget(message);
    auto* reference = new QHBoxLayout();
    reference->setSpacing(10);
    auto* chip = new PlimGlassPlate(PlimGlassTokens::surface2(), 8, card);
    // The fixed policy keeps the chip as wide as its text; the stretch at the row's end takes the
    // remaining width.
    chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* chipLayout = new QHBoxLayout(chip);
    chipLayout->setContentsMargins(10, 5, 10, 5);
    QLabel* code = plimLabel(t("Reference", "Takip Kodu") + QStringLiteral(": ") + m_receipt->referenceCode,
                             plimFont(PlimTextStyle::caption, QFont::Bold, true), Qt::white, chip);
    code->setObjectName(QStringLiteral("plimReceiptReference"));
    // Labels are not selectable by default; this lets the user copy the reference code with the
    // mouse or the keyboard.
    code->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    chipLayout->addWidget(code);
    reference->addWidget(chip);
    // A note sent without screenshots shows no camera mark, rather than a count of 0.
    if (m_receipt->attachmentsCount >= 1) {
        // The camera mark as a symbol: an emoji font is not always installed.
        auto* attachments = new QWidget(card);
        attachments->setObjectName(QStringLiteral("plimReceiptAttachments"));
        auto* row = new QHBoxLayout(attachments);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new PlimSymbolView(QStringLiteral("camera.fill"), 13, PlimGlassTokens::textSecondary(), attachments));
        QLabel* count = plimLabel(QString::number(m_receipt->attachmentsCount), plimFont(PlimTextStyle::caption),
                                  PlimGlassTokens::textSecondary(), attachments);
        count->setObjectName(QStringLiteral("plimReceiptAttachmentCount"));
        row->addWidget(count);
        reference->addWidget(attachments);
    }
    reference->addStretch(1);
    m_receiptLayout->addLayout(reference);
    m_receiptLayout->addSpacing(4);
    auto* actions = new QHBoxLayout();
    auto* another = new PlimGlassButton(t("Send Another Note", "Yeni Bildirim Gönder"), false, card);
    another->setObjectName(QStringLiteral("plimSendAnother"));
    another->setCompactFont(true);
    connect(another, &QAbstractButton::clicked, this, &PlimFeedbackSheet::sendAnotherNote);
    actions->addWidget(another);
    actions->addStretch(1);
    if (m_onClose) {
        auto* done = new AccentButton(t("Done", "Tamam"), PlimProductPalettes::accentColor(m_palette), card);
        done->setObjectName(QStringLiteral("plimReceiptDone"));
        connect(done, &QAbstractButton::clicked, this, [this] { m_onClose(); });
        actions->addWidget(done);
    }
    m_receiptLayout->addLayout(actions);
}

// Adds the clipboard's image to the screenshots. The count is checked before the clipboard is
// read, and the size before the image is stored, so a refused paste leaves the list as it was.
void PlimFeedbackSheet::pasteFromClipboard()
{
    setError(std::nullopt);
    if (m_screenshots.size() >= PlimFeedbackPort::maxScreenshots) {
        setError(PlimFeedbackPort::tooManyScreenshotsText(PlimFeedbackPort::maxScreenshots));
        return;
    }
    const auto shot = PlimFeedbackPort::shared().readScreenshotFromClipboard();
    if (!shot) {
        // An empty clipboard is reported as a hint, not as an error; hints have no setter of their
        // own, so refresh() has to follow to show it.
        m_hint = t("No image found on the clipboard right now. Take a screenshot first, then click Paste.",
                   "Panoda görsel bulunamadı. Önce ekran görüntüsü alıp ardından Panodan Yapıştır'a tıklayın.");
        refresh();
        return;
    }
    // An image of exactly maxScreenshotBytes still passes. The 5 in the message is written by hand
    // here and in addScreenshotFiles(), not derived from that constant, so they have to be changed
    // together.
    if (shot->data.size() > PlimFeedbackPort::maxScreenshotBytes) {
        setError(PlimFeedbackPort::screenshotTooLargeText(5));
        return;
    }
    m_screenshots.append(*shot);
    m_hint = t("Screenshot pasted from clipboard.", "Panodaki ekran görüntüsü eklendi.");
    refresh();
}

// Goes by the file name's last extension alone, in any letter case: "Shot.JPG" gives image/jpeg. A
// missing or unlisted extension ends up as image/png, and the file's content is not looked at.
QString PlimFeedbackSheet::mimeTypeForFile(const QString& path)
{
    const QString extension = QFileInfo(path).suffix().toLower();
    if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")) {
        return QStringLiteral("image/jpeg");
    }
    if (extension == QLatin1String("webp")) {
        return QStringLiteral("image/webp");
    }
    if (extension == QLatin1String("gif")) {
        return QStringLiteral("image/gif");
    }
    return QStringLiteral("image/png");
}

void PlimFeedbackSheet::pickScreenshotsFromDisk()
{
    setError(std::nullopt);
    const QStringList paths = m_filePicker ? m_filePicker() : QStringList();
    // An empty list means that the dialog was cancelled or no picker is set; the screenshots stay
    // as they are.
    if (paths.isEmpty()) {
        refresh();
        return;
    }
    addScreenshotFiles(paths);
}

// Takes files in the given order until the limit is reached. With a limit of 5, 4 already held and
// 3 chosen, the first is added, then the second finds the list full, sets the error and ends the
// loop.
void PlimFeedbackSheet::addScreenshotFiles(const QStringList& paths)
{
    const QString tooLarge = PlimFeedbackPort::screenshotTooLargeText(5);
    for (const QString& path : paths) {
        if (m_screenshots.size() >= PlimFeedbackPort::maxScreenshots) {
            setError(PlimFeedbackPort::tooManyScreenshotsText(PlimFeedbackPort::maxScreenshots));
            break;
        }
        // The size is known before anything is read (a huge file is never loaded), and
        // anything but a regular file (a FIFO would hold the window) is passed over.
        const QFileInfo info(path);
        const auto read = PlimFileIO::readRegularFile(path, PlimFileIO::OpenOptions { PlimFeedbackPort::maxScreenshotBytes, true });
        if (!read) {
            // Only an oversized file is reported; other read failures are passed over silently. In
            // both cases the loop goes on, so one bad file does not keep the rest from being
            // added.
            if (read.error().kind == PlimFileIO::FileError::Kind::tooLarge) {
                setError(tooLarge);
            }
            continue;
        }
        const QByteArray& data = *read;
        if (data.isEmpty()) {
            continue;
        }
        // The new id, not the file name, identifies the screenshot from here on, so the same file
        // chosen twice gives two entries that can be removed one by one.
        m_screenshots.append({QUuid::createUuid(), info.fileName(), mimeTypeForFile(path), data});
    }
    refresh();
}

void PlimFeedbackSheet::removeScreenshot(const QUuid& id)
{
    // The id refers to the copy held by the clicked button's slot. It stays valid through
    // refresh() because clearLayout() defers that button's deletion.
    m_screenshots.removeIf([&id](const PlimFeedbackPort::Screenshot& shot) { return shot.id == id; });
    refresh();
}

void PlimFeedbackSheet::submitFeedback()
{
    // The disabled button already blocks a second click; this also stops a direct second call from
    // sending the same note twice while one is under way.
    if (m_submitting) {
        return;
    }
    setError(std::nullopt);
    // Set before submit() is called, so that an answer delivered during the call itself would
    // still be the last to change the flag. Set afterwards, it would leave the sheet busy for
    // good.
    m_submitting = true;
    refresh();
    // A submission carries its own values, so editing the fields while it is being sent does not
    // alter what was handed over.
    PlimFeedbackPort::Submission submission;
    submission.appName = m_appName;
    submission.version = m_version;
    submission.kind = m_kind;
    submission.email = m_email->text();
    submission.senderName = m_name->text();
    submission.subject = m_subject->text();
    submission.message = m_message->toPlainText();
    submission.screenshots = m_screenshots;
    submission.language = m_language;
    submission.baseURL = m_baseURL;
    // The answer may arrive after the sheet is gone: it then touches nothing.
    std::weak_ptr<bool> alive = m_alive;
    PlimFeedbackSheet* self = this;
    PlimFeedbackPort::shared().submit(submission, [alive, self](const PlimFeedbackPort::Result& result) {
        const auto living = alive.lock();
        // lock() fails once the sheet's members are destroyed; the flag's value covers the moment
        // before that, when the destructor has begun but the shared flag still exists.
        if (!living || !*living) {
            return;
        }
        self->m_submitting = false;
        // A success stores the receipt, and refresh() then hides the form. A failure stores only
        // the error and leaves text and screenshots in place, so the user can send again without
        // retyping.
        if (result) {
            self->m_receipt = *result;
        } else {
            self->m_error = result.error();
        }
        self->refresh();
    });
}

// Starts a new note for the same sender: email, name and kind are kept, while title, message and
// screenshots are emptied. Resetting m_receipt is what makes refresh() bring the form back.
void PlimFeedbackSheet::sendAnotherNote()
{
    m_receipt.reset();
    m_subject->clear();
    m_message->clear();
    m_screenshots.clear();
    m_error.reset();
    refresh();
}

// Passes on the currently selected kind, but none of the text or screenshots entered in the form.
void PlimFeedbackSheet::openInBrowser()
{
    PlimFeedbackPort::shared().openInBrowser(m_appName, m_version, m_kind, m_language, m_baseURL);
}

void PlimFeedbackSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PlimGroundBackground::paint(painter, QRectF(rect()), m_palette, layoutDirection());
}
