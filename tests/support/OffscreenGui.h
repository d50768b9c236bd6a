#pragma once

#include <QGuiApplication>

namespace kv::test {

// A QGuiApplication on the offscreen platform for suites that decode pictures with Qt, made on first
// use and kept until the process ends. Suites that call it link Qt6::Gui.
inline void EnsureGuiApplication()
{
    static int argc = 1;
    static char name[] = "kickvane_tests";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(argc, argv);
}

} // namespace kv::test
