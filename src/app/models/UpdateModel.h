#pragma once

#include <QObject>
#include <optional>

// The agreement and updates, as far as the window uses them. Until the
// agreement screen and the update check exist, the agreement counts as
// accepted and nothing is checked.
class UpdateModel : public QObject {
    Q_OBJECT

public:
    static constexpr int agreementVersion = 3;

    using QObject::QObject;

    std::optional<int> acceptedVersion() const { return acceptedVersion_; }
    void setAcceptedVersion(std::optional<int> version);
    bool isAccepted() const { return acceptedVersion_ && *acceptedVersion_ >= agreementVersion; }
    bool isChecking() const { return checking_; }
    // The update check is not built yet; the command that starts it is off.
    bool canCheck() const { return false; }
    bool showingAgreement() const { return showingAgreement_; }
    void setShowingAgreement(bool showing);

Q_SIGNALS:
    void stateChanged();
    void showingAgreementChanged();

private:
    std::optional<int> acceptedVersion_ = agreementVersion;
    bool checking_ = false;
    bool showingAgreement_ = false;
};
