/*
 * Shows a note's Markdown as an editable document and reports edits as Markdown again. load()
 * fills a new document, hands it to the view and resets the Markdown cache; from then on a content
 * change updates the cache and runs publish(), which emits edited() when the text differs from
 * lastMarkdown_. While loading_ is set, publish() stays silent. The find bar searches the same
 * view from its caret.
 */
#include "widgets/editor/RichTextEditor.h"

#include "widgets/editor/NoteStyle.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextController.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QShortcut>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

RichTextEditor::RichTextEditor(QWidget* parent)
    : QWidget(parent), view_(new NoteTextView(this)), findBar_(new QWidget(this)), findField_(new QLineEdit(findBar_))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(findBar_);
    layout->addWidget(view_, 1);

    auto* bar = new QHBoxLayout(findBar_);
    bar->setContentsMargins(8, 4, 8, 4);
    findField_->setPlaceholderText(tr("Find in note"));
    findField_->setAccessibleName(tr("Find in note"));
    findField_->setClearButtonEnabled(true);
    bar->addWidget(findField_, 1);
    const auto addButton = [this, bar](const QString& text, auto action) {
        auto* button = new QToolButton(findBar_);
        button->setText(text);
        button->setAutoRaise(true);
        connect(button, &QToolButton::clicked, this, action);
        bar->addWidget(button);
    };
    addButton(tr("Previous"), [this] { find(true); });
    addButton(tr("Next"), [this] { find(false); });
    addButton(tr("Done"), [this] {
        findBar_->hide();
        view_->setFocus();
    });
    findBar_->hide();
    connect(findField_, &QLineEdit::returnPressed, this, [this] { find(false); });
    // The shortcut works only while the focus is inside the find bar, so Escape in the note keeps
    // its own meaning.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), findBar_, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(close, &QShortcut::activated, this, [this] {
        findBar_->hide();
        view_->setFocus();
    });
    connect(view_, &NoteTextView::findRequested, this, &RichTextEditor::showFindBar);
    // An empty document is in place from the start, while noteID_ stays unset, so the first show()
    // loads whatever it is given.
    load(QString(), 0);
}

void RichTextEditor::show(const QString& noteID, const QString& markdown)
{
    // Loading again would put the caret back at 0 in a new document, in the middle of typing, when
    // the editor's own edit comes back.
    if (noteID_ == noteID && markdown == lastMarkdown_)
        return;
    noteID_ = noteID;
    load(markdown, 0);
}

void RichTextEditor::load(const QString& markdown, int caret)
{
    loading_ = true;
    lastMarkdown_ = markdown;
    // Filled off view: a shown document lays out every insertion.
    QTextDocument* document = view_->newNoteDocument(markdown);
    view_->setNoteDocument(document);
    markdown_.reset(*document);
    // Connected only after the document is filled, so filling it reports no edit. The cache has to
    // take in the change before publish() reads the Markdown from it.
    connect(document, &QTextDocument::contentsChange, this, [this, document](int from, int removed, int added) {
        markdown_.changed(*document, from, removed, added);
        publish();
    });
    QTextCursor cursor(document);
    // The count includes the closing paragraph separator: "abc" counts 4 and allows carets 0 to 3,
    // and an empty note counts 1 and allows only 0.
    cursor.setPosition(std::clamp(caret, 0, document->characterCount() - 1));
    view_->setTextCursor(cursor);
    loading_ = false;
    if (RichTextController* controller = view_->controller())
        controller->selectionChanged();
}

void RichTextEditor::publish()
{
    if (loading_)
        return;
    const QString markdown = markdown_.markdown(*view_->document());
    if (markdown == lastMarkdown_)
        return;
    // Stored before the signal, so a receiver that passes the same text straight back to show()
    // finds nothing to load.
    lastMarkdown_ = markdown;
    Q_EMIT edited(markdown);
}

bool RichTextEditor::event(QEvent* event)
{
    // Sizes follow the application font: the note is laid out afresh from
    // its Markdown, which stays as it was.
    const bool font = event->type() == QEvent::ApplicationFontChange || event->type() == QEvent::FontChange;
    if (font && NoteStyle::scaleForAppFont() != view_->style().scale()) {
        const QString markdown = lastMarkdown_;
        // The caret is read before load() replaces the document it belongs to.
        const int caret = view_->textCursor().position();
        view_->refreshStyle();
        load(markdown, caret);
    }
    return QWidget::event(event);
}

void RichTextEditor::showFindBar()
{
    findBar_->show();
    findField_->setFocus(Qt::ShortcutFocusReason);
    findField_->selectAll();
}

void RichTextEditor::find(bool backward)
{
    const QString text = findField_->text();
    if (text.isEmpty())
        return;
    const QTextDocument::FindFlags flags = backward ? QTextDocument::FindBackward : QTextDocument::FindFlags();
    // The search runs on from the caret: with the caret at 50 and the only match at 10, searching
    // forward fails here and succeeds from the start.
    if (!view_->find(text, flags)) {
        // Round the end of the note once.
        QTextCursor cursor = view_->textCursor();
        cursor.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
        view_->setTextCursor(cursor);
        view_->find(text, flags);
    }
}
