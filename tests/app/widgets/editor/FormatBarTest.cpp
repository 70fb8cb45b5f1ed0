/*
 * Checks that FormatBar mirrors the formatting at the caret and acts on the document. The fixture
 * supplies the document and the controller the bar listens to: moving the caret updates the style
 * menu and buttons, and a click on a button changes the block or the typing format. Showing the
 * Markdown source disables all of these but the Markdown button itself.
 */
#include "AppTestSupport.h"
#include "NoteEditorFixture.h"

#include "widgets/editor/FormatBar.h"

#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

using Kind = NoteBlockKind;

TEST(FormatBar, ShowsTheStateAtTheCaret)
{
    NoteEditorFixture f;
    FormatBar bar(&f.controller);
    f.build({{Kind::paragraph, 0, "a"}, {Kind::bullet, 0, "o"}, {Kind::taskDone, 0, "b"}, {Kind::h5, 0, "c"},
             {Kind::rule, 0, ""}});
    using B = FormatBar::Button;
    f.caret(0);
    EXPECT_EQ(bar.styleMenu()->text(), QStringLiteral("Body Text"));
    EXPECT_FALSE(bar.button(B::indent)->isEnabled());
    EXPECT_FALSE(bar.button(B::outdent)->isEnabled());
    f.caret(2);
    EXPECT_EQ(bar.styleMenu()->text(), QStringLiteral("List"));
    EXPECT_TRUE(bar.button(B::checklist)->isChecked());
    EXPECT_FALSE(bar.button(B::bullet)->isChecked());
    EXPECT_TRUE(bar.button(B::indent)->isEnabled());
    f.caret(3);
    // The menu does not repeat the kind's own level: h5 reads as Heading 3.
    EXPECT_EQ(bar.styleMenu()->text(), QStringLiteral("Heading 3"));
    f.caret(4);
    EXPECT_EQ(bar.styleMenu()->text(), QStringLiteral("Body Text"));

    // The block at the caret has no text, so the checked state cannot come from existing
    // characters.
    bar.button(B::bold)->click();
    EXPECT_TRUE(bar.button(B::bold)->isChecked());
    f.caret(2);
    bar.button(B::indent)->click();
    // The depth is kept as a property of the block format; this item was built at level 0, so one
    // click gives 1.
    EXPECT_EQ(f.document()->findBlockByNumber(2).blockFormat().property(NoteMarkdown::noteIndent).toInt(), 1);
    // Indenting is an action and not a state, so the button does not stay checked as bold does.
    EXPECT_FALSE(bar.button(B::indent)->isChecked());

    QSignalSpy switched(&bar, &FormatBar::showsMarkdownChanged);
    bar.button(B::markdown)->click();
    EXPECT_TRUE(bar.showsMarkdown());
    EXPECT_EQ(switched.count(), 1);
    EXPECT_FALSE(bar.styleMenu()->isEnabled());
    for (const B b : {B::bold, B::italic, B::strike, B::bullet, B::numbered, B::checklist, B::quote, B::outdent, B::indent}) {
        EXPECT_FALSE(bar.button(b)->isEnabled());
        EXPECT_FALSE(bar.button(b)->isChecked()) << "the hidden rich view's state is not the source's";
    }
    EXPECT_TRUE(bar.button(B::markdown)->isEnabled());
    EXPECT_TRUE(bar.button(B::markdown)->isChecked());
}

TEST(FormatBar, NamesItsButtonsWithoutTheShortcutInDanish)
{
    // Loaded before the bar is built, so labels set during construction are already translated.
    CatalogueScope danish(QStringLiteral("da"));
    ASSERT_TRUE(danish.isLoaded());
    RichTextController controller;
    FormatBar bar(&controller);
    EXPECT_EQ(bar.button(FormatBar::Button::bold)->accessibleName(), QStringLiteral("Fed"));
    EXPECT_EQ(bar.button(FormatBar::Button::bold)->toolTip(), QStringLiteral("Fed (Ctrl+B)"));
    EXPECT_EQ(bar.button(FormatBar::Button::quote)->accessibleName(), QStringLiteral("Citat"));
    EXPECT_EQ(FormatBar::styleName(Kind::h2), QStringLiteral("Overskrift 2"));
    EXPECT_EQ(bar.styleMenu()->text(), QStringLiteral("Brødtekst"));
}

} // namespace
