#pragma once

#include "LumiformTheme.h"
#include "PlimAppIdentity.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QScrollArea>
#include <QLayout>
#include <QPixmap>
#include <QPointF>
#include <QWidget>

#include <optional>
#include <utility>

class QTimer;
class QVariantAnimation;
class QVBoxLayout;
class QAbstractScrollArea;

// The glass look's building blocks. Each is a widget (or a layout) that paints itself
// from its fields and the tokens of LumiformTheme; none keeps state of its own beyond
// what it is given. Lengths are logical pixels; every shape has continuous corners and
// borders are 1-pixel strokes inside the shape's edge.

// The full-window background: the palette's gradient from the top-leading to the
// bottom-trailing corner, and a white glow around the top-leading corner (0.09 at radius
// 20 fading to clear at 520). The painted background is cached per size, pixel ratio,
// palette and direction, so a resize paints it once and every other frame blits it.
class PlimGroundBackground : public QWidget {
    Q_OBJECT
public:
    explicit PlimGroundBackground(PlimProductPalette palette, QWidget* parent = nullptr);
    PlimProductPalette palette() const { return m_palette; }
    void setPalette(PlimProductPalette palette);

    // Paints the ground into `rect` (used by views that draw the ground themselves).
    static void paint(QPainter& painter, const QRectF& rect, PlimProductPalette palette,
                      Qt::LayoutDirection direction = Qt::LeftToRight);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PlimProductPalette m_palette;
    QPixmap m_cache;
    QString m_cacheKey;
};

// A card: its content inset by `padding` on all edges, on a continuous rounded rectangle
// of `cornerRadius` filled with surface1 and edged by a 1-pixel borderSubtle stroke.
class PlimGlassCard : public QWidget {
    Q_OBJECT
public:
    PlimGlassCard(qreal padding, qreal cornerRadius, QWidget* parent = nullptr);
    qreal padding() const { return m_padding; }
    qreal cornerRadius() const { return m_cornerRadius; }
    // The column the card's content goes into.
    QVBoxLayout* contentLayout() const { return m_layout; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_padding;
    qreal m_cornerRadius;
    QVBoxLayout* m_layout;
};

// Common base of the two button styles: a one-line label (optional leading symbol),
// keyboard-reachable, a visible focus ring, Return/Enter/Space activate it, and a hit
// area equal to the painted shape.
class PlimStyledButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PlimStyledButton(const QString& text, QWidget* parent = nullptr);
    void setSymbol(const QString& symbol);
    QString symbol() const { return m_symbol; }
    // While busy, a small turning spinner in the label's colour takes the symbol's place
    // (the label keeps its text).
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    // Keeps the button's label in one line; the text is elided when the button is
    // squeezed.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Geometry of the painted shape inside the widget.
    QRectF shapeRect() const;
    virtual qreal cornerRadius() const = 0;

protected:
    virtual QMarginsF insets() const = 0;
    virtual QColor labelColor() const = 0;
    bool hitButton(const QPoint& pos) const override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintLabel(QPainter& painter, const QRectF& rect) const;
    qreal focusMargin() const { return 3.0; }

private:
    QString m_symbol;
    bool m_busy = false;
    int m_busyStep = 0;
    QTimer* m_busyTimer = nullptr;
};

// The primary action button: semibold 13, black 0.9 on white 0.96 (0.82 while pressed),
// radius 9, insets 14 x 7; shrinks to 0.98 about its centre while pressed, animated with
// an ease-out of 0.12 seconds.
class PlimPrimaryButton : public PlimStyledButton {
    Q_OBJECT
public:
    explicit PlimPrimaryButton(const QString& text, QWidget* parent = nullptr);
    qreal cornerRadius() const override { return 9; }
    // The current scale (1 at rest, 0.98 fully pressed).
    qreal currentScale() const;
    // The fill colour for the current pressed state.
    QColor fillColor() const;

protected:
    QMarginsF insets() const override { return {14, 7, 14, 7}; }
    QColor labelColor() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_press;
    qreal m_progress = 0;
};

