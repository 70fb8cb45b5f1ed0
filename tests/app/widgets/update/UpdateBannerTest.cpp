/*
 * Drives the update banner and the update settings through the model they share, and checks what
 * each shows and what its buttons do to the model. A test sets a phase, reads the icon, message
 * and buttons that follow from it, then clicks and looks at the model's new phase, the stored
 * agreement or the list of opened pages. The banner and the settings are not connected to each
 * other directly here: a change made in one reaches the other by way of the model. Texts are
 * compared in English, so a changed wording has to be changed here too.
 */
#include "AppTestSupport.h"
#include "models/UpdateModel.h"
#include "update/QuorinVersion.h"
#include "widgets/update/UpdateBanner.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using Kind = UpdateModel::Phase::Kind;
using Phase = UpdateModel::Phase;

struct Banner : ::testing::Test {
    TestEnv env;
    QString path = env.path() + QStringLiteral("/data/agreement.json");
    // Declared before the model because the model's seams keep a reference to this list; it
    // therefore has to be built first and destroyed last.
    std::vector<QUrl> opened;
    UpdateModel updates{path, recording(env, opened)};
    UpdateBanner banner{updates, QStringLiteral("en")};

    // The real model with an update address, with pages opened into a list.
    static UpdateModel::Seams recording(const TestEnv& env, std::vector<QUrl>& opened)
    {
        UpdateModel::Seams seams = withUpdateAddress(env);
        // Pages land in the list instead of a browser, so a test can compare exactly what was
        // opened and how often.
        seams.openUrl = [&opened](const QUrl& url) { opened.push_back(url); };
        return seams;
    }

    // Finds a button by its visible text among those the banner has now, and gives null if there
    // is none, so tests assert on the result before they click it.
    QPushButton* button(const QString& text) const
    {
        for (QPushButton* b : banner.buttons())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // The notes are filed under "en", the language the fixture's banner is made with. Without a
    // url the release names no page of its own.
    static UpdateCheck::Release release(const QString& notes, std::optional<QString> url = std::nullopt)
    {
        UpdateCheck::Release r;
        r.version = QStringLiteral("9.1");
        r.notes = std::map<QString, QString>{{QStringLiteral("en"), notes}};
        r.url = std::move(url);
        return r;
    }

    // Gives the texts in the banner's order with a star after the default button, so one
    // comparison covers wording, order and prominence: "Later", "Restart Now*".
    QStringList buttonTexts() const
    {
        QStringList texts;
        for (QPushButton* button : banner.buttons())
            texts.append(button->text() + (button->isDefault() ? QStringLiteral("*") : QString()));
        return texts;
    }
};

TEST_F(Banner, EachPhasesIconMessageAndButtons)
{
    struct Case {
        Phase phase;
        QString icon;
        QString message;
        QStringList buttons; // * marks the prominent one
    };
    const Case cases[] = {
        {Phase::downloading(QStringLiteral("9.1"), 0.25), QStringLiteral("circlepath"),
            QStringLiteral("Downloading Quorin 9.1…"), {}},
        {Phase::with(Kind::ready, release({})), QStringLiteral("seal"),
            QStringLiteral("Quorin 9.1 is installed and is used the next time Quorin starts."),
            {QStringLiteral("Later"), QStringLiteral("Restart Now*")}},
        {Phase::with(Kind::manual, release({}, QStringLiteral("https://example.org/9.1"))), QStringLiteral("arrowdown"),
            QStringLiteral("Quorin 9.1 is ready, but cannot install itself here."),
            {QStringLiteral("Later"), QStringLiteral("Download*")}},
        // "Download" only when there is a page to open: the publisher's, in a
        // build with a web host, when the feed names none or one not https.
        {Phase::with(Kind::manual, release({}, QStringLiteral("http://example.org/9.1"))), QStringLiteral("arrowdown"),
            QStringLiteral("Quorin 9.1 is ready, but cannot install itself here."),
            UpdateCheck::Release{}.page().isEmpty() ? QStringList{QStringLiteral("Later")}
                                                    : QStringList{QStringLiteral("Later"), QStringLiteral("Download*")}},
        {Phase::of(Kind::asking), QStringLiteral("circlepath"),
            QStringLiteral("May Quorin look for a new version now? If there is one, Quorin installs it itself."),
            {QStringLiteral("Don't Ask Again"), QStringLiteral("Not Now"), QStringLiteral("Yes, Look Now*")}},
        {Phase::of(Kind::checking), QStringLiteral("circlepath"), QStringLiteral("Looking for a new version…"), {}},
        {Phase::of(Kind::current), QStringLiteral("checkcircle"),
            QStringLiteral("You have the newest version (%1).").arg(QuorinVersion::current()), {QStringLiteral("OK")}},
        {Phase::of(Kind::failed), QStringLiteral("warning"),
            QStringLiteral("Quorin could not update itself. Try again later."), {QStringLiteral("OK")}},
    };
    EXPECT_TRUE(banner.isHidden());
    // All cases run on one banner, so each also shows that nothing is left from the one before:
    // checking follows asking, and must have none of its three buttons.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        updates.setPhase(c.phase);
        EXPECT_FALSE(banner.isHidden());
        EXPECT_EQ(banner.iconName(), c.icon);
        EXPECT_EQ(banner.message()->text(), c.message);
        EXPECT_EQ(buttonTexts(), c.buttons);
    }
    updates.setPhase(Phase::downloading(QStringLiteral("9.1"), 0.5));
    // The bar counts in thousandths, so a share of 0.5 reads 500.
    EXPECT_EQ(banner.progress()->value(), 500);
    updates.setPhase(Phase::of(Kind::idle));
    EXPECT_TRUE(banner.isHidden());
}

