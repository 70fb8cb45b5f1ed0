/*
 * Runs the text edit that shows a note: it takes documents in, changes block kinds and levels,
 * handles mouse and clipboard, and paints markers beneath the text. Edits happen inside nested
 * Editing scopes; while one is open, noteChanged() widens changed_, and the end of the outermost
 * one lets keepListLevels() correct the list items. Blocks are rewritten through
 * style_.blockFormat(), so that properties and spacing stay in step. While jumpPosition_ is 0 or
 * more a jump is running: painting goes to paintJump(), and a click has to finish the jump before
 * its position can be resolved.
 */
#include "widgets/editor/NoteTextView.h"

#include "text/NoteMarkdown.h"
#include "widgets/editor/MarkerPainter.h"
#include "widgets/editor/NoteHighlighter.h"
#include "widgets/editor/RichTextController.h"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>

using Kind = NoteBlockKind;

namespace {

const QString markdownType = QStringLiteral("text/markdown");

// Links can arrive with pasted text, so just these schemes are handed to the desktop. A file link,
// or an href without a scheme, is refused.
bool isOpenableLink(const QString& href)
{
    const QString scheme = QUrl(href).scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("mailto");
}

} // namespace

// Scopes nest. Tab on a list item opens one in event() and a second in shiftIndent(), so editing_
// runs 0, 1, 2, 1, 0, and the levels are corrected once, at the last step.
class NoteTextView::Editing {
public:
    explicit Editing(NoteTextView* view) : view_(view) { ++view->editing_; }
    // The count is already 0 when keepListLevels() runs, so noteChanged() ignores the corrections
    // and they do not start another round.
    ~Editing()
    {
        // An event may have deleted the view.
        if (view_ && --view_->editing_ == 0)
            view_->keepListLevels();
    }
    Q_DISABLE_COPY_MOVE(Editing)

private:
    QPointer<NoteTextView> view_;
};

// style_ is declared before highlighter_ and so is ready when the highlighter is made from it.
NoteTextView::NoteTextView(QWidget* parent)
    : QTextEdit(parent), style_(NoteStyle::forWidget(this)), highlighter_(new NoteHighlighter(style_, this))
{
    setAcceptRichText(true);
    setFrameShape(QFrame::NoFrame);
    setTabChangesFocus(false);
    setAccessibleName(tr("Note text"));
    setFont(style_.baseFont(NoteBlockKind::paragraph));
    // Without tracking, moves arrive just while a button is down, and the pointer could not change
    // over a link.
    viewport()->setMouseTracking(true);
    // Markers are drawn beside the text each paint; one repaint once styled.
    connect(highlighter_, &NoteHighlighter::finished, viewport(), qOverload<>(&QWidget::update));
    connect(highlighter_, &NoteHighlighter::stepStarting, this, &NoteTextView::holdPlace);
    connect(highlighter_, &NoteHighlighter::stepDone, this, &NoteTextView::keepPlace);
    connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
        followsCaret_ = true;
        jumpTop_ = -1;
        endJump();
    });
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &NoteTextView::scrolledByUser);
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &NoteTextView::keepJumpTop);
    // A zero interval fires whenever the event loop has handled its waiting events, which keeps
    // the view responsive between layout steps.
    layoutAhead_.setInterval(0);
    connect(&layoutAhead_, &QTimer::timeout, this, &NoteTextView::layOutTowardsJump);
    // Comes after the connections, so the first document is already set up with them in place.
    setNoteDocument(newNoteDocument(QStringView()));
}

NoteTextView::~NoteTextView() = default;

QTextDocument* NoteTextView::newNoteDocument(QStringView markdown)
{
    auto* document = new QTextDocument(this);
    // Loading must not be undoable. prepare() restores the setting it finds, which is off here;
    // undo is turned on last and starts with an empty history.
    document->setUndoRedoEnabled(false);
    NoteMarkdown::load(*document, markdown);
    style_.prepare(*document);
    document->setUndoRedoEnabled(true);
    return document;
}

