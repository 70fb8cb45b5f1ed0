#include "widgets/update/UpdateSettings.h"

#include "models/UpdateModel.h"
#include "update/QuorinVersion.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/FlatButton.h"

#include <QCheckBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

UpdateSettings::UpdateSettings(UpdateModel& updates, QWidget* parent) : QWidget(parent), updates_(updates)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* row = new QHBoxLayout;
    QLabel* version = Annotation::caption(tr("Version %1").arg(QuorinVersion::current()), this);
    version->setTextFormat(Qt::PlainText);
    row->addWidget(version);
    row->addStretch(1);
    if (updates_.hasUpdateAddress()) {
        addChoice(column, row);
    } else {
        // Said once, instead of a choice and a button that could never work.
        noAddress_ = Annotation::label(tr("This copy of Quorin was built without an update address, so it cannot "
                                          "look for new versions or update itself."),
            this);
        noAddress_->setWordWrap(true);
        column->addWidget(noAddress_);
    }
    licence_ = new FlatButton(tr("Licence Agreement"), this);
    row->addWidget(licence_);
    column->addLayout(row);

    connect(licence_, &QPushButton::clicked, this, [this] { updates_.setShowingAgreement(true); });
    connect(&updates_, &UpdateModel::stateChanged, this, &UpdateSettings::refresh);
    connect(&updates_, &UpdateModel::phaseChanged, this, &UpdateSettings::refresh);
    refresh();
}

void UpdateSettings::addChoice(QVBoxLayout* column, QHBoxLayout* row)
{
    // A check box's own text never wraps: the long choice is a label beside
    // it, which the box's width would otherwise stretch the sheet to.
    const QString choice = tr("Keep Quorin up to date: ask every second week, and install new versions automatically");
    auto* choiceRow = new QHBoxLayout;
    choiceRow->setSpacing(6);
    toggle_ = new QCheckBox(this);
    toggle_->setAccessibleName(choice);
    choiceRow->addWidget(toggle_, 0, Qt::AlignTop);
    toggleText_ = new QLabel(choice, this);
    toggleText_->setTextFormat(Qt::PlainText);
    toggleText_->setWordWrap(true);
    toggleText_->installEventFilter(this);
    choiceRow->addWidget(toggleText_, 1);
    column->addLayout(choiceRow);
    // Return acts on whichever of these has the keyboard, as in any dialog.
    check_ = new QPushButton(tr("Look for a New Version Now"), this);
    row->addWidget(check_);
    connect(toggle_, &QCheckBox::clicked, this, [this](bool on) { updates_.setUpdateChecks(on); });
    connect(check_, &QPushButton::clicked, this, [this] { updates_.check(); });
}

// The label is part of the check box, as a check box's own text would be.
bool UpdateSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == toggleText_ && event->type() == QEvent::MouseButtonRelease && toggle_->isEnabled()) {
        toggle_->click();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void UpdateSettings::refresh()
{
    if (!toggle_)
        return;
    toggle_->setChecked(updates_.state().updateChecks);
    const auto kind = updates_.phase().kind;
    check_->setEnabled(kind == UpdateModel::Phase::Kind::idle || kind == UpdateModel::Phase::Kind::asking);
}
