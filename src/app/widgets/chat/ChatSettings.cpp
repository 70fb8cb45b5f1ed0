/*
 * Lays out the settings as a window-modal sheet of fixed width whose sections scroll once the
 * window is too short for them. Each change goes to the chat model at once, so "Done" only closes
 * the sheet and nothing is left to apply or undo. refresh copies the model's state back into the
 * controls, and fitToWindow works out the height and the margins. An event filter calls
 * fitToWindow again when the window or the sections change size, and gives the row of formats its
 * arrow keys.
 */
#include "widgets/chat/ChatSettings.h"

#include "assistant/SystemPrompt.h"
#include "models/ChatModel.h"
#include "models/LocaleText.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/FlatButton.h"
#include "widgets/chat/LanguageSection.h"
#include "widgets/common/SheetEditor.h"
#include "widgets/common/TabChain.h"
#include "widgets/speech/SpeechSettings.h"
#include "widgets/common/Symbols.h"
#include "widgets/update/UpdateSettings.h"

#include <QApplication>
#include <QButtonGroup>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The sliders count whole steps, and these factors turn steps into model values: step 4 is 512
// tokens, and step 14 is a temperature of 0.7.
constexpr int budgetStep = 128;
constexpr double temperatureStep = 0.05;

// The order on screen, from fast to exact. It must match the names in makeFormatSection, which are
// paired with it by index.
const WeightFormat formatOrder[] = {WeightFormat::q4, WeightFormat::q4mix, WeightFormat::bf16};

constexpr int sheetWidth = 420;
constexpr int sheetMargin = 20;
// The sections never shrink below a few lines, however short the window.
constexpr int leastSectionsHeight = 120;
// The space between the sections and the scroll bar, which counts towards the width taken from the
// right margin.
constexpr int scrollGap = 4;

// The sheet's column: as tall as its content at the sheet's width, and never
// wider, whatever width its texts would like on one line.
class SheetColumn : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;
    QSize sizeHint() const override { return {sheetWidth, QVBoxLayout::sizeHint().height()}; }
    QSize minimumSize() const override { return {sheetWidth, QVBoxLayout::minimumSize().height()}; }
};

// The sections: as tall as they are at the column's width, so that the sheet
// only scrolls once its height is capped.
class SheetScroll : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize sizeHint() const override
    {
        const int width = sheetWidth - 2 * sheetMargin;
        const QWidget* content = widget();
        // Wrapped captions need more height the narrower they are, so the height is asked for at
        // the real width of 380. Content without such texts gives its ordinary hint.
        return {width, content->hasHeightForWidth() ? content->heightForWidth(width) : content->sizeHint().height()};
    }
    // Room between the sections and the scroll bar.
    void setGap(int gap) { setViewportMargins(0, 0, gap, 0); }
};

// Groups a caption with its control: tighter spacing inside the group than between the groups of
// the column.
QVBoxLayout* section(QVBoxLayout* column, int spacing = 4)
{
    auto* layout = new QVBoxLayout;
    layout->setSpacing(spacing);
    column->addLayout(layout);
    return layout;
}

} // namespace

