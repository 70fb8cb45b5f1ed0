// The note editor against a plain QTextEdit: a 1 MB note to its first painted
// frame, a keystroke in the middle of 10,000 paragraphs (the restyle of its
// block, and key to published Markdown), and a paint of the last screen of a
// 10,000-item numbered list. With --screenshot FILE it draws a sample note.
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
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTextBlock>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A note of about `bytes` bytes: headings, paragraphs and lists with styles.
QString generatedNote(qsizetype bytes)
{
    std::mt19937 random(7);
    QString out;
    int n = 0;
    while (out.toUtf8().size() < bytes) {
        for (int k = 0; k < 200 && out.size() < bytes; ++k, ++n) {
            const QString line = BenchText::sentence(random, 12);
            switch (n % 10) {
            case 0: out += QStringLiteral("## ") + line + QStringLiteral("\n\n"); break;
            case 1: out += QStringLiteral("- ") + line + QStringLiteral("\n\t- **") + line + QStringLiteral("**\n\n"); break;
            case 2: out += QStringLiteral("1. ") + line + QStringLiteral("\n2. ") + line + QStringLiteral("\n\n"); break;
            case 3: out += QStringLiteral("- [ ] ") + line + QStringLiteral("\n- [x] ") + line + QStringLiteral("\n\n"); break;
            default: out += line + QStringLiteral(" *") + line + QStringLiteral("*\n\n"); break;
            }
        }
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

void pressKey(QWidget* target, const QString& text)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, text);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, text);
    QApplication::sendEvent(target, &release);
}

void firstFrame()
{
    const QString note = generatedNote(1 << 20);
    double ours = 1e9, plain = 1e9, read = 1e9;
    for (int round = 0; round < 3; ++round) {
        RichTextEditor editor;
        editor.resize(900, 700);
        editor.QWidget::show();
        QApplication::processEvents();
        auto start = Clock::now();
        delete editor.textView()->newNoteDocument(note);
        read = std::min(read, since(start));
        start = Clock::now();
        editor.show(QStringLiteral("/bench.md"), note);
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
    editor->textView()->highlighter()->finish();
    return editor;
}

void keystroke()
{
    const QString note = paragraphs(10000);
    const auto shown = shownEditor(note);
    RichTextEditor& editor = *shown;
    NoteTextView* view = editor.textView();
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
        view->viewport()->repaint();
    }
    // Inside contentsChange, as in a keystroke: the relayout follows once.
    double restyle = 0;
    const auto timing = QObject::connect(view->document(), &QTextDocument::contentsChange, [&] {
        const auto start = Clock::now();
        for (int i = 0; i < keys; ++i)
            view->highlighter()->restyle(view->textCursor().block());
        restyle = since(start) / keys;
    });
    pressKey(view, QStringLiteral("a"));
    QObject::disconnect(timing);

    QTextEdit plainEdit;
    plainEdit.resize(900, 700);
    plainEdit.show();
    plainEdit.setPlainText(note);
    QTextCursor plainMiddle(plainEdit.document()->findBlockByNumber(plainEdit.document()->blockCount() / 2));
    plainMiddle.movePosition(QTextCursor::EndOfBlock);
    plainEdit.setTextCursor(plainMiddle);
    plainEdit.ensureCursorVisible();
    QApplication::processEvents();
    double plain = 0;
    for (int i = 0; i < keys; ++i) {
        const auto start = Clock::now();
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
    for (int i = 0; i < 10000; ++i)
        note += QStringLiteral("%1. item number %1\n").arg(i + 1);
    const auto editor = shownEditor(note);
    NoteTextView* view = editor->textView();
    view->moveCursor(QTextCursor::End);
    view->ensureCursorVisible();
    QApplication::processEvents();
    constexpr int paints = 50;
    auto start = Clock::now();
    for (int i = 0; i < paints; ++i)
        view->viewport()->repaint();
    const double whole = since(start) / paints;
    QImage image(view->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    start = Clock::now();
    for (int i = 0; i < paints; ++i) {
        QPainter painter(&image);
        const QPointF offset(0, -view->verticalScrollBar()->value());
        MarkerPainter::paint(painter, *view->document(), view->style(), offset, QRectF(image.rect()));
    }
    const double markers = since(start) / paints;
    std::printf("paint of the last screen of a 10,000-item numbered list: %.2f ms (markers alone: %.2f ms; last number %d)\n",
                whole, markers, MarkerPainter::number(view->document()->lastBlock()));
}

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
    layout->addWidget(editor, 1);
    controller.setTextView(editor->textView());
    editor->show(QStringLiteral("/sample.md"), QString::fromUtf8(sampleNote));
    window.show();
    editor->textView()->highlighter()->finish();
    QApplication::processEvents();
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(file));
    return saved ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    const int at = [&] {
        for (int i = 1; i + 1 < argc; ++i)
            if (QByteArray(argv[i]) == "--screenshot")
                return i + 1;
        return 0;
    }();
    if (!at && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (at)
        return screenshot(app, QString::fromLocal8Bit(argv[at]));
    firstFrame();
    keystroke();
    numberedListPaint();
    return 0;
}
