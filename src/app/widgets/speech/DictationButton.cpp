/*
 * Builds a dictation control from three pages in one layout and shows one of them at a time.
 * Clicks go to the shared SpeechModel and change nothing here directly; the model's signals come
 * back and refresh() picks the page from its activity and target. Several buttons can therefore
 * share one model: each compares the activity's target with its own, and one whose target is not
 * active keeps the microphone face. Level and elapsed time arrive by signals of their own and
 * touch only the meter and the label.
 */
#include "widgets/speech/DictationButton.h"

#include "widgets/common/Annotation.h"
#include "widgets/speech/LevelMeter.h"
#include "widgets/common/Symbols.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <cmath>

namespace {

// The help text doubles as the accessible name, because a button with only an icon gives a screen
// reader nothing else to read.
QToolButton* symbolButton(const QString& symbol, const QColor& color, int size, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setIcon(Symbols::icon(symbol, color, size));
    button->setIconSize(QSize(size, size));
    button->setAutoRaise(true);
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

// The layout installs itself on the page, which then owns it. With no margins, the three pages
// start at the same left edge when one replaces another.
QHBoxLayout* row(QWidget* page)
{
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return layout;
}

} // namespace

DictationButton::DictationButton(SpeechModel& speech, SpeechModel::Target target, SpeechModel::Deliver deliver,
                                 bool compact, QWidget* parent)
    : QWidget(parent), speech_(speech), target_(target), deliver_(std::move(deliver))
{
    const int size = compact ? 16 : 20;
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    idlePage_ = new QWidget(this);
    microphone_ = symbolButton(QStringLiteral("mic"), palette().color(QPalette::ButtonText), size, tr("Dictate in Danish"), idlePage_);
    row(idlePage_)->addWidget(microphone_);

    recordingPage_ = new QWidget(this);
    QHBoxLayout* recording = row(recordingPage_);
    stop_ = symbolButton(QStringLiteral("stop-circle-fill"), QColor(Qt::red), size,
                         tr("Stop, and write what was said"), recordingPage_);
    meter_ = new LevelMeter(recordingPage_);
    elapsed_ = Annotation::caption(QString(), recordingPage_);
    discard_ = symbolButton(QStringLiteral("xmark-circle"), Symbols::secondary(this), 16, tr("Throw the recording away"),
                            recordingPage_);
    // Only while this face shows: a hidden button's shortcut does not fire,
    // and an item editor with the focus keeps Escape for itself.
    discard_->setShortcut(QKeySequence::Cancel);
    for (QWidget* item : {static_cast<QWidget*>(stop_), static_cast<QWidget*>(meter_), static_cast<QWidget*>(elapsed_),
                          static_cast<QWidget*>(discard_)})
        recording->addWidget(item, 0, Qt::AlignVCenter);

    writingPage_ = new QWidget(this);
    QHBoxLayout* writing = row(writingPage_);
    auto* spinner = new QProgressBar(writingPage_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(32, 8);
    writing_ = Annotation::caption(tr("Writing it out…"), writingPage_);
    writing->addWidget(spinner, 0, Qt::AlignVCenter);
    writing->addWidget(writing_, 0, Qt::AlignVCenter);

    for (QWidget* page : {idlePage_, recordingPage_, writingPage_})
        layout->addWidget(page);

    // Microphone and Stop share this one call, and the model decides from its state whether it
    // starts or stops. The target and deliver_ are passed anew with each click, so deliver_ has to
    // stay in the button for its whole life.
    const auto toggle = [this] { speech_.toggle(target_, this, deliver_); };
    connect(microphone_, &QToolButton::clicked, this, toggle);
    connect(stop_, &QToolButton::clicked, this, toggle);
    connect(discard_, &QToolButton::clicked, this, [this] { speech_.cancel(); });
    connect(&speech_, &SpeechModel::activityChanged, this, &DictationButton::refresh);
    connect(&speech_, &SpeechModel::fileProgressChanged, this, &DictationButton::refresh);
    // The meter and the time have their own connections, so frequent updates do not run through
    // refresh() and its page switching.
    connect(&speech_, &SpeechModel::levelChanged, this, [this] { meter_->setLevel(speech_.level()); });
    connect(&speech_, &SpeechModel::elapsedChanged, this, [this] { elapsed_->setText(elapsedText(speech_.elapsed())); });
    // Gives the label "0:00" before the model has reported any time, and refresh() then picks the
    // first face from what the model is doing already, as a recording may be running when this
    // button is made.
    elapsed_->setText(elapsedText(0));
    refresh();
}

// Fractions are cut off, not rounded: 75.9 gives 75 whole seconds and "1:15", and 3725 gives
// "62:05". Zero, negative and non-finite input gives "0:00"; the finite check comes before the
// cast because converting NaN or infinity to an integer is undefined.
QString DictationButton::elapsedText(double seconds)
{
    const long long whole = std::isfinite(seconds) && seconds > 0 ? (long long)seconds : 0;
    return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

void DictationButton::refresh()
{
    const SpeechModel::Activity& activity = speech_.activity();
    // The microphone is the fallback: it stands for an idle model and also for one that records or
    // transcribes for another target. In that second case isBusy() below greys the button out.
    face_ = Face::microphone;
    if (activity.kind == SpeechModel::Activity::Kind::recording && activity.target == target_)
        face_ = Face::recording;
    else if (activity.kind == SpeechModel::Activity::Kind::transcribing && activity.target == target_)
        face_ = Face::writing;
    // Exactly one of the three conditions holds, since face_ has a single value, so two pages are
    // never asked to show together.
    idlePage_->setVisible(face_ == Face::microphone);
    recordingPage_->setVisible(face_ == Face::recording);
    writingPage_->setVisible(face_ == Face::writing);
    microphone_->setEnabled(!speech_.isBusy());
    // Takes the current level at once when the recording face appears, without waiting for the
    // next levelChanged.
    if (face_ == Face::recording)
        meter_->setLevel(speech_.level());
}