ChatSettings::ChatSettings(ChatModel& chat, SpeechModel& speech, QWidget* parent, UpdateModel* updates)
    : QDialog(parent), chat_(chat)
{
    setWindowModality(Qt::WindowModal);
    setWindowTitle(tr("Settings"));
    auto* sheet = new SheetColumn(this);
    sheet->setContentsMargins(sheetMargin, sheetMargin, sheetMargin, sheetMargin);
    sheet->setSpacing(14);
    // Keeps the dialog at exactly the layout's size hint: the user cannot resize it, and it
    // follows when its content or the cap on the scroll area changes.
    sheet->setSizeConstraint(QLayout::SetFixedSize);
    QLabel* title = Annotation::label(tr("Settings"), this);
    Symbols::setFontScale(title, 1.0, true);
    titleRow_ = new QHBoxLayout;
    titleRow_->addWidget(title);
    sheet->addLayout(titleRow_);

    scroll_ = new SheetScroll(this);
    // Only the controls in it take the keyboard; Tab scrolls them into view.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The sections take the width of the viewport, so their texts wrap there and never need
    // horizontal scrolling.
    scroll_->setWidgetResizable(true);
    auto* sections = new QWidget(scroll_);
    auto* column = new QVBoxLayout(sections);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    scroll_->setWidget(sections);
    sheet->addWidget(scroll_);
    column->addWidget(makePromptSection());

    QVBoxLayout* budget = section(column);
    budgetCaption_ = Annotation::caption(QString(), this);
    budget->addWidget(budgetCaption_);
    budget_ = new QSlider(Qt::Horizontal, this);
    // Steps 1 to 16 stand for 128 to 2048 tokens, so a budget of zero cannot be chosen.
    budget_->setRange(1, 2048 / budgetStep);
    budget_->setPageStep(1);
    budget_->setAccessibleName(tr("Reply budget"));
    budget->addWidget(budget_);

    QVBoxLayout* temperature = section(column);
    temperatureCaption_ = Annotation::caption(QString(), this);
    temperature->addWidget(temperatureCaption_);
    temperature_ = new QSlider(Qt::Horizontal, this);
    // Steps 0 to 30 stand for temperatures from 0 to 1.5.
    temperature_->setRange(0, 30);
    temperature_->setPageStep(2);
    temperature_->setAccessibleName(tr("Temperature"));
    temperature->addWidget(temperature_);

    QLabel* window = Annotation::caption(
        tr("Redor's window is 4,096 tokens. Long conversations drop their oldest turns to fit; New starts over."), this);
    window->setWordWrap(true);
    column->addWidget(window);
    column->addWidget(makeFormatSection());
    // The sections line up with the rest of the sheet.
    auto* dictation = new SpeechSettings(speech, this);
    dictation->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(dictation);
    column->addWidget(Annotation::divider(this));
    // Without an update model a hidden, empty widget takes the place, so updates_ is never null
    // and hidden content uses no space.
    if (updates)
        updates_ = new UpdateSettings(*updates, this);
    else
        updates_ = new QWidget(this);
    updates_->setVisible(updates != nullptr);
    column->addWidget(updates_);
    column->addWidget(Annotation::divider(this));
    auto* language = new LanguageSection(this);
    language->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(language);

    buttonsRow_ = new QHBoxLayout;
    buttonsRow_->addStretch(1);
    done_ = new QPushButton(tr("Done"), this);
    done_->setDefault(true);
    buttonsRow_->addWidget(done_);
    sheet->addLayout(buttonsRow_);

    // Watches the content widget for layout requests and the parent's window for resizing; both
    // end in fitToWindow.
    sections->installEventFilter(this);
    if (parent)
        parent->window()->installEventFilter(this);
    fitToWindow();
    TabChain::keepFocusInView(scroll_);

    // The sheet opens with the keyboard in its first field, not on "Reset to
    // Default" above it.
    prompt_->setFocus();
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    // The model is changed first and refresh then reads it, so the caption shows the value that
    // was stored.
    connect(budget_, &QSlider::valueChanged, this, [this](int step) {
        chat_.replyBudget = step * budgetStep;
        refresh();
    });
    connect(temperature_, &QSlider::valueChanged, this, [this](int step) {
        chat_.temperature = step * temperatureStep;
        refresh();
    });
    // The format row depends on the phase, on a running reply and on the engine, not just on the
    // settings, so each of these signals leads to refresh.
    for (auto signal : {&ChatModel::settingsChanged, &ChatModel::phaseChanged, &ChatModel::generatingChanged, &ChatModel::engineChanged})
        connect(&chat_, signal, this, &ChatSettings::refresh);
    refresh();
}

// Caps the scroll area so that the whole sheet fits the parent's window. Without a parent there is
// no window to fit, and the content gets all its height.
void ChatSettings::fitToWindow()
{
    const int content = scroll_->sizeHint().height();
    int room = content;
    if (parentWidget()) {
        // The layout caches its size hint, and the next line needs one that reflects the present
        // content.
        layout()->invalidate();
        // The height of everything but the sections. The hint contains the scroll area at its
        // current cap, so that share is subtracted: 1020 - 900 leaves 120 uncapped, and 700 - 580
        // leaves the same 120 under a cap of 580. Repeated calls therefore agree.
        const int rest = sizeHint().height() - std::min(content, scroll_->maximumHeight());
        // In a window 700 high with a rest of 120 the sections get 580. When almost nothing is
        // left, they keep the minimum and the sheet may be taller than the window.
        room = std::max(parentWidget()->window()->height() - rest, leastSectionsHeight);
    }
    const bool scrolls = content > room;
    // The scroll bar takes the right margin, so the sections keep the column's
    // width and wrap their texts as they do without it.
    const int gap = scrolls ? scrollGap : 0;
    // Never more than the margin, which would otherwise turn negative. A bar of 14 and a gap of 4
    // take 18 and leave a margin of 2; the scroll area is then 398 wide, and its sections still
    // have 380.
    const int bar = scrolls ? std::min(style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_) + gap, sheetMargin) : 0;
    // The cast holds because the constructor creates scroll_ as a SheetScroll.
    static_cast<SheetScroll*>(scroll_)->setGap(gap);
    scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    layout()->setContentsMargins(sheetMargin, sheetMargin, sheetMargin - bar, sheetMargin);
    // The title and button rows get back the width that the margin gave up, so their right edges
    // stay in line with the sections.
    titleRow_->setContentsMargins(0, 0, bar, 0);
    buttonsRow_->setContentsMargins(0, 0, bar, 0);
    // The cap is lifted when all fits, so that sections can grow again after the window does.
    scroll_->setMaximumHeight(scrolls ? room : QWIDGETSIZE_MAX);
    scroll_->updateGeometry();
}

