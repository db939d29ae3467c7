#include "artwork.h"

#include <QFont>
#include <QHash>
#include <QIconEngine>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// One palette for every picture. Outlines are drawn 1 logical pixel wide on half-pixel
// coordinates, so their edges fall on pixel boundaries at ratio 1 and at ratio 2.
const QColor kInk(0x2b, 0x33, 0x3d);
const QColor kPaper(0xff, 0xff, 0xff);
const QColor kSteel(0x9a, 0xa6, 0xb2);
const QColor kSteelDark(0x5f, 0x6b, 0x78);
const QColor kBlue(0x2f, 0x6f, 0xb5);
const QColor kBrightBlue(0x23, 0x82, 0xe0);
const QColor kAmber(0xf2, 0xb3, 0x3d);
const QColor kAmberDark(0xd0, 0x8a, 0x1e);
const QColor kGreen(0x2e, 0xa0, 0x45);
const QColor kGreenDark(0x1d, 0x73, 0x30);
const QColor kRed(0xd9, 0x32, 0x2b);
const QColor kCabinet(0x3d, 0x47, 0x54);
const QColor kCabinetDark(0x22, 0x29, 0x32);

// Badge colours of Mode1..Mode5: far apart in hue, none of them the "connected" green.
const QColor kModeColours[5] = {
    QColor(0x2f, 0x6f, 0xb5), // blue
    QColor(0x14, 0x94, 0x8c), // teal
    QColor(0xe0, 0x84, 0x14), // orange
    QColor(0x7d, 0x4c, 0xb3), // violet
    QColor(0xc9, 0x34, 0x62), // rose
};

constexpr int kToolbarSize = 32;
constexpr int kClearSize = 24;

qreal SaneRatio(qreal dpr) {
    return (std::isfinite(dpr) && dpr >= 0.25) ? dpr : 1.0;
}

// A transparent image of logical x logical pixels at the given ratio; QPainter on it works in
// logical coordinates.
QImage NewCanvas(int logical, qreal dpr) {
    const int physical = std::max(1, int(std::lround(logical * dpr)));
    QImage image(physical, physical, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setDevicePixelRatio(qreal(physical) / logical);
    return image;
}

void Prepare(QPainter& p) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

QPen Outline(const QColor& colour, qreal width = 1.0) {
    QPen pen(colour, width);
    pen.setJoinStyle(Qt::RoundJoin);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

// A top-to-bottom shading from a lighter tint of base to base itself.
QLinearGradient Shade(const QColor& base, qreal top, qreal bottom, int lighter = 125) {
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0.0, base.lighter(lighter));
    g.setColorAt(1.0, base);
    return g;
}

// The outline of text in a bold sans-serif font, scaled to fill box (aspect kept) and centred.
QPainterPath TextPath(const QString& text, const QRectF& box) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setWeight(QFont::Bold);
    font.setPixelSize(100);
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF bounds = path.boundingRect();
    if (bounds.width() <= 0 || bounds.height() <= 0)
        return path;
    const qreal scale = std::min(box.width() / bounds.width(), box.height() / bounds.height());
    QTransform t;
    t.translate(box.center().x(), box.center().y());
    t.scale(scale, scale);
    t.translate(-bounds.center().x(), -bounds.center().y());
    return t.map(path);
}

// ---- toolbar pictures, drawn on a 32 x 32 logical canvas ----

void DrawOpen(QPainter& p) {
    // Back of the folder with its tab.
    QPainterPath back;
    back.moveTo(3.5, 8.5);
    back.quadTo(3.5, 6.5, 5.5, 6.5);
    back.lineTo(11.0, 6.5);
    back.lineTo(13.5, 9.0);
    back.lineTo(26.0, 9.0);
    back.quadTo(27.5, 9.0, 27.5, 10.5);
    back.lineTo(27.5, 26.5);
    back.lineTo(3.5, 26.5);
    back.closeSubpath();
    p.setPen(Outline(kInk));
    p.setBrush(Shade(kAmberDark, 6.5, 26.5, 115));
    p.drawPath(back);

    // A sheet inside.
    p.setBrush(kPaper);
    p.drawRect(QRectF(7.5, 11.5, 17.0, 9.0));
    p.setPen(Outline(kSteel));
    p.drawLine(QPointF(10.5, 14.5), QPointF(21.5, 14.5));
    p.drawLine(QPointF(10.5, 17.0), QPointF(19.0, 17.0));

    // The front flap, swung open.
    QPainterPath front;
    front.moveTo(8.0, 15.5);
    front.lineTo(30.0, 15.5);
    front.quadTo(30.8, 15.5, 30.5, 16.4);
    front.lineTo(27.5, 26.5);
    front.lineTo(3.5, 26.5);
    front.lineTo(6.8, 16.4);
    front.quadTo(7.1, 15.5, 8.0, 15.5);
    front.closeSubpath();
    p.setPen(Outline(kInk));
    p.setBrush(Shade(kAmber, 15.5, 26.5, 118));
    p.drawPath(front);
}

