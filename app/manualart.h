#pragma once

// The program's own pictures as the operation manual shows them. The Markdown names them
// "qel-art:NAME" (for example "qel-art:open"); the PDF typesetter and the manual window both
// take them from here, so the two can never show different pictures.
//
// Needs a QGuiApplication and the GUI thread (the pictures are drawn with QPainter).

#include <QImage>
#include <QStringList>

// Every picture url the manual may use, "qel-art:NAME".
QStringList ManualArtUrls();

// True when url is one of ManualArtUrls().
bool IsManualArt(const QString& url);

// Size at which the manual shows the picture, in points (1/72 inch); 0 for an unknown url.
// This is the width; the height is the width times ManualArtAspect.
qreal ManualArtPoints(const QString& url);
// Height over width of the picture: 1 for the square ones, 0 for an unknown url.
qreal ManualArtAspect(const QString& url);

// The picture drawn at scale times its 32-pixel (toolbar), 24-pixel (counter button), 128-pixel
// (program icon) or 640 x 300-pixel (chart of the system page) design size, devicePixelRatio 1; a null image for an unknown url. scale below
// 0.25 is taken as 1.
QImage ManualArtImage(const QString& url, qreal scale);