void NoteTextView::setNoteDocument(QTextDocument* document)
{
    // The text edit deletes a document of its own when it gets another.
    QTextDocument* old = this->document();
    // Worked out before setDocument(), after which old may no longer exist. A document with
    // another parent is left to the text edit, since deleting it here as well would free it twice.
    // Handing in the document already shown does not delete it.
    const bool ours = old && old != document && old->parent() == this;
    document->setParent(this);
    endJump();
    // Laid out first at the view's width, its first screen styled: without
    // a page size a document's layout waits, where a new one would lay the
    // note out without a width on taking it (many times slower over blocks
    // of many styled runs). Its layout is made now to take the restyle's
    // marks, which it would otherwise hand on to the first edit.
    document->setPageSize(QSizeF(0, 0));
    document->documentLayout();
    highlighter_->setDocument(document);
    setDocument(document);
    // The styled first screen laid out at once: Qt lays out the rest of a
    // note lazily, and an edit above steps over restyled blocks it has yet
    // to reach as if they were laid out, leaving them empty.
    const int styled = std::min(document->blockCount(), NoteHighlighter::firstScreenBlocks);
    document->documentLayout()->blockBoundingRect(document->findBlockByNumber(styled - 1));
    connect(document, &QTextDocument::contentsChange, viewport(), qOverload<>(&QWidget::update));
    connect(document, &QTextDocument::contentsChange, this,
            [this](int from, int, int added) { noteChanged(from, added); });
    // The range refers to the old document; its positions mean nothing in the new one.
    changed_ = QTextCursor();
    if (ours)
        delete old;
}

void NoteTextView::refreshStyle()
{
    // Replacing the whole object also drops the run formats cached for the old scale and colours.
    style_ = NoteStyle::forWidget(this);
    // Also the text edit's default for the document.
    setFont(style_.baseFont(NoteBlockKind::paragraph));
    highlighter_->setStyle(style_);
    viewport()->update();
}

RichTextController* NoteTextView::controller() const { return controller_; }

void NoteTextView::setController(RichTextController* controller) { controller_ = controller; }

void NoteTextView::noteChanged(int from, int added)
{
    // Changes outside an Editing scope, such as loading, are not the user's edits and are not
    // tracked.
    if (!editing_)
        return;
    // The reported count can include the final block end, which is no cursor position. A text of
    // 10 characters has a characterCount() of 11 and a last position of 10.
    int to = std::min(from + added, document()->characterCount() - 1);
    // Keeps one range around all changes: 40 to 45 followed by 10 to 12 gives 10 to 45. Holding it
    // in a cursor lets Qt move both ends along with later edits.
    if (!changed_.isNull()) {
        from = std::min(from, changed_.selectionStart());
        to = std::max(to, changed_.selectionEnd());
    }
    changed_ = QTextCursor(document());
    changed_.setPosition(from);
    changed_.setPosition(std::max(from, to), QTextCursor::KeepAnchor);
}

void NoteTextView::keepListLevels()
{
    if (changed_.isNull())
        return;
    const int from = changed_.selectionStart(), to = changed_.selectionEnd();
    changed_ = QTextCursor();
    // Block format changes move no characters, so the positions in this list stay valid throughout
    // the loop below.
    const QList<std::pair<int, int>> levels = NoteStyle::unreadLevels(*document(), from, to);
    if (levels.isEmpty())
        return;
    QTextCursor cursor(document());
    // Joins the edit that caused the correction, so one Undo takes back both.
    cursor.joinPreviousEditBlock();
    for (const auto& [position, level] : levels) {
        cursor.setPosition(position);
        const QTextBlockFormat format = cursor.blockFormat();
        cursor.setBlockFormat(style_.blockFormat(NoteStyle::kind(format), level, NoteStyle::language(format)));
    }
    cursor.endEditBlock();
}

