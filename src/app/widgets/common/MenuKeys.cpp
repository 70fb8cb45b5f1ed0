/*
 * Puts an event filter on a tool button that turns certain key presses into showMenu. The filter
 * is a child of the button and goes with it.
 */
#include "widgets/common/MenuKeys.h"

#include <QKeyEvent>
#include <QToolButton>

namespace {

class Opener : public QObject {
public:
    explicit Opener(QToolButton* button) : QObject(button), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != button_ || event->type() != QEvent::KeyPress || !button_->menu())
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // The keypad's Down carries KeypadModifier, which must not make it a different key.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
        const bool down = key->key() == Qt::Key_Down && (modifiers == Qt::NoModifier || modifiers == Qt::AltModifier);
        if (!down && key->key() != Qt::Key_Menu)
            return false;
        button_->showMenu();
        // Taken here, so the button does not handle the key too.
        return true;
    }

private:
    QToolButton* button_;
};

} // namespace

namespace MenuKeys {

void install(QToolButton* button) { button->installEventFilter(new Opener(button)); }

} // namespace MenuKeys
