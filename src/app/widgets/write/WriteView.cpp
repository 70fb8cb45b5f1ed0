/*
 * Lets the user edit a text, start a writing task on it and see the outcome below. The write model
 * holds the state: typing goes to it through setInput(), the task buttons call run(), and its
 * signals lead back to refresh(), showInput() and showOutput(). refresh() derives what is enabled
 * and which result page shows from the write, chat and speech models, so it can run at any time
 * once the constructor has built the widgets. Streamed output and ticked corrections are drawn
 * piecemeal, which relies on the view remembering exactly what its documents hold.
 */
#include "widgets/write/WriteView.h"

#include "models/ChatModel.h"
#include "models/SpeechModel.h"
#include "models/WriteModel.h"
#include "notes/DocumentText.h"
#include "widgets/common/Annotation.h"
#include "widgets/common/MenuKeys.h"
#include "widgets/write/ChangeLabel.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/notes/DocumentTextChooser.h"
#include "widgets/common/Symbols.h"
#include "widgets/common/WrappingRow.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The page numbers of pane_. resultPane() must add its pages in this order, and the names in
// pane() follow it too.
enum Pane { errorPane, placeholderPane, correctionsPane, outputPane };

QTextBrowser* textPane(QWidget* parent)
{
    auto* view = new QTextBrowser(parent);
    // Read and selected with the mouse; Copy and Use as Text take the whole
    // result by keyboard, so the pane is no Tab stop that shows nothing.
    view->setFocusPolicy(Qt::NoFocus);
    view->setOpenLinks(false);
    view->setFrameShape(QFrame::NoFrame);
    view->document()->setDocumentMargin(12);
    return view;
}

// False for empty text, white space and bare punctuation: showCorrections() then puts the word
// before the change in front of it, as "," alone would tell the reader little.
bool hasWordCharacter(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

} // namespace

// Makes line breaks, and spaces that stand alone, readable in a one-line label. Text with other
// characters keeps its spaces, so "end\nnew" becomes "end ⏎ new"; text of white space only has
// each space drawn as well, so "\n " becomes "⏎␣". Empty text stays empty.
QString WriteView::visible(const QString& text)
{
    QString out = text;
    if (std::any_of(text.begin(), text.end(), [](QChar c) { return !c.isSpace(); }))
        return out.replace(QLatin1Char('\n'), QStringLiteral(" \u23CE "));
    return out.replace(QLatin1Char('\n'), QStringLiteral("\u23CE")).replace(QLatin1Char(' '), QStringLiteral("\u2423"));
}

// Maps the id of each change to the part of a word that stands right before it in the original
// text. With "Hello world" unchanged and then a comma added as change 1, the walk back from the
// end stops after the space and stores "world". A change that follows white space, or opens the
// text, gets an empty string.
QHash<int, QString> WriteView::wordsBefore(const TextDiff& diff)
{
    QHash<int, QString> words;
    QString sofar;
    for (const TextDiff::Segment& segment : diff.segments()) {
        if (segment.isSame()) {
            sofar += segment.text;
            continue;
        }
        qsizetype start = sofar.size();
        while (start > 0 && !sofar.at(start - 1).isSpace())
            --start;
        words.insert(segment.id, sofar.mid(start));
        // Only the original wording is added, so later words are those of the user's text,
        // whichever corrections are accepted.
        sofar += segment.original;
    }
    return words;
}

