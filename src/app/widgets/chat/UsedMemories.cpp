/*
 * Puts a button with the number of memories under a turn and lists their texts in a popover on a
 * click. The list is built on the first click and reused afterwards, which works because memories_
 * does not change after construction. Later clicks only show or hide it.
 */
#include "widgets/chat/UsedMemories.h"

#include "widgets/common/Annotation.h"
#include "widgets/common/MemoryIcon.h"
#include "widgets/common/Popover.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

UsedMemories::UsedMemories(std::vector<Memory> memories, QWidget* parent) : QWidget(parent), memories_(std::move(memories))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Counts the member, because the constructor's parameter has already been moved from.
    button_ = Annotation::button(QStringLiteral("brain"), tr("Used %n memories", nullptr, int(memories_.size())),
                                 tr("Quorin put these in front of the question"), this);
    layout->addWidget(button_);
    layout->addStretch(1);
    connect(button_, &QToolButton::clicked, this, &UsedMemories::toggle);
}

// The popover is null until the first click, which counts as not showing.
bool UsedMemories::isShowing() const { return popover_ && popover_->isVisible(); }

void UsedMemories::toggle()
{
    if (isShowing()) {
        popover_->hide();
        return;
    }
    if (!popover_) {
        popover_ = new Popover(*button_, 360);
        popover_->column()->setSpacing(6);
        popover_->column()->addWidget(Annotation::caption(tr("Redor was reminded of:"), popover_));
        for (const Memory& memory : memories_) {
            auto* row = new QHBoxLayout;
            row->addWidget(new MemoryIcon(memory.kind, popover_), 0, Qt::AlignTop);
            QLabel* text = Annotation::label(memory.text, popover_);
            text->setWordWrap(true);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
            row->addWidget(text, 1);
            popover_->column()->addLayout(row);
        }
    }
    popover_->open();
}
