#include "models/UpdateModel.h"

void UpdateModel::setAcceptedVersion(std::optional<int> version)
{
    acceptedVersion_ = version;
    Q_EMIT stateChanged();
}

void UpdateModel::setShowingAgreement(bool showing)
{
    if (showing == showingAgreement_)
        return;
    showingAgreement_ = showing;
    Q_EMIT showingAgreementChanged();
}
