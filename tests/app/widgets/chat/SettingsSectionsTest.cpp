/*
 * Drives two settings widgets through their own controls and checks what they show and what is
 * stored. The language tests compare the picker with the stored code and the language at launch.
 * The speech tests put a SpeechModel into phases and styles and look at the SpeechSettings built
 * on it.
 */
#include "AppTestSupport.h"
#include "models/AppLanguage.h"
#include "models/SpeechModel.h"
#include "widgets/chat/LanguageSection.h"
#include "widgets/speech/SpeechSettings.h"

#include <QComboBox>
#include <QPushButton>
#include <QRadioButton>
#include <gtest/gtest.h>

namespace {

// The note compares with the language at launch, which a process reads once:
// this test chooses away from it and back.
TEST(LanguageSection, StoresTheChoiceAndNotesTheRestart)
{
    TestEnv env;
    // Storing the launch language first gives a start without a restart note, whatever language
    // the test process runs in.
    AppLanguage::set(AppLanguage::atLaunch());
    LanguageSection section;
    QComboBox* picker = section.picker();
    ASSERT_EQ(picker->count(), 3);
    EXPECT_EQ(picker->itemText(0), QStringLiteral("Same as the system"));
    EXPECT_EQ(picker->itemText(1), QStringLiteral("Dansk"));
    EXPECT_EQ(picker->itemText(2), QStringLiteral("English"));
    EXPECT_FALSE(section.showsRestartNote());
    // Row 1 is Danish and row 2 English: a launch in "da" takes row 2, any other launch row 1, so
    // the choice differs from the launch language either way.
    const int other = AppLanguage::atLaunch() == QLatin1String("da") ? 2 : 1;
    picker->setCurrentIndex(other);
    // Qt emits activated only for a choice made by the user, not for setCurrentIndex, so the test
    // sends it by hand.
    Q_EMIT picker->activated(other);
    EXPECT_EQ(AppLanguage::current(), picker->itemData(other).toString());
    EXPECT_TRUE(section.showsRestartNote());
    // The sheet opened again: the choice still waits for the restart.
    EXPECT_TRUE(LanguageSection().showsRestartNote());
    const int back = picker->findData(AppLanguage::atLaunch());
    // The picker's current index still stands on the other language here; the row to store comes
    // with the signal's argument.
    Q_EMIT picker->activated(back);
    EXPECT_FALSE(section.showsRestartNote());
    EXPECT_FALSE(LanguageSection().showsRestartNote());
}

TEST(LanguageSection, AnUnknownStoredCodeSelectsNothing)
{
    TestEnv env;
    AppLanguage::set(QStringLiteral("de-AT"));
    LanguageSection section;
    // Qt uses -1 for no selection: the stored code matches none of the three rows, and the picker
    // must not fall back to the first.
    EXPECT_EQ(section.picker()->currentIndex(), -1);
}

TEST(SpeechSettings, ShowsWhatThePhaseAllows)
{
    TestEnv env;
    SpeechModel speech;
    SpeechSettings section(speech);
    EXPECT_EQ(section.currentContent(), section.offerContent());
    section.downloadButton()->click();
    EXPECT_TRUE(speech.offerDownload());
    speech.setPhase(SpeechModel::Phase{SpeechModel::Phase::Kind::downloading, 0.4, QStringLiteral("model.safetensors — 1,00 of 2,48 GB")});
    EXPECT_EQ(section.currentContent(), section.downloadingContent());
    speech.setPhase(SpeechModel::Phase::of(SpeechModel::Phase::Kind::available));
    EXPECT_EQ(section.currentContent(), section.styleContent());
    // A failure leads back to the same page as the start, the one with the download button.
    speech.setPhase(SpeechModel::Phase{SpeechModel::Phase::Kind::failed, 0, QStringLiteral("nej")});
    EXPECT_EQ(section.currentContent(), section.offerContent());
}

TEST(SpeechSettings, StyleSegmentsAndTheirExplanation)
{
    struct Case {
        SpeechModel::Style style;
        bool formatted, automatic;
        QString explanation;
    };
    const QString writing = QStringLiteral("Capital letters, commas and full stops, as in writing.");
    const QString heard = QStringLiteral("hviske-v6 decides; recordings of meetings often come out without punctuation.");
    // Plain checks neither button and shares its explanation with automatic.
    const Case cases[] = {{SpeechModel::Style::formatted, true, false, writing},
                          {SpeechModel::Style::automatic, false, true, heard},
                          {SpeechModel::Style::plain, false, false, heard}};
    for (const Case& c : cases) {
        TestEnv env;
        SpeechModel speech;
        speech.setStyle(c.style);
        SpeechSettings section(speech);
        EXPECT_EQ(section.formattedButton()->isChecked(), c.formatted);
        EXPECT_EQ(section.automaticButton()->isChecked(), c.automatic);
        EXPECT_EQ(section.explanation(), c.explanation);
    }
    TestEnv env;
    SpeechModel speech;
    SpeechSettings section(speech);
    section.automaticButton()->click();
    // A newly made SpeechModel reads the style back, so the click must have been stored outside
    // the model the section holds.
    EXPECT_EQ(SpeechModel().style(), SpeechModel::Style::automatic);
}

} // namespace