void NoteTextView::setBlockKind(Kind kind, int from, int to)
{
    if (isReadOnly())
        return;
    const Editing editing(this);
    QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(from);
    // With a range of 0 to 12 and a block starting at 12, that block stays as it is. With from
    // equal to to, a caret at a block's start still changes its own block.
    QTextBlock last = doc->findBlock(to);
    // A selection that ends at a block's start leaves that block out.
    if (to > from && last != first && last.position() == to)
        last = last.previous();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        cursor.setPosition(block.position());
        // The old level and language are passed on whatever the new kind; blockFormat() keeps just
        // what that kind can hold.
        cursor.setBlockFormat(style_.blockFormat(kind, NoteStyle::indent(format), NoteStyle::language(format)));
        if (block == last)
            break;
    }
    cursor.endEditBlock();
}

void NoteTextView::shiftIndent(int delta)
{
    if (isReadOnly())
        return;
    const Editing editing(this);
    const QTextCursor selection = textCursor();
    QTextDocument* doc = document();
    const QTextBlock first = doc->findBlock(selection.selectionStart());
    QTextBlock last = doc->findBlock(selection.selectionEnd());
    if (selection.hasSelection() && last != first && last.position() == selection.selectionEnd())
        last = last.previous();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    // Blocks in the selection that are not list items are passed over unchanged.
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        const Kind kind = NoteStyle::kind(format);
        if (NoteBlockKinds::isList(kind)) {
            // Level 6 moved by 1 stays 6, and level 0 moved by -1 stays 0. A level that does not
            // fit the items above is corrected once the outermost Editing ends.
            const int indent = std::clamp(NoteStyle::indent(format) + delta, 0, maximumIndent);
            cursor.setPosition(block.position());
            cursor.setBlockFormat(style_.blockFormat(kind, indent, NoteStyle::language(format)));
        }
        if (block == last)
            break;
    }
    cursor.endEditBlock();
}

bool NoteTextView::toggleTask(const QTextBlock& block)
{
    const Kind kind = NoteStyle::kind(block);
    if (!NoteBlockKinds::isTask(kind) || isReadOnly())
        return false;
    // Start and end are the same position, so exactly this block changes.
    setBlockKind(kind == Kind::task ? Kind::taskDone : Kind::task, block.position(), block.position());
    return true;
}

bool NoteTextView::event(QEvent* event)
{
    // Our key equivalents win over window actions on the same keys.
    if (event->type() == QEvent::ShortcutOverride && keyEquivalent(static_cast<QKeyEvent*>(event), false)) {
        event->accept();
        return true;
    }
    // This event deletes the view, so there are no levels left to keep afterwards.
    if (event->type() == QEvent::DeferredDelete)
        return QTextEdit::event(event);
    const Editing editing(this);
    return QTextEdit::event(event);
}

bool NoteTextView::viewportEvent(QEvent* event)
{
    // Drops and the context menu's commands edit from here.
    const Editing editing(this);
    return QTextEdit::viewportEvent(event);
}

void NoteTextView::changeEvent(QEvent* event)
{
    QTextEdit::changeEvent(event);
    // refreshStyle() sets the font, which comes back here as a font change, not a palette change,
    // and so does not loop.
    if (event->type() == QEvent::PaletteChange)
        refreshStyle();
}

void NoteTextView::paintEvent(QPaintEvent* event)
{
    if (jumpPosition_ >= 0) {
        QPainter painter(viewport());
        paintJump(painter);
        return;
    }
    {
        // Under the glyphs: drawn before the text is.
        QPainter painter(viewport());
        // Scroll values are negated to turn document coordinates into viewport ones. This painter
        // must end with its block, because QTextEdit::paintEvent() opens its own and a widget
        // takes one at a time.
        const QPointF offset(-horizontalScrollBar()->value(), -verticalScrollBar()->value());
        MarkerPainter::paint(painter, *document(), style_, offset, event->rect());
    }
    QTextEdit::paintEvent(event);
}

