/*
 * Shows one of three pages, chosen by the speech model's phase, and mirrors the model's style in
 * two radio buttons. User clicks go to the model, and its phaseChanged and styleChanged signals
 * lead back to refresh(), which sets the page, the buttons and the explanation together. A change
 * made elsewhere therefore shows here as well.
 */
#include "widgets/speech/SpeechSettings.h"

#include "models/SpeechModel.h"
#include "widgets/speech/SpeechDownloadSheet.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Plain text format keeps Qt from guessing at markup, so a "<" in a detail text from the model is
// shown as it is. The colour is a palette role and so follows a change of theme.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

} // namespace

SpeechSettings::SpeechSettings(SpeechModel& speech, QWidget* parent) : QWidget(parent), speech_(speech)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(4);
    column->addWidget(caption(tr("Dictation"), this));
    stack_ = new QStackedWidget(this);
    column->addWidget(stack_);

    downloading_ = new QWidget(stack_);
    auto* d = new QVBoxLayout(downloading_);
    progress_ = new QProgressBar(downloading_);
    // The phase's fraction is scaled to this range in refresh(): 0.25 becomes 250.
    progress_->setRange(0, 1000);
    detail_ = caption(QString(), downloading_);
    d->addWidget(progress_);
    d->addWidget(detail_);

    styles_ = new QWidget(stack_);
    auto* s = new QVBoxLayout(styles_);
    auto* row = new QHBoxLayout;
    // The group makes the two choices exclude each other, and refresh() lifts that for a moment to
    // clear both.
    group_ = new QButtonGroup(styles_);
    formatted_ = new QRadioButton(tr("With punctuation"), styles_);
    automatic_ = new QRadioButton(tr("As heard"), styles_);
    group_->addButton(formatted_);
    group_->addButton(automatic_);
    row->addWidget(formatted_);
    row->addWidget(automatic_);
    row->addStretch(1);
    s->addLayout(row);
    explanation_ = caption(QString(), styles_);
    s->addWidget(explanation_);
    s->addWidget(caption(tr("hviske-v6 by %1 (CC BY-NC 4.0), on this computer.").arg(SpeechDownloadSheet::publisher()), styles_));

    offer_ = new QWidget(stack_);
    auto* o = new QHBoxLayout(offer_);
    o->addWidget(caption(tr("Danish dictation needs hviske-v6 from %1 (2.5 GB).").arg(SpeechDownloadSheet::publisher()), offer_), 1);
    download_ = new QPushButton(tr("Download…"), offer_);
    o->addWidget(download_);

    // setCurrentWidget() accepts only pages already in the stack, so all three are added before
    // the first refresh().
    for (QWidget* page : {downloading_, styles_, offer_})
        stack_->addWidget(page);
    // clicked comes from the user's action and not from setChecked(), so refresh() can set the
    // buttons without writing the style back to the model and starting a loop.
    connect(formatted_, &QRadioButton::clicked, this, [this] { speech_.setStyle(SpeechModel::Style::formatted); });
    connect(automatic_, &QRadioButton::clicked, this, [this] { speech_.setStyle(SpeechModel::Style::automatic); });
    // Starts no download itself: it only raises the offer in the model, the same flag that the
    // download sheet clears when it is dismissed.
    connect(download_, &QPushButton::clicked, this, [this] { speech_.setOfferDownload(true); });
    connect(&speech_, &SpeechModel::phaseChanged, this, &SpeechSettings::refresh);
    connect(&speech_, &SpeechModel::styleChanged, this, &SpeechSettings::refresh);
    refresh();
}

// Meant to be compared with downloadingContent(), styleContent() or offerContent() to learn which
// page is showing.
QWidget* SpeechSettings::currentContent() const { return stack_->currentWidget(); }

QString SpeechSettings::explanation() const { return explanation_->text(); }

void SpeechSettings::refresh()
{
    using Kind = SpeechModel::Phase::Kind;
    const SpeechModel::Phase& phase = speech_.phase();
    switch (phase.kind) {
    case Kind::downloading:
        progress_->setValue(int(phase.fraction * 1000));
        detail_->setText(phase.detail);
        stack_->setCurrentWidget(downloading_);
        break;
    case Kind::available:
        stack_->setCurrentWidget(styles_);
        break;
    // A failed download leads back to the offer, just as a missing model does, so it can be asked
    // for again. The error text is not shown on this page.
    case Kind::missing:
    case Kind::failed:
        stack_->setCurrentWidget(offer_);
        break;
    }
    // A stored "plain" selects neither segment.
    group_->setExclusive(false);
    // Qt refuses to uncheck the checked button of an exclusive group, so exclusivity is off while
    // both are set. Without that, a change from formatted to a style with no button would leave
    // the old choice marked.
    formatted_->setChecked(speech_.style() == SpeechModel::Style::formatted);
    automatic_->setChecked(speech_.style() == SpeechModel::Style::automatic);
    group_->setExclusive(true);
    explanation_->setText(speech_.style() == SpeechModel::Style::formatted
                              ? tr("Capital letters, commas and full stops, as in writing.")
                              : tr("hviske-v6 decides; recordings of meetings often come out without punctuation."));
}
