/*
 * Drives the memory page through its own widgets and checks the result both in the model and in
 * what the page shows. The fixture holds one model over the store and feedback files at their
 * default URLs, and a page that exists only once show() has run, so a test can fill the model
 * first. Typing and clicks go from the page into the model, and changes to the model come back to
 * the rows. The model keeps memories oldest first and the page lists them newest first, so with
 * two memories rows()[1] is memories()[0].
 */
#include "AppTestSupport.h"
#include "BenchText.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "widgets/memory/MemoryRow.h"
#include "widgets/memory/MemoryView.h"

#include <QApplication>
#include <algorithm>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

struct MemoryPage : ::testing::Test {
    // Declared first, so that it is set up before the members below ask for the default URLs, and
    // torn down after them.
    TestEnv env;
    MemoryModel memory{std::make_unique<MemoryStore>(MemoryStore::defaultURL()),
                       std::make_unique<FeedbackLog>(FeedbackLog::defaultURL())};
    // A count rather than a flag, so that a callback run twice for one click is noticed.
    int chatOpened = 0;
    std::unique_ptr<MemoryView> view;

    void show()
    {
        view = std::make_unique<MemoryView>(memory, [this] { ++chatOpened; });
        view->resize(700, 600);
        view->show();
    }
    ~MemoryPage() override
    {
        // The page goes before the wait, while the model it refers to and the test environment are
        // both still alive. Left to member destruction, it would go only after the wait.
        view.reset();
        Background::waitForIdle();
    }
};

