#pragma once

// What a painting draws as text, read where it reaches the paint engine: a paint device
// whose engine keeps the text of every text item handed to it (by QPainter::drawText, a
// QTextLayout, a widget's own painting through QWidget::render) and draws nothing. So a
// test sees exactly the characters a view shapes and draws, whatever it does before.

#include <QList>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QString>
#include <QTextItem>

#include <algorithm>
#include <memory>

namespace UITestHelpers {

// Texts whose letters carry many combining marks, each with what a view shows of it (every
// letter with at most `bound` of its marks): one letter with 20,000 marks, three letters with
// `each` marks, and `emoji` with `emojiMarks` marks before `tail`.
struct MarkedText {
    const char* name;
    QString text;
    QString shown;
};

inline QString withMarks(const QString& base, int marks) { return base + QString(marks, QChar(0x0301)); }

inline QList<MarkedText> markedTexts(int bound, int each, const QString& emoji, int emojiMarks, const QString& tail)
{
    const QString a = QStringLiteral("a");
    const QString b = QStringLiteral("b");
    const QString c = QStringLiteral("c");
    return {
        { "one letter with 20,000 marks", withMarks(a, 20'000), withMarks(a, bound) },
        { "three letters with many marks each", withMarks(a, each) + withMarks(b, each) + withMarks(c, each),
          withMarks(a, bound) + withMarks(b, bound) + withMarks(c, bound) },
        { "an emoji with many marks", withMarks(emoji, emojiMarks) + tail, withMarks(emoji, bound) + tail },
    };
}

class DrawnTextDevice : public QPaintDevice {
public:
    explicit DrawnTextDevice(QSize size) : m_size(size), m_engine(std::make_unique<Engine>(m_texts)) {}
    ~DrawnTextDevice() override = default;

    // Every text item drawn so far, in the order drawn.
    const QList<QString>& texts() const { return m_texts; }
    QString all() const { return m_texts.join(QString()); }
    void clear() { m_texts.clear(); }

    QPaintEngine* paintEngine() const override { return m_engine.get(); }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return m_size.width() * 254 / 960;
        case PdmHeightMM: return m_size.height() * 254 / 960;
        case PdmNumColors: return 0x7fffffff;
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return 96;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(QPaintDevice::devicePixelRatioFScale());
        }
        return 0;
    }

private:
    class Engine : public QPaintEngine {
    public:
        explicit Engine(QList<QString>& texts) : QPaintEngine(QPaintEngine::AllFeatures), m_texts(texts) {}
        bool begin(QPaintDevice*) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState&) override {}
        void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
        void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {}
        void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
        void drawPath(const QPainterPath&) override {}
        void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
        void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
        void drawRects(const QRectF*, int) override {}
        void drawRects(const QRect*, int) override {}
        void drawLines(const QLineF*, int) override {}
        void drawLines(const QLine*, int) override {}
        void drawEllipse(const QRectF&) override {}
        void drawEllipse(const QRect&) override {}
        void drawPoints(const QPointF*, int) override {}
        void drawPoints(const QPoint*, int) override {}
        void drawTextItem(const QPointF&, const QTextItem& item) override { m_texts.append(item.text()); }
        Type type() const override { return QPaintEngine::User; }

    private:
        QList<QString>& m_texts;
    };

    QSize m_size;
    QList<QString> m_texts;
    std::unique_ptr<Engine> m_engine;
};

// The most combining marks (general categories Mn, Mc, Me) that follow one character of
// `text` in a row.
inline int mostMarksOnACharacter(const QString& text)
{
    int most = 0;
    int run = 0;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        const bool mark = category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing;
        run = mark ? run + 1 : 0;
        most = std::max(most, run);
    }
    return most;
}

} // namespace UITestHelpers