// The glass button: medium 12.5 in textPrimary, radius 8, insets 11 x 6, surface2 with a
// borderSubtle edge (surface3 and borderStrong when active); opacity 0.78 while pressed,
// no scaling, no animation.
class PlimGlassButton : public PlimStyledButton {
    Q_OBJECT
public:
    explicit PlimGlassButton(const QString& text, bool isActive = false, QWidget* parent = nullptr);
    bool isActive() const { return m_isActive; }
    void setActive(bool active);
    qreal cornerRadius() const override { return 8; }
    qreal currentOpacity() const { return isDown() ? 0.78 : 1.0; }
    // Smaller label for compact uses (caption-sized buttons of the kit views).
    void setCompactFont(bool compact);

protected:
    QMarginsF insets() const override { return {11, 6, 11, 6}; }
    QColor labelColor() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isActive;
};

// A glass button in the compact font with a symbol and an object name.
PlimGlassButton* plimCompactGlassButton(const QString& text, const QString& symbol, const QString& objectName,
                                        QWidget* parent, bool isActive = false);

// Places items left to right in rows, starting a new row when the next item would end
// more than 0.5 beyond the available width; the first item of a row never wraps. Each
// item is measured at its size hint once per pass. Right-to-left layouts mirror the rows.
class PlimFlowLayout : public QLayout {
    Q_OBJECT
public:
    explicit PlimFlowLayout(qreal spacing = 8, qreal lineSpacing = 8, QWidget* parent = nullptr);
    ~PlimFlowLayout() override;

    qreal itemSpacing() const { return m_spacing; }
    void setItemSpacing(qreal spacing) { m_spacing = spacing; invalidate(); }
    qreal lineSpacing() const { return m_lineSpacing; }
    void setLineSpacing(qreal spacing) { m_lineSpacing = spacing; invalidate(); }

    // The measuring pass: width = the available width when given, else the widest row.
    static QSizeF measure(const QList<QSizeF>& sizes, std::optional<qreal> availableWidth, qreal spacing,
                          qreal lineSpacing);
    // The placing pass within `bounds` (left to right).
    static QList<QRectF> place(const QList<QSizeF>& sizes, const QRectF& bounds, qreal spacing, qreal lineSpacing);

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QSizeF> itemSizes() const;
    QList<QLayoutItem*> m_items;
    qreal m_spacing;
    qreal m_lineSpacing;
};

// A transient message: a symbol (warning triangle in `warning` for errors, check circle in
// `success` otherwise) and the message in callout medium white, insets 16 x 10, on a
// capsule of black 0.84 with a borderSubtle edge and a soft shadow (black 0.35, blur 12,
// 4 down); a message wider than the banner is given wraps over several lines in a rounded
// rectangle. No timer and no close control: the owner shows and hides it.
class PlimToastBanner : public QWidget {
    Q_OBJECT
public:
    PlimToastBanner(const QString& message, bool isError, QWidget* parent = nullptr);
    QString message() const { return m_message; }
    bool isError() const { return m_isError; }
    void setMessage(const QString& message, bool isError);
    QString symbolName() const;
    QColor symbolColor() const;
    // The capsule's rectangle inside the widget (the rest is room for the shadow).
    QRectF capsuleRect() const;
    // One line as wide as the message; narrower, the message wraps over more lines.
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_message;
    // The message as it is measured and drawn: each letter's marks bounded (plimBoundedMarks).
    QString m_shownMessage;
    bool m_isError;
};

// Turns a text field into the glass input field: no system frame, 12.5 regular in
// textPrimary, the given insets, on surface2 in a continuous rounded rectangle of
// `cornerRadius` with a 1-pixel borderSubtle edge (and a visible focus edge). Works on
// QLineEdit and on the text editors (QTextEdit, QPlainTextEdit).
void plimGlassInputField(QWidget* field, qreal cornerRadius = 8, qreal horizontalPadding = 10,
                         qreal verticalPadding = 7, std::optional<QColor> fill = std::nullopt);

// --- Brand mark --------------------------------------------------------------------

// What a brand mark shows: an application's emblem, the running application's emblem
// (the suite mark when the process is none of the suite's applications), or the suite mark.
class PlimBrandMarkStyle {
public:
    enum class Kind { app, currentApp, pemrinSuite };
    static PlimBrandMarkStyle app(PlimAppIdentity identity) { return PlimBrandMarkStyle(Kind::app, identity); }
    static PlimBrandMarkStyle currentApp() { return PlimBrandMarkStyle(Kind::currentApp, std::nullopt); }
    static PlimBrandMarkStyle pemrinSuite() { return PlimBrandMarkStyle(Kind::pemrinSuite, std::nullopt); }
    Kind kind() const { return m_kind; }
    std::optional<PlimAppIdentity> identity() const { return m_identity; }
    bool operator==(const PlimBrandMarkStyle&) const = default;

private:
    PlimBrandMarkStyle(Kind kind, std::optional<PlimAppIdentity> identity) : m_kind(kind), m_identity(identity) { }
    Kind m_kind;
    std::optional<PlimAppIdentity> m_identity;
};

