/*
 * Fills a small dialog with the program icon, the product strings and the date of the program
 * file, then fixes its size. The constructor sets the label texts once, with DateText formatting
 * the date. Text reads the labels back by control id, so it returns exactly what is on display.
 */
#include "aboutdlg.h"

#include "artwork.h"
#include "version.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("About QEL");
    auto* icon = new QLabel(this);
    icon->setPixmap(ProgramIcon().pixmap(48, 48));
    m_name = new QLabel(QString::fromUtf8(QEL_PRODUCT_NAME), this);
    QFont bold = m_name->font();
    bold.setBold(true);
    m_name->setFont(bold);
    m_copyright = new QLabel(QString::fromUtf8(QEL_LEGAL_COPYRIGHT), this);
    m_version = new QLabel(QString("Ver:%1").arg(QEL_PRODUCT_VERSION), this);
    // Without a readable program file the template's date stays.
    m_date = new QLabel("2020.01.01", this);
    const QFileInfo exe(QCoreApplication::applicationFilePath());
    if (exe.exists())
        m_date->setText(DateText(exe.lastModified()));

    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(16, 16, 16, 12);
    grid->setHorizontalSpacing(16);
    grid->addWidget(icon, 0, 0, 4, 1, Qt::AlignTop);
    grid->addWidget(m_name, 0, 1);
    grid->addWidget(m_copyright, 1, 1);
    grid->addWidget(m_version, 2, 1);
    grid->addWidget(m_date, 3, 1);
    grid->addWidget(ok, 0, 2, Qt::AlignTop);
    // The size hint counts only what is already in the grid, so this has to follow the last
    // addWidget.
    setFixedSize(sizeHint());
}

QString CAboutDlg::Text(int id) const {
    switch (id) {
    case IDC_NAME:
        return m_name->text();
    case IDC_COPYRIGHT:
        return m_copyright->text();
    case IDC_VERSION:
        return m_version->text();
    case IDC_DATE:
        return m_date->text();
    default:
        // An unknown id gives a null string, which also tests as empty.
        return QString();
    }
}

QString CAboutDlg::DateText(const QDateTime& fileTime) {
    const QDate d = fileTime.toLocalTime().date();
    // The precision pads month and day to two digits: 5 March 2021 becomes 2021.03.05.
    return QString::asprintf("%d.%.2d.%.2d", d.year(), d.month(), d.day());
}
