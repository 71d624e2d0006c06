// The fixture of the GUI tests that start whole runs against services in the
// test process.
#pragma once

#include <gtest/gtest.h>

#include "gui_support.h"
#include "support/temp_dir.h"
#include "support/test_ca.h"
#include "tk/gui_thread.h"
#include "windows/app_context.h"
#include "workflow/workers.h"

namespace kd::test {

// A test certificate authority for the whole suite, and for each test a
// fresh working folder (the current one) with an empty position store,
// scripted dialogs, a context, the GUI hand-over and the run workers.
// Afterwards the hand-over is shut down, every run is joined, and every
// window is closed with the language back to Chinese. A test whose handlers
// may still be stalled releases them in its own TearDown() first.
class RunWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  inline static TempDir* certificates_dir_ = nullptr;
  inline static TestCertificates certificates_;

  ScopedWorkDir dir_;
  ScriptedDialogs dialogs_;
  AppContext ctx_{interp(), dialogs_, nullptr};
  tk::GuiThread gui_;
  WorkerThreads workers_;
};

}  // namespace kd::test
