#pragma once

#include <wx/frame.h>

// The main window: the device tree in a frame. It is made empty and then
// filled from the resource object "mainFrame", so that the object is of
// this class; its handlers are the controller's.
class MainFrame : public wxFrame {
public:
    MainFrame() = default;
    ~MainFrame() override = default;

    MainFrame(const MainFrame&) = delete;
    MainFrame& operator=(const MainFrame&) = delete;
    MainFrame(MainFrame&&) = delete;
    MainFrame& operator=(MainFrame&&) = delete;
};
