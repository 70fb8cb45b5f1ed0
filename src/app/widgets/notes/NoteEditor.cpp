#include "widgets/notes/NoteEditor.h"

#include "models/AppSettings.h"
#include "models/DictationText.h"
#include "models/FieldText.h"
#include "models/NotesModel.h"
#include "models/SpeechModel.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/editor/FormatBar.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextController.h"
#include "widgets/editor/RichTextEditor.h"
#include "widgets/common/Symbols.h"
#include "widgets/common/TabChain.h"
#include "notes/NoteDocument.h"

#include <QEvent>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <array>

namespace {

const QString markdownKey = QStringLiteral("noteShowsMarkdown");

QString stem(const QString& path) { return QFileInfo(path).completeBaseName(); }

} // namespace

NoteEditor::NoteEditor(NotesModel& notes, SpeechModel& speech, QWidget* parent)
    : QWidget(parent), notes_(notes), speech_(speech)
{
    showsMarkdown_ = AppSettings::open()->value(markdownKey, false).toBool();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    title_ = new QLineEdit(this);
    title_->setPlaceholderText(tr("Title"));
    title_->setAccessibleName(tr("Title"));
    title_->setFrame(false);
    QFont titleFont = title_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.6);
    titleFont.setWeight(QFont::DemiBold);
    title_->setFont(titleFont);
    auto* titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(26, 16, 26, 8);
    titleRow->addWidget(title_);
    column->addLayout(titleRow);

    formatBar_ = new QHBoxLayout;
    formatBar_->setContentsMargins(20, 0, 20, 6);
    column->addLayout(formatBar_);
    auto* topLine = new QFrame(this);
    topLine->setFrameShape(QFrame::HLine);
    topLine->setFrameShadow(QFrame::Sunken);
    column->addWidget(topLine);

    bodies_ = new QStackedWidget(this);
    auto* body = new RichTextEditor(bodies_);
    rich_ = body;
    controller_ = new RichTextController(this);
    controller_->setTextView(body->textView());
    formatBarWidget_ = new FormatBar(controller_, this);
    formatBarWidget_->setShowsMarkdown(showsMarkdown_);
    formatBar_->addWidget(formatBarWidget_);
    auto* dictation = new DictationButton(speech_, SpeechModel::Target::note,
                                          [this](const QString& text) { dictated(text); }, true, this);
    formatBarWidget_->dictationSlot()->addWidget(dictation);
    // Made after the bar, shown before its last button.
    TabChain::placeAfter(formatBarWidget_->button(FormatBar::Button::indent), dictation);
    connect(formatBarWidget_, &FormatBar::showsMarkdownChanged, this, &NoteEditor::setShowsMarkdown);
    source_ = new QPlainTextEdit(bodies_);
    source_->setFrameShape(QFrame::NoFrame);
    source_->setAccessibleName(tr("Markdown source"));
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPointSizeF(10);
    source_->setFont(fixed);
    source_->document()->setDocumentMargin(14);
    bodies_->addWidget(rich_);
    bodies_->addWidget(source_);
    column->addWidget(bodies_, 1);

    // Over the empty body; every click goes through to it.
    placeholder_ = new QWidget(rich_);
    placeholder_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* hint = new QVBoxLayout(placeholder_);
    hint->setContentsMargins(0, 0, 0, 0);
    hint->setSpacing(4);
    auto* writeHere = new QLabel(tr("Write here…"), placeholder_);
    auto* useButtons = new QLabel(tr("Use the buttons above for headings, lists and checklists."), placeholder_);
    Symbols::setFontScale(useButtons, 0.92);
    for (QLabel* label : {writeHere, useButtons}) {
        Symbols::setTextColor(label, Symbols::tertiary(this));
        hint->addWidget(label);
    }
    placeholder_->move(27, 14);
    placeholder_->adjustSize();

    auto* bottomLine = new QFrame(this);
    bottomLine->setFrameShape(QFrame::HLine);
    bottomLine->setFrameShadow(QFrame::Sunken);
    column->addWidget(bottomLine);
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 6, 14, 6);
    footer->setSpacing(12);
    location_ = new QLabel(this);
    words_ = new QLabel(this);
    state_ = new QLabel(this);
    state_->setMinimumWidth(50);
    state_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    location_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    location_->installEventFilter(this);
    for (QLabel* label : {location_, words_, state_}) {
        label->setTextFormat(Qt::PlainText);
        Symbols::setFontScale(label, 0.85);
        Symbols::setTextColor(label, Symbols::secondary(this));
    }
    footer->addWidget(location_, 1);
    footer->addWidget(words_);
    footer->addWidget(state_);
    column->addLayout(footer);

    connect(body, &RichTextEditor::edited, this, [this](const QString& markdown) {
        shown_ = markdown;
        notes_.edit(markdown);
    });
    connect(source_, &QPlainTextEdit::textChanged, this, [this] {
        if (source_->toPlainText() == shown_)
            return;
        shown_ = source_->toPlainText();
        notes_.edit(shown_);
    });
    connect(title_, &QLineEdit::editingFinished, this, &NoteEditor::commitTitle);
    connect(title_, &QLineEdit::returnPressed, this, [this] {
        commitTitle();
        textField()->setFocus(Qt::OtherFocusReason);
    });
    connect(&notes_, &NotesModel::noteChanged, this, &NoteEditor::showText);
    // Renamed while another page is shown, the note is still the one held
    // here: a new note that takes its old name is another.
    connect(&notes_, &NotesModel::itemMoved, this,
            [this](const QString& from, const QString& to) { url_ = NotesModel::movedPath(url_, from, to); });
    connect(&notes_, &NotesModel::errorChanged, this, &NoteEditor::showFooter);
    connect(&notes_, &NotesModel::storeChanged, this, &NoteEditor::showFooter);
    connect(&speech_, &SpeechModel::activityChanged, this, &NoteEditor::bindDictation);
    showMode();
}

