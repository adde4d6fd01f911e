#pragma once

// The studio window's sheet layer: laid by its parent over the part of the window that
// shows, it dims what is under it, takes every click outside the sheet and shows the newest
// presented sheet centred on a soft shadow. Sheets are keyed (one per kind); dismissing one
// deletes it, so the next presentation starts afresh, and reveals the one under it.

#include <QList>
#include <QPair>
#include <QPointer>
#include <QWidget>

#include <functional>

class StudioSheetHost : public QWidget {
    Q_OBJECT
public:
    explicit StudioSheetHost(QWidget* parent);

    // Shows `sheet` (the host takes it) above the others; a sheet already presented under
    // `key` stays and is brought forward instead.
    void present(const QString& key, const std::function<QWidget*(QWidget* parent)>& make);
    void dismiss(const QString& key);
    QWidget* sheet(const QString& key) const;
    QWidget* topSheet() const;
    bool isPresenting() const { return !m_sheets.isEmpty(); }
    // Where the top sheet sits inside the host.
    QRect sheetGeometry() const;

signals:
    void presentingChanged(bool presenting);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void arrange();
    QList<QPair<QString, QPointer<QWidget>>> m_sheets;
};
