#pragma once

#include <QDialog>
#include <QString>

#include <memory>

class QLabel;
class QLineEdit;
class QSettings;

// The program's settings store: the organisation the program sets (its own name when it sets
// none) and the application name. On Linux ~/.config/QEL/QEL.conf.
std::unique_ptr<QSettings> ProgramSettings();

// The production station's set-up, kept between runs in ProgramSettings().
struct StationSettings {
    QString station;      // empty: the host name
    QString operatorName; // may be empty
    QString logTarget;    // SQLite path or postgresql://user@host[:port]/dbname; empty: the
                          // default SQLite file. Never holds a password.
    bool verify = true;   // "下载后校验"
    bool acoustic = false; // "声学测试" after each download
    QString limitsPath;    // the acoustic test's limits file
    QString acousticInput; // the audio input with the microphone (empty: the default input)

    static StationSettings Load();
    void Save() const;
};

// "设置": station name, operator and unit log of the download dialog. OK stores them only when
// they can be used; otherwise the reason is shown in red and the dialog stays open with what was
// typed.
class CStationDlg : public QDialog {
    Q_OBJECT
public:
    explicit CStationDlg(QWidget* parent);

    // Checks the fields and stores them. Returns false, with the reason shown, when the log
    // target cannot be used, or when a password had to be taken out of its URL (the field then
    // shows the URL without it, and the next OK stores that).
    bool Apply();
    void accept() override;

    QLineEdit* StationEdit() const { return m_station; }
    QLineEdit* OperatorEdit() const { return m_operator; }
    QLineEdit* LogEdit() const { return m_log; }
    QString Message() const;

private:
    void OnBrowse();
    void ShowMessage(const QString& text);

    QLineEdit* m_station = nullptr;
    QLineEdit* m_operator = nullptr;
    QLineEdit* m_log = nullptr;
    QLabel* m_message = nullptr;
};
