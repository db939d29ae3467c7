#pragma once

#include "audioexit.h"

#include <QCoreApplication>
#include <QtTest>

// The main of a test program that opens audio in its own process: as QTEST_GUILESS_MAIN (with
// QApplication: QTEST_MAIN), but the program ends through FinishAudioProcess once the test object
// and the application are gone.
#define QEL_AUDIO_TEST_MAIN(TestObject) QEL_AUDIO_TEST_MAIN_WITH(QCoreApplication, TestObject)
#define QEL_AUDIO_TEST_MAIN_WITH(Application, TestObject)                                         \
    int main(int argc, char** argv) {                                                             \
        int code = 0;                                                                             \
        {                                                                                         \
            Application app(argc, argv);                                                          \
            app.setAttribute(Qt::AA_Use96Dpi, true);                                              \
            TestObject tc;                                                                        \
            QTEST_SET_MAIN_SOURCE_PATH                                                            \
            code = QTest::qExec(&tc, argc, argv);                                                 \
        }                                                                                         \
        return FinishAudioProcess(code);                                                          \
    }
