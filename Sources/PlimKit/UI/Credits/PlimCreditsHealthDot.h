#pragma once

// A filled circle of the credits account's health colour (wallet header, AI settings card).

#include <QPainter>
#include <QWidget>

class PlimCreditsHealthDot : public QWidget {
public:
    PlimCreditsHealthDot(int side, QWidget* parent) : QWidget(parent) { setFixedSize(side, side); }
    void setColor(const QColor& color)
    {
        m_color = color;
        update();
    }
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(QRectF(rect()));
    }

private:
    QColor m_color;
};
