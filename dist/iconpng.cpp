// qel-icon-png: writes the program icon (ProgramPixmap, the picture the window shows) as PNG
// files in the layout of the hicolor icon theme, for the installation.
//
//   qel-icon-png OUTPUT_FOLDER ICON_NAME SIZE...
//
// Writes OUTPUT_FOLDER/SIZExSIZE/apps/ICON_NAME.png for each size. Exit code 0 on success, 1
// when a file cannot be written, 2 for bad usage.

#include "artwork.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "Usage: qel-icon-png OUTPUT_FOLDER ICON_NAME SIZE...\n");
        return 2;
    }
    for (int i = 3; i < args.size(); ++i) {
        bool ok = false;
        const int size = args[i].toInt(&ok);
        if (!ok || size < 1 || size > 1024) {
            std::fprintf(stderr, "qel-icon-png: bad size '%s'\n", qPrintable(args[i]));
            return 2;
        }
        const QString folder = QString("%1/%2x%2/apps").arg(args[1]).arg(size);
        const QString path = folder + "/" + args[2] + ".png";
        QImage image = ProgramPixmap(size).toImage();
        image.setDevicePixelRatio(1.0);
        QSaveFile file(path);
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
            !image.save(&file, "PNG") || !file.commit()) {
            std::fprintf(stderr, "qel-icon-png: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
