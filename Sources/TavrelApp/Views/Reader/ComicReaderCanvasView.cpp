#include "ComicReaderCanvasView.h"

#include "ReadStudioViewModel.h"

ComicReaderCanvasView::ComicReaderCanvasView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ComicReaderCanvasView"));
}