void DrawSave(QPainter& p) {
    // Body with the cut corner of a floppy disk.
    QPainterPath body;
    body.moveTo(6.5, 4.5);
    body.lineTo(23.5, 4.5);
    body.lineTo(27.5, 8.5);
    body.lineTo(27.5, 25.5);
    body.quadTo(27.5, 27.5, 25.5, 27.5);
    body.lineTo(6.5, 27.5);
    body.quadTo(4.5, 27.5, 4.5, 25.5);
    body.lineTo(4.5, 6.5);
    body.quadTo(4.5, 4.5, 6.5, 4.5);
    body.closeSubpath();
    p.setPen(Outline(kInk));
    p.setBrush(Shade(kBlue, 4.5, 27.5, 130));
    p.drawPath(body);

    // Metal shutter with its window.
    p.setBrush(Shade(QColor(0xcf, 0xd7, 0xdf), 4.5, 12.5, 112));
    p.drawRect(QRectF(9.5, 4.5, 12.0, 8.0));
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawRect(QRectF(17.0, 6.0, 3.0, 5.0));

    // Label.
    p.setPen(Outline(kInk));
    p.setBrush(kPaper);
    p.drawRoundedRect(QRectF(8.5, 16.5, 15.0, 11.0), 1.0, 1.0);
    p.setPen(Outline(kSteel));
    p.drawLine(QPointF(11.0, 20.5), QPointF(21.0, 20.5));
    p.drawLine(QPointF(11.0, 23.5), QPointF(21.0, 23.5));
}

void DrawOption(QPainter& p) {
    const QPointF c(16.0, 16.0);
    constexpr int teeth = 8;
    constexpr qreal outer = 13.5, root = 10.0;
    constexpr qreal tipHalf = 9.0, rootHalf = 14.0; // half widths of a tooth in degrees
    QPainterPath gear;
    for (int i = 0; i < teeth; ++i) {
        const qreal a = 360.0 / teeth * i + 22.5 / 2;
        const qreal angles[4] = {a - rootHalf, a - tipHalf, a + tipHalf, a + rootHalf};
        const qreal radii[4] = {root, outer, outer, root};
        for (int k = 0; k < 4; ++k) {
            const qreal rad = angles[k] * M_PI / 180.0;
            const QPointF pt = c + QPointF(radii[k] * std::cos(rad), -radii[k] * std::sin(rad));
            if (i == 0 && k == 0)
                gear.moveTo(pt);
            else
                gear.lineTo(pt);
        }
    }
    gear.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(c, 4.5, 4.5);
    gear = gear.subtracted(hole);

    QLinearGradient g(0, 2.5, 0, 29.5);
    g.setColorAt(0.0, kSteel.lighter(120));
    g.setColorAt(1.0, kSteelDark);
    p.setPen(Outline(kInk));
    p.setBrush(g);
    p.drawPath(gear);

    // A raised ring between the teeth and the hole.
    p.setPen(Outline(kSteel.lighter(125)));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 7.5, 7.5);
}

