/*
 * Turns the phase of the update model into a strip with an icon, a message, optional notes and the
 * buttons that answer it. The widgets are built once in the constructor; refresh() runs at its end
 * and again on each phaseChanged, and replaces the whole button row. A click calls only the model,
 * so the strip changes when the model reports a new phase and not before. The model is held by
 * reference and must outlive the banner.
 */
#include "widgets/update/UpdateBanner.h"

#include "models/UpdateModel.h"
#include "update/QuorinVersion.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/FlatButton.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

using Kind = UpdateModel::Phase::Kind;

// Notes come from the feed: shown as plain text, cut to two lines.
QString twoLines(const QString& text, const QFontMetrics& metrics, int width)
{
    // simplified() turns line breaks and runs of spaces into single spaces, so the only break in
    // the result is the one added below.
    QString rest = text.simplified();
    if (metrics.horizontalAdvance(rest) <= width)
        return rest;
    int cut = -1;
    // Remembers the last space up to which the text still fits. If "New icons and" fits the width
    // but "New icons and faster" does not, cut ends at 13, and "New icons and faster search"
    // breaks before "faster". A first word that is too wide leaves cut at -1, and the text is
    // elided on one line.
    for (int i = rest.indexOf(u' '); i > 0 && metrics.horizontalAdvance(rest.left(i)) <= width; i = rest.indexOf(u' ', i + 1))
        cut = i;
    if (cut < 0)
        return metrics.elidedText(rest, Qt::ElideRight, width);
    return rest.left(cut) + u'\n' + metrics.elidedText(rest.mid(cut + 1), Qt::ElideRight, width);
}

} // namespace

