#include "MainReadStudioView.h"

#include "ReadStudioViewModel.h"

MainReadStudioView::MainReadStudioView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("MainReadStudioView"));
}
