#pragma once

// The read-aloud bar at the bottom of the reader: play/pause, stop, what is being read and
// how far, the speaking speed and the voice. Holds no state: it shows the speech service
// (through the view model) and the settings, and every control calls one of them.

#include <QColor>
#include <QList>
#include <QWidget>

class PlimGlassButton;
class PlimGlassComboBox;
class PlimPrimaryButton;
class QLabel;
class QToolButton;
class ReadStudioViewModel;
class ReaderElidedLabel;

// The mini progress bar: a track with a fill of the given fraction.
class ReaderMiniProgressBar : public QWidget {
    Q_OBJECT
public:
    ReaderMiniProgressBar(const QColor& accent, QWidget* parent = nullptr);
    void setValue(double fraction);
    double value() const { return m_value; }
    QSize sizeHint() const override { return {120, 4}; }
    QSize minimumSizeHint() const override { return {10, 4}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
    double m_value = 0;
};

class ReaderAudioTransportBar : public QWidget {
    Q_OBJECT
public:
    ReaderAudioTransportBar(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

    // The speed choices, in menu order.
    static const QList<double>& speedChoices();
    // A speed as its label shows it: the value itself, no rounding ("1.25×", "1×", "0.75×").
    static QString speedText(double rate);

    void sync();

    // Whether the voice picker has room beside a readable status (it gives way first when
    // the bar is narrow; the voice is also chosen in the settings). The title comes before
    // the picker: the picker narrows, then steps aside, before the title is cut.
    bool showsVoicePicker() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void retranslate();
    void syncVoices();
    void fitVoicePicker();

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    PlimPrimaryButton* m_playButton;
    PlimGlassButton* m_stopButton;
    ReaderElidedLabel* m_title;
    QLabel* m_percent;
    ReaderMiniProgressBar* m_progress;
    ReaderElidedLabel* m_snippet;
    // Shown in place of the snippet when nothing can be heard.
    QLabel* m_noAudio;
    QToolButton* m_speed;
    PlimGlassComboBox* m_voice;
    QWidget* m_status;
    int m_voiceWidth = 170;
};
