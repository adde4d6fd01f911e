#include "ReaderPaneView.h"

#include "ReadStudioViewModel.h"

ReaderPaneView::ReaderPaneView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReaderPaneView"));
}
