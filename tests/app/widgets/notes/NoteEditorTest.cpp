/*
 * Drives a shown note editor over files on disk and checks what it displays, what reaches
 * NotesModel and when it shows Markdown source in place of rich text. The fixture writes three
 * notes under the default root before it builds the models, then the editor on top of both. Tests
 * change the text through the widgets or through the model and compare the two sides, so a change
 * has to arrive in either direction. The static text helpers are checked on their own, without the
 * fixture.
 */
#include "AppTestSupport.h"
#include "models/NotesModel.h"
#include "models/SpeechModel.h"
#include "notes/NoteFiles.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextEditor.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>

namespace {

struct Editor : ::testing::Test {
    // Declared first, so it is constructed before root reads NoteStore::defaultRoot() and
    // destroyed after all the rest.
    TestEnv env;
    QString root = NoteStore::defaultRoot();
    std::unique_ptr<SpeechModel> speech;
    std::unique_ptr<NotesModel> notes;
    std::unique_ptr<NoteEditor> editor;

    void SetUp() override
    {
        QDir().mkpath(at(QStringLiteral("Work/2024")));
        writeFile(at(QStringLiteral("a.md")), "- a\n- b");
        writeFile(at(QStringLiteral("b.md")), "beta");
        writeFile(at(QStringLiteral("Work/2024/plan.md")), "");
        speech = std::make_unique<SpeechModel>();
        notes = std::make_unique<NotesModel>();
        editor = std::make_unique<NoteEditor>(*notes, *speech);
        editor->resize(700, 500);
        // Widgets inside a window that is not shown report isVisible() as false, so the
        // placeholder checks need this.
        editor->show();
    }
    void TearDown() override
    {
        // The editor was given references to both models, so it must go before them.
        editor.reset();
        notes.reset();
        speech.reset();
    }
    QString at(const QString& relative) const { return root + u'/' + relative; }
    void open(const QString& relative)
    {
        // The model's selection and the editor's note must name the same file: tests read text
        // from one and views from the other.
        notes->setSelection(Destination::note(at(relative)));
        editor->setNote(at(relative));
    }
    QTextEdit* body() { return qobject_cast<RichTextEditor*>(editor->richBody())->textView(); }
};

TEST(NoteEditorText, LocationAndWords)
{
    struct Case {
        QString note;
        QString root;
        QString location;
    };
    const Case cases[] = {
        {QStringLiteral("/home/a/Notes/x.md"), QStringLiteral("/home/a/Notes"), QStringLiteral("Notes")},
        {QStringLiteral("/home/a/Notes/Work/2024/x.md"), QStringLiteral("/home/a/Notes"), QStringLiteral("Notes / Work / 2024")},
        // The root "/" has no separator of its own to drop.
        {QStringLiteral("/x.md"), QStringLiteral("/"), QStringLiteral("Notes")},
        {QStringLiteral("/srv/Work/x.md"), QStringLiteral("/"), QStringLiteral("Notes / srv / Work")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NoteEditor::location(c.note, c.root, QStringLiteral("Notes")), c.location) << c.note.toStdString();
    // Words are split at white space alone, so each list dash counts: "-", "a", "-", "b" make 4.
    EXPECT_EQ(NoteEditor::wordCount(QStringLiteral("- a\n- b")), 4);
    EXPECT_EQ(NoteEditor::wordCount(QString()), 0);
    // Tabs and line ends separate too, and white space at either end adds no empty word.
    EXPECT_EQ(NoteEditor::wordCount(QStringLiteral("  to\tord\n\n")), 2);
}

TEST_F(Editor, ShowsTheNoteAndSendsEveryChangeToTheModel)
{
    open(QStringLiteral("Work/2024/plan.md"));
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("plan"));
    EXPECT_EQ(editor->locationLabel()->toolTip(), QStringLiteral("Notes / Work / 2024"));
    EXPECT_EQ(editor->wordsLabel()->text(), QStringLiteral("0 words"));
    EXPECT_TRUE(editor->placeholder()->isVisible());
    EXPECT_EQ(editor->stateLabel()->text(), QStringLiteral("Saved"));

    QTest::keyClicks(body(), QStringLiteral("nye ord"));
    EXPECT_EQ(notes->text(), QStringLiteral("nye ord\n")); // a note ends its last line
    EXPECT_FALSE(editor->placeholder()->isVisible());
    EXPECT_EQ(editor->wordsLabel()->text(), QStringLiteral("2 words"));
    EXPECT_EQ(editor->stateLabel()->text(), QStringLiteral("Saving…"));
    notes->save();
    // Read with no wait after save(), so the label must follow the model before that call returns.
    EXPECT_EQ(editor->stateLabel()->text(), QStringLiteral("Saved"));

    // A failed save reads as such, not as a save still coming.
    notes->edit(QStringLiteral("mere end otte bytes"));
    {
        // Lives only to the end of this block, so the limit is tied to this one save. The text is
        // 19 bytes long; a much shorter one might fit and be saved.
        WriteLimit full;
        notes->save();
    }
    EXPECT_EQ(editor->stateLabel()->text(), QStringLiteral("Not saved"));
    // The failed save must not cost the user the text, which came from the model and not from
    // typing.
    EXPECT_EQ(body()->toPlainText(), QStringLiteral("mere end otte bytes"));

    // The other view shows the same text; the choice is kept.
    editor->setShowsMarkdown(true);
    EXPECT_EQ(editor->sourceBody()->toPlainText(), QStringLiteral("mere end otte bytes"));
    EXPECT_FALSE(editor->placeholder()->isVisible());
    editor->dictated(QStringLiteral("to"));
    // Dictation adds the space itself: "bytes" and "to" become "bytes to". No line end is added
    // here, unlike after typing in the rich view.
    EXPECT_EQ(notes->text(), QStringLiteral("mere end otte bytes to"));
    EXPECT_EQ(editor->sourceBody()->toPlainText(), QStringLiteral("mere end otte bytes to"));
    editor->setShowsMarkdown(false);
}

TEST_F(Editor, ANoteLargerThanTheIndexReadsShowsItsSource)
{
    // Lines of "*a", the reader's most costly text, one byte past the limit.
    QByteArray large = QByteArray("*a").repeated(39) + '\n';
    // A line is 39 * 2 + 1 = 79 bytes. Rounding down and adding one line always passes the limit,
    // and left() cuts to one byte over: for a limit of 200, 200 / 79 + 1 = 3 lines, 237 bytes, cut
    // to 201.
    large = large.repeated(NoteFiles::maxBytes / large.size() + 1).left(NoteFiles::maxBytes + 1);
    writeFile(at(QStringLiteral("large.md")), large);
    open(QStringLiteral("large.md"));
    EXPECT_TRUE(editor->showsMarkdown());
    // QTextDocument counts one closing paragraph separator beyond the text, so maxBytes + 1 ASCII
    // bytes give maxBytes + 2.
    EXPECT_EQ(editor->sourceBody()->document()->characterCount(), NoteFiles::maxBytes + 2);
    EXPECT_TRUE(body()->toPlainText().isEmpty()) << "no rich document was built";
    // The setting is the user's: a smaller note shows rich text again.
    open(QStringLiteral("b.md"));
    EXPECT_FALSE(editor->showsMarkdown());
    EXPECT_EQ(body()->toPlainText(), QStringLiteral("beta"));
}

// Two limits lead to the source view, but with different wrapping. Each "*a* " makes two runs, the
// emphasised letter and the plain space, so half the limit plus one repeats goes over it: for a
// limit of 100, 51 repeats make about 102 runs.
TEST_F(Editor, ANoteWithTooManyRunsInAParagraphOrALongWordShowsItsSource)
{
    // Laying out a paragraph of a million runs would take many minutes.
    writeFile(at(QStringLiteral("runs.md")), QByteArray("*a* ").repeated(NoteDocument::maxRunsInABlock / 2 + 1));
    open(QStringLiteral("runs.md"));
    EXPECT_TRUE(editor->showsMarkdown());
    EXPECT_TRUE(body()->toPlainText().isEmpty()) << "no rich document was built";
    EXPECT_EQ(editor->sourceBody()->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
    // The view stays while the user types, even where the count falls.
    editor->sourceBody()->selectAll();
    // textCursor() returns a copy, but it carries the selection, so the insertion replaces the
    // whole note and leaves one short run.
    editor->sourceBody()->textCursor().insertText(QStringLiteral("kort"));
    EXPECT_EQ(notes->text(), QStringLiteral("kort"));
    EXPECT_TRUE(editor->showsMarkdown());
    // Opening another note is what decides the view anew.
    open(QStringLiteral("b.md"));
    EXPECT_FALSE(editor->showsMarkdown());

    // A long stretch without white space, as a pasted key or a line of "*a":
    // the source wraps it anywhere.
    writeFile(at(QStringLiteral("word.md")), "Se " + QByteArray(NoteDocument::maxUnbrokenStretch + 1, 'x'));
    // The space after "Se" ends the first word, so the stretch of x alone is one over the limit.
    open(QStringLiteral("word.md"));
    EXPECT_TRUE(editor->showsMarkdown());
    EXPECT_EQ(editor->sourceBody()->wordWrapMode(), QTextOption::WrapAnywhere);
}

TEST_F(Editor, TheTitleRenamesOnlyToAFreeNewName)
{
    open(QStringLiteral("a.md"));
    struct Case {
        QString typed;
        QString title;
        QString file;
    };
    // The cases share one note and run in order, so the rename that succeeds comes last. A blank
    // title falls back to "a", "a" changes nothing, "b" is taken by b.md and is refused, and "
    // liste " is trimmed before it names the file.
    const Case cases[] = {
        {QStringLiteral("   "), QStringLiteral("a"), QStringLiteral("a.md")},
        {QStringLiteral("a"), QStringLiteral("a"), QStringLiteral("a.md")},
        {QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("a.md")},
        {QStringLiteral(" liste "), QStringLiteral("liste"), QStringLiteral("liste.md")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // An error from a refused name must not carry over into the next case.
        notes->clearError();
        editor->titleField()->setText(c.typed);
        QTest::keyClick(editor->titleField(), Qt::Key_Return);
        // The root view follows the selection to the renamed file.
        if (notes->selection() && notes->selection()->path != editor->note())
            editor->setNote(notes->selection()->path);
        EXPECT_EQ(editor->titleField()->text(), c.title);
        EXPECT_TRUE(QFileInfo::exists(at(c.file)));
    }
    // The rename moves the note without touching its text.
    EXPECT_EQ(notes->text(), QStringLiteral("- a\n- b"));
}

TEST_F(Editor, ANewNoteFocusesItsTitleOnce)
{
    editor->activateWindow();
    // hasFocus() is true only in the active window, so without this wait the focus checks would
    // say nothing of the editor.
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    const QString made = *notes->newNote();
    editor->setNote(made);
    EXPECT_TRUE(editor->titleField()->hasFocus());
    // Showing the note uses up the mark, which is why opening it again below leaves the title
    // alone.
    EXPECT_FALSE(notes->justCreated());
    open(QStringLiteral("b.md"));
    // Puts the keyboard elsewhere first, so the title can have it at the end only if open() gave
    // it.
    body()->setFocus();
    open(QFileInfo(made).fileName());
    EXPECT_FALSE(editor->titleField()->hasFocus());
}

} // namespace