WriteView::WriteView(WriteModel& write, ChatModel& chat, SpeechModel& speech, QWidget* parent)
    : QWidget(parent), write_(write), chat_(chat), speech_(speech)
{
    setAccessibleName(tr("Write"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(toolbar());
    layout->addWidget(Annotation::divider(this));

    auto* split = new QSplitter(Qt::Vertical, this);
    editor_ = new QPlainTextEdit(split);
    editor_->setFrameShape(QFrame::NoFrame);
    editor_->setMinimumHeight(120);
    editor_->document()->setDocumentMargin(8);
    editor_->setAccessibleName(tr("Text"));
    // Tab goes on to the tasks, as in a form; a pasted text keeps its tabs.
    editor_->setTabChangesFocus(true);
    editor_->setPlaceholderText(tr("Paste or write a text here, then choose what Redor should do with it."));
    split->addWidget(editor_);
    split->addWidget(resultPane());
    split->setChildrenCollapsible(false);
    layout->addWidget(split, 1);

    // Typing reaches the model here. Text the view puts in itself came from the model, and
    // showingInput_ keeps it from being sent back.
    connect(editor_, &QPlainTextEdit::textChanged, this, [this] {
        if (!showingInput_)
            write_.setInput(editor_->toPlainText());
    });
    connect(&write_, &WriteModel::inputReplaced, this, &WriteView::showInput);
    connect(&write_, &WriteModel::changed, this, &WriteView::refresh);
    connect(&write_, &WriteModel::outputEdited, this, [this](qsizetype from) {
        // Keeps the earliest offset of all edits not yet drawn: edits at 120 and then 80 lead to
        // one redraw from 80. If refresh() draws first, outputFrom_ is empty when the timer fires
        // and showOutput() returns at once.
        outputFrom_ = std::min(outputFrom_.value_or(from), from);
        if (std::exchange(drawScheduled_, true))
            return;
        // Edits that arrive within one pass of the event loop are drawn together.
        QTimer::singleShot(0, this, [this] {
            drawScheduled_ = false;
            showOutput();
        });
    });
    connect(&chat_, &ChatModel::phaseChanged, this, &WriteView::refresh);
    connect(&chat_, &ChatModel::generatingChanged, this, &WriteView::refresh);
    connect(&speech_, &SpeechModel::activityChanged, this, &WriteView::refresh);
    connect(&speech_, &SpeechModel::fileProgressChanged, this, &WriteView::refresh);
    for (QToolButton* button : std::as_const(tasks_))
        if (button->menu())
            MenuKeys::install(button);
    showingInput_ = true;
    editor_->setPlainText(write_.input());
    showingInput_ = false;
    // Marks the output as undrawn from its start, so a result the model already holds appears
    // although no outputEdited came for it.
    outputFrom_ = 0;
    refresh();
}

QWidget* WriteView::toolbar()
{
    // In a narrow window the row wraps: the task buttons keep their words
    // and go onto a second line, and the running task's Stop sits at the end
    // of the first.
    auto* bar = new QWidget(this);
    auto* row = new WrappingRow(bar);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);

    open_ = new QPushButton(Symbols::icon(QStringLiteral("document"), palette().color(QPalette::ButtonText)), tr("Open…"), bar);
    open_->setToolTip(tr("Read the text of a PDF, Word or other document, or write out a recording"));
    connect(open_, &QPushButton::clicked, this, &WriteView::chooseDocument);
    row->addWidget(open_, WrappingRow::Place::leading);
    dictation_ = new DictationButton(speech_, SpeechModel::Target::write,
                                     [this](const QString& text) { write_.appendDictation(text); }, true, bar);
    row->addWidget(dictation_, WrappingRow::Place::leading);
    auto* line = new QFrame(bar);
    line->setFrameShape(QFrame::VLine);
    line->setFixedHeight(18);
    row->addWidget(line, WrappingRow::Place::divider);
    // The tasks stay together, and wrap among themselves only in a row
    // narrower than all four.
    auto* tasks = new QWidget(bar);
    auto* taskRow = new WrappingRow(tasks);
    taskRow->setContentsMargins(0, 0, 0, 0);
    taskRow->setSpacing(8);

    // Each button made here joins tasks_, through which refresh() enables or disables all the
    // tasks together.
    const auto task = [this, tasks](const QString& text, const QString& symbol) {
        auto* button = new QToolButton(tasks);
        button->setText(text);
        button->setIcon(Symbols::icon(symbol, palette().color(QPalette::ButtonText)));
        button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        tasks_.append(button);
        return button;
    };
    // The task is captured by value, since the action runs long after toolbar() has returned.
    const auto item = [this](QMenu* menu, const QString& text, WritingTask writing) {
        menu->addAction(text, this, [this, writing] { write_.run(writing); });
    };
    QToolButton* proofread = task(tr("Proofread"), QStringLiteral("checkmark"));
    proofread->setToolTip(tr("Correct spelling, grammar and punctuation. In the menu: add full stops and commas to "
                             "dictated text, without changing a word."));
    // The button itself runs the plain proofreading and only its arrow opens the menu. Rewrite and
    // Translate have no default choice, so there the whole button opens the menu.
    proofread->setPopupMode(QToolButton::MenuButtonPopup);
    auto* proofMenu = new QMenu(proofread);
    item(proofMenu, tr("Proofread"), WritingTask::proofread());
    item(proofMenu, tr("Add Punctuation"), WritingTask::punctuate());
    proofread->setMenu(proofMenu);
    connect(proofread, &QToolButton::clicked, this, [this] { write_.run(WritingTask::proofread()); });

    QToolButton* rewrite = task(tr("Rewrite"), QStringLiteral("pencil"));
    rewrite->setPopupMode(QToolButton::InstantPopup);
    auto* rewriteMenu = new QMenu(rewrite);
    item(rewriteMenu, tr("Shorter"), WritingTask::rewrite(RewriteStyle::shorter));
    item(rewriteMenu, tr("Clearer"), WritingTask::rewrite(RewriteStyle::clearer));
    item(rewriteMenu, tr("More formal"), WritingTask::rewrite(RewriteStyle::formal));
    item(rewriteMenu, tr("More informal"), WritingTask::rewrite(RewriteStyle::informal));
    item(rewriteMenu, tr("Easy Danish"), WritingTask::rewrite(RewriteStyle::easy));
    rewrite->setMenu(rewriteMenu);

    QToolButton* summarize = task(tr("Summarize"), QStringLiteral("summary"));
    connect(summarize, &QToolButton::clicked, this, [this] { write_.run(WritingTask::summarize()); });

    QToolButton* translate = task(tr("Translate"), QStringLiteral("books"));
    translate->setPopupMode(QToolButton::InstantPopup);
    auto* translateMenu = new QMenu(translate);
    item(translateMenu, tr("To English"), WritingTask::translate(TranslationTarget::english));
    item(translateMenu, tr("To Danish"), WritingTask::translate(TranslationTarget::danish));
    translate->setMenu(translateMenu);
    for (QToolButton* button : std::as_const(tasks_))
        taskRow->addWidget(button, WrappingRow::Place::leading);
    row->addWidget(tasks, WrappingRow::Place::leading);

    fileRow_ = new QWidget(bar);
    auto* file = new QHBoxLayout(fileRow_);
    file->setContentsMargins(0, 0, 0, 0);
    fileBar_ = new QProgressBar(fileRow_);
    fileBar_->setRange(0, 1000);
    fileBar_->setTextVisible(false);
    fileBar_->setFixedWidth(80);
    fileText_ = Annotation::caption(QString(), fileRow_);
    fileStop_ = new QPushButton(tr("Stop"), fileRow_);
    connect(fileStop_, &QPushButton::clicked, this, [this] { speech_.cancel(); });
    file->addWidget(fileBar_);
    file->addWidget(fileText_);
    file->addWidget(fileStop_);
    row->addWidget(fileRow_, WrappingRow::Place::trailing);

    runRow_ = new QWidget(bar);
    auto* run = new QHBoxLayout(runRow_);
    run->setContentsMargins(0, 0, 0, 0);
    run->setSpacing(8);
    auto* spinner = new QProgressBar(runRow_);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    stop_ = new QPushButton(tr("Stop"), runRow_);
    // Only asks for a stop. The row stays until refresh() finds that the model is no longer
    // running.
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (write_.chat)
            write_.chat->stopFlag().stop();
    });
    run->addWidget(spinner);
    run->addWidget(stop_);
    row->addWidget(runRow_, WrappingRow::Place::trailing);
    return bar;
}

