#pragma once

// A pixel rectangle (left, top, right, bottom). The right column and the bottom row are outside:
// a point is inside when left <= x < right and top <= y < bottom.
struct PlotRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool Contains(int x, int y) const { return left <= x && x < right && top <= y && y < bottom; }
    bool operator==(const PlotRect& o) const {
        return left == o.left && top == o.top && right == o.right && bottom == o.bottom;
    }
    bool operator!=(const PlotRect& o) const { return !(*this == o); }
};

// A point in data coordinates (x along the bottom axis, y along the left axis).
struct DataPoint {
    double x = 0.0;
    double y = 0.0;
};
