// qel-icon-png: writes the program icon (ProgramPixmap, the picture the window shows) as PNG
// files in the layout of the hicolor icon theme, for the installation, or as one Windows icon
// file, for the Windows program's resources.
//
//   qel-icon-png OUTPUT_FOLDER ICON_NAME SIZE...
//   qel-icon-png --ico FILE SIZE...
//
// The first writes OUTPUT_FOLDER/SIZExSIZE/apps/ICON_NAME.png for each size; the second writes
// FILE as an .ico holding every size as a PNG image (sizes up to 256). Exit code 0 on success, 1
// when a file cannot be written, 2 for bad usage.

#include "artwork.h"

#include <QBuffer>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QSaveFile>

#include <cstdio>

namespace {

QByteArray PngOf(int size) {
    QImage image = ProgramPixmap(size).toImage();
    image.setDevicePixelRatio(1.0);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

void PutLe(QByteArray& out, quint32 value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.append(char((value >> (8 * i)) & 0xFF));
}

// An icon file: the ICONDIR header, one 16-byte entry per image, then the images, each a PNG.
QByteArray IcoOf(const QList<int>& sizes) {
    QList<QByteArray> images;
    for (int size : sizes)
        images << PngOf(size);
    QByteArray ico;
    PutLe(ico, 0, 2); // reserved
    PutLe(ico, 1, 2); // type: icon
    PutLe(ico, quint32(sizes.size()), 2);
    quint32 offset = quint32(6 + 16 * sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        PutLe(ico, quint32(sizes[i] >= 256 ? 0 : sizes[i]), 1); // width; 0 stands for 256
        PutLe(ico, quint32(sizes[i] >= 256 ? 0 : sizes[i]), 1); // height
        PutLe(ico, 0, 1);                                       // no palette
        PutLe(ico, 0, 1);                                       // reserved
        PutLe(ico, 1, 2);                                       // colour planes
        PutLe(ico, 32, 2);                                      // bits per pixel
        PutLe(ico, quint32(images[i].size()), 4);
        PutLe(ico, offset, 4);
        offset += quint32(images[i].size());
    }
    for (const QByteArray& png : images)
        ico += png;
    return ico;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const QStringList args = QGuiApplication::arguments();
    if (args.size() < 4) {
        std::fprintf(stderr, "Usage: qel-icon-png OUTPUT_FOLDER ICON_NAME SIZE...\n"
                             "       qel-icon-png --ico FILE SIZE...\n");
        return 2;
    }
    const bool ico = args[1] == QLatin1String("--ico");
    QList<int> sizes;
    for (int i = 3; i < args.size(); ++i) {
        bool ok = false;
        const int size = args[i].toInt(&ok);
        if (!ok || size < 1 || size > (ico ? 256 : 1024)) {
            std::fprintf(stderr, "qel-icon-png: bad size '%s'\n", qPrintable(args[i]));
            return 2;
        }
        sizes << size;
    }
    if (ico) {
        QSaveFile file(args[2]);
        if (!file.open(QIODevice::WriteOnly) || file.write(IcoOf(sizes)) < 0 || !file.commit()) {
            std::fprintf(stderr, "qel-icon-png: cannot write %s\n", qPrintable(args[2]));
            return 1;
        }
        return 0;
    }
    for (int size : sizes) {
        const QString folder = QString("%1/%2x%2/apps").arg(args[1]).arg(size);
        const QString path = folder + "/" + args[2] + ".png";
        QSaveFile file(path);
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly) ||
            file.write(PngOf(size)) < 0 || !file.commit()) {
            std::fprintf(stderr, "qel-icon-png: cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