QWidget* WriteView::resultPane()
{
    auto* box = new QWidget(this);
    box->setMinimumHeight(160);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // Made before the pages, because placeholder() and corrections() use it as their parent.
    pane_ = new QStackedWidget(box);

    auto* errorPage = new QWidget(pane_);
    auto* errorColumn = new QVBoxLayout(errorPage);
    errorColumn->setContentsMargins(12, 12, 12, 12);
    error_ = Annotation::label(QString(), errorPage);
    error_->setWordWrap(true);
    Symbols::setTextColor(error_, QColor(Qt::red));
    errorColumn->addWidget(error_);
    errorColumn->addStretch();
    pane_->addWidget(errorPage);
    pane_->addWidget(placeholder());
    pane_->addWidget(corrections());
    output_ = textPane(pane_);
    output_->setAccessibleName(tr("Result"));
    pane_->addWidget(output_);
    column->addWidget(pane_, 1);
    column->addWidget(footer());
    return box;
}

QWidget* WriteView::placeholder()
{
    auto* page = new QWidget(pane_);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);
    column->addStretch();
    column->addWidget(new QuorinMark(44, page), 0, Qt::AlignHCenter);
    QLabel* intro = Annotation::label(
        tr("Redor can proofread Danish, rewrite a text in another tone or in easy Danish, summarize it, or translate it."), page);
    intro->setWordWrap(true);
    intro->setAlignment(Qt::AlignCenter);
    Symbols::setTextColor(intro, Symbols::secondary(this));
    column->addWidget(intro);
    QLabel* local = Annotation::label(tr("Everything happens on this computer. Nothing you write leaves it."), page, 0.85);
    local->setAlignment(Qt::AlignCenter);
    Symbols::setTextColor(local, Symbols::tertiary(this));
    column->addWidget(local);
    loading_ = Annotation::label(tr("Redor is loading…"), page, 0.85);
    loading_->setAlignment(Qt::AlignCenter);
    Symbols::setTextColor(loading_, Symbols::secondary(this));
    column->addWidget(loading_);
    column->addStretch();
    return page;
}

