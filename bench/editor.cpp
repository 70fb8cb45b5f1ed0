// The note editor against a plain QTextEdit: a 1 MB note to its first painted
// frame, a keystroke in the middle of 10,000 paragraphs (the restyle of its
// block, and key to published Markdown), and a paint of the last screen of a
// 10,000-item numbered list. With --screenshot FILE it draws a sample note.
// With --latency [SECONDS] it opens large notes in a real window (run it under
// xvfb-run) and reports how long events wait while the note is styled.
#include "BenchText.h"
#include "models/AppLanguage.h"
#include "widgets/common/AppStyle.h"
#include "widgets/editor/FormatBar.h"
#include "widgets/editor/MarkerPainter.h"
#include "widgets/editor/NoteHighlighter.h"
#include "widgets/editor/NoteTextView.h"
#include "widgets/editor/RichTextController.h"
#include "widgets/editor/RichTextEditor.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds with a fraction. Callers that print seconds divide by 1,000.
double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A note of about `bytes` bytes: headings, paragraphs and lists with styles.
QString generatedNote(qsizetype bytes)
{
    // A fixed seed gives the same note on every call, so rounds and runs compare like with like.
    std::mt19937 random(7);
    QString out;
    // Counted in UTF-8 bytes, since QString's own size counts UTF-16 units. The loop ends after
    // the piece that reaches the limit, so the note may run slightly over.
    qsizetype utf8 = 0;
    for (int n = 0; utf8 < bytes; ++n) {
        const QString line = BenchText::sentence(random, 12);
        QString piece;
        // In every ten pieces there is one heading, three lists of different kinds and six
        // paragraphs that end in italics.
        switch (n % 10) {
        case 0: piece = QStringLiteral("## ") + line + QStringLiteral("\n\n"); break;
        case 1: piece = QStringLiteral("- ") + line + QStringLiteral("\n\t- **") + line + QStringLiteral("**\n\n"); break;
        case 2: piece = QStringLiteral("1. ") + line + QStringLiteral("\n2. ") + line + QStringLiteral("\n\n"); break;
        case 3: piece = QStringLiteral("- [ ] ") + line + QStringLiteral("\n- [x] ") + line + QStringLiteral("\n\n"); break;
        default: piece = line + QStringLiteral(" *") + line + QStringLiteral("*\n\n"); break;
        }
        out += piece;
        utf8 += piece.toUtf8().size();
    }
    return out;
}

QString paragraphs(int count)
{
    std::mt19937 random(11);
    QString out;
    for (int i = 0; i < count; ++i)
        out += BenchText::sentence(random, 10) + QStringLiteral("\n\n");
    return out;
}