TEST_F(Banner, LaterAndOkHideIt)
{
    for (const Phase& phase : {Phase::with(Kind::ready, release({})), Phase::of(Kind::failed)}) {
        updates.setPhase(phase);
        // The first button is the one that dismisses: "Later" stands before "Restart Now", and a
        // failure has only "OK".
        banner.buttons().first()->click();
        EXPECT_EQ(updates.phase().kind, Kind::idle);
        EXPECT_TRUE(banner.isHidden());
    }
}

TEST_F(Banner, DontAskAgainAndDownloadAnswerTheModel)
{
    // Update checks are turned on first, so that the false read from the file below can only come
    // from the click.
    updates.accept(true);
    updates.setPhase(Phase::of(Kind::asking));
    ASSERT_NE(button(QStringLiteral("Don't Ask Again")), nullptr);
    QTest::mouseClick(button(QStringLiteral("Don't Ask Again")), Qt::LeftButton);
    EXPECT_EQ(updates.phase().kind, Kind::idle);
    EXPECT_TRUE(banner.isHidden());
    EXPECT_FALSE(AgreementState::load(path).updateChecks);
    // The hourly question no longer comes.
    updates.considerAsking();
    // The model is idle with update checks off, so considering the question must not bring back
    // the asking phase.
    EXPECT_EQ(updates.phase().kind, Kind::idle);

    UpdateCheck::Release page = release({});
    page.url = QStringLiteral("https://example.org/quorin/9.1");
    updates.setPhase(Phase::with(Kind::manual, page));
    ASSERT_NE(button(QStringLiteral("Download")), nullptr);
    QTest::mouseClick(button(QStringLiteral("Download")), Qt::LeftButton);
    // Comparing the whole list also catches a page opened twice.
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(page.url.value())});
    EXPECT_EQ(updates.phase().kind, Kind::idle);
    EXPECT_TRUE(banner.isHidden());
}

TEST_F(Banner, NotesArePlainAndCutToTwoLines)
{
    // Notes come with the release, so markup in them has to appear as typed characters; a label
    // left to detect rich text would show a bold x instead.
    updates.setPhase(Phase::with(Kind::ready, release(QStringLiteral("<b>x</b>"))));
    EXPECT_EQ(banner.notes()->textFormat(), Qt::PlainText);
    EXPECT_EQ(banner.notes()->text(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(banner.message()->textFormat(), Qt::PlainText);

    // 2000 characters are far more than two lines hold, which forces the cut.
    updates.setPhase(Phase::with(Kind::ready, release(QStringLiteral("word ").repeated(400))));
    const QString shown = banner.notes()->text();
    // One line break means two lines, and U+2026, the ellipsis, has to end the second to show that
    // text was left out.
    EXPECT_EQ(shown.count(u'\n'), 1);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026)));
}

} // namespace

#include "widgets/update/UpdateSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QTest>

namespace {

TEST_F(Banner, SettingsFollowThePhaseAndTheChoice)
{
    UpdateSettings settings(updates);
    const Phase phases[] = {Phase::of(Kind::idle), Phase::of(Kind::asking), Phase::of(Kind::checking),
        Phase::downloading(QStringLiteral("9.1"), 0), Phase::with(Kind::ready, release({})),
        Phase::with(Kind::manual, release({})), Phase::of(Kind::current), Phase::of(Kind::failed)};
    for (const Phase& phase : phases) {
        updates.setPhase(phase);
        // A check can be started only while idle or asking. In the other six phases one is under
        // way or its outcome is still on show, so the button is disabled.
        EXPECT_EQ(settings.checkButton()->isEnabled(), phase.kind == Kind::idle || phase.kind == Kind::asking)
            << int(phase.kind);
    }
    updates.setPhase(Phase::of(Kind::asking));
    settings.toggle()->click();
    EXPECT_TRUE(updates.state().updateChecks);
    // Turning checks on leaves an open question standing, but turning them off withdraws it and
    // returns the model to idle.
    EXPECT_EQ(updates.phase().kind, Kind::asking);
    settings.toggle()->click();
    EXPECT_FALSE(updates.state().updateChecks);
    EXPECT_EQ(updates.phase().kind, Kind::idle);
    // The wrapped text beside the box is clicked as the box is.
    EXPECT_EQ(settings.toggle()->accessibleName(), settings.toggleText()->text());
    // The two clicks above left the choice off, so a click on the text has to turn it on again.
    QTest::mouseClick(settings.toggleText(), Qt::LeftButton);
    EXPECT_TRUE(updates.state().updateChecks);
    settings.toggle()->click();
    EXPECT_TRUE(banner.isHidden());
    settings.licenceButton()->click();
    EXPECT_TRUE(updates.showingAgreement());
}

} // namespace