QWidget* WriteView::corrections()
{
    correctionsPage_ = new QWidget(pane_);
    auto* column = new QVBoxLayout(correctionsPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(12, 10, 12, 0);
    header->setSpacing(8);
    correctionsTitle_ = Annotation::label(QString(), correctionsPage_);
    Symbols::setFontScale(correctionsTitle_, 1.0, true);
    correctionsHint_ = Annotation::label(tr("Untick a correction to keep your own version."), correctionsPage_, 0.85);
    Symbols::setTextColor(correctionsHint_, Symbols::secondary(this));
    header->addWidget(correctionsTitle_);
    header->addWidget(correctionsHint_);
    header->addStretch();
    column->addLayout(header);

    auto* split = new QSplitter(Qt::Horizontal, correctionsPage_);
    highlighted_ = textPane(split);
    highlighted_->setMinimumWidth(220);
    highlighted_->setAccessibleName(tr("Corrected text"));
    changeList_ = new QListView(split);
    changeList_->setMinimumWidth(200);
    changeList_->setAccessibleName(tr("Corrections"));
    changeList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    changes_ = new QStandardItemModel(changeList_);
    changeList_->setModel(changes_);
    changeList_->setItemDelegate(new ChangeLabel::Delegate(changeList_));
    split->addWidget(highlighted_);
    split->addWidget(changeList_);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);
    column->addWidget(split, 1);
    // itemChanged reports any change to an item, not just a tick, so the model is toggled only
    // when the box and accepted() disagree. The id in Qt::UserRole links the row to its change;
    // the roles of ChangeLabel start one higher and leave it alone.
    connect(changes_, &QStandardItemModel::itemChanged, this, [this](QStandardItem* item) {
        const int id = item->data(Qt::UserRole).toInt();
        const bool on = item->checkState() == Qt::Checked;
        if (on != write_.accepted().contains(id))
            write_.toggle(id);
    });
    return correctionsPage_;
}

