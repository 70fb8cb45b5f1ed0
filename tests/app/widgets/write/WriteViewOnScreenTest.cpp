#include "OnScreen.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/SpeechModel.h"
#include "models/WriteModel.h"
#include "widgets/shell/RootView.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/write/WriteView.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <gtest/gtest.h>

namespace {

// The writing page alone in a window, over a scripted engine.
struct WritePageOnScreen : ::testing::Test {
    TestEnv env;
    ScriptedChat s{env};
    WriteModel model;
    SpeechModel speech{nullptr, nullptr};
    std::unique_ptr<WriteView> page;

    void SetUp() override
    {
        s.chat->memory().setEnabled(false);
        model.chat = s.chat.get();
        page = std::make_unique<WriteView>(model, *s.chat, speech);
    }
    void TearDown() override
    {
        page.reset();
        Background::waitForIdle();
    }
    bool shown()
    {
        page->show();
        page->activateWindow();
        return QTest::qWaitForWindowActive(page.get());
    }
};

// The corrections header reads "1 correction", a gap, then the hint, at the
// narrowest window and at the usual one.
TEST_F(WritePageOnScreen, TheCorrectionsHeaderKeepsItsWordsApart)
{
    WriteView& view = *page;
    model.setInput(QStringLiteral("hej du"));
    s.scripted->answer(QStringLiteral("hej, du"));
    model.run(WritingTask::proofread());
    ASSERT_TRUE(waitFor([&] { return !model.isRunning(); }));
    ASSERT_EQ(view.pane(), QStringLiteral("corrections"));
    ASSERT_TRUE(shown());
    for (const QSize size : {QSize(540, 400), QSize(800, 640)}) {
        SCOPED_TRACE(size.width());
        view.resize(size);
        QTest::qWait(20);
        QLabel* title = view.correctionsHeader();
        const QLabel* hint = nullptr;
        for (const QLabel* label : title->parentWidget()->findChildren<QLabel*>())
            if (label->text().startsWith(QStringLiteral("Untick")))
                hint = label;
        ASSERT_NE(hint, nullptr);
        ASSERT_TRUE(hint->isVisible());
        const int titleEnds = title->x() + title->fontMetrics().horizontalAdvance(title->text());
        EXPECT_GE(hint->x() - titleEnds, 6);
    }
}

// The split button's arrow is reached by keys too: each way of opening its
// menu shows it, and choosing "Add Punctuation" there runs it.
TEST_F(WritePageOnScreen, TheProofreadMenuOpensFromTheKeyboard)
{
    WriteView& view = *page;
    ASSERT_TRUE(shown());
    view.editor()->setFocus();
    QTest::keyClicks(view.editor(), QStringLiteral("hej du"));
    QToolButton* proofread = view.taskButtons().first();
    ASSERT_EQ(proofread->popupMode(), QToolButton::MenuButtonPopup);
    ASSERT_TRUE(proofread->isEnabled());

    // Runs the keys given inside the menu that the key press opens.
    const auto openWith = [&](QKeyCombination keys, const std::function<void(QMenu*)>& inMenu) {
        proofread->setFocus(Qt::TabFocusReason);
        QMenu* opened = nullptr;
        QTimer::singleShot(300, [&] {
            opened = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (opened)
                inMenu(opened);
        });
        QTest::keyClick(proofread, keys.key(), keys.keyboardModifiers());
        QTest::qWait(400);
        if (QWidget* left = QApplication::activePopupWidget())
            left->close();
        return opened;
    };
    const struct {
        const char* name;
        QKeyCombination keys;
    } ways[] = {{"Down", QKeyCombination(Qt::Key_Down)}, {"Alt+Down", Qt::ALT | Qt::Key_Down}, {"menu key", QKeyCombination(Qt::Key_Menu)}};
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        QMenu* menu = openWith(way.keys, [](QMenu* m) { QTest::keyClick(m, Qt::Key_Escape); });
        EXPECT_EQ(menu, proofread->menu());
        EXPECT_FALSE(model.task());
    }

    s.scripted->answer(QStringLiteral("Hej du."));
    openWith(QKeyCombination(Qt::Key_Down), [](QMenu* m) {
        for (int i = 0; i < 4 && !(m->activeAction() && m->activeAction()->text() == QStringLiteral("Add Punctuation")); ++i)
            QTest::keyClick(m, Qt::Key_Down);
        QTest::keyClick(m, Qt::Key_Return);
    });
    ASSERT_TRUE(model.task());
    EXPECT_EQ(model.task()->kind(), WritingTask::Kind::punctuate);
    ASSERT_TRUE(waitFor([&] { return !model.isRunning(); }));
}

// The writing page of the whole window, whose texts come from the catalogue
// installed when it is made.
struct WriteInWindow : ShownWindow {
    WriteView* page() { return qobject_cast<WriteView*>(window->root()->writePage()); }
    void remake(const QSize& size)
    {
        window = std::make_unique<MainWindow>(*app);
        window->resize(size);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        ASSERT_TRUE(waitFor([&] { return window->size() == size; }));
    }
};

// A task runs, so the toolbar holds its spinner and Stop as well: in the
// narrowest window and the usual one every button keeps the room its own
// words need, and all of it is shown, in Danish, the longer words, and in
// English.
TEST_F(WriteInWindow, TheToolbarKeepsItsButtonsWholeWhileATaskRuns)
{
    app->chat().memory().setEnabled(false);
    struct Release {
        ScriptedModel* model;
        ~Release() { model->held = false; }
    } release{scripted->model};
    for (const char* language : {"da", "en"}) {
        SCOPED_TRACE(language);
        CatalogueScope catalogue(QString::fromLatin1(language));
        ASSERT_TRUE(catalogue.isLoaded());
        remake(QSize(780, 460));
        app->notes().setSelection(Destination::of(Destination::Kind::write));
        page()->editor()->setPlainText(QStringLiteral("Hej med dig, har du tid i morgen"));
        scripted->answer(QStringLiteral("Hej med dig. Har du tid i morgen?"));
        scripted->model->held = true;
        app->write().run(WritingTask::proofread());
        ASSERT_TRUE(app->write().isRunning());
        WriteView* view = page();
        QList<QAbstractButton*> buttons{view->openButton(), view->dictationButton()->microphoneButton(), view->stopButton()};
        for (QToolButton* task : view->taskButtons())
            buttons.append(task);
        // The usual window has room for one line.
        for (const QSize size : {QSize(780, 460), QSize(1040, 700)}) {
            SCOPED_TRACE(size.width());
            window->resize(size);
            QTest::qWait(300);
            ASSERT_TRUE(view->stopButton()->isVisible());
            for (QAbstractButton* button : std::as_const(buttons)) {
                SCOPED_TRACE(button->text().toStdString());
                EXPECT_TRUE(button->isVisible());
                EXPECT_GE(button->width(), button->sizeHint().width());
                EXPECT_EQ(button->visibleRegion().boundingRect(), button->rect());
            }
        }
        const auto top = [](QWidget* widget) { return widget->mapToGlobal(QPoint(0, widget->height() / 2)).y(); };
        EXPECT_NEAR(top(view->taskButtons().first()), top(view->stopButton()), 2);
        scripted->model->held = false;
        ASSERT_TRUE(waitFor([&] { return !app->write().isRunning(); }));
    }
}

} // namespace
