#include "models/SpeechModel.h"

#include "model/ModelStore.h"
#include "models/AppSettings.h"

namespace {
const QString styleKey = QStringLiteral("speechStyle");
}

SpeechModel::SpeechModel(QObject* parent) : QObject(parent)
{
    phase_ = Phase::of(SpeechModelStore::locate() ? Phase::Kind::available : Phase::Kind::missing);
    style_ = styleFromRawValue(AppSettings::readString(*AppSettings::open(), styleKey).value_or(QString()));
}

SpeechModel::~SpeechModel() = default;

void SpeechModel::setPhase(Phase phase)
{
    if (phase == phase_)
        return;
    phase_ = std::move(phase);
    Q_EMIT phaseChanged();
}

void SpeechModel::setStyle(Style style)
{
    style_ = style;
    AppSettings::open()->setValue(styleKey, rawValue(style));
    Q_EMIT styleChanged();
}

void SpeechModel::setOfferDownload(bool offer)
{
    if (offer == offerDownload_)
        return;
    offerDownload_ = offer;
    Q_EMIT offerDownloadChanged();
}

void SpeechModel::setErrorMessage(std::optional<QString> message)
{
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

QString SpeechModel::rawValue(Style style)
{
    switch (style) {
    case Style::automatic:
        return QStringLiteral("automatic");
    case Style::plain:
        return QStringLiteral("plain");
    case Style::formatted:
        break;
    }
    return QStringLiteral("formatted");
}

SpeechModel::Style SpeechModel::styleFromRawValue(const QString& text)
{
    if (text == QLatin1String("automatic"))
        return Style::automatic;
    if (text == QLatin1String("plain"))
        return Style::plain;
    return Style::formatted;
}