void NoteEditor::setNote(const QString& path)
{
    // A new note with the name of one trashed while held here is shown afresh.
    if (path == url_ && notes_.justCreated() != path)
        return;
    // A title typed and not yet taken names the note it was typed for.
    if (title_->isModified())
        commitTitle();
    url_ = path;
    shown_ = QString(u'\0'); // shows the text afresh
    showText();
    syncTitle();
    startVoiceNote();
}

// The rich container takes no keys itself: its text view must have them.
QWidget* NoteEditor::textField() const
{
    return showsMarkdown() ? static_cast<QWidget*>(source_) : static_cast<RichTextEditor*>(rich_)->textView();
}

// A note just created has the title, with its name ready to type over.
QWidget* NoteEditor::mainField() const { return title_->hasFocus() ? static_cast<QWidget*>(title_) : textField(); }

void NoteEditor::setShowsMarkdown(bool markdown)
{
    if (markdown == showsMarkdown_)
        return;
    showsMarkdown_ = markdown;
    AppSettings::open()->setValue(markdownKey, markdown);
    showMode();
    shown_ = QString(u'\0'); // the editor now shown reads the text afresh
    showText();
}

void NoteEditor::showMode()
{
    // The format bar follows what is shown; its signal would change the setting.
    const QSignalBlocker quiet(formatBarWidget_);
    formatBarWidget_->setShowsMarkdown(showsMarkdown());
    bodies_->setCurrentWidget(showsMarkdown() ? static_cast<QWidget*>(source_) : rich_);
}

void NoteEditor::showText()
{
    const QString& text = notes_.text();
    if (text != shown_) {
        // Weighed only when shown afresh, not at each edit the editors make:
        // the checks may read the whole note, and the view stays while typing.
        // A long unbroken stretch alone makes a note too large: asked first,
        // its costly answer is not sought twice.
        const bool anywhere = NoteDocument::hasLongUnbrokenStretch(text);
        if (const bool tooLarge = anywhere || NoteDocument::tooLargeForBlocks(text); tooLarge != tooLarge_) {
            tooLarge_ = tooLarge;
            showMode();
        }
        shown_ = text;
        if (showsMarkdown()) {
            // Wrapping at words lays out a long stretch without white space
            // in time growing with the square of its length.
            source_->setWordWrapMode(anywhere ? QTextOption::WrapAnywhere : QTextOption::WrapAtWordBoundaryOrAnywhere);
            source_->setPlainText(text);
        } else {
            static_cast<RichTextEditor*>(rich_)->show(url_, text);
        }
    }
    placeholder_->setVisible(text.isEmpty() && !showsMarkdown());
    showFooter();
}