QWidget* WriteView::footer()
{
    footer_ = new QWidget(this);
    auto* row = new QHBoxLayout(footer_);
    row->setContentsMargins(12, 8, 12, 8);
    caution_ = Annotation::label(tr("Check the result: Redor can make mistakes."), footer_, 0.85);
    Symbols::setTextColor(caution_, Symbols::secondary(this));
    row->addWidget(caution_);
    row->addStretch();
    copy_ = new QPushButton(tr("Copy"), footer_);
    // Works only while the footer is visible, as Qt ignores the shortcut of a hidden button.
    copy_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    use_ = new QPushButton(tr("Use as Text"), footer_);
    use_->setToolTip(tr("Replace your text with the result and keep working on it"));
    row->addWidget(copy_);
    row->addWidget(use_);
    connect(copy_, &QPushButton::clicked, this, &WriteView::copyResult);
    connect(use_, &QPushButton::clicked, this, [this] { write_.useResult(); });
    return footer_;
}

QString WriteView::pane() const
{
    static const char* names[] = {"error", "placeholder", "corrections", "output"};
    return QString::fromLatin1(names[pane_->currentIndex()]);
}

// Sets everything from the present state of the models and keeps no state of its own about what
// happened before, so several signals in a row do no harm.
void WriteView::refresh()
{
    const bool running = write_.isRunning();
    // A loaded model is not enough: while the chat model generates, no writing task can be started
    // either.
    const bool ready = chat_.phase().kind == ChatModel::Phase::Kind::ready && !chat_.isGenerating();
    const bool hasText = !write_.input().trimmed().isEmpty();
    for (QToolButton* button : std::as_const(tasks_))
        button->setEnabled(ready && hasText);
    open_->setEnabled(!running && !write_.isOpening() && !speech_.isBusy());
    dictation_->setEnabled(!running);
    showFileProgress();
    editor_->setReadOnly(running);
    runRow_->setVisible(running);
    loading_->setVisible(chat_.phase().kind != ChatModel::Phase::Kind::ready);

    // The order decides: an error hides any result, and no task means the introduction. A diff is
    // shown only after the run; until then the output pane shows the text as it arrives.
    if (write_.errorMessage()) {
        error_->setText(*write_.errorMessage());
        pane_->setCurrentIndex(errorPane);
    } else if (!write_.task()) {
        pane_->setCurrentIndex(placeholderPane);
    } else if (write_.diff() && !running) {
        showCorrections();
        pane_->setCurrentIndex(correctionsPane);
    } else {
        showOutput();
        pane_->setCurrentIndex(outputPane);
    }
    const bool result = write_.hasResult() && !write_.errorMessage();
    footer_->setVisible(result);
    // Corrections can be judged one by one in the list; the result of any other task comes with
    // the warning.
    caution_->setVisible(write_.task() && !write_.task()->isCorrection());
}

// A text the user did not type: one undoable edit in the editor.
void WriteView::showInput()
{
    // Equal text is left alone, which spares the cursor, the selection and the undo history.
    if (editor_->toPlainText() == write_.input())
        return;
    showingInput_ = true;
    QTextCursor cursor(editor_->document());
    cursor.beginEditBlock();
    cursor.select(QTextCursor::Document);
    cursor.insertText(write_.input());
    cursor.endEditBlock();
    showingInput_ = false;
}

// Only what changed is drawn again: a long result stays quick to stream.
void WriteView::showOutput()
{
    if (!outputFrom_)
        return;
    const QString& output = write_.output();
    // Starts at the earliest point where drawing and output may differ. Text past drawnLength_ was
    // never drawn, and a shorter output must lose its old tail: with 100 characters drawn, an edit
    // at 80 and 60 characters left, from is 60 and the rest is removed. The exchange marks the
    // edits as drawn.
    qsizetype from = std::min({*std::exchange(outputFrom_, std::nullopt), drawnLength_, output.size()});
    // The document takes "\r\n" as one paragraph break.
    if (from > 0 && output.at(from - 1) == u'\r')
        --from;
    // Turns an offset in the output into a document position, where each "\r\n" takes one place
    // instead of two. In "a\r\nb" the offset 3 has one pair before it and gives position 2, where
    // "b" stands. This is also why from steps back over a "\r": if the "\n" arrives later, both
    // are inserted again as one break.
    const QStringView before = QStringView(output).left(from);
    QTextCursor cursor(output_->document());
    cursor.setPosition(int(from - before.count(u"\r\n")));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.insertText(output.mid(from));
    drawnLength_ = output.size();
}

