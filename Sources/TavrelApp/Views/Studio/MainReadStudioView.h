#pragma once

// The studio window's root view: header bar, the three columns, sheets, toast and drops.

#include <QColor>
#include <QWidget>

class ReadStudioViewModel;

class MainReadStudioView : public QWidget {
    Q_OBJECT
public:
    MainReadStudioView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

private:
    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
};
