/*
 * Checks how a user's text is cut into pieces, sent to a language model and put together again for
 * each kind of writing task. The WritingPieces tests call the pure text steps directly: splitting
 * into text and gaps, and cleaning an answer. The fixture tests run the whole path through an
 * engine whose model plays back answers queued with s.answer(), one per piece sent, and then look
 * at the result, the progress reports and the recorded model calls. Those records build up within
 * a test, so a test that counts them per case clears them first. The last test runs a real engine
 * on a tiny model folder.
 */
#include "assistant/WritingTask.h"

#include "ScriptedEngine.h"
#include "TestEnv.h"
#include "TinyModel.h"
#include "assistant/Redor.h"
#include "base/StopFlag.h"
#include "model/WeightFormat.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

using Parts = std::vector<WritingPieces::Part>;

// A part that goes to the model. fromUtf16 without a length reads up to the terminating null, so a
// literal with an embedded null would be cut there.
WritingPieces::Part text(const char16_t* t)
{
    return {QString::fromUtf16(t), true};
}

// A part that is copied to the result as it stands and not sent to the model, such as the space
// between two sentences or a line break.
WritingPieces::Part gap(const char16_t* t)
{
    return {QString::fromUtf16(t), false};
}

// Writes text in square brackets and gaps in angle brackets, so one string comparison covers the
// order, the borders and the kind of the parts. "Hej. Ja" split in two sentences becomes "[Hej.]<
// >[Ja]".
std::string show(const Parts& parts)
{
    std::string out;
    for (const auto& p : parts)
        out += (p.isText ? "[" : "<") + p.text.toStdString() + (p.isText ? "]" : ">");
    return out;
}

// Gives each test a fresh engine with a scripted model, so queued answers, recorded calls and
// progress reports do not carry over from one test to the next.
class WritingTaskTest : public ::testing::Test {
protected:
    // Keeps the reports of the latest call only. Each report holds the whole result so far, not
    // just what was added, so the last entry is the most complete one.
    QString perform(const WritingTask& task, const QString& input, const StopFlag* stop = nullptr)
    {
        progress.clear();
        return s.engine->perform(task, input, stop, [this](const QString& so) { progress.push_back(so); });
    }

    // Counts the calls recorded since s.model->calls was last cleared. A test that compares this
    // with an exact number must clear the record just before it runs the task.
    int64_t forwardCalls() const
    {
        return std::count_if(s.model->calls.begin(), s.model->calls.end(),
                             [](const ScriptedModel::Call& c) { return c.kind == "forward"; });
    }

    // Must stay above the engine: members are built in the order they are declared, and the engine
    // takes its path from here. Destruction runs the other way, so the engine goes first.
    TestEnv env;
    ScriptedEngine s{env.path()};
    std::vector<QString> progress;
};

} // namespace

