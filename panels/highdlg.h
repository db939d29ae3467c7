#pragma once

#include "outputpage.h"

// The High channel page.
class CHighDlg : public COutputPage {
    Q_OBJECT
public:
    enum { IDD = 189 };
    CHighDlg();
};
