#include "widgets/notes/DocumentTextChooser.h"

#include "models/SpeechModel.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <algorithm>

namespace DocumentText {

QString anyCasePattern(const QString& extension)
{
    QString pattern = QStringLiteral("*.");
    for (const QChar c : extension) {
        if (c.toLower() == c.toUpper())
            pattern += c;
        else
            pattern += u'[' + c.toLower() + c.toUpper() + u']';
    }
    return pattern;
}

QFileDialog* chooser(QWidget* parent, bool multiple, bool audio)
{
    QStringList extensions = DocumentText::extensions();
    if (audio)
        extensions += SpeechModel::audioExtensions();
    std::sort(extensions.begin(), extensions.end());
    QStringList patterns;
    for (const QString& extension : extensions)
        patterns.append(anyCasePattern(extension));
    const QString kind = audio ? QCoreApplication::translate("DocumentText", "Documents and recordings")
                               : QCoreApplication::translate("DocumentText", "Documents");
    auto* dialog = new QFileDialog(parent);
    dialog->setWindowTitle(audio ? QCoreApplication::translate("DocumentText", "Choose documents or recordings to make notes of.")
                                 : QCoreApplication::translate("DocumentText", "Choose documents to bring in."));
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->setNameFilter(kind + QStringLiteral(" (") + patterns.join(u' ') + u')');
    dialog->setWindowModality(Qt::WindowModal);
    return dialog;
}

QStringList choose(QWidget* parent, bool multiple, bool audio)
{
    QFileDialog* dialog = chooser(parent, multiple, audio);
    QStringList files;
    if (dialog->exec() == QDialog::Accepted)
        files = dialog->selectedFiles();
    delete dialog;
    return files;
}

} // namespace DocumentText
