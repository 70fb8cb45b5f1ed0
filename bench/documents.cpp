// Figures for document import: a Word document holding 10 MB of text, a ZIP
// bomb that must stop at the inflate cap, and a legacy Word document read
// through LibreOffice. Each document is read in a child process of its own, so
// that its peak memory is its own.
#include "SampleText.h"
#include "TestEnv.h"
#include "ZipWriter.h"
#include "notes/DocumentText.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Override PartName=\"/word/document.xml\" ContentType=\"application/vnd.openxmlformats-officedocument."
    "wordprocessingml.document.main+xml\"/></Types>";

long peakKilobytes()
{
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Runs work in a child process and prints its line there; the parent waits.
void inChild(const std::function<void()>& work)
{
    std::fflush(stdout);
    const pid_t pid = ::fork();
    if (pid == 0) {
        work();
        std::fflush(stdout);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
}

QByteArray wordXml(const QByteArray& text)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
                     "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const QByteArray& line : text.split('\n'))
        xml += "<w:p><w:r><w:t xml:space=\"preserve\">" + line + "</w:t></w:r></w:p>";
    return xml + "</w:body></w:document>";
}

void writeDocx(const QString& path, const QByteArray& documentXml)
{
    ZipWriter zip;
    zip.addFile(QStringLiteral("[Content_Types].xml"), kContentTypes);
    zip.addFile(QStringLiteral("word/document.xml"), documentXml);
    zip.write(path);
}

// Reads the document three times; prints the best time and the peak memory
// above what the process held before.
void measure(const char* what, const QString& path, const char* target)
{
    inChild([&] {
        const long before = peakKilobytes();
        std::vector<double> ms;
        qsizetype chars = 0;
        QString outcome = QStringLiteral("text");
        for (int run = 0; run < 3; ++run) {
            QElapsedTimer timer;
            timer.start();
            try {
                chars = DocumentText::text(path).size();
            } catch (const DocumentText::Failure& f) {
                outcome = QLatin1String(f.code());
            }
            ms.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
        std::printf("%s (%.1f MB file): %s, %lld characters, best %.0f ms, peak memory +%.0f MB (%s)\n", what,
                    double(QFileInfo(path).size()) / 1e6, qPrintable(outcome), qlonglong(chars),
                    *std::min_element(ms.begin(), ms.end()), double(peakKilobytes() - before) / 1024.0, target);
    });
}

// The time is mostly LibreOffice starting with a fresh profile; the size adds little.
void legacyWord(const TestEnv& env, qsizetype textBytes)
{
    if (QStandardPaths::findExecutable(QStringLiteral("soffice")).isEmpty()) {
        std::printf("legacy Word: skipped, soffice is not on the PATH\n");
        return;
    }
    // A flat OpenDocument file made here, turned into .doc by LibreOffice before the clock starts.
    QByteArray flat = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document "
                      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
                      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\" "
                      "office:mimetype=\"application/vnd.oasis.opendocument.text\"><office:body><office:text>";
    for (const QByteArray& line : sampleText(textBytes, 11).split('\n'))
        flat += "<text:p>" + line + "</text:p>";
    const QString name = QStringLiteral("legacy-%1").arg(textBytes);
    const QString source = env.path() + u'/' + name + QStringLiteral(".fodt");
    writeFile(source, flat + "</office:text></office:body></office:document>");
    QProcess convert;
    convert.start(QStringLiteral("soffice"), {QStringLiteral("--headless"),
                                              QStringLiteral("-env:UserInstallation=file://") + env.path() + QStringLiteral("/profile"),
                                              QStringLiteral("--convert-to"), QStringLiteral("doc"),
                                              QStringLiteral("--outdir"), env.path(), source});
    convert.waitForFinished(120'000);
    const QString doc = env.path() + u'/' + name + QStringLiteral(".doc");
    if (!QFileInfo::exists(doc)) {
        std::printf("legacy Word: skipped, LibreOffice made no .doc\n");
        return;
    }
    QElapsedTimer timer;
    timer.start();
    const qsizetype chars = DocumentText::text(doc).size();
    std::printf("legacy Word .doc (%.2f MB, %lld characters) through LibreOffice: %.2f s\n", double(QFileInfo(doc).size()) / 1e6,
                qlonglong(chars), double(timer.nsecsElapsed()) / 1e9);
}

} // namespace

int main()
{
    TestEnv env;
    ensureCoreApplication();
    const QString large = env.path() + QStringLiteral("/large.docx");
    writeDocx(large, wordXml(sampleText(10'000'000, 7)));
    measure("Word document with 10 MB of text", large, "target < 500 ms, < 1024 MB");

    // Built in a child of its own: its 300 MB of content stays out of the parent.
    const QString bomb = env.path() + QStringLiteral("/bomb.docx");
    inChild([&] {
        ZipWriter::Entry entry;
        entry.name = "word/document.xml";
        entry.content = "<w:t>" + QByteArray(300 << 20, 'a') + "</w:t>";
        entry.level = 9;
        ZipWriter zip;
        zip.add(std::move(entry));
        zip.write(bomb);
    });
    measure("ZIP bomb of 300 MB in a Word document", bomb, "target: unreadable, < 1024 MB");

    legacyWord(env, 2'000);
    legacyWord(env, 200'000);
}
