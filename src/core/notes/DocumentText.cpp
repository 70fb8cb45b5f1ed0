#include "notes/DocumentText.h"

#include "base/QuorinError.h"
#include "base/RegularFile.h"
#include "base/Unicode.h"
#include "notes/DocumentReader.h"
#include "notes/HtmlReader.h"
#include "notes/RtfReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>
#include <mutex>
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page.h>
#include <csignal>
#include <unistd.h>

namespace {

using Failure = DocumentText::Failure;
using DocumentReader::LineTrim;

// A document file read whole, and the text made from it, stay below these.
constexpr qint64 kMaxFileBytes = qint64(256) << 20;
constexpr qsizetype kMaxTextChars = qsizetype(64) << 20;
constexpr int kLibreOfficeMilliseconds = 60'000;

// Interface texts for the application's catalogue (source files are UTF-8),
// each with the Danish it gets there.
// da: "Quorin kunne ikke læse “%1”."
const char* const kUnreadable = QT_TRANSLATE_NOOP("DocumentText", "Quorin could not read “%1”.");
// da: "“%1” har ingen tekst, som Quorin kan læse. En scannet PDF indeholder billeder af sider, ikke tekst."
const char* const kEmpty =
    QT_TRANSLATE_NOOP("DocumentText", "“%1” has no text Quorin can read. A scanned PDF holds pictures of pages, not text.");
// da: "Quorin kan ikke læse “%1”: denne slags dokument understøttes ikke."
const char* const kUnsupported = QT_TRANSLATE_NOOP("DocumentText", "Quorin cannot read “%1”: this kind of document is not supported.");
// da: "For at læse “%1” skal LibreOffice være installeret."
const char* const kNeedsLibreOffice = QT_TRANSLATE_NOOP("DocumentText", "Reading “%1” needs LibreOffice.");

QByteArray readFile(const QString& path, const QString& name)
{
    try {
        return RegularFile::read(path, kMaxFileBytes);
    } catch (const QuorinError&) {
        throw Failure::unreadable(name); // the reason is not reported, only the file
    }
}

// Strict: text that is not UTF-8 is some other encoding we would garble.
QString utf8Text(const QString& path, const QString& name)
{
    const QByteArray bytes = readFile(path, name);
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw Failure::unreadable(name);
    return text;
}

void ignorePopplerMessage(const std::string&, void*) {}

QString pdfText(const QString& path, const QString& name)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(ignorePopplerMessage, nullptr); });
    const QByteArray bytes = readFile(path, name);
    const std::unique_ptr<poppler::document> document(poppler::document::load_from_raw_data(bytes.constData(), int(bytes.size())));
    if (!document || document->is_locked())
        throw Failure::unreadable(name);
    QStringList pages;
    qsizetype total = 0;
    for (int i = 0; i < document->pages(); ++i) {
        const std::unique_ptr<poppler::page> page(document->create_page(i));
        if (!page)
            continue;
        // The lines as drawn: the default layout already mends hyphens at line
        // ends, also after digits and before capitals, which joinWrappedLines
        // keeps apart.
        const poppler::byte_array utf8 = page->text(poppler::rectf(), poppler::page::raw_order_layout).to_utf8();
        QString text = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
        if (text.trimmed().isEmpty())
            continue;
        total += text.size();
        if (total > kMaxTextChars)
            throw Failure::unreadable(name);
        pages << DocumentReader::joinWrappedLines(text, LineTrim::spacesAndTabs);
    }
    return pages.join(QStringLiteral("\n\n"));
}

QString rtfText(const QString& path, const QString& name)
{
    const std::optional<QString> text = RtfReader::text(readFile(path, name), kMaxTextChars);
    if (!text)
        throw Failure::unreadable(name);
    return *text;
}

QString htmlText(const QString& path, const QString& name)
{
    const std::optional<QString> text = HtmlReader::text(readFile(path, name), kMaxTextChars);
    if (!text)
        throw Failure::unreadable(name);
    return *text;
}

QString wordOrOpenDocumentText(const QString& path)
{
    try {
        return DocumentReader::text(path);
    } catch (const DocumentReader::Failure& f) {
        switch (f.kind()) {
        case DocumentReader::Failure::Kind::empty:
            throw Failure::empty(f.name());
        case DocumentReader::Failure::Kind::unsupported:
            throw Failure::unsupported(f.name());
        case DocumentReader::Failure::Kind::unreadable:
            break;
        }
        throw Failure::unreadable(f.name());
    }
}

