#include "ReaderArticleCanvasView.h"

#include "ReadStudioViewModel.h"

ReaderArticleCanvasView::ReaderArticleCanvasView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReaderArticleCanvasView"));
}
