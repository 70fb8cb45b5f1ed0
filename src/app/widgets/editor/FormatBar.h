#pragma once

#include "notes/NoteDocument.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QToolButton;
class RichTextController;

// The row above the note text: the paragraph-style menu, the inline, list
// and indent buttons, the place of the dictation button and the switch to
// the Markdown source. It shows the controller's state and keeps none.
class FormatBar : public QWidget {
    Q_OBJECT

public:
    enum class Button { bold, italic, strike, bullet, numbered, checklist, quote, outdent, indent, markdown };

    explicit FormatBar(RichTextController* controller, QWidget* parent = nullptr);

    bool showsMarkdown() const { return showsMarkdown_; }
    void setShowsMarkdown(bool shows);
    // The dictation button goes here.
    QHBoxLayout* dictationSlot() const { return dictation_; }
    QToolButton* styleMenu() const { return styleMenu_; }
    QToolButton* button(Button which) const;
    // The menu's label for a block kind.
    static QString styleName(NoteBlockKind kind);

Q_SIGNALS:
    void showsMarkdownChanged(bool shows);

private:
    QToolButton* addButton(const QString& symbol, const QString& help, Button which);
    void addSeparator();
    void refresh();

    QPointer<RichTextController> controller_;
    QHBoxLayout* row_;
    QHBoxLayout* dictation_;
    QToolButton* styleMenu_;
    QList<QToolButton*> buttons_;
    bool showsMarkdown_ = false;
};
