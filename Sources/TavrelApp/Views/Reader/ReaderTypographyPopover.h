#pragma once

// The reader's typography panel: theme tiles, font family, font size, line height and
// reading width. Holds nothing of its own: every control shows the view model's settings
// and writes each change straight back through updateSettings().

#include "ReadEnumerations.h"

#include <QAbstractButton>
#include <QColor>
#include <QList>
#include <QWidget>

#include <cmath>

class PlimSegmentedControl;
class QLabel;
class QSlider;
class ReadStudioViewModel;

// One theme tile: swatch (background ringed by the theme's accent) and the theme's name.
class ReaderThemeTile : public QAbstractButton {
    Q_OBJECT
public:
    ReaderThemeTile(ReaderTheme theme, const QColor& accent, QWidget* parent = nullptr);
    ReaderTheme theme() const { return m_theme; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ReaderTheme m_theme;
    QColor m_accent;
    bool m_selected = false;
};

class ReaderTypographyPopover : public QWidget {
    Q_OBJECT
public:
    explicit ReaderTypographyPopover(ReadStudioViewModel& viewModel, QWidget* parent = nullptr);

    // The value texts: "18 pt", "1.60×", "720 px".
    static QString fontSizeText(double size);
    static QString lineHeightText(double multiple);
    static QString columnWidthText(double width);

    // Sliders work on whole steps: the slider position of a value and back.
    static int fontSizeStep(double size) { return static_cast<int>(std::lround(size * 2)); }
    static int lineHeightStep(double multiple) { return static_cast<int>(std::lround(multiple * 20)); }
    static int columnWidthStep(double width) { return static_cast<int>(std::lround(width / 20)); }

private:
    void retranslate();
    void sync();

    ReadStudioViewModel& m_viewModel;
    QLabel* m_title;
    QLabel* m_themeTitle;
    QLabel* m_familyTitle;
    QList<ReaderThemeTile*> m_tiles;
    PlimSegmentedControl* m_family;
    struct SliderRow {
        QLabel* label;
        QLabel* value;
        QSlider* slider;
    };
    SliderRow m_size {};
    SliderRow m_lineHeight {};
    SliderRow m_width {};
};
