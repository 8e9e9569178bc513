#pragma once

#include <memory>

#include "FakeApplication.h"
#include "GUIController.h"
#include "GuiLoopTest.h"

class MainFrame;
class QVTreeCtrl;

// A test of the main window: the windowed test application hosts a real
// GUIController on a FakeApplication, whose configuration the test sets
// before makeController(). English unless the test sets another language
// first. The controller is stopped and deleted at the end of the test when
// the test has not done so.
class GUIControllerTest : public GuiLoopTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Constructs the controller, as the start-up does, and settles the
    // events its construction queued.
    void makeController();
    // Constructs and starts it.
    void makeAndStartController();
    // Stops and deletes it, as the last step of the shut-down does, and
    // lets the toolkit delete the frame.
    void stopController();

    [[nodiscard]] MainFrame& frame() const;
    [[nodiscard]] QVTreeCtrl& tree() const;

    FakeApplication application;
    std::unique_ptr<GUIController> controller;
};
