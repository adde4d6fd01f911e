#pragma once

// Every highlight of the library in one list, with filters and Markdown export.

#include <QColor>
#include <QWidget>

class ReadStudioViewModel;

class HighlightsNotebookView : public QWidget {
    Q_OBJECT
public:
    HighlightsNotebookView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

private:
    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
};