TEST_F(MemoryPage, AddingTrimsClearsTheFieldAndShowsTheMemoryFirst)
{
    show();
    EXPECT_TRUE(view->showsEmptyState());
    QTest::mouseClick(view->backButton(), Qt::LeftButton);
    EXPECT_EQ(chatOpened, 1);

    view->addField()->setText(QStringLiteral("  \t "));
    EXPECT_FALSE(view->addButton()->isEnabled());
    // Return is a second way to add, one the disabled button does not block. Text of white space
    // alone must add nothing and stay in the field.
    QTest::keyClick(view->addField(), Qt::Key_Return);
    EXPECT_TRUE(memory.memories().empty());
    EXPECT_EQ(view->addField()->text(), QStringLiteral("  \t "));

    // One memory goes in by Return and the next by the button, so both ways are covered.
    view->addField()->setText(QStringLiteral("  første "));
    QTest::keyClick(view->addField(), Qt::Key_Return);
    view->addField()->setText(QStringLiteral("<b>x</b>"));
    QTest::mouseClick(view->addButton(), Qt::LeftButton);
    EXPECT_TRUE(view->addField()->text().isEmpty());
    ASSERT_EQ(view->rows().size(), 2);
    EXPECT_FALSE(view->showsEmptyState());
    // Newest first, and shown as typed, never as markup.
    EXPECT_EQ(view->rows()[0]->field()->toPlainText(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(view->rows()[1]->item().text, QStringLiteral("første"));
}

TEST_F(MemoryPage, EditingARowCommitsOnlyARealChange)
{
    memory.add(QStringLiteral("jeg er vegetar"), Memory::Kind::fact);
    memory.add(QStringLiteral("andet"), Memory::Kind::correction);
    show();
    MemoryRow* row = view->rows()[1];
    struct Case {
        const char* name;
        QString typed;
        QString stored;
        QString shown;
    };
    // The cases run in order on the same row, each starting from what the last one stored. The
    // second types the stored text with spaces around it: trimmed it is equal, so nothing is
    // stored and the field keeps the spaces. A case added after the third must expect "jeg er
    // veganer" as the stored text.
    const Case cases[] = {
        {"emptied: the stored text comes back", QStringLiteral(" \n"), QStringLiteral("jeg er vegetar"), QStringLiteral("jeg er vegetar")},
        {"white space only: nothing stored", QStringLiteral(" jeg er vegetar "), QStringLiteral("jeg er vegetar"), QStringLiteral(" jeg er vegetar ")},
        {"a new text: stored trimmed", QStringLiteral("jeg er veganer  "), QStringLiteral("jeg er veganer"), QStringLiteral("jeg er veganer")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        row->field()->setFocus();
        row->field()->setPlainText(c.typed);
        QTest::keyClick(row->field(), Qt::Key_Return);
        EXPECT_EQ(memory.memories()[0].text, c.stored);
        // The pointer was taken before the loop, so the test stops here if the row was replaced,
        // rather than go on with an old one.
        ASSERT_EQ(view->rows()[1], row) << "the row is updated in place";
        EXPECT_EQ(row->field()->toPlainText(), c.shown);
    }
    // Typing in one row survives a change of another.
    row->field()->setPlainText(QStringLiteral("halvt skrevet"));
    memory.setPinned(true, memory.memories()[1].id);
    EXPECT_EQ(row->field()->toPlainText(), QStringLiteral("halvt skrevet"));
}

TEST_F(MemoryPage, PinAndForgetButtons)
{
    memory.add(QStringLiteral("a"), Memory::Kind::fact);
    show();
    MemoryRow* row = view->rows()[0];
    // Kept to compare with, so the test does not depend on the wording: the tip must change on
    // pinning and come back on unpinning.
    const QString unpinnedTip = row->pinButton()->toolTip();
    QTest::mouseClick(row->pinButton(), Qt::LeftButton);
    EXPECT_TRUE(memory.memories()[0].pinned);
    EXPECT_NE(row->pinButton()->toolTip(), unpinnedTip);
    QTest::mouseClick(row->pinButton(), Qt::LeftButton);
    EXPECT_FALSE(memory.memories()[0].pinned);
    EXPECT_EQ(row->pinButton()->toolTip(), unpinnedTip);
    EXPECT_FALSE(row->deleteButton()->accessibleName().isEmpty());
    // Forgetting a memory whose row holds unsaved typing saves nothing.
    QApplication::setActiveWindow(view.get());
    row->field()->setFocus();
    row->field()->setPlainText(QStringLiteral("halvt skrevet"));
    QTest::mouseClick(row->deleteButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_TRUE(memory.memories().empty());
    EXPECT_FALSE(memory.errorMessage());
    EXPECT_TRUE(view->showsEmptyState());
    QCoreApplication::processEvents();
}

// A long list does not hold up the window: hidden, the page makes its rows
// a batch at a time; shown, it makes the rest at once. Either way the rows
// end up newest first, and an edit made meanwhile shows.
TEST_F(MemoryPage, ALongListFillsInNewestFirst)
{
    // Written before the model is made, since the model is expected to hold all 130 as soon as it
    // is constructed.
    writeFile(MemoryStore::defaultURL(), BenchText::memories(130, 3));
    MemoryModel many(std::make_unique<MemoryStore>(MemoryStore::defaultURL()),
                     std::make_unique<FeedbackLog>(FeedbackLog::defaultURL()));
    ASSERT_EQ(many.memories().size(), 130u);
    const auto newestFirst = [&](const MemoryView& page) {
        const QList<MemoryRow*> rows = page.rows();
        // Checked first, as the list may still be filling and the loop indexes all 130 rows. Row 0
        // is held against memory 129, and row 129 against memory 0.
        if (rows.size() != 130)
            return false;
        for (int i = 0; i < 130; ++i)
            if (rows[i]->item() != many.memories()[size_t(129 - i)] ||
                rows[i]->field()->toPlainText() != many.memories()[size_t(129 - i)].text)
                return false;
        return true;
    };
    for (const bool shown : {false, true}) {
        SCOPED_TRACE(shown ? "shown" : "hidden");
        MemoryView page(many, {});
        EXPECT_LT(page.rows().size(), 130);
        if (shown)
            page.show();
        // The oldest memory belongs in the last row, number 129. The flag becomes 0 or 1 in the
        // text, so each pass makes a real change.
        many.update(many.memories()[0].id, QStringLiteral("ændret %1").arg(shown));
        if (shown) {
            // A shown page gets a single round of events to be complete; only the hidden one may
            // take longer, in the wait below.
            QCoreApplication::processEvents();
            EXPECT_TRUE(newestFirst(page));
        }
        EXPECT_TRUE(waitFor([&] { return newestFirst(page); }));
        if (!shown) {
            // Its first paint lays out only the first rows; the rest follow.
            page.show();
            const auto visible = [&] {
                const QList<MemoryRow*> rows = page.rows();
                return std::count_if(rows.begin(), rows.end(), [](MemoryRow* row) { return row->isVisible(); });
            };
            // A row scrolled out of sight still counts as visible to Qt, so this tells rows not
            // yet shown from rows merely further down.
            EXPECT_LT(visible(), 130);
            EXPECT_TRUE(page.rows()[0]->isVisible());
        }
        EXPECT_TRUE(waitFor([&] {
            const QList<MemoryRow*> rows = page.rows();
            return std::all_of(rows.begin(), rows.end(), [](MemoryRow* row) { return row->isVisible(); });
        }));
    }
}

TEST_F(MemoryPage, AnErrorSetElsewhereIsShownOnOpeningAndClearedByOK)
{
    // Set before the page exists, so the page has to find the error when it opens rather than hear
    // of a change.
    memory.setErrorMessage(QStringLiteral("<b>disk</b> fuld"));
    show();
    ASSERT_TRUE(waitFor([&] { return view->alert()->isVisible(); }));
    EXPECT_EQ(view->alert()->text(), QStringLiteral("<b>disk</b> fuld"));
    EXPECT_EQ(view->alert()->textFormat(), Qt::PlainText);
    view->alert()->button(QMessageBox::Ok)->click();
    EXPECT_FALSE(memory.errorMessage());
}

TEST_F(MemoryPage, TheFooterCountsFeedbackAndIndexing)
{
    memory.feedback().record(QStringLiteral("q"), QStringLiteral("a"), QStringLiteral("s"), FeedbackLog::Rating::bad, std::nullopt);
    show();
    // The space after the digit keeps 1 from matching 10 or more.
    EXPECT_TRUE(view->feedbackLabel()->text().startsWith(QStringLiteral("1 ")));
    EXPECT_FALSE(view->indexingLabel()->isVisible());
    memory.feedback().record(QStringLiteral("q"), QStringLiteral("a"), QStringLiteral("s"), FeedbackLog::Rating::good, std::nullopt);
    // The new count is asked for only after the page has been hidden and shown again.
    view->hide();
    view->show();
    EXPECT_TRUE(view->feedbackLabel()->text().startsWith(QStringLiteral("2 ")));
    view->enabledSwitch()->click();
    EXPECT_FALSE(memory.enabled());
}

} // namespace