UpdateBanner::UpdateBanner(UpdateModel& updates, const QString& language, QWidget* parent)
    : QWidget(parent), updates_(updates), language_(language)
{
    setAccessibleName(tr("Update"));
    setAutoFillBackground(true);
    // The row, with a divider along its bottom edge.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(16, 10, 16, 10);
    column->addLayout(row);
    column->addWidget(Annotation::divider(this));
    row->setSpacing(10);
    icon_ = new QLabel(this);
    row->addWidget(icon_);
    // While checking: a small busy bar before the message.
    busy_ = new QProgressBar(this);
    // An empty range makes Qt draw a moving busy bar instead of a share done.
    busy_->setRange(0, 0);
    busy_->setFixedSize(40, 8);
    busy_->setTextVisible(false);
    row->addWidget(busy_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    // At the narrowest window the question takes two lines, not a cut.
    message_->setWordWrap(true);
    notes_ = new QLabel(this);
    notes_->setTextFormat(Qt::PlainText);
    Symbols::setFontScale(notes_, 0.85);
    Symbols::setTextColor(notes_, Symbols::secondary(this));
    texts->addWidget(message_);
    texts->addWidget(notes_);
    row->addLayout(texts, 1);
    progress_ = new QProgressBar(this);
    // In thousandths: refresh() multiplies the fraction by 1000, so 0.25 is shown as 250.
    progress_->setRange(0, 1000);
    progress_->setFixedWidth(160);
    progress_->setTextVisible(false);
    row->addWidget(progress_);
    row->addSpacing(8);
    buttonRow_ = new QHBoxLayout;
    row->addLayout(buttonRow_);
    connect(&updates_, &UpdateModel::phaseChanged, this, &UpdateBanner::refresh);
    // Comes last, since refresh() writes to the widgets made above; it also hides the banner if
    // the model starts out idle.
    refresh();
}

// Read back from the layout, so it gives the buttons of the current phase in the order they were
// added. Old buttons that still wait for deletion have already left the layout.
QList<QPushButton*> UpdateBanner::buttons() const
{
    QList<QPushButton*> result;
    for (int i = 0; i < buttonRow_->count(); ++i)
        if (auto* button = qobject_cast<QPushButton*>(buttonRow_->itemAt(i)->widget()))
            result.append(button);
    return result;
}

QPushButton* UpdateBanner::addButton(const QString& text, bool prominent, std::function<void()> action, bool flat)
{
    auto* button = flat ? new FlatButton(text, this) : new QPushButton(text, this);
    // Drawn as the default button; outside a dialog no key presses it.
    button->setDefault(prominent);
    button->setAutoDefault(false);
    connect(button, &QPushButton::clicked, this, std::move(action));
    buttonRow_->addWidget(button);
    return button;
}

void UpdateBanner::refresh()
{
    const UpdateModel::Phase phase = updates_.phase();
    // The clicked button may still be in its signal: it goes later.
    while (QLayoutItem* item = buttonRow_->takeAt(0)) {
        // Out of the layout but still a child of the banner, the button would stay on screen until
        // its deletion.
        item->widget()->hide();
        item->widget()->deleteLater();
        delete item;
    }
    setVisible(phase.kind != Kind::idle);
    if (phase.kind == Kind::idle)
        return;

    const QString release = phase.release ? phase.release->version : QString();
    QString notes;
    QString message;
    UpdateModel& updates = updates_;
    // Captured by reference, updates stands for the model itself and not for this local name, so
    // the button actions stay valid after refresh() returns.
    const auto idle = [&updates] { updates.setPhase(UpdateModel::Phase::of(Kind::idle)); };
    switch (phase.kind) {
    case Kind::idle:
        return;
    case Kind::downloading:
        iconName_ = QStringLiteral("circlepath");
        message = tr("Downloading Quorin %1…").arg(phase.version);
        break;
    case Kind::ready:
        iconName_ = QStringLiteral("seal");
        message = tr("Quorin %1 is installed and is used the next time Quorin starts.").arg(release);
        // A ready or manual phase must carry a release, as its notes are read straight from it; a
        // downloading phase gives its version on its own.
        notes = phase.release->notesFor(language_);
        addButton(tr("Later"), false, idle);
        addButton(tr("Restart Now"), true, [&updates] { updates.install(true); });
        break;
    case Kind::manual:
        iconName_ = QStringLiteral("arrowdown");
        message = tr("Quorin %1 is ready, but cannot install itself here.").arg(release);
        notes = phase.release->notesFor(language_);
        addButton(tr("Later"), false, idle);
        // Without a page to open, "Download" would only hide the banner.
        if (UpdateModel::website(*phase.release))
            addButton(tr("Download"), true, [&updates, r = *phase.release] { updates.openWebsite(r); });
        break;
    case Kind::asking:
        iconName_ = QStringLiteral("circlepath");
        message = tr("May Quorin look for a new version now? If there is one, Quorin installs it itself.");
        addButton(tr("Don't Ask Again"), false, [&updates] { updates.setUpdateChecks(false); }, true);
        addButton(tr("Not Now"), false, [&updates] { updates.notNow(); });
        addButton(tr("Yes, Look Now"), true, [&updates] { updates.check(); });
        break;
    case Kind::checking:
        iconName_ = QStringLiteral("circlepath");
        message = tr("Looking for a new version…");
        break;
    case Kind::current:
        iconName_ = QStringLiteral("checkcircle");
        message = tr("You have the newest version (%1).").arg(QuorinVersion::current());
        addButton(tr("OK"), false, idle);
        break;
    case Kind::failed:
        iconName_ = QStringLiteral("warning");
        message = tr("Quorin could not update itself. Try again later.");
        addButton(tr("OK"), false, idle);
        break;
    }
    icon_->setPixmap(Symbols::icon(iconName_, QuorinColor::accent(), 20).pixmap(20, 20));
    message_->setText(message);
    QFont font = message_->font();
    font.setWeight(phase.release ? QFont::Medium : QFont::Normal);
    message_->setFont(font);
    // Measured with the label's own, smaller font; each of the two lines may be 480 pixels wide.
    notes_->setText(twoLines(notes, notes_->fontMetrics(), 480));
    notes_->setVisible(!notes.isEmpty());
    busy_->setVisible(phase.kind == Kind::checking);
    progress_->setVisible(phase.kind == Kind::downloading);
    progress_->setValue(int(phase.fraction * 1000));
}
