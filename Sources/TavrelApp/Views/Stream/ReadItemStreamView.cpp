#include "ReadItemStreamView.h"

#include "ReadStudioViewModel.h"

ReadItemStreamView::ReadItemStreamView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReadItemStreamView"));
}