void WriteView::showCorrections()
{
    const TextDiff& diff = *write_.diff();
    // The list is rebuilt only for a different diff. After a mere toggle the rows stay, with their
    // selection and scroll position, and just the ticks and the highlighting below are renewed.
    if (diff.segments() != builtFor_) {
        builtFor_ = diff.segments();
        const auto changes = diff.changes();
        correctionsTitle_->setText(changes.empty() ? tr("No corrections — the text looks right.")
                                                   : tr("%n correction(s)", nullptr, int(changes.size())));
        correctionsHint_->setVisible(!changes.empty());
        changeList_->setVisible(!changes.empty());
        const QHash<int, QString> before = wordsBefore(diff);
        // Without this, filling the list would fire itemChanged and could toggle changes in the
        // model. It also keeps the new rows from the view, which is why changeList_ is reset
        // afterwards.
        QSignalBlocker quiet(changes_);
        changes_->clear();
        // Forces highlight() to draw from scratch. It tells a toggle from a new text by the number
        // of segments alone, so a new diff with as many segments as the last would otherwise be
        // patched onto the old text.
        drawnStarts_.clear();
        for (const TextDiff::Change& change : changes) {
            // A change of punctuation or spacing is shown with the word before it: a comma added
            // after "world" reads "world → world," instead of "→ ,". A change with a letter or
            // digit on either side speaks for itself.
            const QString context = hasWordCharacter(change.original) || hasWordCharacter(change.replacement)
                                        ? QString()
                                        : before.value(change.id);
            const QString from = context + change.original;
            const QString to = context + change.replacement;
            const QString shownTo = to.isEmpty() ? tr("removed") : visible(to);
            // The plain text sizes the row; the delegate draws it styled.
            auto* item = new QStandardItem(from.isEmpty() ? QStringLiteral("→ ") + shownTo
                                                          : visible(from) + QStringLiteral(" → ") + shownTo);
            item->setData(from.isEmpty() ? QString() : visible(from), ChangeLabel::fromRole);
            item->setData(to.isEmpty() ? QString() : visible(to), ChangeLabel::toRole);
            item->setCheckable(true);
            item->setData(change.id, Qt::UserRole);
            // Built from the raw wording, so a screen reader gets a phrase instead of the arrow
            // and the signs that visible() puts in.
            item->setData(from.isEmpty() ? tr("add “%1”").arg(to)
                          : to.isEmpty() ? tr("remove “%1”").arg(from)
                                         : tr("“%1” to “%2”").arg(from, to),
                          Qt::AccessibleTextRole);
            changes_->appendRow(item);
        }
        changeList_->reset();
    }
    // The ticks are copied from the model here and must not come back to it as clicks. The view
    // hears nothing of them either, hence the explicit update of its viewport.
    QSignalBlocker quiet(changes_);
    for (int row = 0; row < changes_->rowCount(); ++row) {
        QStandardItem* item = changes_->item(row);
        item->setCheckState(write_.accepted().contains(item->data(Qt::UserRole).toInt()) ? Qt::Checked : Qt::Unchecked);
    }
    changeList_->viewport()->update();
    highlight();
}

