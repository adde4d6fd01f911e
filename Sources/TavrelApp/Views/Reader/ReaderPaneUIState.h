#pragma once

// The reader pane's own state: which of the toolbar's popovers is open and which content
// block is under the pointer. Created with the pane and kept for its whole life (not per
// item): its flags keep their values when another item is selected.

#include <QObject>
#include <QUuid>

#include <optional>

class ReaderPaneUIState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool showTypographyPopover() const { return m_showTypographyPopover; }
    void setShowTypographyPopover(bool value)
    {
        if (value != m_showTypographyPopover) {
            m_showTypographyPopover = value;
            emit showTypographyPopoverChanged();
        }
    }
    bool showTOCPopover() const { return m_showTOCPopover; }
    void setShowTOCPopover(bool value)
    {
        if (value != m_showTOCPopover) {
            m_showTOCPopover = value;
            emit showTOCPopoverChanged();
        }
    }
    const std::optional<QUuid>& hoveredBlockID() const { return m_hoveredBlockID; }
    void setHoveredBlockID(const std::optional<QUuid>& id)
    {
        if (id != m_hoveredBlockID) {
            m_hoveredBlockID = id;
            emit hoveredBlockIDChanged();
        }
    }

signals:
    void showTypographyPopoverChanged();
    void showTOCPopoverChanged();
    void hoveredBlockIDChanged();

private:
    bool m_showTypographyPopover = false;
    bool m_showTOCPopover = false;
    std::optional<QUuid> m_hoveredBlockID;
};