// Swallows a key press only when chooseNext has used it; the resize and layout events are observed
// and passed on.
bool ChatSettings::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* button = qobject_cast<QAbstractButton*>(watched);
        // Of the watched objects only the format buttons are in the group, so other keys and
        // widgets fall through.
        if (button && formats_->buttons().contains(button) && chooseNext(button, static_cast<QKeyEvent*>(event)->key()))
            return true;
    }
    // Sections that grow or shrink, and a window resized, fit the sheet anew.
    const bool window = parentWidget() && watched == parentWidget()->window() && event->type() == QEvent::Resize;
    if (window || (watched == scroll_->widget() && event->type() == QEvent::LayoutRequest))
        fitToWindow();
    return QDialog::eventFilter(watched, event);
}

QWidget* ChatSettings::makePromptSection()
{
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* head = new QHBoxLayout;
    QLabel* caption = Annotation::caption(tr("System prompt"), box);
    head->addWidget(caption);
    head->addStretch(1);
    reset_ = new FlatButton(tr("Reset to Default"), box);
    reset_->setCursor(Qt::PointingHandCursor);
    Symbols::setFontScale(reset_, 0.85);
    Symbols::setTextColor(reset_, palette().color(QPalette::Link));
    head->addWidget(reset_);
    layout->addLayout(head);
    // Every change is kept as it is typed, so Return closes the sheet as
    // it does from any other control.
    prompt_ = new SheetEditor(90, box, SheetEditor::Return::submits);
    prompt_->setAccessibleName(tr("System prompt"));
    prompt_->setToolTip(tr("Return closes the settings; Shift+Return starts a new line."));
    prompt_->setAccessibleDescription(prompt_->toolTip());
    caption->setBuddy(prompt_);
    // Filled before textChanged is connected, so opening the sheet does not write to the model.
    prompt_->setPlainText(chat_.systemPrompt());
    layout->addWidget(prompt_);
    layout->addWidget(Annotation::caption(tr("Today's date is added automatically."), box));
    // refresh also sets this text when the model's prompt changes; the comparison stops it from
    // being sent back.
    connect(prompt_, &QPlainTextEdit::textChanged, this, [this] {
        if (prompt_->toPlainText() != chat_.systemPrompt())
            chat_.setSystemPrompt(prompt_->toPlainText());
    });
    connect(prompt_, &SheetEditor::submitted, this, &QDialog::accept);
    // Changes only the model; the editor and the button's visibility follow in refresh.
    connect(reset_, &QPushButton::clicked, this, [this] { chat_.setSystemPrompt(SystemPrompt::standard.toString()); });
    return box;
}