// Pins three ways to cut. Proofreading cuts at line breaks and between sentences, punctuation at
// line breaks only, because its input has no reliable sentences yet, and the other tasks send the
// whole text as one piece without its outer white space. For the first two the parts joined
// together give back the input exactly, down to "\r\n" and lines of blanks. Each line break is a
// gap of its own, so "\n\n" gives two.
TEST(WritingPieces, SplitCutsByTask)
{
    const WritingTask proofread = WritingTask::proofread();
    const WritingTask punctuate = WritingTask::punctuate();
    const WritingTask summarize = WritingTask::summarize();
    struct Case {
        WritingTask task;
        QString input;
        Parts parts;
    } cases[] = {
        {proofread, u"Hej. Vi ses i morgen."_s, {text(u"Hej."), gap(u" "), text(u"Vi ses i morgen.")}},
        {proofread, u"Mødet er kl. 14 i dag. Vi ses."_s, {text(u"Mødet er kl. 14 i dag."), gap(u" "), text(u"Vi ses.")}},
        {proofread, u"\tHej. Vi ses.\nTak"_s, {text(u"\tHej."), gap(u" "), text(u"Vi ses."), gap(u"\n"), text(u"Tak")}},
        {proofread, u"  \n \t"_s, {gap(u"  "), gap(u"\n"), gap(u" \t")}},
        {punctuate, u"hej mor\n\nvi ses\n"_s, {text(u"hej mor"), gap(u"\n"), gap(u"\n"), text(u"vi ses"), gap(u"\n")}},
        {punctuate, u"hej. Vi ses"_s, {text(u"hej. Vi ses")}},
        {punctuate, u"a\r\nb"_s, {text(u"a"), gap(u"\r\n"), text(u"b")}},
        {summarize, u"\n  Hej. Vi ses.\n\nTak \n"_s, {text(u"Hej. Vi ses.\n\nTak")}},
        {WritingTask::translate(TranslationTarget::english), u" Hej "_s, {text(u"Hej")}},
        {WritingTask::rewrite(RewriteStyle::easy), u" \n\t"_s, {}},
        {proofread, QString(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        // Input that is empty, or blank for a task that trims, gives no parts at all, and both
        // sides then show as an empty string.
        EXPECT_EQ(show(WritingPieces::split(c.input, c.task)), show(c.parts));
    }
}

// A sentence ends where an end mark, perhaps followed by a closing bracket or straight quote, is
// followed by spaces and a capital. "kl. 9.) Tag" is therefore cut after the bracket, which stays
// with the sentence before it. Known abbreviations stop the cut even before a capital, as in
// "f.eks. Bilag". Spaces with no sentence after them stay inside the text, as in the last part of
// "Hej. Vi ses. ".
TEST(WritingPieces, SplitSentencesBreaksBeforeCapitalsOnly)
{
    struct Case {
        QString line;
        Parts parts;
    } cases[] = {
        {u"Se f.eks. Bilag 2."_s, {text(u"Se f.eks. Bilag 2.")}},
        {u"Han sagde nej! Det var det."_s, {text(u"Han sagde nej!"), gap(u" "), text(u"Det var det.")}},
        {u"Vi ses i morgen (kl. 9.) Tag kaffe med."_s,
         {text(u"Vi ses i morgen (kl. 9.)"), gap(u" "), text(u"Tag kaffe med.")}},
        // An abbreviation right after an opening bracket or quote.
        {u"Se bilaget (f.eks. Bilag 2) nu."_s, {text(u"Se bilaget (f.eks. Bilag 2) nu.")}},
        {u"Han skrev \u201Ejf. Aftalen\u201D. Godt."_s, {text(u"Han skrev \u201Ejf. Aftalen\u201D."), gap(u" "), text(u"Godt.")}},
        {u"Dr. Hansen kommer. Ok."_s, {text(u"Dr. Hansen kommer."), gap(u" "), text(u"Ok.")}},
        // A quote is moved over after the end mark but starts no sentence.
        {u"Hej?!  Ja. \"Nej.\" Øv."_s, {text(u"Hej?!"), gap(u"  "), text(u"Ja. \"Nej.\""), gap(u" "), text(u"Øv.")}},
        // A typographic closing quote is not moved over, a tab is no space,
        // a digit or lower-case letter starts no sentence.
        {u"Han sagde \u201DNej.\u201D Det var det."_s, {text(u"Han sagde \u201DNej.\u201D Det var det.")}},
        {u"Hej.\tVi ses. nej. 14 dage.Ja"_s, {text(u"Hej.\tVi ses. nej. 14 dage.Ja")}},
        {u"Hej. Vi ses. "_s, {text(u"Hej."), gap(u" "), text(u"Vi ses. ")}},
        {u"Hej. \u00C9t"_s, {text(u"Hej."), gap(u" "), text(u"\u00C9t")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        EXPECT_EQ(show(WritingPieces::splitSentences(c.line)), show(c.parts));
    }
    // Pins the size of the list, so adding or removing an abbreviation means changing this number
    // too.
    EXPECT_EQ(WritingPieces::abbreviations().size(), 28);
}

// Wrappers go only when they enclose the whole answer and the original did not have them:
// "\"Hej,\" sagde hun." keeps its quotes because it does not end with one, and a lone quote mark
// is not a pair. A lead-in goes only when it is the first line and text follows it. At the end the
// outer white space of the original is put around what is left, so "Hej." for "\t hej  " becomes
// "\t Hej.  ". A blank answer gives an empty string without that white space.
TEST(WritingPieces, CleanRemovesWrappersAndLeadIns)
{
    struct Case {
        QString answer;
        QString original;
        QString cleaned;
    } cases[] = {
        {u"\n\"\"\"\nHej med dig.\n\"\"\"\n"_s, u"hej med dig"_s, u"Hej med dig."_s},
        {u"\"Hej med dig.\""_s, u"hej med dig"_s, u"Hej med dig."_s},
        {u"\"Hej,\" sagde hun."_s, u"hej sagde hun"_s, u"\"Hej,\" sagde hun."_s},
        {u"\"Hej.\""_s, u" \"hej\""_s, u" \"Hej.\""_s},
        {u"\""_s, u"x"_s, u"\""_s},
        {u"Her er den rettede tekst:\n\nHej med dig."_s, u"hej med dig"_s, u"Hej med dig."_s},
        {u"Her er:"_s, u"her"_s, u"Her er:"_s},
        {u"Hej.\nHer er den:"_s, u"hej"_s, u"Hej.\nHer er den:"_s},
        {u"Hej."_s, u"\t hej  "_s, u"\t Hej.  "_s},
        {u"  "_s, u"hej"_s, QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        EXPECT_EQ(WritingPieces::clean(c.answer, c.original), c.cleaned);
    }
}

// Raw names must match exactly, including case, and an unknown one gives nullopt and no default.
// Equality and hash both have to take in the style or target: two rewrites in different styles are
// different tasks, though they are of the same kind.
TEST(WritingTask, NamesEqualityAndCorrections)
{
    EXPECT_EQ(WritingTask::styleFromRawValue(u"informal"), RewriteStyle::informal);
    EXPECT_EQ(WritingTask::styleFromRawValue(u"Informal"), std::nullopt);
    EXPECT_EQ(WritingTask::targetFromRawValue(u"danish"), TranslationTarget::danish);
    EXPECT_EQ(WritingTask::targetFromRawValue(u"german"), std::nullopt);
    EXPECT_EQ(WritingTask::rewrite(RewriteStyle::easy), WritingTask::rewrite(RewriteStyle::easy));
    EXPECT_NE(WritingTask::rewrite(RewriteStyle::easy), WritingTask::rewrite(RewriteStyle::formal));
    EXPECT_NE(qHash(WritingTask::translate(TranslationTarget::english)),
              qHash(WritingTask::translate(TranslationTarget::danish)));
    EXPECT_TRUE(WritingTask::proofread().isCorrection());
    EXPECT_TRUE(WritingTask::punctuate().isCorrection());
    EXPECT_FALSE(WritingTask::summarize().isCorrection());
}

// Spells out every prompt in full, so a change to a system text, an instruction or an example in
// the task has to be repeated here. The comparison is made on tokens, which also covers how the
// chat template joins the turns.
TEST_F(WritingTaskTest, EachTaskAsksWithItsOwnPrompt)
{
    using Examples = std::vector<std::pair<QString, QString>>;
    // One system text for all five rewrite styles; only the instruction and the example tell them
    // apart.
    const QString rewriteSystem =
        u"Du er en dygtig dansk skribent. Du omskriver brugerens tekst som beskrevet og svarer kun med den omskrevne "
        u"tekst, uden indledning eller forklaring. Du bevarer indholdet, navnene og afsenderen og tilføjer ikke nye "
        u"oplysninger."_s;
    // The example input for the shorter, clearer and formal styles. The informal and easy styles
    // have inputs of their own, since they start from formal text.
    const QString shared =
        u"hej Viggo. mødet i morgen er rykket til kl 14 fordi Lene er syg. kan du sige det til de andre? tak"_s;
    const QString translateSystem =
        u"Du er oversætter. Du oversætter præcist og naturligt og svarer kun med oversættelsen."_s;
    struct Case {
        WritingTask task;
        QString system;
        QString instruction;
        Examples examples;
    } cases[] = {
        {WritingTask::proofread(),
         u"Du er korrekturlæser. Du retter stavefejl, grammatik og tegnsætning. Du svarer kun med den rettede tekst "
         u"og ændrer ikke ordvalg, indhold eller stil. Er teksten korrekt, gentager du den uændret."_s,
         u"Ret denne tekst:"_s,
         {{u"jeg bor i aarhus med min familie"_s, u"Jeg bor i Aarhus med min familie."_s},
          {u"Hvor er du henne nu?"_s, u"Hvor er du henne nu?"_s},
          {u"Kære Birte"_s, u"Kære Birte"_s},
          {u"Vi har ikke nogle planer for weekenden"_s, u"Vi har ikke nogen planer for weekenden."_s},
          {u"Venlig hilsen"_s, u"Venlig hilsen"_s}}},
        {WritingTask::rewrite(RewriteStyle::shorter), rewriteSystem,
         u"Gør denne tekst kortere uden at miste vigtige oplysninger:"_s,
         {{shared, u"Hej Viggo. Mødet i morgen er rykket til kl. 14, da Lene er syg. Vil du give de andre besked? "
                   u"Tak."_s}}},
        {WritingTask::rewrite(RewriteStyle::clearer), rewriteSystem, u"Gør denne tekst klarere og lettere at læse:"_s,
         {{shared, u"Hej Viggo\n\nMødet i morgen er rykket til kl. 14, fordi Lene er syg. Kan du give de andre "
                   u"besked?\n\nTak"_s}}},
        {WritingTask::rewrite(RewriteStyle::formal), rewriteSystem,
         u"Omskriv denne tekst, så den bliver mere formel og høflig:"_s,
         {{shared, u"Kære Viggo\n\nMødet i morgen er desværre rykket til kl. 14, da Lene er syg. Vil du være så "
                   u"venlig at give de øvrige deltagere besked?\n\nPå forhånd tak."_s}}},
        {WritingTask::rewrite(RewriteStyle::informal), rewriteSystem,
         u"Omskriv denne tekst, så den bliver mere uformel og venlig:"_s,
         {{u"Kære Viggo. Mødet i morgen er rykket til kl. 14, da Lene er syg. Vil du venligst informere de øvrige "
           u"deltagere? På forhånd tak."_s,
           u"Hej Viggo! Mødet i morgen er rykket til kl. 14, fordi Lene er syg. Vil du sige det til de andre? Tak!"_s}}},
        {WritingTask::rewrite(RewriteStyle::easy), rewriteSystem,
         u"Skriv denne tekst om, så den er let at læse. Brug korte sætninger og almindelige ord, og del lange "
         u"sætninger op:"_s,
         {{u"Kære Viggo\n\nGrundet uforudsete omstændigheder er mødet i morgen udsat til kl. 14, hvorfor vi "
           u"venligst beder dig informere de øvrige deltagere om ændringen.\n\nMed venlig hilsen\nLene"_s,
           u"Kære Viggo\n\nMødet i morgen er flyttet. Det starter nu kl. 14. Der er sket noget, vi ikke havde "
           u"regnet med. Vil du sige det til de andre?\n\nMed venlig hilsen\nLene"_s}}},
        {WritingTask::summarize(),
         u"Du skriver korte, præcise resuméer på dansk. Du svarer kun med resuméet, uden indledning, og tilføjer "
         u"ikke oplysninger, der ikke står i teksten."_s,
         u"Skriv et kort resumé af denne tekst:"_s,
         {}},
        {WritingTask::translate(TranslationTarget::english), translateSystem, u"Oversæt denne tekst til engelsk:"_s,
         {{u"Vi ses i morgen."_s, u"See you tomorrow."_s}}},
        {WritingTask::translate(TranslationTarget::danish), translateSystem, u"Oversæt denne tekst til dansk:"_s,
         {{u"See you tomorrow."_s, u"Vi ses i morgen."_s}}},
        {WritingTask::punctuate(),
         u"Du sætter tegn i dikteret tale. Du tilføjer punktum, komma, spørgsmålstegn og store bogstaver, hvor de "
         u"hører til, og deler teksten i sætninger. Du ændrer, fjerner eller tilføjer ingen ord og svarer kun med "
         u"teksten."_s,
         u"Sæt tegn i denne dikterede tekst:"_s,
         {{u"hej mor jeg kommer lidt senere i dag fordi bussen er forsinket vi ses klokken seks"_s,
           u"Hej mor. Jeg kommer lidt senere i dag, fordi bussen er forsinket. Vi ses klokken seks."_s},
          {u"Jeg tænkte på at vi måske kunne mødes på torsdag altså hvis det passer dig og så skal vi lige snakke "
           u"om budgettet"_s,
           u"Jeg tænkte på, at vi måske kunne mødes på torsdag, altså hvis det passer dig. Og så skal vi lige "
           u"snakke om budgettet."_s},
          {u"kan du huske hvad lægen sagde om medicinen"_s, u"Kan du huske, hvad lægen sagde om medicinen?"_s}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.instruction.toStdString());
        // Examples and the user's piece get the same form: instruction, then the text between
        // lines of three quote marks. That is the wrapper clean() takes off again if the model
        // copies it into its answer.
        const auto ask = [&](const QString& piece) {
            return c.instruction + u"\n\"\"\"\n"_s + piece + u"\n\"\"\""_s;
        };
        // Each example becomes an earlier turn of the chat, with the wrapped input as the question
        // and the bare result as the answer.
        std::vector<ChatTurn> history;
        for (const auto& [input, answer] : c.examples)
            history.push_back({ask(input), answer});
        // Drops the record of the case before, so that the single prompt checked below belongs to
        // this task.
        s.model->calls.clear();
        // This answer comes through every task unchanged. It differs from "hej" only by a capital
        // and a full stop, so the correcting tasks accept it too.
        s.answer(u"Hej."_s);
        EXPECT_EQ(perform(c.task, u"hej"_s), u"Hej."_s);
        ASSERT_EQ(s.prompts().size(), 1u);
        EXPECT_EQ(s.prompts()[0], s.engine->chatTemplate().tokens(c.system, history, ask(u"hej"_s)));
    }
}

// The budget follows the length of the piece but has a ceiling: 10 tokens get room for 94, while
// 1000 tokens get 2048 and not a hundred times as much.
TEST_F(WritingTaskTest, AnswerRoomGrowsWithThePieceUpToHalfTheWindow)
{
    struct Case {
        int64_t pieceTokens;
        int64_t maxTokens;
    } cases[] = {{10, 94}, {1000, 2048}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pieceTokens);
        QString piece;
        // Measures in tokens after each added letter, because a tokenizer may join several letters
        // into one token and the length of the string would not do. The check after the loop
        // catches a letter that takes the count past the target.
        while (int64_t(s.tokenizer->encode(piece).size()) < c.pieceTokens)
            piece += u'q';
        ASSERT_EQ(int64_t(s.tokenizer->encode(piece).size()), c.pieceTokens);
        s.model->calls.clear();
        // Without a script the model never ends its turn, so the answer takes
        // the whole budget, of which every token but the last is fed back.
        perform(WritingTask::summarize(), piece);
        // For the 10-token piece this is 93 calls, for the 1000-token piece 2047. Reading the
        // prompt is not among them.
        EXPECT_EQ(forwardCalls(), c.maxTokens - 1);
    }
}

// Stops from inside the progress callback, in the middle of the second of three sentences. The
// finished first sentence keeps its correction, "Hej!" for "hej.", and the other two come back as
// they were typed.
TEST_F(WritingTaskTest, StopInTheSecondSentenceKeepsWhatIsDoneAndTheUnreadRest)
{
    s.answer(u"Hej!"_s);
    s.answer(u"Vi ses igen."_s);
    s.answer(u"Farvel."_s);
    StopFlag stop;
    // Calls the engine directly, since the fixture's perform() only records reports and cannot set
    // the flag on one of them.
    const QString result = s.engine->perform(WritingTask::proofread(), u"hej. Vi ses igen. Farvel."_s, &stop,
                                             [&](const QString& so) {
                                                 progress.push_back(so);
                                                 if (so.endsWith(u"ses"))
                                                     stop.stop();
                                             });
    // The piece cut off and the third sentence come back as the user wrote
    // them, so the diff proposes nothing for text the model never finished.
    EXPECT_EQ(result, u"Hej! Vi ses igen. Farvel."_s);
    // The third sentence was never sent, so its queued answer stays unused.
    EXPECT_EQ(s.prompts().size(), 2u);
    ASSERT_GE(progress.size(), 4u);
    // The last report still shows the unfinished "Vi ses", while the returned result has the
    // user's whole sentence in its place. A caller must take the return value and not the last
    // report.
    EXPECT_EQ(progress.back(), u"Hej! Vi ses"_s);
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), u"Hej!"_s) != progress.end());
    // Gaps are reported as steps of their own: first the sentence alone, then the sentence with
    // its space.
    EXPECT_TRUE(std::find(progress.begin(), progress.end(), u"Hej! "_s) != progress.end());
}

// A correction may change spelling, as in "aarhus" to "Århus", but an answer with other words
// altogether is dropped for the user's piece. Rewriting is meant to change the words, so the very
// same answer is kept there.
TEST_F(WritingTaskTest, StrayCorrectionsFallBackToTheUsersPiece)
{
    struct Case {
        WritingTask task;
        QString answer;
        QString result;
    } cases[] = {
        {WritingTask::proofread(), u"Jeg bor i Århus."_s, u"Jeg bor i Århus."_s},
        {WritingTask::proofread(), u"Her står noget helt andet."_s, u"jeg bor i aarhus"_s},
        {WritingTask::rewrite(RewriteStyle::shorter), u"Her står noget helt andet."_s,
         u"Her står noget helt andet."_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer.toStdString());
        s.answer(c.answer);
        EXPECT_EQ(perform(c.task, u"jeg bor i aarhus"_s), c.result);
    }
}

TEST_F(WritingTaskTest, PunctuationLandsOnTheUsersOwnWords)
{
    // The model adds a word; only its marks and capitals are kept, and each
    // line is rebuilt from the user's words with single spaces.
    s.answer(u"Hej, mor! Jeg kommer snart."_s);
    s.answer(u"Kan du huske det nu?"_s);
    // "snart" is not the user's word and goes, but its full stop moves to "kommer". The double
    // space before "huske" becomes one, while the empty line between the two lines is a gap and
    // stays.
    EXPECT_EQ(perform(WritingTask::punctuate(), u"hej mor jeg kommer\n\nkan du  huske det nu"_s).toStdString(),
              "Hej, mor! Jeg kommer.\n\nKan du huske det nu?");
    EXPECT_EQ(s.prompts().size(), 2u);
}

// Blank input gives two different results. A summary has no parts, so it returns an empty string
// and reports nothing. Proofreading has only gaps, so it returns the input unchanged and still
// reports progress. Neither reaches the model.
TEST_F(WritingTaskTest, NothingToSendNeverRunsTheModel)
{
    EXPECT_EQ(perform(WritingTask::summarize(), u" \n "_s), QString());
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(perform(WritingTask::proofread(), u" \n\n\t"_s), u" \n\n\t"_s);
    EXPECT_EQ(progress.back(), u" \n\n\t"_s);
    EXPECT_TRUE(s.model->calls.empty());
}

// The overload that takes a task must build the same prompt as a caller who passes its system
// text, history and wrapped message by hand. Equal token counts and loss show that.
TEST_F(WritingTaskTest, AnswerLossAsksAsThePieceWould)
{
    const WritingTask task = WritingTask::proofread();
    const WritingTask::Prompt prompt = task.prompt();
    const auto viaTask = s.engine->answerLoss(task, u"hej"_s, u"Hej."_s);
    // Clears the calls of the first run, so calls[0] below is the prompt of the second.
    s.model->calls.clear();
    const auto direct = s.engine->answerLoss(prompt.system, prompt.history(), prompt.message(u"hej"_s), u"Hej."_s);
    EXPECT_EQ(viaTask.tokens, direct.tokens);
    EXPECT_DOUBLE_EQ(viaTask.nll, direct.nll);
    ASSERT_FALSE(s.model->calls.empty());
    EXPECT_EQ(s.model->calls[0].tokens,
              s.engine->chatTemplate().tokens(prompt.system, prompt.history(), prompt.message(u"hej"_s)));
}

TEST(WritingTaskLoaded, RunsOnAModelFolder)
{
    TestEnv env;
    const QString folder = env.path() + u"/model"_s;
    // The folder has to be written before the engine is built, since the engine loads its weights
    // from it.
    TinyModel::write(folder, {});
    Redor engine(folder, WeightFormat::bf16);
    EXPECT_EQ(engine.weightsID(), Redor::fingerprint(folder + u"/model.safetensors"_s));
    // Whatever a random model answers, punctuation keeps the user's words.
    int reports = 0;
    EXPECT_EQ(engine.perform(WritingTask::punctuate(), u"hej mor\nvi ses"_s, nullptr, [&](const QString&) { ++reports; }),
              u"Hej mor.\nVi ses."_s);
    // At least one report for each of the three parts: line, line break, line.
    EXPECT_GE(reports, 3);
}
