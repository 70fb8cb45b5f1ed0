/*
 * Lays the update banner out in real, active windows and measures what a person would see of it.
 * One test compares the room each message needs with the room its label got, and checks where the
 * buttons lie; the other goes round by Tab and collects the stops that show no keyboard mark. Both
 * drive the banner only by setting phases on the model, then let the event loop run briefly so
 * that the layout has settled before anything is measured.
 */
#include "OnScreen.h"
#include "models/UpdateModel.h"
#include "widgets/update/UpdateBanner.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

using Kind = UpdateModel::Phase::Kind;
using Phase = UpdateModel::Phase;

UpdateCheck::Release newRelease()
{
    UpdateCheck::Release release;
    release.version = QStringLiteral("9.1");
    release.url = QStringLiteral("https://example.org/9.1");
    return release;
}

// At the window's narrowest, every message is read whole, in both languages,
// and the buttons stay inside the window.
TEST(BannerOnScreen, EveryMessageFitsTheNarrowestWindow)
{
    TestEnv env;
    UpdateModel updates(env.path() + QStringLiteral("/data/agreement.json"));
    const UpdateCheck::Release release = newRelease();
    const Phase phases[] = {Phase::of(Kind::asking), Phase::with(Kind::ready, release),
                            Phase::with(Kind::manual, release), Phase::of(Kind::failed)};
    for (const char* language : {"en", "da"}) {
        SCOPED_TRACE(language);
        // The catalogue is installed before the banner is built, and stays until after it is gone,
        // because the window is declared later and so destroyed first.
        CatalogueScope catalogue{QString::fromLatin1(language)};
        ASSERT_TRUE(catalogue.isLoaded());
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->setContentsMargins(0, 0, 0, 0);
        auto* banner = new UpdateBanner(updates, QString::fromLatin1(language), &window);
        column->addWidget(banner);
        // The stretch takes the spare height. Without it the banner could be given all 460 pixels,
        // and a message that asks for too little height would go unnoticed.
        column->addStretch(1);
        window.resize(780, 460);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        for (const Phase& phase : phases) {
            updates.setPhase(phase);
            QTest::qWait(20);
            QLabel* message = banner->message();
            SCOPED_TRACE(message->text().toStdString());
            // Contents with a larger minimum width would force the window wider, and the
            // measurements below would then say nothing about 780 pixels.
            ASSERT_EQ(window.width(), 780);
            // Wraps the text at the label's present width, with 10000 pixels of height so that
            // nothing limits it. The result's height is what the lines need; its width exceeds the
            // label's if a single word is too long to wrap.
            const QRect needed = message->fontMetrics().boundingRect(QRect(0, 0, message->width(), 10000),
                                                                     Qt::TextWordWrap, message->text());
            EXPECT_LE(needed.height(), message->height());
            EXPECT_LE(needed.width(), message->width());
            for (QPushButton* button : banner->buttons()) {
                // The button's place is turned into window coordinates, since its own position is
                // relative to its parent. A button at x 690 that is 80 wide has its right edge at
                // 769.
                const QRect at(button->mapTo(&window, QPoint()), button->size());
                EXPECT_LE(at.right(), window.width()) << button->text().toStdString();
                EXPECT_GE(at.left(), message->mapTo(&window, QPoint()).x() + message->width());
            }
        }
        // The model outlives each round's banner, so it goes back to idle before the next language
        // builds a new one.
        updates.setPhase(Phase::of(Kind::idle));
    }
}

// Tab to each of the banner's buttons shows that it has the keyboard, the
// one drawn as the default included.
TEST(BannerOnScreen, EachButtonShowsItHasTheKeyboard)
{
    TestEnv env;
    UpdateModel updates(env.path() + QStringLiteral("/data/agreement.json"));
    const UpdateCheck::Release release = newRelease();
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* banner = new UpdateBanner(updates, QStringLiteral("en"), &window);
    column->addWidget(banner);
    window.resize(1040, 200);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    for (const Phase& phase : {Phase::of(Kind::asking), Phase::with(Kind::ready, release)}) {
        updates.setPhase(phase);
        QTest::qWait(20);
        const QList<QPushButton*> buttons = banner->buttons();
        ASSERT_GE(buttons.size(), 2);
        // Makes sure that the default button, which is drawn differently from the others, is
        // really among those tried.
        ASSERT_TRUE(std::any_of(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->isDefault(); }));
        // The reason matters: styles may draw the keyboard mark only when the focus came by a key.
        buttons.first()->setFocus(Qt::TabFocusReason);
        std::vector<std::string> unmarked;
        const QList<QWidget*> stops = tabRound(unmarked);
        // An empty list of unmarked stops proves nothing if the round missed the buttons, so there
        // must be at least as many stops as buttons.
        EXPECT_GE(stops.size(), buttons.size());
        for (const std::string& stop : unmarked)
            ADD_FAILURE() << "shows nothing of having the keyboard: " << stop;
    }
}

} // namespace
