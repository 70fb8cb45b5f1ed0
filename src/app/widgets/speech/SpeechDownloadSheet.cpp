/*
 * Lays out the download offer and keeps its lower half in step with the model's phase. The buttons
 * only call the model; progress and failure come back through phaseChanged to refresh(), which
 * sets each changing widget anew from the phase. The dialog holds no download state of its own, so
 * it can be made while a download is already running and still show it.
 */
#include "widgets/speech/SpeechDownloadSheet.h"

#include "model/ModelStore.h"
#include "models/SpeechModel.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

SpeechDownloadSheet::SpeechDownloadSheet(SpeechModel& speech, QWidget* parent) : QDialog(parent), speech_(speech)
{
    setWindowTitle(tr("Dictation in Danish"));
    setAccessibleName(tr("Dictation in Danish"));
    setWindowModality(Qt::WindowModal);
    // With the width fixed, the wrapped texts decide the height, which adjustSize() in refresh()
    // can then fit.
    setFixedWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    auto* icon = new QLabel(this);
    icon->setPixmap(Symbols::icon(QStringLiteral("mic"), palette().color(QPalette::WindowText), 18).pixmap(18, 18));
    title->addWidget(icon);
    QLabel* heading = Annotation::label(tr("Dictation in Danish"), this);
    Symbols::setFontScale(heading, 1.0, true);
    title->addWidget(heading);
    title->addStretch(1);
    column->addLayout(title);

    QLabel* explanation = Annotation::label(
        tr("Quorin writes down what you say with hviske-v6, a Danish speech-recognition model from %1. It is "
           "downloaded once from Hugging Face (2.5 GB); after that, everything you say stays on this computer.")
            .arg(publisher()),
        this);
    explanation->setWordWrap(true);
    column->addWidget(explanation);
    QLabel* licence = Annotation::caption(tr("hviske-v6 is licensed CC BY-NC 4.0: free for non-commercial use."), this);
    licence->setWordWrap(true);
    column->addWidget(licence);

    progress_ = new QProgressBar(this);
    // Thousandths give the bar finer steps than whole percents would.
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    column->addWidget(progress_);
    detail_ = Annotation::caption(QString(), this);
    column->addWidget(detail_);
    failure_ = Annotation::label(QString(), this, 0.85);
    failure_->setWordWrap(true);
    // Lets the user select the error text and copy it.
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Symbols::setTextColor(failure_, QColor(Qt::red));
    column->addWidget(failure_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    notNow_ = new QPushButton(tr("Not Now"), this);
    // An auto-default button takes over Return while it has the focus. With that off here, Return
    // stays with Download.
    notNow_->setAutoDefault(false);
    download_ = new QPushButton(tr("Download"), this);
    download_->setDefault(true);
    buttons->addWidget(notNow_);
    buttons->addWidget(download_);
    column->addLayout(buttons);

    // Escape rejects the dialog, as Not Now does.
    connect(notNow_, &QPushButton::clicked, this, &QDialog::reject);
    // Tied to the dialog's rejection and not to the button, so that each way of dismissing it, the
    // window's close button included, withdraws the offer in the model.
    connect(this, &QDialog::rejected, this, [this] { speech_.setOfferDownload(false); });
    connect(download_, &QPushButton::clicked, this, [this] { speech_.download(); });
    connect(&speech_, &SpeechModel::phaseChanged, this, &SpeechDownloadSheet::refresh);
    refresh();
}

// Takes the part of the repository name before the slash, so "owner/model" gives "owner". The
// settings section uses it too, which keeps the two texts in agreement.
QString SpeechDownloadSheet::publisher()
{
    return SpeechModelStore::repository.left(SpeechModelStore::repository.indexOf(u'/')).toString();
}

void SpeechDownloadSheet::refresh()
{
    const SpeechModel::Phase& phase = speech_.phase();
    const bool downloading = phase.kind == SpeechModel::Phase::Kind::downloading;
    const bool failed = phase.kind == SpeechModel::Phase::Kind::failed;
    progress_->setVisible(downloading);
    // The fraction is clamped before scaling, since QProgressBar ignores values outside its range:
    // 0.3456 becomes 345, and 1.2 becomes 1000.
    progress_->setValue(int(std::clamp(phase.fraction, 0.0, 1.0) * 1000));
    detail_->setVisible(downloading);
    // phase.detail carries the progress text or the error text, depending on the kind. Each label
    // takes it only in its own phase and is emptied otherwise, so an old error does not linger
    // into a new attempt.
    detail_->setText(downloading ? phase.detail : QString());
    failure_->setVisible(failed);
    failure_->setText(failed ? phase.detail : QString());
    // Disabled only during a download, so after a failure the same button tries again.
    download_->setEnabled(!downloading);
    // Rows have just appeared or gone and the error may wrap over several lines, so the height is
    // fitted again.
    adjustSize();
}
