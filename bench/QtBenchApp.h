#pragma once
// One offscreen application for the benchmarks that draw, set up as the program sets up its own.
#include <QApplication>

#include "Views/PaintThreads.h"
#include "Views/VTLTheme.h"

namespace vtl::bench {

inline QApplication& qtApp() {
    static QApplication* a = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "vantorel_bench";
        static char* argv[] = {name, nullptr};
        auto* q = new QApplication(argc, argv);
        VTLTheme::install(*q);
        limitPaintThreads();
        return q;
    }();
    return *a;
}

}  // namespace vtl::bench
