#pragma once

// The side panel listing the selected item's highlights.

#include <QColor>
#include <QWidget>

class ReadStudioViewModel;

class ReaderHighlightsDrawer : public QWidget {
    Q_OBJECT
public:
    ReaderHighlightsDrawer(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

private:
    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
};
