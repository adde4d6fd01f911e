#pragma once

// The right-hand column: the highlights notebook, an empty face or the item reader.

#include <QColor>
#include <QWidget>

class ReadStudioViewModel;

class ReaderPaneView : public QWidget {
    Q_OBJECT
public:
    ReaderPaneView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

private:
    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
};
