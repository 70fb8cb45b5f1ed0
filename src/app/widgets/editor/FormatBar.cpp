/*
 * Builds a row of buttons and a style menu, turns their clicks into calls on the controller, and
 * redraws their look from what the controller reports. A click goes through a lambda to the
 * controller and then to refresh, which also runs on the controller's stateChanged signal, so
 * edits made elsewhere reach the buttons the same way. The one state held here is whether the
 * Markdown source is shown; it overrides the rest. The constructor must create the buttons before
 * it connects them or calls refresh, as both use the pointers unchecked.
 */
#include "widgets/editor/FormatBar.h"

#include "widgets/editor/NoteStyle.h"
#include "widgets/editor/RichTextController.h"
#include "widgets/common/Symbols.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QRegularExpression>
#include <QToolButton>

using Kind = NoteBlockKind;

namespace {

// The help text less its shortcut: "Bold (Ctrl+B)" names the button "Bold".
QString nameWithoutShortcut(const QString& help)
{
    // Anchored at the end, so only a last bracketed group goes, with the space before it; help
    // without one, such as "Quote", comes back unchanged.
    static const QRegularExpression shortcut(QStringLiteral("\\s*\\([^()]*\\)$"));
    return QString(help).remove(shortcut);
}

// A button picks the On pixmaps while it is checked, so refresh needs only setChecked to recolour
// a symbol. Each state gets a pixmap for scale 1 and one for scale 2, to stay sharp on
// high-density screens. The colours are fixed in the pixmaps when the icon is built.
QIcon twoStateIcon(const QString& symbol, const QColor& off, const QColor& on)
{
    QIcon icon;
    for (const qreal scale : {1.0, 2.0}) {
        icon.addPixmap(Symbols::icon(symbol, off).pixmap(QSize(16, 16), scale), QIcon::Normal, QIcon::Off);
        icon.addPixmap(Symbols::icon(symbol, on).pixmap(QSize(16, 16), scale), QIcon::Normal, QIcon::On);
    }
    return icon;
}

} // namespace

