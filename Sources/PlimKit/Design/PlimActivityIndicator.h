#pragma once

#include <QColor>
#include <QWidget>

class QTimer;

// The small indeterminate spinner of busy states: eight short spokes around a centre, the
// leading one opaque and the trailing ones fading, turning one spoke every 90 ms while the
// spinner is shown. Mini is 11 logical pixels square, small 15.
class PlimActivityIndicator : public QWidget {
    Q_OBJECT
public:
    enum class Size { mini, small };

    explicit PlimActivityIndicator(Size size, QColor color = QColor(), QWidget* parent = nullptr);
    Size indicatorSize() const { return m_size; }
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    // The spoke that is drawn opaque (0 ... stepCount - 1).
    int step() const { return m_step; }
    bool isAnimating() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static constexpr int stepCount = 8;
    static constexpr int stepMilliseconds = 90;
    // Paints the spinner at `step` centred in `rect` (a square of its shorter side).
    static void paint(QPainter& painter, const QRectF& rect, const QColor& color, int step);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    Size m_size;
    QColor m_color;
    int m_step = 0;
    QTimer* m_timer;
};
