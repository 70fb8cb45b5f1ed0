#pragma once

#include "text/NoteMarkdownCache.h"

#include <QString>
#include <QWidget>
#include <optional>

class NoteTextView;
class QLineEdit;

// The open note as rich text, with a find bar on Ctrl+F. It loads a note's
// Markdown and hands the Markdown of every edit back through edited().
class RichTextEditor : public QWidget {
    Q_OBJECT

public:
    explicit RichTextEditor(QWidget* parent = nullptr);

    using QWidget::show;
    // Loads the note, unless it is the one shown and markdown is what was
    // last loaded or produced here (the editor's own edits come back so).
    void show(const QString& noteID, const QString& markdown);

    NoteTextView* textView() const { return view_; }
    const std::optional<QString>& noteID() const { return noteID_; }
    const QString& lastMarkdown() const { return lastMarkdown_; }
    bool isLoading() const { return loading_; }
    QWidget* findBar() const { return findBar_; }

Q_SIGNALS:
    void edited(const QString& markdown);

protected:
    bool event(QEvent* event) override;

private:
    void load(const QString& markdown, int caret);
    void publish();
    void showFindBar();
    void find(bool backward);

    NoteTextView* view_;
    QWidget* findBar_;
    QLineEdit* findField_;
    std::optional<QString> noteID_;
    QString lastMarkdown_;
    NoteMarkdownCache markdown_;
    bool loading_ = false;
};