// Drawn whole for a new diff; a toggle only swaps the wording of the changes
// whose state differs from the drawing, so it stays quick in a long text.
void WriteView::highlight()
{
    const std::vector<TextDiff::Segment>& segments = write_.diff()->segments();
    const QSet<int>& accepted = write_.accepted();
    QTextCharFormat plain;
    QTextCharFormat kept;
    QColor green(Qt::green);
    green.setAlphaF(0.22);
    kept.setBackground(green);
    QTextCharFormat dropped;
    dropped.setUnderlineStyle(QTextCharFormat::DotLine);
    dropped.setUnderlineColor(Symbols::secondary(this));
    // Replacing text can move the view, so the position is put back at the end and a toggle does
    // not make the text jump.
    const int scroll = highlighted_->verticalScrollBar()->value();
    QTextCursor cursor(highlighted_->document());
    cursor.beginEditBlock();
    if (drawnStarts_.size() != segments.size()) {
        highlighted_->clear();
        drawnStarts_.clear();
        for (const TextDiff::Segment& segment : segments) {
            // The start of each segment in the document, recorded in the order of segments; the
            // other branch depends on these positions to find a wording again.
            drawnStarts_.push_back(cursor.position());
            if (segment.isSame())
                cursor.insertText(segment.text, plain);
            else if (accepted.contains(segment.id))
                cursor.insertText(segment.replacement, kept);
            else
                cursor.insertText(segment.original, dropped);
        }
    } else {
        int shift = 0;
        for (size_t i = 0; i < segments.size(); ++i) {
            // Moves the start by what earlier swaps in this pass added or removed. With starts 0,
            // 4 and 7, changing the middle segment from "its" to "it is" makes shift 2, and the
            // last start becomes 9. Unchanged segments must be moved too, so this comes before the
            // test that skips them.
            drawnStarts_[i] += shift;
            const TextDiff::Segment& segment = segments[i];
            const bool keep = accepted.contains(segment.id);
            if (segment.isSame() || keep == drawnAccepted_.contains(segment.id))
                continue;
            // The state has flipped since the last drawing, so the document now holds the opposite
            // wording; its length tells how much to remove.
            const QString& before = keep ? segment.original : segment.replacement;
            const QString& now = keep ? segment.replacement : segment.original;
            cursor.setPosition(drawnStarts_[i]);
            cursor.setPosition(drawnStarts_[i] + int(before.size()), QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
            if (!now.isEmpty())
                cursor.insertText(now, keep ? kept : dropped);
            shift += int(now.size() - before.size());
        }
    }
    cursor.endEditBlock();
    // Must match what was just drawn, in both branches: the next toggle finds the segments to swap
    // by comparing with it.
    drawnAccepted_ = accepted;
    highlighted_->verticalScrollBar()->setValue(scroll);
}

void WriteView::chooseDocument()
{
    const QStringList paths = DocumentText::choose(this, false, true, tr("Open"));
    // An empty list opens nothing; of several paths only the first is used.
    if (!paths.isEmpty())
        openPath(paths.first());
}

void WriteView::openPath(const QString& path)
{
    if (write_.isRunning())
        return;
    // Only the suffix decides, in lower case, so "WAV" and "wav" count as the same. Whatever is
    // not a known audio type goes to the model as a document.
    if (!SpeechModel::audioExtensions().contains(QFileInfo(path).suffix().toLower())) {
        write_.openDocument(path);
        return;
    }
    // A transcription takes a while, and another request may start meanwhile. The number is kept
    // in the callback, and a result whose number is no longer the latest is dropped, error
    // included, so it cannot replace newer text.
    const quint64 ticket = write_.newRequest();
    speech_.transcribeFile(path, this, [this, ticket](const SpeechModel::FileResult& result) {
        // A cancellation means the speech model is missing; it offers its own download.
        if (result.cancelled || !write_.isLatest(ticket))
            return;
        if (result.error)
            write_.setErrorMessage(*result.error);
        else
            write_.show(result.text);
    });
}

void WriteView::showFileProgress()
{
    const auto& progress = speech_.fileProgress();
    fileRow_->setVisible(progress.has_value());
    if (!progress)
        return;
    // Clamped first, so a fraction slightly out of range still gives a value the bar accepts: 0.25
    // becomes 250, and 1.2 becomes 1000.
    fileBar_->setValue(int(std::clamp(progress->fraction, 0.0, 1.0) * 1000));
    fileText_->setText(tr("Writing out %1…").arg(progress->name));
}

// Takes the result from the model, not from a pane, so a selection there makes no difference and
// the marks of highlight() are not copied.
void WriteView::copyResult() { QApplication::clipboard()->setText(write_.result()); }