void NoteEditor::showFooter()
{
    const QString where = location(url_, notes_.store().root(), notes_.rootName());
    location_->setToolTip(where);
    location_->setText(location_->fontMetrics().elidedText(where, Qt::ElideLeft, location_->width()));
    words_->setText(tr("%n words", nullptr, wordCount(notes_.text())));
    // Dirty without a pending save: the last save failed.
    if (!notes_.isDirty())
        state_->setText(tr("Saved"));
    else
        state_->setText(notes_.isSavePending() ? tr("Saving…") : tr("Not saved"));
}

bool NoteEditor::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == location_ && event->type() == QEvent::Resize)
        location_->setText(location_->fontMetrics().elidedText(location_->toolTip(), Qt::ElideLeft, location_->width()));
    return QWidget::eventFilter(watched, event);
}

void NoteEditor::commitTitle()
{
    // Taken once: the rename shows the new note, which must not take it again.
    title_->setModified(false);
    if (url_.isEmpty())
        return;
    const QString name = stem(url_);
    const QString wanted = FieldText::trimmedSpaces(title_->text());
    if (wanted.isEmpty() || wanted == name) {
        title_->setText(name);
        return;
    }
    // A success moves the selection to the renamed file, and setNote() shows its name.
    if (!notes_.rename(url_, wanted))
        title_->setText(name);
}

void NoteEditor::syncTitle()
{
    title_->setText(stem(url_));
    if (notes_.justCreated() == url_) {
        notes_.clearJustCreated();
        title_->setFocus();
        title_->selectAll();
    }
}

// A voice note starts its recording once, after the page has been shown.
void NoteEditor::startVoiceNote()
{
    if (notes_.dictateInto() != url_)
        return;
    notes_.clearDictateInto();
    QMetaObject::invokeMethod(this, [this] {
        speech_.toggle(SpeechModel::Target::note, this, [this](const QString& text) { notes_.deliverDictation(text); });
    }, Qt::QueuedConnection);
}

// A note dictation belongs to the note shown when it started, wherever the
// user goes meanwhile.
void NoteEditor::bindDictation()
{
    const SpeechModel::Activity& activity = speech_.activity();
    if (activity.kind == SpeechModel::Activity::Kind::recording && activity.target == SpeechModel::Target::note &&
        isVisible() && !url_.isEmpty())
        notes_.bindDictation(url_);
}

void NoteEditor::dictated(const QString& text)
{
    // At the caret while its note is still the one shown as rich text, else
    // at the end of the note it was started for.
    const std::optional<QString>& bound = notes_.dictationNote();
    if (!showsMarkdown() && isVisible() && (!bound || *bound == url_)) {
        notes_.unbindDictation();
        controller_->insertDictation(text);
        return;
    }
    notes_.deliverDictation(text);
}

QString NoteEditor::location(const QString& note, const QString& root, const QString& rootName)
{
    const QString folder = QFileInfo(note).path();
    // The root "/" ends in its separator already.
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if (!folder.startsWith(prefix))
        return rootName;
    const QString relative = folder.mid(prefix.size());
    if (relative.isEmpty())
        return rootName;
    return rootName + QStringLiteral(" / ") + QString(relative).replace(u'/', QStringLiteral(" / "));
}

// Runs on every keystroke over the whole note: one pass over the raw text,
// branch-free for the ASCII that most of it is.
int NoteEditor::wordCount(const QString& text)
{
    static constexpr auto asciiSpace = [] {
        std::array<bool, 128> table{};
        for (const char c : {' ', '\t', '\n', '\v', '\f', '\r'})
            table[size_t(c)] = true;
        return table;
    }();
    int count = 0;
    bool inWord = false;
    const char16_t* p = reinterpret_cast<const char16_t*>(text.utf16());
    for (const char16_t* end = p + text.size(); p != end; ++p) {
        const char16_t c = *p;
        const bool space = c < 128 ? asciiSpace[c] : QChar::isSpace(c);
        count += int(!space & !inWord);
        inWord = !space;
    }
    return count;
}
