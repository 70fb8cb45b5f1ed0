#pragma once

#include "models/QuorinApp.h"

#include <QMainWindow>
#include <map>

class AgreementView;
class QAction;
class QDialog;
class QMessageBox;
class QStackedWidget;
class RootView;
class UpdateBanner;

// The one window: the agreement gate, the update banner above the navigation
// root, the agreement and speech download sheets, the "Dictation" alert and
// every menu command.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QuorinApp& app, QWidget* parent = nullptr);

    QAction* action(QuorinApp::Command command) const { return actions_.at(command); }
    bool showsAgreementGate() const;
    AgreementView* agreementView() const { return agreement_; }
    RootView* root() const { return root_; }
    UpdateBanner* banner() const { return banner_; }
    QDialog* agreementSheet() const { return agreementSheet_; }
    QDialog* speechDownloadSheet() const { return speechSheet_; }
    QMessageBox* dictationAlert() const { return dictationAlert_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    QAction* add(QMenu* menu, QuorinApp::Command command, const QString& text, const QKeySequence& shortcut = {});
    void refreshCommands();
    void showGate();
    void showDictationError();

    QuorinApp& app_;
    std::map<QuorinApp::Command, QAction*> actions_;
    QStackedWidget* gate_;
    AgreementView* agreement_;
    RootView* root_;
    UpdateBanner* banner_;
    QDialog* agreementSheet_;
    QDialog* speechSheet_;
    QMessageBox* dictationAlert_;
    bool shown_ = false;
};
