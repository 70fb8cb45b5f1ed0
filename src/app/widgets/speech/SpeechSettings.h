#pragma once

#include <QWidget>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class SpeechModel;

// The dictation section of the settings: the download's progress, the style
// of dictated text, or the offer to download the speech model.
class SpeechSettings : public QWidget {
    Q_OBJECT

public:
    explicit SpeechSettings(SpeechModel& speech, QWidget* parent = nullptr);

    QWidget* currentContent() const;
    QWidget* downloadingContent() const { return downloading_; }
    QWidget* styleContent() const { return styles_; }
    QWidget* offerContent() const { return offer_; }
    QRadioButton* formattedButton() const { return formatted_; }
    QRadioButton* automaticButton() const { return automatic_; }
    QPushButton* downloadButton() const { return download_; }
    QString explanation() const;

private:
    void refresh();

    SpeechModel& speech_;
    QStackedWidget* stack_;
    QWidget* downloading_;
    QProgressBar* progress_;
    QLabel* detail_;
    QWidget* styles_;
    QButtonGroup* group_;
    QRadioButton* formatted_;
    QRadioButton* automatic_;
    QLabel* explanation_;
    QWidget* offer_;
    QPushButton* download_;
};