FormatBar::FormatBar(RichTextController* controller, QWidget* parent)
    : QWidget(parent), controller_(controller), row_(new QHBoxLayout(this)), dictation_(new QHBoxLayout),
      styleMenu_(new QToolButton(this))
{
    const qreal scale = NoteStyle::scaleForAppFont();
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(2);
    const QColor accent = palette().color(QPalette::Link);
    // Tab reaches the buttons, which take no click focus: the ring shows
    // the one that has the keyboard.
    setStyleSheet(QStringLiteral("QToolButton { border: 2px solid transparent; border-radius: 5px; padding: 0px; }"
                                 "QToolButton:checked { background: rgba(%1, %2, %3, 46); }"
                                 "QToolButton:focus { border-color: rgb(%1, %2, %3); }")
                      .arg(accent.red()).arg(accent.green()).arg(accent.blue()));

    styleMenu_->setToolTip(tr("Paragraph style"));
    styleMenu_->setAccessibleName(tr("Paragraph style"));
    styleMenu_->setPopupMode(QToolButton::InstantPopup);
    styleMenu_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    styleMenu_->setFixedWidth(qRound(96 * scale));
    // The tool button does not take ownership in setMenu; the parent given here is what deletes
    // the menu.
    auto* menu = new QMenu(styleMenu_);
    // The inner lambda copies kind, since it runs long after this helper is gone. The controller
    // is tested at each click because the QPointer turns null once the controller is destroyed. A
    // key of 0 means no shortcut.
    const auto addItem = [this, menu](const QString& text, Kind kind, int key = 0) {
        QAction* action = menu->addAction(text, this, [this, kind] {
            if (controller_)
                controller_->setBlock(kind);
        });
        if (key) {
            // Shown in the menu; the note text handles these keys itself.
            action->setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | key));
            // Limits the shortcut to focus on a widget that holds the action, so it does not
            // compete with the note text for the same keys.
            action->setShortcutContext(Qt::WidgetShortcut);
        }
    };
    addItem(tr("Body Text"), Kind::paragraph, Qt::Key_0);
    addItem(tr("Heading 1"), Kind::h1, Qt::Key_1);
    addItem(tr("Heading 2"), Kind::h2, Qt::Key_2);
    addItem(tr("Heading 3"), Kind::h3, Qt::Key_3);
    menu->addSeparator();
    addItem(tr("Quote"), Kind::quote);
    addItem(tr("Code Block"), Kind::code);
    addItem(tr("Divider"), Kind::rule);
    styleMenu_->setMenu(menu);
    row_->addWidget(styleMenu_);
    addSeparator();
    addButton(QStringLiteral("bold"), tr("Bold (Ctrl+B)"), Button::bold);
    addButton(QStringLiteral("italic"), tr("Italic (Ctrl+I)"), Button::italic);
    addButton(QStringLiteral("strikethrough"), tr("Strikethrough (Ctrl+Shift+X)"), Button::strike);
    addSeparator();
    addButton(QStringLiteral("listbullet"), tr("Bulleted List (Ctrl+Shift+8)"), Button::bullet);
    addButton(QStringLiteral("listnumber"), tr("Numbered List (Ctrl+Shift+7)"), Button::numbered);
    addButton(QStringLiteral("checklist"), tr("Checklist (Ctrl+Shift+L)"), Button::checklist);
    addButton(QStringLiteral("quote"), tr("Quote"), Button::quote);
    addSeparator();
    addButton(QStringLiteral("outdent"), tr("Decrease Indent (Shift+Tab)"), Button::outdent);
    addButton(QStringLiteral("indent"), tr("Increase Indent (Tab)"), Button::indent);
    addSeparator();
    // An empty nested layout holds the place, so a button added to it later lands here, before the
    // stretch, and not at the row's end.
    row_->addLayout(dictation_);
    // Takes up the spare width, which pushes the Markdown button to the right end.
    row_->addStretch(1);
    addButton(QStringLiteral("source"), tr("Show and edit the Markdown source"), Button::markdown);

    // Listens to clicked, not toggled: setChecked in refresh emits toggled, which would run the
    // action again. Qt has already flipped the checkable button when clicked arrives, so refresh
    // follows to set it back to the real state; Indent, for one, never stays checked.
    const auto act = [this](Button which, auto action) {
        connect(button(which), &QToolButton::clicked, this, [this, action] {
            if (controller_)
                action(*controller_);
            refresh();
        });
    };
    act(Button::bold, [](RichTextController& c) { c.toggle(NoteRun::bold); });
    act(Button::italic, [](RichTextController& c) { c.toggle(NoteRun::italic); });
    act(Button::strike, [](RichTextController& c) { c.toggle(NoteRun::strike); });
    act(Button::bullet, [](RichTextController& c) { c.toggleBlock(Kind::bullet); });
    act(Button::numbered, [](RichTextController& c) { c.toggleBlock(Kind::numbered); });
    act(Button::checklist, [](RichTextController& c) { c.toggleBlock(Kind::task); });
    act(Button::quote, [](RichTextController& c) { c.toggleBlock(Kind::quote); });
    act(Button::outdent, [](RichTextController& c) { c.shiftIndent(-1); });
    act(Button::indent, [](RichTextController& c) { c.shiftIndent(1); });
    // Goes by the flag, not by the button's check state, so a click and a call to setShowsMarkdown
    // from outside take one path.
    connect(button(Button::markdown), &QToolButton::clicked, this, [this] { setShowsMarkdown(!showsMarkdown_); });
    if (controller_)
        connect(controller_, &RichTextController::stateChanged, this, &FormatBar::refresh);
    refresh();
}

// Null for a button not yet added. Callers here don't test for it, so each value of Button needs
// its addButton call in the constructor.
QToolButton* FormatBar::button(Button which) const { return buttons_.value(int(which)); }