// LibreOffice converts the file to UTF-8 text in a folder of our own, with a
// profile of its own so that it neither joins a running LibreOffice nor
// touches the user's settings.
QString legacyWordText(const QString& path, const QString& name)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty())
        throw Failure::needsLibreOffice(name);
    try {
        RegularFile::open(path); // a FIFO or a folder would leave LibreOffice waiting
    } catch (const QuorinError&) {
        throw Failure::unreadable(name);
    }
    const QTemporaryDir work;
    if (!work.isValid())
        throw Failure::unreadable(name);
    const QFileInfo source(path);
    QProcess process;
    process.setProgram(soffice);
    process.setArguments({QStringLiteral("--headless"),
                          QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(work.path() + QStringLiteral("/p")).toString(QUrl::FullyEncoded),
                          QStringLiteral("--convert-to"), QStringLiteral("txt:Text (encoded):UTF8"),
                          QStringLiteral("--outdir"), work.path(), source.absoluteFilePath()});
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // Its own process group, so that a hung conversion is stopped whole
    // (soffice starts the real program as a child).
    process.setChildProcessModifier([] { ::setpgid(0, 0); });
    process.start();
    if (!process.waitForStarted())
        throw Failure::unreadable(name);
    if (!process.waitForFinished(kLibreOfficeMilliseconds)) {
        ::kill(-pid_t(process.processId()), SIGKILL);
        process.waitForFinished();
        throw Failure::unreadable(name);
    }
    QByteArray bytes = readFile(work.path() + u'/' + source.completeBaseName() + QStringLiteral(".txt"), name);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    return Unicode::decodeUtf8(bytes.toStdString());
}

QString rawText(const QString& path, const QString& kind, const QString& name)
{
    if (kind == QLatin1String("pdf"))
        return pdfText(path, name);
    if (kind == QLatin1String("txt") || kind == QLatin1String("md") || kind == QLatin1String("markdown"))
        return utf8Text(path, name);
    if (kind == QLatin1String("docx") || kind == QLatin1String("odt"))
        return wordOrOpenDocumentText(path);
    if (kind == QLatin1String("rtf"))
        return rtfText(path, name);
    if (kind == QLatin1String("rtfd"))
        return rtfText(path + QStringLiteral("/TXT.rtf"), name);
    if (kind == QLatin1String("html") || kind == QLatin1String("htm"))
        return htmlText(path, name);
    if (kind == QLatin1String("doc"))
        return legacyWordText(path, name);
    throw Failure::unsupported(name);
}

} // namespace

namespace DocumentText {

Failure::Failure(Kind kind, QString name, const char* message)
    : kind_(kind)
    , name_(std::move(name))
    , message_(message)
    , what_(QString::fromUtf8(message_).arg(name_).toStdString())
{
}

Failure Failure::unreadable(const QString& name) { return Failure(Kind::unreadable, name, kUnreadable); }
Failure Failure::empty(const QString& name) { return Failure(Kind::empty, name, kEmpty); }
Failure Failure::unsupported(const QString& name) { return Failure(Kind::unsupported, name, kUnsupported); }
Failure Failure::needsLibreOffice(const QString& name) { return Failure(Kind::unsupported, name, kNeedsLibreOffice); }

QString Failure::description() const { return QCoreApplication::translate("DocumentText", message_).arg(name_); }

const QStringList& extensions()
{
    static const QStringList all{QStringLiteral("pdf"), QStringLiteral("docx"), QStringLiteral("doc"), QStringLiteral("rtf"),
                                 QStringLiteral("rtfd"), QStringLiteral("odt"), QStringLiteral("html"), QStringLiteral("htm"),
                                 QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("markdown")};
    return all;
}

QString text(const QString& path)
{
    const QFileInfo file(QDir::cleanPath(path));
    const QString name = file.fileName();
    const QString raw = rawText(file.filePath(), file.suffix().toLower(), name);
    const QString tidied = DocumentReader::tidy(raw, LineTrim::spacesAndTabs);
    if (tidied.isEmpty())
        throw Failure::empty(name);
    return tidied;
}

} // namespace DocumentText