// sendEvent delivers straight to the widget and returns once the event is handled, so callers can
// time the call. The inserted character comes from the text; the key code stays Key_A.
void pressKey(QWidget* target, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

// Each round uses new widgets, so no layout or styling carries over, and the best of three is kept
// for each figure.
void firstFrame()
{
    const QString note = generatedNote(1 << 20);
    double ours = 1e9, plain = 1e9, read = 1e9;
    for (int round = 0; round < 3; ++round) {
        RichTextEditor editor;
        editor.resize(900, 700);
        // The qualified name is needed because the editor's own show(path, text) hides the one of
        // QWidget.
        editor.QWidget::show();
        // Handles the events of showing the window before the clock starts.
        QApplication::processEvents();
        auto start = Clock::now();
        // Builds the document without putting it in the view. The caller owns it, and the figure
        // includes deleting it.
        delete editor.textView()->newNoteDocument(note);
        read = std::min(read, since(start));
        start = Clock::now();
        editor.show(QStringLiteral("/bench.md"), note);
        // repaint() paints before it returns, where update() would only queue a paint and the
        // clock would stop before the frame was drawn.
        editor.textView()->viewport()->repaint();
        ours = std::min(ours, since(start));

        QTextEdit edit;
        edit.resize(900, 700);
        edit.show();
        QApplication::processEvents();
        start = Clock::now();
        edit.setPlainText(note);
        edit.viewport()->repaint();
        plain = std::min(plain, since(start));
    }
    std::printf("1 MB note (%lld chars) to its first painted frame: %.1f ms, of which %.1f ms read and formatted off "
                "view (setPlainText and paint: %.1f ms)\n",
                static_cast<long long>(note.size()), ours, read, plain);
}

// A shown editor with the note loaded and styled to its end.
std::unique_ptr<RichTextEditor> shownEditor(const QString& note)
{
    auto editor = std::make_unique<RichTextEditor>();
    editor->resize(900, 700);
    editor->QWidget::show();
    editor->show(QStringLiteral("/bench.md"), note);
    // Completes the styling that show() may leave for later, so that it doesn't run inside the
    // caller's measurements.
    editor->textView()->highlighter()->finish();
    return editor;
}

void keystroke()
{
    const QString note = paragraphs(10000);
    const auto shown = shownEditor(note);
    RichTextEditor& editor = *shown;
    NoteTextView* view = editor.textView();
    // The caret goes to the end of the middle block, so there are as many blocks to lay out below
    // it as above it.
    QTextCursor middle(view->document()->findBlockByNumber(view->document()->blockCount() / 2));
    middle.movePosition(QTextCursor::EndOfBlock);
    view->setTextCursor(middle);
    view->ensureCursorVisible();
    QApplication::processEvents();

    Clock::time_point pressed;
    double toEdited = 0;
    QObject::connect(&editor, &RichTextEditor::edited, [&] { toEdited += since(pressed); });
    constexpr int keys = 200;
    double ours = 0;
    for (int i = 0; i < keys; ++i) {
        pressed = Clock::now();
        pressKey(view, QStringLiteral("a"));
        ours += since(pressed);
        // Painted after the clock is read: the key figure leaves painting out, yet each key starts
        // with the previous one already drawn.
        view->viewport()->repaint();
    }
    // Inside contentsChange, as in a keystroke: the relayout follows once.
    double restyle = 0;
    const auto timing = QObject::connect(view->document(), &QTextDocument::contentsChange, [&] {
        // One real key press runs this handler, which restyles the caret's block 200 times and
        // keeps the average for a single pass.
        const auto start = Clock::now();
        for (int i = 0; i < keys; ++i)
            view->highlighter()->restyle(view->textCursor().block());
        restyle = since(start) / keys;
    });
    pressKey(view, QStringLiteral("a"));
    // The handler must be gone before any further edit, or that edit would run the 200 passes
    // again.
    QObject::disconnect(timing);

    QTextEdit plainEdit;
    plainEdit.resize(900, 700);
    plainEdit.show();
    plainEdit.setPlainText(note);
    // Each paragraph brings an empty block after it, so the plain document has 20,001 blocks and
    // the middle one, number 10,000, is a paragraph with text.
    QTextCursor plainMiddle(plainEdit.document()->findBlockByNumber(plainEdit.document()->blockCount() / 2));
    plainMiddle.movePosition(QTextCursor::EndOfBlock);
    plainEdit.setTextCursor(plainMiddle);
    plainEdit.ensureCursorVisible();
    QApplication::processEvents();
    double plain = 0;
    for (int i = 0; i < keys; ++i) {
        const auto start = Clock::now();
        // The parent of the viewport is the QTextEdit itself, so the key reaches the same kind of
        // widget as in the loop above.
        pressKey(plainEdit.viewport()->parentWidget(), QStringLiteral("a"));
        plain += since(start);
        plainEdit.viewport()->repaint();
    }
    std::printf("keystroke mid-note in 10,000 paragraphs: restyle pass %.3f ms, key to edited %.2f ms, whole key %.2f ms "
                "(plain QTextEdit key: %.2f ms)\n",
                restyle, toEdited / keys, ours / keys, plain / keys);
}

void numberedListPaint()
{
    QString note;
    // arg() fills both places with the same number: the first line reads "1. item number 1".
    for (int i = 0; i < 10000; ++i)
        note += QStringLiteral("%1. item number %1\n").arg(i + 1);
    const auto editor = shownEditor(note);
    NoteTextView* view = editor->textView();
    // Moves the caret to the end, which scrolls the view to the items with the highest numbers.
    view->moveCursor(QTextCursor::End);
    view->ensureCursorVisible();
    QApplication::processEvents();
    constexpr int paints = 50;
    auto start = Clock::now();
    for (int i = 0; i < paints; ++i)
        view->viewport()->repaint();
    const double whole = since(start) / paints;
    // As large as the viewport, so the markers alone are painted for the same area as in the whole
    // paint.
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    start = Clock::now();
    for (int i = 0; i < paints; ++i) {
        QPainter painter(&image);
        // Shifts the document up by the scroll position: with the view scrolled by 5,000 pixels, a
        // marker at 5,100 lands at 100 in the image.
        const QPointF offset(0, -view->verticalScrollBar()->value());
        MarkerPainter::paint(painter, *view->document(), view->style(), offset, QRectF(image.rect()));
    }
    const double markers = since(start) / paints;
    std::printf("paint of the last screen of a 10,000-item numbered list: %.2f ms (markers alone: %.2f ms; last number %d)\n",
                whole, markers, MarkerPainter::number(view->document()->lastBlock()));
}

// Waits of events posted every 10 ms from another thread: the time each
// spent queued is what a key pressed then would wait for the GUI thread.
class LatencyProbe : public QObject {
public:
    // The thread starts in the body, when all members are already built, since it uses stop_ and
    // this at once.
    explicit LatencyProbe(std::function<void()> onEvent) : onEvent_(std::move(onEvent))
    {
        thread_ = std::thread([this] {
            while (!stop_) {
                // postEvent may be called from any thread and takes ownership of the event, which
                // is delivered in the thread this object lives in.
                QCoreApplication::postEvent(this, new Probe(Clock::now()));
                // Posting goes on while the GUI thread is busy. If that thread blocks for 500 ms,
                // about 50 events pile up, with waits from roughly 500 ms down to 10 ms, so one
                // long stall weighs in the percentiles by its length.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // The order matters: the thread must have ended before the leftover events are removed, or it
    // could post another to an object being destroyed. The join takes up to one 10 ms sleep.
    ~LatencyProbe() override
    {
        stop_ = true;
        thread_.join();
        QCoreApplication::removePostedEvents(this);
    }

    // In milliseconds, in order of delivery. Filled by event() in the object's own thread, so
    // reading it there needs no lock.
    std::vector<double> waits;

protected:
    bool event(QEvent* event) override
    {
        // The type check is what makes the cast below valid; other events go to QObject.
        if (event->type() != Probe::type)
            return QObject::event(event);
        waits.push_back(since(static_cast<Probe*>(event)->posted));
        onEvent_();
        return true;
    }

private:
    struct Probe : QEvent {
        static constexpr auto type = QEvent::Type(QEvent::User + 1);
        explicit Probe(Clock::time_point at) : QEvent(type), posted(at) {}
        Clock::time_point posted;
    };

    std::function<void()> onEvent_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Takes a copy because it sorts. With ten values, 0.5 picks index 5, and 1.0 gives index 10, which
// is held to 9, the largest. An empty list gives 0.
double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

// Opens the note in a shown window, to its first painted frame, then lets
// the event loop run for `seconds` while the probe measures.
// With toEnd the caret goes to the note's end right after the paint, as
// Ctrl+End does: Qt then lays out the whole note before the restyle is done.
void latency(const char* name, const QString& note, int seconds, bool toEnd = false)
{
    RichTextEditor editor;
    editor.resize(900, 700);
    editor.QWidget::show();
    // The window handle is null until the native window exists. After 5 s without an expose the
    // measurement goes on anyway.
    const auto exposed = Clock::now();
    while (!(editor.windowHandle() && editor.windowHandle()->isExposed()) && since(exposed) < 5000)
        QApplication::processEvents();
    QApplication::processEvents();

    const auto start = Clock::now();
    editor.show(QStringLiteral("/bench.md"), note);
    editor.textView()->viewport()->repaint();
    const double open = since(start);
    double end = 0;
    if (toEnd) {
        const auto jump = Clock::now();
        editor.textView()->moveCursor(QTextCursor::End);
        editor.textView()->viewport()->repaint();
        end = since(jump);
    }

    const NoteHighlighter* highlighter = editor.textView()->highlighter();
    // Here -1 means the styling is still running and 0 that it had ended before the probes began;
    // later it holds the seconds from opening to the end of styling.
    double restyled = highlighter->isPending() ? -1 : 0;
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    // Made after the first paint, so opening the note isn't among the waits. Each probe also
    // checks the styling, which dates its end to the next probe delivered. Declared after the
    // editor, the probe is destroyed first, while the highlighter it uses still exists.
    LatencyProbe probe([&] {
        if (restyled < 0 && !highlighter->isPending())
            restyled = since(start) / 1000;
    });
    loop.exec();
    // Catches styling that ended after the last probe was delivered.
    if (restyled < 0 && !highlighter->isPending())
        restyled = since(start) / 1000;

    // The probe still posts, but no event loop runs from here on, so the list no longer changes.
    const std::vector<double>& waits = probe.waits;
    char done[64];
    if (restyled >= 0)
        std::snprintf(done, sizeof done, "styled to its end after %.1f s", restyled);
    else
        std::snprintf(done, sizeof done, "still styling after %d s", seconds);
    if (toEnd)
        std::printf("%s: caret to the end and painted in %.0f ms\n", name, end);
    std::printf("%s (%.1f MB, %d blocks): first paint %.0f ms; over the next %d s events waited median %.1f ms, p99 "
                "%.1f ms, max %.0f ms (%zu probes); %s\n",
                name, double(note.toUtf8().size()) / double(1 << 20), editor.textView()->document()->blockCount(), open,
                seconds, percentile(waits, 0.5), percentile(waits, 0.99), percentile(waits, 1.0), waits.size(), done);
    std::fflush(stdout);
}

// Paragraphs of `runs` styled words each, under the runs a block may hold.
QString manyRuns(qsizetype bytes, int runs)
{
    // With 9,000 runs a paragraph is 4,500 times 6 plus 4,500 times 4 characters and two line
    // breaks: 45,002. Two megabytes then hold 46 copies; a size below one paragraph still gives
    // one.
    QString paragraph;
    for (int i = 0; i < runs; ++i)
        paragraph += i % 2 ? QStringLiteral("*a* ") : QStringLiteral("**b** ");
    paragraph += QStringLiteral("\n\n");
    return paragraph.repeated(std::max<qsizetype>(1, bytes / paragraph.size()));
}

int latencies(int seconds)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        std::printf("(offscreen: the figures want a real window, e.g. xvfb-run -a bench-editor --latency)\n");
    if (QFile load(QStringLiteral("/proc/loadavg")); load.open(QIODevice::ReadOnly))
        std::printf("load average: %s", load.readLine().constData());
    latency("2 MB note", generatedNote(2 << 20), seconds);
    latency("2 MB note, Ctrl+End at once", generatedNote(2 << 20), seconds, true);
    latency("10 MB note", generatedNote(10 << 20), seconds);
    latency("10 MB note, Ctrl+End at once", generatedNote(10 << 20), seconds, true);
    latency("2 MB of paragraphs of 9,000 runs", manyRuns(2 << 20, 9000), seconds);
    std::mt19937 random(3);
    // A single long paragraph, cut to at most 1,048,576 characters.
    latency("a paragraph of words", BenchText::sentence(random, 1 << 17).left(1 << 20), seconds);
    // This character takes three bytes in UTF-8, so 349,525 of them make about 1 MB, in one line
    // without a space.
    latency("a line of ideographs", QString((1 << 20) / 3, QChar(0x6587)), seconds);
    return 0;
}

// The raw string keeps tabs and line breaks as typed; the tabs nest the list items.
const char* sampleNote = R"(# Shopping and plans

Some **bold**, some *italic*, some ~~struck~~ and some `inline code`, with a [link](https://example.org) and a [[Wiki Note]].

## Lists

- First level
	- Second level
		- Third level
- Back at the top

1. One
2. Two
	- nested bullet
3. Three

- [ ] An open task
- [x] A done task

### Quote and code

> A quote with a bar beside it,
> over two lines.

```
let x = 1
print(x)
```

---

Body text after the divider.
)";

int screenshot(QApplication& app, const QString& file)
{
    // As the program looks: its accent and the system's language.
    AppStyle::applyAccent(app);
    AppStyle::installTranslations(app, AppLanguage::startup(QLocale::system().uiLanguages()));
    QWidget window;
    window.resize(760, 900);
    auto* layout = new QVBoxLayout(&window);
    RichTextController controller;
    auto* bar = new FormatBar(&controller, &window);
    auto* editor = new RichTextEditor(&window);
    layout->addWidget(bar);
    // The stretch of 1 gives the editor the height that the bar leaves.
    layout->addWidget(editor, 1);
    controller.setTextView(editor->textView());
    editor->show(QStringLiteral("/sample.md"), QString::fromUtf8(sampleNote));
    window.show();
    // Without this the picture could show a note that is only partly styled.
    editor->textView()->highlighter()->finish();
    QApplication::processEvents();
    // save() picks the image format from the file name's suffix; a failure becomes exit code 1.
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Returns the option's place in argv. 0 can mean absent because argv[0] is the program's name
    // and the search starts at 1.
    const auto option = [&](const char* name) {
        for (int i = 1; i < argc; ++i)
            if (QByteArray(argv[i]) == name)
                return i;
        return 0;
    };
    const int at = option("--screenshot");
    const int latencyAt = option("--latency");
    // Must be set before QApplication is built. A platform chosen by the user is kept, and the
    // screenshot and latency runs use the usual one.
    if (!at && !latencyAt && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Without a file name after the option, the exit code is 2.
    if (at)
        return at + 1 < argc ? screenshot(app, QString::fromLocal8Bit(argv[at + 1])) : 2;
    // Without a number the run takes 60 s per note. Text that isn't a number reads as 0 and is
    // raised to 1.
    if (latencyAt)
        return latencies(latencyAt + 1 < argc ? std::max(1, QByteArray(argv[latencyAt + 1]).toInt()) : 60);
    firstFrame();
    keystroke();
    numberedListPaint();
    return 0;
}
