#pragma once

// The settings sheet with its tabs.

#include <QColor>
#include <QWidget>

class ReadStudioViewModel;

class ReadSettingsView : public QWidget {
    Q_OBJECT
public:
    ReadSettingsView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

private:
    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
};
