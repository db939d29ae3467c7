#pragma once

#include "dragpoint.h"
#include "response.h"

// A marker of the EQ graph: an EQ band (type FILTER_EQ_BAND) or a crossover filter (the
// crossover type code), with its quality factor.
class CEqPoint : public CDragPoint {
public:
    explicit CEqPoint(CEqPlot* plot) : CDragPoint(plot) {}

    int GetFilterType() const { return m_filterType; }
    void SetFilterType(int type) { m_filterType = type; }
    double GetQ() const { return m_q; }
    void SetQ(double q) { m_q = q; }
    void SetValues(double x, double y, double q) {
        m_x = x;
        m_y = y;
        m_q = q;
    }

    // The filter this marker adds to the response curve, at its stored values.
    ResponseFilter Filter() const { return ResponseFilter{m_filterType, m_x, m_y, m_q}; }

protected:
    int m_filterType = FILTER_EQ_BAND;
    double m_q = 1.0;
};
