#include "AppTestSupport.h"
#include "models/Background.h"
#include "models/MemoryModel.h"
#include "models/SpeechModel.h"
#include "models/WriteModel.h"
#include "widgets/write/WriteView.h"

#include <QLabel>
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

} // namespace
