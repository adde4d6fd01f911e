#pragma once

// The reading surface of comics: page or spread by layout mode, page controls.

#include <QColor>
#include <QWidget>

class ReadStudioViewModel;

class ComicReaderCanvasView : public QWidget {
    Q_OBJECT
public:
    ComicReaderCanvasView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

private:
    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
};