QWidget* ChatSettings::makeFormatSection()
{
    formatSection_ = new QWidget(this);
    auto* layout = new QVBoxLayout(formatSection_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    layout->addWidget(Annotation::caption(tr("Speed and precision"), formatSection_));
    auto* picker = new QHBoxLayout;
    picker->setSpacing(0);
    formats_ = new QButtonGroup(this);
    // The group does not manage the checks itself. refresh sets them from the model, so a choice
    // the model did not take cannot stay lit.
    formats_->setExclusive(false);
    const QString names[] = {tr("Fast"), tr("Balanced"), tr("Exact")};
    for (int i = 0; i < 3; ++i) {
        auto* button = new QToolButton(formatSection_);
        button->setText(names[i]);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setAccessibleDescription(tr("Speed and precision"));
        // The arrow keys are caught here, before the button or the dialog can use them to move the
        // focus.
        button->installEventFilter(this);
        // The format's numeric value is the button's id, which lets idClicked and formatButton
        // convert between the two directly.
        formats_->addButton(button, int(formatOrder[i]));
        picker->addWidget(button);
    }
    layout->addLayout(picker);
    formatExplanation_ = Annotation::caption(QString(), formatSection_);
    formatExplanation_->setWordWrap(true);
    layout->addWidget(formatExplanation_);
    // Clicking a checkable button toggles it, even the one already chosen, so the checks need
    // setting again after every click.
    connect(formats_, &QButtonGroup::idClicked, this, [this](int id) {
        chat_.setWeightFormat(WeightFormat(id));
        // The picker shows the model's format, whether or not it changed.
        refresh();
    });
    return formatSection_;
}

// Handles an arrow key on one of the format buttons and tells whether the key was an arrow. True
// is returned at the ends of the row too, so the key does not move the focus out of it.
bool ChatSettings::chooseNext(QAbstractButton* from, int key)
{
    int step = 0;
    if (key == Qt::Key_Left || key == Qt::Key_Up)
        step = -1;
    else if (key == Qt::Key_Right || key == Qt::Key_Down)
        step = 1;
    else
        return false;
    // In a right-to-left layout the row is mirrored, so left means the next button. Up and down
    // keep their meaning.
    if (isRightToLeft() && (key == Qt::Key_Left || key == Qt::Key_Right))
        step = -step;
    // As in a row of radio buttons: the arrow chooses, and stops at the ends.
    const QList<QAbstractButton*> buttons = formats_->buttons();
    // Buttons come in the order they were added. Left from the middle one is index 0; left from
    // the first is -1 and chooses nothing.
    const qsizetype next = buttons.indexOf(from) + step;
    // A real click takes the same path as the mouse, and refresh then moves the keyboard to the
    // new choice. Dimmed buttons are passed over without a jump to the one behind them.
    if (next >= 0 && next < buttons.size() && buttons[next]->isEnabled())
        buttons[next]->click();
    return true;
}

QToolButton* ChatSettings::formatButton(WeightFormat format) const
{
    return static_cast<QToolButton*>(formats_->button(int(format)));
}

// Brings every control in line with the model. It runs after each change, including those made
// here, so each step must be harmless when nothing differs.
void ChatSettings::refresh()
{
    // Offered only when the prompt differs from the standard one and there is something to reset.
    reset_->setVisible(chat_.systemPrompt() != SystemPrompt::standard);
    // While the user types, both texts agree and the editor is left alone, which keeps its cursor
    // and undo history.
    if (prompt_->toPlainText() != chat_.systemPrompt())
        prompt_->setPlainText(chat_.systemPrompt());

    // Without the blockers setValue would emit valueChanged, write the slider's whole step over a
    // model value lying between two steps, and call refresh again.
    const QSignalBlocker budgetBlock(budget_), temperatureBlock(temperature_);
    budget_->setValue(chat_.replyBudget / budgetStep);
    budgetCaption_->setText(tr("Reply budget: %1 tokens").arg(chat_.replyBudget));
    // Rounded rather than cut: 0.7 / 0.05 comes out slightly below 14 in floating point and would
    // fall to step 13.
    temperature_->setValue(int(std::lround(chat_.temperature / temperatureStep)));
    const QString degrees = LocaleText::decimal(chat_.temperature, 2);
    temperatureCaption_->setText(chat_.temperature == 0 ? tr("Temperature: %1 (always the most likely word)").arg(degrees)
                                                        : tr("Temperature: %1").arg(degrees));

    const WeightFormat format = chat_.weightFormat();
    // Without the GPU the section is hidden, unless a compact format is set; it then stays so that
    // the choice can be seen.
    const bool shown = chat_.onGPU() || format != WeightFormat::bf16;
    // Switching the format is possible only with a loaded model and no reply running.
    const bool idle = chat_.phase().kind == ChatModel::Phase::Kind::ready && !chat_.isGenerating();
    QAbstractButton* chosen = formats_->button(int(format));
    // The speeds are one stop for Tab, on the choice; the arrows choose. The
    // keyboard stays on the choice while the model reloads, when the others
    // go dim, so that it never lands on a control further down.
    const bool keyboardHere = formatSection_->isAncestorOf(QApplication::focusWidget());
    for (QAbstractButton* button : formats_->buttons()) {
        button->setChecked(button == chosen);
        button->setFocusPolicy(button == chosen ? Qt::StrongFocus : Qt::ClickFocus);
    }
    // A section that goes away hands the keyboard back to the control before it.
    if (QWidget* to = shown ? chosen : TabChain::stopBefore(formatSection_); keyboardHere && to)
        to->setFocus(Qt::OtherFocusReason);
    // Done after the keyboard has moved, since disabling or hiding the focused button would make
    // Qt choose the next control itself. The chosen button stays enabled even while the model is
    // busy, so it can hold the focus.
    for (QAbstractButton* button : formats_->buttons())
        button->setEnabled(idle || button == chosen);
    formatSection_->setVisible(shown);
    // The explanation belongs to the format the model has now, not to the button last clicked.
    switch (format) {
    case WeightFormat::q4:
        formatExplanation_->setText(tr("4-bit weights: the fastest replies, a little further from the exact model."));
        break;
    case WeightFormat::q4mix:
        formatExplanation_->setText(tr("4- and 8-bit weights: nearly as fast, and close to the exact model. Recommended."));
        break;
    case WeightFormat::bf16:
        formatExplanation_->setText(tr("The published 16-bit weights: exactly the model as released, about 2.5× slower."));
        break;
    }
}
