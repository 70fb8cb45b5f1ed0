#pragma once

#include "notes/NoteDocument.h"
#include "widgets/editor/NoteTextView.h"

#include <QObject>
#include <QPointer>
#include <optional>
#include <utility>

class NoteTextView;

// The commands of the note text, for the format bar, the key equivalents and
// dictation, and the block kind and inline style at the caret, which it
// announces on every selection change.
class RichTextController : public QObject {
    Q_OBJECT

public:
    explicit RichTextController(QObject* parent = nullptr);

    // Links the view both ways; the controller holds it weakly.
    void setTextView(NoteTextView* view);
    NoteTextView* textView() const { return view_; }

    NoteBlockKind blockKind() const { return blockKind_; }
    int inlineStyle() const { return inline_; }
    int currentIndent() const;

    // Puts dictated text at the selection, a space before it after a word.
    void insertDictation(const QString& text);
    // Bold, italic or strike on the selection, or for the next typed text.
    void toggle(int style);
    // Sets the kind, or body text when it is set already.
    void toggleBlock(NoteBlockKind kind);
    // Sets the kind on the blocks of range (positions), else of the selection.
    void setBlock(NoteBlockKind kind, std::optional<std::pair<int, int>> range = std::nullopt);
    // Moves list items by delta levels, within 0...6.
    void shiftIndent(int delta);
    // Reads the state at the caret again and announces it.
    void selectionChanged();

Q_SIGNALS:
    void stateChanged();

private:
    QPointer<NoteTextView> view_;
    NoteBlockKind blockKind_ = NoteBlockKind::paragraph;
    int inline_ = 0;
};
