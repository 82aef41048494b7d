// The one Qt application of a suite's process, off screen (unless the run
// names another platform), for suites that make widgets or run Qt's loop.
#pragma once

#include <stdlib.h>

#include <QApplication>

#include <memory>

namespace support {

// A new application of type `Application` (QApplication or a subclass the
// program defines). Its arguments live as long as the process, as Qt needs.
template <class Application = QApplication>
Application* startApplication() {
  static int argc = 1;
  static char name[] = "vessa_suite";
  static char* argv[] = {name, nullptr};
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  return new Application(argc, argv);
}

// The process's application, made on first use and removed as the process ends.
inline QApplication& App() {
  static const std::unique_ptr<QApplication> app(startApplication());
  return *app;
}

}  // namespace support
