#pragma once

#include "notes/DocumentText.h"

#include <QStringList>

class QFileDialog;
class QWidget;

// The open dialog for documents to bring in (and recordings, when asked):
// the widgets' side of DocumentText.
namespace DocumentText {

// "*.[pP][dD][fF]" for "pdf": the file systems here tell case apart.
QString anyCasePattern(const QString& extension);
// The dialog, set up but not shown; without a title, the notes import's.
QFileDialog* chooser(QWidget* parent, bool multiple, bool audio, const QString& title = {});
// Shows the dialog and waits; the chosen files, none when cancelled.
QStringList choose(QWidget* parent, bool multiple, bool audio, const QString& title = {});

} // namespace DocumentText
