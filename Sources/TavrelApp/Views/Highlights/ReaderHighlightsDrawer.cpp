#include "ReaderHighlightsDrawer.h"

#include "ReadStudioViewModel.h"

ReaderHighlightsDrawer::ReaderHighlightsDrawer(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReaderHighlightsDrawer"));
}
