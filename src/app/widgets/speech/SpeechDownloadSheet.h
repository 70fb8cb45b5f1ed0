#pragma once

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;
class SpeechModel;

// The window-modal offer to download the speech model: what it is, its
// licence, the download's progress or failure, "Not Now" (Escape) and
// "Download" (Return). Not Now only hides it; a running download goes on.
class SpeechDownloadSheet : public QDialog {
    Q_OBJECT

public:
    explicit SpeechDownloadSheet(SpeechModel& speech, QWidget* parent = nullptr);

    QProgressBar* progressBar() const { return progress_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* failureLabel() const { return failure_; }
    QPushButton* notNowButton() const { return notNow_; }
    QPushButton* downloadButton() const { return download_; }

    // The organisation that publishes the speech model.
    static QString publisher();

private:
    void refresh();

    SpeechModel& speech_;
    QProgressBar* progress_;
    QLabel* detail_;
    QLabel* failure_;
    QPushButton* notNow_;
    QPushButton* download_;
};
