#pragma once

// The program's own pictures: toolbar images, the program icon and the download dialog's
// counter-reset image. All are drawn with QPainter at the size and device pixel ratio asked for,
// so they stay sharp on every screen; nothing is loaded from files.
//
// Every function needs a QGuiApplication (QPixmap and fonts do) and must run on the GUI thread.

#include <QIcon>
#include <QPixmap>

// The pictures of the main toolbar, in toolbar order. LinkOff and LinkOn are the two states of
// the connection indicator.
enum class ToolbarArt {
    Open,   // a folder
    Save,   // a disk
    Option, // a gear
    Mode1,  // preset badges with the digits 1..5, one colour each
    Mode2,
    Mode3,
    Mode4,
    Mode5,
    Download, // a speaker with a down arrow
    Help,     // a question mark
    LinkOff,  // an unplugged connector, grey with a red mark
    LinkOn,   // a connected plug, green
};

// Number of ToolbarArt values; they run from 0 to ToolbarArtCount - 1.
constexpr int ToolbarArtCount = 12;

// The toolbar picture as an icon of 32 x 32 logical pixels with renderings for device pixel
// ratios 1 and 2.
QIcon ToolbarIcon(ToolbarArt art);

// One rendering of a toolbar picture: 32 x 32 logical pixels, round(32 * devicePixelRatio)
// physical pixels, transparent background, devicePixelRatio set on the pixmap. A ratio below
// 0.25 (or not a number) is taken as 1.
QPixmap ToolbarPixmap(ToolbarArt art, qreal devicePixelRatio = 1.0);

// The program icon, a stylised two-way speaker, with pixmaps of 16, 20, 24, 32, 40, 48, 64, 128
// and 256 pixels. The small sizes drop detail instead of blurring it.
QIcon ProgramIcon();

// One rendering of the program icon, size x size logical pixels (size at least 1).
QPixmap ProgramPixmap(int size, qreal devicePixelRatio = 1.0);

// The image of the download dialog's "C" button, which clears the OK/NG/Total counters: a green
// circular arrow around a zero, 24 x 24 logical pixels, transparent background.
QPixmap ClearCountersPixmap(qreal devicePixelRatio = 1.0);
