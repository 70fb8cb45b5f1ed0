#include "models/AppLanguage.h"
#include "models/ErrorText.h"
#include "models/NotesModel.h"
#include "models/QuorinApp.h"
#include "models/SpeechModel.h"
#include "widgets/common/AppStyle.h"
#include "widgets/shell/MainWindow.h"
#include "widgets/speech/MicrophoneCapture.h"
#include "widgets/shell/QuitSignals.h"
#include "widgets/common/QuorinMark.h"
#include "widgets/shell/ServicesProvider.h"
#include "widgets/shell/SingleInstance.h"

#include "base/Unicode.h"
#include "notes/DocumentText.h"

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QTimer>
#include <QIcon>
#include <QPixmap>
#include <QSessionManager>
#include <QLocale>
#include <QSettings>

#include <cstdio>
#include <cstdlib>

namespace {

struct HandOver {
    QString task;
    QString text;
};

// The .desktop file's name: the window's app id, and the name the writing
// hand-over owns on the session bus (which needs two parts or more).
const QString appId = QStringLiteral("dk.quorin.Quorin");

void complain(const QString& message) { std::fprintf(stderr, "quorin: %s\n", qPrintable(message)); }

// "--task proofread|summarize|open [FILE|-]": the text of FILE, of standard
// input for "-", else of the clipboard. Nothing when the arguments ask for no
// hand-over; exits with a message when they ask for one that cannot be made.
std::optional<HandOver> handOverFromArguments(const QStringList& arguments)
{
    const qsizetype at = arguments.indexOf(QStringLiteral("--task"));
    if (at < 0)
        return std::nullopt;
    const QString task = arguments.value(at + 1);
    if (!QuorinApp::isHandOverTask(task)) {
        complain(QStringLiteral("--task takes proofread, summarize or open, then a file, - for standard input, or nothing for the clipboard"));
        std::exit(1);
    }
    const QString source = arguments.value(at + 2);
    QString text;
    if (source == QLatin1String("-")) {
        // A byte past the limit is enough to refuse; the rest is never read.
        QFile input;
        QByteArray bytes;
        if (input.open(stdin, QIODevice::ReadOnly)) {
            while (bytes.size() <= SingleInstance::textLimit) {
                const QByteArray piece = input.read(1 << 20);
                if (piece.isEmpty())
                    break;
                bytes += piece;
            }
        }
        text = Unicode::decodeUtf8(std::string_view(bytes.constData(), size_t(bytes.size())));
    } else if (!source.isEmpty()) {
        try {
            text = DocumentText::text(source);
        } catch (const std::exception& error) {
            complain(errorText(error));
            std::exit(1);
        }
    } else {
        text = QApplication::clipboard()->text();
    }
    if (text.trimmed().isEmpty()) {
        complain(source.isEmpty() ? QStringLiteral("the clipboard holds no text (on Wayland only a focused window may read it: pipe the text in with \"quorin --task %1 -\")").arg(task)
                                  : QStringLiteral("there is no text to hand over"));
        std::exit(1);
    }
    if (text.toUtf8().size() > SingleInstance::textLimit) {
        complain(QStringLiteral("the text is longer than 64 MB, more than can be handed over"));
        std::exit(1);
    }
    return HandOver{task, text};
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Quorin"));
    QApplication::setApplicationName(QStringLiteral("Quorin"));
    QApplication::setDesktopFileName(appId);

    const std::optional<HandOver> handOver = handOverFromArguments(QApplication::arguments());
    SingleInstance instance;
    if (handOver ? instance.handOverToRunning(handOver->task, handOver->text) : instance.raiseRunning())
        return 0;
    instance.listen();

    AppStyle::installTranslations(app, AppLanguage::startup(QLocale::system().uiLanguages()));
    AppStyle::installStyle();
    AppStyle::applyAccent(app);
    // The installed theme icon, else the mark drawn now.
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("quorin"), QPixmap::fromImage(QuorinMark::image(256))));

    SpeechModel::setRecorderFactory([] { return std::make_unique<MicrophoneCapture>(); });
    auto* quorin = new QuorinApp;
    auto* window = new MainWindow(*quorin);
    QObject::connect(&instance, &SingleInstance::raiseRequested, window, &MainWindow::bringForward);
    QObject::connect(&instance, &SingleInstance::handOverRequested, quorin, &QuorinApp::handOver);
    // Other programs may have changed the notes meanwhile; a session that
    // ends must not lose the open note's edits.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, quorin, [quorin](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            quorin->notes().refreshFromDisk();
    });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, quorin, [quorin](QSessionManager&) { quorin->notes().save(); });
    QuitSignals quitSignals;
    window->show();
    // Other programs reach the writing page once the window is there.
    ServicesProvider services([quorin, window](const QString& task, const QString& text) {
        if (quorin->handOver(task, text))
            window->bringForward();
    });
    // Without a session bus the command line and the .desktop actions still hand text over.
    services.registerOn(QDBusConnection::sessionBus(), appId);
    if (handOver)
        QTimer::singleShot(0, quorin, [quorin, handOver] { quorin->handOver(handOver->task, handOver->text); });
    const int code = app.exec();

    // Replies, loads and downloads are stopped or left behind, never awaited.
    quorin->quit();
    std::fflush(nullptr);
    std::_Exit(code);
}