// The suite mark's outline: three closed polygons on a 64-unit grid, y downwards.
namespace PlimBrandMarkGeometry {
inline constexpr qreal viewBoxSize = 64;
const QList<QPointF>& topRightPiece();
const QList<QPointF>& leftPiece();
const QList<QPointF>& bottomRightPiece();
// The three pieces in the order top right, left, bottom right.
const QList<QList<QPointF>>& allPieces();
} // namespace PlimBrandMarkGeometry

// A square of `size` points showing an emblem or the suite mark.
class PlimBrandMark : public QWidget {
    Q_OBJECT
public:
    PlimBrandMark(qreal size, PlimBrandMarkStyle style, QWidget* parent = nullptr);
    qreal markSize() const { return m_size; }
    PlimBrandMarkStyle style() const { return m_style; }
    // The identity whose emblem is drawn, or nothing when the suite mark is drawn.
    std::optional<PlimAppIdentity> shownIdentity() const;
    QSize sizeHint() const override;

    // Draws the suite mark into `rect`: each piece filled with the body shading (white,
    // 0xEEF1F6 at 0.55, 0xC3CAD8) and then the sheen (a clear-white-clear band along the
    // top-left to bottom-right diagonal); both shadings span the whole rectangle.
    static void paintSuiteMark(QPainter& painter, const QRectF& rect);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    qreal m_size;
    PlimBrandMarkStyle m_style;
};

// A symbol painted tinted at the widget's pixel ratio, `pointSize` square.
class PlimSymbolView : public QWidget {
    Q_OBJECT
public:
    PlimSymbolView(QString symbol, qreal pointSize, QColor color, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QColor color() const { return m_color; }
    void setSymbol(const QString& symbol, const QColor& color);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    qreal m_pointSize;
    QColor m_color;
};

// A plain button showing only a symbol (close buttons, remove buttons), keyboard-reachable
// with a visible focus ring; its accessible name says what it does.
class PlimSymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    PlimSymbolButton(QString symbol, qreal pointSize, QColor color, const QString& accessibleName,
                     QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_symbol;
    qreal m_pointSize;
    QColor m_color;
};

// A row of a symbol and a plain-text label.
QWidget* plimSymbolLabel(const QString& symbol, const QString& text, const QFont& font, const QColor& textColor,
                         const QColor& symbolColor, QWidget* parent = nullptr);

// A segmented picker of the glass look: one rounded track, the selected segment lifted
// (surface3, borderStrong). Click, or Left/Right/Home/End with keyboard focus, to choose.
class PlimSegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit PlimSegmentedControl(QStringList titles, QWidget* parent = nullptr);
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);
    int segmentCount() const { return static_cast<int>(m_titles.size()); }
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override;

signals:
    // The user chose a segment.
    void selectionChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void choose(int index);
    QStringList m_titles;
    int m_selected = 0;
};

// A drop-down in the glass look: surface2 with a borderSubtle edge, the current entry and
// an up-down chevron at the trailing end; its popup list is dark to match.
class PlimGlassComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit PlimGlassComboBox(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Makes a scroll area transparent over the ground, with slim glass scroll bars.
void plimGlassScrollArea(QAbstractScrollArea* area);

// A vertical scroll area for columns of wrapping text: the content always takes the
// viewport's width and exactly the height its layout needs at that width (the stock
// resizable scroll area sizes it for its narrowest width, which leaves gaps under wrapped
// text).
class PlimVerticalScrollArea : public QScrollArea {
    Q_OBJECT
public:
    explicit PlimVerticalScrollArea(QWidget* parent = nullptr);
    void setContent(QWidget* content);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fitContent();
};

// A rounded plate of one colour behind a group of widgets (release blocks, log rows, chips).
class PlimGlassPlate : public QWidget {
    Q_OBJECT
public:
    PlimGlassPlate(QColor color, qreal radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    qreal m_radius;
};
