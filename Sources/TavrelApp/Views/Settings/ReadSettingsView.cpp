#include "ReadSettingsView.h"

#include "ReadStudioViewModel.h"

ReadSettingsView::ReadSettingsView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_accent(accent)
{
    setObjectName(QStringLiteral("ReadSettingsView"));
}
