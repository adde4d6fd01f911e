#pragma once

// Every highlight of the library in one list of cards, narrowed by colour (filter pills)
// and by text (quote, margin note or item title); each card opens its item or deletes the
// highlight. Copy MD puts the listed highlights on the clipboard as Markdown; Export .md
// writes all of them. Cards are built in pages as the list scrolls, so a large notebook
// opens at once. Keyboard focus in a card stays on that card's highlight when the cards are
// built afresh; when the card goes (its highlight deleted), it goes to the next card, else
// the one before, else the search field.

#include "ReaderControls.h"
#include "ReadingAnnotation.h"

#include <QColor>
#include <QList>
#include <QWidget>

#include <optional>

class ReadStudioViewModel;
class PlimGlassButton;
class PlimPrimaryButton;
class PlimVerticalScrollArea;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;
class QVBoxLayout;
class HighlightsFilterPill;

class HighlightsNotebookView : public QWidget {
    Q_OBJECT
public:
    HighlightsNotebookView(ReadStudioViewModel& viewModel, const QColor& accent, QWidget* parent = nullptr);

    // The highlights listed for a colour filter and a search text, in stored order.
    static QList<ReadingAnnotation> matchingAnnotations(const QList<ReadingAnnotation>& annotations,
                                                        std::optional<HighlightColor> colorFilter, const QString& search);
    QList<ReadingAnnotation> matchingAnnotations() const;
    std::optional<HighlightColor> colorFilter() const { return m_colorFilter; }
    void setColorFilter(std::optional<HighlightColor> color);
    // Cards built so far (the rest follow as the list scrolls).
    int builtCardCount() const { return m_built; }
    static constexpr int cardsPerPage = 40;
    // Whether the filter pills sit in a row of their own under the header (when the header
    // cannot hold the title, the pills and the buttons side by side).
    bool pillsOnOwnRow() const { return m_pillsOnOwnRow; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placePills();
    void rebuild();
    void retranslate();
    void buildMoreCards();
    QWidget* notebookCard(const ReadingAnnotation& annotation);
    // Marks the cards whose item left the library (their highlight stays, Open cannot).
    void syncRemovedItems();
    QList<QWidget*> builtCards() const;

    ReadStudioViewModel& m_viewModel;
    QColor m_accent;
    QLabel* m_title = nullptr;
    QList<HighlightsFilterPill*> m_pills;
    QHBoxLayout* m_header = nullptr;
    QWidget* m_pillsBox = nullptr;
    QHBoxLayout* m_pillsRow = nullptr;
    bool m_pillsOnOwnRow = false;
    PlimGlassButton* m_copy = nullptr;
    PlimPrimaryButton* m_export = nullptr;
    QLineEdit* m_search = nullptr;
    QStackedWidget* m_listOrEmpty = nullptr;
    PlimVerticalScrollArea* m_scroll = nullptr;
    QWidget* m_cards = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyHint = nullptr;

    std::optional<HighlightColor> m_colorFilter;
    QList<ReadingAnnotation> m_listed;
    int m_built = 0;
    ReaderCardFocus m_cardFocus;
};
