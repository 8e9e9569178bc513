#pragma once

// What "IS SERVICE" answers: whether this process is the background
// service. A second start of the program asks it to decide between the
// windowed client and the front end of a running service.
//
// The service installation fills this in with what it knows of the
// installed service; until then the process's own service-mode switch
// ("-n") decides.
[[nodiscard]] bool runsAsService(bool serviceModeSwitch);