void NoteTextView::mousePressEvent(QMouseEvent* event)
{
    // What the click lands on is where the jump shows.
    finishJump();
    if (event->button() == Qt::LeftButton) {
        // The hit test and the checkbox work in document coordinates, while anchorAt() below takes
        // viewport ones.
        const QPointF point = event->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
        const int position = document()->documentLayout()->hitTest(point, Qt::FuzzyHit);
        // hitTest() can return -1 for no hit; the clamp turns that into the first block.
        const QTextBlock block = document()->findBlock(std::max(0, position));
        // Tested before the text edit sees the press, so ticking a task does not move the caret.
        if (!isReadOnly() && MarkerPainter::hitsCheckbox(block, point, style_)) {
            toggleTask(block);
            event->accept();
            return;
        }
        const QString href = anchorAt(event->position().toPoint());
        if (event->modifiers() == Qt::ControlModifier && isOpenableLink(href)) {
            QDesktopServices::openUrl(QUrl(href));
            // The text edit never got this press, so its release is withheld as well.
            linkPressed_ = true;
            event->accept();
            return;
        }
    }
    QTextEdit::mousePressEvent(event);
}

void NoteTextView::mouseReleaseEvent(QMouseEvent* event)
{
    if (linkPressed_) {
        linkPressed_ = false;
        event->accept();
        return;
    }
    QTextEdit::mouseReleaseEvent(event);
}

void NoteTextView::mouseMoveEvent(QMouseEvent* event)
{
    // Finding what is under the pointer lays the note out up to it.
    const bool overLink = jumpPosition_ < 0 && isOpenableLink(anchorAt(event->position().toPoint()));
    viewport()->setCursor(overLink && event->modifiers() == Qt::ControlModifier ? Qt::PointingHandCursor : Qt::IBeamCursor);
    QTextEdit::mouseMoveEvent(event);
}

bool NoteTextView::canInsertFromMimeData(const QMimeData* source) const
{
    // Dropped files are the notes page's to import.
    for (const QUrl& url : source->urls())
        if (url.isLocalFile())
            return false;
    return source->hasFormat(markdownType) || source->hasText() || source->hasHtml();
}

void NoteTextView::insertFromMimeData(const QMimeData* source)
{
    if (isReadOnly() || !canInsertFromMimeData(source))
        return;
    const Editing editing(this);
    QString text;
    if (source->hasFormat(markdownType))
        text = QString::fromUtf8(source->data(markdownType));
    else if (source->hasText())
        text = source->text();
    else
        text = QTextDocumentFragment::fromHtml(source->html()).toPlainText();
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    // Read before the insertion, which moves the cursor to the end of the new text; the two
    // positions then bound what needs formatting.
    const int start = cursor.selectionStart();
    if (NoteStyle::kind(cursor.block()) == Kind::rule)
        cursor.setBlockFormat(style_.blockFormat(Kind::paragraph, 0));
    NoteMarkdown::insertMarkdown(cursor, text);
    // The inserted blocks get this view's spacing. It runs inside the open edit block, so a paste
    // is undone in one step.
    style_.formatBlocks(*document(), start, cursor.position());
    cursor.endEditBlock();
    setTextCursor(cursor);
    ensureCursorVisible();
}

QMimeData* NoteTextView::createMimeDataFromSelection() const
{
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;
    // selectedText() marks block ends and soft breaks with Unicode separators, which other
    // programs may not show as new lines.
    QString plain = cursor.selectedText();
    plain.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    data->setText(plain);
    // Offered beside the plain text, so that pasting into a note restores kinds and styles, as
    // insertFromMimeData() prefers this type.
    data->setData(markdownType, NoteMarkdown::markdown(cursor).toUtf8());
    return data;
}
