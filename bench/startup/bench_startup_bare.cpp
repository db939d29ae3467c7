// The bare Qt window bench_startup measures qel against: a main window of the given size in a
// program that links Qt Widgets only.
//   bench_startup_bare WIDTH HEIGHT
#include "startupchild.h"

#include <QMainWindow>

#include <cstdlib>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.resize(argc > 2 ? std::atoi(argv[1]) : 1020, argc > 2 ? std::atoi(argv[2]) : 680);
    return ShowAndReport(window);
}
