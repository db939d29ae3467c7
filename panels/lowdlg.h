#pragma once

#include "outputpage.h"

// The Low channel page.
class CLowDlg : public COutputPage {
    Q_OBJECT
public:
    enum { IDD = 190 };
    CLowDlg();
};