QToolButton* FormatBar::addButton(const QString& symbol, const QString& help, Button which)
{
    const qreal scale = NoteStyle::scaleForAppFont();
    auto* button = new QToolButton(this);
    button->setCheckable(true);
    button->setIcon(twoStateIcon(symbol, palette().color(QPalette::WindowText), palette().color(QPalette::Link)));
    button->setIconSize(QSize(16, 16));
    button->setFixedSize(qRound(26 * scale), qRound(22 * scale));
    button->setToolTip(help);
    button->setAccessibleName(nameWithoutShortcut(help));
    row_->addWidget(button);
    // The list is indexed by the enum's value, not by the order in the row. Growing it leaves null
    // in any gap: adding index 9 to an empty list would give ten entries, nine of them null.
    if (buttons_.size() <= int(which))
        buttons_.resize(int(which) + 1);
    buttons_[int(which)] = button;
    return button;
}

void FormatBar::addSeparator()
{
    const qreal scale = NoteStyle::scaleForAppFont();
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::VLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(qRound(16 * scale));
    line->setForegroundRole(QPalette::Mid);
    row_->addSpacing(qRound(6 * scale));
    row_->addWidget(line);
    row_->addSpacing(qRound(6 * scale));
}

void FormatBar::setShowsMarkdown(bool shows)
{
    // Without this a repeated call would emit the signal again, and a listener that calls back
    // with the same value would loop.
    if (shows == showsMarkdown_)
        return;
    // Set before refresh and the signal, since refresh and any listener asking showsMarkdown()
    // must see the new value.
    showsMarkdown_ = shows;
    refresh();
    Q_EMIT showsMarkdownChanged(shows);
}

// Several kinds share a label: h4 to h6 read as "Heading 3", the deepest heading in the menu, and
// all list kinds as "List", which the menu does not offer. Kinds without a case, the divider among
// them, read as "Body Text".
QString FormatBar::styleName(Kind kind)
{
    switch (kind) {
    case Kind::h1: return tr("Heading 1");
    case Kind::h2: return tr("Heading 2");
    case Kind::h3: case Kind::h4: case Kind::h5: case Kind::h6: return tr("Heading 3");
    case Kind::bullet: case Kind::numbered: case Kind::task: case Kind::taskDone: return tr("List");
    case Kind::quote: return tr("Quote");
    case Kind::code: return tr("Code Block");
    default: return tr("Body Text");
    }
}

void FormatBar::refresh()
{
    // Without a controller the bar shows plain body text with no inline style.
    const Kind kind = controller_ ? controller_->blockKind() : Kind::paragraph;
    const int style = controller_ ? controller_->inlineStyle() : 0;
    const bool list = NoteBlockKinds::isList(kind);
    styleMenu_->setText(styleName(kind));
    styleMenu_->setEnabled(!showsMarkdown_);
    // The inline styles are separate bits, so bold and italic can be lit together; the block kinds
    // exclude each other. Checklist goes through isTask because open and done tasks are two kinds.
    const std::pair<Button, bool> on[] = {
        {Button::bold, style & NoteRun::bold},
        {Button::italic, style & NoteRun::italic},
        {Button::strike, style & NoteRun::strike},
        {Button::bullet, kind == Kind::bullet},
        {Button::numbered, kind == Kind::numbered},
        {Button::checklist, NoteBlockKinds::isTask(kind)},
        {Button::quote, kind == Kind::quote},
        {Button::outdent, false},
        {Button::indent, false},
    };
    // The source shows no styles: the rich view's state behind it is not the text's.
    for (const auto& [which, checked] : on) {
        button(which)->setChecked(checked && !showsMarkdown_);
        const bool indent = which == Button::outdent || which == Button::indent;
        // In a plain paragraph the two indent buttons are off and the other seven on; in a list
        // all nine are on; in the source view all nine are off.
        button(which)->setEnabled(!showsMarkdown_ && (!indent || list));
    }
    // Kept out of the table above so that it stays enabled: it is the way back from the source.
    button(Button::markdown)->setChecked(showsMarkdown_);
}
