#pragma once

#include <QWidget>

class FormatBar;
class NotesModel;
class RichTextController;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class SpeechModel;

// The page of one note: its title (renaming the file), the format bar, the
// body as rich text or as its Markdown source, and a footer with the note's
// place, its word count and whether it is saved. The text lives in the notes
// model; every change goes to NotesModel::edit().
class NoteEditor : public QWidget {
    Q_OBJECT

public:
    NoteEditor(NotesModel& notes, SpeechModel& speech, QWidget* parent = nullptr);

    // The note to show; the root view sets it whenever the selection names a note.
    void setNote(const QString& path);
    const QString& note() const { return url_; }
    // A note too large to read into a rich document shows its source whatever the setting.
    bool showsMarkdown() const { return showsMarkdown_ || tooLarge_; }
    // Kept in "noteShowsMarkdown" for every note.
    void setShowsMarkdown(bool markdown);
    // Dictated text: at the caret, or at the end of the note it was started for.
    void dictated(const QString& text);

    QLineEdit* titleField() const { return title_; }
    // Where the note is written: the rich text view or the source.
    QWidget* textField() const;
    // Where the keyboard goes when the page is shown by a command.
    QWidget* mainField() const;
    QWidget* richBody() const { return rich_; }
    QPlainTextEdit* sourceBody() const { return source_; }
    QWidget* placeholder() const { return placeholder_; }
    QLabel* locationLabel() const { return location_; }
    QLabel* wordsLabel() const { return words_; }
    QLabel* stateLabel() const { return state_; }
    // Where the format bar and the dictation button go.
    QHBoxLayout* formatBarSlot() const { return formatBar_; }
    FormatBar* formatBar() const { return formatBarWidget_; }
    RichTextController* controller() const { return controller_; }

    // "Notes / Work / 2024" for a note in Work/2024 under the root named "Notes".
    static QString location(const QString& note, const QString& root, const QString& rootName);
    // Pieces between white space, Markdown markers included.
    static int wordCount(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void commitTitle();
    void syncTitle();
    void startVoiceNote();
    void showText();
    void showMode();
    void showFooter();
    void bindDictation();

    NotesModel& notes_;
    SpeechModel& speech_;
    QString url_;
    QLineEdit* title_;
    QHBoxLayout* formatBar_;
    FormatBar* formatBarWidget_;
    RichTextController* controller_;
    QStackedWidget* bodies_;
    QWidget* rich_;
    QPlainTextEdit* source_;
    QWidget* placeholder_;
    QLabel* location_;
    QLabel* words_;
    QLabel* state_;
    bool showsMarkdown_ = false;
    bool tooLarge_ = false;
    // What the body shows now, so the editor's own changes are not put back.
    QString shown_;
};
