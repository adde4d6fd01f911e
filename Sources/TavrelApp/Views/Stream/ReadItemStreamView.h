#pragma once

// The middle column: the listed items of the sidebar's selection.

#include <QColor>
#include <QWidget>

class ReadStudioViewModel;

class ReadItemStreamView : public QWidget {
    Q_OBJECT
public:
    ReadItemStreamView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

private:
    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
};