void DrawModeBadge(QPainter& p, int mode) {
    const QColor base = kModeColours[mode];
    const QRectF badge(3.5, 3.5, 25.0, 25.0);
    p.setPen(Outline(base.darker(150)));
    p.setBrush(Shade(base, badge.top(), badge.bottom(), 135));
    p.drawRoundedRect(badge, 6.0, 6.0);

    // Gloss on the upper half.
    QPainterPath gloss;
    gloss.addRoundedRect(badge.adjusted(1.5, 1.5, -1.5, -1.5), 4.5, 4.5);
    QPainterPath upper;
    upper.addRect(QRectF(0, 0, 32, 14.5));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 45));
    p.drawPath(gloss.intersected(upper));

    const QPainterPath digit = TextPath(QString::number(mode + 1), QRectF(8.0, 7.0, 16.0, 18.0));
    p.setPen(QPen(base.darker(170), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(digit.translated(0.0, 0.6));
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawPath(digit);
}

// A small two-way cabinet in box: tweeter above, woofer below.
void DrawCabinet(QPainter& p, const QRectF& box) {
    p.setPen(Outline(kInk));
    QLinearGradient g(box.left(), box.top(), box.right(), box.bottom());
    g.setColorAt(0.0, kCabinet.lighter(130));
    g.setColorAt(1.0, kCabinetDark);
    p.setBrush(g);
    p.drawRoundedRect(box, 2.5, 2.5);

    const qreal cx = box.center().x();
    const QPointF tweeter(cx, box.top() + box.height() * 0.24);
    const QPointF woofer(cx, box.top() + box.height() * 0.64);
    const qreal rw = std::min(box.width() * 0.36, box.height() * 0.26);
    const qreal rt = rw * 0.45;

    p.setPen(Outline(kInk, 0.8));
    p.setBrush(QColor(0xc9, 0xd1, 0xd9));
    p.drawEllipse(woofer, rw, rw);
    QRadialGradient cone(woofer, rw * 0.8, woofer - QPointF(rw * 0.3, rw * 0.3));
    cone.setColorAt(0.0, QColor(0xb4, 0xbe, 0xc8));
    cone.setColorAt(1.0, QColor(0x5e, 0x69, 0x75));
    p.setBrush(cone);
    p.drawEllipse(woofer, rw * 0.72, rw * 0.72);
    p.setBrush(kInk);
    p.drawEllipse(woofer, rw * 0.25, rw * 0.25);

    p.setBrush(QColor(0xc9, 0xd1, 0xd9));
    p.drawEllipse(tweeter, rt, rt);
    p.setBrush(QColor(0x4a, 0x54, 0x60));
    p.drawEllipse(tweeter, rt * 0.5, rt * 0.5);
}

void DrawDownload(QPainter& p) {
    DrawCabinet(p, QRectF(12.5, 3.5, 16.0, 25.0));

    // A bold arrow pointing down into the speaker, with a white halo to part it from the
    // cabinet.
    QPainterPath arrow;
    arrow.moveTo(6.0, 2.5);
    arrow.lineTo(12.0, 2.5);
    arrow.lineTo(12.0, 14.0);
    arrow.lineTo(16.5, 14.0);
    arrow.lineTo(9.0, 23.5);
    arrow.lineTo(1.5, 14.0);
    arrow.lineTo(6.0, 14.0);
    arrow.closeSubpath();
    p.setPen(QPen(kPaper, 3.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(arrow);
    p.setPen(Outline(kBlue.darker(140)));
    p.setBrush(Shade(kBrightBlue, 2.5, 23.5, 135));
    p.drawPath(arrow);

    // The "to the device" bar under the arrow.
    p.setPen(Outline(kBlue.darker(140)));
    p.setBrush(kBrightBlue);
    p.drawRoundedRect(QRectF(2.5, 26.0, 13.0, 2.5), 1.0, 1.0);
}

void DrawHelp(QPainter& p) {
    const QPointF c(16.0, 16.0);
    QRadialGradient g(QPointF(12.0, 10.0), 18.0);
    g.setColorAt(0.0, kBrightBlue.lighter(135));
    g.setColorAt(1.0, kBlue);
    p.setPen(Outline(kBlue.darker(150)));
    p.setBrush(g);
    p.drawEllipse(c, 13.5, 13.5);
    const QPainterPath mark = TextPath(QStringLiteral("?"), QRectF(9.0, 6.0, 14.0, 20.0));
    p.setPen(Qt::NoPen);
    p.setBrush(kPaper);
    p.drawPath(mark);
}

// A plug (cable on the left, two pins pointing right) and a socket (cable on the right), drawn
// along the x axis around the origin; the caller rotates. gap is the distance between the
// plug's face and the socket's face; 0 means plugged in.
void DrawConnector(QPainter& p, qreal gap, const QColor& body, const QColor& edge) {
    const qreal half = gap / 2.0;
    const QPen cablePen(kInk, 3.0, Qt::SolidLine, Qt::RoundCap);

    // Cables.
    p.setPen(cablePen);
    p.drawLine(QPointF(-19.0, 0.0), QPointF(-half - 6.0, 0.0));
    p.drawLine(QPointF(half + 6.0, 0.0), QPointF(19.0, 0.0));

    // Pins of the plug; hidden in the socket when plugged in.
    if (gap > 0) {
        p.setPen(Outline(edge, 0.8));
        p.setBrush(QColor(0xe3, 0xe7, 0xeb));
        p.drawRect(QRectF(-half, -3.6, 4.5, 2.0));
        p.drawRect(QRectF(-half, 1.6, 4.5, 2.0));
    }

    QLinearGradient g(0, -6.0, 0, 6.0);
    g.setColorAt(0.0, body.lighter(135));
    g.setColorAt(1.0, body);
    p.setPen(Outline(edge));
    p.setBrush(g);
    // Plug body: narrow at the cable, wide at the face.
    QPainterPath plug;
    plug.moveTo(-half - 9.0, -3.0);
    plug.lineTo(-half - 6.5, -6.0);
    plug.lineTo(-half, -6.0);
    plug.lineTo(-half, 6.0);
    plug.lineTo(-half - 6.5, 6.0);
    plug.lineTo(-half - 9.0, 3.0);
    plug.closeSubpath();
    p.drawPath(plug);
    QPainterPath socket;
    socket.moveTo(half + 9.0, -3.0);
    socket.lineTo(half + 6.5, -6.0);
    socket.lineTo(half, -6.0);
    socket.lineTo(half, 6.0);
    socket.lineTo(half + 6.5, 6.0);
    socket.lineTo(half + 9.0, 3.0);
    socket.closeSubpath();
    p.drawPath(socket);
}

void DrawLink(QPainter& p, bool on) {
    p.save();
    p.translate(16.0, 16.0);
    p.rotate(-45.0);
    if (on)
        DrawConnector(p, 0.0, kGreen, kGreenDark);
    else
        DrawConnector(p, 9.0, kSteel, kSteelDark);
    p.restore();

    if (on) {
        // A lit lamp in the free corner.
        QRadialGradient lamp(QPointF(7.0, 7.0), 5.0, QPointF(6.0, 6.0));
        lamp.setColorAt(0.0, kGreen.lighter(160));
        lamp.setColorAt(1.0, kGreen);
        p.setPen(Outline(kGreenDark));
        p.setBrush(lamp);
        p.drawEllipse(QPointF(7.0, 7.0), 4.0, 4.0);
    } else {
        // A red cross in the free corner.
        p.setPen(QPen(kRed, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(3.5, 3.5), QPointF(10.5, 10.5));
        p.drawLine(QPointF(10.5, 3.5), QPointF(3.5, 10.5));
    }
}

void DrawToolbarArt(QPainter& p, ToolbarArt art) {
    switch (art) {
    case ToolbarArt::Open:
        DrawOpen(p);
        break;
    case ToolbarArt::Save:
        DrawSave(p);
        break;
    case ToolbarArt::Option:
        DrawOption(p);
        break;
    case ToolbarArt::Mode1:
    case ToolbarArt::Mode2:
    case ToolbarArt::Mode3:
    case ToolbarArt::Mode4:
    case ToolbarArt::Mode5:
        DrawModeBadge(p, int(art) - int(ToolbarArt::Mode1));
        break;
    case ToolbarArt::Download:
        DrawDownload(p);
        break;
    case ToolbarArt::Help:
        DrawHelp(p);
        break;
    case ToolbarArt::LinkOff:
        DrawLink(p, false);
        break;
    case ToolbarArt::LinkOn:
        DrawLink(p, true);
        break;
    }
}

// ---- program icon, drawn on a canvas of s x s logical pixels ----

void DrawProgramIcon(QPainter& p, int s) {
    const bool tiny = s < 24;
    const bool small = s < 48;
    // Cabinet: a tall box, its edges on whole pixels.
    const qreal w = std::round(s * 0.70);
    const qreal h = std::round(s * 0.94);
    const qreal left = std::round((s - w) / 2.0);
    const qreal top = std::round((s - h) / 2.0);
    const qreal pen = tiny ? 1.0 : std::max(1.0, std::round(s / 32.0));
    const QRectF box(left + pen / 2, top + pen / 2, w - pen, h - pen);
    const qreal radius = std::max(1.5, s * 0.09);

    QLinearGradient body(box.topLeft(), box.bottomRight());
    body.setColorAt(0.0, kCabinet.lighter(135));
    body.setColorAt(1.0, kCabinetDark);
    p.setPen(QPen(kInk.darker(130), pen));
    p.setBrush(body);
    p.drawRoundedRect(box, radius, radius);

    const qreal cx = s / 2.0;
    const QPointF woofer(cx, top + h * 0.66);
    const QPointF tweeter(cx, top + h * 0.24);
    const qreal rw = w * 0.37;
    const qreal rt = w * 0.17;

    // Woofer: surround, cone, dust cap; a blue ring marks the driver's rim.
    p.setPen(Qt::NoPen);
    p.setBrush(kBrightBlue);
    p.drawEllipse(woofer, rw, rw);
    p.setBrush(QColor(0xd5, 0xdc, 0xe3));
    p.drawEllipse(woofer, rw * 0.86, rw * 0.86);
    QRadialGradient cone(woofer, rw * 0.75, woofer - QPointF(rw * 0.25, rw * 0.3));
    cone.setColorAt(0.0, QColor(0x8d, 0x98, 0xa4));
    cone.setColorAt(1.0, QColor(0x39, 0x42, 0x4d));
    p.setBrush(cone);
    p.drawEllipse(woofer, rw * 0.72, rw * 0.72);
    if (!tiny) {
        QRadialGradient cap(woofer, rw * 0.26, woofer - QPointF(rw * 0.08, rw * 0.1));
        cap.setColorAt(0.0, QColor(0x6b, 0x76, 0x82));
        cap.setColorAt(1.0, kInk);
        p.setBrush(cap);
        p.drawEllipse(woofer, rw * 0.26, rw * 0.26);
    }
    if (!small) {
        // Cone ridges.
        p.setPen(QPen(QColor(255, 255, 255, 40), s / 128.0));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(woofer, rw * 0.5, rw * 0.5);
    }

    // Tweeter: face plate and dome.
    p.setPen(Qt::NoPen);
    p.setBrush(kBrightBlue);
    p.drawEllipse(tweeter, rt, rt);
    p.setBrush(QColor(0xd5, 0xdc, 0xe3));
    p.drawEllipse(tweeter, rt * 0.78, rt * 0.78);
    QRadialGradient dome(tweeter, rt * 0.55, tweeter - QPointF(rt * 0.2, rt * 0.25));
    dome.setColorAt(0.0, QColor(0xf4, 0xf6, 0xf8));
    dome.setColorAt(1.0, QColor(0x56, 0x61, 0x6d));
    p.setBrush(dome);
    p.drawEllipse(tweeter, rt * 0.55, rt * 0.55);

    if (!small) {
        // Mounting screws in the corners of the baffle.
        p.setBrush(QColor(0x8d, 0x98, 0xa4));
        const qreal r = s / 80.0;
        const qreal inset = s * 0.07;
        for (const QPointF& corner :
             {box.topLeft() + QPointF(inset, inset), box.topRight() + QPointF(-inset, inset),
              box.bottomLeft() + QPointF(inset, -inset),
              box.bottomRight() + QPointF(-inset, -inset)})
            p.drawEllipse(corner, r, r);
    }
}

void DrawClearCounters(QPainter& p) {
    // Scaled from the 32-unit design of the other pictures.
    p.scale(kClearSize / 32.0, kClearSize / 32.0);
    const QColor green(0x1f, 0x96, 0x3c);
    const QPointF c(16.0, 16.0);
    constexpr qreal r = 11.0;
    // Three quarters and more of a circle, open at the top right, turning anticlockwise.
    p.setPen(QPen(green, 4.0, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    p.drawArc(QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r), 70 * 16, 280 * 16);
    // Arrow head at the arc's start, pointing along the turn (anticlockwise means leftwards
    // at the top).
    const qreal a = 70.0 * M_PI / 180.0;
    const QPointF start(c.x() + r * std::cos(a), c.y() - r * std::sin(a));
    const QPointF along(-std::sin(a), -std::cos(a)); // direction of travel, screen coordinates
    const QPointF out(std::cos(a), -std::sin(a));    // away from the centre
    QPainterPath head;
    head.moveTo(start - along * 5.0);
    head.lineTo(start + out * 5.5 + along * 1.5);
    head.lineTo(start - out * 5.5 + along * 1.5);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(green);
    p.drawPath(head);

    const QPainterPath zero = TextPath(QStringLiteral("0"), QRectF(11.5, 10.0, 9.0, 12.0));
    p.setBrush(kInk);
    p.drawPath(zero);
}

} // namespace

QPixmap ToolbarPixmap(ToolbarArt art, qreal devicePixelRatio) {
    QImage image = NewCanvas(kToolbarSize, SaneRatio(devicePixelRatio));
    {
        QPainter p(&image);
        Prepare(p);
        DrawToolbarArt(p, art);
    }
    return QPixmap::fromImage(image);
}

namespace {

// An icon whose pictures are painted when first asked for, at the size and pixel ratio asked
// for, and kept: a window shows few of the sizes an icon offers, and painting them all at start
// costs time the user waits for.
class CPaintedIconEngine : public QIconEngine {
public:
    using Paint = std::function<QPixmap(int size, qreal dpr)>;

    CPaintedIconEngine(QList<int> sizes, Paint paint)
        : m_sizes(std::move(sizes)), m_paint(std::move(paint)) {}

    QIconEngine* clone() const override { return new CPaintedIconEngine(*this); }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> out;
        for (int s : m_sizes)
            out << QSize(s, s);
        return out;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int s = Nominal(std::min(size.width(), size.height()));
        return QSize(std::min(s, size.width()), std::min(s, size.height()));
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State,
                         qreal scale) override {
        const int nominal = Nominal(std::min(size.width(), size.height()));
        const qreal dpr = scale > 0 ? scale : 1.0;
        const QString key = QStringLiteral("%1@%2/%3").arg(nominal).arg(dpr).arg(int(mode));
        auto it = m_cache.find(key);
        if (it != m_cache.end())
            return it.value();
        QPixmap pm = m_paint(nominal, dpr);
        if (mode == QIcon::Disabled)
            pm = Greyed(pm);
        m_cache.insert(key, pm);
        return pm;
    }

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size(), mode, state, dpr));
    }

private:
    // A disabled button's picture: grey, and half as strong.
    static QPixmap Greyed(const QPixmap& pm) {
        QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int grey = qGray(line[x]);
                line[x] = qRgba(grey, grey, grey, qAlpha(line[x]) / 2);
            }
        }
        image.setDevicePixelRatio(pm.devicePixelRatio());
        return QPixmap::fromImage(image);
    }

    // The offered size that fits size best: the smallest at least as large, else the largest.
    int Nominal(int size) const {
        int best = m_sizes.isEmpty() ? size : m_sizes.last();
        for (int s : m_sizes)
            if (s >= size) {
                best = s;
                break;
            }
        return best;
    }

    QList<int> m_sizes; // ascending
    Paint m_paint;
    QHash<QString, QPixmap> m_cache;
};

} // namespace

