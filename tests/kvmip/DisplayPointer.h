#pragma once

// The pointer of the display of $DISPLAY as the X server has it, read and
// driven over a connection of its own: where it is, whether the cursor it
// shows now is blank, and the wheel, which the toolkit's simulator here
// cannot turn. The X headers stay in the source file: their macros clash
// with the test framework's names.

// The pointer's position on the screen; false without a display.
bool displayPointer(int& x, int& y);

// The opaque pixels of the cursor the display shows now; 0 for a blank
// cursor, -1 without a display.
int opaqueCursorPixels();

// Turns the wheel by that many notches through the display's test
// extension: away from the user when positive, as the display's buttons 4
// and 5 do. False without a display.
bool turnDisplayWheel(int notches);
