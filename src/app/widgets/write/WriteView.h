#pragma once

#include "assistant/TextDiff.h"

#include <QHash>
#include <QSet>
#include <QWidget>
#include <optional>
#include <vector>

class ChatModel;
class DictationButton;
class SpeechModel;
class QLabel;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QStandardItemModel;
class QTextBrowser;
class QToolButton;
class WriteModel;

// The writing page: the text in an editor, a row of writing tasks, and the
// result below it: streamed text, or for a correction task the text with the
// kept changes highlighted beside a list of the changes to tick or untick.
class WriteView : public QWidget {
    Q_OBJECT

public:
    WriteView(WriteModel& write, ChatModel& chat, SpeechModel& speech, QWidget* parent = nullptr);

    // A change's text with line breaks and blanks made readable.
    static QString visible(const QString& text);
    // For each change id, the word right in front of it in the original text.
    static QHash<int, QString> wordsBefore(const TextDiff& diff);

    QPlainTextEdit* editor() const { return editor_; }
    QList<QToolButton*> taskButtons() const { return tasks_; }
    QPushButton* openButton() const { return open_; }
    DictationButton* dictationButton() const { return dictation_; }
    // The running file transcription, whichever page started it.
    QWidget* fileProgressRow() const { return fileRow_; }
    QLabel* fileProgressLabel() const { return fileText_; }
    QPushButton* fileStopButton() const { return fileStop_; }
    // Reads a document, or writes out a recording, into the input.
    void openPath(const QString& path);
    QPushButton* stopButton() const { return stop_; }
    QTextBrowser* outputView() const { return output_; }
    QTextBrowser* highlightedView() const { return highlighted_; }
    QListView* changeList() const { return changeList_; }
    QLabel* correctionsHeader() const { return correctionsTitle_; }
    QLabel* errorLabel() const { return error_; }
    QLabel* loadingLabel() const { return loading_; }
    QPushButton* copyButton() const { return copy_; }
    QPushButton* useButton() const { return use_; }
    // Which pane shows: "error", "placeholder", "corrections" or "output".
    QString pane() const;

private:
    QWidget* toolbar();
    QWidget* resultPane();
    QWidget* placeholder();
    QWidget* corrections();
    QWidget* footer();
    void refresh();
    void showFileProgress();
    void showInput();
    void showOutput();
    void showCorrections();
    void highlight();
    void chooseDocument();
    void copyResult();

    WriteModel& write_;
    ChatModel& chat_;
    SpeechModel& speech_;
    QPlainTextEdit* editor_ = nullptr;
    QPushButton* open_ = nullptr;
    DictationButton* dictation_ = nullptr;
    QWidget* fileRow_ = nullptr;
    QProgressBar* fileBar_ = nullptr;
    QLabel* fileText_ = nullptr;
    QPushButton* fileStop_ = nullptr;
    QList<QToolButton*> tasks_;
    // The spinner and Stop of a running task.
    QWidget* runRow_ = nullptr;
    QPushButton* stop_ = nullptr;
    QStackedWidget* pane_ = nullptr;
    QLabel* error_ = nullptr;
    QLabel* loading_ = nullptr;
    QTextBrowser* output_ = nullptr;
    // Where the output changed since it was last drawn, and how long the drawn text is.
    std::optional<qsizetype> outputFrom_;
    qsizetype drawnLength_ = 0;
    bool drawScheduled_ = false;
    QWidget* outputPage_ = nullptr;
    QWidget* correctionsPage_ = nullptr;
    QLabel* correctionsTitle_ = nullptr;
    QLabel* correctionsHint_ = nullptr;
    QTextBrowser* highlighted_ = nullptr;
    QListView* changeList_ = nullptr;
    QStandardItemModel* changes_ = nullptr;
    // The diff the list of changes was built for.
    std::vector<TextDiff::Segment> builtFor_;
    // Where each segment starts in the highlighted text, and the changes
    // kept, as last drawn.
    std::vector<int> drawnStarts_;
    QSet<int> drawnAccepted_;
    QWidget* footer_ = nullptr;
    QLabel* caution_ = nullptr;
    QPushButton* copy_ = nullptr;
    QPushButton* use_ = nullptr;
    bool showingInput_ = false;
};