QIcon ToolbarIcon(ToolbarArt art) {
    return QIcon(new CPaintedIconEngine({kToolbarSize}, [art](int, qreal dpr) {
        return ToolbarPixmap(art, dpr);
    }));
}

QPixmap ProgramPixmap(int size, qreal devicePixelRatio) {
    size = std::max(1, size);
    const qreal dpr = SaneRatio(devicePixelRatio);
    // Drawn at the physical size so that the level of detail follows the real pixel count.
    const int physical = std::max(1, int(std::lround(size * dpr)));
    QImage image(physical, physical, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        Prepare(p);
        DrawProgramIcon(p, physical);
    }
    image.setDevicePixelRatio(qreal(physical) / size);
    return QPixmap::fromImage(image);
}

QIcon ProgramIcon() {
    return QIcon(new CPaintedIconEngine({16, 20, 24, 32, 40, 48, 64, 128, 256},
                                        [](int size, qreal dpr) { return ProgramPixmap(size, dpr); }));
}

QPixmap ClearCountersPixmap(qreal devicePixelRatio) {
    QImage image = NewCanvas(kClearSize, SaneRatio(devicePixelRatio));
    {
        QPainter p(&image);
        Prepare(p);
        DrawClearCounters(p);
    }
    return QPixmap::fromImage(image);
}
