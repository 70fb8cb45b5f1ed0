#pragma once

#include "widgets/editor/NoteStyle.h"

#include <QPointer>
#include <QTextEdit>
#include <QTimer>

class NoteHighlighter;
class QPainter;
class RichTextController;

// The note's rich text: a QTextEdit whose blocks carry the note properties,
// styled by a highlighter and marked by MarkerPainter. It gives the keys
// their list, quote and heading meaning, turns typed Markdown prefixes and
// URLs into blocks and links, and pastes and copies Markdown.
class NoteTextView : public QTextEdit {
    Q_OBJECT

public:
    explicit NoteTextView(QWidget* parent = nullptr);
    ~NoteTextView() override;

    const NoteStyle& style() const { return style_; }
    NoteHighlighter* highlighter() const { return highlighter_; }
    // Takes up a new application font or palette for the next documents.
    void refreshStyle();
    // Shows the document, which the view then owns; the previous one goes.
    void setNoteDocument(QTextDocument* document);
    // Made for this view's style, not yet shown.
    QTextDocument* newNoteDocument(QStringView markdown);

    void setController(RichTextController* controller);
    RichTextController* controller() const;

    // One edit step each; nothing while read-only.
    // Sets the kind of the blocks from..to (a list kind keeps each level).
    void setBlockKind(NoteBlockKind kind, int from, int to);
    // Moves the list items of the selection by delta levels, within 0...6.
    void shiftIndent(int delta);
    // Ticks or unticks the task in block; false when it is no task.
    bool toggleTask(const QTextBlock& block);

    static constexpr int maximumIndent = 6;

    // Paste and drop take Markdown first, then plain text, then HTML's text;
    // dropped files are left to the notes page.
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

Q_SIGNALS:
    void findRequested();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // The view's edits leave each list item at the level the note reads
    // back, in the edit's own undo step: an Editing lives over each event
    // and each command, and the levels are kept once the outermost ends.
    class Editing;
    void noteChanged(int from, int added);
    void keepListLevels();
    int editing_ = 0;
    QTextCursor changed_; // what the edits changed, while editing

    // Keys (NoteTextViewKeys.cpp).
    bool keyEquivalent(const QKeyEvent* event, bool perform);
    bool structuralKey(QKeyEvent* event);
    bool returnKey(bool soft);
    bool markdownShortcut();
    void typeText(QKeyEvent* event);
    void linkWordBefore(QTextCursor& cursor);
    void leaveLinkEnd();
    // Where the view stays (NoteTextViewPlace.cpp).
    // Around an idle restyle step: the place the view shows is held at the
    // caret after it moved, at the first visible line once the user
    // scrolled, so that the heights changing above do not move it.
    void holdPlace();
    void keepPlace();
    // A scroll into the part Qt has yet to lay out shows the blocks there
    // at once, each laid out on its own, while Qt's layout is taken there
    // in idle steps; then the view goes on from the same block.
    void scrolledByUser();
    void paintJump(QPainter& painter) const;
    void layOutTowardsJump();
    void finishJump();
    void endJump();
    void keepJumpTop();

    NoteStyle style_;
    NoteHighlighter* highlighter_;
    QPointer<RichTextController> controller_;
    bool linkPressed_ = false;
    bool followsCaret_ = true;
    int heldPosition_ = -1; // none
    int heldY_ = 0;
    bool caretUnplaced_ = false; // held the top line for a caret without lines
    int jumpPosition_ = -1; // the first block shown while the jump lasts
    int jumpTop_ = -1;      // the scroll value it reached, until the range takes it
    QTimer layoutAhead_;
};
