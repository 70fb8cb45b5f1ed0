#include "widgets/update/UpdateSettings.h"

#include "models/UpdateModel.h"
#include "update/QuorinVersion.h"
#include "widgets/common/Annotation.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateSettings::UpdateSettings(UpdateModel& updates, QWidget* parent) : QWidget(parent), updates_(updates)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    toggle_ = new QCheckBox(tr("Keep Quorin up to date: ask every second week, and install new versions automatically"), this);
    column->addWidget(toggle_);
    auto* row = new QHBoxLayout;
    QLabel* version = Annotation::caption(tr("Version %1").arg(QuorinVersion::current()), this);
    version->setTextFormat(Qt::PlainText);
    row->addWidget(version);
    row->addStretch(1);
    check_ = new QPushButton(tr("Look for a New Version Now"), this);
    check_->setAutoDefault(false);
    row->addWidget(check_);
    licence_ = new QPushButton(tr("Licence Agreement"), this);
    licence_->setFlat(true);
    licence_->setAutoDefault(false);
    row->addWidget(licence_);
    column->addLayout(row);

    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { updates_.setUpdateChecks(on); });
    connect(check_, &QPushButton::clicked, this, [this] { updates_.check(); });
    connect(licence_, &QPushButton::clicked, this, [this] { updates_.setShowingAgreement(true); });
    connect(&updates_, &UpdateModel::stateChanged, this, &UpdateSettings::refresh);
    connect(&updates_, &UpdateModel::phaseChanged, this, &UpdateSettings::refresh);
    refresh();
}

void UpdateSettings::refresh()
{
    toggle_->setChecked(updates_.state().updateChecks);
    const auto kind = updates_.phase().kind;
    check_->setEnabled(kind == UpdateModel::Phase::Kind::idle || kind == UpdateModel::Phase::Kind::asking);
}
