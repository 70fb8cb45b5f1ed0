#pragma once

#include "models/QuorinApp.h"

#include <QMainWindow>
#include <QPointer>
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
// every menu command. A control that goes away with the keyboard hands it to
// the page shown.
class MainWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit MainWindow(QuorinApp& app, QWidget* parent = nullptr);
    ~MainWindow() override;

    QAction* action(QuorinApp::Command command) const { return actions_.at(command); }
    bool showsAgreementGate() const;
    AgreementView* agreementView() const { return agreement_; }
    RootView* root() const { return root_; }
    UpdateBanner* banner() const { return banner_; }
    QDialog* agreementSheet() const { return agreementSheet_; }
    QDialog* speechDownloadSheet() const { return speechSheet_; }
    QMessageBox* dictationAlert() const { return dictationAlert_; }
    // Shows the window in front, as a second start or a hand-over asks.
    void bringForward();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    QAction* add(QMenu* menu, QuorinApp::Command command, const QString& text, const QKeySequence& shortcut = {});
    void refreshCommands();
    void showGate();
    void showDictationError();
    void keysLeft(QWidget* from, QWidget* to);
    void setSheetVisible(QDialog* sheet, bool visible);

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
    // What had the keyboard when another window took it.
    QPointer<QWidget> keysWhenLeft_;
    bool leftWithKeys_ = false;
    // Activated with the keyboard nowhere, as while a reply is written.
    bool keysWait_ = false;
};
