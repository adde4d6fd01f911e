#pragma once

#include "PlimAppVersion.h"
#include "PlimFeedbackPort.h"
#include "PlimGlassComponents.h"
#include "PlimLanguage.h"

#include <optional>

enum class PlimFeedbackButtonStyle { compactIcon, labeledPill };

// Opens the maker's web feedback page for the application: a compact icon capsule, or a
// labelled glass pill. Its tooltip (and the compact look's accessible name) is the
// invitation "Listening to you — Report a bug or share an idea".
class PlimFeedbackButton : public PlimStyledButton {
    Q_OBJECT
public:
    PlimFeedbackButton(QString appName, PlimAppVersion version, PlimFeedbackPort::Kind kind, PlimLanguage language,
                       PlimFeedbackButtonStyle style, std::optional<QString> baseURL = std::nullopt,
                       QWidget* parent = nullptr);
    PlimFeedbackButtonStyle buttonStyle() const { return m_style; }
    qreal cornerRadius() const override { return m_style == PlimFeedbackButtonStyle::compactIcon ? 999 : 8; }
    static QString invitationText(PlimLanguage language);
    static QString pillTitle(PlimLanguage language);

protected:
    QMarginsF insets() const override;
    QColor labelColor() const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_appName;
    PlimAppVersion m_version;
    PlimFeedbackPort::Kind m_kind;
    PlimLanguage m_language;
    PlimFeedbackButtonStyle m_style;
    std::optional<QString> m_baseURL;
};
