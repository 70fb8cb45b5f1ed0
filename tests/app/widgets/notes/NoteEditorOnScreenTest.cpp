// The note editor at a person's pace in a real window: Return in the title
// hands the keyboard on to the text, rich or source; a new note opens with
// its own name ready to type over.
#include "OnScreen.h"
#include "notes/NoteDocument.h"
#include "widgets/editor/FormatBar.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextEditor.h"
#include "widgets/notes/NoteEditor.h"
#include "widgets/shell/RootView.h"
#include "widgets/shell/Sidebar.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

using NoteEditorOnScreen = ShownWindow;

TEST_F(NoteEditorOnScreen, ReturnInTheTitleGoesOnToTheText)
{
    NoteEditor* editor = window->root()->noteEditor();
    QWidget* text = qobject_cast<RichTextEditor*>(editor->richBody())->textView();

    // A new note by its keys opens with its name selected in the title.
    pressKey(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), editor->titleField());
    typeText(QStringLiteral("Indkøb"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), text);
    typeText(QStringLiteral("mælk og brød"));
    EXPECT_TRUE(waitFor([&] { return fileText(at(QStringLiteral("Indkøb.md"))).contains(u"mælk og brød"); }, 5000))
        << fileText(at(QStringLiteral("Indkøb.md"))).toStdString();
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("New Note.md"))));

    // A note that was there: click the title, name it anew, Return, type.
    writeFile(at(QStringLiteral("Plan.md")), "første linje");
    app->notes().refreshFromDisk();
    app->notes().setSelection(Destination::note(at(QStringLiteral("Plan.md"))));
    QTest::mouseClick(editor->titleField(), Qt::LeftButton);
    QTest::qWait(kKeyPauseMs);
    pressKey(Qt::Key_A, Qt::ControlModifier);
    typeText(QStringLiteral("Planer"));
    pressKey(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), text);
    typeText(QStringLiteral("ekstra "));
    EXPECT_TRUE(waitFor([&] { return fileText(at(QStringLiteral("Planer.md"))).contains(u"ekstra"); }, 5000))
        << fileText(at(QStringLiteral("Planer.md"))).toStdString();
    EXPECT_TRUE(fileText(at(QStringLiteral("Planer.md"))).contains(u"første linje"));
}

// However the last new note was left, the next one opens with its own name
// selected in the title and the keyboard there; a title typed and left
// without Return names the note it was typed for, once.
TEST_F(NoteEditorOnScreen, ANewNoteOpensWithItsOwnNameHoweverTheLastWasLeft)
{
    NoteEditor* editor = window->root()->noteEditor();
    QLineEdit* title = editor->titleField();
    const struct {
        const char* name;
        std::function<void()> leave; // the first new note, its name selected
        QString next;
        QStringList files;
    } cases[] = {
        {"typed over, then Ctrl+1",
         [] {
             typeText(QStringLiteral("Alpha"));
             pressKey(Qt::Key_1, Qt::ControlModifier);
         },
         QStringLiteral("New Note"), {QStringLiteral("Alpha.md"), QStringLiteral("Beta.md")}},
        {"typed over, then the next new note", [] { typeText(QStringLiteral("Alpha")); }, QStringLiteral("New Note 2"),
         {QStringLiteral("Alpha.md"), QStringLiteral("Beta.md")}},
        {"kept its name, then went to the Trash",
         [&] {
             pressKey(Qt::Key_Return);
             window->root()->sidebar()->tree()->setFocus(Qt::OtherFocusReason);
             pressKey(Qt::Key_Delete);
         },
         QStringLiteral("New Note"), {QStringLiteral("Beta.md")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pressKey(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), title);
        c.leave();
        pressKey(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
        EXPECT_EQ(title->text(), c.next);
        EXPECT_EQ(title->selectedText(), c.next);
        ASSERT_EQ(QApplication::focusWidget(), title);
        typeText(QStringLiteral("Beta"));
        pressKey(Qt::Key_Return);
        waitForSaveAndWatcher();
        EXPECT_EQ(QDir(root).entryList({QStringLiteral("*.md")}, QDir::Files, QDir::Name), c.files);
        for (const QString& file : QDir(root).entryList({QStringLiteral("*.md")}, QDir::Files))
            QFile::remove(at(file));
        app->notes().refreshFromDisk();
        pressKey(Qt::Key_1, Qt::ControlModifier);
    }
}

TEST_F(NoteEditorOnScreen, ReturnInTheTitleGoesOnToTheSourceWhereItIsShown)
{
    NoteEditor* editor = window->root()->noteEditor();
    // A line too long to wrap at words is shown as its source.
    writeFile(at(QStringLiteral("Lang.md")), QByteArray("*a").repeated(NoteDocument::maxUnbrokenStretch));
    app->notes().refreshFromDisk();
    app->notes().setSelection(Destination::note(at(QStringLiteral("Lang.md"))));
    ASSERT_TRUE(editor->showsMarkdown());
    QTest::mouseClick(editor->titleField(), Qt::LeftButton);
    QTest::qWait(kKeyPauseMs);
    pressKey(Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), qobject_cast<QWidget*>(editor->sourceBody()));
    pressKey(Qt::Key_End, Qt::ControlModifier);
    typeText(QStringLiteral(" slut"));
    EXPECT_TRUE(waitFor([&] { return fileText(at(QStringLiteral("Lang.md"))).endsWith(u"*a slut"); }, 5000));
    EXPECT_EQ(editor->titleField()->text(), QStringLiteral("Lang"));
}

// Tab goes through the format bar as it is shown, from the paragraph style
// to the Markdown switch, the microphone before it though it is made after.
TEST_F(NoteEditorOnScreen, TabFollowsTheFormatBarAsShown)
{
    NoteEditor* editor = window->root()->noteEditor();
    pressKey(Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier);
    FormatBar* bar = editor->findChild<FormatBar*>();
    ASSERT_TRUE(bar);
    QWidget* microphone = bar->findChild<DictationButton*>()->microphoneButton();
    ASSERT_TRUE(microphone->isVisible());
    bar->styleMenu()->setFocus(Qt::TabFocusReason);
    int left = -1;
    bool heard = false;
    for (int press = 0; press < 12; ++press) {
        const QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(bar->isAncestorOf(focus));
        const int x = focus->mapTo(bar, QPoint()).x();
        EXPECT_GT(x, left) << describe(focus);
        left = x;
        heard = heard || focus == microphone;
        if (focus == bar->button(FormatBar::Button::markdown)) {
            EXPECT_TRUE(heard) << "Tab passed the microphone";
            return;
        }
        pressKey(Qt::Key_Tab);
    }
    ADD_FAILURE() << "Tab never reached the Markdown switch";
}

} // namespace
