/*
 * Shows a book import's percentage as text and as a bar, next to a button that cancels it. The
 * widget keeps no import state: progress and language signals both lead to one method that reads
 * everything again from the view model.
 */
#include "BookImportProgressView.h"

#include "PlimGlassComponents.h"
#include "LumiformTheme.h"
#include "PlimTypography.h"
#include "ReadStudioViewModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>

BookImportProgressView::BookImportProgressView(ReadStudioViewModel& viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel)
{
    setObjectName(QStringLiteral("bookImportProgress"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    m_label = plimLabel(QString(), plimFont(11), PlimGlassTokens::textSecondary(), this);
    m_label->setObjectName(QStringLiteral("bookImportProgressLabel"));
    m_label->setTextFormat(Qt::PlainText);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(QStringLiteral("bookImportProgressBar"));
    m_bar->setRange(0, 100);
    // The label already carries the percentage.
    m_bar->setTextVisible(false);
    m_bar->setFixedSize(96, 6);
    m_cancel = new PlimGlassButton(QString(), false, this);
    m_cancel->setObjectName(QStringLiteral("bookImportCancelButton"));
    layout->addWidget(m_label, 0, Qt::AlignVCenter);
    layout->addWidget(m_bar, 0, Qt::AlignVCenter);
    layout->addWidget(m_cancel, 0, Qt::AlignVCenter);

    // The click only asks the view model to cancel; the row stays until a later refresh hides it.
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { m_viewModel.cancelBookImport(); });
    connect(&viewModel, &ReadStudioViewModel::bookImportProgressChanged, this, &BookImportProgressView::update);
    connect(&viewModel, &ReadStudioViewModel::languageChanged, this, &BookImportProgressView::update);
    // The label and button were built with empty texts, so this first call fills them and sets the
    // initial visibility.
    update();
}

void BookImportProgressView::update()
{
    // The cast drops the fraction: 0.996 gives 99, and 100 appears only once progress reaches 1.0.
    const int percent = int(m_viewModel.bookImportProgress() * 100.0);
    m_label->setText(m_viewModel.t(QStringLiteral("Importing… %1%").arg(percent),
                                   QStringLiteral("İçe aktarılıyor… %%1").arg(percent)));
    m_bar->setValue(percent);
    m_cancel->setText(m_viewModel.t(QStringLiteral("Cancel"), QStringLiteral("İptal")));
    setVisible(m_viewModel.showsBookImportProgress());
}
