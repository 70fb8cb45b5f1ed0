#include "OnScreen.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/SpeechModel.h"
#include "models/WriteModel.h"
#include "widgets/shell/RootView.h"
#include "widgets/speech/DictationButton.h"
#include "widgets/write/WriteView.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The corrections header reads "1 correction", a gap, then the hint, at the
// narrowest window and at the usual one.
TEST(WritePageOnScreen, TheCorrectionsHeaderKeepsItsWordsApart)
{
    TestEnv env;
    ScriptedChat s{env};
    s.chat->memory().setEnabled(false);
    WriteModel model;
    model.chat = s.chat.get();
    SpeechModel speech{nullptr, nullptr};
    WriteView view(model, *s.chat, speech);
    model.setInput(QStringLiteral("hej du"));
    s.scripted->answer(QStringLiteral("hej, du"));
    model.run(WritingTask::proofread());
    ASSERT_TRUE(waitFor([&] { return !model.isRunning(); }));
    ASSERT_EQ(view.pane(), QStringLiteral("corrections"));
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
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
    Background::waitForIdle();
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
