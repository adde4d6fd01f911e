#pragma once

// The reading surface of articles and EPUB chapters: themed page, blocks, highlights, chapter navigation.

#include <QColor>
#include <QWidget>

class ReadStudioViewModel;

class ReaderArticleCanvasView : public QWidget {
    Q_OBJECT
public:
    ReaderArticleCanvasView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

private:
    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
};
