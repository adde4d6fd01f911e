#include "HighlightsNotebookView.h"

#include "ReadStudioViewModel.h"

HighlightsNotebookView::HighlightsNotebookView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("HighlightsNotebookView"));
}
