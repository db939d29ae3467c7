#pragma once

#include <QDateTime>
#include <QDialog>

class QLabel;

// The About box: product name, legal notice, version and the date of the program file.
class CAboutDlg : public QDialog {
    Q_OBJECT
public:
    enum { IDD = 100, IDC_NAME = 1091, IDC_VERSION = 1092, IDC_COPYRIGHT = 1093, IDC_DATE = 1094 };

    explicit CAboutDlg(QWidget* parent = nullptr);

    QString Text(int id) const;
    // "%d.%.2d.%.2d" of a file time, in local time.
    static QString DateText(const QDateTime& fileTime);

private:
    QLabel* m_name;
    QLabel* m_copyright;
    QLabel* m_version;
    QLabel* m_date;
};
