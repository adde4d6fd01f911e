#pragma once

#include <QWidget>

class PlimGlassButton;
class QLabel;
class QProgressBar;
class ReadStudioViewModel;

// The progress of a running book import, with its Cancel control, in the studio's header.
// Shown while the view model says so (imports that run longer than half a second); paints
// only view-model state.
class BookImportProgressView : public QWidget {
    Q_OBJECT
public:
    explicit BookImportProgressView(ReadStudioViewModel& viewModel, QWidget* parent = nullptr);

private:
    void update();

    ReadStudioViewModel& m_viewModel;
    QLabel* m_label;
    QProgressBar* m_bar;
    PlimGlassButton* m_cancel;
};
