/*
 * Shows either a line saying that no note matched or a button that opens a list of the passages
 * used. The popover is created on the first click from passages_, which stays fixed, and is then
 * reused. Clicking a note's name in it closes the popover and hands the full path to the callback
 * given at construction.
 */
#include "widgets/chat/UsedNotes.h"

#include "widgets/common/Annotation.h"
#include "widgets/common/Popover.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/common/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QToolButton>
#include <QVBoxLayout>

UsedNotes::UsedNotes(std::vector<Passage> passages, std::function<void(const QString&)> open, QWidget* parent)
    : QWidget(parent), passages_(std::move(passages)), open_(std::move(open))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // This branch leaves button_ null and connects nothing, so toggle, which dereferences button_,
    // can run only when there are passages.
    if (passages_.empty()) {
        auto* icon = new QLabel(this);
        const int size = fontMetrics().height();
        icon->setPixmap(Symbols::icon(QStringLiteral("books"), Symbols::secondary(this), size).pixmap(size, size));
        layout->addWidget(icon);
        layout->addWidget(Annotation::caption(tr("Nothing in your notes matched"), this));
    } else {
        button_ = Annotation::button(QStringLiteral("books"), tr("From %n notes", nullptr, noteCount(passages_)),
                                     tr("The passages from your notes that Redor answered from"), this);
        layout->addWidget(button_);
        connect(button_, &QToolButton::clicked, this, &UsedNotes::toggle);
    }
    layout->addStretch(1);
}

// Passages from a.md, a.md and b.md count as 2; a passage without a note adds nothing.
int UsedNotes::noteCount(const std::vector<Passage>& passages)
{
    QSet<QString> notes;
    for (const Passage& passage : passages)
        if (passage.note)
            notes.insert(*passage.note);
    return int(notes.size());
}

QString UsedNotes::shownName(const QString& path)
{
    // In "a.b/c.d.md" the slash is at 3 and the last dot at 7, so the first seven characters
    // remain. In "a.b/c" the dot at 1 lies before the slash, and in ".env" it is at 0 with no
    // slash (-1); both come back unchanged.
    const qsizetype slash = path.lastIndexOf(u'/');
    const qsizetype dot = path.lastIndexOf(u'.');
    // A leading dot names a hidden file, not an extension.
    if (dot <= slash + 1)
        return path;
    return path.left(dot);
}

bool UsedNotes::isShowing() const { return popover_ && popover_->isVisible(); }

void UsedNotes::toggle()
{
    if (isShowing()) {
        popover_->hide();
        return;
    }
    if (!popover_) {
        popover_ = new Popover(*button_, 380);
        popover_->column()->setSpacing(10);
        popover_->column()->addWidget(Annotation::caption(tr("Redor answered from:"), popover_));
        for (const Passage& passage : passages_) {
            auto* entry = new QVBoxLayout;
            entry->setSpacing(3);
            if (passage.note) {
                auto* link = Annotation::button(QStringLiteral("document"), shownName(*passage.note), QString(), popover_);
                Symbols::setFontScale(link, 1.0);
                // The click comes long after the loop has ended, so the handler carries its own
                // copy of the path.
                const QString note = *passage.note;
                connect(link, &QToolButton::clicked, this, [this, note] {
                    popover_->hide();
                    if (open_)
                        open_(note);
                });
                entry->addWidget(link, 0, Qt::AlignLeft);
            }
            // At most four lines of the passage.
            QLabel* text = Annotation::label(passage.text, popover_);
            text->setWordWrap(true);
            Symbols::setTextColor(text, Symbols::secondary(popover_));
            // The cap limits the height, not the text: longer passages are cut off below the
            // fourth line, and the top alignment keeps their beginning in view.
            text->setMaximumHeight(text->fontMetrics().lineSpacing() * 4);
            text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            entry->addWidget(text);
            popover_->column()->addLayout(entry);
        }
    }
    popover_->open();
}
