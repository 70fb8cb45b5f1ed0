// Figures for the chat transcript: the GUI thread's time per streamed piece
// of a reply after a long and a short conversation, and the time to open a
// stored long conversation to its first paint.
//   bench-transcript
#include "TestEnv.h"
#include "models/ChatModel.h"
#include "widgets/chat/ChatTranscript.h"

#include <QApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

namespace {

// Some words carry Markdown marks and some hold non-ASCII letters, so the text has inline
// formatting and must be decoded with fromUtf8.
const char* const kWords[] = {"kaffe", "**morgen**", "cykel", "hund", "*bil*", "farve", "sko", "møde", "`fredag`", "mor",
                              "bror", "arbejde", "ferie", "sommer", "bog", "musik", "løb", "kage", "have", "kat"};

// Even turns are the user's, with one line of 12 words; odd ones are replies of six lines, so 200
// turns hold 100 replies. The generator comes by reference: what the caller draws afterwards
// continues the same sequence.
std::vector<ChatTurnData> conversation(int turns, std::mt19937& rng)
{
    std::vector<ChatTurnData> out;
    for (int i = 0; i < turns; ++i) {
        ChatTurnData turn;
        turn.role = i % 2 ? ChatTurnData::Role::assistant : ChatTurnData::Role::user;
        for (int line = 0; line < (i % 2 ? 6 : 1); ++line) {
            turn.text += line ? QStringLiteral("\n- ") : QString();
            for (int w = 0; w < 12; ++w)
                turn.text += QString::fromUtf8(kWords[rng() % std::size(kWords)]) + u' ';
        }
        if (i % 2)
            turn.stats = QStringLiteral("812 prompt tokens at 688/s · 95 generated at 30.6/s");
        out.push_back(std::move(turn));
    }
    return out;
}

struct Figures {
    double median, p99, max;
};

Figures stream(ChatModel& chat, ChatTranscript& transcript, int pieces, std::mt19937& rng)
{
    ChatTurnData reply;
    reply.role = ChatTurnData::Role::assistant;
    chat.turns().append(reply);
    const int row = chat.turns().size() - 1;
    // The empty reply is laid out before any timing, so the first piece does not pay for work left
    // over from opening the conversation.
    transcript.flush();
    QCoreApplication::processEvents();
    std::vector<double> times;
    for (int i = 0; i < pieces; ++i) {
        QString piece = QString::fromUtf8(kWords[rng() % std::size(kWords)]) + u' ';
        // Pieces 14, 29, 44 and so on end by opening a list item: 133 of them in 2,000 pieces.
        if (i % 15 == 14)
            piece += QStringLiteral("\n- ");
        QElapsedTimer timer;
        timer.start();
        chat.turns().appendText(row, piece);
        transcript.flush();
        QCoreApplication::processEvents();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    std::sort(times.begin(), times.end());
    // Of 2,000 sorted times these are indexes 1000, 1980 and 1999. There must be at least one
    // piece, as back() needs an element.
    return {times[times.size() / 2], times[times.size() * 99 / 100], times.back()};
}

Figures afterTurns(int turns)
{
    std::mt19937 rng(7);
    ChatModel chat;
    chat.turns().reset(conversation(turns, rng));
    ChatTranscript transcript(chat);
    transcript.resize(820, 640);
    transcript.show();
    QCoreApplication::processEvents();
    return stream(chat, transcript, 2000, rng);
}

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first. A
    // platform the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    TestEnv env;

    const Figures longer = afterTurns(200);
    const Figures shorter = afterTurns(2);
    std::printf("piece after 200 turns: median %.3f ms, p99 %.3f ms, max %.3f ms\n", longer.median, longer.p99, longer.max);
    std::printf("piece after   2 turns: median %.3f ms, p99 %.3f ms, max %.3f ms\n", shorter.median, shorter.p99, shorter.max);
    std::printf("ratio of medians (200 / 2 turns): %.2f\n", longer.median / shorter.median);

    std::mt19937 rng(11);
    ChatModel chat;
    // Made before the timer starts, so generating the text is not counted as opening it.
    std::vector<ChatTurnData> stored = conversation(1000, rng);
    QElapsedTimer timer;
    timer.start();
    chat.turns().reset(std::move(stored));
    ChatTranscript transcript(chat);
    transcript.resize(820, 640);
    transcript.show();
    QCoreApplication::processEvents();
    // repaint() paints before it returns, whereas update() would only queue the paint and could
    // let the timer be read too early.
    transcript.viewport()->repaint();
    std::printf("open 1000 turns to first paint: %.1f ms\n", timer.nsecsElapsed() / 1e6);
    return 0;
}
